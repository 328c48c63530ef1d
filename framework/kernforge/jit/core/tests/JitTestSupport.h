// Small builders of instruction records and a feigned processor for the JIT core tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "framework/kernforge/jit/core/CpuProbe.h"
#include "framework/kernforge/jit/core/DovrShaderInstruction.h"

namespace jittest {

using namespace WGFShaderCompiler;

inline ShaderOperand Reg(int32_t type, int32_t index, uint32_t mask = kMaskAll) {
    ShaderOperand o;
    o.type = type;
    o.index[0].immediate = index;
    o.indexDimension = 1;
    o.componentCount = 2;
    o.selectionMode = SELECTION_MODE_MASK;
    o.mask = mask;
    return o;
}

inline ShaderOperand Swz(int32_t type, int32_t index, uint8_t x, uint8_t y, uint8_t z, uint8_t w) {
    ShaderOperand o = Reg(type, index);
    o.selectionMode = SELECTION_MODE_SWIZZLE;
    o.swizzle[0] = x;
    o.swizzle[1] = y;
    o.swizzle[2] = z;
    o.swizzle[3] = w;
    return o;
}

inline ShaderOperand Sel(int32_t type, int32_t index, uint32_t component) {
    ShaderOperand o = Reg(type, index);
    o.selectionMode = SELECTION_MODE_SELECT_ONE;
    o.selectedComponent = component;
    for (auto& s : o.swizzle) s = static_cast<uint8_t>(component);
    return o;
}

inline ShaderOperand Imm(uint32_t value) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_IMMEDIATE32;
    o.componentCount = 1;
    o.imm32[0] = value;
    return o;
}

inline ShaderOperand Label(int32_t n, int32_t type = OPERAND_TYPE_LABEL) {
    ShaderOperand o;
    o.type = type;
    o.index[0].immediate = n;
    o.indexDimension = 1;
    return o;
}

inline DovrShaderInstruction Ins(int32_t opcode, std::initializer_list<ShaderOperand> ops = {}) {
    DovrShaderInstruction ins(opcode);
    for (const ShaderOperand& o : ops) ins.operands[ins.operandCount++] = o;
    return ins;
}

inline DovrShaderInstruction Decl(int32_t opcode, uint32_t w0 = 0, uint32_t w1 = 0,
                                  uint32_t w2 = 0, uint32_t s0 = 0, uint32_t s1 = 0) {
    DovrShaderInstruction ins(opcode);
    ins.declWord0 = w0;
    ins.declWord1 = w1;
    ins.declWord2 = w2;
    ins.structWord0 = s0;
    ins.structWord1 = s1;
    return ins;
}

// A declaration that names slot n with its first operand.
inline DovrShaderInstruction SlotDecl(int32_t opcode, int32_t slot, uint32_t w0 = 0,
                                      uint32_t s0 = 0, uint32_t s1 = 0) {
    DovrShaderInstruction ins = Decl(opcode, w0, 0, 0, s0, s1);
    ins.operands[0] = Label(slot, OPERAND_TYPE_RESOURCE);
    ins.operandCount = 1;
    return ins;
}

// A declaration with custom data (opcodes 53, 147, 148).
inline DovrShaderInstruction CustomDecl(int32_t opcode, int32_t slot,
                                        const std::vector<uint32_t>& words) {
    DovrShaderInstruction ins(opcode);
    ins.operands[0] = Label(slot, OPERAND_TYPE_FUNCTION_TABLE);
    ins.operandCount = 1;
    ins.declWord1 = static_cast<uint32_t>(words.size() * 4);
    ins.SetCustomData(words.data());
    return ins;
}

// A processor that reports exactly the given feature bits.
class FeignedCpu final : public ICpuProbe {
public:
    FeignedCpu(uint32_t maxLeaf, uint32_t leaf1Ecx, uint64_t xcr0)
        : maxLeaf_(maxLeaf), ecx_(leaf1Ecx), xcr0_(xcr0) {}
    CpuidResult Cpuid(uint32_t leaf) const override {
        CpuidResult r;
        if (leaf > maxLeaf_) return r;
        if (leaf == 0) r.eax = maxLeaf_;
        if (leaf == 1) r.ecx = ecx_;
        return r;
    }
    uint64_t Xgetbv(uint32_t) const override {
        ++xgetbvCalls;
        return xcr0_;
    }
    mutable int xgetbvCalls = 0;

private:
    uint32_t maxLeaf_;
    uint32_t ecx_;
    uint64_t xcr0_;
};

inline FeignedCpu AvxCpu() {
    return FeignedCpu(13, kCpuidEcxSse41 | kCpuidEcxOsxsave | kCpuidEcxAvx, 0x7);
}
inline FeignedCpu Sse41Cpu() { return FeignedCpu(13, kCpuidEcxSse41, 0x3); }
inline FeignedCpu Sse2Cpu() { return FeignedCpu(13, 0, 0); }
// AVX in the processor, but the OS has not enabled the AVX state.
inline FeignedCpu AvxWithoutOsCpu() {
    return FeignedCpu(13, kCpuidEcxSse41 | kCpuidEcxOsxsave | kCpuidEcxAvx, 0x3);
}

}  // namespace jittest
