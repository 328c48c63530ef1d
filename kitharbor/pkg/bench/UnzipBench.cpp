// Unpacking a package of several thousand files: CDorvOS::UnzipToFolder side by side with the
// unzip tool on the same archive.
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/shell/ShellFolders.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 100;

// A machine root with C:\src holding the files and C:\pkg.zip made from it.
const fs::path& machine() {
    static const fs::path root = [] {
        char pattern[] = "/tmp/pkg-bench-XXXXXX";
        fs::path dir = ::mkdtemp(pattern);
        platform::shell::setRoot(dir);
        for (int f = 0; f < kFolders; ++f) {
            const fs::path folder = dir / "c" / "src" / ("folder" + std::to_string(f));
            fs::create_directories(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                std::ofstream out(folder / ("file" + std::to_string(i) + ".txt"), std::ios::binary);
                for (int line = 0; line < 20; ++line)
                    out << "folder " << f << " file " << i << " line " << line << '\n';
            }
        }
        if (!CDorvOS::ZipFolder(u"C:\\pkg.zip", u"C:\\src"))
            std::abort();
        return dir;
    }();
    return root;
}

void BM_UnzipToFolder(benchmark::State& state) {
    const fs::path root = machine();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(root / "c" / "out");
        state.ResumeTiming();
        if (!CDorvOS::UnzipToFolder(u"C:\\pkg.zip", u"C:\\out"))
            state.SkipWithError("unzip failed");
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_UnzipToFolder)->Unit(benchmark::kMillisecond);

void BM_UnzipTool(benchmark::State& state) {
    const fs::path root = machine();
    const std::string zip = (root / "c" / "pkg.zip").string();
    const std::string out = (root / "c" / "tool-out").string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
        const char* argv[] = {"unzip", "-q", "-o", zip.c_str(), "-d", out.c_str(), nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "unzip", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("unzip tool failed");
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_UnzipTool)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
