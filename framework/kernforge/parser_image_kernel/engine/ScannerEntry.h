// The common steps of the image, material and vertex scanner entries: hand the source strings
// to the preprocessor, restart the language's scanner, run its parser once and judge the
// compile by the preprocessor's stop flag and the parse context's error state.
#pragma once

#include <cstdint>

namespace Qor::Kernforge {

class ParseHelper;

struct ScannerEntryHooks {
    // Flushes the language's current buffer, or creates one.
    void (*restartScanner)();
    // Frees the language's current buffer (after an internal scanner failure).
    void (*releaseScanner)();
    // Constructs the language's parser over the context and runs it once.
    void (*runParser)(ParseHelper& context);
};

// 0 when the text parsed without any error, 1 otherwise. An internal scanner failure is
// reported as an error at the current source location and ends the parse; exceptions of the
// front end (Qor::InternalException) pass through to the caller.
int runScannerEntry(const char* const* strings, const int32_t* lengths, int32_t count,
                    int32_t firstStringNumber, ParseHelper& context,
                    const ScannerEntryHooks& hooks);

}  // namespace Qor::Kernforge
