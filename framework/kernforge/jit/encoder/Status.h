// Failure values of the shader JIT's encoder, code writer and executable memory.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>

namespace WGFShaderCompilerEncoder {

// The writer reports encoding and memory failures as 32-bit status values thrown as integers;
// `IEncoder::Finish` also returns them. Callers catch `StatusCode`.
using StatusCode = int32_t;
inline constexpr StatusCode kStatusOk = 0;
inline constexpr StatusCode kStatusOutOfMemory = static_cast<StatusCode>(0x8007000Eu);  // E_OUTOFMEMORY
inline constexpr StatusCode kStatusFail = static_cast<StatusCode>(0x80004005u);         // E_FAIL

// Allocation failure of the JIT: a standard allocation failure whose text is "bad allocation".
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// Indexing the writer's fix-up list past its end.
class EListOutOfRange : public std::out_of_range {
public:
    EListOutOfRange() : std::out_of_range("list index out of range") {}
};

}  // namespace WGFShaderCompilerEncoder
