// Indexed access to context memory: the bounds-checked address of a buffer element (kind 8) and
// the indexed loads (kinds 12-14) of register arrays and buffer elements.
//
// Generated code never reads outside what is bound: a buffer-slot number of 128 or more, or an
// element index at or past the buffer's limit, gives the context's fallback address (the zero
// buffer of slot 16), and so does a computed index outside its x# array.
#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/codegen/SpillSlotTable.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"
#include "framework/kernforge/jit/runtime/CCodeContainer.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

constexpr uint32_t kFlagDeferLoads = 0x200;

}  // namespace

// Kind 8: a 64-bit register pointing at the addressed 16-byte element, or the fallback address.
template <int Level>
int32_t CodeGenerator<Level>::EmitBufferElementAddress(ExpressionQuad* node) {
    IEncoder& e = *encoder;
    namespace Id = InstructionId;
    const uint32_t key = node->operands[1].value.lanes[0];
    const uint32_t type = OperandKeyType(key);
    const int32_t reg = static_cast<int32_t>(OperandKeyIndex(key));
    const bool immediateBuffer = type == OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER;
    const bool computedSlot = !immediateBuffer && node->operands[3].node != nullptr;
    const bool computedIndex = node->operands[2].node != nullptr;
    const int32_t literalSlot = immediateBuffer ? 0 : static_cast<int32_t>(node->operands[3].value.lanes[0]);
    const uint32_t end = NewLabel();
    COperand* target = e.MakeJumpTarget(end);

    // The limit of the buffer slot.
    uint8_t s = kNoRegister;
    COperand* limit;
    const uint32_t icbElements = declarations->GetImmediateConstantBufferSize() >> 4;
    if (immediateBuffer) {
        limit = e.MakeImmediate32(static_cast<int32_t>(icbElements));
    } else if (computedSlot) {
        s = GetSourceGeneralRegister(node, 3);
        limit = GetContextSlot5ScaledOperand(s, 32);
    } else {
        limit = GetContextSlot5Operand(literalSlot, 32);
    }
    // The element index.
    uint8_t i = kNoRegister;
    uint32_t literalIndex = 0;
    if (computedIndex)
        i = GetSourceGeneralRegister(node, 2);
    else
        literalIndex = GetLaneCount() * LiteralWord(node->operands[2].value, GetSourceComponent(node, 2));

    const uint8_t t = TakeTemporary(generalFile);
    const uint8_t r =
        generalFile.AllocateRegister(node, 0, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
    COperand* R = Gpr64(r);
    COperand* fallback = GetContextSlot16Operand(64);
    if (computedSlot) {
        e.CMP(Gpr32(s), e.MakeImmediate32(static_cast<int32_t>(kBufferSlots)));
        EmitInstructionId(Id::CMOVNB, R, fallback);
        EmitBranchOrShiftById(Id::JNB, target);
    }
    bool outOfRange = false;
    if (immediateBuffer && !computedIndex) {
        // Both sides are known here.
        outOfRange = literalIndex >= icbElements;
    } else if (immediateBuffer || computedIndex) {
        e.CMP(computedIndex ? Gpr32(i) : e.MakeImmediate32(static_cast<int32_t>(literalIndex)), limit);
        EmitInstructionId(Id::CMOVNB, R, fallback);
        EmitBranchOrShiftById(Id::JNB, target);
    } else {
        e.CMP(limit, e.MakeImmediate32(static_cast<int32_t>(literalIndex)));
        e.CMOVBE(R, fallback);
        EmitBranchOrShiftById(Id::JBE, target);
    }
    if (outOfRange) {
        e.MOV(R, fallback);
    } else {
        if (computedSlot) {
            const int32_t slot = type == OPERAND_TYPE_INPUT                    ? 2
                                 : type == OPERAND_TYPE_CONSTANT_BUFFER        ? 6
                                 : type == OPERAND_TYPE_OUTPUT_CONTROL_POINT   ? 3
                                 : type == OPERAND_TYPE_INPUT_PATCH_CONSTANT   ? 4
                                                                              : 1;
            e.MOV(Gpr64(t), e.MakeMemory(3, s, contextLayout->GetBaseRegister(slot), contextLayout->GetOffset(slot, reg, 0), 64));
        } else {
            e.MOV(Gpr64(t), GetRegisterOperandMemory(node, literalSlot, kNoRegister));
        }
        if (computedIndex) {
            e.LEA(R, e.MakeMemory(0, i, i, 0, 64));
            e.LEA(R, e.MakeMemory(3, r, t, 0, 64));
        } else {
            e.LEA(R, e.MakeBaseMemory(t, static_cast<int32_t>(16 * literalIndex), 64));
        }
    }
    BindLabel(end);
    generalFile.UnlockRegister(t);
    if (s != kNoRegister) generalFile.UnlockRegister(s);
    if (i != kNoRegister) generalFile.UnlockRegister(i);
    return 1;
}

// Kinds 12-14. A computed index into a declared x# array is tested against the array: outside
// it (as an unsigned byte offset) the load reads the zero buffer.
template <int Level>
int32_t CodeGenerator<Level>::EmitIndexedLoad(ExpressionQuad* node, uint8_t force) {
    IEncoder& e = *encoder;
    if ((declarations->GetCompileFlags() & kFlagDeferLoads) != 0 && NeedsLoadInRegister(node, force != 0) && force == 0)
        return 0;
    uint8_t v = kNoRegister;
    int32_t componentOffset = 0;
    if (!CanFoldLoad(node, v, componentOffset)) return 0;
    const int32_t kind = node->kind;
    const bool general = kind == 14 || kind == 18;
    uint32_t width;
    if (IsVectorLayout())
        width = general ? 32 : e.GetVectorWidth();
    else
        width = IsDoublePrecisionKind(kind) ? 64 : 32;
    COperand* value = general ? Gpr32(v) : Vec(v);
    const int32_t extra = componentOffset & 0xFF;

    // A computed index into a declared array: the address and its test.
    const int32_t array = node->arrayIndex;
    const bool checked = IsCheckedArrayRead(node);
    uint8_t guardIndex = kNoRegister;
    if (checked) guardIndex = GetSourceGeneralRegister(node, 2);
    COperand* operand = GetIndexedContextOperand(nullptr, node, extra, width);
    if (checked) {
        const int64_t bytes = int64_t{declarations->GetIndexableTempSize(array)} * contextLayout->GetElementStride(0);
        const uint8_t p = TakeTemporary(generalFile);
        const uint8_t z = TakeTemporary(generalFile);
        COperand* address = e.CopyMemoryOperand(operand);
        e.LEA(Gpr64(p), e.MakeMemory(0, OperandIndexRegister(address), OperandBaseRegister(address),
                                     address->GetDisplacement(), 64));
        e.MOV(Gpr64(z), GetContextSlot16Operand(64));
        e.LEA(Gpr64(z), e.MakeBaseMemory(z, extra, 64));
        e.CMP(Gpr32(guardIndex), e.MakeImmediate32(static_cast<int32_t>(bytes)));
        e.CMOVNB(Gpr64(p), Gpr64(z));
        operand = e.MakeBaseMemory(p, 0, width);
        generalFile.UnlockRegister(p);
        generalFile.UnlockRegister(z);
    }
    EmitKindOp(kind, value, operand);
    // The registers of the address are free again (a base-only operand names no index: its
    // index field reads 0, which is RAX and may be locked for the node being generated).
    if (OperandIsMemory(operand)) {
        generalFile.UnlockRegister(OperandBaseRegister(operand));
        if (OperandHasIndexRegister(operand)) generalFile.UnlockRegister(OperandIndexRegister(operand));
    }
    if (guardIndex != kNoRegister) generalFile.UnlockRegister(guardIndex);
    return 1;
}

#define KF_INSTANTIATE(L)                                                               \
    template int32_t CodeGenerator<L>::EmitBufferElementAddress(ExpressionQuad*);      \
    template int32_t CodeGenerator<L>::EmitIndexedLoad(ExpressionQuad*, uint8_t);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
