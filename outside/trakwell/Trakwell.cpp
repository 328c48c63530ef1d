/*
 * Turns each exported usage call into one line of text and appends it to a record file through a
 * shared helper. The calls return 0 whether or not anything was written.
 */
#include "outside/trakwell/Trakwell.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The variable is read on every call, so a test can switch files between calls. Opening in append
// mode and closing at once means the line can be read as soon as the call returns; a file that
// can't be opened is silently skipped.
void record(const std::string& line) {
    const char* path = std::getenv("TALVO_USAGE_RECORD");
    if (!path || !*path)
        return;
    if (FILE* file = std::fopen(path, "ab")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

// Building a std::string from a null pointer is undefined, so null becomes visible text.
std::string text(const char* value) { return value ? value : "(null)"; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t UTNewDataGroup(int32_t handle, const char* category,
                                                               const char* group, const char* table) {
    record("ut.group " + std::to_string(handle) + " " + text(category) + "|" + text(group) + "|" + text(table));
    return 0;
}

__attribute__((visibility("default"))) int32_t UTAddToGroup(int32_t handle, const char* name, const char* value) {
    record("ut.add " + std::to_string(handle) + " " + text(name) + "=" + text(value));
    return 0;
}

__attribute__((visibility("default"))) int32_t UTLogEvent(int32_t handle, const char* category,
                                                           const char* subCategory, const char* event, int32_t a,
                                                           int32_t b) {
    record("ut.event " + std::to_string(handle) + " " + text(category) + "|" + text(subCategory) + "|" +
           text(event) + "|" + std::to_string(a) + "|" + std::to_string(b));
    return 0;
}

}  // extern "C"
