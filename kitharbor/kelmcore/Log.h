// The process log of kelmcore: dated lines on the standard error handle.
#pragma once

#include <string>

namespace kelmcore::util {

enum LogLevel : int { kFatal = 0, kError = 1, kWarn = 2, kInfo = 3, kDebug = 4 };

// The name of a level ("FATAL", "ERROR", "WARN", "INFO", "DEBUG").
const char* LogLevelName(int level);
int ProcessLogLevel();
void SetProcessLogLevel(int level);
// "yyyy-mm-dd hh:mm:ss : LEVEL text\r\n" on standard error, when the level is at most the
// process log's level (INFO at start).
void LogText(int level, const std::string& text);
// The line LogText writes, for the given local time fields.
std::string FormatLogLine(int year, int month, int day, int hour, int minute, int second, int level,
                          const std::string& text);

}  // namespace kelmcore::util
