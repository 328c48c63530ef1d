// A text listing of generated machine code, one line per instruction, for debugging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace WGFShaderCompiler {

// Decodes the bytes from `start` up to start + length (64-bit mode when `is64Bit`, else 32-bit
// protected mode) and lists them in Intel syntax with their run-time addresses. The listing
// stops at the end of the range, at the first byte sequence that does not decode, or after a
// return instruction. The range must be readable.
std::string ListCodeInstructions(const void* start, size_t length, bool is64Bit);

}  // namespace WGFShaderCompiler
