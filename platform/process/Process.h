// Starting programs: posix_spawn with an argument vector, never a shell, so no text a caller
// passes is ever interpreted as shell syntax.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::process {

struct SpawnOptions {
    // Folder the program starts in; empty keeps the caller's current folder.
    std::filesystem::path workingFolder;
    // A detached program runs in a session of its own and is reaped in the background; the
    // caller gets no handle to wait on.
    bool detached = false;
    // Look the program up in PATH when it holds no slash (for helpers such as xdg-open).
    bool searchPath = false;
    // Descriptors of the caller that become the program's standard input, output and error,
    // in that order; -1 shares the caller's own stream. The caller keeps its descriptors.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
};

// Starts `program` with argv = { program, arguments... }. The standard input, output and
// error are shared with the caller unless the options name others; no other descriptor is
// inherited. Answers the process id,
// or nothing when the program could not be started (then `error` says why, when given).
// Detached programs answer their id too, but it must not be waited for.
std::optional<pid_t> spawn(const std::string& program, const std::vector<std::string>& arguments,
                           const SpawnOptions& options = {}, std::string* error = nullptr);

// Waits for a program started without `detached`; answers its exit status, 128 + the signal
// number when a signal ended it, or -1 when it cannot be waited for.
int waitForExit(pid_t pid);

// The program that opens web addresses ("xdg-open" by default) with its leading arguments;
// the address is appended as the last argument.
void setUrlOpener(const std::vector<std::string>& command);
// Hands a web address to the opener, detached. True when the opener was started.
bool openUrl(const std::string& url);

// Splits a command line by the Windows rules (blank-separated words, double quotes group,
// backslashes escape quotes only when they precede one), the form in which the suite's
// applications receive their launch parameters.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

}  // namespace platform::process
