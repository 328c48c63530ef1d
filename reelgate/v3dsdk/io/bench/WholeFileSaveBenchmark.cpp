// What a whole-file save costs, in a folder under the temporary folder (its file system decides
// most of it: each save syncs its new file and the folder), for a content of `range(0)` bytes:
//
// BM_SaveNewName: a name nothing stands at (the file made is removed between saves, outside the
// timing).
// BM_SaveAgain: the user's own file (0644) saved over again.
// BM_SaveAgainWithAcl: the user's private file (0600) whose access ACL gives another user read,
// saved over again, so the ACL is read and given to each new file.
// BM_SaveAnotherMembersFile/<bytes>/<database>: the two members of a project's group (users 2001
// and 2002 of group 4000, whom the benchmark sees in a user database bound over the machine's in
// a mount namespace of its own) save its 0660 sidecar in a folder of the group (2775) in turn, so
// that each save is one of the other member's file and asks the user database for the earlier
// owner's groups. Database 0: the machine's with the two members added; 1: besides them 20,000
// groups, and group 4000 of 5,000 members before them; 2: the same with group 4000 after them.
// It needs root (it becomes each member in turn, outside the timing).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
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

// The machine's /etc/passwd and /etc/group with the two members and the groups of `database`
// added, bound over the machine's (in place of an earlier database) in the benchmark's own mount
// namespace; empty, or what failed.
std::string seeMembers(const fs::path& folder, int64_t database) {
    static bool own = false;
    if (!own && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
        return "a mount namespace of its own needs root";
    own = true;
    for (const char* etc : {"/etc/passwd", "/etc/group"}) ::umount2(etc, MNT_DETACH);
    std::ostringstream passwd, group, team;
    passwd << std::ifstream("/etc/passwd").rdbuf() << "user2001:x:2001:2001::/nonexistent:/usr/sbin/nologin\n"
           << "user2002:x:2002:2002::/nonexistent:/usr/sbin/nologin\n";
    group << std::ifstream("/etc/group").rdbuf() << "user2001:x:2001:\nuser2002:x:2002:\n";
    team << "group4000:x:4000:";
    for (int i = 0; database != 0 && i < 4998; ++i) team << 'm' << i << ',';
    team << "user2001,user2002\n";
    if (database != 2) group << team.str();
    for (int i = 0; database != 0 && i < 20000; ++i) group << 'g' << 100000 + i << ":x:" << 100000 + i << ":u" << i << '\n';
    if (database == 2) group << team.str();
    st::writeFile(folder / "passwd", passwd.str());
    st::writeFile(folder / "group", group.str());
    for (const char* file : {"passwd", "group"}) {
        const fs::path made = folder / file, etc = fs::path("/etc") / file;
        if (::chmod(made.c_str(), 0644) != 0 || ::mount(made.c_str(), etc.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "cannot bind " + etc.string();
    }
    return {};
}

// Makes the process's effective user `uid` (of its own group and group 4000), or root again for 0.
bool become(uid_t uid) {
    const gid_t groups[] = {gid_t(uid), 4000};
    if (::seteuid(0) != 0) return false;
    if (uid == 0) return ::setegid(0) == 0 && ::setgroups(0, nullptr) == 0;
    return ::setgroups(2, groups) == 0 && ::setegid(gid_t(uid)) == 0 && ::seteuid(uid) == 0;
}

void BM_SaveAnotherMembersFile(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("it needs root, to become the members in turn");
        return;
    }
    const st::TempDir folder("save-bench");
    if (std::string why = seeMembers(folder.path(), state.range(1)); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const fs::path project = folder / "project";
    const std::string path = (project / "C.VMD").string(), bytes = content(state);
    fs::create_directories(project);
    st::writeFile(path, bytes);
    if (::chmod(folder.path().c_str(), 0755) != 0 || ::chown(project.c_str(), 0, 4000) != 0 ||
        ::chmod(project.c_str(), 02775) != 0 || ::chown(path.c_str(), 2002, 4000) != 0 || ::chmod(path.c_str(), 0660) != 0) {
        state.SkipWithError("the project's folder cannot be shared");
        return;
    }
    uid_t saver = 2001;
    for (auto _ : state) {
        state.PauseTiming();
        const bool became = become(saver);
        state.ResumeTiming();
        const bool saved = became && V3DSDK::WriteFileWhole(path, bytes.data(), bytes.size());
        state.PauseTiming();
        become(0);
        if (!saved) {
            state.SkipWithError(became ? V3DSDK::WholeFileText().c_str() : "cannot become a member");
            return;
        }
        saver = saver == 2001 ? 2002 : 2001;
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_SaveNewName)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveAgain)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveAgainWithAcl)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveAnotherMembersFile)->Args({4096, 0})->Args({4096, 1})->Args({4096, 2})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
