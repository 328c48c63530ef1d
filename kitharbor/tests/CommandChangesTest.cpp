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

// Every command killed part-way (at the points of the test hook KITHARBOR_TEST_KILL_AT) is
// undone by the next run, whatever that run does, and that run says so: an installation leaves
// nothing, a re-installation and a removal leave the version installed before whole, its files
// and its row. Killed right after its commit, a command is complete. Run with a package of 150
// files (more than one batch) and one of 2,000 (twenty batches; the cost of a kill and its undo
// grows with the files, the outcome must not).
class KilledCommandTest : public HarborcliTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        HarborcliTest::SetUp();
        files_ = GetParam();
        for (const char* version : {"1.0.0", "2.0.0"}) {
            const fs::path folder = base_ / ("src-big-" + std::string(version));
            fs::create_directories(folder);
            std::string entries;
            for (int i = 0; i < files_; ++i) {
                const std::string name = "b" + std::to_string(10000 + i) + ".txt";
                std::ofstream(folder / name) << "file " << i << " of version " << version << "\n";
                entries += "<file source=\"" + name + "\" destination=\"$q\" />";
            }
            std::ofstream(folder / "big.kti")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"Big\" version=\"" << version
                << "\" type=\"Command\">\n<author name=\"Me\" />\n<products><product name=\"Tool\" version=\"12\" "
                   "maxversion=\"13\" primary=\"true\" /></products>\n<files>"
                << entries << "</files>\n</dorvantis-extension>\n";
            ASSERT_NO_FATAL_FAILURE(zipFolder(folder, c_ / "pkg" / ("big-" + std::string(version) + ".ktz")));
        }
    }
    // The extension as it stands: every file of it (under the host, in the store and flag
    // folders) with its content, and its row's version and number of file rows.
    std::string state() {
        std::string found;
        for (const auto& entry : fs::recursive_directory_iterator(c_)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && (name.rfind("b1", 0) == 0 || name.rfind("big.", 0) == 0) &&
                entry.path().parent_path() != c_ / "pkg")
                found += fs::relative(entry.path(), c_).generic_string() + "=" + readAll(entry.path()) + ";";
        }
        std::vector<std::string> parts;
        for (size_t start = 0, end; (end = found.find(';', start)) != std::string::npos; start = end + 1)
            parts.push_back(found.substr(start, end - start));
        std::sort(parts.begin(), parts.end());
        std::string sorted;
        for (const std::string& part : parts)
            sorted += part + "\n";
        return sorted + machine("SELECT e.ExtVersion, (SELECT COUNT(*) FROM Tb_ExtFileInfo f WHERE f.ExtID = e.ExtID) "
                                "FROM Tb_ExtBasicInfo e WHERE e.ExtName = 'Big'");
    }
    static std::string readAll(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> install(const char* version) {
        return {"-suppress", "-install", "package=C:\\pkg\\big-" + std::string(version) + ".ktz", "product=Tool Host"};
    }
    const std::vector<std::string> remove_{"-suppress", "-remove", "product=Tool Host", "extension=big.kti",
                                           "version=1.0.0"};
    // Kills `command` at `point`; then any next run (here one that changes nothing) undoes it.
    // Answers what the next run said.
    std::string killAndRunAgain(const std::vector<std::string>& command, const std::string& point) {
        extraEnv_.push_back("KITHARBOR_TEST_KILL_AT=" + point);
        std::string err;
        EXPECT_EQ(128 + SIGKILL, run(command, err, base_, "harborcli")) << err;
        extraEnv_.pop_back();
        EXPECT_EQ(1, run({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err, base_,
                         "harborcli"));
        return err;
    }
    fs::path journals() const { return base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6" / "Install Journal"; }
    int files_ = 0;
};

TEST_P(KilledCommandTest, AKillAtAnyPointIsUndoneByTheNextRun) {
    const std::string half = std::to_string(files_ / 2);
    std::string err;
    run({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err, base_, "harborcli");
    const std::string empty = state();
    const auto cutOff = [](const std::string& what) {
        return "\b" + what + " of the extension \"Big\" for Tool Host was cut off; ";
    };

    // An installation.
    for (const std::string& point :
         std::vector<std::string>{"write:1", "batch:2", "write:" + half, "write:" + std::to_string(files_ + 2), "rows"}) {
        SCOPED_TRACE("install, " + point);
        const std::string said = killAndRunAgain(install("1.0.0"), point);
        EXPECT_EQ(said.find(cutOff("An installation")), 0u) << said;
        EXPECT_EQ(state(), empty);
        EXPECT_TRUE(fs::is_empty(journals()));
    }
    killAndRunAgain(install("1.0.0"), "committed");
    const std::string first = state();
    EXPECT_NE(first.find("1.0.0|" + std::to_string(files_)), std::string::npos) << "complete once committed";

    // A re-installation of another version: the first one's removal, then the new files.
    for (const std::string& point : std::vector<std::string>{"remove:1", "remove:" + half, "write:" + half, "rows"}) {
        SCOPED_TRACE("re-install, " + point);
        const std::string said = killAndRunAgain(install("2.0.0"), point);
        EXPECT_EQ(said.find(cutOff("A re-installation")), 0u) << said;
        EXPECT_EQ(state(), first);
        EXPECT_TRUE(fs::is_empty(journals()));
    }

    // A removal.
    for (const std::string& point : std::vector<std::string>{"remove:1", "remove:" + std::to_string(files_), "rows"}) {
        SCOPED_TRACE("remove, " + point);
        const std::string said = killAndRunAgain(remove_, point);
        EXPECT_EQ(said.find(cutOff("A removal")), 0u) << said;
        EXPECT_EQ(state(), first);
        EXPECT_TRUE(fs::is_empty(journals()));
    }
    killAndRunAgain(remove_, "committed");
    EXPECT_EQ(state(), empty) << "gone once committed";
}

INSTANTIATE_TEST_SUITE_P(Packages, KilledCommandTest, ::testing::Values(150, 2000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Files"; });

}  // namespace
#endif  // HARBORCLI_PROGRAM
