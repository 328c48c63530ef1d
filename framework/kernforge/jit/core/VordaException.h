// The one exception type of the shader JIT.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace WGFShaderCompiler {

// Every failure inside the JIT is thrown as this exception. It carries a signed 32-bit code
// (-1 missing item or internal failure, -3 element size not 1, 2, 4 or 8, -4 layout impossible
// for the program, -5 CPU level unsupported, -6 width 8 without AVX) and a message, which
// `what()` returns: empty for most throws; the execution contexts' checks say which check
// failed ("USC exception in ..."). `Compile` turns it into its result code.
class VordaException : public std::domain_error {
public:
    explicit VordaException(int32_t code) : std::domain_error(""), code_(code) {}
    VordaException(int32_t code, const std::string& message)
        : std::domain_error(message), code_(code) {}
    int32_t code() const noexcept { return code_; }

private:
    int32_t code_;
};

}  // namespace WGFShaderCompiler
