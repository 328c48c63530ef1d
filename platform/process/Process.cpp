#include "platform/process/Process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform::process {
namespace {

std::mutex g_openerMutex;
std::vector<std::string> g_opener{"xdg-open"};

// Reaps a detached child so it never lingers as a zombie.
void reapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

}  // namespace

std::optional<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments,
                           const SpawnOptions& options, std::string* error) {
    auto report = [&](const std::string& what, int err) -> std::optional<pid_t> {
        if (error) *error = what + " " + program + ": " + std::strerror(err);
        return std::nullopt;
    };
    if (program.empty()) return report("cannot start an empty program name", ENOENT);

    std::vector<std::string> argvText;
    argvText.reserve(arguments.size() + 1);
    argvText.push_back(program);
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    const int redirected[3] = {options.standardInput, options.standardOutput, options.standardError};
    for (int target = 0; target < 3; ++target)
        if (redirected[target] >= 0) posix_spawn_file_actions_adddup2(&actions, redirected[target], target);
    // Nothing but the standard streams crosses into the new program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    if (options.detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    const bool search = options.searchPath && program.find('/') == std::string::npos;
    int rc = search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                    : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return report("cannot start", rc);
    if (options.detached) reapInBackground(pid);
    return pid;
}

int waitForExit(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) break;
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void setUrlOpener(const std::vector<std::string>& command) {
    std::lock_guard<std::mutex> lock(g_openerMutex);
    g_opener = command;
}

bool openUrl(const std::string& url) {
    std::vector<std::string> command;
    {
        std::lock_guard<std::mutex> lock(g_openerMutex);
        command = g_opener;
    }
    if (command.empty()) return false;
    std::vector<std::string> arguments(command.begin() + 1, command.end());
    arguments.push_back(url);
    SpawnOptions options;
    options.detached = true;
    options.searchPath = true;
    return spawn(command.front(), arguments, options).has_value();
}

}  // namespace platform::process
