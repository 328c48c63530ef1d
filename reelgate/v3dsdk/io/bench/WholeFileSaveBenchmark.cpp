// What a whole-file save costs, in a folder under the temporary folder (its file system decides
// most of it: each save syncs its new file and the folder), for a content of `range(0)` bytes:
//
// BM_SaveNewName: a name nothing stands at (the file made is removed between saves, outside the
// timing).
// BM_SaveAgain: the user's own file (0644) saved over again.
// BM_SaveAgainWithAcl: the user's private file (0600) whose access ACL gives another user read,
// saved over again, so the ACL is read and given to each new file.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testsupport/Acl.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/v3dsdk/io/WholeFile.h"

namespace fs = std::filesystem;
namespace st = suite::test;

namespace {

constexpr uint32_t kNobody = 65534;

std::string content(benchmark::State& state) { return std::string(static_cast<size_t>(state.range(0)), 'v'); }

void BM_SaveNewName(benchmark::State& state) {
    const st::TempDir folder("save-bench");
    const std::string path = (folder / "NEW.VMD").string();
    const std::string bytes = content(state);
    for (auto _ : state) {
        if (!V3DSDK::WriteFileWhole(path, bytes.data(), bytes.size())) {
            state.SkipWithError(V3DSDK::WholeFileText().c_str());
            return;
        }
        state.PauseTiming();
        ::unlink(path.c_str());
        state.ResumeTiming();
    }
}

void saveAgain(benchmark::State& state, mode_t mode, bool acl) {
    const st::TempDir folder("save-bench");
    const std::string path = (folder / "C.VMD").string();
    const std::string bytes = content(state);
    st::writeFile(path, bytes);
    if (::chmod(path.c_str(), mode) != 0) {
        state.SkipWithError("the file's mode cannot be set");
        return;
    }
    if (acl) {
        const std::string entries = st::aclBytes({{st::kAclOwner, 6, st::kAclNoId}, {st::kAclUser, 4, kNobody},
                                                  {st::kAclGroup, 0, st::kAclNoId}, {st::kAclMask, 4, st::kAclNoId},
                                                  {st::kAclOthers, 0, st::kAclNoId}});
        if (::lsetxattr(path.c_str(), "system.posix_acl_access", entries.data(), entries.size(), 0) != 0) {
            state.SkipWithError("the temporary folder's file system takes no ACL");
            return;
        }
    }
    for (auto _ : state) {
        if (!V3DSDK::WriteFileWhole(path, bytes.data(), bytes.size())) {
            state.SkipWithError(V3DSDK::WholeFileText().c_str());
            return;
        }
    }
}

void BM_SaveAgain(benchmark::State& state) { saveAgain(state, 0644, false); }
void BM_SaveAgainWithAcl(benchmark::State& state) { saveAgain(state, 0600, true); }

}  // namespace

BENCHMARK(BM_SaveNewName)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveAgain)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveAgainWithAcl)->Arg(4096)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
