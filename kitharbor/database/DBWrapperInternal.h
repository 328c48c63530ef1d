// Helpers shared by the sources of DBWrapper.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

struct sqlite3;

namespace kitharbor::db_detail {

// UTF-16 to UTF-8 and back; what is not well-formed becomes U+FFFD.
std::string Narrow(const std::u16string& text);
std::u16string Wide(const std::string& text);
// printf into a string (the callers pass ids, flags and UTF-8 names).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace kitharbor::db_detail

// Log lines of the database object name it as their source, with the line of the call.
#define DB_LOG_DEBUG(TEXT) Log("DEBUG", __LINE__, TEXT)
#define DB_LOG_INFO(TEXT) Log("INFO", __LINE__, TEXT)
#define DB_LOG_WARN(TEXT) Log("WARN", __LINE__, TEXT)
#define DB_LOG_ERROR(TEXT) Log("ERROR", __LINE__, TEXT)
#define DB_LOG_ERROR_PAIR(TEXT) LogErrorPair(__LINE__, TEXT)
