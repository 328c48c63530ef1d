// A child process of a test held stopped at one of its system calls, as a process stopped by
// SIGSTOP or Ctrl-Z at that moment would be (StoppedChild): to show what other processes do
// while one is stopped midway through something, at each step in turn, and what it does when it
// goes on. The child runs a piece under ptrace, answers what the piece answered and lives on until
// it is released, as a HeldChild does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

namespace suite::test {

// A system call that a traced child enters: its number and arguments, and the text a path
// argument (`at`, from 0) names in the child.
struct Call {
    pid_t pid;
    unsigned long long number;
    unsigned long long args[6];
    std::string text(int at) const {
        std::string read(4096, '\0');
        iovec local{read.data(), read.size()}, remote{reinterpret_cast<void*>(args[at]), read.size()};
        const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        read.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return read.substr(0, read.find('\0'));
    }
};

class StoppedChild {
public:
    // Runs `piece` in a child that will be held at the `nth` call (from 1) for which `stops` is
    // true, counted from the moment the piece begins. `atEnd` runs when it is released.
    StoppedChild(const std::function<std::string()>& piece, std::function<bool(const Call&)> stops, int nth,
                 const std::function<void()>& atEnd = {})
        : stops_(std::move(stops)), nth_(nth) {
        int answer[2], hold[2];
        if (::pipe2(answer, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(answer[0]);
            ::close(hold[1]);
            // Ignored when no one traces it; a tracer sees it, and knows that the piece has ended.
            ::signal(SIGUSR2, SIG_IGN);
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0) ::_exit(3);
            std::string text;
            try {
                text = piece();
            } catch (const std::exception& e) {
                text = std::string("threw: ") + e.what();
            }
            ::raise(SIGUSR2);
            text.push_back('\0');
            for (size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(answer[1], text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            pollfd p{hold[0], POLLIN, 0};
            while (::poll(&p, 1, 120000) < 0 && errno == EINTR) {}
            if (atEnd) atEnd();
            ::_exit(0);
        }
        ::close(answer[1]);
        ::close(hold[0]);
        answer_ = answer[0];
        hold_ = hold[1];
        int status = 0;
        if (pid_ > 0 && (::waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status) ||
                         ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0))
            traced_ = false;
    }
    ~StoppedChild() {
        release();
        if (answer_ >= 0) ::close(answer_);
    }
    StoppedChild(const StoppedChild&) = delete;
    StoppedChild& operator=(const StoppedChild&) = delete;

    // Runs the child until it enters that call, where it is held (true), or until its piece ended
    // without making it or the child ended (false); it runs on untraced then.
    bool held() {
        int pass = 0;  // a signal to deliver
        while (traced_) {
            int status = 0;
            if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, pass) != 0 || ::waitpid(pid_, &status, 0) != pid_ ||
                !WIFSTOPPED(status)) {
                traced_ = false;
                return false;
            }
            pass = 0;
            const int stop = WSTOPSIG(status);
            if (stop == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                    info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    Call call{pid_, info.entry.nr, {}};
                    for (int i = 0; i < 6; ++i) call.args[i] = info.entry.args[i];
                    if (stops_(call) && ++count_ == nth_) return true;
                }
            } else if (stop == SIGUSR2) {
                resume();  // the piece ended
                return false;
            } else {
                pass = stop;  // delivered as it would have been
            }
        }
        return false;
    }
    // Lets a held child go on, untraced.
    void resume() {
        if (traced_) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
        traced_ = false;
    }
    // What the piece answered; waits for it at most `seconds` (then says so).
    std::string answer(int seconds = 60) {
        resume();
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
        resume();
        if (hold_ >= 0 && ::write(hold_, "", 1) < 0) {}
        if (hold_ >= 0) ::close(hold_);
        hold_ = -1;
        if (pid_ > 0)
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
    }

private:
    std::function<bool(const Call&)> stops_;
    int nth_ = 0;
    int count_ = 0;
    pid_t pid_ = -1;
    int answer_ = -1, hold_ = -1;
    bool traced_ = true;
};

// The system calls by which a process changes folders and their contents, takes a lock, or reads
// a folder: each a step at which a test may hold it.
inline bool changesOrLists(const Call& call) {
    switch (call.number) {
        case SYS_mkdir: case SYS_mkdirat: case SYS_rmdir: case SYS_unlinkat: case SYS_unlink: case SYS_fchmod:
        case SYS_fchmodat: case SYS_flock: case SYS_getdents64: case SYS_linkat: case SYS_bind: case SYS_renameat2:
            return true;
        default:
            return false;
    }
}

}  // namespace suite::test
