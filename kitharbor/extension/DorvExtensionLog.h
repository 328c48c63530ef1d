// Log lines of the extension model name "DorvExtension" as their source.
#pragma once

#include "kitharbor/zrfc/DorvLog.h"

#include <cstring>
#include <string>

inline void DorvExtensionLog(const char* level, const std::string& text, int line) {
    CDorvLog* log = CDorvLog::GetInstance();
    if (log == nullptr)
        return;
    // The level text is compared exactly and in upper case. Any text other than "ERROR", "INFO" or
    // "WARN" falls through to the debug switch, "DEBUG" included.
    const bool on = std::strcmp(level, "ERROR") == 0  ? log->IsErrorEnabled()
                    : std::strcmp(level, "INFO") == 0 ? log->IsInfoEnabled()
                    : std::strcmp(level, "WARN") == 0 ? log->IsWarnEnabled()
                                                      : log->IsDebugEnabled();
    if (on)
        log->Write(level, text, "DorvExtension", line);
}

// Macros, so that __LINE__ is the caller's line. TEXT is built even when its level is off.
#define EXT_LOG_ERROR(TEXT) DorvExtensionLog("ERROR", TEXT, __LINE__)
#define EXT_LOG_INFO(TEXT) DorvExtensionLog("INFO", TEXT, __LINE__)
#define EXT_LOG_DEBUG(TEXT) DorvExtensionLog("DEBUG", TEXT, __LINE__)
