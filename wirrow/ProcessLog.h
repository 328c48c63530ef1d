// The process log: one line per event, "[<local time>] INFO - <subject>: <text>" or
// "[<local time>] ERROR in <subject>: <text>". Logging is on only when a debugger was attached
// at start-up or the file "wirrow.log" exists in the user's home folder (the file is never
// written). Lines go to the standard error stream while a debugger is attached, otherwise to
// the system log (syslog, identity "Wirrow").
#pragma once

#include <mutex>
#include <string>

namespace talvo::wirrow {

class ProcessLog {
public:
    ProcessLog();

    void info(const std::string& subject, const std::string& text);
    void error(const std::string& subject, const std::string& text);
    bool enabled() const { return enabled_; }

    // The line for one event, ending in a line feed (the time is the local time now).
    static std::string formatLine(bool isError, const std::string& subject, const std::string& text);
    // Whether a debugger (a tracer) is attached to this process now.
    static bool debuggerAttached();

private:
    void emit(const std::string& line);

    std::mutex lock_;
    bool enabled_ = false;
};

}  // namespace talvo::wirrow
