// How long a process takes to come to its private folder (choosePrivate, once per process for
// the sections and the mailslots) in a shared folder that another user has filled with decoys:
// folders of nobody's under the names fallbacks take (a number after the prefix, and six
// characters as mkdtemp makes them), `range(0)` of each.
//
// BM_OwnFolderAmongDecoys: the user's wanted folder is private, as it is on almost every
// machine; nothing but that folder needs to be looked at.
// BM_FallbackAmongDecoys: another user took the wanted folder's name, and the user's processes
// use a fallback made beside it (by the first call, before the timing).
// BM_FirstFallbackAmongDecoys: the same, but each time the first process of the user: the
// fallback is made and put in use (and removed again, outside the timing).
//
// Needs root (the decoys are given to nobody); the folders lie in a temporary folder.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/privatefolder/PrivateFolder.h"
#include "platform/testsupport/TempDir.h"

namespace fs = std::filesystem;
namespace pf = platform::privatefolder;

namespace {

constexpr uid_t kNobody = 65534;
const std::string kPrefix = "things-0";

bool makeFolder(const fs::path& folder, mode_t mode, uid_t owner) {
    return ::mkdir(folder.c_str(), mode) == 0 && ::chmod(folder.c_str(), mode) == 0 &&
           ::chown(folder.c_str(), owner, owner == 0 ? 0 : kNobody) == 0;
}

// A shared folder (1777) holding `decoys` folders of nobody's of each shape, and the wanted
// folder: the user's own, or (taken) nobody's.
bool plant(const fs::path& shared, long decoys, bool taken) {
    if (!makeFolder(shared, 01777, 0) || !makeFolder(shared / kPrefix, 0700, taken ? kNobody : 0)) return false;
    for (long i = 0; i < decoys; ++i) {
        const std::string number = std::to_string(i);
        const std::string six = std::string(6 - std::min<size_t>(6, number.size()), '0') + number;
        if (!makeFolder(shared / (kPrefix + "-" + six), 0700, kNobody) ||
            !makeFolder(shared / (kPrefix + "-" + std::to_string(i + 1)), 0700, kNobody))
            return false;
    }
    return true;
}

void choose(benchmark::State& state, bool taken, bool first = false) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root, to give the decoys to nobody");
        return;
    }
    const suite::test::TempDir folder("choose-bench");
    const fs::path shared = folder / "shared";
    if (!plant(shared, state.range(0), taken)) {
        state.SkipWithError("cannot plant the decoys");
        return;
    }
    const fs::path chosen = pf::choosePrivate(shared / kPrefix, shared, kPrefix).path;
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            fs::remove_all(chosen);
            state.ResumeTiming();
        }
        const pf::Chosen again = pf::choosePrivate(shared / kPrefix, shared, kPrefix);
        if (again.path != chosen) state.SkipWithError("another folder was chosen");
        benchmark::DoNotOptimize(again.folder.fd());
    }
}

void BM_OwnFolderAmongDecoys(benchmark::State& state) { choose(state, false); }
void BM_FallbackAmongDecoys(benchmark::State& state) { choose(state, true); }
void BM_FirstFallbackAmongDecoys(benchmark::State& state) { choose(state, true, true); }

BENCHMARK(BM_OwnFolderAmongDecoys)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FallbackAmongDecoys)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstFallbackAmongDecoys)->Arg(0)->Arg(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
