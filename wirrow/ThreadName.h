// Naming the calling thread so that a debugger (and /proc, top -H) shows what it does.
#pragma once

#include <string>

namespace talvo::wirrow {

// Gives the calling thread a name; the kernel keeps at most 15 bytes of it.
void setThreadName(const std::string& name);

}  // namespace talvo::wirrow
