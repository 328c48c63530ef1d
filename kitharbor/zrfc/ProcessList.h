// The processes of the machine, as /proc shows them: the one place the installer lists them
// (CDorvOS::EnumerateProcesses, the start that waits for a stopped installer, the turn that
// names the installer holding it). Any process may end between the listing and the reading of
// its files: such a process is answered as gone (nothing), never as an error.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kitharbor::processes {

// The ids of the processes listed in /proc at this moment.
std::vector<pid_t> Ids();

struct Process {
    pid_t pid = 0;
    uid_t user = 0;       // the owner of its /proc folder: the user it runs as
    std::string program;  // the target of /proc/<pid>/exe; empty when it cannot be seen
    char state = '\0';    // of /proc/<pid>/stat: 'R', 'S', 'T' (stopped), ...; '\0' when unknown
};

// What /proc tells of `pid` (its program only when `withProgram`); nothing when it has ended.
std::optional<Process> Describe(pid_t pid, bool withProgram = true);

// "process 42 of user nobody", "process 42 of user 1234" (a user without a name), "process 42"
// (its user unknown), or "" (no process id, or one this process cannot see: another process id
// namespace).
std::string Text(pid_t pid);

}  // namespace kitharbor::processes
