// What the tests of the real program share: the program copied into a scratch root with the
// shipped content, resource library and databases (ProgramTest); the console front end and a
// host registered in the installed-products store (HarborcliTest); a second user, "nobody",
// acting on the same machine (SecondUserTest).
#pragma once

#include "kitharbor/tests/ProductInfoFixture.h"
#include "platform/testsupport/Processes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace program_test {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
protected:
    // The scratch folder that holds the root, the home folder and the runtime folder.
    virtual fs::path scratchFolder() { return fs::current_path(); }
    void SetUp() override {
        base_ = scratchFolder();
        app_ = base_ / "root" / "c" / "app";
        fs::create_directories(app_);
        fs::create_directories(base_ / "run");
        fs::permissions(base_ / "run", fs::perms::owner_all);
        fs::copy_file(KITHARBOR_PROGRAM, app_ / "kitharbor");
        fs::permissions(app_ / "kitharbor", fs::perms::owner_all);
        fs::copy_file(KITHARBOR_CONTENT, app_ / "Kitharbor.kvc");
        fs::copy_file(KITHARBOR_RESOURCES, app_ / "libkhbres.so");
        fs::copy(KITHARBOR_DB, app_ / "DB", fs::copy_options::recursive);
        std::ofstream(app_ / "KhbLog.YES") << "";
        // The log file is made in its folder only when the folder exists (as after a first run).
        fs::create_directories(base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6");
    }
    // The lines of the program's log (the log switch lies in the application folder).
    std::vector<std::string> logLines() {
        std::ifstream in(base_ / "home" / ".config" / "Talvo" / "Kitharbor Nv6" / "Kitharbor.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    size_t countLines(const std::string& part) {
        size_t n = 0;
        for (const std::string& line : logLines()) n += line.find(part) != std::string::npos;
        return n;
    }
    // Runs the program from `folder`; answers its exit code, standard error in `err`.
    int run(const std::vector<std::string>& args, std::string& err, const fs::path& folder,
            const std::string& programName = "kitharbor") {
        return runAfter(commandPrefix_, args, err, folder, programName);
    }
    // The same with `prefix` in place of commandPrefix_ (for runs that overlap).
    int runAfter(const std::vector<std::string>& prefix, const std::vector<std::string>& args, std::string& err,
                 const fs::path& folder, const std::string& programName = "kitharbor") {
        std::vector<std::string> env = {"TALVO_SHELL_ROOT=" + (base_ / "root").string(),
                                        "HOME=" + (base_ / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (base_ / "run").string(),
                                        "XDG_CONFIG_HOME=" + (base_ / "home" / ".config").string(),
                                        "XDG_DATA_HOME=" + (base_ / "home" / ".local" / "share").string(),
                                        "PATH=/usr/bin:/bin"};
        // A test's own values come first: they replace the ones above.
        env.insert(env.begin(), extraEnv_.begin(), extraEnv_.end());
        std::vector<std::string> argv = prefix;
        argv.push_back((app_ / programName).string());
        argv.insert(argv.end(), args.begin(), args.end());
        return spawn(argv, env, folder, programName == "harborcli", err);
    }
    // Runs `argv` with the environment `env` from `folder`; answers its exit code (-1 when it did
    // not end normally), its standard error in `err` (with its standard output when `relayed`,
    // as harborcli relays the program's output on its standard output).
    int spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& folder, bool relayed,
              std::string& err) {
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const std::string errFile = (base_ / ("err" + std::to_string(++runs_))).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (relayed)
            posix_spawn_file_actions_adddup2(&actions, 2, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t pid = 0;
        EXPECT_EQ(0, posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()));
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        wait4(pid, &status, 0, &lastUsage_);
        std::ifstream in(errFile, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        err = s.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Puts the resource library beside the program, registers the host "Tool" (C:\\apps\\Tool)
    // in the installed-products store the library reads, and makes its program and its
    // "KhbxConfig.xml" (display name `displayName`, the variable elements `variables`).
    void registerTool(const std::string& displayName, const std::string& variables = "") {
        fs::copy_file(TALVO_STROQUE_LIBRARY, app_ / "libtalvo_stroque.so");
        extraEnv_.push_back("TALVO_STROQUE_DATABASE=" + product_test::Installed::path().string());
        {
            product_test::Installed store;
            store.set("/talvo/corvanetalk/tool-12.0", "Path", "C:\\apps\\Tool\\Tool.exe");
            const int32_t id = store.product("Tool");
            store.payload(id, "{Tool}", "normal", "en_US", "C:\\apps\\Tool\\x.xml", "C:\\apps\\Tool");
        }
        const fs::path tool = base_ / "root" / "c" / "apps" / "Tool";
        fs::create_directories(tool);
        std::ofstream(tool / "Tool.exe") << "";
        std::ofstream(tool / "KhbxConfig.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration><VariableForKhb><Data>"
               "<productname>Tool</productname><productversion>12.0.3</productversion>"
               "<displayname>" << displayName << "</displayname><familyname>Tools</familyname>"
               "<supportedinsuite>Nv6</supportedinsuite><binaryname>Tool</binaryname>"
            << variables << "</Data></VariableForKhb></Configuration>\n";
    }
    fs::path base_, app_;
    // What the program run last used, with the programs it waited for (harborcli's kitharbor).
    rusage lastUsage_{};
    std::vector<std::string> extraEnv_;
    // Put before every program the test runs (a program that runs it in another mount namespace).
    std::vector<std::string> commandPrefix_;
    std::atomic<int> runs_{0};
};

// A sqlite3 process that holds a read transaction on a database from its start until it lets go,
// after the statements `first` (their output ignored). It runs as `user` when one is given:
// "nobody" (with the group nogroup), or a numeric user id of no user of the machine's, in no
// group, which opens the database read-only, as any local user may try; such a reader may be
// refused (holds() false), the others must open it.
class Reader {
public:
    explicit Reader(const fs::path& database, const std::string& user = "", const std::string& first = "") {
        int in[2], out[2];
        EXPECT_EQ(0, ::pipe(in));
        EXPECT_EQ(0, ::pipe(out));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const bool outsider = !user.empty() && user != "nobody";
        const std::string path = outsider ? "file:" + database.string() + "?mode=ro" : database.string();
        const std::string uid = "--reuid=" + user, gid = "--regid=" + (user == "nobody" ? "nogroup" : user);
        std::vector<const char*> argv;
        if (!user.empty())
            argv = {"setpriv", uid.c_str(), gid.c_str(), "--clear-groups"};
        argv.insert(argv.end(), {"sqlite3", path.c_str(), nullptr});
        EXPECT_EQ(0, posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ));
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        // The transaction is open once the line after its read comes back; a sqlite3 that ends
        // first (refused) closes its output.
        const std::string begin = first + "begin; select count(*) from Tb_ExtBasicInfo; select 'open';\n";
        std::signal(SIGPIPE, SIG_IGN);  // a refused reader may have ended already
        const ssize_t written = ::write(to_, begin.data(), begin.size());
        if (!outsider) {
            EXPECT_EQ(ssize_t(begin.size()), written);
        }
        for (char c = 0; answer_.find("open\n") == std::string::npos; answer_ += c) {
            pollfd ready{from_, POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1 || ::read(from_, &c, 1) != 1) {
                if (!outsider)
                    ADD_FAILURE() << "sqlite3 did not read: " << answer_;
                return;
            }
        }
        holds_ = true;
    }
    bool holds() const { return holds_; }
    // What sqlite3 wrote until the transaction was open, or until it ended.
    const std::string& answer() const { return answer_; }
    ~Reader() { letGo(); }
    void letGo() {
        if (pid_ <= 0)
            return;
        const std::string end = "commit;\n";
        if (holds_) {
            EXPECT_EQ(ssize_t(end.size()), ::write(to_, end.data(), end.size()));
        }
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
    bool holds_ = false;
    std::string answer_;
};

// The process whose program file is `program` (one of this test's own children), in `state` when
// one is given ('T': stopped); 0 when there is none. Other processes of the machine may end
// while /proc is read: they are passed over.
inline pid_t processOf(const fs::path& program, char state = 0) {
    for (const pid_t pid : suite::test::runningProcesses()) {
        if (suite::test::processProgram(pid) != program.string())
            continue;
        if (state == 0)
            return pid;
        const auto fields = suite::test::processStatFields(pid);
        if (fields && !fields->empty() && (*fields)[0] == std::string(1, state))
            return pid;
    }
    return 0;
}

#ifdef HARBORCLI_PROGRAM
// The console end to end: a host in the application list, a KTZ made with the zip tool,
// harborcli running the program; the files under the host and the rows in the machine database.
class HarborcliTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        fs::copy_file(HARBORCLI_PROGRAM, app_ / "harborcli");
        registerTool("Tool Host", "<Variable key=\"$q\" value=\"C:\\apps\\Tool\\Ext\"/>");
        c_ = base_ / "root" / "c";
        tool_ = c_ / "apps" / "Tool";
        fs::create_directories(tool_ / "Ext");
        source_ = base_ / "src";
        fs::create_directories(source_);
        std::ofstream(source_ / "e.txt") << "text";
        std::ofstream(source_ / "e.kti") << toolManifest("E", "<file source=\"e.txt\" destination=\"$q\" />");
        fs::create_directories(c_ / "pkg");
    }
    // The output of a shell command (sqlite3 queries), with its exit code checked.
    static std::string output(const std::string& command) {
        FILE* pipe = ::popen(command.c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        if (pipe == nullptr)
            return {};
        std::string found;
        char line[256];
        while (std::fgets(line, sizeof line, pipe) != nullptr) found += line;
        EXPECT_EQ(0, ::pclose(pipe)) << command;
        return found;
    }
    // The machine database.
    fs::path khb() const { return c_ / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB" / "Khb.db"; }
    std::string machine(const std::string& sql) { return output("sqlite3 '" + khb().string() + "' \"" + sql + "\""); }
    // How many rows the machine database has for the extension `name`.
    std::string rowsOf(const std::string& name) {
        return machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = '" + name + "'");
    }
    // How many entries the host's extension folder holds.
    long entriesInExt() const { return long(std::distance(fs::directory_iterator(tool_ / "Ext"), fs::directory_iterator())); }
    // Runs the console front end from the test's folder.
    int harborcli(const std::vector<std::string>& args, std::string& err) { return run(args, err, base_, "harborcli"); }
    std::string readText(const fs::path& file) {
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        return text;
    }
    // Every regular file under the scratch drive whose name starts with `prefix` (an extension's
    // installed files, its flag copy and its store copies), relative to the drive.
    std::vector<std::string> extensionFiles(const std::string& prefix = "e.") {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(c_)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.rfind(prefix, 0) == 0 && entry.path().parent_path() != c_ / "pkg")
                found.push_back(fs::relative(entry.path(), c_).generic_string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }
    // A package made with the zip tool from the files of `folder`.
    void zipFolder(const fs::path& folder, const fs::path& package) {
        fs::remove(package);
        const std::string zip = "cd '" + folder.string() + "' && zip -q -r '" + package.string() + "' .";
        ASSERT_EQ(0, std::system(zip.c_str()));
    }
    // A one-file extension `name` ("F" with the file "f.txt" and the installation file "f.kti").
    fs::path extensionSource(const std::string& name) {
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const fs::path folder = base_ / ("src-" + lower);
        fs::create_directories(folder);
        std::ofstream(folder / (lower + ".txt")) << "text of " << name;
        std::ofstream(folder / (lower + ".kti"))
            << toolManifest(name, "<file source=\"" + lower + ".txt\" destination=\"$q\" />");
        return folder;
    }
    // The package C:\pkg\<lower name>.ktz of the extension `name` (version 1.0.0) whose files (their
    // names and contents) all go to the host's extension folder, made from base_/src-<lower name>.
    void makeFilesPackage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const fs::path folder = base_ / ("src-" + lowered(name));
        fs::create_directories(folder);
        std::string entries;
        for (const auto& [file, text] : files) {
            std::ofstream(folder / file) << text;
            entries += "<file source=\"" + file + "\" destination=\"$q\" />";
        }
        std::ofstream(folder / (lowered(name) + ".kti")) << toolManifest(name, entries);
        ASSERT_NO_FATAL_FAILURE(zipFolder(folder, c_ / "pkg" / (lowered(name) + ".ktz")));
    }
    // The installation file of the command extension `name` (version 1.0.0) for Tool 12 to 13 whose
    // <files> element holds `files`.
    static std::string toolManifest(const std::string& name, const std::string& files) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"" + name +
               "\" version=\"1.0.0\" type=\"Command\">\n<author name=\"Me\" />\n<products><product name=\"Tool\" "
               "version=\"12\" maxversion=\"13\" primary=\"true\" /></products>\n<files>" +
               files + "</files>\n</dorvantis-extension>\n";
    }
    static std::string lowered(std::string name) {
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return name;
    }
    // The extension "E" installed beside the package of "Many" (20 files m0.js ... m19.js), with
    // a temporary folder of the test's own: what a start lists there is the same in every run.
    const std::vector<std::string> installMany_{"-suppress", "-install", "package=C:\\pkg\\many.ktz",
                                                "product=Tool Host"};
    const std::vector<std::string> removeMany_{"-suppress", "-remove", "product=Tool Host", "extension=many.kti",
                                               "version=1.0.0"};
    void installEBesideManyPackage() {
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < 20; ++i) files.emplace_back("m" + std::to_string(i) + ".js", "file " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(makeFilesPackage("Many", files));
        ASSERT_NO_FATAL_FAILURE(zipFolder(source_, c_ / "pkg" / "e.ktz"));
        fs::create_directories(base_ / "tmp");
        extraEnv_.push_back("TMPDIR=" + (base_ / "tmp").string());
        std::string err;
        ASSERT_EQ(0, harborcli({"-suppress", "-install", "package=C:\\pkg\\e.ktz", "product=Tool Host"}, err)) << err;
    }
    fs::path c_, tool_, source_;
};

// A second user, "nobody", who shares the machine's folders (the journals' folder is open to
// every user; the folders on the way to it are opened for the test). Only root can act as that
// user, so these tests run as root (as CI does).
class SecondUserTest : public HarborcliTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "acting as a second user needs root: run this test as root";
        HarborcliTest::SetUp();
        zipFolder(source_, c_ / "pkg" / "e.ktz");
        victim_ = tool_ / "Keep";
        fs::create_directories(victim_ / "inner");
        host_ = tool_ / "Ext" / "h.txt";
        std::ofstream(host_) << "the host's own";
    }
    // Lets the second user pass through every folder from the test's folder down to `folder`.
    void openWayTo(const fs::path& folder) {
        for (fs::path p = folder; p != base_.parent_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    }
    // Runs a shell script as the user nobody.
    void asNobody(const std::string& script) {
        const fs::path file = base_ / ("nobody" + std::to_string(++scripts_) + ".sh");
        std::ofstream(file) << "set -e\n" << script << "\n";
        fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
        const std::string command =
            "setpriv --reuid=nobody --regid=nogroup --clear-groups /bin/sh '" + file.string() + "'";
        ASSERT_EQ(0, std::system(command.c_str())) << script;
    }
    // A journal naming the victim folder as a path the installation made, and the host's file as
    // one it replaced, whose copy is `copy` ("1" in the copies folder; an earlier version wrote
    // the copy's whole path).
    std::string journalText(const std::string& copy = "1") {
        return "kitharbor install journal 1\nextension\tX\nproduct\tY\nnew\t" + victim_.string() + "\nsaved\t" +
               host_.string() + "\t" + copy + "\n";
    }
    std::string readAll(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::string ignoredLine(const std::string& windowsPath) {
        return "\"" + windowsPath + "\" is ignored: another user owns it or can change it.\n";
    }
    // Makes the second user a member of the machine's installers, as a machine shared by a group
    // is set up: everything below the root (made by a first run of root's) belongs to the
    // second user's group ("nogroup"), open to the group, its folders setgid so that what is
    // made in them later belongs to the group too; both users make what they make open to the
    // group (umask 002), so that either can remove what the other installed. Other users get
    // nothing new. With `firstRun` false the machine is fresh: no run of root's made anything.
    void shareMachine(bool firstRun = true) {
        if (firstRun) {
            std::string err;
            ASSERT_EQ(1, run({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, err, base_,
                             "harborcli"))
                << err;
        }
        openWayTo(base_);
        constexpr fs::perms group = fs::perms::group_read | fs::perms::group_write;
        const auto toGroup = [&](const fs::path& path, bool folder) {
            ASSERT_EQ(0, ::lchown(path.c_str(), static_cast<uid_t>(-1), 65534)) << path;
            fs::permissions(path, folder ? group | fs::perms::group_exec | fs::perms::set_gid : group,
                            fs::perm_options::add);
        };
        toGroup(base_ / "root", true);
        for (const auto& entry : fs::recursive_directory_iterator(base_ / "root"))
            if (!entry.is_symlink())
                toGroup(entry.path(), entry.is_directory());
        for (const char* program : {"kitharbor", "harborcli"})
            fs::permissions(app_ / program, fs::perms::group_exec, fs::perm_options::add);
        ASSERT_NO_FATAL_FAILURE(makeNobodysHome());
        previousMask_ = ::umask(002);
        shared_ = true;
    }
    // The second user's home, runtime folder and installed-products store.
    void makeNobodysHome() {
        const fs::path home = base_ / "nobody";
        fs::create_directories(home / ".config" / "Talvo" / "Kitharbor Nv6");
        fs::create_directories(home / "run");
        fs::copy_file(product_test::Installed::path(), home / "installed.db", fs::copy_options::overwrite_existing);
        for (const auto& entry : fs::recursive_directory_iterator(home))
            ASSERT_EQ(0, ::lchown(entry.path().c_str(), 65534, 65534));
        ASSERT_EQ(0, ::chown(home.c_str(), 65534, 65534));
        fs::permissions(home / "run", fs::perms::owner_all);
    }
    void TearDown() override {
        if (shared_)
            ::umask(previousMask_);
        HarborcliTest::TearDown();
    }
    // Runs harborcli as nobody, with a home, runtime folder and installed-products store of its
    // own, on the machine shareMachine opened.
    int harborcliAsNobody(const std::vector<std::string>& args, std::string& err) {
        const fs::path home = base_ / "nobody";
        std::vector<std::string> argv = commandPrefix_;
        for (const char* part : {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"})
            argv.push_back(part);
        argv.push_back((app_ / "harborcli").string());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = nobodyEnv_;
        env.insert(env.end(),
                   {"TALVO_SHELL_ROOT=" + (base_ / "root").string(), "HOME=" + home.string(),
                    "XDG_RUNTIME_DIR=" + (home / "run").string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                    "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                    "TALVO_STROQUE_DATABASE=" + (home / "installed.db").string(), "PATH=/usr/bin:/bin"});
        return spawn(argv, env, home, true, err);
    }
    fs::path victim_, host_;
    // Put before the environment of the second user's runs (a test's own values).
    std::vector<std::string> nobodyEnv_;
    int scripts_ = 0;
    bool shared_ = false;
    mode_t previousMask_ = 022;
};
#endif  // HARBORCLI_PROGRAM

}  // namespace program_test
