// A text stream for debugging output. Its text stays in the stream: there is no debugger to send
// it to here, so OutputToDebugger does nothing.
#pragma once

#include <sstream>

namespace Qor {

class dummyStream : public std::ostringstream {};

class DebugStream : public dummyStream {
public:
    explicit DebugStream(bool flag) : flag_(flag) {}
    bool flag() const { return flag_; }
    void OutputToDebugger() {}

private:
    bool flag_;
};

}  // namespace Qor
