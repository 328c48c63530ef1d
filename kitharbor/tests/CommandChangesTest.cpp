// A command's files and rows kept together when others meet the installer: a process holding
// the database (a reader, another user's installer), a kill at any point of an installation, a
// re-installation or a removal, and another user's plants in the folders the installer walks.
// The real program on its sample host, a real sqlite3 reading, a real second user.
#include "kitharbor/tests/HarborcliFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <thread>

#ifdef HARBORCLI_PROGRAM
namespace {

using namespace program_test;

// A sqlite3 process that holds a read transaction on a database from its start until it lets go.
class Reader {
public:
    explicit Reader(const fs::path& database) {
        int in[2], out[2];
        EXPECT_EQ(0, ::pipe(in));
        EXPECT_EQ(0, ::pipe(out));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = database.string();
        const char* argv[] = {"sqlite3", path.c_str(), nullptr};
        EXPECT_EQ(0, posix_spawnp(&pid_, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ));
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        // The transaction is open once the count it read comes back.
        const std::string begin = "begin; select count(*) from Tb_ExtBasicInfo;\n";
        EXPECT_EQ(ssize_t(begin.size()), ::write(to_, begin.data(), begin.size()));
        pollfd answer{from_, POLLIN, 0};
        EXPECT_EQ(1, ::poll(&answer, 1, 10000)) << "sqlite3 did not read";
        char line[64];
        EXPECT_GT(::read(from_, line, sizeof line), 0);
    }
    ~Reader() { letGo(); }
    void letGo() {
        if (pid_ <= 0)
            return;
        const std::string end = "commit;\n";
        EXPECT_EQ(ssize_t(end.size()), ::write(to_, end.data(), end.size()));
        ::close(to_);
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }
    // Lets go after `delay`, from a thread of its own.
    std::thread letGoAfter(std::chrono::milliseconds delay) {
        return std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            letGo();
        });
    }

private:
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
};

class BusyDatabaseTest : public HarborcliTest {
protected:
    fs::path khb() const { return c_ / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB" / "Khb.db"; }
    fs::path journals() const { return base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6" / "Install Journal"; }
    int harborcli(const std::vector<std::string>& args, std::string& err) { return run(args, err, base_, "harborcli"); }
    // A run that changes nothing: the host's row is up to date afterwards (a command that
    // changes the host's folder makes the next start write it anew).
    void settle() {
        std::string err;
        harborcli({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err);
    }
    const std::vector<std::string> install_{"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"};
    const std::vector<std::string> remove_{"-suppress", "-remove", "product=Tool Host", "extension=e.kti",
                                           "version=1.0.0"};
};

// While a reader holds the database for the whole command, the command waits for it a bounded
// time and then fails with the cause: a removal keeps the extension's file and row, an
// installation leaves neither a file nor a row nor a journal. A reader that lets go within the
// wait holds a command up, and the command then succeeds with its rows.
TEST_F(BusyDatabaseTest, ACommandThatCannotWriteItsRowsFailsWithTheCauseAndKeepsFilesAndRowsTogether) {
    ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
    std::string err;
    ASSERT_EQ(0, harborcli(install_, err)) << err;
    settle();
    const std::string locked = "The installer's database cannot record the change (database is locked).";
    {
        Reader reader(khb());
        EXPECT_EQ(2, harborcli(remove_, err));
        EXPECT_EQ("\b" + locked + " The extension could not be removed.\n", err);
        EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = 'E'"), "1\n");
    }
    EXPECT_TRUE(fs::is_empty(journals()));
    EXPECT_EQ(0, harborcli(remove_, err)) << err;
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
    EXPECT_EQ(extensionFiles(), std::vector<std::string>{});

    settle();
    {
        Reader reader(khb());
        EXPECT_EQ(1, harborcli(install_, err));
        EXPECT_EQ("\b" + locked + " The extension could not be installed.\n", err);
    }
    EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
    EXPECT_TRUE(fs::is_empty(journals()));

    settle();
    {
        Reader reader(khb());
        std::thread later = reader.letGoAfter(std::chrono::milliseconds(1500));
        EXPECT_EQ(0, harborcli(install_, err)) << err;
        later.join();
    }
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = 'E'"), "1\n");
}

// Root and the user nobody install different extensions at the same moment, again and again:
// each command ends with 0 and its row, or with a code and its cause and nothing of it left;
// never 0 without its row.
class TwoUsersTest : public SecondUserTest {};

TEST_F(TwoUsersTest, InstallingAtOnceNeverEndsWithZeroWithoutTheRows) {
    const fs::path other = extensionSource("F");
    ASSERT_NO_FATAL_FAILURE(zipFolder(other, c_ / "pkg" / "f.ktz"));
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    const std::vector<std::string> installE{"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"};
    const std::vector<std::string> installF{"-suppress", "-install", "package=C:\\pkg\\f.ktz", "product=Tool Host"};
    constexpr int kRounds = 10;
    int both = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string rootErr, otherErr;
        int rootCode = -1, otherCode = -1;
        std::thread root([&] { rootCode = run(installE, rootErr, base_, "harborcli"); });
        std::thread second([&] { otherCode = harborcliAsNobody(installF, otherErr); });
        root.join();
        second.join();
        for (const auto& [code, err, name] : {std::tuple{rootCode, rootErr, std::string("E")},
                                              std::tuple{otherCode, otherErr, std::string("F")}}) {
            const std::string rows = machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = '" + name + "'");
            const bool file = fs::exists(tool_ / "Ext" / (lowered(name) + ".txt"));
            if (code == 0) {
                EXPECT_EQ(rows, "1\n") << name << ": " << err;
                EXPECT_TRUE(file) << name;
            } else {
                EXPECT_EQ(rows, "0\n") << name;
                EXPECT_FALSE(file) << name;
                EXPECT_NE(err.find("database"), std::string::npos) << name << " ended " << code << ": " << err;
            }
        }
        both += rootCode == 0 && otherCode == 0;
        std::string err;
        run({"-suppress", "-remove", "product=Tool Host", "extension=e.kti", "version=1.0.0"}, err, base_, "harborcli");
        harborcliAsNobody({"-suppress", "-remove", "product=Tool Host", "extension=f.kti", "version=1.0.0"}, err);
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
    }
    // The waits are long enough for commands of this size: both land.
    EXPECT_EQ(both, kRounds);
}

}  // namespace
#endif  // HARBORCLI_PROGRAM
