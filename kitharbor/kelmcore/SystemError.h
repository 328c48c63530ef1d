// Operating-system failures in the system's own error codes ("Win32" domain): the code of a
// C-library error number, the text of a code, and the throwing operations that turn a code
// into the fitting exception class.
#pragma once

#include "kitharbor/kelmcore/Base.h"

#include <cstdint>
#include <string>

namespace kelmcore::system {

// The system error code for a C-library error number (ENOENT is 2 "file not found", EEXIST
// 183 "already exists", ETIMEDOUT 10060 and so on); a number without an equivalent gives 31,
// "a device attached to the system is not functioning".
int32_t Win32CodeOfErrno(int error);
// The system's message for the code without trailing line breaks; "N/A" when it has none.
std::string SystemErrorText(int32_t code);
// Throws the exception class of the code: KCFileNotFound, KCAccessDenied, KCFileExists,
// KCDiskFull, KCTimeOut (message only) or KCSysError, with the message "<name>() failed
// <code: text>".
[[noreturn]] void ThrowWin32Error(const char* name, int32_t code);
// The same with the given text followed by " <code: text>".
[[noreturn]] void ThrowWin32ErrorFormat(int32_t code, const std::string& text);
// The same with the text built by the format engine from the format and its arguments.
[[noreturn]] void ThrowWin32ErrorFormat(int32_t code, const char* format, ...);

}  // namespace kelmcore::system
