// If-conversion: three fixed shapes of small "if" blocks that only choose a register's value
// become conditional moves ("movc"), which need no branch.
#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {
namespace {

// The destination read back as a source: swizzle x, then y, z, w where the mask holds them and
// x where it does not.
ShaderOperand DestinationAsSource(const ShaderOperand& d) {
    ShaderOperand s = d;
    const uint32_t mask = d.mask;
    s.selectionMode = SELECTION_MODE_SWIZZLE;
    // A mask of y and w gives the swizzle 0, 1, 0, 3. The x put in for a component outside the
    // mask has no effect, because the "movc" writes only the components in that same mask.
    s.swizzle[0] = 0;
    s.swizzle[1] = (mask & kMaskY) != 0 ? 1 : 0;
    s.swizzle[2] = (mask & kMaskZ) != 0 ? 2 : 0;
    s.swizzle[3] = (mask & kMaskW) != 0 ? 3 : 0;
    return s;
}

// Operand order is fixed: destination, condition, value for a nonzero condition, value for a zero
// one. Callers express a zero test by swapping the last two.
DovrShaderInstruction Movc(const ShaderOperand& d, const ShaderOperand& c, const ShaderOperand& whenTrue,
                           const ShaderOperand& whenFalse, uint32_t saturate) {
    DovrShaderInstruction m(OPCODE_MOVC);
    m.operands[0] = d;
    m.operands[1] = c;
    m.operands[2] = whenTrue;
    m.operands[3] = whenFalse;
    m.operandCount = 4;
    m.saturate = saturate;
    return m;
}

// "movc" for "if" c; "mov" d, a; "endif": the old value of d when the test fails.
DovrShaderInstruction GuardedMove(const DovrShaderInstruction& test, const DovrShaderInstruction& mov) {
    const ShaderOperand& c = test.operands[0];
    const ShaderOperand& d = mov.operands[0];
    const ShaderOperand keep = DestinationAsSource(d);
    // A nonzero declWord0 marks an "if" that runs its body on a nonzero condition, which is the
    // sense "movc" tests. For the opposite test the new value goes into the last operand and the
    // old one before it.
    return test.declWord0 != 0 ? Movc(d, c, mov.operands[1], keep, 0)
                               : Movc(d, c, keep, mov.operands[1], 0);
}

// GuardedMove reads the destination back, which an output register does not allow, and it emits
// saturate 0, so a saturating "mov" would lose its clamp.
bool IsPlainMove(const DovrShaderInstruction& ins) {
    return ins.opcode == OPCODE_MOV && ins.saturate == 0 &&
           ins.operands[0].type != OPERAND_TYPE_OUTPUT;
}

}  // namespace

DovrShaderInstruction* CShaderCompiler::ConvertIfToMovc(DovrShaderInstruction* a, uint32_t& count) {
    if (count == 0) return a;
    // The input size is enough, since each shape shrinks: five records become one, three become
    // one, four become two. Hence j never passes i.
    InstructionArray out = NewInstructionArray(count);
    uint32_t i = 0;
    uint32_t j = 0;
    while (i + 2 < count) {
        const DovrShaderInstruction& test = a[i];
        if (test.opcode == OPCODE_IF) {
            const ShaderOperand& c = test.operands[0];
            const bool nonzero = test.declWord0 != 0;
            // Outputs are allowed here because one of the two sources is always written and
            // nothing is read back. The saturate flags must agree, since the single "movc" has one
            // flag for both sources.
            if (i + 4 < count && a[i + 1].opcode == OPCODE_MOV && a[i + 2].opcode == OPCODE_ELSE &&
                a[i + 3].opcode == OPCODE_MOV && a[i + 4].opcode == OPCODE_ENDIF &&
                OperandsOverlap(a[i + 1].operands[0], a[i + 3].operands[0]) &&
                a[i + 1].saturate == a[i + 3].saturate) {
                const ShaderOperand& first = a[i + 1].operands[1];
                const ShaderOperand& second = a[i + 3].operands[1];
                out[j++] = Movc(a[i + 1].operands[0], c, nonzero ? first : second,
                                nonzero ? second : first, a[i + 1].saturate);
                i += 5;
                continue;
            }
            if (IsPlainMove(a[i + 1]) && a[i + 2].opcode == OPCODE_ENDIF) {
                out[j++] = GuardedMove(test, a[i + 1]);
                i += 3;
                continue;
            }
            // The second "movc" reads the condition again, after the first has written its
            // destination. With "if" r0.x; "mov" r0.x, 0; "mov" r1, r2 it would test the new r0.x,
            // so a first move into the condition's register is left alone. Only type and first
            // index are compared, so a write to r0.y blocks it too.
            if (i + 3 < count && IsPlainMove(a[i + 1]) && IsPlainMove(a[i + 2]) &&
                a[i + 3].opcode == OPCODE_ENDIF &&
                (a[i + 1].operands[0].type != c.type ||
                 a[i + 1].operands[0].index[0].immediate != c.index[0].immediate)) {
                out[j++] = GuardedMove(test, a[i + 1]);
                out[j++] = GuardedMove(test, a[i + 2]);
                i += 4;
                continue;
            }
        }
        // An "if" of no known shape is copied alone, so an "if" nested directly inside it is still
        // examined on the next turn.
        out[j++] = a[i++];
    }
    while (i < count) out[j++] = a[i++];
    // The old array is freed only after its last record is copied. A nonzero count gives a new
    // array even when nothing was converted, so callers must use the returned pointer.
    delete[] a;
    count = j;
    return out.release();
}

}  // namespace WGFShaderCompiler
