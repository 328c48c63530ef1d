// How long sections take, in a session with a runtime folder (XDG_RUNTIME_DIR, the user's own,
// 0700; `range(0)` 1) and without one (0), as processes of the user run both ways:
//
// BM_Start: a process's first section, a page made and closed, as a process that starts does it
// (the folder of sections found and opened first, and looked through for sections no live
// process holds), with the folder holding `range(1)` sections (a page each) that another live
// process holds; each in a child forked for it, which ends then: the time includes the fork and
// the wait.
// BM_MakeAndClose: a section made and closed by a process that has its folder, of `range(1)`
// bytes: a page, a decode server's reply (37,382 bytes), a 4 MiB frame and a 6K frame in float
// (318,542,848 bytes); its room is taken as it is made.
// BM_OpenAndClose: a page that another holder keeps, opened whole and closed.
//
// Needs root: the program runs in a mount namespace of its own, with a /dev/shm of its own
// (2 GiB) and the runtime folder on a tmpfs of 1 GiB (room for the largest section wherever it
// is made), so nothing is left in the machine's folders.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sharedmem/SharedMemory.h"

namespace {

using platform::sharedmem::SharedSection;

constexpr const char* kRuntimeFolder = "/run/user/0";

// Whether this process has used a section yet: its first one is what BM_Start times, in children
// forked from a process that has not.
std::atomic<bool> g_used{false};

void session(benchmark::State& state) {
    state.range(0) ? ::setenv("XDG_RUNTIME_DIR", kRuntimeFolder, 1) : ::unsetenv("XDG_RUNTIME_DIR");
}

// A process that makes `count` sections and holds them until the descriptor `release` reads its
// end (then closes them and ends); false when it did not make them all.
bool holdSections(int64_t count, int& release) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return false;
    if (::fork() == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        {
            std::vector<SharedSection> held(static_cast<size_t>(count));
            char made = 'y';
            for (int64_t i = 0; i < count; ++i)
                if (!SharedSection::create("held-" + std::to_string(i), 4096, held[static_cast<size_t>(i)])) made = 'n';
            if (::write(ready[1], &made, 1) != 1) made = 'n';
            while (::read(hold[0], &made, 1) < 0 && errno == EINTR) {}
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char made = 'n';
    while (::read(ready[0], &made, 1) < 0 && errno == EINTR) {}
    ::close(ready[0]);
    release = hold[1];
    return made == 'y';
}

void BM_Start(benchmark::State& state) {
    if (g_used) {
        state.SkipWithError("this process has used a section: run BM_Start first");
        return;
    }
    session(state);
    int release = -1;
    if (state.range(1) > 0 && !holdSections(state.range(1), release)) {
        state.SkipWithError("the sections of another process were not made");
        return;
    }
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            SharedSection s;
            const bool made = SharedSection::create("start-" + std::to_string(::getpid()), 4096, s);
            s.close();
            ::_exit(made ? 0 : 1);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child made no section");
            break;
        }
    }
    if (release >= 0) {
        ::close(release);  // the holder closes its sections and ends
        while (::wait(nullptr) > 0 || errno == EINTR) {}
    }
}

void BM_MakeAndClose(benchmark::State& state) {
    session(state);
    g_used = true;
    const size_t size = static_cast<size_t>(state.range(1));
    std::string error;
    for (auto _ : state) {
        SharedSection s;
        if (!SharedSection::create("made", size, s, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        s.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}

void BM_OpenAndClose(benchmark::State& state) {
    session(state);
    g_used = true;
    SharedSection kept;
    std::string error;
    if (!SharedSection::create("kept", 4096, kept, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        SharedSection s;
        if (!SharedSection::open("kept", false, 0, s, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        s.close();
    }
}

BENCHMARK(BM_Start)->ArgNames({"session", "held"})->ArgsProduct({{1, 0}, {0, 300}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MakeAndClose)
    ->ArgNames({"session", "bytes"})
    ->ArgsProduct({{1, 0}, {4096, 37382, 4 << 20, 318542848}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndClose)->ArgNames({"session"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A /dev/shm and a runtime folder of this program's own; empty when all went well, else why not.
std::string ownFolders() {
    if (::geteuid() != 0) return "needs root, for a mount namespace of its own";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("a mount namespace of its own: ") + std::strerror(errno);
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=2g") != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m") != 0 || ::mkdir("/run/user", 0755) != 0 ||
        ::chmod("/run/user", 0755) != 0 || ::mkdir(kRuntimeFolder, 0700) != 0 ||
        ::mount("tmpfs", kRuntimeFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=1g") != 0)
        return std::string("the folders: ") + std::strerror(errno);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::string problem = ownFolders(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
