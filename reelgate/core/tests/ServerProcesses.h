// The decode servers a host started, seen from outside as a user would: their processes in
// /proc, and how much memory they held at most.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace reelgate_test {

// The decode servers whose client was the process `clientPid` that still run (a server's
// argument is "serverId_clientPid").
inline std::vector<pid_t> ServersOf(pid_t clientPid) {
    std::vector<pid_t> found;
    const std::string suffix = "_" + std::to_string(clientPid);
    std::error_code ec;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t first = cmdline.find('\0');
        if (first == std::string::npos || cmdline.find("reelgateServer") == std::string::npos) continue;
        const std::string argument = cmdline.substr(first + 1, cmdline.find('\0', first + 1) - first - 1);
        if (argument.size() > suffix.size() && argument.ends_with(suffix)) found.push_back(std::stoi(name));
    }
    return found;
}

// The most resident memory the process has held, in KiB (VmHWM); 0 when it cannot be read.
inline long PeakResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

}  // namespace reelgate_test
