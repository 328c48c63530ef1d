// Small disks for tests: a tmpfs of a given size over a folder, in a mount namespace of its own
// (root, as CI has), so that writes fail as on a full disk for root too; filling it up. Either
// for a piece of a test run in a forked child (suite::test::inChild), or for the whole test run
// again in a program of its own (`RunThisTestAgain`), where the code under test may start
// threads and processes of its own (a forked child of a test program that has threads may find
// a lock held for good).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace reelgate_test {

// Empty when the tmpfs covers `folder`, else why not.
inline std::string MountSmallDisk(const std::filesystem::path& folder, const std::string& size) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("a mount namespace of its own needs root: ") + std::strerror(errno);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
        return "mount " + folder.string() + ": " + std::strerror(errno);
    return {};
}

// Fills the disk that holds `folder` with the file `name` there, until it takes no byte more.
inline void FillDisk(const std::filesystem::path& folder, const std::string& name = "filler") {
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const char block[4096] = {};
    for (size_t size = sizeof block; size > 0;)
        if (::write(fd, block, size) <= 0) size /= 2;
    ::close(fd);
}

// The folder given to a test run again by `RunThisTestAgain`; null in the first run.
inline const char* AgainFolder() { return std::getenv("REELGATE_TEST_AGAIN_FOLDER"); }

struct Again {
    int status = -1;  // the exit status; -1 when it did not run, or did not end in time
    std::string output;
    // Whether it ran this one test, and it passed.
    bool Passed() const { return status == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos; }
};

// Runs the current test again in a program of its own (this test program, filtered to this
// test) with `folder` as its `AgainFolder()`; with a disk size, in a mount namespace of its own
// in which a tmpfs of that size covers `folder`. A run still going after `seconds` is ended.
inline Again RunThisTestAgain(const std::filesystem::path& folder, const std::string& diskSize, int seconds = 120) {
    Again again;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return again;
    std::vector<std::string> arguments;
    if (!diskSize.empty())
        arguments = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                     "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && shift 2 && exec \"$@\"", "sh", diskSize,
                     folder.string()};
    arguments.insert(arguments.end(), {self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    std::vector<std::string> environment{"REELGATE_TEST_AGAIN_FOLDER=" + folder.string()};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "REELGATE_TEST_AGAIN_FOLDER=", 27) != 0) environment.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return again;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return again;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool ended = false;
    for (char chunk[4096];;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) break;
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        again.output.append(chunk, size_t(n));
    }
    ::close(out[0]);
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (ended && WIFEXITED(status)) again.status = WEXITSTATUS(status);
    if (!ended) again.output += "\n(ended after " + std::to_string(seconds) + " s)";
    return again;
}

}  // namespace reelgate_test
