// The installer's log writer. Logging is on only when the switch file "KhbLog.YES" lies in the
// application folder at the first GetInstance; the log file is "Kitharbor.log" in
// "<roaming application data>\Talvo\Kitharbor Nv6\", emptied once per run. Lines:
//   "[" level "] " ctime-text " [.ms]" " (" file "," line ") -" message CR LF
// with the names of the machine's users masked by "*" when the message holds the folder of the
// users' profile folders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <vector>

class CDorvLog {
public:
    // The writer, or null when logging is off or the writer has been destroyed.
    static CDorvLog* GetInstance();
    // Deletes the writer at shut-down; no writer is created again in this process.
    static void DestroyInstance();
    // Deletes the writer and forgets the switch, as in a new process: the next GetInstance looks
    // for the switch file again. For test programs, which run many installer starts in one
    // process.
    static void ResetProcessState();

    bool IsTraceEnabled() const { return m_trace; }
    bool IsDebugEnabled() const { return m_debug; }
    bool IsInfoEnabled() const { return m_info; }
    bool IsWarnEnabled() const { return m_warn; }
    bool IsErrorEnabled() const { return m_error; }
    bool IsFatalEnabled() const { return m_fatal; }
    void SetDebugEnabled(bool on) { m_debug = on; }
    void SetErrorEnabled(bool on) { m_error = on; }
    void SetFatalEnabled(bool on) { m_fatal = on; }

    void Write(const char* level, std::string message, std::string sourceFile, int32_t line);
    void WriteChars(const char* level, const char* message, std::string sourceFile, int32_t line);
    // A message that is not well-formed UTF-16 is written with U+FFFD in place of the bad units.
    void WriteCString(const char* level, const char16_t* message, std::string sourceFile,
                      int32_t line);

    static void MaskUserNames(std::string& message);
    // ctime text without its line end, then " [.%d]" with the milliseconds.
    static std::string FormatTime();

    // The process-wide state the writer derives at its creation (tests look at it).
    static const std::vector<std::string>& UserNames();
    static const std::string& ProfileRoot();

private:
    explicit CDorvLog(const std::u16string& path);
    ~CDorvLog();
    void WriteLine(const char* level, std::string& message, const std::string& sourceFile,
                   int32_t line);

    std::FILE* m_stream = nullptr;
    std::mutex m_lock;  // one line at a time from the main and the command threads
    bool m_trace = true, m_debug = true, m_info = true, m_warn = true, m_error = true,
         m_fatal = true;
};

// UTF-16 to UTF-8 of a whole string (throws std::runtime_error on an unpaired surrogate).
void WideToUtf8(const std::u16string& wide, std::string& out);

// The file name part of __FILE__.
const char* DorvLogSourceName(const char* file);

// The calling pattern: get the writer; when it exists and the level is on, write the line. A
// line that cannot be made for want of memory (its text is built here too) goes unsaid: a log
// line never changes what the code around it does.
#define DORV_LOG_AT(LEVELWORD, ENABLED, METHOD, MESSAGE)                                          \
    do {                                                                                       \
        try {                                                                                  \
            if (CDorvLog* dorvLog_ = CDorvLog::GetInstance(); dorvLog_ && dorvLog_->ENABLED())  \
                dorvLog_->METHOD(LEVELWORD, MESSAGE, DorvLogSourceName(__FILE__), __LINE__);   \
        } catch (const std::bad_alloc&) {                                                      \
        }                                                                                      \
    } while (0)
#define DORV_LOG_DEBUG(MESSAGE) DORV_LOG_AT("DEBUG", IsDebugEnabled, Write, MESSAGE)
#define DORV_LOG_ERROR(MESSAGE) DORV_LOG_AT("ERROR", IsErrorEnabled, Write, MESSAGE)
#define DORV_LOG_TRACE(MESSAGE) DORV_LOG_AT("TRACE", IsTraceEnabled, Write, MESSAGE)
#define DORV_LOG_INFO(MESSAGE) DORV_LOG_AT("INFO", IsInfoEnabled, Write, MESSAGE)
#define DORV_LOG_WARN(MESSAGE) DORV_LOG_AT("WARN", IsWarnEnabled, Write, MESSAGE)
#define DORV_LOG_FATAL(MESSAGE) DORV_LOG_AT("FATAL", IsFatalEnabled, Write, MESSAGE)
#define DORV_LOG_DEBUG_W(MESSAGE) DORV_LOG_AT("DEBUG", IsDebugEnabled, WriteCString, MESSAGE)
