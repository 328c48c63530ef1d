// The small enumerations every stage of the JIT shares, and the compile options object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace WGFShaderCompiler {

enum ShaderType : int32_t {
    SHADER_TYPE_PIXEL = 0,
    SHADER_TYPE_VERTEX = 1,
    SHADER_TYPE_GEOMETRY = 2,
    SHADER_TYPE_HULL = 3,
    SHADER_TYPE_DOMAIN = 4,
    SHADER_TYPE_COMPUTE = 5,
    SHADER_TYPE_SAMPLER = 6,
    SHADER_TYPE_CUSTOM = 7,  // the type the kernel compiler uses
    SHADER_TYPE_NONE = 8,    // declarations before a compile sets the type
};

// The code kind the code writer is told for a shader type (0 for an unknown type); the code
// writer names the kinds when it announces code to a profiler.
int32_t CodeKindForShaderType(int32_t shaderType);

enum CodeType : int32_t {
    CODE_TYPE_SCALAR = 0,
    CODE_TYPE_PACKED = 1,
    CODE_TYPE_SOA = 2,
};

enum CpuLevel : int32_t {
    CPU_LEVEL_AUTO = 0,
    CPU_LEVEL_SSE2 = 1,
    CPU_LEVEL_SSE41 = 2,
    CPU_LEVEL_AVX = 3,
};

// The layout a compile generates: code type, vector width (1, 4 or 8) and CPU level.
struct CodeLayout {
    int32_t codeType = 0;
    int32_t vectorWidth = 0;
    int32_t cpuLevel = 0;
};

enum OptionKey : int32_t {
    OPTION_VECTOR_WIDTH = 0,
    OPTION_CPU_LEVEL = 1,
    OPTION_CODE_TYPE = 2,
    OPTION_COMPILE_FLAGS = 3,
};

// Bits of the flag word (option key 3). Bits not named here are ignored.
namespace CompileFlag {
inline constexpr uint32_t ShortBranches = 0x1;
inline constexpr uint32_t InlineLeafSubroutines = 0x2;
inline constexpr uint32_t DropJumpToNext = 0x4;
inline constexpr uint32_t AlternativeEmission = 0x8;
inline constexpr uint32_t RotateLoops = 0x10;
inline constexpr uint32_t FoldConstants = 0x20;
inline constexpr uint32_t BranchCodeMotion = 0x40;
inline constexpr uint32_t ExpandConditionalBreaks = 0x80;
inline constexpr uint32_t SplitConditionalCalls = 0x100;
inline constexpr uint32_t AlternativeEmission2 = 0x200;
inline constexpr uint32_t FuseBranchesAgain = 0x800;
inline constexpr uint32_t FuseAndUnroll = 0x1000;
inline constexpr uint32_t ConvertIfToMovc = 0x2000;
inline constexpr uint32_t ExtraGraphRewrite = 0x10000;
inline constexpr uint32_t PassThroughTest = 0x100000;
inline constexpr uint32_t SpecialEmitterForm = 0x200000;
}  // namespace CompileFlag

inline constexpr uint32_t kDefaultCompileFlags = 0xFFFEFFF7u;

class ICompileOptions {
public:
    virtual void SetVectorWidth(int32_t value) = 0;
    virtual void SetCodeType(int32_t value) = 0;
    virtual void SetCpuLevel(int32_t value) = 0;
    virtual void Reset() = 0;
    virtual ~ICompileOptions() = default;
};

// An ordered map from option key to value. A compile reads it and never changes it.
class CompileOptions : public ICompileOptions {
public:
    CompileOptions() { Reset(); }

    void SetVectorWidth(int32_t value) override { values_[OPTION_VECTOR_WIDTH] = value; }
    void SetCodeType(int32_t value) override { values_[OPTION_CODE_TYPE] = value; }
    void SetCpuLevel(int32_t value) override { values_[OPTION_CPU_LEVEL] = value; }
    // Empties the map and stores the default flag word under key 3.
    void Reset() override;

    // The value of a key, or 0 when it is absent.
    int32_t GetOptionOrZero(int32_t key) const;
    // The value of a key; throws VordaException -1 when it is absent.
    int32_t GetOption(int32_t key) const;
    bool HasOption(int32_t key) const { return values_.count(key) != 0; }

    const std::map<int32_t, int32_t>& Values() const { return values_; }

protected:
    std::map<int32_t, int32_t> values_;
};

// Exists as a type only.
class CompileOptionsContainer {};

std::unique_ptr<CompileOptions> CreateCompileOptions();

}  // namespace WGFShaderCompiler
