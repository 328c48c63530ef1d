// What a command leaves when a disk fills, another user steps in, or a run is cut off: the real
// program on its sample host, as root, with small tmpfs file systems mounted in a private mount
// namespace over the host's extension folder, the journals' folder, the database's folder or the
// temporary folder, and the user nobody. A command that fails names its cause; no file it did
// not change is altered; an undo that cannot finish is kept and tried again.
#include "kitharbor/PymMain.h"
#include "kitharbor/tests/HarborcliFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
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
    // size) for the host's extension folder; a name "<folder>/<file>" goes to that folder of it.
    void makePackage(const std::string& name, const std::string& version,
                     const std::vector<std::pair<std::string, size_t>>& files) {
        const fs::path folder = base_ / ("pkg-" + lowered(name) + "-" + version);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::string entries;
        for (const auto& [file, size] : files) {
            const size_t slash = file.rfind('/');
            if (slash != std::string::npos)
                fs::create_directories(folder / file.substr(0, slash));
            std::ofstream(folder / file, std::ios::binary) << content(file, version, size);
            const std::string below = slash == std::string::npos ? "" : "\\" + file.substr(0, slash);
            entries += "<file source=\"" + file + "\" destination=\"$q" + below + "\" />";
        }
        std::ofstream(folder / (lowered(name) + ".kti"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"" << name << "\" version=\""
            << version << "\" type=\"Command\">\n<author name=\"Me\" />\n<products><product name=\"Tool\" "
            << "version=\"12\" maxversion=\"13\" primary=\"true\" /></products>\n<files>" << entries
            << "</files>\n</dorvantis-extension>\n";
        ASSERT_NO_FATAL_FAILURE(zipFolder(folder, c_ / "pkg" / (lowered(name) + "-" + version + ".ktz")));
    }
    // The package C:\pkg\<lower name>-<version>.ktz of the extension `name`, made from the folder
    // base_/<lower name>-<version>: a framework bundle (the folder "bundle", with its manifest for
    // com.talvo.<lower name> and its signatures, copied into the service manager's extension
    // folder in one step), what `fill` puts into that folder, and the installation file's entries
    // for the manifest and the signatures followed by `entries`.
    void makeBundlePackage(const std::string& name, const std::string& version,
                           const std::function<void(const fs::path& folder)>& fill, const std::string& entries = "") {
        const std::string lower = lowered(name);
        const fs::path folder = base_ / (lower + "-" + version);
        fs::remove_all(folder);
        fs::create_directories(folder / "bundle" / "Tmvr");
        fs::create_directories(folder / "bundle" / "META-INF");
        std::ofstream(folder / "bundle" / "META-INF" / "signatures.xml") << "<signatures/>";
        std::ofstream(folder / "bundle" / "Tmvr" / "manifest.xml")
            << "<Tmvr><Data><Variable key=\"com.talvo." << lower << "\" value=\"" << version << "\"/></Data></Tmvr>";
        fill(folder);
        std::ofstream(folder / (lower + ".kti"))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"" << name << "\" version=\""
            << version << "\" type=\"Command\">\n<author name=\"Me\" />\n<products><product name=\"Tool\" "
            << "version=\"12\" maxversion=\"13\" primary=\"true\" /></products>\n<files>"
               "<file source=\"bundle\\Tmvr\\manifest.xml\" folder=\"bundle\" file-type=\"tmvr\" destination=\"$q\" />"
               "<file source=\"bundle\\META-INF\\signatures.xml\" folder=\"bundle\" file-type=\"tmvr\" "
               "destination=\"$q\" />"
            << entries << "</files>\n</dorvantis-extension>\n";
        ASSERT_NO_FATAL_FAILURE(zipFolder(folder, c_ / "pkg" / (lower + "-" + version + ".ktz")));
    }
    // Where the bundle of the extension `name` lands.
    fs::path bundleOf(const std::string& name) const {
        return c_ / "Program Files" / "Common Files" / "Talvo" / "Nv6ServiceManager" / "extensions" /
               ("com.talvo." + lowered(name));
    }
    // A package's files, one of 40 bytes in each of `folders` folders ("d<i>/<stem>_<i>.js").
    static std::vector<std::pair<std::string, size_t>> fileInEachFolder(const std::string& stem, int folders) {
        std::vector<std::pair<std::string, size_t>> files;
        for (int i = 0; i < folders; ++i)
            files.emplace_back("d" + std::to_string(i) + "/" + stem + "_" + std::to_string(i) + ".js", 40);
        return files;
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
    // Runs `command`, killed at the test point `point`; the run after it finds its journal.
    void killedAt(const std::string& point, const std::vector<std::string>& command) {
        std::string err;
        extraEnv_.push_back("KITHARBOR_TEST_KILL_AT=" + point);
        EXPECT_EQ(128 + SIGKILL, harborcli(command, err)) << err;
        extraEnv_.pop_back();
    }
    // Runs `command` through `run` paused at the test point `point`, where `act` runs before it
    // goes on; answers what `run` answers (`act` does not run when the point is never reached).
    int pausedFor(const std::string& point, const std::function<void()>& act, const std::function<int()>& run) {
        const fs::path pause = base_ / "paused";
        extraEnv_.push_back("KITHARBOR_TEST_PAUSE_AT=" + point);
        extraEnv_.push_back("KITHARBOR_TEST_PAUSE_FILE=" + pause.string());
        std::atomic<bool> ended{false};
        std::thread other([&] {
            while (!fs::exists(pause) && !ended.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!fs::exists(pause))
                return;
            act();
            fs::remove(pause);
        });
        const int code = run();
        ended.store(true);
        other.join();
        extraEnv_.resize(extraEnv_.size() - 2);
        return code;
    }
    // Runs `command` paused at the test point `point`, where the user nobody runs `script` in the
    // host's extension folder before it goes on; answers its exit code, standard error in `err`.
    int pausedForNobody(const std::string& point, const std::string& script, const std::vector<std::string>& command,
                        std::string& err) {
        return pausedFor(
            point, [&] { asNobody("cd '" + ext().string() + "' && " + script); },
            [&] { return harborcli(command, err); });
    }
    // The calls the sync preload logged to `log` (tests/SyncFailurePreload.cpp), in their order.
    struct SyncCall {
        std::string kind, thread, path;
        bool folder = false;
    };
    std::vector<SyncCall> syncCalls(const fs::path& log) {
        std::vector<SyncCall> calls;
        std::istringstream lines(readAll(log));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
            if (fields.size() == 5)
                calls.push_back({fields[1], fields[2], fields[4], fields[3] == "folder"});
        }
        return calls;
    }
    // The files of a package of `folders` folders of the host's folder "Many", one of 40 bytes in each.
    static std::vector<std::pair<std::string, size_t>> manyFolders(int folders) {
        std::vector<std::pair<std::string, size_t>> files;
        for (int i = 0; i < folders; ++i)
            files.emplace_back("Many/d" + std::to_string(i) + "/m" + std::to_string(i) + ".js", 40);
        return files;
    }
    // What says that the host's folder "Many" was moved under the command.
    std::string manyMoved() const {
        return "The change is refused: \"" + (ext() / "Many").string() +
               "\" was moved or replaced while the change was using it.";
    }
    // The line the next run says of a cut-off re-installation of `name` it has undone.
    static std::string reinstallationUndone(const std::string& name) {
        return "\bA re-installation of the extension \"" + name +
               "\" for Tool Host was cut off; the version installed before is back.\n";
    }
    // Runs the programs with the usual shell limit of descriptors (soft and hard), and `more`.
    void limitDescriptors(const std::vector<std::string>& more = {}, int files = 1024) {
        commandPrefix_ = {"/usr/bin/prlimit", "--nofile=" + std::to_string(files) + ":" + std::to_string(files)};
        commandPrefix_.insert(commandPrefix_.end(), more.begin(), more.end());
        commandPrefix_.push_back("--");
    }
    // The journal a cut-off command left, and the copy it keeps of what stood at `path`.
    fs::path journalFile() {
        for (const auto& entry : fs::directory_iterator(journals()))
            if (entry.path().extension() == ".journal")
                return entry.path();
        return {};
    }
    fs::path keptCopyOf(const fs::path& path) {
        const fs::path journal = journalFile();
        std::istringstream lines(readAll(journal));
        const std::string start = "saved\t" + path.string() + "\t";
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(start, 0) == 0)
                return fs::path(journal).replace_extension(".files") /
                       line.substr(start.size(), line.find('\t', start.size()) - start.size());
        return {};
    }
    // The line the next run says of a cut-off change of `name` it cannot undo, for `cause`.
    static std::string notUndone(const std::string& name, const std::string& cause) {
        return "\bA change of the extension \"" + name + "\" for Tool Host was cut off and cannot be undone yet: " +
               cause + ".\n";
    }
    // The cause of an undo that a file there which is not the command's keeps from finishing.
    static std::string blockedBy(const std::string& cause) {
        return cause + "; once it is moved away, the next run finishes the undo";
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
        if (fs::exists(mounts.Inside(journals()))) {
            for (const auto& entry : fs::directory_iterator(mounts.Inside(journals())))
                EXPECT_EQ(entry.path().filename(), "fill") << "a journal left";
        }
        commandPrefix_.clear();
    }
}

// A temporary folder (TMPDIR) that cannot be used: one that does not exist, a file, one on a
// read-only file system, and (for the user nobody) one the user may not write. The installation
// fails naming that folder and the system's cause, and leaves neither a file nor a row nor a
// journal. (Before, it said that the package cannot be read, which is sound.)
TEST_F(CommandRecoveryTest, AnInstallationWhoseTemporaryFolderCannotBeUsedNamesItAndLeavesNothing) {
    const fs::path missing = base_ / "no-such-folder";
    const fs::path file = base_ / "a-file";
    const fs::path readOnly = base_ / "read-only";
    const fs::path rootsOwn = base_ / "roots-own";
    std::ofstream(file) << "not a folder";
    fs::create_directories(rootsOwn);
    fs::permissions(rootsOwn, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const auto said = [](const fs::path& folder, const std::string& cause) {
        return "\bThe change cannot be made: the temporary folder \"" + folder.string() + "\" cannot be used (" +
               cause + "). The extension could not be installed.\n";
    };
    const auto nothingLeft = [&] {
        EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
        EXPECT_EQ(extensionFiles("e."), std::vector<std::string>{});
        EXPECT_TRUE(!fs::exists(journals()) || fs::is_empty(journals()));
    };
    std::string err;
    const struct {
        fs::path folder;
        const char* cause;
    } asRoot[] = {{missing, "No such file or directory"}, {file, "Not a directory"}};
    for (const auto& c : asRoot) {
        SCOPED_TRACE(c.folder.string());
        extraEnv_.push_back("TMPDIR=" + c.folder.string());
        EXPECT_EQ(1, harborcli(install("e"), err));
        extraEnv_.pop_back();
        EXPECT_EQ(err, said(c.folder, c.cause));
        nothingLeft();
    }
    {
        SCOPED_TRACE("a read-only file system");
        PrivateMounts mounts({{readOnly, "1m", "1777", "", "mount -o remount,ro '" + readOnly.string() + "'"}});
        ASSERT_TRUE(mounts.ready());
        commandPrefix_ = mounts.Prefix();
        extraEnv_.push_back("TMPDIR=" + readOnly.string());
        EXPECT_EQ(1, harborcli(install("e"), err));
        extraEnv_.pop_back();
        commandPrefix_.clear();
        EXPECT_EQ(err, said(readOnly, "Read-only file system"));
        nothingLeft();
    }
    {
        SCOPED_TRACE("root's folder, for nobody");
        ASSERT_NO_FATAL_FAILURE(shareMachine());
        nobodyEnv_.push_back("TMPDIR=" + rootsOwn.string());
        EXPECT_EQ(1, harborcliAsNobody(install("e"), err));
        nobodyEnv_.pop_back();
        EXPECT_EQ(err, said(rootsOwn, "Permission denied"));
        nothingLeft();
        const fs::path nobodysJournals = base_ / "nobody" / ".config" / "Talvo" / "Kitharbor Nv6" / "Install Journal";
        EXPECT_TRUE(!fs::exists(nobodysJournals) || fs::is_empty(nobodysJournals));
    }
    EXPECT_TRUE(fs::is_empty(rootsOwn));
}

// A package made from the console (a KTZ, and a KTP where the folder fills as it is written) with
// a temporary folder (TMPDIR) it cannot use: one that does not exist, a file, a link to nowhere, a
// file system without a free inode, one without room or whose room runs out part-way, and, for the
// user nobody, a folder of mode 0555 and one of root's of mode 0700. The packaging fails with its
// code, naming that folder and the system's cause, makes no package, leaves nothing in the
// temporary folder, and the user's installation file and files stay as they were; the same
// packaging with a usable folder makes the package. (Before, it said that the package file
// "C:\src\many.kti", the user's own installation file, cannot be created, and for a full folder
// that a temporary file of its own, "...\Temp\KTI...", cannot be.)
TEST_F(CommandRecoveryTest, APackagingWhoseTemporaryFolderCannotBeUsedNamesItAndLeavesNothing) {
    const fs::path source = c_ / "src";
    fs::create_directories(source);
    fs::create_directories(c_ / "out");
    // 20 files of 100 KB that do not compress: the package takes about as much room as they do.
    std::string entries;
    uint32_t state = 216;
    for (int i = 0; i < 20; ++i) {
        std::string bytes(100 * 1000, '\0');
        for (char& b : bytes) b = char((state = state * 1664525u + 1013904223u) >> 24);
        std::ofstream(source / ("m" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
        entries += "<file source=\"m" + std::to_string(i) + ".bin\" destination=\"$q\" />";
    }
    std::ofstream(source / "many.kti") << toolManifest("Many", entries);
    const auto sources = [&] {
        std::string text;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(source)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) text += name + "=" + std::to_string(readAll(source / name).size()) + " ";
        return text + readAll(source / "many.kti");
    };
    const std::string sourcesBefore = sources();
    const auto package = [](const char* type) {
        return std::vector<std::string>{"-suppress", "-package", "source=C:\\src\\many.kti",
                                        std::string("package=C:\\out\\p.") + type, std::string("type=") + type};
    };
    const auto said = [](const fs::path& folder, const std::string& how) {
        return "\bThe change cannot be made: the temporary folder \"" + folder.string() + "\" " + how +
               ". No package was made.\n";
    };
    const auto unusable = [](const std::string& cause) { return "cannot be used (" + cause + ")"; };
    const std::string full = "has no room left (No space left on device)";
    // What the temporary folder holds (as `seen` shows it), and what the packaging left.
    const auto holding = [](const fs::path& seen) {
        std::string names;
        if (fs::is_directory(seen))
            for (const auto& entry : fs::directory_iterator(seen)) names += entry.path().filename().string() + " ";
        return names;
    };
    const auto nothingLeft = [&](const fs::path& seen, const std::string& before) {
        EXPECT_EQ(holding(seen), before);
        EXPECT_TRUE(fs::is_empty(c_ / "out"));
        EXPECT_EQ(sources(), sourcesBefore);
    };
    std::string err;

    const fs::path missing = base_ / "no-such-folder", file = base_ / "a-file", link = base_ / "a-link";
    std::ofstream(file) << "not a folder";
    fs::create_symlink(base_ / "nowhere", link);
    const struct {
        fs::path folder;
        const char* cause;
    } asRoot[] = {{missing, "No such file or directory"}, {file, "Not a directory"}, {link, "No such file or directory"}};
    for (const auto& c : asRoot) {
        SCOPED_TRACE(c.folder.string());
        extraEnv_.push_back("TMPDIR=" + c.folder.string());
        EXPECT_EQ(5, harborcli(package("ktz"), err));
        extraEnv_.pop_back();
        EXPECT_EQ(err, said(c.folder, unusable(c.cause)));
        nothingLeft(c.folder, "");
    }

    // File systems of their own: one whose inodes are taken (the root folder and one file), one
    // full, and two that fill as the package is written.
    const fs::path temp = base_ / "tmp";
    const struct {
        const char* what;
        std::string size, fill, type, how;
    } mounted[] = {
        {"no free inode", "1m,nr_inodes=2", "touch \"$F/taken\"", "ktz", unusable("No space left on device")},
        {"full", "256k", "head -c 1M /dev/zero > \"$F/taken\" 2>/dev/null || true", "ktz", full},
        {"filling as a KTZ is made", "1m", "", "ktz", full},
        {"filling as a KTP is made", "1m", "", "ktp", full},
    };
    extraEnv_.push_back("TMPDIR=" + temp.string());
    for (const auto& m : mounted) {
        SCOPED_TRACE(m.what);
        PrivateMounts mounts({{temp, m.size, "1777", "", "F='" + temp.string() + "'\n" + m.fill}});
        ASSERT_TRUE(mounts.ready());
        commandPrefix_ = mounts.Prefix();
        const std::string before = holding(mounts.Inside(temp));
        EXPECT_EQ(5, harborcli(package(m.type.c_str()), err));
        commandPrefix_.clear();
        EXPECT_EQ(err, said(temp, m.how));
        nothingLeft(mounts.Inside(temp), before);
    }
    fs::create_directories(temp);
    EXPECT_EQ(0, harborcli(package("ktz"), err)) << err;
    extraEnv_.pop_back();
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_EQ(output("unzip -Z1 '" + (c_ / "out" / "p.ktz").string() + "' | wc -l"), "21\n");
    fs::remove(c_ / "out" / "p.ktz");

    // For the user nobody: a folder of its own it may not write, and root's own.
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    const fs::path closed = base_ / "closed", rootsOwn = base_ / "roots-own";
    fs::create_directories(closed);
    ASSERT_EQ(0, ::chown(closed.c_str(), 65534, 65534));
    fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(rootsOwn);
    fs::permissions(rootsOwn, fs::perms::owner_all);
    for (const fs::path& folder : {closed, rootsOwn}) {
        SCOPED_TRACE(folder.string() + ", for nobody");
        nobodyEnv_.push_back("TMPDIR=" + folder.string());
        EXPECT_EQ(5, harborcliAsNobody(package("ktz"), err));
        nobodyEnv_.pop_back();
        EXPECT_EQ(err, said(folder, unusable("Permission denied")));
        nothingLeft(folder, "");
    }
    const fs::path nobodysTemp = base_ / "nobody" / "tmp";
    fs::create_directories(nobodysTemp);
    ASSERT_EQ(0, ::chown(nobodysTemp.c_str(), 65534, 65534));
    nobodyEnv_.push_back("TMPDIR=" + nobodysTemp.string());
    EXPECT_EQ(0, harborcliAsNobody(package("ktz"), err)) << err;
    nobodyEnv_.pop_back();
    EXPECT_TRUE(fs::is_empty(nobodysTemp));
    EXPECT_TRUE(fs::exists(c_ / "out" / "p.ktz"));
}

// A package made from the console by the user nobody out of a source folder ("Many", listed as
// one entry) in which one file (mode 000) or one folder (mode 000) cannot be read, as a KTZ and as
// a KTP: the packaging fails with its code, naming the file as a file or the folder as a folder
// with the system's cause, makes no package, leaves nothing in the temporary folder, and the
// source stays as it was; the same tree made readable again is packaged. (Before, an unreadable
// file was said to be a folder that cannot be read, and neither text said why.)
TEST_F(CommandRecoveryTest, APackagingOfASourceThatCannotBeReadNamesTheFileOrFolderAndItsCause) {
    const fs::path source = c_ / "src";
    for (const char* folder : {"d001", "d002"})
        for (const char* file : {"a.txt", "b.txt"})
            suite::test::writeFile(source / "Many" / folder / file, std::string(folder) + "/" + file);
    std::ofstream(source / "many.kti") << toolManifest("Many", "<file source=\"Many\" destination=\"$q\" />");
    fs::create_directories(c_ / "out");
    ASSERT_NO_FATAL_FAILURE(shareMachine());
    const fs::path temp = base_ / "nobody" / "tmp";
    fs::create_directories(temp);
    ASSERT_EQ(0, ::chown(temp.c_str(), 65534, 65534));
    nobodyEnv_.push_back("TMPDIR=" + temp.string());
    // Every name below the source folder with its mode and size.
    const auto tree = [&] {
        std::string text;
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            names.push_back(fs::relative(entry.path(), source).string() + " " + std::to_string(st.st_mode & 07777) +
                            " " + std::to_string(st.st_size));
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) text += name + "\n";
        return text;
    };
    const struct {
        const char* closed;  // below the source folder
        std::string said;
    } cases[] = {
        {"Many/d001/b.txt", "The file \"C:\\src\\Many\\d001\\b.txt\" cannot be read (Permission denied)."},
        {"Many/d002", "The folder \"C:\\src\\Many\\d002\" cannot be read (Permission denied)."},
    };
    std::string err;
    for (const auto& c : cases) {
        for (const std::string type : {"ktz", "ktp"}) {
            SCOPED_TRACE(std::string(c.closed) + ", " + type);
            const fs::path closed = source / c.closed;
            const fs::perms before = fs::status(closed).permissions();
            fs::permissions(closed, fs::perms::none);
            const std::string treeBefore = tree();
            EXPECT_EQ(5, harborcliAsNobody({"-suppress", "-package", "source=C:\\src\\many.kti",
                                            "package=C:\\out\\p." + type, "type=" + type},
                                           err));
            EXPECT_EQ(err, "\b" + c.said + " No package was made.\n");
            EXPECT_TRUE(fs::is_empty(c_ / "out"));
            EXPECT_TRUE(fs::is_empty(temp));
            EXPECT_EQ(tree(), treeBefore);
            fs::permissions(closed, before);
        }
    }
    EXPECT_EQ(0, harborcliAsNobody({"-suppress", "-package", "source=C:\\src\\many.kti", "package=C:\\out\\p.ktz"},
                                   err))
        << err;
    EXPECT_EQ(output("unzip -Z1 '" + (c_ / "out" / "p.ktz").string() + "' | grep -c 'txt$'"), "4\n");
    EXPECT_TRUE(fs::is_empty(temp));
}

#ifdef KITHARBOR_SYNC_FAILURE_PRELOAD
// An installation of 1,500 files with the temporary folder on a tmpfs: the files moved from there
// are synced in the background from batch to batch, and once more before the commit. The host's
// disk reports a write-back error to the first background sync only (a preload), or to every
// sync: the installation fails naming the host's file system and its cause, and leaves no file,
// no row and no journal. (Before, the first case ended 0: the error reached the background
// sync's copy of the folder's descriptor, whose result was dropped, and the kernel does not tell
// it again to the sync before the commit, which shares that description.)
TEST_F(CommandRecoveryTest, ASyncThatFailsInTheBackgroundFailsTheInstallation) {
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 0; i < 1500; ++i) files.emplace_back("s_" + std::to_string(i) + ".js", 64);
    ASSERT_NO_FATAL_FAILURE(makePackage("Synced", "1.0.0", files));
    const fs::path temp = base_ / "tmp";
    const fs::path log = base_ / "syncfs.log";
    PrivateMounts mounts({{temp, "64m", "1777", "", ""}});
    ASSERT_TRUE(mounts.ready());
    commandPrefix_ = mounts.Prefix();
    extraEnv_.insert(extraEnv_.end(), {"TMPDIR=" + temp.string(), "LD_PRELOAD=" KITHARBOR_SYNC_FAILURE_PRELOAD,
                                       "KITHARBOR_TEST_SYNC_CALLS=syncfs", "KITHARBOR_TEST_SYNC_LOG=" + log.string()});
    for (const std::string failing : {"1", "all"}) {
        SCOPED_TRACE("the syncs failing: " + failing);
        fs::remove(log);
        extraEnv_.push_back("KITHARBOR_TEST_SYNC_EIO=" + failing);
        std::string err;
        EXPECT_EQ(1, harborcli(install("synced-1.0.0"), err));
        extraEnv_.pop_back();
        EXPECT_NE(err.find("The change cannot be made: the file system holding \"" + ext().string() +
                           "\" could not write the files moved there to its disk (Input/output error)."),
                  std::string::npos)
            << err;
        // The first sync was the background thread's, the last one the commit's.
        const std::vector<SyncCall> calls = syncCalls(log);
        ASSERT_GE(calls.size(), 2u);
        EXPECT_NE(calls.front().thread, calls.back().thread);
        EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
        EXPECT_EQ(extensionFiles("s_"), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(journals()));
    }
    extraEnv_.resize(extraEnv_.size() - 4);
    commandPrefix_.clear();
}
#endif

#ifdef FILE_STEP_SHIM
// The user's own unpacked extension, its installation file written by hand (a comment, its own
// indentation, mode 0644), packaged from the console with the run cut off at each of its changes
// of the file system in turn (a preload kills it just before the n-th), with the temporary
// folder and the home folder on the host's file system, the temporary folder on a tmpfs of its
// own, and both on tmpfs file systems of their own: whatever call the run was cut at, the user's
// file is as it was, byte for byte and with its mode, nothing is left beside it, and the next
// run packages it and ends with 0. (Before, a cut at the first rename or sync left the user's
// file as the installer's re-serialised copy, its backup gone with the run's temporary folder.)
TEST_F(CommandRecoveryTest, APackagingCutOffAnywhereLeavesTheUsersInstallationFileAsItWas) {
    const fs::path source = c_ / "src";
    fs::create_directories(source);
    fs::create_directories(c_ / "out");
    const std::string kti =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- my own extension, written by hand -->\n"
        "<dorvantis-extension name=\"Bun\" version=\"1.0.0\" type=\"Command\">\n  <author name=\"Me\" />\n"
        "  <products>\n    <product name=\"Tool\" version=\"12\" maxversion=\"13\" primary=\"true\" />\n"
        "  </products>\n  <files>\n    <file source=\"b.txt\" destination=\"$q\" />\n  </files>\n"
        "</dorvantis-extension>\n";
    std::ofstream(source / "bun.kti") << kti;
    std::ofstream(source / "b.txt") << "bee";
    fs::permissions(source / "bun.kti", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read);
    fs::remove(app_ / "KhbLog.YES");  // fewer calls to cut at
    const std::vector<std::string> package{"-suppress", "-package", "source=C:\\src\\bun.kti",
                                           "package=C:\\out\\p.ktz"};
    const fs::path temp = base_ / "tmp", home = base_ / "home";
    fs::create_directories(temp);
    extraEnv_.push_back("TMPDIR=" + temp.string());
    const std::string saved = (base_ / "home-saved").string();
    const std::string keepHome = "rm -rf '" + saved + "' && cp -a '" + home.string() + "' '" + saved + "'";
    const std::string fillHome = "cp -a '" + saved + "/.' '" + home.string() + "/'";
    struct Setting {
        const char* name;
        std::vector<PrivateMounts::Mount> mounts;
    };
    const std::vector<Setting> settings{
        {"one file system", {}},
        {"the temporary folder on a tmpfs", {{temp, "64m", "1777", "", ""}}},
        {"the temporary and the home folder on tmpfs file systems",
         {{temp, "64m", "1777", "", ""}, {home, "64m", "0755", keepHome, fillHome}}},
    };
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        std::unique_ptr<PrivateMounts> mounts;
        if (!setting.mounts.empty()) {
            mounts = std::make_unique<PrivateMounts>(setting.mounts);
            ASSERT_TRUE(mounts->ready());
            commandPrefix_ = mounts->Prefix();
        }
        bool cut = true;
        for (int step = 1; cut && step < 1000; ++step) {
            SCOPED_TRACE("cut before change " + std::to_string(step));
            extraEnv_.insert(extraEnv_.end(),
                             {"LD_PRELOAD=" FILE_STEP_SHIM, "FILE_STEP_AT=" + std::to_string(step)});
            std::string err;
            const int code = run(package, err, base_);
            extraEnv_.resize(extraEnv_.size() - 2);
            cut = code == 128 + SIGKILL || code == -1;
            if (!cut) {
                EXPECT_EQ(0, code) << err;
            }
            EXPECT_EQ(readAll(source / "bun.kti"), kti);
            EXPECT_EQ(fs::status(source / "bun.kti").permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
            std::vector<std::string> beside;
            for (const auto& entry : fs::directory_iterator(source)) beside.push_back(entry.path().filename().string());
            std::sort(beside.begin(), beside.end());
            EXPECT_EQ(beside, (std::vector<std::string>{"b.txt", "bun.kti"}));
            if (cut) {
                EXPECT_EQ(0, run(package, err, base_)) << err;
                EXPECT_EQ(readAll(source / "bun.kti"), kti);
            }
            EXPECT_EQ(output("unzip -Z1 '" + (c_ / "out" / "p.ktz").string() + "' | sort"), "b.txt\nbun.kti\n");
            fs::remove(c_ / "out" / "p.ktz");
            if (HasFailure())
                break;
        }
        EXPECT_FALSE(cut) << "the packaging never ended by itself";
        commandPrefix_.clear();
    }
    extraEnv_.pop_back();
}
#endif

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
    // (A re-installation fails as an installation, whichever of its parts found no room.)
    for (const auto& [command, code] : {std::pair{remove("Big", "1.0.0"), 2}, std::pair{install("big-2.0.0"), 1},
                                        std::pair{install("big-1.0.0"), 1}, std::pair{install("over-1.0.0"), 1}}) {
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
        killedAt(point, install("big-2.0.0"));
        EXPECT_EQ(1, harborcli(none_, err));
        EXPECT_EQ(err.find(reinstallationUndone("Big")), 0u) << err;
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
    EXPECT_EQ(err.find(reinstallationUndone("Big")), 0u) << err;
    EXPECT_EQ(holds(mounts.Inside(ext()), "1.0.0", old), wholeText(old));
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Big|1.0.0|4\n");
    EXPECT_TRUE(fs::is_empty(journals()));
}

// Under the usual shell limit of 1,024 descriptors, a package with a file in each of 1,500
// folders installs; its upgrade, cut off once its files are written and its rows are about to
// be committed, is undone by the next run under the same limit: every file of the old version is
// back, with its row.
TEST_F(CommandRecoveryTest, ManyFoldersInstallAndAreUndoneUnderTheUsualDescriptorLimit) {
    constexpr int kFolders = 1500;
    const auto files = fileInEachFolder("many", kFolders);
    ASSERT_NO_FATAL_FAILURE(makePackage("Many", "1.0.0", files));
    ASSERT_NO_FATAL_FAILURE(makePackage("Many", "2.0.0", files));
    limitDescriptors();
    std::string err;
    ASSERT_EQ(0, harborcli(install("many-1.0.0"), err)) << err;
    killedAt("rows", install("many-2.0.0"));
    EXPECT_EQ(1, harborcli(none_, err));
    EXPECT_EQ(err.find(reinstallationUndone("Many")), 0u) << err;
    int whole = 0;
    for (const auto& [file, size] : files)
        whole += readAll(ext() / file) == content(file, "1.0.0", size);
    EXPECT_EQ(whole, kFolders);
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Many|1.0.0|" + std::to_string(kFolders) + "\n");
    EXPECT_TRUE(fs::is_empty(journals()));
}

// At the fewest descriptors the installer starts with, the folders a command keeps open leave
// it room for the rest of its work (databases, journal, package).
TEST_F(CommandRecoveryTest, ManyFoldersInstallAndAreRemovedWithTheFewestDescriptorsTheInstallerTakes) {
    constexpr int kFolders = 300;
    const auto files = fileInEachFolder("few", kFolders);
    ASSERT_NO_FATAL_FAILURE(makePackage("Few", "1.0.0", files));
    limitDescriptors({}, static_cast<int>(kMinOpenFiles));
    std::string err;
    ASSERT_EQ(0, harborcli(install("few-1.0.0"), err)) << err;
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Few|1.0.0|" + std::to_string(kFolders) + "\n");
    ASSERT_EQ(0, harborcli(remove("Few", "1.0.0"), err)) << err;
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
    EXPECT_FALSE(fs::exists(ext() / "d0"));
}

// The extension "Deep": a framework bundle (its folder copied in one step) whose folder holds a
// chain of 150 folders (the installation file names only the bundle's manifest and signatures).
class DeepBundleTest : public CommandRecoveryTest {
protected:
    void makeDeep(const std::string& version) {
        makeBundlePackage("Deep", version, [&](const fs::path& folder) {
            fs::path at = folder / "bundle" / "chain";
            for (int level = 0; level < 150; ++level, at /= "a") {
                fs::create_directories(at);
                if (level % 30 == 0)
                    std::ofstream(at / "f.js") << "level " << level << " of " << version;
            }
            fs::create_directories(at);
            std::ofstream(at / "x.js") << "deepest of " << version;
        });
    }
    fs::path bundle() const { return bundleOf("Deep"); }
    // Every file below `folder` with its content, "relative=content".
    std::set<std::string> files(const fs::path& folder) {
        std::set<std::string> found;
        if (!fs::exists(folder))
            return found;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                found.insert(fs::relative(entry.path(), folder).string() + "=" + readAll(entry.path()));
        return found;
    }
    std::set<std::string> packaged(const std::string& version) { return files(base_ / ("deep-" + version) / "bundle"); }
};

// At the fewest descriptors the installer starts with, a bundle whose tree is 150 folders deep
// is installed whole, its upgrade cut off before its rows are committed is undone by the next
// run, the upgrade itself lands whole, and the removal takes the whole tree away. (Before, the
// copy of the bundle stopped at its tenth folder and the installation still ended 0; the upgrade
// and the removal failed without a cause.)
TEST_F(DeepBundleTest, ADeepBundleInstallsUpgradesAndGoesWithTheFewestDescriptors) {
    ASSERT_NO_FATAL_FAILURE(makeDeep("1.0.0"));
    ASSERT_NO_FATAL_FAILURE(makeDeep("2.0.0"));
    limitDescriptors({}, static_cast<int>(kMinOpenFiles));
    std::string err;
    ASSERT_EQ(0, harborcli(install("deep-1.0.0"), err)) << err;
    EXPECT_EQ(files(bundle()), packaged("1.0.0"));
    killedAt("rows", install("deep-2.0.0"));
    EXPECT_EQ(1, harborcli(none_, err));
    EXPECT_EQ(err.find(reinstallationUndone("Deep")), 0u) << err;
    EXPECT_EQ(files(bundle()), packaged("1.0.0"));
    EXPECT_TRUE(fs::is_empty(journals()));
    ASSERT_EQ(0, harborcli(install("deep-2.0.0"), err)) << err;
    EXPECT_EQ(files(bundle()), packaged("2.0.0"));
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Deep|2.0.0|2\n");
    ASSERT_EQ(0, harborcli(remove("Deep", "2.0.0"), err)) << err;
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
    EXPECT_TRUE(fs::is_empty(journals()));
}

// At the same floor, a package whose one entry names a folder of the package 150 folders deep
// (its files installed one by one into a folder of the host): installed whole and removed whole
// (before, the walk of that folder stopped at its fourteenth level: "cannot be read").
TEST_F(DeepBundleTest, ADeepFolderOfThePackageInstallsAndGoesWithTheFewestDescriptors) {
    const fs::path folder = base_ / "tree-1.0.0";
    fs::path at = folder / "tree";
    for (int level = 0; level < 150; ++level, at /= "a") {
        fs::create_directories(at);
        if (level % 30 == 0)
            std::ofstream(at / "f.js") << "level " << level;
    }
    fs::create_directories(at);
    std::ofstream(at / "x.js") << "deepest";
    std::ofstream(folder / "tree.kti") << toolManifest("Tree", "<file source=\"tree\" destination=\"$q\\tree\" />");
    ASSERT_NO_FATAL_FAILURE(zipFolder(folder, c_ / "pkg" / "tree-1.0.0.ktz"));
    limitDescriptors({}, static_cast<int>(kMinOpenFiles));
    std::string err;
    ASSERT_EQ(0, harborcli(install("tree-1.0.0"), err)) << err;
    EXPECT_EQ(files(ext() / "tree" / "tree"), files(folder / "tree"));
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Tree|1.0.0|6\n");
    ASSERT_EQ(0, harborcli(remove("Tree", "1.0.0"), err)) << err;
    EXPECT_EQ(files(ext() / "tree"), std::set<std::string>{});
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
}

// A journal written by hand whose entry names a path of 16,000 parts, longer than any path a
// command writes: the next run refuses it without walking it (within a bounded address space and
// processor time, under the usual descriptor limit), says so and keeps the journal as it is.
TEST_F(CommandRecoveryTest, AJournalPathLongerThanAPathCanBeIsRefused) {
    std::string deep = ext().string();
    for (int i = 0; i < 16000; ++i)
        deep += "/a";
    deep += "/x.js";
    const std::string text = "kitharbor install journal 3\nextension\tDeep\nproduct\tTool Host\ncommand\tinstall\nnew\t" +
                             deep + "\nsaved\t" + deep + "\t1\n";
    fs::create_directories(journals());
    fs::permissions(journals(), fs::perms::owner_all);
    const fs::path journal = journals() / "99-AAAAAA.journal";
    std::ofstream(journal) << text;
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
    limitDescriptors({"--as=1073741824", "--cpu=60"});
    std::string err;
    EXPECT_EQ(1, harborcli(none_, err));
    EXPECT_EQ(err.find(notUndone("Deep", "a path of " + std::to_string(deep.size()) + " bytes (\"" +
                                             deep.substr(0, 64) + "...\") is longer than a path can be")),
              0u)
        << err;
    EXPECT_EQ(readAll(journal), text);
}

// An upgrade of 20 files cut off after its fifth write; before the next run the file it wrote
// third is changed, or the copy it kept of the old one. The run changes neither, puts back every
// other file and says which one it could not put back, keeping its journal; where the file was
// changed, the next run once that file is gone puts the old one back too.
TEST_F(CommandRecoveryTest, AnUndoLeavesWhatIsNoLongerAsTheCommandLeftIt) {
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 1; i <= 20; ++i)
        files.emplace_back((i < 10 ? "up_0" : "up_") + std::to_string(i) + ".js", 64 * 1024);
    ASSERT_NO_FATAL_FAILURE(makePackage("Up", "1.0.0", files));
    ASSERT_NO_FATAL_FAILURE(makePackage("Up", "2.0.0", files));
    const fs::path third = ext() / "up_03.js";
    const std::string newer = content("up_03.js", "2.0.0", 64 * 1024);
    // Repeats `change` until the file's change time is another than before (a change within the
    // clock's last tick would bear the time of the command's own write).
    const auto later = [](const fs::path& file, const std::function<void()>& change) {
        struct stat before {}, after {};
        ASSERT_EQ(0, ::lstat(file.c_str(), &before));
        for (int attempt = 0; attempt < 1000; ++attempt) {
            change();
            if (::lstat(file.c_str(), &after) != 0 || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
                after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the change time of " << file << " stays";
    };
    const auto rewrite = [](const fs::path& file, const std::string& text) {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    };
    const std::string changedThere = "\"" + third.string() + "\" is no longer what the change left there";
    struct Case {
        const char* what;
        std::function<void(const fs::path& copy)> change;
        std::string cause, left;  // the run's cause, and what the file holds then
        bool copyChanged;         // the copy kept, not the file, was changed
    };
    const std::string edited = "the user's edit\n";
    const std::string sameSize(64 * 1024, 'u');
    const std::vector<Case> cases{
        {"the same file given to another owner",
         [&](const fs::path&) { later(third, [&] { ASSERT_EQ(0, ::chown(third.c_str(), 65534, 65534)); }); },
         changedThere, newer, false},
        {"rewritten in place, the same size", [&](const fs::path&) { later(third, [&] { rewrite(third, sameSize); }); },
         changedThere, sameSize, false},
        {"rewritten in place, the same size and time (as a restore from a backup leaves it)",
         [&](const fs::path&) {
             const auto time = fs::last_write_time(third);
             later(third, [&] {
                 rewrite(third, sameSize);
                 fs::last_write_time(third, time);
             });
         },
         changedThere, sameSize, false},
        {"edited to another size",
         [&](const fs::path&) { later(third, [&] { std::ofstream(third, std::ios::binary) << edited; }); },
         changedThere, edited, false},
        {"replaced by a file of the same size",
         [&](const fs::path&) {
             later(third, [&] {
                 fs::remove(third);
                 std::ofstream(third, std::ios::binary) << sameSize;
             });
         },
         changedThere, sameSize, false},
        {"its kept copy deleted", [](const fs::path& copy) { fs::remove(copy); },
         "the copy kept of \"" + third.string() + "\" is missing", newer, true},
        {"its kept copy changed in place, the same size and time",
         [&](const fs::path& copy) {
             const auto time = fs::last_write_time(copy);
             later(copy, [&] {
                 rewrite(copy, sameSize);
                 fs::last_write_time(copy, time);
             });
         },
         "the copy kept of \"" + third.string() + "\" was changed", newer, true},
    };
    std::string err;
    ASSERT_EQ(0, harborcli(install("up-1.0.0"), err)) << err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        killedAt("write:5", install("up-2.0.0"));
        ASSERT_EQ(readAll(third), newer);
        const fs::path copy = keptCopyOf(third);
        ASSERT_EQ(readAll(copy), content("up_03.js", "1.0.0", 64 * 1024));
        c.change(copy);

        EXPECT_EQ(1, harborcli(none_, err));
        EXPECT_EQ(err.find(notUndone("Up", c.copyChanged ? c.cause : blockedBy(c.cause))), 0u) << err;
        EXPECT_EQ(readAll(third), c.left);
        std::vector<std::pair<std::string, size_t>> others = files;
        others.erase(others.begin() + 2);
        fs::rename(third, base_ / "third");
        EXPECT_EQ(holds(ext(), "1.0.0", others), wholeText(others));
        fs::rename(base_ / "third", third);
        EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Up|1.0.0|20\n");
        EXPECT_FALSE(fs::is_empty(journals())) << "kept with its copies";

        if (!c.copyChanged) {
            // The changed file gone, the old one comes back and the journal goes.
            fs::remove(third);
            EXPECT_EQ(1, harborcli(none_, err));
            EXPECT_EQ(err.find(reinstallationUndone("Up")), 0u) << err;
            EXPECT_EQ(holds(ext(), "1.0.0", files), wholeText(files));
        } else {
            // Nothing can bring the old file back: installed again.
            for (const auto& entry : fs::directory_iterator(journals())) fs::remove_all(entry.path());
            ASSERT_EQ(0, harborcli(install("up-1.0.0"), err)) << err;
        }
        EXPECT_TRUE(fs::is_empty(journals()));
    }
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
    EXPECT_EQ(rowsOf("Conc"), "1\n");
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


// The extension "Bee": a framework bundle (its folder copied into the service manager's
// extension folder in one step), a file for the host's folder and one for a folder of the host
// that the installation makes.
class UndoKeepsTest : public CommandRecoveryTest {
protected:
    void makeBee(const std::string& version) {
        makeBundlePackage(
            "Bee", version,
            [&](const fs::path& folder) {
                fs::create_directories(folder / "bundle" / "code");
                std::ofstream(folder / "bundle" / "code" / "x.js") << "code " << version;
                std::ofstream(folder / "bee.txt") << "bee " << version;
                std::ofstream(folder / "made.js") << "made " << version;
            },
            "<file source=\"bundle\\code\\x.js\" folder=\"bundle\" file-type=\"tmvr\" destination=\"$q\" />"
            "<file source=\"bee.txt\" destination=\"$q\" />"
            "<file source=\"made.js\" destination=\"$q\\Made\" />");
    }
    fs::path bundle() const { return bundleOf("Bee"); }
};

// An installation that makes folders (a bundle's, and one of the host's), and an upgrade that
// replaces the bundle's folder, each cut off after its writes; the user then saves a file into
// the folder. The next run leaves that file where it is and names it, puts everything else back
// and keeps its journal; once the file is gone, the run after it finishes the undo.
TEST_F(UndoKeepsTest, AFileSavedIntoAFolderOfTheCutOffCommandStaysAndIsNamed) {
    ASSERT_NO_FATAL_FAILURE(makeBee("1.0.0"));
    ASSERT_NO_FATAL_FAILURE(makeBee("2.0.0"));
    struct Case {
        const char* what;
        bool upgrade;
        fs::path folder;  // where the user's file goes
        const char* cause;
    };
    const std::vector<Case> cases{
        {"the bundle's folder an installation made", false, bundle(), "after the change had written it"},
        {"the host's folder an installation made", false, ext() / "Made", "after the change had made it"},
        {"the bundle's folder an upgrade replaced", true, bundle(), "after the change had written it"},
    };
    std::string err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.upgrade) {
            ASSERT_EQ(0, harborcli(install("bee-1.0.0"), err)) << err;
        }
        killedAt("rows", install(c.upgrade ? "bee-2.0.0" : "bee-1.0.0"));
        const fs::path notes = c.folder / "my-notes.txt";
        std::ofstream(notes) << "mine";
        EXPECT_EQ(1, harborcli(none_, err));
        EXPECT_EQ(err.find(notUndone("Bee", blockedBy("\"" + notes.string() + "\" was put into \"" +
                                                       c.folder.string() + "\" " + c.cause))),
                  0u)
            << err;
        EXPECT_EQ(readAll(notes), "mine");
        EXPECT_EQ(readAll(ext() / "bee.txt"), c.upgrade ? "bee 1.0.0" : "") << "the rest is put back";
        if (c.upgrade) {
            // The replaced folder is the old version's again, whole, around the user's file
            // (before, it held the user's file alone until the user moved it away).
            EXPECT_EQ(readAll(bundle() / "code" / "x.js"), "code 1.0.0");
            EXPECT_NE(readAll(bundle() / "Tmvr" / "manifest.xml").find("1.0.0"), std::string::npos);
            EXPECT_EQ(readAll(bundle() / "META-INF" / "signatures.xml"), "<signatures/>");
        }
        EXPECT_FALSE(fs::is_empty(journals()));
        // The same command again while the undo waits for the file: refused, naming the file
        // once (the start says it; before, the refusal said it again), which stays (before, it
        // ended 0 having deleted it); so is a removal of the extension.
        for (const std::vector<std::string>& again :
             {install(c.upgrade ? "bee-2.0.0" : "bee-1.0.0"), remove("Bee", "1.0.0")}) {
            EXPECT_NE(0, harborcli(again, err));
            const std::string said = "for Tool Host was cut off and cannot be undone yet: \"" + notes.string() + "\"";
            EXPECT_NE(err.find(said), std::string::npos) << err;
            EXPECT_EQ(err.find(said), err.rfind(said)) << err;
            EXPECT_EQ(readAll(notes), "mine");
        }
        fs::remove(notes);
        EXPECT_EQ(1, harborcli(none_, err));
        EXPECT_EQ(err.find(c.upgrade ? reinstallationUndone("Bee")
                                     : "\bAn installation of the extension \"Bee\" for Tool Host was cut off"),
                  0u)
            << err;
        EXPECT_TRUE(fs::is_empty(journals()));
        if (c.upgrade) {
            EXPECT_EQ(readAll(bundle() / "code" / "x.js"), "code 1.0.0");
            EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Bee|1.0.0|5\n");
            ASSERT_EQ(0, harborcli(remove("Bee", "1.0.0"), err)) << err;
        }
        EXPECT_FALSE(fs::exists(bundle()));
        EXPECT_FALSE(fs::exists(ext() / "Made"));
        EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
    }
}

// Another program saves a file into a bundle's folder while the installation copies the bundle
// (the file-step shim makes it just before the first change at which the folder "code" stands),
// and the installation is then cut off before its rows. The next run takes away what the
// installation copied, leaves that file and names it, and keeps its journal (before, the record
// of the copied folder counted every file found in it as the installation's, and the undo removed
// the other program's file and said the installation was undone); once the file is gone, the run
// after it finishes.
TEST_F(UndoKeepsTest, AFileSavedIntoAFolderWhileItIsCopiedStays) {
    ASSERT_NO_FATAL_FAILURE(makeBee("1.0.0"));
    const fs::path other = bundle() / "code" / "other.js";
    // Another program saves its file into the folder the installation made the moment it stands
    // (at the first change after it is made, however the installer's threads interleave), and
    // the installation is cut off before its rows.
    std::string err;
    extraEnv_.insert(extraEnv_.end(), {"KITHARBOR_TEST_KILL_AT=rows", "LD_PRELOAD=" FILE_STEP_SHIM, "FILE_STEP_AT=1",
                                       "FILE_STEP_ACTION=create:" + other.string() + "=0"});
    EXPECT_EQ(-1, run(install("bee-1.0.0"), err, base_)) << err;
    extraEnv_.resize(extraEnv_.size() - 4);
    ASSERT_TRUE(fs::exists(other));
    EXPECT_EQ(1, harborcli(none_, err));
    EXPECT_EQ(err.find(notUndone("Bee", blockedBy("\"" + other.string() + "\" was put into \"" +
                                                  other.parent_path().string() + "\" after the change had made it"))),
              0u)
        << err;
    EXPECT_EQ(readAll(other), "0's file");
    EXPECT_FALSE(fs::exists(bundle() / "code" / "x.js")) << "what the installation copied is gone";
    EXPECT_FALSE(fs::exists(bundle() / "Tmvr"));
    EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
    fs::remove(other);
    EXPECT_EQ(1, harborcli(none_, err));
    EXPECT_EQ(err.find("\bAn installation of the extension \"Bee\" for Tool Host was cut off"), 0u) << err;
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_TRUE(fs::is_empty(journals()));
}

// While an installation copies a bundle, another program saves its own file over one the copy
// placed there ("code/x.js"), before the copy is recorded (the test point "tree-copied" pauses the
// installation there): by a rename over it, or by writing into the same file. A pipe then stands
// where the installation's next file goes, so that step is refused and the installation undone
// in the same run. The other program's file stays and is named, the journal waits for it, and
// once it is moved away the next run finishes the undo. (Before, the record of the copied folder
// took the file found at that name for the copy's: the undo removed it with the bundle, said
// nothing of it, and answered that everything was back.)
TEST_F(UndoKeepsTest, AFileSavedAtANameTheCopyPlacedStaysThroughTheUndo) {
    ASSERT_NO_FATAL_FAILURE(makeBee("1.0.0"));
    const fs::path saved = bundle() / "code" / "x.js";
    const std::vector<std::pair<const char*, std::string>> savings{
        {"by a rename over it", "printf mine > '" + saved.string() + ".new' && mv '" + saved.string() + ".new' '" +
                                    saved.string() + "'"},
        {"into the same file", "printf mine > '" + saved.string() + "'"},
    };
    for (const auto& [how, save] : savings) {
        SCOPED_TRACE(how);
        std::string err;
        const int code = pausedFor(
            "tree-copied",
            [&, save = save] {
                EXPECT_EQ(0, std::system((save + " && mkfifo '" + (ext() / "bee.txt").string() + "'").c_str()));
            },
            [&] { return harborcli(install("bee-1.0.0"), err); });
        EXPECT_EQ(1, code) << err;
        EXPECT_NE(err.find("The change is refused: \"" + (ext() / "bee.txt").string() +
                           "\" is not a regular file or folder."),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("Not every file of the failed change could be put back (\"" + saved.string() +
                           "\" is no longer what the change left there; once it is moved away, the next run finishes "
                           "the undo); the next run tries again."),
                  std::string::npos)
            << err;
        EXPECT_EQ(readAll(saved), "mine");
        EXPECT_FALSE(fs::exists(bundle() / "Tmvr")) << "what the copy placed is gone";
        EXPECT_FALSE(fs::exists(bundle() / "META-INF"));
        EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
        EXPECT_FALSE(fs::is_empty(journals()));
        fs::remove(ext() / "bee.txt");
        EXPECT_EQ(1, harborcli(none_, err));
        EXPECT_EQ(err.find(notUndone("Bee", "\"" + saved.string() + "\" is no longer what the change left there; once "
                                              "it is moved away, the next run finishes the undo")),
                  0u)
            << err;
        EXPECT_EQ(readAll(saved), "mine");
        fs::remove(saved);
        EXPECT_EQ(1, harborcli(none_, err));
        EXPECT_EQ(err.find("\bAn installation of the extension \"Bee\" for Tool Host was cut off"), 0u) << err;
        EXPECT_FALSE(fs::exists(bundle()));
        EXPECT_TRUE(fs::is_empty(journals()));
        if (HasFailure())
            return;
    }
}

// An installation that wrote a bundle's folder, cut off; its undo pauses when it has removed
// what the installation wrote into the folder and is about to remove the folder, and the user
// saves a file into it then (before, the undo looked for others' files first and then removed
// the folder whole). The file stays and is named; once it is gone, the next run finishes.
TEST_F(UndoKeepsTest, AFileSavedWhileTheUndoRunsStays) {
    ASSERT_NO_FATAL_FAILURE(makeBee("1.0.0"));
    killedAt("rows", install("bee-1.0.0"));
    const fs::path pause = base_ / "paused", notes = bundle() / "my-notes.txt";
    extraEnv_.push_back("KITHARBOR_TEST_PAUSE_AT=undo-folder");
    extraEnv_.push_back("KITHARBOR_TEST_PAUSE_FILE=" + pause.string());
    std::thread user([&] {
        for (int wait = 0; wait < 6000 && !fs::exists(pause); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ofstream(notes) << "mine";
        fs::remove(pause);
    });
    std::string err;
    EXPECT_EQ(1, harborcli(none_, err));
    user.join();
    extraEnv_.resize(extraEnv_.size() - 2);
    EXPECT_EQ(err.find(notUndone("Bee", blockedBy("\"" + notes.string() + "\" was put into \"" + bundle().string() +
                                                  "\" after the change had written it"))),
              0u)
        << err;
    EXPECT_EQ(readAll(notes), "mine");
    EXPECT_FALSE(fs::exists(bundle() / "code")) << "what the installation wrote is gone";
    fs::remove(notes);
    EXPECT_EQ(1, harborcli(none_, err));
    EXPECT_EQ(err.find("\bAn installation of the extension \"Bee\" for Tool Host was cut off"), 0u) << err;
    EXPECT_FALSE(fs::exists(bundle()));
    EXPECT_TRUE(fs::is_empty(journals()));
}

// Every command of a bundle extension cut off at each change of the file system it makes in turn
// (the file-step shim of tools/testsupport kills the program just before its N-th change: a file
// opened for writing, a write to a file, a rename, a link, an unlink, a folder made or removed, a
// change of mode or owner, a sync), with HOME (the journals and their copies) and TMPDIR each on
// the host's file system or on a tmpfs of its own (in a private mount namespace). The next run
// finds the extension as it stood before the command or as the command left it, whole: every file
// and folder of it (the bundle's tree, the host's file, the store and flag copies) with its
// content and mode, its rows, and the user's own files beside it as they were; no journal stays,
// and the run says which of the two it found (an undo said only for a command that had not
// ended, never a change that cannot be undone).
enum class Cut { install, upgrade, reinstall, remove, disable, enable };
struct CutCase {
    Cut command;
    bool homeApart, tempApart;  // on a tmpfs of its own
};

class EveryCutTest : public CommandRecoveryTest, public ::testing::WithParamInterface<CutCase> {
protected:
    void SetUp() override {
        CommandRecoveryTest::SetUp();
        // Without the log, whose every line would be a change of its own to cut at.
        fs::remove(app_ / "KhbLog.YES");
        for (const char* version : {"1.1.0", "1.2.0"}) {
            const std::string v = version;
            ASSERT_NO_FATAL_FAILURE(makeBundlePackage(
                "BunX", v,
                [&](const fs::path& folder) {
                    fs::create_directories(folder / "bundle" / "lib");
                    std::ofstream(folder / "bundle" / "lib" / "a.js") << "a of " << v;
                    std::ofstream(folder / "bundle" / (v == "1.1.0" ? "x.txt" : "y.txt")) << "only in " << v;
                    std::ofstream(folder / "bunx.txt") << "bunx " << v;
                },
                "<file source=\"bunx.txt\" destination=\"$q\" />"));
        }
        // The user's own files beside the extension's.
        fs::create_directories(bundleOf("BunX").parent_path());
        std::ofstream(bundleOf("BunX").parent_path() / "com.talvo.bunx.notes") << "the user's notes";
        std::ofstream(ext() / "bunx.txt_notes") << "the user's notes";
        std::vector<PrivateMounts::Mount> apart;
        const fs::path config = fs::path(".config") / "Talvo" / "Kitharbor Nv6";
        if (GetParam().homeApart)
            apart.push_back({base_ / "home", "64m", "0755", "", "mkdir -p '" + (base_ / "home" / config).string() + "'"});
        if (GetParam().tempApart)
            apart.push_back({base_ / "tmp", "64m", "0755", "", ""});
        else
            fs::create_directories(base_ / "tmp");
        extraEnv_.push_back("TMPDIR=" + (base_ / "tmp").string());
        if (!apart.empty()) {
            mounts_ = std::make_unique<PrivateMounts>(apart);
            ASSERT_TRUE(mounts_->ready());
            prefix_ = mounts_->Prefix();
        }
        commandPrefix_ = prefix_;
    }
    // What the machine database's folder holds (a journal of SQLite's that a commit left there).
    std::string databaseFolder() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(khbFolder())) names.insert(entry.path().filename().string());
        std::string text;
        for (const std::string& name : names) text += name + " ";
        return text;
    }
    // No journal in the journals' folder (as this process sees it), or no such folder yet.
    bool noJournals() const {
        const fs::path folder = mounts_ ? mounts_->Inside(journals()) : journals();
        return !fs::exists(folder) || fs::is_empty(folder);
    }
    // Every file and folder of the drive but the program's, the packages and the databases, with
    // its mode (a file also its content), and the extension's rows.
    std::string tree() {
        std::vector<std::string> parts;
        const fs::path skipped[] = {c_ / "app", c_ / "pkg", khbFolder().parent_path()};
        for (auto it = fs::recursive_directory_iterator(c_); it != fs::recursive_directory_iterator(); ++it) {
            if (std::find(std::begin(skipped), std::end(skipped), it->path()) != std::end(skipped)) {
                it.disable_recursion_pending();
                continue;
            }
            struct stat st {};
            ::lstat(it->path().c_str(), &st);
            const std::string mode = std::to_string(st.st_mode & 07777);
            const std::string path = fs::relative(it->path(), c_).generic_string();
            parts.push_back(it->is_directory() ? path + "/ " + mode : path + " " + mode + "=" + readAll(it->path()));
        }
        std::sort(parts.begin(), parts.end());
        std::string text;
        for (const std::string& part : parts) text += part + "\n";
        return text + output("sqlite3 '" + (khbFolder() / "Khb.db").string() +
                             "' \"SELECT e.ExtName, e.ExtVersion, e.Enabled, (SELECT COUNT(*) FROM Tb_ExtFileInfo f "
                             "WHERE f.ExtID = e.ExtID) FROM Tb_ExtBasicInfo e ORDER BY e.ExtName\"");
    }
    // Runs the installer itself (no console front end, whose own changes the shim would count too).
    int installer(const std::vector<std::string>& args, std::string& err) { return run(args, err, base_); }
    std::vector<std::string> command(Cut cut) const {
        switch (cut) {
        case Cut::install: case Cut::reinstall: return install("bunx-1.1.0");
        case Cut::upgrade: return install("bunx-1.2.0");
        case Cut::remove: return remove("BunX", "1.1.0");
        case Cut::disable: return {"-suppress", "-disable", "product=Tool Host", "extension=bunx.kti", "version=1.1.0"};
        case Cut::enable: return {"-suppress", "-enable", "product=Tool Host", "extension=bunx.kti", "version=1.1.0"};
        }
        return {};
    }
    // A copy of the drive (but the program) and the home folder, put back with `restore`.
    void snapshot() {
        const std::string snap = (base_ / "snap").string();
        ASSERT_EQ(0, std::system(("rm -rf '" + snap + "' && mkdir -p '" + snap + "/c' && cd '" + c_.string() +
                                  "' && find . -mindepth 1 -maxdepth 1 ! -name app -exec cp -a {} '" + snap +
                                  "/c' ';' && cp -a '" + homeSeen().string() + "/.' '" + snap + "/home'")
                                     .c_str()));
    }
    void restore() {
        const std::string snap = (base_ / "snap").string();
        ASSERT_EQ(0, std::system(("cd '" + c_.string() + "' && find . -mindepth 1 -maxdepth 1 ! -name app -exec rm -rf {} + && cp -a '" +
                                  snap + "/c/.' . && find '" + homeSeen().string() + "' -mindepth 1 -delete && cp -a '" +
                                  snap + "/home/.' '" + homeSeen().string() + "'")
                                     .c_str()));
    }
    fs::path homeSeen() const { return mounts_ && GetParam().homeApart ? mounts_->Inside(base_ / "home") : base_ / "home"; }
    // The state the command starts from (`before`, kept by snapshot) and the one it leaves when it
    // runs to its end (`after`); the state is `before` again on return.
    void beforeAndAfter(std::string& before, std::string& after) {
        const Cut cut = GetParam().command;
        std::string err;
        if (cut != Cut::install) {
            ASSERT_EQ(0, installer(install("bunx-1.1.0"), err)) << err;
        }
        if (cut == Cut::enable) {
            ASSERT_EQ(0, installer(command(Cut::disable), err)) << err;
        }
        EXPECT_EQ(1, installer(none_, err));  // the host's row as the next runs leave it
        before = tree();
        ASSERT_NO_FATAL_FAILURE(snapshot());
        ASSERT_EQ(0, installer(command(cut), err)) << err;
        EXPECT_EQ(1, installer(none_, err));
        after = tree();
        ASSERT_TRUE(noJournals());
        ASSERT_NO_FATAL_FAILURE(restore());
        ASSERT_EQ(tree(), before);
    }
    std::unique_ptr<PrivateMounts> mounts_;
    std::vector<std::string> prefix_;
};

TEST_P(EveryCutTest, TheNextRunFindsTheBeforeOrTheAfterWhole) {
    const Cut cut = GetParam().command;
    std::string before, after, err;
    ASSERT_NO_FATAL_FAILURE(beforeAndAfter(before, after));
    const std::string undone = " for Tool Host was cut off; ";
    const std::string completed = " for Tool Host was cut off after it was recorded";
    int cuts = 0;
    for (int step = 1; step < 5000; ++step) {
        SCOPED_TRACE("cut before change " + std::to_string(step));
        commandPrefix_ = prefix_;
        for (const std::string& part : std::vector<std::string>{"/usr/bin/env", "LD_PRELOAD=" FILE_STEP_SHIM,
                                                                "FILE_STEP_AT=" + std::to_string(step)})
            commandPrefix_.push_back(part);
        const int code = installer(command(cut), err);  // -1: ended by a signal
        commandPrefix_ = prefix_;
        if (code != -1) {
            EXPECT_EQ(0, code) << err;
            EXPECT_EQ(1, installer(none_, err));
            EXPECT_EQ(tree(), after);
            EXPECT_GT(cuts, 100) << "the shim cut the command off";
            return;
        }
        ++cuts;
        EXPECT_EQ(1, installer(none_, err));
        const std::string now = tree();
        EXPECT_EQ(err.find("cannot be undone yet"), std::string::npos) << err;
        if (now == before) {
            EXPECT_TRUE(before == after || err.find(completed) == std::string::npos) << err;
        } else {
            EXPECT_EQ(now, after) << err;
            EXPECT_EQ(err.find(undone), std::string::npos) << err;
        }
        EXPECT_TRUE(noJournals()) << err;
        EXPECT_EQ(databaseFolder(), "Khb.db Khb.lock ") << "no journal of the databases stays";
        if (now != before) {
            ASSERT_NO_FATAL_FAILURE(restore());
        }
        if (HasFailure())
            return;
    }
    ADD_FAILURE() << "the command never ran to its end";
}

// Each command with HOME and TMPDIR on the host's file system and each on a tmpfs of its own; the
// upgrade, which replaces a tree, also with only one of them apart.
std::vector<CutCase> everyCut() {
    std::vector<CutCase> cases;
    for (Cut cut : {Cut::install, Cut::upgrade, Cut::reinstall, Cut::remove, Cut::disable, Cut::enable})
        for (const auto& [home, temp] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}})
            if (cut == Cut::upgrade || home == temp)
                cases.push_back({cut, home, temp});
    return cases;
}

std::string cutName(const ::testing::TestParamInfo<CutCase>& info) {
    static const char* const names[] = {"Install", "Upgrade", "Reinstall", "Remove", "Disable", "Enable"};
    const CutCase& c = info.param;
    return std::string(names[static_cast<int>(c.command)]) +
           (c.homeApart || c.tempApart ? std::string(c.homeApart ? "_HomeApart" : "") + (c.tempApart ? "_TempApart" : "")
                                       : "_OneFileSystem");
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryCutTest, ::testing::ValuesIn(everyCut()), cutName);

#ifdef KITHARBOR_SYNC_FAILURE_PRELOAD
// The same commands with one of their syncs failing with EIO, as a disk's write-back would fail
// (the preload tests/SyncFailurePreload.cpp, loaded into the installer alone).
class SyncFailureTest : public EveryCutTest {
protected:
    // Runs the installer with the preload and its `settings`; answers its exit code.
    int withFailingSync(const std::vector<std::string>& command, const std::vector<std::string>& settings,
                        std::string& err) {
        commandPrefix_ = prefix_;
        commandPrefix_.insert(commandPrefix_.end(), {"/usr/bin/env", "LD_PRELOAD=" KITHARBOR_SYNC_FAILURE_PRELOAD});
        commandPrefix_.insert(commandPrefix_.end(), settings.begin(), settings.end());
        const int code = installer(command, err);
        commandPrefix_ = prefix_;
        return code;
    }
    // What the run that recorded its change says of an error the disk reported after that.
    const std::string recordedDespite_ =
        "The change is recorded and complete, but the disk reported an error as the installer's database recorded it "
        "(disk I/O error).\n";
    // Two starts that overlap: the installer with `firstLine` after `firstPrefix`, which holds it
    // at a test point (the file base_/paused stands while it holds), and a second start of the
    // console with `secondLine`, begun once the first holds, or `delay` after the first began. The
    // hold ends once the second start's line was taken by an installer (the second writes a
    // backspace then) or the second has ended.
    struct Overlap {
        bool held = true;  // the first held before the second began (without a delay)
        int first = -1, second = -1;
        std::string firstErr, secondErr;
    };
    Overlap overlap(const std::vector<std::string>& firstPrefix, const std::vector<std::string>& firstLine,
                    const std::vector<std::string>& secondLine, std::optional<std::chrono::milliseconds> delay = {}) {
        const fs::path pause = base_ / "paused";
        fs::remove(pause);
        Overlap o;
        std::atomic<bool> firstEnded{false}, secondEnded{false};
        std::thread firstStart([&] {
            o.first = runAfter(firstPrefix, firstLine, o.firstErr, base_);
            firstEnded = true;
        });
        if (delay) {
            std::this_thread::sleep_for(*delay);
        } else {
            for (int wait = 0; wait < 6000 && !fs::exists(pause) && !firstEnded; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            o.held = fs::exists(pause);
            if (!o.held) {
                firstStart.join();
                return o;
            }
        }
        const fs::path secondErrFile = base_ / ("err" + std::to_string(runs_ + 1));
        std::thread secondStart([&] {
            o.second = runAfter(prefix_, secondLine, o.secondErr, base_, "harborcli");
            secondEnded = true;
        });
        for (int wait = 0; !(firstEnded && secondEnded); ++wait) {
            if (fs::exists(pause) &&
                (secondEnded || wait >= 6000 || readAll(secondErrFile).find('\b') != std::string::npos))
                fs::remove(pause);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        firstStart.join();
        secondStart.join();
        return o;
    }
};

// The sync of the machine database's folder that SQLite makes once it has removed the commit's
// super-journal, its commit point (the change stands from then on), fails: the preload fails the
// third fdatasync of that folder (the first two, of the super-journal's and of the database
// journal's folder, SQLite makes as it writes them and ignores their result). The command ends as
// complete, its files and rows those of the new state, and says the error; the next run finds
// nothing to undo, and the extension installed again keeps one row. (Before, the command took
// the commit's error for a failure and undid its files while its rows stood: an upgrade left
// the rows of the new version over the files of the old, an installation a row without files,
// which a second installation doubled, a removal files without a row.)
TEST_P(SyncFailureTest, TheCommitPointFailingLeavesTheChangeWholeAndSaysSo) {
    std::string before, after, err;
    ASSERT_NO_FATAL_FAILURE(beforeAndAfter(before, after));
    const std::vector<std::string> commitPoint{"KITHARBOR_TEST_SYNC_CALLS=fdatasync",
                                               "KITHARBOR_TEST_SYNC_OF=" + khbFolder().string(),
                                               "KITHARBOR_TEST_SYNC_EIO=3"};
    EXPECT_EQ(0, withFailingSync(command(GetParam().command), commitPoint, err));
    EXPECT_NE(err.find(recordedDespite_), std::string::npos) << err;
    EXPECT_EQ(1, installer(none_, err));
    EXPECT_EQ(err.find("cut off"), std::string::npos) << err;
    EXPECT_EQ(tree(), after);
    EXPECT_TRUE(noJournals());
    EXPECT_EQ(databaseFolder(), "Khb.db Khb.lock ");
    ASSERT_EQ(0, installer(install("bunx-1.1.0"), err)) << err;
    EXPECT_EQ(output("sqlite3 '" + (khbFolder() / "Khb.db").string() + "' 'SELECT COUNT(*) FROM Tb_ExtBasicInfo'"),
              "1\n");
}

// The commit fails and its outcome cannot be read: the disk has begun to fail, and once a sync
// failed the operation's marker cannot be opened (EIO). At the commit point (the rows stand) and
// just before it (the sync of SQLite's super-journal: the rows do not), the command ends with a
// code and says that the next run tells, changing nothing more: neither its journal nor its
// steps undo a file. A start that still cannot read the marker says so and keeps the journal,
// and no command changes the extension meanwhile; the next run reads the marker and leaves the
// after or the before whole, saying which, and the extension installed again keeps one row.
// (Before, the steps' own undo ran after the journal was let go: an upgrade left the new rows
// over the new version's files without those new in it, an installation a row without files,
// which a second installation doubled; and a start that could not read the marker went on
// without a word.)
TEST_P(SyncFailureTest, TheCommitUntoldLeavesTheChangeWholeForTheNextRun) {
    std::string before, after, err;
    ASSERT_NO_FATAL_FAILURE(beforeAndAfter(before, after));
    const std::string markerUnreadable = "KITHARBOR_TEST_OPEN_EIO_IN=" + journals().string();
    const struct {
        const char* point;
        std::string syncOf;
        const char* failing;
        bool recorded;
    } points[] = {{"the commit point", khbFolder().string(), "KITHARBOR_TEST_SYNC_EIO=3", true},
                  {"before the commit point", (khbFolder() / "Khb.db-mj").string() + "*", "KITHARBOR_TEST_SYNC_EIO=1",
                   false}};
    for (const auto& point : points) {
        SCOPED_TRACE(point.point);
        EXPECT_NE(0, withFailingSync(command(GetParam().command),
                                     {"KITHARBOR_TEST_SYNC_CALLS=fdatasync", "KITHARBOR_TEST_SYNC_OF=" + point.syncOf,
                                      point.failing, markerUnreadable},
                                     err));
        EXPECT_EQ(err, "\bWhether the installer's database recorded the change cannot be told (disk I/O error); its "
                       "files stay as they are, and the next run completes the change or puts it back whole.\n");
        EXPECT_FALSE(noJournals());
        EXPECT_EQ(1, withFailingSync(none_, {markerUnreadable}, err));
        EXPECT_NE(err.find(" for Tool Host was cut off and cannot be undone yet: its record \"" + journals().string()),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("\" cannot be read, so whether its change was recorded cannot be told.\n"), std::string::npos)
            << err;
        const std::string left = tree();
        withFailingSync(command(GetParam().command), {markerUnreadable}, err);
        EXPECT_EQ(tree(), left) << err;
        EXPECT_FALSE(noJournals());
        EXPECT_EQ(1, installer(none_, err));
        EXPECT_NE(err.find(point.recorded ? " for Tool Host was cut off after it was recorded; the next run has "
                                            "completed it.\n"
                                          : " for Tool Host was cut off; "),
                  std::string::npos)
            << err;
        EXPECT_EQ(tree(), point.recorded ? after : before);
        EXPECT_TRUE(noJournals());
        EXPECT_EQ(databaseFolder(), "Khb.db Khb.lock ");
        ASSERT_EQ(0, installer(install("bunx-1.1.0"), err)) << err;
        EXPECT_EQ(output("sqlite3 '" + (khbFolder() / "Khb.db").string() + "' 'SELECT COUNT(*) FROM Tb_ExtBasicInfo'"),
                  "1\n");
        ASSERT_NO_FATAL_FAILURE(restore());
        if (HasFailure())
            return;
    }
}

// The same commit untold at the commit point, while a second start of the console hands its line
// over (the command held just before its commit, until the installer has taken the line): an
// install, a removal or a disable of the same extension. The installer carries the line out once
// the change has been left whole for the next run: the line changes nothing, says that the change
// waits for that run, and ends with its command's code of failure; the next run completes the
// change. (Before, a removal or a disable said that the extension cannot be found, which the list
// leaves out while its change waits, and a disable beside a waiting enable ended with 0, having
// done nothing.)
TEST_P(SyncFailureTest, ALineHandedOverAsTheCommitGoesUntoldSaysTheChangeWaits) {
    std::string before, after, err;
    ASSERT_NO_FATAL_FAILURE(beforeAndAfter(before, after));
    std::vector<std::string> untold = prefix_;
    for (const std::string& part :
         {std::string("/usr/bin/env"), std::string("LD_PRELOAD=" KITHARBOR_SYNC_FAILURE_PRELOAD),
          std::string("KITHARBOR_TEST_SYNC_CALLS=fdatasync"), "KITHARBOR_TEST_SYNC_OF=" + khbFolder().string(),
          std::string("KITHARBOR_TEST_SYNC_EIO=3"), "KITHARBOR_TEST_OPEN_EIO_IN=" + journals().string(),
          std::string("KITHARBOR_TEST_PAUSE_AT=rows"), "KITHARBOR_TEST_PAUSE_FILE=" + (base_ / "paused").string()})
        untold.push_back(part);
    const std::string waits = "\bA change of the extension \"BunX\" for Tool Host that this run could not finish waits "
                              "for the next run, which completes it or puts it back (whether the installer's database "
                              "recorded it cannot be told (disk I/O error)). ";
    const struct {
        const char* what;
        std::vector<std::string> line;
        int code;
        std::string closing;
    } lines[] = {{"an install", install("bunx-1.1.0"), 1, "The extension could not be installed.\n"},
                 {"a removal", remove("BunX", "1.1.0"), 2, "The extension could not be removed.\n"},
                 {"a disable", command(Cut::disable), 6, "The extension could not be disabled.\n"}};
    for (const auto& line : lines) {
        SCOPED_TRACE(line.what);
        const Overlap o = overlap(untold, command(GetParam().command), line.line);
        if (!o.held)
            FAIL() << "the installer did not pause before its commit: " << o.firstErr;
        EXPECT_NE(0, o.first) << o.firstErr;
        EXPECT_EQ(o.firstErr, "\bWhether the installer's database recorded the change cannot be told (disk I/O error); "
                              "its files stay as they are, and the next run completes the change or puts it back whole.\n");
        EXPECT_EQ(o.second, line.code) << o.secondErr;
        EXPECT_EQ(o.secondErr, waits + line.closing);
        EXPECT_FALSE(noJournals());
        EXPECT_EQ(1, installer(none_, err));
        EXPECT_NE(err.find(" for Tool Host was cut off after it was recorded; the next run has completed it.\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(tree(), after);
        EXPECT_TRUE(noJournals());
        ASSERT_NO_FATAL_FAILURE(restore());
        if (HasFailure())
            return;
    }
}

// Every sync call of the command failing in turn (the preload fails the N-th fsync, fdatasync or
// syncfs of the run, N = 1, 2, ... until the command makes fewer): the command is undone whole
// and fails naming the error, or it is complete; complete without a word only where the failed
// call cannot touch the change: a sync of a folder that SQLite makes as it creates a journal
// there and whose result it ignores, or one after the change was recorded (the database's
// tidying at the exit); a failure at the commit point is said. The next run finds the state the
// command left, nothing to undo. (Before, a failed sync of the install journal itself was lost:
// the commands went on and ended 0, the journal's promise that a cut finds its records broken in
// silence; steps whose journal entry could not be synced failed without a cause.)
TEST_P(SyncFailureTest, EverySyncCallFailingInTurnPutsTheChangeBackOrSaysSo) {
    std::string before, after, err;
    ASSERT_NO_FATAL_FAILURE(beforeAndAfter(before, after));
    const fs::path log = base_ / "sync.log";
    size_t recordedAt = 0, putBack = 0;
    for (size_t call = 1; call < 1000; ++call) {
        SCOPED_TRACE("sync call " + std::to_string(call) + " failing");
        fs::remove(log);
        const int code = withFailingSync(command(GetParam().command),
                                         {"KITHARBOR_TEST_SYNC_EIO=" + std::to_string(call),
                                          "KITHARBOR_TEST_SYNC_LOG=" + log.string()},
                                         err);
        const std::vector<SyncCall> calls = syncCalls(log);
        if (calls.size() < call) {
            EXPECT_EQ(0, code) << err;
            EXPECT_EQ(1, installer(none_, err));
            EXPECT_EQ(tree(), after);
            EXPECT_GT(recordedAt, 0u) << "the commit point was among the calls";
            EXPECT_GT(putBack, 5u);
            return;
        }
        const SyncCall& failed = calls[call - 1];
        SCOPED_TRACE(failed.kind + " of " + failed.path);
        std::string next;
        EXPECT_EQ(1, installer(none_, next));
        EXPECT_EQ(next.find("cut off"), std::string::npos) << next;
        const std::string now = tree();
        EXPECT_EQ(err.find("Not every file"), std::string::npos) << err;
        if (now == before) {
            ++putBack;
            EXPECT_NE(0, code) << err;
            EXPECT_TRUE(err.find("Input/output error") != std::string::npos ||
                        err.find("disk I/O error") != std::string::npos)
                << err;
        } else {
            EXPECT_EQ(now, after) << err;
            EXPECT_EQ(0, code) << err;
            if (err.find(recordedDespite_) != std::string::npos) {
                recordedAt = recordedAt == 0 ? call : recordedAt;
            } else {
                EXPECT_EQ(err.find_first_not_of('\b'), std::string::npos) << err;  // the UI's backspace alone
                EXPECT_TRUE((failed.kind == "fdatasync" && failed.folder) || recordedAt > 0);
            }
        }
        EXPECT_TRUE(noJournals());
        EXPECT_EQ(databaseFolder(), "Khb.db Khb.lock ");
        if (now != before) {
            ASSERT_NO_FATAL_FAILURE(restore());
        }
        if (HasFailure())
            return;
    }
    ADD_FAILURE() << "the command never ran to its end";
}

// An installation, an upgrade, a removal, a disable and an enable on one file system; the upgrade
// also with HOME and TMPDIR each on a tmpfs of its own.
INSTANTIATE_TEST_SUITE_P(Commands, SyncFailureTest,
                         ::testing::Values(CutCase{Cut::install, false, false}, CutCase{Cut::upgrade, false, false},
                                           CutCase{Cut::remove, false, false}, CutCase{Cut::disable, false, false},
                                           CutCase{Cut::enable, false, false}, CutCase{Cut::upgrade, true, true}),
                         cutName);

// The upgrade to 1.2.0 whose commit failed just before its commit point as the disk began to
// fail, its marker unreadable: the change is left whole for the next run (the rows of 1.1.0, the
// files of 1.2.0). A later start on the disk that still fails cannot read the marker either: it
// says so and keeps the change waiting; a start that can read it puts 1.1.0 back.
class WaitingChangeTest : public SyncFailureTest {
protected:
    // The prefix of a run on the disk that still fails (no journal's marker can be opened), then `more`.
    std::vector<std::string> failingDisk(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> prefix = prefix_;
        prefix.insert(prefix.end(), {"/usr/bin/env", "LD_PRELOAD=" KITHARBOR_SYNC_FAILURE_PRELOAD,
                                     "KITHARBOR_TEST_OPEN_EIO_IN=" + journals().string()});
        prefix.insert(prefix.end(), more.begin(), more.end());
        return prefix;
    }
    // A later start on that disk, held once its start-up is done (overlap).
    std::vector<std::string> heldLater() const {
        return failingDisk({"KITHARBOR_TEST_PAUSE_AT=scanned", "KITHARBOR_TEST_PAUSE_FILE=" + (base_ / "paused").string()});
    }
    // Leaves the upgrade waiting; `left` gets the state it leaves.
    void leaveUpgradeWaiting(std::string& left) {
        std::string err;
        EXPECT_NE(0, withFailingSync(command(Cut::upgrade),
                                     {"KITHARBOR_TEST_SYNC_CALLS=fdatasync",
                                      "KITHARBOR_TEST_SYNC_OF=" + (khbFolder() / "Khb.db-mj").string() + "*",
                                      "KITHARBOR_TEST_SYNC_EIO=1", "KITHARBOR_TEST_OPEN_EIO_IN=" + journals().string()},
                                     err));
        ASSERT_FALSE(noJournals()) << err;
        left = tree();
    }
    // Whether `err` is all that a line handed over to a start that found the change waiting is
    // told: that the change cannot be undone yet, as the start itself says it, then `closing`.
    bool toldItWaits(const std::string& err, const std::string& closing) const {
        const std::string head = "\bA change of the extension \"BunX\" for Tool Host was cut off and cannot be undone "
                                 "yet: its record \"" + journals().string() + "/";
        const std::string tail = ".db\" cannot be read, so whether its change was recorded cannot be told. " + closing;
        return err.size() > head.size() + tail.size() && err.compare(0, head.size(), head) == 0 &&
               err.compare(err.size() - tail.size(), tail.size(), tail) == 0 && err.find('\n') == err.size() - 1;
    }
    struct Line {
        const char* what;
        std::vector<std::string> line;
        int code;
        std::string closing;
    };
    std::vector<Line> lines() const {
        return {{"a removal", remove("BunX", "1.1.0"), 2, "The extension could not be removed.\n"},
                {"a disable", command(Cut::disable), 6, "The extension could not be disabled.\n"}};
    }
    const std::string undone_ = " for Tool Host was cut off; ";
};

// A removal, a disable and an enable that a second start hands over to a later start on the
// failing disk (held once its start-up is done, until it has taken the line): the line changes
// nothing, is told that the change cannot be undone yet, as the start says it, and ends with its
// command's code of failure. The next run, which reads the marker, puts 1.1.0 back. (Before, each
// was told that the extension "bunx.kti" cannot be found while its row and files stood: the
// journal on disk did not name the installation file, by which a line names the extension, and
// the list leaves the extension out while its change waits.)
TEST_P(WaitingChangeTest, ALineHandedOverToALaterStartThatFindsTheChangeWaitingIsToldSo) {
    std::string before, after, left, err;
    ASSERT_NO_FATAL_FAILURE(beforeAndAfter(before, after));
    ASSERT_NO_FATAL_FAILURE(leaveUpgradeWaiting(left));
    std::vector<Line> handed = lines();
    handed.push_back({"an enable", command(Cut::enable), 1, "The extension could not be enabled.\n"});
    for (const Line& line : handed) {
        SCOPED_TRACE(line.what);
        const Overlap o = overlap(heldLater(), none_, line.line);
        if (!o.held)
            FAIL() << "the later start did not hold after its start-up: " << o.firstErr;
        EXPECT_EQ(1, o.first) << o.firstErr;
        EXPECT_NE(o.firstErr.find(" for Tool Host was cut off and cannot be undone yet: its record"), std::string::npos)
            << o.firstErr;
        EXPECT_EQ(o.second, line.code) << o.secondErr;
        EXPECT_TRUE(toldItWaits(o.secondErr, line.closing)) << o.secondErr;
        EXPECT_EQ(tree(), left);
        EXPECT_FALSE(noJournals());
    }
    EXPECT_EQ(1, installer(none_, err));
    EXPECT_NE(err.find(undone_), std::string::npos) << err;
    EXPECT_EQ(tree(), before);
    EXPECT_TRUE(noJournals());
}

// The same lines started 0, 50 and 100 ms after a later start on the failing disk begins (held
// once its start-up is done, until the line is taken or has ended), 20 rounds each. Whichever of
// the two takes the installer's window, the line is never told that the extension cannot be found
// while its row and files stand: it reaches the start that cannot read the marker and is told that
// the change waits, with its command's code, changing nothing; or its own start, which can read
// the marker, puts 1.1.0 back and the line is then carried out (0).
TEST_P(WaitingChangeTest, ALineHandedOverAsALaterStartBeginsIsToldTheChangeWaitsOrIsCarriedOutOnceItIsUndone) {
    std::string before, after, left, err;
    ASSERT_NO_FATAL_FAILURE(beforeAndAfter(before, after));
    // What each line leaves when it is carried out on 1.1.0.
    const std::vector<Line> all = lines();
    std::vector<std::string> done;
    for (const Line& line : all) {
        ASSERT_EQ(0, installer(line.line, err)) << err;
        done.push_back(tree());
        ASSERT_NO_FATAL_FAILURE(restore());
    }
    ASSERT_NO_FATAL_FAILURE(leaveUpgradeWaiting(left));
    for (size_t which = 0; which < all.size(); ++which) {
        const Line& line = all[which];
        for (const int delay : {0, 50, 100}) {
            int waited = 0, carriedOut = 0;
            for (int round = 0; round < 20; ++round) {
                SCOPED_TRACE(std::string(line.what) + ", " + std::to_string(delay) + " ms after, round " +
                             std::to_string(round));
                const Overlap o = overlap(heldLater(), none_, line.line, std::chrono::milliseconds(delay));
                const std::string& secondErr = o.secondErr;
                EXPECT_EQ(1, o.first) << o.firstErr;
                EXPECT_EQ(secondErr.find("cannot be found"), std::string::npos) << secondErr;
                if (o.second == line.code && toldItWaits(secondErr, line.closing)) {
                    ++waited;
                    EXPECT_EQ(tree(), left);
                    EXPECT_FALSE(noJournals());
                } else {
                    ++carriedOut;
                    EXPECT_EQ(0, o.second) << secondErr;
                    EXPECT_NE(secondErr.find(undone_), std::string::npos) << secondErr;
                    EXPECT_EQ(tree(), done[which]);
                    EXPECT_TRUE(noJournals());
                    ASSERT_NO_FATAL_FAILURE(restore());
                    ASSERT_NO_FATAL_FAILURE(leaveUpgradeWaiting(left));
                }
                if (HasFailure())
                    return;
            }
            // How the rounds went, in the test's report.
            RecordProperty(std::string(line.what) + " " + std::to_string(delay) + " ms after",
                           "told it waits " + std::to_string(waited) + ", carried out " + std::to_string(carriedOut));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Upgrade, WaitingChangeTest, ::testing::Values(CutCase{Cut::upgrade, false, false}), cutName);
#endif

// HOME (the journals and the user database) on a file system of 8 MiB that an upgrade of 5,000
// files fills with the copies it keeps (the host's folder on another file system): the upgrade
// fails as an installation naming the folder, says that every file is back, and leaves the old
// version with its rows and no journal or copy. Cut off before its undo, the journal it leaves on
// the full disk is undone and removed by the next run.
class FullJournalTest : public CommandRecoveryTest {
protected:
    void upgrade(const char* killedAtPoint) {
        std::vector<std::pair<std::string, size_t>> files;
        for (int i = 0; i < 5000; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%05d.txt", i);
            files.emplace_back(name, 1500);
        }
        ASSERT_NO_FATAL_FAILURE(makePackage("Full", "1.0.0", files));
        ASSERT_NO_FATAL_FAILURE(makePackage("Full", "2.0.0", files));
        const fs::path home = base_ / "home";
        const std::string saved = (base_ / "home-saved").string();
        PrivateMounts mounts({{home, "8m", "0755", "cp -a '" + home.string() + "' '" + saved + "'",
                               "cp -a '" + saved + "/.' '" + home.string() + "/'"}});
        ASSERT_TRUE(mounts.ready());
        commandPrefix_ = mounts.Prefix();
        std::string err;
        ASSERT_EQ(0, harborcli(install("full-1.0.0"), err)) << err;
        if (killedAtPoint == nullptr) {
            EXPECT_EQ(1, harborcli(install("full-2.0.0"), err));
            EXPECT_NE(err.find("\"" + journals().string() + "\" " + noRoom_ + ". The extension could not be installed.\n"),
                      std::string::npos)
                << err;
            EXPECT_NE(err.find("Every file the failed change had changed is back as it was.\n"), std::string::npos) << err;
        } else {
            killedAt(killedAtPoint, install("full-2.0.0"));
            EXPECT_FALSE(fs::is_empty(mounts.Inside(journals())));
            EXPECT_EQ(1, harborcli(none_, err));
            EXPECT_EQ(err.find(reinstallationUndone("Full")), 0u) << err;
        }
        EXPECT_TRUE(fs::is_empty(mounts.Inside(journals()))) << "no journal or copy is left";
        EXPECT_EQ(holds(ext(), "1.0.0", files), wholeText(files));
        EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Full|1.0.0|5000\n");
        commandPrefix_.clear();
    }
};

TEST_F(FullJournalTest, AnUpgradeWhoseJournalFillsItsDiskPutsEverythingBackAndLeavesNoJournal) {
    upgrade(nullptr);
}

TEST_F(FullJournalTest, AJournalLeftOnAFullDiskIsUndoneAndRemovedByTheNextRun) { upgrade("undo"); }

// Root installs a package of 1,500 folders into a folder of the host that the user nobody may
// change; after 52 of them, nobody renames the folder and makes an empty one in its place, or
// puts a link there. The installation fails naming the folder that moved and rolls back: no
// row, and nothing of it where its rows would say.
TEST_F(CommandRecoveryTest, AFolderMovedByAnotherUserDuringAnInstallationIsNoticed) {
    ASSERT_NO_FATAL_FAILURE(makePackage("Many", "1.0.0", manyFolders(1500)));
    openWayTo(ext());
    const fs::path many = ext() / "Many", moved = ext() / "Many.moved";
    for (const char* swap : {"mkdir", "ln -s Many.moved"}) {
        SCOPED_TRACE(swap);
        fs::remove_all(many);
        fs::remove_all(moved);
        fs::create_directories(many);
        fs::permissions(ext(), fs::perms::all);
        fs::permissions(many, fs::perms::all);
        std::string err;
        EXPECT_EQ(1, pausedForNobody("write:52", std::string("mv Many Many.moved && ") + swap + " Many",
                                     install("many-1.0.0"), err));
        EXPECT_NE(err.find(manyMoved()), std::string::npos) << err;
        EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
        EXPECT_TRUE(!fs::is_directory(many) || fs::is_symlink(many) || fs::is_empty(many));
    }
}

// The same swaps of another user's, in an installation and in a removal, each paused after its
// 52nd file while nobody moves the folder away, and puts a folder, a link or a file in its place
// or nothing: every command that fails names the folder that moved, and an undo that cannot
// finish names the file it could not reach and why (before, installations and removals ended
// with only "The extension could not be installed." or "... could not be removed.", or an undo
// cut off "for a file that cannot be written"). Once the folder is back, the next run finishes
// the undo: no row of the installation, the removed extension whole again.
TEST_F(CommandRecoveryTest, EveryCommandFailingInAFolderSwapNamesItsCause) {
    const auto files = manyFolders(300);
    ASSERT_NO_FATAL_FAILURE(makePackage("Many", "1.0.0", files));
    openWayTo(ext());
    fs::permissions(ext(), fs::perms::all);
    const fs::path many = ext() / "Many", moved = ext() / "Many.moved";
    const auto whole = [&] {
        int count = 0;
        for (const auto& [file, size] : files)
            count += readAll(ext() / file) == content(file, "1.0.0", size);
        return count;
    };
    std::string err;
    for (const bool removal : {false, true}) {
        for (const char* swap : {"", " && mkdir Many", " && ln -s Many.moved Many", " && touch Many"}) {
            SCOPED_TRACE(std::string(removal ? "a removal" : "an installation") + ", mv Many Many.moved" + swap);
            if (removal) {
                ASSERT_EQ(0, harborcli(install("many-1.0.0"), err)) << err;
            }
            EXPECT_EQ(removal ? 2 : 1,
                      pausedForNobody(removal ? "remove:52" : "write:52", std::string("mv Many Many.moved") + swap,
                                      removal ? remove("Many", "1.0.0") : install("many-1.0.0"), err));
            EXPECT_NE(err.find(manyMoved()), std::string::npos) << err;
            std::istringstream lines(err);
            for (std::string line; std::getline(lines, line);) {
                EXPECT_NE(line, "\bThe extension could not be installed.");
                EXPECT_NE(line, "\bThe extension could not be removed.");
                EXPECT_EQ(line.find("(a file cannot be written)"), std::string::npos) << line;
            }
            // The folder back where it was: the next run finishes the undo.
            fs::remove(many);
            fs::rename(moved, many);
            EXPECT_EQ(1, harborcli(none_, err));
            EXPECT_TRUE(fs::is_empty(journals())) << err;
            if (removal) {
                EXPECT_EQ(whole(), 300) << err;
                EXPECT_EQ(rows(khbFolder() / "Khb.db"), "Many|1.0.0|300\n");
                ASSERT_EQ(0, harborcli(remove("Many", "1.0.0"), err)) << err;
                EXPECT_EQ(whole(), 0);
            }
            EXPECT_EQ(rows(khbFolder() / "Khb.db"), "");
            fs::remove_all(many);
        }
    }
}
}  // namespace
#endif  // HARBORCLI_PROGRAM
