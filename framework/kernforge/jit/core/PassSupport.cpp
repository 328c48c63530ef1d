/*
 * Supports the passes that rebuild an instruction list. Operand comparison decides which records a
 * pass may change, the construct check refuses unbalanced lists, and the builder collects the
 * replacement list. A builder is created with the exact final length, filled in order through its
 * append calls and finished once, which is when the old array is given up.
 */
#include "framework/kernforge/jit/core/PassSupport.h"

#include "framework/kernforge/jit/core/VordaException.h"

namespace WGFShaderCompiler {

bool OperandsOverlap(const ShaderOperand& c, const ShaderOperand& x) {
    if (c.type != x.type || c.componentCount != x.componentCount || c.extended != x.extended ||
        c.modifier != x.modifier || c.modifierKind != x.modifierKind)
        return false;
    for (int k = 0; k < 3; ++k)
        if (c.index[k].immediate != x.index[k].immediate) return false;
    for (int k = 0; k < 4; ++k)
        if (c.imm32[k] != x.imm32[k]) return false;
    if (x.selectionMode != SELECTION_MODE_MASK) {
        for (int k = 0; k < 4; ++k)
            if (x.swizzle[0] == c.swizzle[k]) return true;
        return false;
    }
    if (c.selectionMode == SELECTION_MODE_MASK) return x.mask == c.mask;
    const uint8_t s = c.swizzle[0];
    // Bytes of 4 and above name no maskable component and never match. For example, s = 2 matches
    // when x's mask has the bit kMaskX << 2.
    return s < 4 && (x.mask & (kMaskX << s)) != 0;
}

int32_t ImmediateFor(const ShaderOperand& c, const ShaderOperand& immediate) {
    return static_cast<int32_t>(immediate.GetImmediateComponent(c.swizzle[0]));
}

bool IsTwoDestinationOpcode(int32_t opcode) {
    return opcode == 38 || opcode == 79 || opcode == 80 || opcode == 83 || opcode == 209;
}

// Loops and ifs are counted separately, and constructs still open at the end of the list are
// accepted.
void RefuseUnopenedConstructs(const DovrShaderInstruction* instructions, uint32_t count,
                              bool checkLoops, bool checkIfs) {
    uint64_t loops = 0;
    uint64_t ifs = 0;
    for (uint32_t i = 0; i < count; ++i) {
        switch (instructions[i].opcode) {
        case OPCODE_LOOP: ++loops; break;
        case OPCODE_IF: ++ifs; break;
        case OPCODE_ENDLOOP:
            if (loops == 0 && checkLoops) throw VordaException(-1);
            // With its check off, a stray "endloop" must not take the unsigned counter below zero,
            // where it would wrap and hide later ones.
            if (loops > 0) --loops;
            break;
        case OPCODE_ELSE:
            if (ifs == 0 && checkIfs) throw VordaException(-1);
            break;
        case OPCODE_ENDIF:
            if (ifs == 0 && checkIfs) throw VordaException(-1);
            if (ifs > 0) --ifs;
            break;
        default: break;
        }
    }
}

ArrayBuilder::ArrayBuilder(uint64_t size) : size_(size) {
    // Finish reports the length through a 32-bit count, so a larger size is refused before the
    // cast could cut it.
    if (size > UINT32_MAX) throw VordaException(-1);
    array_ = NewInstructionArray(static_cast<size_t>(size));
}

DovrShaderInstruction& ArrayBuilder::Append(const DovrShaderInstruction& ins) {
    if (filled_ >= size_) throw VordaException(-1);
    array_[filled_] = ins;
    return array_[filled_++];
}

void ArrayBuilder::AppendRange(const DovrShaderInstruction* source, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to; ++i) Append(source[i]);
}

DovrShaderInstruction* ArrayBuilder::Finish(DovrShaderInstruction* given, uint32_t& count) {
    // A short fill throws before the given array is deleted, so the caller still owns a complete
    // list.
    if (filled_ != size_) throw VordaException(-1);
    delete[] given;
    count = static_cast<uint32_t>(size_);
    return array_.release();
}

}  // namespace WGFShaderCompiler
