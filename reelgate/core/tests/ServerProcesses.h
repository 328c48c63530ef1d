// The decode servers a host started, seen from outside as a user would: their processes in
// /proc, and how much memory they held at most. Any process may end while /proc is read; one
// that does is taken as gone (platform/testsupport/Processes.h).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/Processes.h"

namespace reelgate_test {

// The decode servers whose client was the process `clientPid` that still run (a server's
// argument is "serverId_clientPid").
inline std::vector<pid_t> ServersOf(pid_t clientPid) {
    std::vector<pid_t> found;
    const std::string suffix = "_" + std::to_string(clientPid);
    for (const pid_t pid : suite::test::runningProcesses()) {
        const std::optional<std::string> cmdline = suite::test::readProcessFile(pid, "cmdline");
        if (!cmdline) continue;
        const size_t first = cmdline->find('\0');
        if (first == std::string::npos || cmdline->find("reelgateServer") == std::string::npos) continue;
        const std::string argument = cmdline->substr(first + 1, cmdline->find('\0', first + 1) - first - 1);
        if (argument.size() > suffix.size() && argument.ends_with(suffix)) found.push_back(pid);
    }
    return found;
}

// A memory figure of the process in KiB, by its name in /proc/<pid>/status: "VmHWM:" the most
// resident memory it has held, "VmRSS:" what it holds now; 0 when it cannot be read.
inline long MemoryKiB(pid_t pid, const std::string& figure) {
    const std::optional<std::string> status = suite::test::readProcessFile(pid, "status");
    if (!status) return 0;
    std::istringstream in(*status);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(figure, 0) == 0) return std::atol(line.c_str() + figure.size());
    return 0;
}

// The processor time (user and system) that the running decode servers of the process
// `clientPid` have spent, in seconds.
inline double ServersProcessorSeconds(pid_t clientPid) {
    double ticks = 0;
    for (pid_t server : ServersOf(clientPid)) {
        // Fields after the command name: [11] utime, [12] stime, in clock ticks.
        const std::optional<std::vector<std::string>> f = suite::test::processStatFields(server);
        if (f && f->size() > 12) ticks += std::atof((*f)[11].c_str()) + std::atof((*f)[12].c_str());
    }
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The largest such figure among the decode servers of the process `clientPid`.
inline long MostOfTheServers(pid_t clientPid, const std::string& figure) {
    long most = 0;
    for (pid_t server : ServersOf(clientPid)) most = std::max(most, MemoryKiB(server, figure));
    return most;
}

}  // namespace reelgate_test
