// Finding a host program among the running processes, shared by the host lines.
#pragma once

#include <string>

// The path of the first running process that matches `name` (without case): when
// `wholeFileName` is set its file name must equal `name`, otherwise its path must contain it.
// The path comes back as a Windows text (a program under the drive root of the path
// translation gets its drive letter back); empty when no process matches.
std::u16string FindRunningHostProgram(const std::u16string& name, bool wholeFileName);
