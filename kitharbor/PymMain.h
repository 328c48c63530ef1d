// The program's entry: application folder, single instance and hand-over of a second start's
// command line, the frame and stage windows with the player and the content, the main loop and
// the shut-down with the exit code.
#pragma once

#include "kitharbor/ExitCodes.h"
#include "platform/window/Window.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CDorvKitharbor;

inline constexpr const char* kFrameClassName = "_dorv_package_manager_frame_window_Nv6";
inline constexpr const char16_t* kWindowTitle = u"Talvo Kitharbor Nv6";

// Ends a start-up that failed: the line "Kitharbor could not start: <cause>" on standard error (a
// console caller sees nothing else); answers kStartupFailureCode.
int32_t ReportStartupFailure(const std::string& cause);

// The program's windows and the launch message (main thread).
struct PymWindows {
    platform::window::HWND frame = nullptr;
    platform::window::HWND stage = nullptr;
    platform::window::UINT launchMessage = 0;
    platform::window::UINT getPropertyMessage = 0;
    platform::window::UINT startResizeMessage = 0;
};
PymWindows& Windows();

// The process's arguments as one command line: blank-separated, each quoted by the Windows
// rules when it is empty or holds a blank, a tab or a double quote (the rules by which the
// content splits it again).
std::string JoinArguments(const std::vector<std::string>& args);
// The whole program: `commandLine` is the process's command line as one text (UTF-16).
int32_t WinMain(const std::u16string& commandLine);
// The shell root (platform::shell::root) with every link on its way resolved, set once at the
// start: the program's path, and every path walked from the root without following links, are
// compared and confined under the folder the root leads to.
void ResolveShellRoot();
// Why the program must not make anything in the user's folders (application data, local and
// roaming): another user owns or can change a folder on the way to one; empty when none.
std::string UserFolderProblem();
// The installer keeps its databases, sockets, log, journal and a few folders of a path open
// together (a package of any shape installs, is upgraded and undone within about 36): a process
// that may open fewer files than kMinOpenFiles at once (ulimit -n) would fail part-way, each
// time for a cause it cannot name. Raises the soft limit to kMinOpenFiles when the hard limit
// allows; otherwise answers why the program cannot run (empty when it can).
inline constexpr unsigned long kMinOpenFiles = 40;
std::string OpenFilesProblem();
// Makes the installer's own folders in the user's application data (local and roaming, with
// "Talvo\Kitharbor Nv6" in each) where they are missing, with modes no other user can write to
// whatever the umask: the way to the user's journals must not be open to other users, and under
// umask 002 a folder would be made open to the group. Those folders of the installer's that a
// run made so before are closed again.
void MakeUserFolders();
// The application path and folder (Windows path texts) from the running executable.
void InitApplicationPaths();
// Shift held at start: the process becomes DPI-aware and beeps once.
void HandleShiftAtStart();
const std::u16string& ApplicationPath();
// The hand-over of a second start's command line to the running installer: taken (it waits
// there behind the lines before it), refused (that installer is ending or could not read it; a
// new start may try again) or failed here (the section cannot be made). The running installer
// answers a line it took with its process id (`installer`), which tells the outcome of the line
// when it has been carried out (Control/HandOverOutcome.h); 0 when the answer is not the id of
// the process that answered (an installer of an earlier build answers 1): no outcome comes.
enum class HandOver { Taken, Refused, Failed };
HandOver HandOverCommandLine(platform::window::HWND firstFrame, const std::u16string& text,
                             int32_t* installer = nullptr);
bool ReadHandOverSection(const std::string& name, std::u16string& text);
// A start's offer of its command line to the installer that runs already (a second start): none
// when no installer runs; else the code the start ends with: its line's own outcome once the
// running installer has carried it out, or a start-up failure with its cause (the hand-over
// failed; the line was refused for longer than that installer takes to end; or it was not taken
// within `wait`, which a running installer whose process is stopped takes to run again).
std::optional<int32_t> OfferToRunningInstaller(const std::u16string& commandLine, std::chrono::milliseconds wait);
bool RegisterFrameClass();
void AllowLaunchMessage(platform::window::HWND frame);
int32_t InitInstance();
// The hand-over section's name for a process id: "Local\com.talvo.khb.<pid>" as the shared-memory
// name "talvo-khb-<uid>-<pid>" (per user).
std::string HandOverSectionName(int32_t processId);
// The manager object of the process (made by the program; tests give their own).
void SetProcessManager(CDorvKitharbor* manager);
// Set once the program has decided to end: later hand-overs are refused (tests reset it).
bool IsEnding();
void SetEnding(bool ending);
// The command line in progress has ended; `code` is the content's code for it. A line that
// another start handed over is answered: that start learns its console lines and its exit code
// (settled as the program's own would be). Then the next waiting line is sent: true when one
// was.
bool EndCommandLine(int32_t code);

// The window procedures.
platform::window::LRESULT FrameWindowProc(platform::window::HWND, platform::window::UINT,
                                          platform::window::WPARAM, platform::window::LPARAM);
platform::window::LRESULT StageWindowProc(platform::window::HWND, platform::window::UINT,
                                          platform::window::WPARAM, platform::window::LPARAM);
bool IsOnResizeGrip(int32_t x, int32_t y);
// Forgets the window state (tests).
void ResetWindowState();
