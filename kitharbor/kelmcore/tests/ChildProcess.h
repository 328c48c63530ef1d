// Runs a test body in a child process, for tests that change process-wide state (standard
// streams) or that must watch what a process writes to its standard error.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

namespace kelmcore::test {

// Runs the body in a child process (standard error is the process's own) and answers its exit
// status.
template <class F>
int InChild(F body) {
    pid_t child = ::fork();
    if (child == 0) {
        int status = 1;
        try {
            status = body();
        } catch (...) {
            status = 99;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelmcore::test
