// Running a piece of a test in a child process of its own (inChild; HeldChild keeps it alive until
// it is released): to bound a call that could block for
// good (a test that fails then ends instead of hanging), and to give the piece a /tmp and a
// /dev/shm of its own (freshFolders: a new tmpfs each, in a mount namespace of the child's, so
// what the piece makes and plants at the fixed paths that the code under test uses never
// touches the machine's folders; this needs root, as CI has). The piece answers a text: empty
// when all went well, else what went wrong.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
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

// Makes the calling process (a child of a test, run as root) the user `uid` (its group `uid`, no
// other groups); answers what went wrong.
inline std::string becomeUser(uid_t uid) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
        return "cannot become user " + std::to_string(uid) + " (it needs root): " + std::strerror(errno);
    return {};
}

// Makes the calling process (a child of a test, run as root) the user `uid` (group `uid` too, no
// other groups) inside a user namespace of its own that maps only that user, as
// `unshare --user --map-current-user` does for an ordinary user: the files of every other id,
// root's among them, show as the overflow id there. With `inside` the user is that id in the
// namespace instead (0: root there, as `unshare -U -r` makes an ordinary user). Answers what went
// wrong; empty when all did.
inline std::string enterUserNamespaceAs(uid_t uid, uid_t inside) {
    auto writeTo = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return written ? std::string() : std::string("write ") + file + ": " + std::strerror(errno);
    };
    if (std::string problem = becomeUser(uid); !problem.empty()) return problem;
    // A process whose ids changed may not write its own maps until it is dumpable again.
    if (::prctl(PR_SET_DUMPABLE, 1) != 0 || ::unshare(CLONE_NEWUSER) != 0)
        return std::string("a user namespace of its own: ") + std::strerror(errno);
    const std::string map = std::to_string(inside) + " " + std::to_string(uid) + " 1";
    std::string problem = writeTo("/proc/self/uid_map", map);
    if (problem.empty()) problem = writeTo("/proc/self/setgroups", "deny");
    if (problem.empty()) problem = writeTo("/proc/self/gid_map", map);
    return problem;
}
inline std::string enterUserNamespaceAs(uid_t uid) { return enterUserNamespaceAs(uid, uid); }

// A child process that runs a piece, answers what it answered (see inChild), and then lives on,
// holding what the piece made, until it is released (or the object goes, or two minutes pass);
// then it runs `atEnd` (to close what it holds as an ending process would) and ends.
class HeldChild {
public:
    explicit HeldChild(const std::function<std::string()>& piece, const std::function<void()>& atEnd = {})
        : HeldChild(piece, atEnd, {}, {}) {}
    ~HeldChild() {
        release();
        if (answer_ >= 0) ::close(answer_);
    }
    HeldChild(const HeldChild&) = delete;
    HeldChild& operator=(const HeldChild&) = delete;

    // What the piece answered; waits for it at most `seconds` (then says so).
    std::string answer(int seconds = 60) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (answer_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{answer_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) return "no answer: " + text;
            char byte;
            const ssize_t n = ::read(answer_, &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return "the child ended without an answer: " + text;
            if (byte == '\0') return text;
            text.push_back(byte);
        }
        return "no child";
    }
    // Lets the child end, and waits until it has.
    void release() {
        if (hold_ >= 0 && ::write(hold_, "", 1) < 0) {}
        if (hold_ >= 0) ::close(hold_);
        hold_ = -1;
        if (pid_ > 0)
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }

protected:
    // The child also runs `first` before the piece and `afterPiece` after it, before it answers.
    HeldChild(const std::function<std::string()>& piece, const std::function<void()>& atEnd,
              const std::function<void()>& first, const std::function<void()>& afterPiece) {
        int answer[2], hold[2];
        if (::pipe2(answer, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(answer[0]);
            ::close(hold[1]);
            if (first) first();
            std::string text;
            try {
                text = piece();
            } catch (const std::exception& e) {
                text = std::string("threw: ") + e.what();
            }
            if (afterPiece) afterPiece();
            text.push_back('\0');
            for (size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(answer[1], text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            // Released by a byte (other children may hold copies of the pipe's other end).
            pollfd p{hold[0], POLLIN, 0};
            while (::poll(&p, 1, 120000) < 0 && errno == EINTR) {}
            if (atEnd) atEnd();
            ::_exit(0);
        }
        ::close(answer[1]);
        ::close(hold[0]);
        answer_ = answer[0];
        hold_ = hold[1];
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int answer_ = -1, hold_ = -1;
};

}  // namespace suite::test
