// The two analysis passes of the schedule: the pass-through test and the floating-point-use test.
#include "framework/kernforge/jit/builder/OpcodeTables.h"
#include "framework/kernforge/jit/core/CShaderCompiler.h"

namespace WGFShaderCompiler {
namespace {

// Compares the index immediates, component count, modifier fields and immediate words. Operand
// type, mask and swizzle are left out, because the caller compares an input with an output and
// judges the components itself.
bool SameRegisterWords(const ShaderOperand& a, const ShaderOperand& b) {
    for (int k = 0; k < 3; ++k)
        if (a.index[k].immediate != b.index[k].immediate) return false;
    if (a.componentCount != b.componentCount || a.extended != b.extended ||
        a.modifier != b.modifier || a.modifierKind != b.modifierKind)
        return false;
    for (int c = 0; c < 4; ++c)
        if (a.imm32[c] != b.imm32[c]) return false;
    return true;
}

// A move into an output that copies an input register component for component.
bool CopiesInputUnchanged(const DovrShaderInstruction& mov) {
    const ShaderOperand& dst = mov.operands[0];
    const ShaderOperand& src = mov.operands[1];
    if (src.type != OPERAND_TYPE_INPUT || src.indexDimension != 1 ||
        src.indexRepresentation[0] != INDEX_IMMEDIATE32 || !SameRegisterWords(src, dst))
        return false;
    // A one-component source keeps its component in swizzle[0]: with the value 1, the only mask
    // accepted is y alone. The bound of 4 is tested first so that the shift stays within the four
    // component bits.
    if (src.selectionMode == SELECTION_MODE_SELECT_ONE)
        return src.swizzle[0] < 4 && dst.mask == (kMaskX << src.swizzle[0]);
    // Only written components count: with mask xz the swizzle x, x, z, z passes, because y and w
    // are not written.
    for (uint32_t c = 0; c < 4; ++c)
        if ((dst.mask & (kMaskX << c)) != 0 && src.swizzle[c] != c) return false;
    return true;
}

bool MarksSinglePrecision(int32_t op) {
    return op == 11 || op == 12 || (op >= 14 && op <= 17) || (op >= 24 && op <= 29) ||
           (op >= 45 && op <= 47) || (op >= 49 && op <= 52) || op == 56 || op == 57 || op == 61 ||
           (op >= 64 && op <= 74) || op == 77 || op == 79 || (op >= 110 && op <= 113) ||
           (op >= 123 && op <= 133) || (op >= 210 && op <= 215);
}

bool MarksDoublePrecision(int32_t op) { return (op >= 193 && op <= 200) || (op >= 219 && op <= 236); }

bool HasModifiedOperand(const DovrShaderInstruction& ins) {
    // The cap of 6 keeps a larger operand count from carrying the loop past the sixth operand.
    // Destinations are examined as well as sources.
    const uint32_t n = ins.operandCount < 6 ? ins.operandCount : 6;
    for (uint32_t k = 0; k < n; ++k)
        if (ins.operands[k].modifier != MODIFIER_NONE) return true;
    return false;
}

}  // namespace

// Moves into anything but an output are tolerated, since an output fed from a temp fails the copy
// test anyway. An opcode other than a move or a return gives false at once, and an empty list
// gives true.
bool CShaderCompiler::IsPassThrough(const DovrShaderInstruction* instructions, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const DovrShaderInstruction& ins = instructions[i];
        if (ins.opcode == OPCODE_RET) continue;
        if (ins.opcode != OPCODE_MOV) return false;
        if (ins.operands[0].type == OPERAND_TYPE_OUTPUT && !CopiesInputUnchanged(ins)) return false;
    }
    return true;
}

void CShaderCompiler::DetectFloatingPointUse(const DovrShaderInstruction* instructions,
                                             uint32_t count) {
    bool single = false;
    bool doubles = false;
    for (uint32_t i = 0; i < count && !(single && doubles); ++i) {
        const DovrShaderInstruction& ins = instructions[i];
        if (MarksSinglePrecision(ins.opcode)) {
            single = true;
        } else if (MarksDoublePrecision(ins.opcode)) {
            doubles = true;
        } else {
            // Opcodes in neither table count as single precision only through what is attached to
            // them: saturation needs a float result, a modifier needs float sources too.
            const bool floatResult = GetOpcodeDataType(ins.opcode, false) == DATA_FLOAT;
            const bool floatSources = GetOpcodeDataType(ins.opcode, true) == DATA_FLOAT;
            if (floatResult && ins.saturate != 0) single = true;
            if (floatResult && floatSources && HasModifiedOperand(ins)) single = true;
        }
    }
    declarations_->SetFloatingPointUsage(single, doubles);
}

}  // namespace WGFShaderCompiler
