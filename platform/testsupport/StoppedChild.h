// A child process of a test held stopped at one of its system calls, as a process stopped by
// SIGSTOP or Ctrl-Z at that moment would be (StoppedChild): to show what other processes do
// while one is stopped midway through something, at each step in turn, and what it does when it
// goes on. The child is a HeldChild (it answers what its piece answered and lives on until it is
// released) whose piece runs under ptrace.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/testsupport/InChild.h"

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

class StoppedChild : public HeldChild {
public:
    // Runs `piece` in a child that will be held at the `nth` call (from 1) for which `stops` is
    // true, counted from the moment the piece begins. `atEnd` runs when it is released.
    StoppedChild(const std::function<std::string()>& piece, std::function<bool(const Call&)> stops, int nth,
                 const std::function<void()>& atEnd = {})
        : HeldChild(piece, atEnd, traceMe, [] { ::raise(SIGUSR2); }), stops_(std::move(stops)), nth_(nth) {
        int status = 0;
        traced_ = pid() > 0 && ::waitpid(pid(), &status, 0) == pid() && WIFSTOPPED(status) &&
                  ::ptrace(PTRACE_SETOPTIONS, pid(), nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
    }
    ~StoppedChild() { resume(); }

    // Runs the child until it enters that call, where it is held (true), or until its piece ended
    // without making it or the child ended (false); it runs on untraced then.
    bool held() {
        int pass = 0;  // a signal to deliver
        while (traced_) {
            int status = 0;
            if (::ptrace(PTRACE_SYSCALL, pid(), nullptr, pass) != 0 || ::waitpid(pid(), &status, 0) != pid() ||
                !WIFSTOPPED(status)) {
                traced_ = false;
                return false;
            }
            pass = 0;
            const int stop = WSTOPSIG(status);
            if (stop == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid(), reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                    info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    Call call{pid(), info.entry.nr, {}};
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
        if (traced_) ::ptrace(PTRACE_DETACH, pid(), nullptr, nullptr);
        traced_ = false;
    }
    std::string answer(int seconds = 60) {
        resume();
        return HeldChild::answer(seconds);
    }
    void release() {
        resume();
        HeldChild::release();
    }

private:
    // In the child, before the piece: traced from here on, and stopped until the tracer begins.
    // SIGUSR2, ignored when no one traces it, tells a tracer that the piece has ended.
    static void traceMe() {
        ::signal(SIGUSR2, SIG_IGN);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0) ::_exit(3);
    }

    std::function<bool(const Call&)> stops_;
    int nth_ = 0;
    int count_ = 0;
    bool traced_ = false;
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
