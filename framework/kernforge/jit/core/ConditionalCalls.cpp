// Conditional-call splitting ("callc" into "if", "call", "endif", so that the inliner sees plain
// calls) and its inverse, branch fusion (an "if" around a single "break", "continue", "call" or
// "ret" back into the conditional instruction, the form the loop unrollers recognise).
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {

DovrShaderInstruction* CShaderCompiler::SplitConditionalCalls(DovrShaderInstruction* a,
                                                              uint32_t& count) {
    // One flag, not a nesting count: a "callc" after an inner "endif" of an outer "if" is split.
    std::vector<uint32_t> sites;
    bool insideIf = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i].opcode == OPCODE_IF) insideIf = true;
        else if (a[i].opcode == OPCODE_ENDIF) insideIf = false;
        else if (a[i].opcode == OPCODE_CALLC && !insideIf) sites.push_back(i);
    }
    if (sites.empty()) return a;
    ArrayBuilder out(uint64_t{count} + 2 * uint64_t{sites.size()});
    uint32_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (next < sites.size() && sites[next] == i) {
            ++next;
            DovrShaderInstruction open(OPCODE_IF);
            open.operands[0] = a[i].operands[0];
            open.operandCount = 1;
            open.declWord0 = a[i].declWord0;
            DovrShaderInstruction body(OPCODE_CALL);
            body.operands[0] = a[i].operands[1];
            body.operandCount = 1;
            out.Append(open);
            out.Append(body);
            out.Append(DovrShaderInstruction(OPCODE_ENDIF));
        } else {
            out.Append(a[i]);
        }
    }
    return out.Finish(a, count);
}

DovrShaderInstruction* CShaderCompiler::FuseConditionalBranches(DovrShaderInstruction* a,
                                                                uint32_t& count) {
    uint32_t i = 0;
    while (i < count) {
        if (i + 2 < count && a[i].opcode == OPCODE_IF && a[i + 2].opcode == OPCODE_ENDIF) {
            int32_t fused = -1;
            switch (a[i + 1].opcode) {
            case OPCODE_BREAK: fused = OPCODE_BREAKC; break;
            case OPCODE_CONTINUE: fused = OPCODE_CONTINUEC; break;
            case OPCODE_CALL: fused = OPCODE_CALLC; break;
            case OPCODE_RET: fused = OPCODE_RETC; break;
            default: break;
            }
            if (fused >= 0) {
                DovrShaderInstruction result(fused);
                result.operands[0] = a[i].operands[0];
                result.operandCount = 1;
                if (fused == OPCODE_CALLC) {
                    result.operands[1] = a[i + 1].operands[0];
                    result.operandCount = 2;
                }
                result.declWord0 = a[i].declWord0;
                a[i] = result;
                a[i + 1].opcode = OPCODE_NOP;
                a[i + 2].opcode = OPCODE_NOP;
                i += 3;
                continue;
            }
        }
        ++i;
    }
    return a;
}

}  // namespace WGFShaderCompiler
