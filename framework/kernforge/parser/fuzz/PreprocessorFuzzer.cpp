// Feeds arbitrary text to the preprocessor and reads every token it hands out. Any crash,
// hang or internal error is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/kernforge/parser/tests/PreprocessorHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The text ends at its first NUL, as the kernel text handed to the scanners does.
    std::string text(reinterpret_cast<const char*>(data), size);
    Qor::Kernforge::test::PreprocessorSession session(text);
    session.readAll(64, 20000);
    return 0;
}
