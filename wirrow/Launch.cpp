#include "wirrow/Launch.h"

#include <cctype>
#include <system_error>

#include "platform/process/Process.h"
#include "platform/shell/ShellFolders.h"
#include "platform/window/Window.h"

namespace talvo::wirrow {
namespace {

// Targets registered by the suite's Windows installers carry Windows path texts; those are
// translated, every other text is taken as a native path.
std::filesystem::path nativeTargetPath(const std::string& target) {
    const bool drive = target.size() >= 3 && std::isalpha(static_cast<unsigned char>(target[0])) && target[1] == ':' &&
                       (target[2] == '\\' || target[2] == '/');
    const bool unc = target.rfind("\\\\", 0) == 0;
    if (drive || unc) return platform::shell::toNativePath(target);
    return std::filesystem::path(target);
}

}  // namespace

std::optional<LaunchCommand> launchCommand(const std::string& target, const std::string* parameters) {
    try {
        if (target.empty()) return std::nullopt;
        std::filesystem::path program = nativeTargetPath(target);
        if (!std::filesystem::exists(program)) return std::nullopt;
        LaunchCommand command;
        command.program = std::filesystem::absolute(program);
        command.workingFolder = program.has_parent_path() ? std::filesystem::absolute(program.parent_path())
                                                          : std::filesystem::current_path();
        if (parameters && !parameters->empty()) command.arguments = platform::process::splitCommandLine(*parameters);
        return command;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool launchTarget(const std::string& sender, const std::string& target, const std::string* parameters,
                  bool /*foreground*/) {
    if (target.empty()) return false;
    if (target.rfind("https://", 0) == 0) return platform::process::openUrl(target + "?sender=" + sender);
    auto command = launchCommand(target, parameters);
    if (!command) return false;
    platform::process::SpawnOptions options;
    options.workingFolder = command->workingFolder;
    options.detached = true;
    return platform::process::spawn(command->program.string(), command->arguments, options).has_value();
}

void bringWindowToFront(const std::string& windowClassName) {
    // The window layer has no foreground lock or input queues to attach: whichever process
    // owns the window, activating it shows, restores, raises and repaints it.
    if (platform::window::HWND window = platform::window::findWindow(windowClassName))
        platform::window::activateWindow(window);
}

}  // namespace talvo::wirrow
