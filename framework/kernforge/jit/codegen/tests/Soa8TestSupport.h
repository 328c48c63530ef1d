// What the SOA program tests share: programs compiled at width 8 (or 4) and level 3 (or another
// level), run natively on a type-7 context over pixels held component-major as the context
// holds them, with operand builders, the compiler's reason for a refused compile, and the
// widths and levels the tests of both lane counts are instantiated at.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"

namespace soa8test {

using namespace WGFShaderCompiler;

constexpr int kLanes = 8;

inline bool HasAvx() { return codegentest::CpuRuns(3); }

inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
inline float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

inline ShaderOperand In(int32_t reg) { return jittest::Swz(OPERAND_TYPE_INPUT, reg, 0, 1, 2, 3); }
inline ShaderOperand InC(int32_t reg, uint8_t c) { return jittest::Swz(OPERAND_TYPE_INPUT, reg, c, c, c, c); }
inline ShaderOperand Temp(int32_t reg) { return jittest::Swz(OPERAND_TYPE_TEMP, reg, 0, 1, 2, 3); }
inline ShaderOperand TempC(int32_t reg, uint8_t c) { return jittest::Swz(OPERAND_TYPE_TEMP, reg, c, c, c, c); }
inline ShaderOperand TempOut(int32_t reg) { return jittest::Reg(OPERAND_TYPE_TEMP, reg); }
inline ShaderOperand Out(int32_t reg) { return jittest::Reg(OPERAND_TYPE_OUTPUT, reg); }
// cb`buffer`[`reg`] with a swizzle.
inline ShaderOperand Cb(int32_t buffer, int32_t reg, uint8_t x = 0, uint8_t y = 1, uint8_t z = 2, uint8_t w = 3) {
    ShaderOperand o = jittest::Swz(OPERAND_TYPE_CONSTANT_BUFFER, buffer, x, y, z, w);
    o.index[1].immediate = reg;
    o.indexDimension = 2;
    return o;
}
// A double component pair of an operand: dc 0 (xy) or 1 (zw), as a source (its swizzle) or as a
// destination (its mask).
inline ShaderOperand DoubleSelect(ShaderOperand o, int32_t dc, bool source) {
    if (source) {
        const uint8_t a = static_cast<uint8_t>(2 * dc);
        o.swizzle[0] = a, o.swizzle[1] = a + 1, o.swizzle[2] = a, o.swizzle[3] = a + 1;
    } else {
        o.mask = dc == 0 ? 0x30u : 0xC0u;
    }
    return o;
}
// An immediate of four 32-bit words.
inline ShaderOperand Words(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    ShaderOperand o = jittest::Imm(0);
    o.componentCount = 2;
    o.imm32[0] = x, o.imm32[1] = y, o.imm32[2] = z, o.imm32[3] = w;
    return o;
}

struct CompilerHandle {
    ICompiler* compiler = CreateCompiler(nullptr);
    ~CompilerHandle() { compiler->Release(); }
};
struct ContainerHandle {
    CCodeContainer* container = CreateCodeContainer();
    ~ContainerHandle() { container->Release(); }
};
struct ContextHandle {
    IShaderContext* context;
    explicit ContextHandle(uint32_t lanes = kLanes) : context(CreateShaderContext(SHADER_TYPE_CUSTOM, lanes, 1)) {}
    ~ContextHandle() {
        if (context != nullptr) context->Release();
    }
};

// Two input and four output registers of `Lanes` pixels, component-major as the context holds
// them (register r, component c, lane l at [r][c][l]).
template <int Lanes>
struct PixelsOf {
    alignas(32) float input[2][4][Lanes];
    alignas(32) float output[4][4][Lanes];
};
using Pixels = PixelsOf<kLanes>;

inline std::unique_ptr<CompileOptions> Options(int32_t width = kLanes, int32_t level = 3) {
    std::unique_ptr<CompileOptions> options = CreateCompileOptions();
    options->SetVectorWidth(width);
    options->SetCpuLevel(level);
    options->SetCodeType(CODE_TYPE_SOA);
    return options;
}

// A lane count and the CPU level it is compiled at; the name of a test instance ("4LanesLevel1").
struct Width {
    int lanes;
    int level;
};
inline std::string WidthName(const ::testing::TestParamInfo<Width>& info) {
    return std::to_string(info.param.lanes) + "LanesLevel" + std::to_string(info.param.level);
}
// Four lanes at each level, eight at level 3.
inline auto EveryWidth() { return ::testing::Values(Width{4, 1}, Width{4, 2}, Width{4, 3}, Width{8, 3}); }
// The fixture of the tests instantiated at those widths: skipped where the processor lacks the
// level.
class WidthTest : public ::testing::TestWithParam<Width> {
protected:
    void SetUp() override {
        if (!codegentest::CpuRuns(GetParam().level)) GTEST_SKIP() << "the processor lacks level " << GetParam().level;
    }
};

inline int32_t Compile(CCodeContainer* container, const std::vector<DovrShaderInstruction>& program,
                       int32_t width = kLanes) {
    CompilerHandle compiler;
    return compiler.compiler->Compile(container, program.data(), static_cast<uint32_t>(program.size()),
                                      SHADER_TYPE_CUSTOM, Options(width).get());
}

// Why a compile is refused: the compiler's exception text.
inline std::string RefusalReason(const std::vector<DovrShaderInstruction>& program, int32_t width = kLanes,
                                 int32_t level = 3) {
    try {
        CShaderCompiler explain(nullptr, nullptr);
        ContainerHandle other;
        explain.Compile(other.container, program.data(), static_cast<uint32_t>(program.size()), SHADER_TYPE_CUSTOM,
                        Options(width, level).get());
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "";
}

// Runs compiled code on a context over the pixels; `bind` binds the views before the run.
template <int Lanes, class Bind>
void RunWith(CCodeContainer* code, PixelsOf<Lanes>& p, Bind bind) {
    ContextHandle context(Lanes);
    ASSERT_NE(context.context, nullptr);
    uint32_t status = 0;
    context.context->SetExceptionFlagAddress(&status);
    context.context->BindInput(0, p.input[0]);
    context.context->BindInput(1, p.input[1]);
    context.context->BindOutputBuffer(p.output);
    bind(context.context);
    code->Execute(context.context->GetContextPointer(0));
}

}  // namespace soa8test
