// Starting a message's absent target, and bringing an application's window to the front.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvo::wirrow {

// How a target program is started: the program, its arguments and its working folder.
struct LaunchCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path workingFolder;
};

// The command for a target program path (UTF-8; a Windows path text such as "C:\..." is
// translated to its native path) and an optional parameter text, split into arguments by the
// Windows command-line rules. Nothing when the program does not exist.
std::optional<LaunchCommand> launchCommand(const std::string& target, const std::string* parameters);

// Starts the target: an "https://" address is handed to the desktop's opener with "?sender="
// and the sender appended; a program path is started detached, through an argument vector
// (never a shell), in its own folder. True when the program or opener was started.
// `foreground` has no effect here: there is no window system to show or minimise in.
bool launchTarget(const std::string& sender, const std::string& target, const std::string* parameters,
                  bool foreground);

// Brings the top-level window of the given class, of this or another process of the user, to
// the front: shown (restored when minimised), made the foreground window and repainted, by the
// process that owns it. Nothing happens when no such window exists.
void bringWindowToFront(const std::string& windowClassName);

}  // namespace talvo::wirrow
