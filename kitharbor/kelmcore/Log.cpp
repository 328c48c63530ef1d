#include "kitharbor/kelmcore/Log.h"

#include "kitharbor/kelmcore/Format.h"

#include <atomic>
#include <ctime>
#include <unistd.h>

namespace kelmcore::util {

namespace {
std::atomic<int> gLevel{kInfo};
}

const char* LogLevelName(int level) {
    static const char* const names[] = {"FATAL", "ERROR", "WARN", "INFO", "DEBUG"};
    return level >= 0 && level <= 4 ? names[level] : "?";
}

int ProcessLogLevel() { return gLevel.load(); }
void SetProcessLogLevel(int level) { gLevel.store(level); }

std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second, int level,
                          const std::string& text) {
    return FormatUTF8("%04d-%02d-%02d %02d:%02d:%02d : %-5s ", year, month, day, hour, minute, second,
                      LogLevelName(level)) +
           text + "\r\n";
}

void LogText(int level, const std::string& text) {
    if (level > gLevel.load())
        return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::string line = FormatLogLine(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                     local.tm_hour, local.tm_min, local.tm_sec, level, text);
    // One write per line, so lines of several threads interleave whole where the system allows.
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
}

}  // namespace kelmcore::util
