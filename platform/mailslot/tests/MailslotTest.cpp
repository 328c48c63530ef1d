#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/mailslot/Mailslot.h"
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
