// Debug output streams of the framework: text written to them never comes back out.
#pragma once

#include <sstream>
#include <string>

#include "outside/qor_core/Memory.h"

namespace Qor {

// A string stream over the framework allocator whose str() is always empty.
class dummyStream : public std::basic_ostringstream<char, std::char_traits<char>, QorAllocator<char>> {
public:
    using string_type = std::basic_string<char, std::char_traits<char>, QorAllocator<char>>;
    string_type str() const { return string_type(); }
};

// A dummyStream with an enabled flag; OutputToDebugger does nothing.
class DebugStream : public dummyStream {
public:
    explicit DebugStream(bool enabled = false) : enabled_(enabled) {}
    bool isEnabled() const { return enabled_; }
    void OutputToDebugger() {}

private:
    bool enabled_;
};

}  // namespace Qor
