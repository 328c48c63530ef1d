// Unpacking a package of 5,000 small files: CDorvOS::UnzipToFolder against `unzip -qq` on the
// same archive, both in real (wall-clock) time, since the tool runs as a child process whose
// time the parent's CPU clock does not see. Each iteration runs both, in turns first, and the
// counter "ratio" is our time over the tool's: 1 or below is at par or better.
//
// Installing a package of 5,000 files with the console installer on the sample host (the one
// scripts/register-sample-host.sh makes from this build; harborcli needs its programs built)
// against `unzip -qq` of the same package, in the same way; each iteration removes the
// installed extension again, untimed. "ratio" is the installation's time over the tool's.
//
// Removing that extension again with the console installer against `rm -rf` of a folder that
// holds the same 5,000 files (unpacked by `unzip`, untimed), in the same way; each iteration
// installs the extension first, untimed. "ratio" is the removal's time over the tool's.
//
// Installing that package with the temporary folder (TMPDIR, where the package is unpacked) on a
// tmpfs (/dev/shm: each file's move into the host's folder is a copy), against the same
// installation with the temporary folder on the host's file system (a rename), side by side in
// each iteration, in turns first; each installation is removed again, untimed. "ratio" is the
// tmpfs installation's time over the other's.
//
// KITHARBOR_BENCH_HOME, when set, names an empty folder that serves as the sample host's home
// (where the journals and their copies lie): one on another file system than the host's, as with
// a separate /home (a tmpfs or a loop-mounted ext4 in a private mount namespace, `unshare -m`).
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/shell/ShellFolders.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 50;
constexpr int kFilesPerFolder = 100;

fs::path g_machine;  // the temporary folder, removed by main

// A machine root with C:\src holding the files and C:\pkg.zip made from it.
const fs::path& machine() {
    if (g_machine.empty()) {
        char pattern[] = "/tmp/pkg-bench-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (made == nullptr)
            std::abort();
        g_machine = made;
        platform::shell::setRoot(g_machine);
        for (int f = 0; f < kFolders; ++f) {
            const fs::path folder = g_machine / "c" / "src" / ("folder" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                std::ofstream out(folder / ("file" + std::to_string(i) + ".txt"), std::ios::binary);
                for (int line = 0; line < 20; ++line)
                    out << "folder " << f << " file " << i << " line " << line << '\n';
            }
        }
        if (!CDorvOS::ZipFolder(u"C:\\pkg.zip", u"C:\\src"))
            std::abort();
    }
    return g_machine;
}

using Clock = std::chrono::steady_clock;

double ourUnpack() {
    const auto start = Clock::now();
    const bool ok = CDorvOS::UnzipToFolder(u"C:\\pkg.zip", u"C:\\out");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ok ? seconds : -1;
}

double toolUnpack(const std::string& zip, const std::string& out) {
    const char* argv[] = {"unzip", "-qq", "-o", zip.c_str(), "-d", out.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    const bool ok = posix_spawnp(&pid, "unzip", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ok ? seconds : -1;
}

// Runs `ours` and `tool` (each answering its real time in seconds, below 0 when it failed) in
// each iteration, in turns first, then `between` (untimed; an error text or null); `before`
// (untimed, likewise) prepares each iteration. The iteration's time is ours; the counters are
// the tool's mean time ("<tool>_ms") and our time over the tool's.
void timeAgainstTool(benchmark::State& state, int64_t items, const char* oursFailed, const std::function<double()>& ours,
                     const std::function<double()>& tool, const std::function<const char*()>& between,
                     const std::function<const char*()>& before = {}, const char* toolName = "unzip") {
    double oursTotal = 0, toolTotal = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            const char* error = before();
            state.ResumeTiming();
            if (error != nullptr) {
                state.SkipWithError(error);
                break;
            }
        }
        double a, b;
        if (oursFirst) {
            a = ours();
            b = tool();
        } else {
            b = tool();
            a = ours();
        }
        oursFirst = !oursFirst;
        const char* error = a < 0 ? oursFailed : b < 0 ? "the tool failed" : between();
        if (error != nullptr) {
            state.SkipWithError(error);
            break;
        }
        oursTotal += a;
        toolTotal += b;
        state.SetIterationTime(a);
    }
    if (toolTotal > 0) {
        state.counters[std::string(toolName) + "_ms"] = benchmark::Counter(toolTotal * 1000 / double(state.iterations()));
        state.counters["ratio"] = benchmark::Counter(oursTotal / toolTotal);
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_UnzipAgainstTool(benchmark::State& state) {
    const fs::path root = machine();
    const std::string zip = (root / "c" / "pkg.zip").string();
    const std::string toolOut = (root / "c" / "tool-out").string();
    timeAgainstTool(
        state, kFolders * kFilesPerFolder, "UnzipToFolder failed",
        [&] {
            fs::remove_all(root / "c" / "out");
            return ourUnpack();
        },
        [&] {
            fs::remove_all(toolOut);
            return toolUnpack(zip, toolOut);
        },
        [] { return static_cast<const char*>(nullptr); });
}
BENCHMARK(BM_UnzipAgainstTool)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kPackageFiles = 5000;

fs::path g_host;  // the sample host's scratch folder, removed by main

// The sample host with C:\pkg\big.ktz, a package of kPackageFiles files for the host's extension
// folder made with the zip tool; empty when it could not be made.
const fs::path& sampleHost() {
    static const bool made = [] {
        char pattern[] = "/tmp/pkg-bench-host-XXXXXX";
        const char* folder = ::mkdtemp(pattern);
        if (folder == nullptr)
            return false;
        g_host = folder;
        const std::string script = std::string("'") + KITHARBOR_SAMPLE_HOST_SCRIPT + "' '" + g_host.string() + "' '" +
                                   KITHARBOR_BUILD_FOLDER + "' > /dev/null";
        if (std::system(script.c_str()) != 0)
            return false;
        if (const char* home = std::getenv("KITHARBOR_BENCH_HOME"); home != nullptr && *home == '/') {
            std::error_code ec;
            fs::create_directories(fs::path(home) / ".config" / "Talvo" / "Kitharbor Nv6", ec);
            if (ec)
                return false;
        }
        const fs::path source = g_host / "big";
        fs::create_directories(source);
        std::string files;
        for (int i = 0; i < kPackageFiles; ++i) {
            const std::string name = "f" + std::to_string(10000 + i) + ".txt";
            std::ofstream(source / name) << "file " << i << " of the package\n";
            files += "<file source=\"" + name + "\" destination=\"$q\" />";
        }
        std::ofstream(source / "big.kti")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"Big\" version=\"1.0.0\" "
               "type=\"Command\">\n<author name=\"Me\" />\n<products><product name=\"Tool\" version=\"12\" "
               "maxversion=\"13\" primary=\"true\" /></products>\n<files>"
            << files << "</files>\n</dorvantis-extension>\n";
        const std::string zip =
            "cd '" + source.string() + "' && zip -q -r '" + (g_host / "root" / "c" / "pkg" / "big.ktz").string() + "' .";
        return std::system(zip.c_str()) == 0;
    }();
    static const fs::path none;
    return made ? g_host : none;
}

// Runs harborcli on the sample host with the environment the script prints (the home of
// KITHARBOR_BENCH_HOME when it is set); answers its exit code (-1 when it did not end normally)
// and its real time in `seconds`. `temp`, when given, is its temporary folder (TMPDIR).
int console(const std::vector<std::string>& args, double& seconds, const std::string& temp = "") {
    const fs::path& host = sampleHost();
    const char* given = std::getenv("KITHARBOR_BENCH_HOME");
    const fs::path home = given != nullptr && *given == '/' ? fs::path(given) : host / "home";
    std::vector<std::string> env = {"TALVO_SHELL_ROOT=" + (host / "root").string(),
                                    "HOME=" + home.string(),
                                    "XDG_RUNTIME_DIR=" + (host / "run").string(),
                                    "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                    "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
                                    "TALVO_STROQUE_DATABASE=" + (host / "installed.db").string(),
                                    "PATH=/usr/bin:/bin"};
    if (!temp.empty())
        env.push_back("TMPDIR=" + temp);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{(host / "root" / "c" / "app" / "harborcli").string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, host.c_str());
    const auto start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    const bool ended = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0 &&
                       waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return ended ? WEXITSTATUS(status) : -1;
}

// The installation and the removal of the package through the console front end.
const std::vector<std::string> kInstall{"-suppress", "-install", "package=C:\\pkg\\big.ktz", "product=Tool Host"};
const std::vector<std::string> kRemoval{"-suppress", "-remove", "product=Tool Host", "extension=big.kti",
                                        "version=1.0.0"};

// The seconds a console command took when it ended with 0; -1 otherwise.
double consoleSeconds(const std::vector<std::string>& args, const std::string& temp = "") {
    double seconds = 0;
    return console(args, seconds, temp) == 0 ? seconds : -1;
}

void BM_InstallAgainstUnzip(benchmark::State& state) {
    const fs::path& host = sampleHost();
    if (host.empty()) {
        state.SkipWithError("the sample host could not be made (are kitharbor and harborcli built?)");
        return;
    }
    const std::string package = (host / "root" / "c" / "pkg" / "big.ktz").string();
    const std::string toolOut = (host / "tool-out").string();
    timeAgainstTool(
        state, kPackageFiles, "the installation failed",
        [] { return consoleSeconds(kInstall); },
        [&] {
            fs::remove_all(toolOut);
            return toolUnpack(package, toolOut);
        },
        [] { return consoleSeconds(kRemoval) >= 0 ? static_cast<const char*>(nullptr) : "the removal failed"; });
}
BENCHMARK(BM_InstallAgainstUnzip)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InstallTempOnTmpfsAgainstHostTemp(benchmark::State& state) {
    const fs::path& host = sampleHost();
    if (host.empty()) {
        state.SkipWithError("the sample host could not be made (are kitharbor and harborcli built?)");
        return;
    }
    const fs::path onTmpfs = fs::path("/dev/shm") / ("pkg-bench-temp-" + std::to_string(::getpid()));
    const fs::path onHost = host / "temp";
    std::error_code ec;
    fs::create_directories(onTmpfs, ec);
    fs::create_directories(onHost, ec);
    struct stat tmpfs {}, here {};
    if (::stat(onTmpfs.c_str(), &tmpfs) != 0 || ::stat(onHost.c_str(), &here) != 0 || tmpfs.st_dev == here.st_dev) {
        state.SkipWithError("/dev/shm is no file system of its own here");
        return;
    }
    double tmpfsTotal = 0, hostTotal = 0;
    bool tmpfsFirst = true;
    const auto installed = [&](const fs::path& temp) {
        const double seconds = consoleSeconds(kInstall, temp.string());
        return seconds >= 0 && consoleSeconds(kRemoval) >= 0 ? seconds : -1;
    };
    for (auto _ : state) {
        double a, b;
        if (tmpfsFirst) {
            a = installed(onTmpfs);
            b = installed(onHost);
        } else {
            b = installed(onHost);
            a = installed(onTmpfs);
        }
        tmpfsFirst = !tmpfsFirst;
        if (a < 0 || b < 0) {
            state.SkipWithError("an installation or its removal failed");
            break;
        }
        tmpfsTotal += a;
        hostTotal += b;
        state.SetIterationTime(a);
    }
    fs::remove_all(onTmpfs, ec);
    if (hostTotal > 0) {
        state.counters["host_temp_ms"] = benchmark::Counter(hostTotal * 1000 / double(state.iterations()));
        state.counters["ratio"] = benchmark::Counter(tmpfsTotal / hostTotal);
    }
    state.SetItemsProcessed(state.iterations() * kPackageFiles);
}
BENCHMARK(BM_InstallTempOnTmpfsAgainstHostTemp)->UseManualTime()->Unit(benchmark::kMillisecond);

double toolRemove(const std::string& folder) {
    const char* argv[] = {"rm", "-rf", folder.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    const bool ok = posix_spawnp(&pid, "rm", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return ok ? seconds : -1;
}

void BM_RemovalAgainstRm(benchmark::State& state) {
    const fs::path& host = sampleHost();
    if (host.empty()) {
        state.SkipWithError("the sample host could not be made (are kitharbor and harborcli built?)");
        return;
    }
    const std::string package = (host / "root" / "c" / "pkg" / "big.ktz").string();
    const std::string toolFolder = (host / "tool-out").string();
    timeAgainstTool(
        state, kPackageFiles, "the removal failed",
        [] { return consoleSeconds(kRemoval); },
        [&] { return toolRemove(toolFolder); },
        [] { return static_cast<const char*>(nullptr); },
        [&] {
            if (consoleSeconds(kInstall) < 0)
                return "the installation failed";
            // A run that changes nothing: the host's row is up to date when the removal starts.
            double seconds = 0;
            console({"-suppress", "-install", "package=C:\\pkg\\none.ktz", "product=Tool Host"}, seconds);
            fs::remove_all(toolFolder);
            return toolUnpack(package, toolFolder) < 0 ? "the unzip tool failed" : static_cast<const char*>(nullptr);
        },
        "rm");
}
BENCHMARK(BM_RemovalAgainstRm)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const fs::path& folder : {g_machine, g_host}) {
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
    return 0;
}
