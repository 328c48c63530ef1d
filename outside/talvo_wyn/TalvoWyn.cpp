#include "outside/talvo_wyn/TalvoWyn.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#define WYN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

int32_t g_handle = 0;

void record(const std::string& line) {
    const char* path = std::getenv("TALVO_USAGE_RECORD");
    if (!path || !*path)
        return;
    if (FILE* file = std::fopen(path, "ab")) {
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }
}

std::string text(const char* value) { return value ? value : "(null)"; }

// The folder as UTF-8 (code points below 0x800 are enough for the paths tests use; others are '?').
std::string text(const char16_t* value) {
    if (!value)
        return "(null)";
    std::string out;
    for (; *value; ++value) {
        const char16_t c = *value;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

}  // namespace

WYN_EXPORT int32_t TalvoWynInitializeW(const char* suiteCode, const char* productName, const char* productVersion,
                                       const char* fourth, const char* locale, int32_t mode, void*,
                                       const char16_t* libraryFolder, const char* programmeVersion) {
    record("wyn.init " + text(suiteCode) + "|" + text(productName) + "|" + text(productVersion) + "|" + text(fourth) +
           "|" + text(locale) + "|" + std::to_string(mode) + "|" + text(libraryFolder) + "|" +
           text(programmeVersion));
    g_handle = 7;
    return 0;
}

WYN_EXPORT int32_t TalvoWynSetProductDisplayNameW(int32_t value, const char16_t* const* names) {
    record("wyn.names " + std::to_string(value) + (names ? " list" : ""));
    return 0;
}

WYN_EXPORT void TalvoWynTerminate() {
    record("wyn.terminate");
    g_handle = 0;
}

WYN_EXPORT int32_t TalvoWynGetLogHandle() { return g_handle; }

WYN_EXPORT int32_t TalvoWynDisplayOptInOutDialog(void*) {
    record("wyn.dialog");
    return 0;
}

WYN_EXPORT void TalvoWynEnableCrashDetection(bool enable) { record(std::string("wyn.crash ") + (enable ? "1" : "0")); }
