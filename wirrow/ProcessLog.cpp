#include "wirrow/ProcessLog.h"

#include <syslog.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdio>
#include <fstream>

#include "platform/shell/ShellFolders.h"
#include "wirrow/Version.h"

namespace talvo::wirrow {

bool ProcessLog::debuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    return false;
}

ProcessLog::ProcessLog() {
    enabled_ = debuggerAttached();
    if (!enabled_) {
        std::error_code ec;
        const auto profile = platform::shell::knownFolder(platform::shell::KnownFolder::Profile);
        enabled_ = !profile.empty() && std::filesystem::exists(profile / "wirrow.log", ec);
    }
    info("VERSION", versionBanner);
}

std::string ProcessLog::formatLine(bool isError, const std::string& subject, const std::string& text) {
    std::string line = "[" + boost::posix_time::to_simple_string(boost::posix_time::microsec_clock::local_time());
    line += isError ? "] ERROR in " : "] INFO - ";
    line += subject;
    line += ": ";
    line += text;
    line += '\n';
    return line;
}

void ProcessLog::info(const std::string& subject, const std::string& text) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> guard(lock_);
    emit(formatLine(false, subject, text));
}

void ProcessLog::error(const std::string& subject, const std::string& text) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> guard(lock_);
    emit(formatLine(true, subject, text));
}

void ProcessLog::emit(const std::string& line) {
    if (debuggerAttached()) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return;
    }
    // Every entry is an information entry, error lines included; the line itself says which.
    openlog("Wirrow", LOG_PID, LOG_USER);
    syslog(LOG_INFO, "%s", line.c_str());
    closelog();
}

}  // namespace talvo::wirrow
