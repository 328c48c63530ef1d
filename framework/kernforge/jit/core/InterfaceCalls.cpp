// Interface-call lowering: function bodies and ordinary labels share one label numbering
// (ordinary label n becomes F + n, F the function-body count), and each "fcall" becomes a
// "switch" over the function tables its interface may select, one plain "call" per table.
#include <vector>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {
namespace {

// The sum is formed unsigned, so that a large index wraps instead of overflowing a signed integer.
void Raise(OperandIndex& index, uint32_t by) {
    index.immediate = static_cast<int32_t>(static_cast<uint32_t>(index.immediate) + by);
}

}  // namespace

// The first loop renumbers labels in place, notes the records to rewrite and sizes the result; the
// second copies the stretches between those records and expands them.
DovrShaderInstruction* CShaderCompiler::LowerInterfaceCalls(DovrShaderInstruction* a,
                                                            uint32_t& count) {
    const CDeclarations& d = Declarations();
    const uint32_t f = d.GetFunctionBodyCount();
    std::vector<uint32_t> positions;  // function-body labels and "fcall"s
    uint64_t extra = 0;
    for (uint32_t i = 0; i < count; ++i) {
        DovrShaderInstruction& ins = a[i];
        switch (ins.opcode) {
        case OPCODE_LABEL:
            // Function-body labels keep their numbers and ordinary ones move above them. With F =
            // 3, ordinary label 2 becomes 5 while body label 2 stays 2.
            if (ins.operands[0].type == OPERAND_TYPE_LABEL) Raise(ins.operands[0].index[0], f);
            else positions.push_back(i);
            break;
        case OPCODE_CALL: Raise(ins.operands[0].index[0], f); break;
        // The label is the second operand of "callc"; the first is its condition.
        case OPCODE_CALLC: Raise(ins.operands[1].index[0], f); break;
        case OPCODE_FCALL: {
            const auto interfaceNumber = static_cast<uint32_t>(ins.operands[0].index[0].immediate);
            // One "fcall" turns into a "switch", three records per table, a "default" and an
            // "endswitch". For two tables that is 9 records in place of 1, so 8 extra.
            extra += 3 * uint64_t{d.GetInterfaceTableCount(interfaceNumber)} + 2;
            positions.push_back(i);
            break;
        }
        default: break;
        }
    }
    // Each "fcall" adds at least 2, so zero means there is none. The same array goes back, with
    // its labels already renumbered.
    if (extra == 0) return a;

    ArrayBuilder out(uint64_t{count} + extra);
    uint32_t copied = 0;
    for (const uint32_t p : positions) {
        out.AppendRange(a, copied, p);
        copied = p + 1;
        const DovrShaderInstruction& ins = a[p];
        if (ins.opcode == OPCODE_LABEL) {
            out.Append(ins).operands[0].type = OPERAND_TYPE_LABEL;
            continue;
        }
        const ShaderOperand& site = ins.operands[0];
        const auto interfaceNumber = static_cast<uint32_t>(site.index[0].immediate);
        const auto callSite = static_cast<uint32_t>(site.index[2].immediate);
        DovrShaderInstruction& select = out.Append(ins);
        select.opcode = OPCODE_SWITCH;
        // The selector is the "fcall" operand with its indices folded: [4][1][2] becomes [0][5],
        // interface number plus array index. The last index, the call site, is used below to look
        // up the body.
        select.operands[0].index[0].immediate = 0;
        Raise(select.operands[0].index[1], interfaceNumber);
        select.operands[0].indexDimension = 2;
        const uint32_t tables = d.GetInterfaceTableCount(interfaceNumber);
        for (uint32_t j = 0; j < tables; ++j) {
            const uint32_t table = d.GetInterfaceTable(interfaceNumber, j);
            DovrShaderInstruction caseIns(OPCODE_CASE);
            caseIns.operands[0].type = OPERAND_TYPE_IMMEDIATE32;
            caseIns.operands[0].componentCount = 1;
            caseIns.operands[0].imm32[0] = table;
            caseIns.operandCount = 1;
            out.Append(caseIns);
            DovrShaderInstruction call(OPCODE_CALL);
            call.operands[0].type = OPERAND_TYPE_LABEL;
            // No F is added here: the body's label was not raised in the first loop, and this new
            // "call" was not there to be raised.
            call.operands[0].index[0].immediate =
                static_cast<int32_t>(d.GetFunctionTableBody(table, callSite));
            call.operands[0].indexDimension = 1;
            call.operandCount = 1;
            out.Append(call);
            out.Append(DovrShaderInstruction(OPCODE_BREAK));
        }
        // The "default" is empty, so a selector that matches none of the listed tables calls
        // nothing.
        out.Append(DovrShaderInstruction(OPCODE_DEFAULT));
        out.Append(DovrShaderInstruction(OPCODE_ENDSWITCH));
    }
    out.AppendRange(a, copied, count);
    return out.Finish(a, count);
}

}  // namespace WGFShaderCompiler
