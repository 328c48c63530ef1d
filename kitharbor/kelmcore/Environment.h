// The process environment kelmcore reads: the program file and the process id.
#pragma once

#include <cstdint>
#include <string>

namespace kelmcore::system {

int32_t ProcessId();
// The last component of the running program's path (one trailing separator removed).
std::string ProgramFileName();

}  // namespace kelmcore::system
