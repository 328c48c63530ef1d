// Geometry-shader preparation: every emit and cut names its stream, and an instanced geometry
// shader becomes a subroutine at a new label that the main program calls once per instance, with
// the instance id in the x component of the instance-id register and a cut on stream 4 after
// each call.
#include <algorithm>

#include "framework/kernforge/jit/core/CShaderCompiler.h"
#include "framework/kernforge/jit/core/PassSupport.h"

namespace WGFShaderCompiler {
namespace {

ShaderOperand StreamOperand(int32_t k) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_STREAM;
    o.indexDimension = 1;
    o.index[0].immediate = k;
    return o;
}

ShaderOperand LabelOperand(int32_t x) {
    ShaderOperand o;
    o.type = OPERAND_TYPE_LABEL;
    o.indexDimension = 1;
    o.index[0].immediate = x;
    o.index[0].relativeType = 4;
    return o;
}

DovrShaderInstruction WithOperand(int32_t opcode, const ShaderOperand& operand) {
    DovrShaderInstruction ins(opcode);
    ins.operands[0] = operand;
    ins.operandCount = 1;
    return ins;
}

}  // namespace

DovrShaderInstruction* CShaderCompiler::PrepareGeometryShader(DovrShaderInstruction* a,
                                                              uint32_t& count) {
    int64_t nextLabel = 0;
    for (uint32_t i = 0; i < count; ++i) {
        DovrShaderInstruction& ins = a[i];
        switch (ins.opcode) {
        case OPCODE_EMIT:
        case OPCODE_CUT:
        case OPCODE_EMITTHENCUT:
            ins.operands[0] = StreamOperand(0);
            ins.operandCount = 1;
            break;
        case OPCODE_EMIT_STREAM: ins.opcode = OPCODE_EMIT; break;
        case OPCODE_CUT_STREAM: ins.opcode = OPCODE_CUT; break;
        case OPCODE_EMITTHENCUT_STREAM: ins.opcode = OPCODE_EMITTHENCUT; break;
        case OPCODE_LABEL:
            if (ins.operands[0].type == OPERAND_TYPE_LABEL)
                nextLabel = std::max(nextLabel, int64_t{ins.operands[0].index[0].immediate} + 1);
            break;
        default: break;
        }
    }
    CDeclarations& d = Declarations();
    const auto m = static_cast<int32_t>(nextLabel);
    d.SetLabelBase(static_cast<int32_t>(static_cast<uint32_t>(m) + d.GetFunctionBodyCount()));
    const int32_t instances = d.GetInstanceCount();
    if (instances <= 0) return a;

    ArrayBuilder out(uint64_t{count} + 3 * uint64_t(instances) + 2);
    ShaderOperand instanceId;
    instanceId.type = OPERAND_TYPE_INPUT_GS_INSTANCE_ID;
    instanceId.componentCount = 2;
    instanceId.selectionMode = SELECTION_MODE_MASK;
    instanceId.mask = kMaskX;
    instanceId.indexDimension = 1;
    for (int32_t k = 0; k < instances; ++k) {
        DovrShaderInstruction mov(OPCODE_MOV);
        mov.operands[0] = instanceId;
        mov.operands[1].type = OPERAND_TYPE_IMMEDIATE32;
        mov.operands[1].componentCount = 1;
        mov.operands[1].imm32[0] = static_cast<uint32_t>(k);
        mov.operandCount = 2;
        out.Append(mov);
        out.Append(WithOperand(OPCODE_CALL, LabelOperand(m)));
        out.Append(WithOperand(OPCODE_CUT, StreamOperand(4)));
    }
    out.Append(DovrShaderInstruction(OPCODE_RET));
    out.Append(WithOperand(OPCODE_LABEL, LabelOperand(m)));
    out.AppendRange(a, 0, count);
    return out.Finish(a, count);
}

}  // namespace WGFShaderCompiler
