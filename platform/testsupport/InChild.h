// Running a piece of a test in a child process of its own: to bound a call that could block for
// good (a test that fails then ends instead of hanging), and to give the piece a /tmp and a
// /dev/shm of its own (freshFolders: a new tmpfs each, in a mount namespace of the child's, so
// what the piece makes and plants at the fixed paths that the code under test uses never
// touches the machine's folders; this needs root, as CI has). The piece answers a text: empty
// when all went well, else what went wrong.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <string>

namespace suite::test {

struct ChildOptions {
    int seconds = 60;          // a child still running then is killed
    bool freshFolders = false;  // /tmp and /dev/shm of the child's own, empty
};

// Runs `piece` in a forked child and answers what it answered, or why it did not answer.
inline std::string inChild(const std::function<std::string()>& piece, const ChildOptions& options = {}) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) return std::string("fork: ") + std::strerror(errno);
    if (child == 0) {
        ::close(channel[0]);
        std::string answer;
        if (options.freshFolders) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                answer = std::string("a mount namespace of its own needs root: ") + std::strerror(errno);
            for (const char* folder : {"/tmp", "/dev/shm"})
                if (answer.empty() && ::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=16m") != 0)
                    answer = std::string("mount ") + folder + ": " + std::strerror(errno);
        }
        if (answer.empty()) {
            try {
                answer = piece();
            } catch (const std::exception& e) {
                answer = std::string("threw: ") + e.what();
            }
        }
        for (size_t done = 0; done < answer.size();) {
            const ssize_t n = ::write(channel[1], answer.data() + done, answer.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{channel[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) break;
        char buffer[4096];
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ended = true;
        else answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!ended) return "still running after " + std::to_string(options.seconds) + " s" + (answer.empty() ? "" : ": " + answer);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
    return answer;
}

}  // namespace suite::test
