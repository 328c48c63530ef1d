// Helpers that the rewriting passes share: the operand-overlap test, the immediate component
// read for a reference operand, the destination of an instruction, and a builder that fills a
// new working array of a known length and hands it to the pipeline.
#pragma once

#include <cstdint>

#include "framework/kernforge/jit/core/DovrShaderInstruction.h"

namespace WGFShaderCompiler {

// Does operand x touch the register component that the reference operand c selects? Both must
// agree in type, the immediate parts of the three indices, component count, extended marker,
// modifier, modifier kind and the four immediate values; then x's first swizzle byte must be one
// of c's four (x not in mask mode), the masks must be equal (both in mask mode), or x's mask must
// hold the component c's first swizzle byte names (x in mask mode, c not).
bool OperandsOverlap(const ShaderOperand& c, const ShaderOperand& x);

// The value of an immediate operand for the component that c's first swizzle byte names.
int32_t ImmediateFor(const ShaderOperand& c, const ShaderOperand& immediate);

// The first operand, which the passes treat as the destination; null when there is none.
inline const ShaderOperand* Destination(const DovrShaderInstruction& ins) {
    return ins.operandCount > 0 ? &ins.operands[0] : nullptr;
}

// Does the instruction write operand 0 overlapping c? (Its first operand overlaps c.)
inline bool WritesOperand(const DovrShaderInstruction& ins, const ShaderOperand& c) {
    return ins.operandCount > 0 && OperandsOverlap(c, ins.operands[0]);
}

// 38 "imul", 79 "sincos", 80 "udiv", 83 "umul", 209 "idiv": their second operand is written too.
bool IsTwoDestinationOpcode(int32_t opcode);
inline bool WritesSecondOperand(const DovrShaderInstruction& ins, const ShaderOperand& c) {
    return IsTwoDestinationOpcode(ins.opcode) && ins.operandCount > 1 &&
           OperandsOverlap(c, ins.operands[1]);
}

// Throws VordaException -1 when an "endloop" (with `loops`) or an "else" or "endif" (with `ifs`)
// appears without its opening "loop" or "if": the passes that keep a stack of open constructs
// refuse such a list before they would pop an empty stack.
void RefuseUnopenedConstructs(const DovrShaderInstruction* instructions, uint32_t count,
                              bool loops, bool ifs);

// Fills a new array of exactly `size` records. Finish checks the fill, deletes the array the
// pass was given, stores the new count and returns the new array; until then the given array is
// untouched, so a pass that throws leaves it to the pipeline.
class ArrayBuilder {
public:
    explicit ArrayBuilder(uint64_t size);
    DovrShaderInstruction& Append(const DovrShaderInstruction& ins);
    // Copies records [from, to) of source.
    void AppendRange(const DovrShaderInstruction* source, uint64_t from, uint64_t to);
    uint64_t Size() const { return filled_; }
    DovrShaderInstruction* Finish(DovrShaderInstruction* given, uint32_t& count);

private:
    InstructionArray array_;
    uint64_t size_;
    uint64_t filled_ = 0;
};

}  // namespace WGFShaderCompiler
