// The outcome of a command line that a second start of the program handed over to the running
// installer: the console lines the installer wrote while it carried the line out, and the
// line's exit code. The second start waits for it and ends with it, so that its own caller (a
// console front end) learns what became of its own command.
//
// The second start waits on a stream socket of its own, "khb-outcome-<process id>", in the
// user's runtime folder of the mailslot layer (owned by the user, mode 0700: no other user can
// reach it). The installer connects once the line has ended and writes the outcome once:
// i32 exit code, u32 length of the text, the text (UTF-8), little-endian. Each side checks the
// other's credentials: the installer answers only a socket made by the start that handed the
// line over, and the start hears only the installer it handed the line to.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct HandOverOutcome {
    int32_t exitCode = 0;
    std::string text;
};

// The longest text sent; longer text is cut (a console front end relays far less).
inline constexpr size_t kMaxHandOverOutcomeText = 64 * 1024;
// How long a second start waits for the outcome of its line at most: the running installer may
// carry out lines before it and ask its user questions, but a start never waits for ever.
inline constexpr std::chrono::milliseconds kHandOverOutcomeWait = std::chrono::minutes(30);

// The second start's side.
class HandOverOutcomeBox {
public:
    HandOverOutcomeBox() = default;
    ~HandOverOutcomeBox();  // closes the socket and removes its file
    HandOverOutcomeBox(const HandOverOutcomeBox&) = delete;
    HandOverOutcomeBox& operator=(const HandOverOutcomeBox&) = delete;

    // Makes the socket (a file of its name left by a process that died is replaced). False when
    // it cannot be made.
    bool Open();
    bool IsOpen() const { return m_fd >= 0; }
    // Waits until the process `installer` sends the outcome, at most `limit`; nothing when that
    // process ends without sending it, when the limit passed, or when `installer` names no
    // process (0). Connections of any other process are closed unheard.
    std::optional<HandOverOutcome> Wait(int32_t installer, std::chrono::milliseconds limit);

private:
    std::optional<HandOverOutcome> takeOne(int32_t installer);

    int m_fd = -1;
    std::string m_path;
};

// The socket file of the start `caller`.
std::string HandOverOutcomePath(int32_t caller);

// The installer's side: sends `outcome` to the waiting start `caller`. False (logged) when that
// start cannot be reached.
bool SendHandOverOutcome(int32_t caller, const HandOverOutcome& outcome);
