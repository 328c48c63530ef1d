// What a command leaves when a disk fills, another user steps in, or a run is cut off: the real
// program on its sample host, as root, with small tmpfs file systems mounted in a private mount
// namespace over the host's extension folder, the journals' folder, the database's folder or the
// temporary folder, and the user nobody. A command that fails names its cause; no file it did
// not change is altered; an undo that cannot finish is kept and tried again.
#include "kitharbor/tests/HarborcliFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <thread>
#include <utility>

#ifdef HARBORCLI_PROGRAM
namespace {

using namespace program_test;

// A process that holds a private mount namespace with tmpfs file systems mounted in it (each
// made first by `before`, a shell command, and then filled by `after` where given) for as long
// as it lives. Commands run in it through Prefix(); its files are seen through Inside().
class PrivateMounts {
public:
    struct Mount {
        fs::path folder;
        std::string size;  // tmpfs size, "256k"
        std::string mode = "0755";
        std::string before, after;
    };
    explicit PrivateMounts(const std::vector<Mount>& mounts) {
        std::string script = "set -e\n";
        for (const Mount& m : mounts) {
            script += m.before + "\nmkdir -p '" + m.folder.string() + "'\nmount -t tmpfs -o size=" + m.size +
                      ",mode=" + m.mode + " tmpfs '" + m.folder.string() + "'\n" + m.after + "\n";
        }
        // The namespace lives at most ten minutes, whatever happens to the test.
        script += "echo ready\nexec sleep 600\n";
        int out[2];
        EXPECT_EQ(0, ::pipe(out));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script.c_str(),
                              nullptr};
        EXPECT_EQ(0, posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ));
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        pollfd ready{out[0], POLLIN, 0};
        char line[16] = {};
        ready_ = ::poll(&ready, 1, 20000) == 1 && ::read(out[0], line, sizeof line - 1) > 0 &&
                 std::string(line) == "ready\n";
        ::close(out[0]);
        EXPECT_TRUE(ready_) << "the mounts could not be made: " << script;
    }
    ~PrivateMounts() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;
    bool ready() const { return ready_; }
    std::vector<std::string> Prefix() const { return {"/usr/bin/nsenter", "-t", std::to_string(pid_), "-m", "--"}; }
    fs::path Inside(const fs::path& path) const {
        return fs::path("/proc/" + std::to_string(pid_) + "/root") / path.relative_path();
    }

private:
    pid_t pid_ = 0;
    bool ready_ = false;
};

class CommandRecoveryTest : public SecondUserTest {
protected:
    void SetUp() override {
        SecondUserTest::SetUp();
        fs::remove(host_);  // the host's folder holds the extension's files only
        std::string err;
        ASSERT_EQ(1, harborcli(none_, err)) << err;  // the databases made, the host's row written
    }
    void TearDown() override {
        commandPrefix_.clear();
        SecondUserTest::TearDown();
    }
    // The content of a file of `version`: its name and version over and over, `size` bytes.
    static std::string content(const std::string& file, const std::string& version, size_t size) {
        const std::string line = file + " of " + version + "\n";
        std::string text;
        while (text.size() < size) text += line;
        text.resize(size);
        return text;
    }
    // The package C:\pkg\<lower name>-<version>.ktz of the extension `name` with `files` (name and
    // size) for the host's extension folder.
    void makePackage(const std::string& name, const std::string& version,
                     const std::vector<std::pair<std::string, size_t>>& files) {
        const fs::path folder = base_ / ("pkg-" + lowered(name) + "-" + version);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::string entries;
        for (const auto& [file, size] : files) {
            std::ofstream(folder / file, std::ios::binary) << content(file, version, size);
            entries += "<file source=\"" + file + "\" destination=\"$q\" />";
        }
        std::ofstream(folder / (lowered(name) + ".kti"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"" << name << "\" version=\""
            << version << "\" type=\"Command\">\n<author name=\"Me\" />\n<products><product name=\"Tool\" "
            << "version=\"12\" maxversion=\"13\" primary=\"true\" /></products>\n<files>" << entries
            << "</files>\n</dorvantis-extension>\n";
        ASSERT_NO_FATAL_FAILURE(zipFolder(folder, c_ / "pkg" / (lowered(name) + "-" + version + ".ktz")));
    }
    static std::vector<std::string> install(const std::string& package) {
        return {"-suppress", "-install", "package=C:\\pkg\\" + package + ".ktz", "product=Tool Host"};
    }
    static std::vector<std::string> remove(const std::string& name, const std::string& version) {
        return {"-suppress", "-remove", "product=Tool Host", "extension=" + lowered(name) + ".kti",
                "version=" + version};
    }
    fs::path journals() const { return base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6" / "Install Journal"; }
    fs::path khbFolder() const { return c_ / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB"; }
    fs::path ext() const { return tool_ / "Ext"; }
    // The rows of the extensions (name, version, file rows) in the machine database at `khb`.
    std::string rows(const fs::path& khb) {
        return output("sqlite3 '" + khb.string() +
                      "' \"SELECT e.ExtName, e.ExtVersion, (SELECT COUNT(*) FROM Tb_ExtFileInfo f WHERE f.ExtID = "
                      "e.ExtID) FROM Tb_ExtBasicInfo e ORDER BY e.ExtName\"");
    }
    // What `folder` holds: each file's name, and "=whole" when its content is that of `version`
    // (the sizes of `files`), else its size.
    std::string holds(const fs::path& folder, const std::string& version,
                      const std::vector<std::pair<std::string, size_t>>& files) {
        std::string found;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string text = readAll(folder / name);
            std::string state = std::to_string(text.size());
            for (const auto& [file, size] : files)
                if (file == name && text == content(file, version, size))
                    state = "whole";
            found += name + "=" + state + " ";
        }
        return found;
    }
    static std::string wholeText(const std::vector<std::pair<std::string, size_t>>& files) {
        std::vector<std::string> names;
        for (const auto& [file, size] : files) names.push_back(file);
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string& name : names) text += name + "=whole ";
        return text;
    }
    const std::vector<std::string> none_{"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"};
    const std::string noRoom_ = "has no room left (No space left on device)";
};

// A folder without room, when an installation begins: the host's extension folder, the journals'
// folder, the machine database's folder, the temporary folder. The installation fails naming
// that folder and its cause, and leaves neither a file nor a row nor a journal.
TEST_F(CommandRecoveryTest, AnInstallationThatFindsAFolderFullNamesItAndLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(makePackage("Roomy", "1.0.0", {{"roomy_1.js", 96 * 1024}, {"roomy_2.js", 96 * 1024}}));
    const fs::path temp = base_ / "tmp";
    const std::string fill = "head -c 64M /dev/zero > \"$F/fill\" 2>/dev/null || true";
    const std::string saved = (base_ / "db-saved").string();
    struct Case {
        fs::path folder;
        std::string mode, before, after;
    };
    const std::vector<Case> cases{
        {ext(), "0755", "", ""},
        {journals(), "0700", "", ""},
        {khbFolder(), "0755", "rm -rf '" + saved + "' && cp -a '" + khbFolder().string() + "' '" + saved + "'",
         "cp -a '" + saved + "/.' '" + khbFolder().string() + "/'"},
        {temp, "1777", "", ""},
    };
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
    extraEnv_.push_back("TMPDIR=" + temp.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        const std::string after = c.after + "\nF='" + c.folder.string() + "'\n" + fill;
        PrivateMounts mounts({{c.folder, "256k", c.mode, c.before, after}});
        ASSERT_TRUE(mounts.ready());
        commandPrefix_ = mounts.Prefix();
        std::string err;
        EXPECT_EQ(1, harborcli(install("roomy-1.0.0"), err));
        EXPECT_NE(err.find("\"" + c.folder.string()), std::string::npos) << err;
        EXPECT_NE(err.find(noRoom_), std::string::npos) << err;
        EXPECT_EQ(rows(mounts.Inside(khbFolder() / "Khb.db")), "");
        EXPECT_EQ(extensionFiles("roomy"), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(mounts.Inside(ext() / "roomy_1.js")));
        if (fs::exists(mounts.Inside(journals())))
            for (const auto& entry : fs::directory_iterator(mounts.Inside(journals())))
                EXPECT_EQ(entry.path().filename(), "fill") << "a journal left";
        commandPrefix_.clear();
    }
}

// The journals' folder on a file system of its own, smaller than the extension (as with a
// separate /home): a removal and a re-installation whose copies do not fit fail naming the
// folder (the same version installed again too, whose files are copied beside the journal before
// they are written over); every file stays whole with its row, and the next run finds nothing to
// undo.
TEST_F(CommandRecoveryTest, ACommandWhoseJournalHasNoRoomFailsAndChangesNoFile) {
    std::vector<std::pair<std::string, size_t>> files{
        {"big_1.js", 96 * 1024}, {"big_2.js", 96 * 1024}, {"big_3.js", 96 * 1024}, {"big_4.js", 96 * 1024}};
    ASSERT_NO_FATAL_FAILURE(makePackage("Big", "1.0.0", files));
    ASSERT_NO_FATAL_FAILURE(makePackage("Big", "2.0.0", files));
    std::string err;
    ASSERT_EQ(0, harborcli(install("big-1.0.0"), err)) << err;
    PrivateMounts mounts({{journals(), "200k", "0700", "", ""}});
    ASSERT_TRUE(mounts.ready());
    commandPrefix_ = mounts.Prefix();
    // A file of the host's own where another extension's file goes: copied beside the journal
    // before it would be written over.
    ASSERT_NO_FATAL_FAILURE(makePackage("Over", "1.0.0", {{"over.js", 1000}}));
    std::ofstream(ext() / "over.js", std::ios::binary) << content("over.js", "1.0.0", 256 * 1024);
    files.emplace_back("over.js", 256 * 1024);
    for (const auto& [command, code] : {std::pair{remove("Big", "1.0.0"), 2}, std::pair{install("big-2.0.0"), 2},
                                        std::pair{install("big-1.0.0"), 2}, std::pair{install("over-1.0.0"), 1}}) {
        SCOPED_TRACE(command[1]);
        EXPECT_EQ(code, harborcli(command, err));
        EXPECT_NE(err.find("\"" + journals().string() + "\" " + noRoom_), std::string::npos) << err;
        EXPECT_EQ(holds(ext(), "1.0.0", files), wholeText(files));
        EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Big|1.0.0|4\n");
        EXPECT_TRUE(fs::is_empty(mounts.Inside(journals())));
    }
    EXPECT_EQ(1, harborcli(none_, err));
    EXPECT_EQ(err.find("cut off"), std::string::npos) << err;
    EXPECT_EQ(holds(ext(), "1.0.0", files), wholeText(files));
}

// The host's extension folder on a file system of its own (a removal's moves into the journal
// are copies): a re-installation killed while it removes the old version's files, or copies the
// new ones, is undone by the next run, the old version whole.
TEST_F(CommandRecoveryTest, AReinstallationOnAnotherFileSystemKilledPartWayIsUndone) {
    const std::vector<std::pair<std::string, size_t>> files{
        {"big_1.js", 64 * 1024}, {"big_2.js", 64 * 1024}, {"big_3.js", 64 * 1024}};
    ASSERT_NO_FATAL_FAILURE(makePackage("Big", "1.0.0", files));
    ASSERT_NO_FATAL_FAILURE(makePackage("Big", "2.0.0", files));
    PrivateMounts mounts({{ext(), "1m", "0755", "", ""}});
    ASSERT_TRUE(mounts.ready());
    commandPrefix_ = mounts.Prefix();
    std::string err;
    ASSERT_EQ(0, harborcli(install("big-1.0.0"), err)) << err;
    for (const char* point : {"remove:1", "remove:3", "write:2", "rows"}) {
        SCOPED_TRACE(point);
        extraEnv_.push_back(std::string("KITHARBOR_TEST_KILL_AT=") + point);
        EXPECT_EQ(128 + SIGKILL, harborcli(install("big-2.0.0"), err)) << err;
        extraEnv_.pop_back();
        EXPECT_EQ(1, harborcli(none_, err));
        EXPECT_EQ(err.find("\bA re-installation of the extension \"Big\" for Tool Host was cut off; the version "
                           "installed before is back.\n"),
                  0u)
            << err;
        EXPECT_EQ(holds(mounts.Inside(ext()), "1.0.0", files), wholeText(files));
        EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Big|1.0.0|3\n");
        EXPECT_TRUE(fs::is_empty(journals()));
    }
}

// The undo of a failed re-installation meets a full host folder (another program filled it the
// moment the undo began): the files it cannot put back are not written part-way, its journal and
// copies stay and it says so; once there is room, the next run puts the old version back whole.
TEST_F(CommandRecoveryTest, AnUndoThatCannotFinishIsKeptAndTriedAgain) {
    const std::vector<std::pair<std::string, size_t>> old{
        {"big_1.js", 128 * 1024}, {"big_2.js", 128 * 1024}, {"big_3.js", 128 * 1024}, {"big_4.js", 128 * 1024}};
    ASSERT_NO_FATAL_FAILURE(makePackage("Big", "1.0.0", old));
    // The new version: a small file, then one that does not fit.
    const std::vector<std::pair<std::string, size_t>> next{{"big_1.js", 16 * 1024}, {"big_5.js", 1024 * 1024}};
    ASSERT_NO_FATAL_FAILURE(makePackage("Big", "2.0.0", next));
    PrivateMounts mounts({{ext(), "768k", "0755", "", ""}});
    ASSERT_TRUE(mounts.ready());
    commandPrefix_ = mounts.Prefix();
    std::string err;
    ASSERT_EQ(0, harborcli(install("big-1.0.0"), err)) << err;

    const fs::path pause = base_ / "paused";
    extraEnv_.push_back("KITHARBOR_TEST_PAUSE_AT=undo");
    extraEnv_.push_back("KITHARBOR_TEST_PAUSE_FILE=" + pause.string());
    std::thread filler([&] {
        for (int wait = 0; wait < 3000 && !fs::exists(pause); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ofstream fill(mounts.Inside(ext() / "zz-fill"), std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1024 && fill.write(block.data(), block.size()).flush(); ++i) {
        }
        fill.close();
        fs::remove(pause);
    });
    const int code = harborcli(install("big-2.0.0"), err);
    filler.join();
    extraEnv_.resize(extraEnv_.size() - 2);
    EXPECT_EQ(1, code);
    EXPECT_NE(err.find("\"" + ext().string() + "\" " + noRoom_), std::string::npos) << err;
    EXPECT_NE(err.find("Not every file of the failed change could be put back (\"" + ext().string() + "\" " + noRoom_ +
                       "); the next run tries again.\n"),
              std::string::npos)
        << err;
    // Nothing is there part-written: an old file put back whole, or the new one not replaced yet.
    for (const auto& entry : fs::directory_iterator(mounts.Inside(ext()))) {
        const std::string name = entry.path().filename().string();
        if (name == "zz-fill")
            continue;
        const std::string text = readAll(entry.path());
        bool whole = false;
        for (const auto& [version, files] :
             {std::pair{std::string("1.0.0"), old}, std::pair{std::string("2.0.0"), next}})
            for (const auto& [file, size] : files)
                whole = whole || (file == name && text == content(file, version, size));
        EXPECT_TRUE(whole) << name << " holds " << text.size() << " bytes";
    }
    EXPECT_FALSE(fs::is_empty(journals()));

    fs::remove(mounts.Inside(ext() / "zz-fill"));
    EXPECT_EQ(1, harborcli(none_, err));
    EXPECT_EQ(err.find("\bA re-installation of the extension \"Big\" for Tool Host was cut off; the version installed "
                       "before is back.\n"),
              0u)
        << err;
    EXPECT_EQ(holds(mounts.Inside(ext()), "1.0.0", old), wholeText(old));
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Big|1.0.0|4\n");
    EXPECT_TRUE(fs::is_empty(journals()));
}

// nobody's installation is cut off; root then installs the same extension fully. nobody's next
// run undoes its installation and leaves root's files, which are no longer the ones it wrote.
TEST_F(CommandRecoveryTest, AnotherUsersUndoLeavesTheFilesThatAreNoLongerItsOwn) {
    const fs::path conc = extensionSource("Conc");
    ASSERT_NO_FATAL_FAILURE(zipFolder(conc, c_ / "pkg" / "conc.ktz"));
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    std::string err;
    commandPrefix_ = {"/usr/bin/env", "KITHARBOR_TEST_KILL_AT=rows"};
    EXPECT_EQ(128 + SIGKILL, harborcliAsNobody(install("conc"), err)) << err;
    commandPrefix_.clear();
    ASSERT_EQ(0, harborcli(install("conc"), err)) << err;
    const std::vector<std::string> roots = extensionFiles("conc.");
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(1, harborcliAsNobody(none_, err));
    EXPECT_EQ(extensionFiles("conc."), roots);
    EXPECT_EQ(readText(ext() / "conc.txt"), "text of Conc");
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = 'Conc'"), "1\n");
}

// A start whose scan records the host anew (its configuration folder changed) and is killed
// right after: the extensions keep their rows. Removing the last extension leaves the host's
// own extension folder. A removal killed after its commit is finished by the next run, which
// says so.
TEST_F(CommandRecoveryTest, RowsAndTheHostsFolderStayAndAFinishedRemovalIsSaid) {
    ASSERT_NO_FATAL_FAILURE(makePackage("Big", "1.0.0", {{"big_1.js", 100}, {"big_2.js", 100}}));
    std::string err;
    ASSERT_EQ(0, harborcli(install("big-1.0.0"), err)) << err;
    fs::last_write_time(tool_, fs::last_write_time(tool_) - std::chrono::hours(1));
    extraEnv_.push_back("KITHARBOR_TEST_KILL_AT=scanned");
    EXPECT_EQ(128 + SIGKILL, harborcli(none_, err)) << err;
    extraEnv_.pop_back();
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Big|1.0.0|2\n");

    extraEnv_.push_back("KITHARBOR_TEST_KILL_AT=committed");
    EXPECT_EQ(128 + SIGKILL, harborcli(remove("Big", "1.0.0"), err)) << err;
    extraEnv_.pop_back();
    EXPECT_EQ(1, harborcli(none_, err));
    EXPECT_EQ(err.find("\bA change of the extension \"Big\" for Tool Host was cut off after it was recorded; the next "
                       "run has completed it.\n"),
              0u)
        << err;
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
    EXPECT_TRUE(fs::is_directory(ext())) << "the host's own folder stays";
    EXPECT_TRUE(fs::is_empty(ext()));
    EXPECT_TRUE(fs::is_empty(journals()));
}

}  // namespace
#endif  // HARBORCLI_PROGRAM
