// The front end's process-wide source position and the end-input-after-metadata flag.
#pragma once

#include <cstdint>

namespace Qor::Kernforge {

// A source position passed by value: the input-string (text) number, then the line.
struct TSourceLoc {
    int32_t id = 0;
    int32_t line = 0;
};

// The 64-bit form diagnostics carry: the input-string id in the low half, the line in the
// high half.
inline uint64_t toLocation64(TSourceLoc loc) noexcept {
    return (uint64_t(uint32_t(loc.line)) << 32) | uint32_t(loc.id);
}

// Where the preprocessor is: the string source raises the line at every line break it reads
// and lowers it when it puts one back; "#line" sets both numbers. Every diagnostic reports it.
extern TSourceLoc currentLocation;

void incrementLine() noexcept;
void decrementLine() noexcept;

// While set, the string input source ends its input (the parse context asks for this when it
// only wants the kernel metadata). Cleared by the scanner set-up and at the start of a compile.
void setEndInputAfterMetadata(bool flag) noexcept;
bool endInputAfterMetadata() noexcept;

}  // namespace Qor::Kernforge
