// The halves of two-result nodes, the exception-code store, and the shared pieces of the
// routine-call protocol: argument registers and the exchange block of context slot 15, through
// which generated code hands arguments to runtime routines (blocks 1-3) and reads their results
// (block 0). In a block, component c of every lane lies at byte c x 4 x lanes; the Packed layout
// moves its one lane's four components together at byte 0.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

// No instruction: the half node takes over the register or the spill slot where the two-result
// node left the wanted result.
template <int Level>
int32_t CodeGenerator<Level>::BindPairResult(ExpressionQuad* node, int32_t which) {
    ExpressionQuad* pair = node->operands[1].node;
    if (pair == nullptr || which < 0 || which > 1)
        throw VordaException(-1, "code generator: a result half without its two-result node");
    const uint8_t r = pair->GetLocationRegister(which);
    const int32_t registerClass = pair->GetLocationClass(which);
    if (r < CRegisterFile::kRegisterCount && registerClass != 0) {
        CRegisterFile& file = registerClass == REGISTER_CLASS_GENERAL ? generalFile : vectorFile;
        file.BindRegister(r, node, 0, 0);
    } else if (pair->HasSpillSlot(which)) {
        (valueFile != nullptr ? *valueFile : vectorFile).TransferSpillSlot(pair->GetSpillSlot(which), node);
    }
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitRaiseException(ExpressionQuad* node) {
    const uint8_t r = TakeTemporary(generalFile);
    encoder->MOV(Gpr64(r), SlotOperand(46, 0, 0, 0, 64));
    encoder->MOV(encoder->MakeBaseMemory(r, 0, 32),
                 encoder->MakeImmediate32(static_cast<int32_t>(node->operands[1].value.lanes[0])));
    generalFile.UnlockRegister(r);
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::PassCallArgument(int32_t argument, int32_t, COperand* operand, int32_t id) {
    static constexpr uint8_t kArguments[] = {Gpr::kRcx, Gpr::kRdx, Gpr::kR8, Gpr::kR9};
    if (argument < 1 || argument > 4) throw VordaException(-1, "code generator: argument registers are 1 to 4");
    EmitInstructionId(id, Gpr64(kArguments[argument - 1]), operand);
    return 8;
}

// Kind 21: entry 1 the value, entry 2 the component, entry 3 the block.
template <int Level>
int32_t CodeGenerator<Level>::EmitSamplerArgumentStore(ExpressionQuad* node) {
    const bool vectors = IsVectorLayout();
    const uint32_t lanes = GetLaneCount();
    const int32_t component = static_cast<int32_t>(node->operands[2].value.lanes[0]);
    const int32_t block = static_cast<int32_t>(node->operands[3].value.lanes[0]);
    const int32_t d = vectors && lanes == 1 ? 0 : static_cast<int32_t>(lanes) * 4 * component;
    const uint32_t bits = vectors ? encoder->GetVectorWidth() : 32;
    COperand* destination = GetContextSlot15Operand(block, d, bits);
    const uint8_t r = valueRegisterGetter != nullptr ? (this->*valueRegisterGetter)(node, 1, kNoRegister, -1)
                      : vectors ? GetSourceVectorRegister(node, 1)
                                : GetSourceGeneralRegister(node, 1);
    EmitKindOp(21, destination, vectors ? Vec(r) : Gpr32(r));
    return 1;
}

// Kind 22: entry 2 the component of block 0 that becomes the node's value.
template <int Level>
int32_t CodeGenerator<Level>::EmitSamplerResultLoad(ExpressionQuad* node) {
    const bool vectors = IsVectorLayout();
    const uint32_t lanes = GetLaneCount();
    const int32_t component = static_cast<int32_t>(node->operands[2].value.lanes[0]);
    const int32_t d = vectors && lanes == 1 ? 0 : static_cast<int32_t>(lanes) * 4 * component;
    const uint32_t bits = vectors ? encoder->GetVectorWidth() : 32;
    CRegisterFile& file = valueFile != nullptr ? *valueFile : (vectors ? vectorFile : generalFile);
    const uint8_t r = file.AllocateRegister(node, file.registerClass == REGISTER_CLASS_VECTOR ? 5 : 0, kNoRegister, 0,
                                            kNoExclusions, kNoRegister, kNoRegister);
    EmitKindOp(22, vectors ? Vec(r) : Gpr32(r), GetContextSlot15Operand(0, d, bits));
    return 1;
}

#define KF_INSTANTIATE(L)                                                                  \
    template int32_t CodeGenerator<L>::BindPairResult(ExpressionQuad*, int32_t);          \
    template int32_t CodeGenerator<L>::EmitRaiseException(ExpressionQuad*);               \
    template int32_t CodeGenerator<L>::PassCallArgument(int32_t, int32_t, COperand*, int32_t); \
    template int32_t CodeGenerator<L>::EmitSamplerArgumentStore(ExpressionQuad*);         \
    template int32_t CodeGenerator<L>::EmitSamplerResultLoad(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
