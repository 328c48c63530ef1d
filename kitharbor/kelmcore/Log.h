// The process log of kelmcore: dated lines on the standard-error channel, carrying the
// library's warnings and fatal errors. A line reads "yyyy-mm-dd hh:mm:ss : LEVEL text\r\n" in
// local time, with the level's name padded to five characters.
#pragma once

#include "kitharbor/kelmcore/Base.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace kelmcore::io {
class IKCChannel;
}

namespace kelmcore::util {

enum LogLevel : int32_t {
    kOff = -1,
    kFatal = 0,
    kError = 1,
    kWarn = 2,
    kInfo = 3,
    kDebug = 4,
    kTrace = 5,
    kAll = 6,
};

// The name of a level ("OFF", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE", "ALL"); the
// empty text for any other number.
const char* LogLevelName(int32_t level);

// A log: lines whose level is at most the log's level are written.
class IKCLog : public IKCType {
public:
    virtual int32_t Level() const = 0;
    virtual void SetLevel(int32_t level) = 0;
    // The object's description ("%@") as a line.
    virtual void Log(int32_t level, IKCType* object) = 0;
    // A line of the format (the format engine's conversions) and its arguments.
    virtual void LogV(int32_t level, const char* format, va_list arguments) = 0;
};

}  // namespace kelmcore::util

namespace kelmcore::impl {

// The level of a log, kept for any thread to read and change.
class AbstractLog : public util::IKCLog {
public:
    int32_t Level() const override { return level_.load(std::memory_order_relaxed); }
    void SetLevel(int32_t level) override { level_.store(level, std::memory_order_relaxed); }
    // The default description followed by " { level = <name> }".
    void Describe(std::string& out) const override;

protected:
    explicit AbstractLog(int32_t level) : level_(level) {}

private:
    std::atomic<int32_t> level_;
};

}  // namespace kelmcore::impl

namespace kelmcore::util {

// The log on the standard-error channel (io::ErrorChannel, retained); its level starts at INFO.
// It takes no lock: each line is built whole and handed to the channel in one write. A line the
// channel cannot take is dropped rather than thrown at the code that logged it.
class StdStreamLog final : public impl::AbstractLog {
public:
    ~StdStreamLog() override;
    void Log(int32_t level, IKCType* object) override;
    void LogV(int32_t level, const char* format, va_list arguments) override;
    const char* ClassName() const override { return "kelmcore::util::StdStreamLog"; }

private:
    friend StdStreamLog* StdErrorLog();
    StdStreamLog();
    void LogF(int32_t level, const char* format, ...);

    io::IKCChannel* channel_;
};

// The process log: one immortal StdStreamLog, made on first use.
StdStreamLog* StdErrorLog();

// LogV of the process log with the format and its arguments.
void LogFormat(int32_t level, const char* format, ...);
// The same at level FATAL and at level ERROR.
void LogFatal(const char* format, ...);
void LogError(const char* format, ...);

// The process log's level, and the text (verbatim) as a line of the process log; kept for the
// callers that log ready-made text.
int ProcessLogLevel();
void SetProcessLogLevel(int level);
void LogText(int level, const std::string& text);
// The line the process log writes for the given local time fields and text.
std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second, int level,
                          const std::string& text);

}  // namespace kelmcore::util
