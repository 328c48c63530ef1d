#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mailslot/Mailslot.h"
#include "platform/testsupport/Descriptors.h"
#include "platform/testsupport/InChild.h"
#include "platform/testsupport/TempDir.h"

namespace ms = platform::mailslot;

class MailslotTest : public ::testing::Test {
protected:
    void SetUp() override { ms::setRuntimeFolder(suite::test::testFolder() / "run"); }
};

TEST_F(MailslotTest, MessagesArriveWholeAndInOrder) {
    ms::Mailslot reader;
    ASSERT_TRUE(reader.create("\\\\.\\mailslot\\talvo\\U\\app-1.0"));
    ms::MailslotWriter writer;
    ASSERT_TRUE(writer.open("\\\\.\\mailslot\\talvo\\U\\app-1.0"));
    ASSERT_TRUE(writer.write("0123456789", 10));
    ASSERT_TRUE(writer.write("", 0));
    ASSERT_TRUE(writer.write("ab", 2));

    char buffer[4096];
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 0);
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 2);
}

TEST_F(MailslotTest, TooLongMessageFailsTheReadAndIsDropped) {
    ms::Mailslot reader;
    ASSERT_TRUE(reader.create("slot"));
    ms::MailslotWriter writer;
    ASSERT_TRUE(writer.open("slot"));
    const std::string big(5000, 'x');
    ASSERT_TRUE(writer.write(big.data(), big.size()));
    ASSERT_TRUE(writer.write("next", 4));
    char buffer[4096];
    errno = 0;
    EXPECT_EQ(reader.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(reader.read(buffer, sizeof buffer), 4);
}

TEST_F(MailslotTest, NamesAreExclusiveWhileOwnedAndFreedOnClose) {
    ms::Mailslot first, second;
    ASSERT_TRUE(first.create("slot"));
    EXPECT_FALSE(second.create("slot"));
    first.close();
    EXPECT_FALSE(std::filesystem::exists(ms::socketPath("slot")));
    ms::MailslotWriter writer;
    EXPECT_FALSE(writer.open("slot"));
    EXPECT_TRUE(second.create("slot"));
    EXPECT_TRUE(writer.open("slot"));
}

TEST_F(MailslotTest, SocketFileOfADeadOwnerIsTakenOver) {
    // A reader that died leaves its socket file behind.
    const auto path = ms::socketPath("stale");
    int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));

    ms::Mailslot reader;
    EXPECT_TRUE(reader.create("stale"));
}

TEST_F(MailslotTest, RuntimeFolderAndSocketsAreClosedToOthers) {
    ms::Mailslot reader;
    ASSERT_TRUE(reader.create("slot"));
    struct stat st {};
    ASSERT_EQ(::stat(ms::runtimeFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder left open to others is closed again before use.
    const auto loose = suite::test::testFolder() / "loose";
    ASSERT_EQ(::mkdir(loose.c_str(), 0777), 0);
    ::chmod(loose.c_str(), 0777);
    ms::setRuntimeFolder(loose);
    ms::runtimeFolder();
    ASSERT_EQ(::stat(loose.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file in the folder's place is refused.
    suite::test::writeFile(suite::test::testFolder() / "file", "x");
    ms::setRuntimeFolder(suite::test::testFolder() / "file");
    EXPECT_THROW(ms::runtimeFolder(), std::runtime_error);
    ms::Mailslot other;
    EXPECT_FALSE(other.create("slot2"));
}

// Under umask 002 with a group per user, folders are made writable by their owner's group; no
// one else is in that group, so the way is still the owner's. A group others belong to is not.
TEST_F(MailslotTest, AFolderOnlyItsOwnersOwnGroupMayWriteToIsTheOwners) {
    const auto home = suite::test::testFolder() / "home";
    ASSERT_EQ(::mkdir(home.c_str(), 0775), 0);
    ASSERT_EQ(::mkdir((home / "inner").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0775), 0);
    EXPECT_EQ(ms::wayProblem(home / "inner"), "") << "a folder of the user's own group";

    ASSERT_EQ(::chown(home.c_str(), static_cast<uid_t>(-1), 65534), 0)
        << "giving the folder the group of nobody (nogroup) needs root: " << std::strerror(errno);
    EXPECT_EQ(ms::wayProblem(home / "inner"), "\"" + home.string() + "\" on the way may be changed by other users");
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    EXPECT_EQ(ms::wayProblem(home / "inner"), "") << "a group that may not write";
}

TEST_F(MailslotTest, LongNamesMapToShortDistinctSocketFiles) {
    const std::string a(500, 'a');
    const std::string b = a + "b";
    EXPECT_NE(ms::socketPath(a), ms::socketPath(b));
    EXPECT_EQ(ms::socketPath("\\\\.\\mailslot\\talvo\\U\\App-1.0"), ms::socketPath("\\\\.\\MAILSLOT\\talvo\\u\\app-1.0"));
    EXPECT_EQ(ms::socketPath(a).filename().string().size(), 35u);
    ms::Mailslot reader;
    EXPECT_TRUE(reader.create(b));
}

// Names a mailslot cannot have (no name after the last separator, a zero byte) are refused by the
// reader and the writer (EINVAL), as section names are; the names callers give are taken.
TEST_F(MailslotTest, NamesAMailslotCannotHaveAreRefused) {
    for (const std::string& name : {std::string(""), std::string("/"), std::string("\\\\.\\mailslot\\talvo\\U\\"),
                                   std::string("slot\\."), std::string("a/.."), std::string("sl\0ot", 5)}) {
        SCOPED_TRACE(name);
        ms::Mailslot reader;
        ms::MailslotWriter writer;
        errno = 0;
        EXPECT_FALSE(reader.create(name));
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_FALSE(writer.open(name));
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(ms::socketPath(name), std::filesystem::path());
    }
    EXPECT_TRUE(std::filesystem::is_empty(ms::runtimeFolder()));
    for (const char* name : {"slot", "\\\\.\\mailslot\\talvo\\U\\app-1.0", "a/b", ".slot", "slot."}) {
        SCOPED_TRACE(name);
        ms::Mailslot reader;
        ms::MailslotWriter writer;
        EXPECT_TRUE(reader.create(name));
        EXPECT_TRUE(writer.open(name) && writer.write("x", 1));
    }
}

// The runtime folder under a path longer than a socket address holds: the sockets are still the
// files in that folder (so its owner and mode guard them), a dead owner's file is still taken
// over, and messages still arrive.
TEST_F(MailslotTest, SocketsWorkInAFolderWhosePathIsLongerThanAnAddress) {
    const auto folder = suite::test::testFolder() / std::string(120, 'l') / std::string(80, 'm') / "run";
    ASSERT_GT(folder.string().size(), sizeof(sockaddr_un{}.sun_path));
    ms::setRuntimeFolder(folder);
    const std::string name = "\\\\.\\mailslot\\talvo\\U\\app-1.0";
    ms::Mailslot reader;
    ASSERT_TRUE(reader.create(name));
    EXPECT_EQ(ms::socketPath(name).parent_path(), folder);
    struct stat st {};
    ASSERT_EQ(::lstat(ms::socketPath(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ms::MailslotWriter writer;
    ASSERT_TRUE(writer.open(name));
    ASSERT_TRUE(writer.write("hello", 5));
    char buffer[16];
    ASSERT_EQ(reader.read(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // A second owner is refused while the first lives; the file of a dead one is taken over.
    ms::Mailslot second;
    EXPECT_FALSE(second.create(name));
    {
        const ms::SocketAddress address(ms::socketPath("stale"));
        ASSERT_TRUE(address.valid());
        const int stale = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_EQ(::bind(stale, address.get(), address.length()), 0);
        ::close(stale);
    }
    ASSERT_TRUE(std::filesystem::exists(ms::socketPath("stale")));
    ms::Mailslot taker;
    EXPECT_TRUE(taker.create("stale"));
    reader.close();
    EXPECT_FALSE(std::filesystem::exists(ms::socketPath(name)));
}

namespace {

// The reader a child process of a test holds until it is released.
ms::Mailslot g_held;

// Leaves the socket file of a reader of `name` that died, as a killed reader does.
void leaveDeadReader(std::string_view name) {
    const ms::SocketAddress address(ms::socketPath(name));
    ASSERT_TRUE(address.valid());
    const int stale = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(stale, address.get(), address.length()), 0) << std::strerror(errno);
    ::close(stale);
}

}  // namespace

// Two readers take a dead reader's name over at one moment, many times over: each time one holds
// it and the other is refused, and the one that holds it keeps it when the other ends.
TEST_F(MailslotTest, OfTwoReadersTakingADeadReadersNameOverAtOnceOneHoldsIt) {
    ms::runtimeFolder();  // chosen before the readers begin, as their parent's
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(leaveDeadReader("taken over"));
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        std::vector<std::unique_ptr<suite::test::HeldChild>> readers;
        for (int i = 0; i < 2; ++i)
            readers.push_back(std::make_unique<suite::test::HeldChild>([&go] {
                ::close(go[1]);
                char byte;
                while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {}
                return std::string(g_held.create("taken over") ? "holds" : "refused");
            }, [] { g_held.close(); }));
        ::close(go[0]);
        ::close(go[1]);  // both begin
        const std::string first = readers[0]->answer(), second = readers[1]->answer();
        ASSERT_EQ(first == "holds" ? second : first, "refused") << first << ", " << second;
        ASSERT_TRUE(first == "holds" || second == "holds") << first << ", " << second;
        (first == "holds" ? readers[1] : readers[0])->release();
        ms::MailslotWriter writer;
        EXPECT_TRUE(writer.open("taken over")) << "the name went with the reader that was refused";
        readers.clear();
        EXPECT_FALSE(std::filesystem::exists(ms::socketPath("taken over")));
    }
}

// A relative XDG_RUNTIME_DIR is ignored, as for the shell folders: the folder is the one in /tmp,
// whatever the current folder is, and nothing is made below the current folder.
TEST(MailslotFolder, ARelativeRuntimeFolderIsIgnored) {
    const std::string answer = suite::test::inChild(
        [] {
            const std::filesystem::path here = "/tmp/here";
            if (::mkdir(here.c_str(), 0700) != 0 || ::chdir(here.c_str()) != 0) return std::string("cannot make /tmp/here");
            ::setenv("XDG_RUNTIME_DIR", "rt", 1);
            ms::setRuntimeFolder({});
            const std::filesystem::path folder = ms::runtimeFolder();
            std::string problems;
            if (folder != "/tmp/talvo-mailslots-" + std::to_string(::getuid())) problems += "the folder is " + folder.string() + "; ";
            if (!std::filesystem::is_empty(here)) problems += "something was made in the current folder; ";
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// A process of the user at its descriptor limit, between a reader and the writers after it: its
// write (or its reader) fails naming the cause, EMFILE (with enough descriptors left, its message
// arrives), nothing of it is left in /tmp, and a writer after it still reaches the reader, which
// gets every message that was sent. Whether the user's folder is the wanted one or, since another
// user took its name, a fallback beside it.
TEST(MailslotFolder, AProcessAtItsDescriptorLimitLeavesNothingAndSplitsNoOne) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "the name taken by another user" : "the wanted folder");
        const std::string answer = suite::test::inChild(
            [taken] {
                ::unsetenv("XDG_RUNTIME_DIR");
                ms::setRuntimeFolder({});
                const std::filesystem::path wanted = "/tmp/talvo-mailslots-" + std::to_string(::getuid());
                if (taken && (::mkdir(wanted.c_str(), 0700) != 0 || ::chown(wanted.c_str(), 65534, 65534) != 0))
                    return std::string("cannot plant the folder");
                auto contents = [] {
                    std::string names;
                    for (const auto& entry : std::filesystem::recursive_directory_iterator("/tmp")) names += entry.path().string() + " ";
                    return names;
                };
                // The reader, and every writer, is a process of its own that chooses the folder
                // itself; the reader counts what it got when it ends.
                suite::test::HeldChild reader([] { return std::string(g_held.create("slot") ? "" : "no reader; "); },
                                              [] {
                                                  char buffer[16];
                                                  int got = 0;
                                                  while (g_held.nextSize() == 2 && g_held.read(buffer, sizeof buffer) == 2) ++got;
                                                  suite::test::writeFile("/tmp/got", std::to_string(got));
                                              });
                if (const std::string problem = reader.answer(); !problem.empty()) return problem;
                auto inShortChild = [](int left, const std::function<std::string()>& piece) {
                    return suite::test::inChild([&] {
                        const std::string problem = suite::test::leaveDescriptors(left);
                        return problem.empty() ? piece() : problem;
                    });
                };
                auto write = [] {
                    ms::MailslotWriter writer;
                    return std::string(writer.open("slot") && writer.write("hi", 2) ? "done" : std::strerror(errno));
                };
                auto read = [] {
                    ms::Mailslot other;
                    return std::string(other.create("other") ? "done" : std::strerror(errno));
                };
                std::string problems;
                int sent = 0, shortSent = 0;
                for (int left = 0; left <= 3; ++left) {
                    const std::string with = " with " + std::to_string(left) + " descriptors left";
                    struct Short {
                        const char* what;
                        std::function<std::string()> piece;
                        bool writes;
                    };
                    for (const Short& one : {Short{"a writer", write, true}, Short{"a reader", read, false}}) {
                        const std::string before = contents(), said = inShortChild(left, one.piece);
                        const std::string what = one.what;
                        if (said == "done") {
                            sent += one.writes;
                            shortSent += one.writes;
                        } else if (said != std::strerror(EMFILE) || contents() != before) {
                            problems += what + with + ": " + said + ", leaving " + contents() + "; ";
                        }
                    }
                    if (inShortChild(64, write) == "done") ++sent;
                    else problems += "a writer after one" + with + " does not reach the reader; ";
                }
                if (shortSent == 0) problems += "no writer with a few descriptors left reached the reader; ";
                reader.release();
                if (suite::test::readFile("/tmp/got") != std::to_string(sent))
                    problems += std::to_string(sent) + " messages were sent, " + suite::test::readFile("/tmp/got") + " arrived; ";
                return problems;
            },
            {.seconds = 60, .freshFolders = true});
        EXPECT_EQ(answer, "");
    }
}

// Another user makes the user's mailslot folder in /tmp first (no XDG_RUNTIME_DIR), waits until a
// process of the user has gone to a fallback, then removes his folder: the processes of the user
// that start after that still reach the earlier one's mailslot. The process that made the
// fallback says so on its standard error, naming both folders; the later ones say nothing.
TEST(MailslotFolder, AFolderAnotherUserMadeAndRemovedSplitsNoProcessesOfTheUser) {
    const std::string answer = suite::test::inChild(
        [] {
            ::unsetenv("XDG_RUNTIME_DIR");
            ms::setRuntimeFolder({});
            const std::filesystem::path wanted = "/tmp/talvo-mailslots-" + std::to_string(::getuid());
            if (::mkdir(wanted.c_str(), 0700) != 0 || ::chown(wanted.c_str(), 65534, 65534) != 0)
                return std::string("cannot plant the folder");
            // What a process says on its standard error goes to a file of its own.
            auto saying = [](const std::string& file) {
                const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                return fd >= 0 && ::dup2(fd, 2) == 2;
            };
            suite::test::HeldChild earlier([&] {
                if (!saying("/tmp/said-0")) return std::string("no standard error; ");
                return std::string(g_held.create("early") ? "" : "the first reader cannot be made; ");
            });
            std::string problems = earlier.answer();
            if (::rmdir(wanted.c_str()) != 0) problems += "cannot remove the folder; ";
            for (int later = 1; later <= 2; ++later) {
                suite::test::HeldChild process([&] {
                    if (!saying("/tmp/said-" + std::to_string(later))) return std::string("no standard error; ");
                    ms::MailslotWriter writer;
                    return std::string(writer.open("early") && writer.write("hi", 2) ? "" : "a later process does not reach it; ");
                });
                problems += process.answer();
            }
            if (std::filesystem::exists(wanted)) problems += "the folder was made again; ";
            const std::string said = "The mailslot folder \"" + wanted.string() + "\" is not private to this user (\"" +
                                     wanted.string() + "\" belongs to user 65534); \"" + wanted.string() + "-1\" is used instead.\n";
            if (suite::test::readFile("/tmp/said-0") != said) problems += "the first said: " + suite::test::readFile("/tmp/said-0");
            for (const char* file : {"/tmp/said-1", "/tmp/said-2"})
                if (!suite::test::readFile(file).empty()) problems += std::string("a later one said: ") + suite::test::readFile(file);
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}
