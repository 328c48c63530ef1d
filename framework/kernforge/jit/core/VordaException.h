// The one exception type of the shader JIT.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace WGFShaderCompiler {

// Every failure inside the JIT is thrown as this exception. It carries a signed 32-bit code
// (-1 missing item or internal failure, -3 element size not 1, 2, 4 or 8, -4 layout impossible
// for the program, -5 CPU level unsupported, -6 width 8 without AVX); its message is always
// empty. `Compile` turns it into its result code.
class VordaException : public std::domain_error {
public:
    explicit VordaException(int32_t code) : std::domain_error(""), code_(code) {}
    int32_t code() const noexcept { return code_; }

private:
    int32_t code_;
};

}  // namespace WGFShaderCompiler
