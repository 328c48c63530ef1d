// Helpers shared by the sources of DBWrapper.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <new>
#include <string>

struct sqlite3;

namespace kitharbor::db_detail {

// UTF-16 to UTF-8 and back; what is not well-formed becomes U+FFFD.
std::string Narrow(const std::u16string& text);
std::u16string Wide(const std::string& text);
// printf into a string (the callers pass ids, flags and UTF-8 names).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace kitharbor::db_detail

// Log lines of the database object name it as their source, with the line of the call. A line
// that cannot be made for want of memory goes unsaid, as any log line of the installer's.
#define DB_LOG_AT(CALL)                                                                            \
    do {                                                                                           \
        try {                                                                                      \
            CALL;                                                                                  \
        } catch (const std::bad_alloc&) {                                                          \
        }                                                                                          \
    } while (0)
#define DB_LOG_DEBUG(TEXT) DB_LOG_AT(Log("DEBUG", __LINE__, TEXT))
#define DB_LOG_INFO(TEXT) DB_LOG_AT(Log("INFO", __LINE__, TEXT))
#define DB_LOG_WARN(TEXT) DB_LOG_AT(Log("WARN", __LINE__, TEXT))
#define DB_LOG_ERROR(TEXT) DB_LOG_AT(Log("ERROR", __LINE__, TEXT))
#define DB_LOG_ERROR_PAIR(TEXT) DB_LOG_AT(LogErrorPair(__LINE__, TEXT))
