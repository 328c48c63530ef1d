// Runs one rewriting pass of the pipeline object on a program held in a vector, and small
// builders for the control instructions the pass tests use.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/tests/JitTestSupport.h"

namespace jittest {

using Program = std::vector<DovrShaderInstruction>;
using Pass = DovrShaderInstruction* (CShaderCompiler::*)(DovrShaderInstruction*, uint32_t&);

class PassHarness : public CShaderCompiler {
public:
    PassHarness() : CShaderCompiler(nullptr, nullptr) {}

    // Hands the pass an array made with new[], as the pipeline does, and returns what it left.
    Program Run(Pass pass, const Program& program) {
        uint32_t n = static_cast<uint32_t>(program.size());
        DovrShaderInstruction* a = new DovrShaderInstruction[n];
        for (uint32_t i = 0; i < n; ++i) a[i] = program[i];
        DovrShaderInstruction* result = nullptr;
        try {
            result = (this->*pass)(a, n);
        } catch (...) {
            delete[] a;
            throw;
        }
        Program out(result, result + n);
        delete[] result;
        return out;
    }
};

inline std::vector<int32_t> Opcodes(const Program& program) {
    std::vector<int32_t> ops;
    for (const auto& ins : program) ops.push_back(ins.opcode);
    return ops;
}

inline Program Ops(std::initializer_list<int32_t> opcodes) {
    Program p;
    for (int32_t op : opcodes) p.emplace_back(op);
    return p;
}

// Field by field (the records have padding, so no memcmp).
inline bool SameOperand(const ShaderOperand& x, const ShaderOperand& y) {
    if (x.type != y.type || x.componentCount != y.componentCount ||
        x.selectionMode != y.selectionMode || x.extended != y.extended ||
        x.modifier != y.modifier || x.modifierKind != y.modifierKind || x.mask != y.mask ||
        x.selectedComponent != y.selectedComponent || x.indexDimension != y.indexDimension)
        return false;
    for (int k = 0; k < 4; ++k)
        if (x.imm32[k] != y.imm32[k]) return false;
    for (int k = 0; k < 3; ++k) {
        const OperandIndex& a = x.index[k];
        const OperandIndex& b = y.index[k];
        if (x.indexRepresentation[k] != y.indexRepresentation[k] || a.immediate != b.immediate ||
            a.relativeType != b.relativeType || a.relativeComponent != b.relativeComponent ||
            a.relativeDimension != b.relativeDimension || a.bracketMarker != b.bracketMarker ||
            a.relativeRegister != b.relativeRegister ||
            a.relativeSecondIndex != b.relativeSecondIndex)
            return false;
    }
    return true;
}

// Same opcode, operands, test sense and saturate flag.
inline bool SameInstruction(const DovrShaderInstruction& x, const DovrShaderInstruction& y) {
    if (x.opcode != y.opcode || x.operandCount != y.operandCount || x.declWord0 != y.declWord0 ||
        x.saturate != y.saturate)
        return false;
    for (uint32_t k = 0; k < x.operandCount && k < 6; ++k)
        if (!SameOperand(x.operands[k], y.operands[k])) return false;
    return true;
}

// An instruction with a test sense (first declaration word: 1 acts on nonzero, 0 on zero).
inline DovrShaderInstruction Tested(int32_t opcode, std::initializer_list<ShaderOperand> ops,
                                    uint32_t sense) {
    DovrShaderInstruction ins = Ins(opcode, ops);
    ins.declWord0 = sense;
    return ins;
}

inline DovrShaderInstruction LabelIns(int32_t n) { return Ins(OPCODE_LABEL, {Label(n)}); }
inline DovrShaderInstruction CallIns(int32_t n) { return Ins(OPCODE_CALL, {Label(n)}); }

// Temporary register n: a destination with a write mask, or a source reading one component.
inline ShaderOperand Tmp(int32_t n, uint32_t mask = kMaskX) { return Reg(OPERAND_TYPE_TEMP, n, mask); }
inline ShaderOperand TmpC(int32_t n, uint32_t component = 0) { return Sel(OPERAND_TYPE_TEMP, n, component); }

}  // namespace jittest
