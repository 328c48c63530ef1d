#include "kitharbor/kelmcore/Log.h"

#include "kitharbor/kelmcore/Format.h"
#include "kitharbor/kelmcore/Stream.h"
#include "kitharbor/kelmcore/TextBuilder.h"

#include <ctime>

namespace kelmcore::util {

namespace {

// The line head: local date and time, then the level's name padded to five characters.
void AppendLineHead(data::IKCStringAppender& line, const std::tm& local, int32_t level) {
    AppendFormat(line, "%04d-%02d-%02d %02d:%02d:%02d : %-5s ", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, LogLevelName(level));
}

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

const char* LogLevelName(int32_t level) {
    static const char* const names[] = {"OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "ALL"};
    return level >= kOff && level <= kAll ? names[level + 1] : "";
}

}  // namespace kelmcore::util

namespace kelmcore::impl {

void AbstractLog::Describe(std::string& out) const {
    IKCType::Describe(out);
    out += util::FormatUTF8(" { level = %s }", util::LogLevelName(Level()));
}

}  // namespace kelmcore::impl

namespace kelmcore::util {

StdStreamLog::StdStreamLog() : AbstractLog(kInfo), channel_(RetainT<io::IKCChannel>(io::ErrorChannel())) {}

StdStreamLog::~StdStreamLog() { Release(channel_); }

StdStreamLog* StdErrorLog() {
    static StdStreamLog* const log = [] {
        auto* made = new StdStreamLog;
        made->MakeImmortal();
        return made;
    }();
    return log;
}

void StdStreamLog::LogF(int32_t level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VaListEnd end(arguments);
    LogV(level, format, arguments);
}

void StdStreamLog::Log(int32_t level, IKCType* object) {
    if (level <= Level())
        LogF(level, "%@", object);
}

void StdStreamLog::LogV(int32_t level, const char* format, va_list arguments) {
    if (level > Level())
        return;
    impl::UTF8BuilderT<1023> line;
    AppendLineHead(line, LocalNow(), level);
    AppendFormatV(line, format, arguments);
    AppendFormat(line, "\n");  // written as "\r\n"
    try {
        channel_->Write(line.Text(), line.Length());
        channel_->Flush();
    } catch (const base::KCException&) {
        // Logging must not fail the caller (it runs in error paths and in FatalError): a line
        // standard error cannot take is lost.
    }
}

void LogFormat(int32_t level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VaListEnd end(arguments);
    StdErrorLog()->LogV(level, format, arguments);
}

void LogFatal(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VaListEnd end(arguments);
    StdErrorLog()->LogV(kFatal, format, arguments);
}

void LogError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    VaListEnd end(arguments);
    StdErrorLog()->LogV(kError, format, arguments);
}

int ProcessLogLevel() { return StdErrorLog()->Level(); }
void SetProcessLogLevel(int level) { StdErrorLog()->SetLevel(level); }

void LogText(int level, const std::string& text) { LogFormat(level, "%s", text.c_str()); }

std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second, int level,
                          const std::string& text) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    impl::UTF8BuilderT<1023> line;
    AppendLineHead(line, local, level);
    line.AppendASCII(text.data(), int32_t(text.size()));
    AppendFormat(line, "\n");
    return line.Str();
}

}  // namespace kelmcore::util
