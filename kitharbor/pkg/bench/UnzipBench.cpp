// Unpacking a package of 5,000 small files: CDorvOS::UnzipToFolder against `unzip -qq` on the
// same archive, both in real (wall-clock) time, since the tool runs as a child process whose
// time the parent's CPU clock does not see. Each iteration runs both, in turns first, and the
// counter "ratio" is our time over the tool's: 1 or below is at par or better.
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/shell/ShellFolders.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

void BM_UnzipAgainstTool(benchmark::State& state) {
    const fs::path root = machine();
    const std::string zip = (root / "c" / "pkg.zip").string();
    const std::string toolOut = (root / "c" / "tool-out").string();
    double ours = 0, tool = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        fs::remove_all(root / "c" / "out");
        fs::remove_all(toolOut);
        double a, b;
        if (oursFirst) {
            a = ourUnpack();
            b = toolUnpack(zip, toolOut);
        } else {
            b = toolUnpack(zip, toolOut);
            a = ourUnpack();
        }
        oursFirst = !oursFirst;
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "UnzipToFolder failed" : "the unzip tool failed");
            break;
        }
        ours += a;
        tool += b;
        state.SetIterationTime(a);
    }
    if (tool > 0) {
        state.counters["unzip_ms"] = benchmark::Counter(tool * 1000 / double(state.iterations()));
        state.counters["ratio"] = benchmark::Counter(ours / tool);
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_UnzipAgainstTool)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_machine.empty()) {
        std::error_code ec;
        fs::remove_all(g_machine, ec);
    }
    return 0;
}
