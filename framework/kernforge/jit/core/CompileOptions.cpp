/*
 * Maps shader types to the code kinds the encoder is given, and keeps a compile's settings in a
 * map from option key to value. The constructor runs Reset, so a new object holds just the flag
 * word until a setter adds a key. The two getters differ only when a key is absent.
 */
#include "framework/kernforge/jit/core/CompileOptions.h"

#include "framework/kernforge/jit/core/VordaException.h"

namespace WGFShaderCompiler {

int32_t CodeKindForShaderType(int32_t shaderType) {
    switch (shaderType) {
        case SHADER_TYPE_PIXEL: return 11;
        case SHADER_TYPE_VERTEX: return 9;
        case SHADER_TYPE_GEOMETRY: return 10;
        case SHADER_TYPE_HULL: return 12;
        case SHADER_TYPE_DOMAIN: return 13;
        case SHADER_TYPE_COMPUTE: return 15;
        case SHADER_TYPE_SAMPLER: return 14;
        case SHADER_TYPE_CUSTOM: return 16;
        default: return 0;
    }
}

void CompileOptions::Reset() {
    values_.clear();
    // The default 0xFFFEFFF7 has its top bit set, so it is stored as a negative number with the
    // same bits.
    values_[OPTION_COMPILE_FLAGS] = static_cast<int32_t>(kDefaultCompileFlags);
}

int32_t CompileOptions::GetOptionOrZero(int32_t key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? 0 : it->second;
}

int32_t CompileOptions::GetOption(int32_t key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) throw VordaException(-1);
    return it->second;
}

std::unique_ptr<CompileOptions> CreateCompileOptions() {
    return std::make_unique<CompileOptions>();
}

}  // namespace WGFShaderCompiler
