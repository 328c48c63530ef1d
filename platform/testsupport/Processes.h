// Looking at other processes through /proc from tests and benchmarks. Any process on the machine
// may end between the listing of /proc and the reading of its files; these helpers treat such a
// process as gone instead of failing (a stream read of an ended process's file throws).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace suite::test {

// The ids of the processes listed in /proc at this moment.
inline std::vector<pid_t> runningProcesses() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc");
    if (dir == nullptr) return ids;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        pid_t id = 0;
        bool digits = *name != '\0';
        for (const char* c = name; *c != '\0' && digits; ++c) {
            if (*c < '0' || *c > '9') digits = false;
            else id = id * 10 + (*c - '0');
        }
        if (digits) ids.push_back(id);
    }
    closedir(dir);
    return ids;
}

// The whole of /proc/<pid>/<name> ("cmdline", "stat", "status", ...); nothing when the process
// has ended or the file cannot be read.
inline std::optional<std::string> readProcessFile(pid_t pid, const std::string& name) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    return text;
}

// The program file of the process (the target of /proc/<pid>/exe); nothing when it has ended
// or its program cannot be seen.
inline std::optional<std::string> processProgram(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(length));
    return target;
}

// The fields of /proc/<pid>/stat after the command name (which may hold spaces and ends at the
// last ')'): [0] the state, [1] the parent's id, ... ; nothing when the process has ended.
inline std::optional<std::vector<std::string>> processStatFields(pid_t pid) {
    const std::optional<std::string> stat = readProcessFile(pid, "stat");
    if (!stat) return std::nullopt;
    const size_t close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;
    size_t at = close + 1;
    while (at < stat->size()) {
        const size_t start = stat->find_first_not_of(" \n", at);
        if (start == std::string::npos) break;
        const size_t end = stat->find_first_of(" \n", start);
        fields.push_back(stat->substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? stat->size() : end;
    }
    return fields;
}

}  // namespace suite::test
