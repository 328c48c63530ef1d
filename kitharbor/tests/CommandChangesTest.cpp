// A command's files and rows kept together when others meet the installer: a process holding
// the database (a reader, another user's installer), a kill at any point of an installation, a
// re-installation or a removal, and another user's plants in the folders the installer walks.
// The real program on its sample host, a real sqlite3 reading, a real second user.
#include "kitharbor/ExitCodes.h"
#include "kitharbor/PymMain.h"
#include "kitharbor/tests/HarborcliFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#ifdef HARBORCLI_PROGRAM
namespace {

using namespace program_test;

class BusyDatabaseTest : public HarborcliTest {
protected:
    fs::path journals() const { return base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6" / "Install Journal"; }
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
// wait holds a command up, and the command then succeeds with its rows. A start that cannot
// record the host products' rows ends with its cause.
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
        EXPECT_EQ(rowsOf("E"), "1\n");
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
    EXPECT_EQ(rowsOf("E"), "1\n");

    // The host's configuration folder changed: the next start writes the host's row anew, and
    // while the reader holds on, the start fails with the cause and changes nothing.
    fs::last_write_time(tool_, fs::last_write_time(tool_) - std::chrono::hours(1));
    {
        Reader reader(khb());
        EXPECT_EQ(10, harborcli(remove_, err));
        EXPECT_EQ("\bKitharbor could not start: the installer's database cannot record the host products "
                  "(database is locked)\n",
                  err);
    }
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(rowsOf("E"), "1\n");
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
            const std::string rows = rowsOf(name);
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

// The extension "Big" of many files, in versions 1.0.0 and 2.0.0, and what of it stands.
class BigExtensionTest : public HarborcliTest {
protected:
    // With `bundle`, the package also holds a framework bundle (com.talvo.big, copied into the
    // service manager's extension folder as one tree): its manifest and signatures, files in
    // folders and sub-folders, a folder of each version's own and one holding only a folder.
    void makePackages(int files, bool bundle = false) {
        files_ = files;
        for (const char* version : {"1.0.0", "2.0.0"}) {
            const fs::path folder = base_ / ("src-big-" + std::string(version));
            fs::create_directories(folder);
            std::string entries;
            for (int i = 0; i < files_; ++i) {
                const std::string name = "b" + std::to_string(10000 + i) + ".txt";
                std::ofstream(folder / name) << "file " << i << " of version " << version << "\n";
                entries += "<file source=\"" + name + "\" destination=\"$q\" />";
            }
            if (bundle) {
                const fs::path tree = folder / "bundle";
                for (const std::string& below :
                     {std::string("Tmvr"), std::string("META-INF"), std::string("lib/deep"), std::string("empty/none"),
                      "only-" + std::string(version)})
                    fs::create_directories(tree / below);
                std::ofstream(tree / "Tmvr" / "manifest.xml")
                    << "<Tmvr><Data><Variable key=\"com.talvo.big\" value=\"" << version << "\"/></Data></Tmvr>";
                std::ofstream(tree / "META-INF" / "signatures.xml") << "<signatures/>";
                std::ofstream(tree / "lib" / "a.js") << "a of " << version;
                std::ofstream(tree / "lib" / "deep" / "b.js") << "b of " << version;
                std::ofstream(tree / ("only-" + std::string(version)) / "c.js") << "c of " << version;
                entries += "<file source=\"bundle\\Tmvr\\manifest.xml\" folder=\"bundle\" file-type=\"tmvr\" "
                           "destination=\"$q\" /><file source=\"bundle\\META-INF\\signatures.xml\" folder=\"bundle\" "
                           "file-type=\"tmvr\" destination=\"$q\" />";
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
    // Of its bundle, every file and folder.
    std::string state() {
        std::string found;
        const std::string bundle = "com.talvo.big";
        for (const auto& entry : fs::recursive_directory_iterator(c_)) {
            const std::string name = entry.path().filename().string();
            const std::string path = fs::relative(entry.path(), c_).generic_string();
            const bool inBundle = path.find("/" + bundle) != std::string::npos;
            if (entry.is_regular_file() && (name.rfind("b1", 0) == 0 || name.rfind("big.", 0) == 0 || inBundle) &&
                entry.path().parent_path() != c_ / "pkg")
                found += path + "=" + readAll(entry.path()) + ";";
            else if (inBundle && entry.is_directory())
                found += path + "/;";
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

// Every command killed part-way (at the points of the test hook KITHARBOR_TEST_KILL_AT) is
// undone by the next run, whatever that run does, and that run says so: an installation leaves
// nothing, a re-installation and a removal leave the version installed before whole, its files
// and its row. Killed right after its commit, a command is complete. Run with a package of 150
// files (more than one batch) and one of 2,000 (twenty batches; the cost of a kill and its undo
// grows with the files, the outcome must not).
class KilledCommandTest : public BigExtensionTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        BigExtensionTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(makePackages(GetParam()));
    }
};

TEST_P(KilledCommandTest, AKillAtAnyPointIsUndoneByTheNextRun) {
    const std::string half = std::to_string(files_ / 2);
    // The last batch of copies announced (the copies are made 500 at a time), none of it made.
    const std::string lastBatch = "batch:" + std::to_string((files_ + 499) / 500);
    std::string err;
    run({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err, base_, "harborcli");
    const std::string empty = state();
    const auto cutOff = [](const std::string& what) {
        return "\b" + what + " of the extension \"Big\" for Tool Host was cut off; ";
    };

    // An installation.
    for (const std::string& point :
         std::vector<std::string>{"write:1", lastBatch, "write:" + half, "write:" + std::to_string(files_ + 2), "rows"}) {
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

// A second start that reaches a running installer of an earlier build (it answers the handed
// line with 1, not its process id, and never tells the outcome) does not wait for an outcome
// from a process that did not take the line: it ends at once with 7, the outcome unknown.
TEST_F(HarborcliTest, AStartHandingItsLineToAnEarlierBuildDoesNotWaitForEver) {
    const fs::path folder = base_ / "run" / "talvo-mailslots";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    int out[2];
    ASSERT_EQ(0, ::pipe(out));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string peerPath = EARLIER_INSTALLER, folderText = folder.string();
    const char* argv[] = {peerPath.c_str(), folderText.c_str(), nullptr};
    pid_t peer = 0;
    ASSERT_EQ(0, posix_spawn(&peer, argv[0], &actions, nullptr, const_cast<char**>(argv), environ));
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char ready[16] = {};
    EXPECT_EQ(6, ::read(out[0], ready, sizeof ready - 1));
    EXPECT_STREQ(ready, "ready\n");
    ::close(out[0]);
    std::string err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kHandedOverCode,
              run({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err, base_, "harborcli"))
        << err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ::kill(peer, SIGTERM);
    ::waitpid(peer, nullptr, 0);
}

// Another user's plants in the folders root's installer walks: nobody owns the host's folder
// (and, as a member of their group could, may change the machine's store and flag folders).
// Nothing they plant makes root read, write, remove or wait outside what root installs: each
// case is refused and named, and a folder of root's alone that a link leads to stays as it was.
class PlantsTest : public SecondUserTest {
protected:
    void SetUp() override {
        SecondUserTest::SetUp();
        fs::remove(host_);
        rootOnly_ = base_ / "root-only";
        fs::create_directories(rootOnly_);
        for (const char* name : {"e.txt", "e.kti", "e.kti_fyr", "e.ktz"})
            std::ofstream(rootOnly_ / name) << "root's own";
        fs::permissions(rootOnly_, fs::perms::owner_all);
        std::string err;
        ASSERT_EQ(1, harborcli({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err));
        ASSERT_EQ(0, ::chown(tool_.c_str(), 65534, 65534));
        ASSERT_EQ(0, ::chown((tool_ / "Ext").c_str(), 65534, 65534));
        openWayTo(tool_ / "Ext");
        for (const fs::path& shared : {store().parent_path(), flag().parent_path()}) {
            fs::permissions(shared, fs::perms::all);
            openWayTo(shared);
        }
    }
    fs::path store() const { return c_ / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "KH Store" / "Tool Host"; }
    fs::path flag() const { return c_ / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Kti Flag" / "Tool Host"; }
    // What root-only holds, by name and content.
    std::string rootOnly() {
        std::string found;
        for (const auto& entry : fs::directory_iterator(rootOnly_))
            found += entry.path().filename().string() + "=" + readAll(entry.path()) + ";";
        return found;
    }
    // The other user puts a link to root-only in the place of `folder` (its own moved aside).
    void swap(const fs::path& folder) {
        asNobody("mv '" + folder.string() + "' '" + folder.string() + ".moved' && ln -s '" + rootOnly_.string() + "' '" +
                 folder.string() + "'");
    }
    void swapBack(const fs::path& folder) {
        asNobody("rm '" + folder.string() + "' && mv '" + folder.string() + ".moved' '" + folder.string() + "'");
    }
    fs::path rootOnly_;
    const std::vector<std::string> install_{"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"};
    const std::vector<std::string> remove_{"-suppress", "-remove", "product=Tool Host", "extension=e.kti",
                                           "version=1.0.0"};
};

// Between a killed installation (its rows written, not committed) and the next run, the other
// user puts a link to a folder of root's alone in the place of the host's extension folder, of
// the store folder or of the flag folder. Root's next run removes and writes nothing there and
// says the installation cannot be undone yet, naming the link; once the folder is back, a run
// undoes it.
TEST_F(PlantsTest, ALinkSwappedInBeforeTheRollbackIsNotFollowed) {
    const std::string before = rootOnly();
    for (const fs::path& folder : {tool_ / "Ext", store(), flag()}) {
        SCOPED_TRACE(folder.string());
        std::string err;
        extraEnv_.push_back("KITHARBOR_TEST_KILL_AT=rows");
        EXPECT_EQ(128 + SIGKILL, harborcli(install_, err)) << err;
        extraEnv_.pop_back();
        ASSERT_NO_FATAL_FAILURE(swap(folder));
        EXPECT_EQ(1, harborcli({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err));
        EXPECT_EQ(err.find("\bA change of the extension \"E\" for Tool Host was cut off and cannot be undone yet: \"" +
                           folder.string() + "\" is a link.\n"),
                  0u)
            << err;
        EXPECT_EQ(rootOnly(), before);
        ASSERT_NO_FATAL_FAILURE(swapBack(folder));
        EXPECT_EQ(1, harborcli({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err));
        EXPECT_EQ(err.find("\bAn installation of the extension \"E\" for Tool Host was cut off"), 0u) << err;
        EXPECT_EQ(extensionFiles(), std::vector<std::string>{});
    }
}

// An installation and a removal through a host folder swapped for a link are refused, naming it:
// root writes no file into the folder the link leads to and removes none from it. A pipe where
// the extension's file belongs is refused at once, naming it, instead of holding the installer.
TEST_F(PlantsTest, InstallingOrRemovingThroughALinkOrOverAPipeIsRefused) {
    const std::string before = rootOnly();
    const fs::path ext = tool_ / "Ext";
    std::string err;
    ASSERT_NO_FATAL_FAILURE(swap(ext));
    EXPECT_EQ(1, harborcli(install_, err));
    EXPECT_EQ("\bThe change is refused: \"" + ext.string() + "\" is a link. The extension could not be installed.\n", err);
    EXPECT_EQ(rootOnly(), before);
    ASSERT_NO_FATAL_FAILURE(swapBack(ext));

    ASSERT_EQ(0, harborcli(install_, err)) << err;
    ASSERT_NO_FATAL_FAILURE(swap(ext));
    EXPECT_EQ(2, harborcli(remove_, err));
    EXPECT_EQ("\bThe change is refused: \"" + ext.string() + "\" is a link. The extension could not be removed.\n", err);
    EXPECT_EQ(rootOnly(), before);
    EXPECT_EQ(rowsOf("E"), "1\n");
    ASSERT_NO_FATAL_FAILURE(swapBack(ext));
    EXPECT_EQ(0, harborcli(remove_, err)) << err;

    asNobody("mkdir -p '" + ext.string() + "' && mkfifo '" + (ext / "e.txt").string() + "'");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, harborcli(install_, err));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ("\bThe change is refused: \"" + (ext / "e.txt").string() +
                  "\" is not a regular file or folder. The extension could not be installed.\n",
              err);
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0\n");
    EXPECT_TRUE(fs::is_fifo(ext / "e.txt"));
}

// Without a private runtime folder of root's own, root's mailslots go to a private one, said,
// and the command works: when the other user made the folder's name first, and when another
// user may write to a folder on the way (and so could move it during a hand-over).
TEST_F(PlantsTest, AMailslotFolderThatIsNotRootsAloneIsNotUsed) {
    const fs::path shared = base_ / "shared-run";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    openWayTo(shared);
    asNobody("mkdir -m 700 '" + (shared / "talvo-mailslots").string() + "'");
    const fs::path open = base_ / "open";
    fs::create_directories(open / "run");
    fs::permissions(open, fs::perms::all);
    fs::permissions(open / "run", fs::perms::owner_all);
    for (const auto& [runtime, wanted] : {std::pair{shared, shared / "talvo-mailslots"},
                                          std::pair{open / "run", open / "run" / "talvo-mailslots"}}) {
        SCOPED_TRACE(runtime.string());
        extraEnv_.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        std::string err;
        EXPECT_EQ(0, harborcli(install_, err)) << err;
        EXPECT_EQ(err.find("The mailslot folder \"" + wanted.string() + "\" is not private to this user ("), 0u) << err;
        EXPECT_NE(err.find("); \"/tmp/talvo-mailslots-0-"), std::string::npos) << err;
        EXPECT_EQ(0, harborcli(remove_, err)) << err;
        extraEnv_.pop_back();
    }
}

// Entries of root's name that the other user planted in the machine-wide journals' folder of an
// earlier version (a folder, a file, a link, a pipe, any "0-*" name; here many of them) are left
// alone and named on every run once each at the most, five of them and how many more: the other
// user cannot fill root's output.
TEST_F(PlantsTest, ManyPlantedEntriesAreNamedShortly) {
    const fs::path journals = c_ / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Install Journal";
    fs::create_directories(journals);
    fs::permissions(journals, fs::perms::all | fs::perms::sticky_bit);
    openWayTo(journals);
    asNobody("cd '" + journals.string() +
             "' && mkdir 0 0-a 0-b && touch 0-file && ln -s / 0-link && mkfifo 0-pipe && for i in $(seq 1 40); do "
             "mkdir 0-x$i; done");
    const std::string folder = "C:\\ProgramData\\Talvo\\Kitharbor Nv6\\Install Journal\\";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::string err;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, harborcli(install_, err)) << err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "the pipe held the run";
        EXPECT_EQ(err, "\b" + ignoredLine(folder + "0") + ignoredLine(folder + "0-a") + ignoredLine(folder + "0-b") +
                           ignoredLine(folder + "0-file") + ignoredLine(folder + "0-link") +
                           "41 more such entries are ignored too.\n");
        EXPECT_EQ(0, harborcli(remove_, err)) << err;
    }
    EXPECT_TRUE(fs::is_fifo(journals / "0-pipe"));
    EXPECT_TRUE(fs::is_symlink(journals / "0-link"));
    EXPECT_TRUE(fs::is_directory(journals / "0-x40"));
}

INSTANTIATE_TEST_SUITE_P(Packages, KilledCommandTest, ::testing::Values(150, 2000),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Files"; });

// Every command cut off before each step of its journal in turn (the test hook
// KITHARBOR_TEST_KILL_AT=journal:N kills it just before its N-th write or sync of the journal:
// whatever it changed since the step before is made and not yet recorded after it), with the
// temporary folder on the host's file system and on another (a tmpfs, where a move is a copy and
// an unlink): the next run leaves the extension as it stood before or as the command left it,
// whole (its files and its row), no journal stays, and it says which. An installation, an
// upgrade and a re-installation of a package over itself, each from its first step to its end.
// Of plain files, and of a package with a framework bundle, whose tree is copied folder by folder.
struct JournalStepCase {
    bool otherFileSystem;  // the temporary folder's
    bool bundle;
};

class JournalStepTest : public BigExtensionTest, public ::testing::WithParamInterface<JournalStepCase> {
protected:
    void SetUp() override {
        BigExtensionTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(makePackages(3, GetParam().bundle));
        if (GetParam().otherFileSystem) {
            temp_ = fs::path("/dev/shm") / ("kitharbor-test-" + std::to_string(::getpid()) + "-" + std::to_string(++rounds_));
            fs::create_directories(temp_);
            struct stat shm {}, here {};
            ASSERT_EQ(0, ::stat(temp_.c_str(), &shm));
            ASSERT_EQ(0, ::stat(base_.c_str(), &here));
            ASSERT_NE(shm.st_dev, here.st_dev) << "the temporary folder must lie on another file system";
        } else {
            temp_ = base_ / "tmp";
            fs::create_directories(temp_);
        }
        extraEnv_.push_back("TMPDIR=" + temp_.string());
    }
    void TearDown() override {
        if (GetParam().otherFileSystem) {
            std::error_code ec;
            fs::remove_all(temp_, ec);
        }
        BigExtensionTest::TearDown();
    }
    // Cuts `command` off at each journal step from the first until it runs to its end. After each
    // cut the next run finds the extension as `before` (saying it undid the command) or as `after`
    // (saying it completed it); `again` brings `before` back after a cut that left `after`.
    void sweep(const std::vector<std::string>& command, const std::string& what, const std::string& before,
               const std::string& after, const std::function<void()>& again) {
        const std::string undone = what + " of the extension \"Big\" for Tool Host was cut off; ";
        const std::string completed = "A change of the extension \"Big\" for Tool Host was cut off after it was recorded";
        std::string err;
        int said = 0;  // the cuts the next run said it undid
        for (int step = 1; step < 2000; ++step) {
            SCOPED_TRACE(what + ", cut before journal step " + std::to_string(step));
            extraEnv_.push_back("KITHARBOR_TEST_KILL_AT=journal:" + std::to_string(step));
            const int code = run(command, err, base_, "harborcli");
            extraEnv_.pop_back();
            if (code != 128 + SIGKILL) {
                EXPECT_EQ(0, code) << err;
                EXPECT_EQ(state(), after);
                EXPECT_GT(said, 3) << "the sweep cut the command off";
                return;
            }
            EXPECT_EQ(1, run({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err, base_,
                             "harborcli"));
            // Said as what it is (a command cut off before its first line was written had changed
            // nothing, and is not said); never a change that cannot be undone.
            const std::string now = state();
            EXPECT_EQ(err.find("cannot be undone yet"), std::string::npos) << err;
            if (now == before && before != after) {
                EXPECT_EQ(err.find(completed), std::string::npos) << err;
            } else {
                EXPECT_EQ(now, after) << err;
                if (before != after) {
                    EXPECT_EQ(err.find(undone), std::string::npos) << err;
                }
            }
            said += err.find(undone) != std::string::npos;
            EXPECT_TRUE(fs::is_empty(journals())) << err;
            if (now != before)
                again();
            if (::testing::Test::HasFailure())
                return;
        }
        ADD_FAILURE() << "the command never ran to its end";
    }
    fs::path temp_;
    static inline int rounds_ = 0;
};

TEST_P(JournalStepTest, ACutAtAnyJournalStepLeavesTheBeforeOrTheAfterWhole) {
    std::string err;
    run({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err, base_, "harborcli");
    const std::string empty = state();
    ASSERT_EQ(0, harborcli(install("1.0.0"), err)) << err;
    const std::string first = state();
    ASSERT_EQ(0, harborcli(install("2.0.0"), err)) << err;
    const std::string second = state();
    ASSERT_NE(first, second);
    const auto fromScratch = [&](const char* version) {
        return [this, version] {
            std::string said;
            harborcli({"-suppress", "-remove", "product=Tool Host", "extension=big.kti", "version=" + std::string(version)},
                      said);
            EXPECT_EQ(0, harborcli(install("1.0.0"), said)) << said;
        };
    };
    // The same package again over itself (the first installation's files are replaced by the
    // same ones): before and after are one.
    ASSERT_EQ(0, harborcli({"-suppress", "-remove", "product=Tool Host", "extension=big.kti", "version=2.0.0"}, err))
        << err;
    ASSERT_EQ(state(), empty);
    ASSERT_EQ(0, harborcli(install("1.0.0"), err)) << err;
    ASSERT_EQ(state(), first);
    sweep(install("1.0.0"), "A re-installation", first, first, [] {});
    if (HasFailure())
        return;
    sweep(install("2.0.0"), "A re-installation", first, second, fromScratch("2.0.0"));
    if (HasFailure())
        return;
    ASSERT_EQ(state(), second);
    ASSERT_EQ(0, harborcli({"-suppress", "-remove", "product=Tool Host", "extension=big.kti", "version=2.0.0"}, err))
        << err;
    ASSERT_EQ(state(), empty);
    sweep(install("1.0.0"), "An installation", empty, first, [&] {
        std::string said;
        EXPECT_EQ(0, harborcli({"-suppress", "-remove", "product=Tool Host", "extension=big.kti", "version=1.0.0"}, said))
            << said;
    });
}

INSTANTIATE_TEST_SUITE_P(TemporaryFolder, JournalStepTest,
                         ::testing::Values(JournalStepCase{false, false}, JournalStepCase{true, false},
                                           JournalStepCase{false, true}, JournalStepCase{true, true}),
                         [](const ::testing::TestParamInfo<JournalStepCase>& info) {
                             return std::string(info.param.bundle ? "Bundle" : "Files") +
                                    (info.param.otherFileSystem ? "OnAnotherFileSystem" : "OnTheHostsFileSystem");
                         });

}  // namespace
#endif  // HARBORCLI_PROGRAM
