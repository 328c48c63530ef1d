// Support for tests that compile per-frame instruction lists through ICompiler::Compile with
// code type 1 (the Packed layout) and run them natively on a width-1 type-7 context: the
// compile options, one compiled program with its context, operand shorthands and the
// fixture that skips the levels the processor does not run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/CodeGeneratorPacked.h"
#include "framework/kernforge/jit/codegen/tests/CodeGenTestSupport.h"
#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"
#include "framework/kernforge/jit/encoder/InstructionTable.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"

namespace packedtest {

using namespace WGFShaderCompiler;
using codegentest::Bits;
using codegentest::CpuRuns;
using codegentest::Float;
using jittest::Decl;
using jittest::Imm;
using jittest::Ins;
using jittest::Reg;
using jittest::Swz;

inline ShaderOperand R(int32_t reg, uint32_t mask = kMaskAll) { return Reg(OPERAND_TYPE_TEMP, reg, mask); }
// `mask`: x 1, y 2, z 4, w 8.
inline ShaderOperand O(int32_t reg, uint32_t mask = 0xF) { return Reg(OPERAND_TYPE_OUTPUT, reg, mask << 4); }
inline ShaderOperand V(int32_t reg, uint8_t x = 0, uint8_t y = 1, uint8_t z = 2, uint8_t w = 3) {
    return Swz(OPERAND_TYPE_INPUT, reg, x, y, z, w);
}
inline ShaderOperand T(int32_t reg, uint8_t x = 0, uint8_t y = 1, uint8_t z = 2, uint8_t w = 3) {
    return Swz(OPERAND_TYPE_TEMP, reg, x, y, z, w);
}

// Per-frame options: code type 1, width 1, the level; the compile flags of a fresh option set
// unless others are given.
class PerFrameOptions : public CompileOptions {
public:
    PerFrameOptions(int level, uint32_t flags, int32_t codeType = CODE_TYPE_PACKED) {
        values_ = CreateCompileOptions()->Values();
        if (flags != 0) values_[OPTION_COMPILE_FLAGS] = static_cast<int32_t>(flags);
        SetCodeType(codeType);
        SetVectorWidth(1);
        SetCpuLevel(level);
    }
};

// One per-frame compile and its context.
class PackedProgram {
public:
    // `provider`: the sampler-routine provider the compiler hands its code generators;
    // `shaderType`: the type compiled and the family of the context made for it; `codeType`
    // another layout of width 1 (the Scalar one) where a test needs it.
    PackedProgram(int level, const std::vector<DovrShaderInstruction>& program, uint32_t flags = 0,
                  void* provider = nullptr, uint32_t shaderType = SHADER_TYPE_CUSTOM,
                  int32_t codeType = CODE_TYPE_PACKED)
        : compiler_(static_cast<CCompiler*>(CreateCompiler(provider))), container_(CreateCodeContainer()) {
        const PerFrameOptions options(level, flags, codeType);
        result = compiler_->Compile(container_.get(), program.data(), static_cast<uint32_t>(program.size()),
                                    shaderType, &options);
        if (result != 0) return;
        generator = compiler_->Pipeline().GetCodeGenerator(compiler_->Pipeline().Layout(), nullptr);
        context_ = CreateShaderContext(shaderType, 1, 1);
        if (shaderType == SHADER_TYPE_COMPUTE) context_->BindCodeLayout(container_.get());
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
    void BindConstantBuffer(uint32_t slot, const void* data, uint32_t size) {
        context_->BindConstantBuffer(slot, data, size);
    }
    void BindResource(uint32_t slot, const VdxResourceDesc* descriptor) {
        context_->BindResource(slot, descriptor, nullptr);
    }
    // The bytes of a context area's element, from the register the generated code bases the area
    // on (rbx the context, rdi the block of word 0, rsi the record of word 1).
    uint8_t* SlotAddress(int32_t slot, int32_t element) const {
        uint8_t* base = static_cast<uint8_t*>(context_->GetContextPointer(0));
        const uint8_t reg = Layout().GetBaseRegister(slot);
        if (reg == 7) base = reinterpret_cast<uint8_t**>(base)[0];
        if (reg == 6) base = reinterpret_cast<uint8_t**>(base)[1];
        return base + Layout().GetOffset(slot, element, 0);
    }
    const CCodeContainer& Container() const { return *container_; }
    const uint32_t* OutputBits(uint32_t reg) const { return reinterpret_cast<const uint32_t*>(outputs_[reg]); }
    float Output(uint32_t reg, int c) const { return outputs_[reg][c]; }
    std::string Listing() const {
        std::string t;
        ListCodeAsText(t, container_->GetCode(), container_->GetCodeSize(), true);
        return t;
    }
    // The mnemonics of the generated code, in order.
    std::vector<std::string> Mnemonics() const {
        std::vector<std::string> out;
        for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(
                 container_->GetCode(), container_->GetCodeSize(), reinterpret_cast<uint64_t>(container_->GetCode())))
            out.push_back(d.text.substr(0, d.text.find(' ')));
        return out;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& d : WGFShaderCompilerEncoder::test::DecodeAll(
                 container_->GetCode(), container_->GetCodeSize(), reinterpret_cast<uint64_t>(container_->GetCode())))
            out.push_back(d.text);
        return out;
    }
    IShaderContext* Context() const { return context_; }
    ShaderEntryPoint Entry() const { return container_->GetEntryPoint(); }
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

inline ShaderOperand Neg(ShaderOperand o) {
    o.modifier = MODIFIER_NEG;
    o.modifierKind = 1;
    return o;
}
inline ShaderOperand Lit(float x, float y, float z, float w) {
    ShaderOperand o = Imm(0);
    o.componentCount = 2;
    o.imm32[0] = Bits(x), o.imm32[1] = Bits(y), o.imm32[2] = Bits(z), o.imm32[3] = Bits(w);
    return o;
}
inline ShaderOperand LitInt(uint32_t v) {
    ShaderOperand o = Imm(v);
    o.componentCount = 2;
    o.imm32[0] = o.imm32[1] = o.imm32[2] = o.imm32[3] = v;
    return o;
}
}  // namespace packedtest
