#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/testsupport/InChild.h"
#include "platform/testsupport/NewFileWatcher.h"
#include "platform/testsupport/TempDir.h"

namespace reg = platform::registry;

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { reg::setRoot(suite::test::testFolder() / "store"); }
    static unsigned mode(const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }
};

TEST_F(RegistryTest, OpenFailsUntilCreatedAndValuesPersistAcrossHandles) {
    EXPECT_FALSE(reg::Key::open(reg::Hive::CurrentUser, "Software\\Talvo\\IAC"));
    auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->query("UserID"));
    ASSERT_TRUE(key->setString("UserID", u"0123456789ABCDEF"));
    ASSERT_TRUE(key->set("Flags", {reg::ValueType::Dword, std::string("\x01\x00\x00\x00", 4)}));

    auto again = reg::Key::open(reg::Hive::CurrentUser, "Software\\Talvo\\IAC");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getString("UserID"), u"0123456789ABCDEF");
    auto raw = again->query("UserID");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, reg::ValueType::String);
    EXPECT_EQ(raw->data.size(), 34u);  // 16 UTF-16 units and the terminating NUL
    EXPECT_EQ(again->query("Flags")->data, std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(again->valueNames(), (std::vector<std::string>{"Flags", "UserID"}));

    EXPECT_TRUE(again->remove("Flags"));
    EXPECT_FALSE(again->remove("Flags"));
    EXPECT_FALSE(key->query("Flags"));
}

TEST_F(RegistryTest, UserHiveIsReadableByItsOwnerOnly) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("MD5ID", u"secret"));
    EXPECT_EQ(mode(reg::root() / "HKCU"), 0700u);
    EXPECT_EQ(mode(key->folder()), 0700u);
    EXPECT_EQ(mode(key->folder() / "values.dat"), 0600u);

    auto machine = reg::Key::create(reg::Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce");
    ASSERT_TRUE(machine);
    ASSERT_TRUE(machine->setString("x", u"y"));
    EXPECT_EQ(mode(machine->folder() / "values.dat"), 0644u);
}

TEST_F(RegistryTest, KeyPathsThatWouldLeaveTheHiveAreRefused) {
    for (const char* bad : {"..\\x", "a\\..\\b", "a\\\\b", "a/b", "\\a", "a\\.\\b"})
        EXPECT_FALSE(reg::Key::create(reg::Hive::CurrentUser, bad)) << bad;
    EXPECT_TRUE(reg::Key::create(reg::Hive::CurrentUser, "a\\b\\"));
}

TEST_F(RegistryTest, StringsAreReadUpToTheirFirstNul) {
    EXPECT_EQ(reg::decodeUtf16String(std::string("A\0B\0\0\0C\0", 8)), u"AB");
    EXPECT_EQ(reg::decodeUtf16String(std::string("A\0B", 3)), u"A");  // odd last byte ignored
    EXPECT_EQ(reg::encodeUtf16String(u"\u00e9"), std::string("\xE9\x00\x00\x00", 4));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Concurrent");
    ASSERT_TRUE(key);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            auto k = reg::Key::open(reg::Hive::CurrentUser, "Software\\Concurrent");
            for (int i = 0; i < 25; ++i)
                k->setString("v" + std::to_string(t) + "_" + std::to_string(i), u"x");
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(key->valueNames().size(), 100u);
}

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("UserID", u"1"));
    auto other = reg::Key::open(reg::Hive::CurrentUser, "SOFTWARE\\talvo\\iac");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->folder(), key->folder());
    EXPECT_EQ(other->getString("USERID"), u"1");
    ASSERT_TRUE(other->setString("userid", u"2"));
    EXPECT_EQ(key->valueNames(), std::vector<std::string>{"UserID"});
    EXPECT_EQ(key->getString("UserID"), u"2");
    EXPECT_TRUE(other->remove("USERid"));
    EXPECT_TRUE(key->valueNames().empty());
}

namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

// What is below `folder`, each entry with its owner and mode, one a line.
std::string listing(const fs::path& folder) {
    std::string out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        out += it->path().string() + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + "\n";
    }
    return out;
}

// Gives `path` and all below it to nobody, as if nobody had made them.
void giveToNobody(const fs::path& path) {
    ::lchown(path.c_str(), kNobody, kNobody);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path)))
        for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            ::lchown(it->path().c_str(), kNobody, kNobody);
}

}  // namespace

// Without HOME and XDG_CONFIG_HOME (a service account, a cron job) the store lies in /tmp, where
// another user may make its folder first. Then no key is read or written there: opening and
// creating fail and say why, and the folder is left as it was. Only a folder of the user's own
// is used. (Each case runs in a child with a /tmp of its own.)
TEST(RegistryFallback, AFolderInTmpThatIsNotTheUsersOwnIsRefusedWithItsCause) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        std::string problem;  // after the folder's quoted path; empty: the folder is used
    };
    const Case cases[] = {
        {"another user's folder, a value planted in it",
         [](const fs::path& store) {
             reg::setRoot("/tmp/made");
             reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC")->setString("UserID", u"PLANTED");
             fs::rename("/tmp/made", store);
             fs::permissions(store, fs::perms::all);
             giveToNobody(store);
         },
         " belongs to user 65534"},
        {"another user's link to a folder of the user's",
         [](const fs::path& store) {
             fs::create_directory("/tmp/elsewhere");
             fs::permissions("/tmp/elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink("/tmp/elsewhere", store);
             giveToNobody(store);
         },
         " is a link"},
        {"the user's own folder", [](const fs::path&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = suite::test::inChild(
            [&c] {
                for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "TALVO_REGISTRY_ROOT"}) ::unsetenv(variable);
                const fs::path store = "/tmp/talvo-registry-" + std::to_string(::getuid());
                c.plant(store);
                reg::setRoot({});
                if (reg::root() != store) return "the store is " + reg::root().string();
                const std::string before = listing("/tmp");
                std::string opened, created;
                const auto key = reg::Key::open(reg::Hive::CurrentUser, "Software\\Talvo\\IAC", &opened);
                auto made = reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC", &created);
                if (c.problem.empty()) {
                    if (!made || !made->setString("UserID", u"mine") || made->getString("UserID") != u"mine")
                        return "the user's own store is not used: " + created;
                    struct stat st {};
                    if (::stat(store.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) return std::string("not 0700");
                    return std::string();
                }
                const std::string said = "the key store \"" + store.string() + "\" is not private to this user: \"" +
                                         store.string() + "\"" + c.problem;
                if (key || made) return std::string("a key of the other user's folder was used");
                if (opened != said || created != said) return "said: " + opened + " / " + created;
                if (listing("/tmp") != before) return "the folder changed:\n" + before + "---\n" + listing("/tmp");
                return std::string();
            },
            {.seconds = 60, .freshFolders = true});
        EXPECT_EQ(answer, "");
    }
}

// In the store's own folders: a link at the temporary file of this process's next write is not
// written through. A values file that cannot be read as values (the user's own link to another
// values file, a pipe, a damaged file, a folder) is neither read through nor waited on, and it is
// never replaced by the one value written next: the write fails and names it, and it is left as
// it was, with what a link leads to.
TEST_F(RegistryTest, AValuesFileThatCannotBeReadAsValuesIsRefusedAndKept) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, "K");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("a", u"b"));
    const fs::path notes = suite::test::testFolder() / "notes.txt";
    suite::test::writeFile(notes, "notes");
    ::chmod(notes.c_str(), 0644);
    const fs::path values = key->folder() / "values.dat";
    fs::create_symlink(notes, key->folder() / ("values.dat.tmp-" + std::to_string(::getpid())));
    ASSERT_TRUE(key->setString("secret", u"hunter2"));
    EXPECT_EQ(key->getString("a"), u"b");
    EXPECT_EQ(suite::test::readFile(notes), "notes");

    // Another key's whole values file, for the link to lead to.
    auto other = reg::Key::create(reg::Hive::CurrentUser, "Other");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->setString("kept", u"1"));
    const std::string otherValues = suite::test::readFile(other->folder() / "values.dat");
    const std::string quotedValues = "\"" + values.string() + "\"";
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string said;
    };
    const Case cases[] = {
        {"the user's own link to a values file", [&] { fs::create_symlink(other->folder() / "values.dat", values); },
         quotedValues + " is a link"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(values.c_str(), 0600), 0); }, quotedValues + " is not a file"},
        {"a folder", [&] { fs::create_directory(values); }, quotedValues + " is not a file"},
        {"a damaged file", [&] { suite::test::writeFile(values, std::string("TREG\x01\x00\x00\x00\x05\x00\x00\x00\xFF", 13)); },
         quotedValues + " is damaged: it holds no values of this store"},
        {"a file of another kind", [&] { suite::test::writeFile(values, "notes"); },
         quotedValues + " is damaged: it holds no values of this store"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(values);
        ASSERT_NO_FATAL_FAILURE(c.plant());
        const auto before = fs::symlink_status(values).type();
        const std::string bytes = fs::is_regular_file(fs::symlink_status(values)) ? suite::test::readFile(values) : "";
        ASSERT_EQ(suite::test::inChild(
                      [&] {
                          std::string problems, error;
                          if (key->query("kept", &error) || error != c.said) problems += "the read said: " + error + "; ";
                          if (!key->valueNames().empty()) problems += "values were listed; ";
                          error.clear();
                          if (key->setString("c", u"d", &error)) problems += "the write was made; ";
                          if (error != c.said + "; it is not replaced") problems += "the write said: " + error + "; ";
                          error.clear();
                          if (key->remove("kept", &error) || error != c.said + "; it is not replaced")
                              problems += "the removal said: " + error + "; ";
                          return problems;
                      },
                      {.seconds = 20}),
                  "");
        EXPECT_EQ(fs::symlink_status(values).type(), before);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(suite::test::readFile(values), bytes);
        }
        EXPECT_EQ(suite::test::readFile(other->folder() / "values.dat"), otherValues);
    }
    EXPECT_EQ(suite::test::readFile(notes), "notes");
    EXPECT_EQ(mode(notes), 0644u);
    // Once the user has put the store right, writes are made again.
    fs::remove_all(values);
    ASSERT_TRUE(key->setString("e", u"f"));
    EXPECT_EQ(key->valueNames(), std::vector<std::string>{"e"});
}

// Two processes create one key in two spellings at the same moment, many times over: each time
// there is one key, and the one value both wrote.
TEST_F(RegistryTest, TwoProcessesCreatingOneKeyInTwoSpellingsAtOnceMakeOneKey) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const fs::path store = suite::test::testFolder() / ("round" + std::to_string(round));
        reg::setRoot(store);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t writers[2];
        const char* spellings[2] = {"Software\\Talvo\\IAC", "SOFTWARE\\TALVO\\IAC"};
        for (int w = 0; w < 2; ++w) {
            writers[w] = ::fork();
            ASSERT_GE(writers[w], 0);
            if (writers[w] == 0) {
                char start;
                if (::read(go[0], &start, 1) != 1) ::_exit(2);
                auto key = reg::Key::create(reg::Hive::CurrentUser, spellings[w]);
                ::_exit(key && key->setString("UserID", w == 0 ? u"first" : u"second") ? 0 : 1);
            }
        }
        ASSERT_EQ(::write(go[1], "gg", 2), 2);
        ::close(go[0]);
        ::close(go[1]);
        for (pid_t writer : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        int folders = 0, files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(store / "HKCU"))
            (entry.is_directory() ? folders : files)++;
        EXPECT_EQ(folders, 3);
        EXPECT_EQ(files, 1);
        const auto one = reg::Key::open(reg::Hive::CurrentUser, spellings[0]);
        const auto other = reg::Key::open(reg::Hive::CurrentUser, spellings[1]);
        ASSERT_TRUE(one && other);
        EXPECT_EQ(one->folder(), other->folder());
        EXPECT_EQ(one->valueNames(), std::vector<std::string>{"UserID"});
    }
}

// A process that may open only two more files (as under "ulimit -n 5") still reads and writes
// keys, in a store of its own and in the fallback folder in /tmp.
TEST(RegistryFallback, KeysWorkWithTwoFilesOpenAtOnce) {
    const std::string answer = suite::test::inChild(
        [] {
            for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "TALVO_REGISTRY_ROOT"}) ::unsetenv(variable);
            std::string problems;
            for (const fs::path& store : {fs::path(), fs::path("/tmp/own")}) {
                reg::setRoot(store);
                // The lowest limit below which two descriptors are free.
                int limit = 0;
                for (int free = 0; free < 2; ++limit)
                    if (::fcntl(limit, F_GETFD) < 0) ++free;
                rlimit saved{};
                ::getrlimit(RLIMIT_NOFILE, &saved);
                const rlimit two{rlim_t(limit), saved.rlim_max};
                if (::setrlimit(RLIMIT_NOFILE, &two) != 0) return std::string("setrlimit");
                std::string error;
                auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC", &error);
                const bool ok = key && key->setString("UserID", u"1") && key->setString("MD5ID", u"2") &&
                                key->getString("UserID") == u"1" && key->valueNames().size() == 2 &&
                                key->remove("MD5ID");
                if (::setrlimit(RLIMIT_NOFILE, &saved) != 0) return std::string("setrlimit back");
                if (!ok) problems += reg::root().string() + ": " + error + " " + std::strerror(errno) + "; ";
            }
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// Writers of large values killed while they write leave their temporary files beside the values
// file; the next write of the key removes those of writers that no longer run, keeps a file named
// for a process that runs, and loses no value.
TEST_F(RegistryTest, WhatAKilledWriterLeftIsRemovedByTheNextWrite) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Large");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("kept", u"1"));
    auto leftover = [&](pid_t writer) { return key->folder() / ("values.dat.tmp-" + std::to_string(writer)); };
    std::vector<pid_t> killed;
    for (int attempt = 0; killed.size() < 3 && attempt < 200; ++attempt) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            const reg::Value large{reg::ValueType::Binary, std::string(32 << 20, 'v')};
            for (;;) key->set("large", large);
        }
        // Killed once its temporary file is there (while it writes it, or an instant after).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(leftover(writer)) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        if (fs::exists(leftover(writer))) killed.push_back(writer);
    }
    ASSERT_EQ(killed.size(), 3u) << "no writer was killed while it wrote";
    // A file named for a process that runs (this one's parent) is no leftover of a writer of ours.
    const fs::path running = leftover(::getppid());
    suite::test::writeFile(running, "not ours");

    ASSERT_TRUE(key->setString("after", u"2"));
    for (const pid_t writer : killed) EXPECT_FALSE(fs::exists(leftover(writer))) << writer;
    EXPECT_EQ(suite::test::readFile(running), "not ours");
    EXPECT_EQ(key->getString("kept"), u"1");
    EXPECT_EQ(key->getString("after"), u"2");
}

// Inside a user namespace that maps only the user, the folders of the system show as the
// overflow id's: the store in /tmp (no HOME) is made there all the same and its values kept, and
// a store below a folder in /tmp that others may change is still refused, naming it (below /tmp,
// an owner the namespace does not map may be any user of the machine).
TEST(RegistryFallback, AUserNamespaceThatMapsOnlyTheUserKeepsValues) {
    const std::string answer = suite::test::inChild(
        [] {
            if (::mkdir("/tmp/open", 0777) != 0 || ::chmod("/tmp/open", 0777) != 0) return std::string("cannot make /tmp/open");
            std::string problems = suite::test::enterUserNamespaceAs(4242);
            if (!problems.empty()) return problems;
            for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "TALVO_REGISTRY_ROOT"}) ::unsetenv(variable);
            reg::setRoot({});
            std::string error;
            auto key = reg::Key::create(reg::Hive::CurrentUser, "Software\\Talvo\\IAC", &error);
            if (!key) return "create: " + error;
            if (!key->setString("UserID", u"mine", &error)) problems += "set: " + error + "; ";
            const auto again = reg::Key::open(reg::Hive::CurrentUser, "Software\\Talvo\\IAC", &error);
            if (!again || again->getString("UserID") != u"mine") problems += "the value is not kept: " + error + "; ";
            if (reg::root() != "/tmp/talvo-registry-4242") problems += "the store is " + reg::root().string() + "; ";

            reg::setRoot("/tmp/open/store");
            if (reg::Key::create(reg::Hive::CurrentUser, "Software", &error)) problems += "a store below /tmp/open was used; ";
            if (error != "the key store \"/tmp/open/store\" cannot be used: \"/tmp/open\" on the way belongs to user 65534")
                problems += "it said: " + error + "; ";
            return problems;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}

// A store's root is looked at from "/" down like every folder of the platform layer: one that
// another user could change, or reach a folder on its way to change, is refused and named; the
// user's own set-ups (a root reached through the user's link, one others may read) are used.
TEST(RegistryRoot, ARootAnotherUserCouldChangeIsRefusedAndNamed) {
    const fs::path base = suite::test::testFolder();
    struct Case {
        const char* what;
        std::function<void()> plant;
        fs::path root;
        std::string said;  // empty: used
    };
    const Case cases[] = {
        {"below another user's folder",
         [&] { fs::create_directories(base / "theirs" / "store"), ::chown((base / "theirs").c_str(), kNobody, kNobody); },
         base / "theirs" / "store", "\"" + (base / "theirs").string() + "\" on the way belongs to user 65534"},
        {"a root that another group may write to",
         [&] { fs::create_directories(base / "grouped"), ::chmod((base / "grouped").c_str(), 0775),
               ::chown((base / "grouped").c_str(), 0, kNobody); },
         base / "grouped", "\"" + (base / "grouped").string() + "\" may be changed by other users"},
        {"the user's own link to the store",
         [&] { fs::create_directories(base / "real"), fs::create_directory_symlink(base / "real", base / "linked"); },
         base / "linked", ""},
        {"a root others may read", [&] { fs::create_directories(base / "readable"), ::chmod((base / "readable").c_str(), 0755); },
         base / "readable", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        reg::setRoot(c.root);
        std::string error;
        auto key = reg::Key::create(reg::Hive::LocalMachine, "Software\\Talvo", &error);
        if (c.said.empty()) {
            ASSERT_TRUE(key) << error;
            EXPECT_TRUE(key->setString("v", u"1"));
        } else {
            EXPECT_FALSE(key);
            EXPECT_EQ(error, "the key store \"" + c.root.string() + "\" cannot be used: " + c.said);
            EXPECT_FALSE(reg::Key::open(reg::Hive::LocalMachine, "Software\\Talvo"));
        }
    }
    reg::setRoot({});
}

// A values file is its writer's alone until it is written: user 4003, let into a machine key's
// folder, opens every file made or named there the moment it appears (for writing where it may)
// while a value is set 50 times: it never gets a file that is still empty, nor one it may write,
// and what it reads once the values file is in place it may read anyway (0644).
TEST_F(RegistryTest, AValuesFileIsItsWritersAloneUntilItIsWritten) {
    auto machine = reg::Key::create(reg::Hive::LocalMachine, "Software\\Talvo\\Shared");
    ASSERT_TRUE(machine);
    ASSERT_TRUE(machine->setString("Value", u"first"));
    ASSERT_TRUE(suite::test::letOthersIn(machine->folder()));
    suite::test::NewFileWatcher other(machine->folder(), 4003, 4003);
    ASSERT_EQ(other.problem(), "");
    int failed = 0;
    for (int i = 0; i < 50; ++i) failed += !machine->setString("Value", u"value " + std::u16string(size_t(i), u'v'));
    const suite::test::NewFileWatcher::Seen seen = other.stop();
    EXPECT_EQ(failed, 0);
    ASSERT_EQ(seen.problem, "");
    EXPECT_GE(seen.appeared, 50) << "the watcher saw the writes' files appear";
    EXPECT_EQ(seen.empty, 0) << "user 4003 opened " << seen.names;
    EXPECT_EQ(seen.written, 0);
    EXPECT_EQ(mode(machine->folder() / "values.dat"), 0644u);
    EXPECT_EQ(machine->getString("Value"), u"value " + std::u16string(49, u'v'));
}
