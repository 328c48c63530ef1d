/*
 * Answers questions about processes by reading /proc afresh on each call, with no state kept
 * between calls. Ids yields bare numbers, Describe turns one number into owner, program and state,
 * and Text builds on Describe, skipping the program link, to word a process for a message.
 */
#include "kitharbor/zrfc/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace kitharbor::processes {

std::vector<pid_t> Ids() {
    std::vector<pid_t> ids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return ids;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view name = entry->d_name;
        // Nine digits at most keep the sum below within a 32-bit pid_t: 999999999 still fits.
        if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        pid_t id = 0;
        for (const char c : name)
            id = id * 10 + (c - '0');
        ids.push_back(id);
    }
    ::closedir(proc);
    return ids;
}

std::optional<Process> Describe(pid_t pid, bool withProgram) {
    if (pid <= 0)
        return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return std::nullopt;
    Process process;
    process.pid = pid;
    process.user = st.st_uid;
    if (withProgram) {
        char target[4096];
        const ssize_t n = ::readlink((folder + "/exe").c_str(), target, sizeof target);
        // readlink adds no NUL and cuts silently, so a result that fills the buffer may be
        // incomplete and leaves the program empty.
        if (n > 0 && static_cast<size_t>(n) < sizeof target)
            process.program.assign(target, static_cast<size_t>(n));
    }
    // The state follows the command name, which ends at the last ')'.
    const int fd = ::open((folder + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[512];
        const ssize_t got = ::read(fd, text, sizeof text);
        ::close(fd);
        const std::string_view stat(text, got > 0 ? static_cast<size_t>(got) : 0);
        // In "42 (sh) S 1" the ')' is at 6 and the state at 8; a failed read gives an empty view
        // and leaves '\0'.
        const size_t close = stat.rfind(')');
        if (close != std::string_view::npos && close + 2 < stat.size())
            process.state = stat[close + 2];
    }
    return process;
}

std::string Text(pid_t pid) {
    if (pid <= 0)
        return {};
    std::string text = "process " + std::to_string(pid);
    const std::optional<Process> process = Describe(pid, false);
    if (!process)
        return text;
    std::vector<char> buffer(4096);
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry also returns 0, with `found` null; pw_name points into `buffer`, so
    // it is copied into the result here.
    if (::getpwuid_r(process->user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return text + " of user " + found->pw_name;
    return text + " of user " + std::to_string(process->user);
}

}  // namespace kitharbor::processes
