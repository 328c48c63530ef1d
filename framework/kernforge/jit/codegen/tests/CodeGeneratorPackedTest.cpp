// The Packed layout: per-frame instruction lists compiled through ICompiler::Compile with code
// type 1 at each CPU level and run natively on a width-1 type-7 context, and decoded forms of
// its instruction choice, operand access, swizzles and writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"

namespace {

using namespace WGFShaderCompiler;
using codegentest::Bits;
using codegentest::CpuRuns;
using codegentest::Float;
using jittest::Decl;
using jittest::Imm;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;

constexpr int32_t kMad = 50;
constexpr int32_t kMul = 56;

ShaderOperand R(int32_t reg, uint32_t mask = kMaskAll) { return Reg(OPERAND_TYPE_TEMP, reg, mask); }
ShaderOperand O(int32_t reg, uint32_t mask = kMaskAll) { return Reg(OPERAND_TYPE_OUTPUT, reg, mask); }
ShaderOperand V(int32_t reg, uint8_t x = 0, uint8_t y = 1, uint8_t z = 2, uint8_t w = 3) {
    return Swz(OPERAND_TYPE_INPUT, reg, x, y, z, w);
}
ShaderOperand T(int32_t reg, uint8_t x = 0, uint8_t y = 1, uint8_t z = 2, uint8_t w = 3) {
    return Swz(OPERAND_TYPE_TEMP, reg, x, y, z, w);
}

// Per-frame options: code type 1, width 1, the level; the compile flags of a fresh option set
// unless others are given.
class PerFrameOptions : public CompileOptions {
public:
    PerFrameOptions(int level, uint32_t flags) {
        values_ = CreateCompileOptions()->Values();
        if (flags != 0) values_[OPTION_COMPILE_FLAGS] = static_cast<int32_t>(flags);
        SetCodeType(CODE_TYPE_PACKED);
        SetVectorWidth(1);
        SetCpuLevel(level);
    }
};

// One per-frame compile and its context.
class PackedProgram {
public:
    PackedProgram(int level, const std::vector<DovrShaderInstruction>& program, uint32_t flags = 0)
        : compiler_(static_cast<CCompiler*>(CreateCompiler(nullptr))), container_(CreateCodeContainer()) {
        const PerFrameOptions options(level, flags);
        result = compiler_->Compile(container_.get(), program.data(), static_cast<uint32_t>(program.size()),
                                    SHADER_TYPE_CUSTOM, &options);
        if (result != 0) return;
        generator = compiler_->Pipeline().GetCodeGenerator(compiler_->Pipeline().Layout(), nullptr);
        context_ = CreateShaderContext(SHADER_TYPE_CUSTOM, 1, 1);
    }
    ~PackedProgram() {
        if (context_ != nullptr) context_->Release();
        compiler_->Release();
    }

    const ContextLayout& Layout() const {
        switch (generator->GetCpuLevel()) {
            case 1: return *static_cast<CodeGenerator<1>*>(generator)->contextLayout;
            case 2: return *static_cast<CodeGenerator<2>*>(generator)->contextLayout;
            default: return *static_cast<CodeGenerator<3>*>(generator)->contextLayout;
        }
    }
    uint32_t* Temp(uint32_t reg) const {
        return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(context_->GetContextPointer(0)) +
                                           Layout().GetOffset(0, static_cast<int32_t>(reg), 0));
    }
    void SetTemp(uint32_t reg, float x, float y, float z, float w) const {
        const float v[4] = {x, y, z, w};
        std::memcpy(Temp(reg), v, 16);
    }
    std::vector<float> GetTemp(uint32_t reg) const {
        std::vector<float> v(4);
        std::memcpy(v.data(), Temp(reg), 16);
        return v;
    }
    // The input and output registers are arrays of 16-byte records the context points at.
    void SetInput(uint32_t reg, float x, float y, float z, float w) {
        float* v = inputs_[reg];
        v[0] = x, v[1] = y, v[2] = z, v[3] = w;
        context_->BindInput(0, inputs_);
    }
    // Output `reg` starts as `fill` in every byte.
    void BindOutput(uint32_t reg, uint8_t fill = 0xCD) {
        std::memset(outputs_[reg], fill, 16);
        context_->BindOutputBuffer(outputs_);
    }
    const uint32_t* OutputBits(uint32_t reg) const { return reinterpret_cast<const uint32_t*>(outputs_[reg]); }
    float Output(uint32_t reg, int c) const { return outputs_[reg][c]; }
    void Run() const {
        container_->GetEntryPoint()(context_->GetContextPointer(0));
    }

    int32_t result = -100;
    ICodeGenerator* generator = nullptr;

private:
    CCompiler* compiler_;
    std::unique_ptr<CCodeContainer> container_;
    IShaderContext* context_ = nullptr;
    alignas(16) float inputs_[8][4] = {};
    alignas(16) float outputs_[8][4] = {};
};

class PackedLevels : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!CpuRuns(GetParam())) GTEST_SKIP() << "the processor does not run level " << GetParam();
    }
};

TEST_P(PackedLevels, StraightLineFloatArithmetic) {
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 2),
        Ins(OPCODE_ADD, {R(0), V(0), V(1)}),
        Ins(OPCODE_MOV, {O(0), T(0)}),
        Ins(kMul, {O(1), V(0), V(1)}),
        Ins(kMad, {O(2), V(0), V(1), T(0)}),
        Ins(OPCODE_MOV, {O(3), V(0)}),
        Ins(OPCODE_RET)};
    PackedProgram p(GetParam(), program);
    ASSERT_EQ(p.result, 0);
    const float a[4] = {1.5f, -2.0f, 3.25f, 100.0f}, b[4] = {0.5f, 4.0f, -1.0f, 0.125f};
    p.SetInput(0, a[0], a[1], a[2], a[3]);
    p.SetInput(1, b[0], b[1], b[2], b[3]);
    for (uint32_t o = 0; o < 4; ++o) p.BindOutput(o);
    p.Run();
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(p.Output(0, c), a[c] + b[c]) << c;
        EXPECT_EQ(p.Output(1, c), a[c] * b[c]) << c;
        EXPECT_EQ(p.Output(2, c), a[c] * b[c] + (a[c] + b[c])) << c;
        EXPECT_EQ(p.Output(3, c), a[c]) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PackedLevels, ::testing::Values(1, 2, 3));

}  // namespace
