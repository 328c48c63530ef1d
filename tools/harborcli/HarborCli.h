// harborcli: runs the extension installer kitharbor from a console, relays what kitharbor wrote
// (at most its first 1000 bytes) and ends with kitharbor's exit code.
#pragma once

#include "kitharbor/ExitCodes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harborcli {

// Room of kitharbor's command line: 999 characters.
inline constexpr size_t kMaxCommandLine = 999;
// At most this many bytes of kitharbor's output are relayed.
inline constexpr size_t kRelaySize = 1000;
// kitharbor's exit code when another kitharbor was running and took the command line but could
// not be reached for its outcome (otherwise kitharbor ends with the outcome of the command), and
// the line harborcli then writes.
using ::kHandedOverCode;
inline constexpr const char* kHandedOverMessage =
    "The command was handed to the installer that was already running, but its outcome could not be learned "
    "from it.";

// One argument as kitharbor receives it: an argument key=value gets its value (everything after
// the first "=") put in double quotes, unless the value already begins or the argument already
// ends with one; other arguments pass unchanged.
std::string QuoteArgument(const std::string& argument);

// kitharbor's arguments, each quoted by QuoteArgument. Joined with blanks behind the program
// name "kitharbor.exe" they form kitharbor's command line; nothing when that line would not fit
// into kMaxCommandLine characters.
std::optional<std::vector<std::string>> BuildCommandLine(const std::vector<std::string>& arguments);

// The text to show for kitharbor's output: the bytes up to the first zero byte, converted from
// UTF-8 to UTF-16 and written back as UTF-8, as far as the text is well-formed.
std::string RelayChildOutput(const std::string& bytes);

// The program kitharbor: beside harborcli's own program file when it is there, else the name
// alone, to be found through PATH.
std::string FindKitharbor();

// Runs kitharbor with `arguments` (harborcli's own arguments): relays its output to the
// standard output as it comes and answers its exit code (128 + the signal number when a signal ended it),
// or -1 after a message when kitharbor could not be run. After exit code kHandedOverCode it
// writes kHandedOverMessage.
int32_t Run(const std::vector<std::string>& arguments);

}  // namespace harborcli
