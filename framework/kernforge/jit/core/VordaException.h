// The one exception type of the shader JIT.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace WGFShaderCompiler {

// Every failure inside the JIT is thrown as this exception. It carries a signed 32-bit code
// (-1 missing item or internal failure, -3 element size not 1, 2, 4 or 8, -4 layout impossible
// for the program, -5 CPU level unsupported, -6 width 8 without AVX, -7 control flow nested
// deeper than the SOA mask stack holds) and a message, which `what()` returns: empty for most
// throws; the execution contexts' checks say which check failed ("USC exception in ...").
// `Compile` turns it into its result code. A failure that one instruction of the program
// causes also carries that instruction's source tag (0 otherwise).
class VordaException : public std::domain_error {
public:
    explicit VordaException(int32_t code) : std::domain_error(""), code_(code) {}
    VordaException(int32_t code, const std::string& message)
        : std::domain_error(message), code_(code) {}
    VordaException(int32_t code, const std::string& message, uint32_t sourceTag)
        : std::domain_error(message), code_(code), sourceTag_(sourceTag) {}
    int32_t code() const noexcept { return code_; }
    uint32_t sourceTag() const noexcept { return sourceTag_; }

private:
    int32_t code_;
    uint32_t sourceTag_ = 0;
};

// The code of a program whose if, loop and switch blocks nest more lane-mask levels than the
// SOA mask stack of the execution context holds.
inline constexpr int32_t kErrorNestingTooDeep = -7;

}  // namespace WGFShaderCompiler
