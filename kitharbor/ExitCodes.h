// Exit codes of the program kitharbor itself, which its console front end harborcli reads too
// (the installer's commands use 1 to 9). Header only: harborcli includes it without linking the
// installer.
#pragma once

#include <cstdint>

// A second start whose command line the running installer took, but which could not learn the
// command's outcome from it (the installer ended first); otherwise a second start ends with the
// outcome of its command.
inline constexpr int32_t kHandedOverCode = 7;
// A start that failed before the installer could run (its cause is then on standard error).
inline constexpr int32_t kStartupFailureCode = 10;
