// Operands in context memory, formed from the context layout: for a slot, its base register and
// GetOffset(slot, component, lane); and the register-level operations that use them most
// directly: indexed accesses, the loads of shader registers, kind 15 (LEA) and kind 7 (a 64-bit
// shader register such as a buffer address).
#include <string>

#include "framework/kernforge/jit/codegen/CodeGenerator.h"
#include "framework/kernforge/jit/codegen/CodeGeneratorSupport.h"
#include "framework/kernforge/jit/codegen/InstructionIds.h"
#include "framework/kernforge/jit/codegen/Log2OfPowerOfTwo.h"
#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ExpressionQuad.h"

namespace WGFShaderCompiler {

using namespace WGFShaderCompilerEncoder;

namespace {

// Memory mode of [base + index x scale] for scale 1, 2, 4 or 8; -1 for any other scale.
int32_t ScaledMode(int32_t scale) {
    switch (scale) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        default: return -1;
    }
}

// The context slot of a shader register by its operand type.
int32_t SlotOfOperandType(uint32_t type) {
    switch (type) {
        case OPERAND_TYPE_INPUT: return 2;
        case OPERAND_TYPE_CONSTANT_BUFFER: return 6;
        case OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER: return 7;
        case OPERAND_TYPE_OUTPUT_CONTROL_POINT: return 3;
        case OPERAND_TYPE_INPUT_PATCH_CONSTANT: return 4;
        default: return 1;
    }
}

}  // namespace

template <int Level>
COperand* CodeGenerator<Level>::SlotOperand(int32_t slot, int32_t component, int32_t lane, int32_t extra,
                                            uint32_t bits) {
    // An area the context of this shader type does not have would otherwise become an absolute
    // address: the compile is refused instead.
    if (contextLayout->GetBaseRegister(slot) == kNoRegister)
        throw VordaException(-5, "code generator: the context of this shader has no area " + std::to_string(slot));
    return encoder->MakeBaseMemory(contextLayout->GetBaseRegister(slot),
                                   contextLayout->GetOffset(slot, component, lane) + extra, bits);
}

template <int Level>
int32_t CodeGenerator<Level>::GetArrayBase(int32_t arrayNumber, uint8_t& outBaseRegister) {
    const int32_t count = static_cast<int32_t>(declarations->GetIndexableTempCount());
    if (arrayNumber == count || arrayNumber == count + 1) {
        // The "this" pointer and interface tables live in context areas that only some contexts
        // have (a custom kernel's has neither): without one there is nothing to address.
        const int32_t slot = arrayNumber == count ? 25 : 26;
        outBaseRegister = contextLayout->GetBaseRegister(slot);
        if (outBaseRegister == kNoRegister)
            throw VordaException(-1, "code generator: this context has no area for array " + std::to_string(arrayNumber));
        return contextLayout->GetOffset(slot, 0, 0);
    }
    const int32_t flat = declarations->GetFlatComponentIndex(arrayNumber, 0, 0);
    outBaseRegister = contextLayout->GetBaseRegister(0);
    return contextLayout->GetOffset(0, CDeclarations::RegisterFromComponentIndex(flat),
                                    CDeclarations::ComponentFromComponentIndex(flat));
}

template <int Level>
COperand* CodeGenerator<Level>::GetTempComponentOperand(ExpressionQuad* node, int32_t lane, uint32_t bits) {
    const int32_t flat = static_cast<int32_t>(node->operands[1].value.lanes[0]);
    int32_t reg = CDeclarations::RegisterFromComponentIndex(flat);
    const int32_t component = CDeclarations::ComponentFromComponentIndex(flat);
    const int32_t count = static_cast<int32_t>(declarations->GetIndexableTempCount());
    int32_t slot = 0;
    if (node->arrayIndex >= 0) {
        if (node->arrayIndex == count) slot = 25;
        if (node->arrayIndex == count + 1) slot = 26;
    } else {
        // System values numbered like temps live in slots of their own.
        const CDeclarations& d = *declarations;
        if (d.IsPrimitiveIdRegister(flat)) slot = 14;
        else if (d.IsThreadIdRegister(flat)) slot = 39;
        else if (d.IsThreadGroupIdRegister(flat)) slot = 36;
        else if (d.IsThreadIdInGroupRegister(flat)) slot = 37;
        else if (d.IsThreadIdInGroupFlattenedRegister(flat)) slot = 38;
        else if (d.IsDomainPointRegister(flat)) slot = 27;
        if (slot != 0) reg = 0;
    }
    return SlotOperand(slot, reg, lane + component, 0, bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetRegisterOperandMemory(ExpressionQuad* node, int32_t extraIndex,
                                                         uint8_t indexRegister) {
    const uint32_t key = node->operands[1].value.lanes[0];
    const int32_t slot = SlotOfOperandType(OperandKeyType(key));
    const uint8_t base = contextLayout->GetBaseRegister(slot);
    const int32_t offset = contextLayout->GetOffset(slot, extraIndex + static_cast<int32_t>(OperandKeyIndex(key)), 0);
    if (indexRegister != kNoRegister) return encoder->MakeMemory(3, indexRegister, base, offset, 64);
    return encoder->MakeBaseMemory(base, offset, 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot23Operand(int32_t component) {
    return SlotOperand(23, component, 0, 0, 32);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot20Operand(int32_t extra, uint32_t bits) {
    return SlotOperand(20, 0, 0, extra, bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot21Operand() {
    return SlotOperand(21, 0, 0, 0, 32);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot22Operand() {
    return SlotOperand(22, 0, 0, 0, 32);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot24IndexedOperand(uint8_t indexRegister) {
    return encoder->MakeMemory(0, indexRegister, contextLayout->GetBaseRegister(24), contextLayout->GetOffset(24, 0, 0),
                               encoder->GetVectorWidth());
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot15Operand(int32_t component, int32_t extra, uint32_t bits) {
    return SlotOperand(15, component, 0, extra, bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot8Operand(int32_t component) {
    return SlotOperand(8, component, 0, 0, 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot8IndexedOperand(uint8_t indexRegister) {
    return encoder->MakeMemory(0, indexRegister, contextLayout->GetBaseRegister(8), contextLayout->GetBaseOffset(8), 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot8OffsetOperand(int32_t component, int32_t extra, uint32_t bits) {
    return SlotOperand(8, component, 0, extra, bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot8IndexedOffsetOperand(uint8_t indexRegister, int32_t extra,
                                                                    uint32_t bits) {
    return encoder->MakeMemory(0, indexRegister, contextLayout->GetBaseRegister(8),
                               contextLayout->GetBaseOffset(8) + extra, bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot29Operand(int32_t component) {
    return SlotOperand(29, component, 0, 0, 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot35Operand(int32_t component) {
    return SlotOperand(35, component, 0, 0, 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetResourceTableOperand(int32_t operandType, int32_t component, int32_t table,
                                                        uint32_t bits, int32_t lane) {
    int32_t slot = 30;
    if (operandType == OPERAND_TYPE_RESOURCE) slot = table == 3 ? 34 : 33;
    if (operandType == OPERAND_TYPE_UNORDERED_ACCESS_VIEW) slot = table == 3 ? 31 : 30;
    return SlotOperand(slot, component, lane, 0, bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot45Operand(int32_t type) {
    static constexpr int32_t kOffsets[] = {0, 912, 916, 920};
    return SlotOperand(45, 0, 0, type >= 0 && type <= 3 ? kOffsets[type] : 0, 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetSharedMemoryOperand(uint32_t sharedMemorySlot) {
    return SlotOperand(28, 0, 0, declarations->GetTGSMOffset(sharedMemorySlot), 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetThreadLoopOperand(int32_t number) {
    // Slots 41-44; any other number reads slot 41, never a slot outside the loop's words.
    return SlotOperand(41 + (number >= 0 && number <= 3 ? number : 0), 0, 0, 0, 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot9Operand(int32_t component) {
    return SlotOperand(9, component, 0, 0, 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot9IndexedOperand(uint8_t indexRegister) {
    const int32_t mode = ScaledMode(contextLayout->GetElementStride(9));
    if (mode < 0) throw VordaException(-1, "code generator: the sampler stride cannot scale an index");
    return encoder->MakeMemory(static_cast<uint32_t>(mode), indexRegister, contextLayout->GetBaseRegister(9),
                               contextLayout->GetBaseOffset(9), 64);
}

template <int Level>
COperand* CodeGenerator<Level>::GetGeometryCallOperand(int32_t number, int32_t stream) {
    switch (number) {
        case 0: return SlotOperand(10, 0, 0, 0, 64);
        case 1: return SlotOperand(11, stream, 0, 0, 64);
        case 2: return SlotOperand(12, stream, 0, 0, 64);
        default: return nullptr;
    }
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot16Operand(uint32_t bits) {
    return SlotOperand(16, 0, 0, 0, bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot5Operand(int32_t component, uint32_t bits) {
    return SlotOperand(5, component, 0, 0, bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot5ScaledOperand(uint8_t indexRegister, uint32_t bits) {
    const int32_t mode = ScaledMode(contextLayout->GetElementStride(5));
    if (mode < 0) throw VordaException(-1, "code generator: the buffer-limit stride cannot scale an index");
    return encoder->MakeMemory(static_cast<uint32_t>(mode), indexRegister, contextLayout->GetBaseRegister(5),
                               contextLayout->GetBaseOffset(5), bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetContextSlot5IndexedOperand(uint8_t indexRegister, uint32_t bits) {
    return encoder->MakeMemory(0, indexRegister, contextLayout->GetBaseRegister(5), contextLayout->GetBaseOffset(5),
                               bits);
}

template <int Level>
COperand* CodeGenerator<Level>::GetFloatControlOperand(int32_t lane) {
    return SlotOperand(47, 0, lane, 0, 32);
}

template <int Level>
int32_t CodeGenerator<Level>::GetContextSlot8Stride() {
    return contextLayout->GetElementStride(8);
}

template <int Level>
int32_t CodeGenerator<Level>::GetContextSlot5Stride() {
    return contextLayout->GetElementStride(5);
}

template <int Level>
uint32_t CodeGenerator<Level>::GetLaneMask() {
    return GetLaneCount() - 1;
}

template <int Level>
uint8_t CodeGenerator<Level>::GetLaneShift() {
    return Log2OfPowerOfTwo(GetLaneCount());
}

template <int Level>
uint8_t CodeGenerator<Level>::GetSourceRegisterAnyKind(ExpressionQuad* node, int32_t entry, uint8_t wanted) {
    return GetSourceVectorRegister(node, entry, wanted, -1);
}

template <int Level>
bool CodeGenerator<Level>::GetConstantBufferRegister(ExpressionQuad* node, uint32_t& outBuffer,
                                                     uint32_t& outRegister) {
    const ExpressionQuad* address = node->operands[1].node;
    if (address == nullptr || address->kind == 8) return false;
    if (node->operands[2].node != nullptr || !IsLiteralEntry(node, 2)) return false;
    const LiteralValue& key = address->operands[1].value;
    if (key.tag != LITERAL_TAG_REGISTER || OperandKeyType(key.lanes[0]) != OPERAND_TYPE_CONSTANT_BUFFER) return false;
    outBuffer = OperandKeyIndex(key.lanes[0]);
    // The byte offset becomes a 16-byte register number.
    outRegister = LiteralWord(node->operands[2].value, GetSourceComponent(node, 2)) >> 4;
    return true;
}

template <int Level>
COperand* CodeGenerator<Level>::GetIndexedContextOperand(ExpressionQuad* user, ExpressionQuad* load, int32_t extra,
                                                         uint32_t bits) {
    // Base registers and indexes stay available to the load's other users: the load counts once
    // more among the users of their producers.
    const auto keepForOtherUsers = [&](int32_t entry) {
        ExpressionQuad* producer = load->operands[entry].node;
        if (producer != nullptr && !load->IsSoleUser(user)) producer->users.Append(load);
    };
    uint8_t base;
    int32_t offset;
    if (load->operands[1].node != nullptr) {
        base = GetSourceGeneralRegister(load, 1);
        offset = 0;
        keepForOtherUsers(1);
    } else {
        offset = GetArrayBase(load->arrayIndex, base);
    }
    uint32_t buffer = 0, element = 0;
    const bool constantBuffer = GetConstantBufferRegister(load, buffer, element);
    if (constantBuffer) codeContainer->NoteConstantBufferUse(buffer, static_cast<int32_t>(element));
    offset += extra;
    if (load->operands[2].node != nullptr) {
        const uint8_t index = GetSourceGeneralRegister(load, 2);
        keepForOtherUsers(2);
        load->DetachFromOperands();
        return encoder->MakeMemory(0, index, base, offset, bits);
    }
    load->DetachFromOperands();
    const uint32_t word = LiteralWord(load->operands[2].value, GetSourceComponent(load, 2));
    const int64_t scale = constantBuffer ? 1 : static_cast<int64_t>(GetLaneCount());
    return encoder->MakeBaseMemory(base, static_cast<int32_t>(offset + scale * static_cast<int32_t>(word)), bits);
}

// The load is left to its user when it has that one user and the layout lets it be deferred.
template <int Level>
uint8_t CodeGenerator<Level>::LoadRegisterValue(ExpressionQuad* user, ExpressionQuad* node, int32_t, uint8_t preferred,
                                                int32_t id, uint32_t bits, CRegisterFile* file, int32_t lane) {
    if (user != nullptr && node->HasSingleUser() && node->IsSoleUser(user) && NeedsLoadInRegister(node, false))
        return kNoRegister;
    const uint8_t r = file->AllocateRegister(node, file->registerClass == REGISTER_CLASS_VECTOR ? 5 : 0, preferred, 0,
                                             kNoExclusions, kNoRegister, kNoRegister);
    COperand* memory = GetTempComponentOperand(node, lane, bits);
    EmitInstructionId(id, file->registerClass == REGISTER_CLASS_GENERAL ? Gpr32(r) : Xmm(r), memory);
    return r;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitAddress(ExpressionQuad* node) {
    const uint8_t base = GetSourceGeneralRegister(node, 1);
    int32_t displacement = static_cast<int32_t>(node->operands[3].value.lanes[0]);
    COperand* address;
    if (IsLiteralEntry(node, 2)) {
        displacement += static_cast<int32_t>(node->operands[2].value.lanes[0]);
        address = encoder->MakeBaseMemory(base, displacement, 64);
    } else {
        const uint8_t index = GetSourceGeneralRegister(node, 2);
        address = encoder->MakeMemory(0, index, base, displacement, 64);
    }
    const uint8_t r = generalFile.AllocateRegister(node, 0, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
    encoder->LEA(Gpr64(r), address);
    return 1;
}

template <int Level>
int32_t CodeGenerator<Level>::EmitRegisterLoad(ExpressionQuad* node) {
    const int32_t held = node->FindGeneralLocation(0);
    if (held != -1) {
        generalFile.LockRegister(node->GetLocationRegister(held));
        return 1;
    }
    uint8_t index = kNoRegister;
    int32_t extra = 0;
    ExpressionQuad* producer = node->operands[2].node;
    if (producer != nullptr && !producer->IsImmediateLoad()) {
        index = GetSourceGeneralRegister(node, 2);
    } else if (producer != nullptr) {
        extra = static_cast<int32_t>(LiteralWord(producer->operands[1].value, GetSourceComponent(node, 2)));
    } else if (IsLiteralEntry(node, 2)) {
        extra = static_cast<int32_t>(LiteralWord(node->operands[2].value, GetSourceComponent(node, 2)));
    }
    const uint8_t r = generalFile.AllocateRegister(node, 0, kNoRegister, 0, kNoExclusions, kNoRegister, kNoRegister);
    encoder->MOV(Gpr64(r), GetRegisterOperandMemory(node, extra, index));
    if (index != kNoRegister) generalFile.UnlockRegister(index);
    return 1;
}

#define KF_INSTANTIATE(L)                                                                                     \
    template COperand* CodeGenerator<L>::SlotOperand(int32_t, int32_t, int32_t, int32_t, uint32_t);          \
    template int32_t CodeGenerator<L>::GetArrayBase(int32_t, uint8_t&);                                      \
    template COperand* CodeGenerator<L>::GetTempComponentOperand(ExpressionQuad*, int32_t, uint32_t);        \
    template COperand* CodeGenerator<L>::GetRegisterOperandMemory(ExpressionQuad*, int32_t, uint8_t);        \
    template COperand* CodeGenerator<L>::GetContextSlot23Operand(int32_t);                                   \
    template COperand* CodeGenerator<L>::GetContextSlot20Operand(int32_t, uint32_t);                         \
    template COperand* CodeGenerator<L>::GetContextSlot21Operand();                                          \
    template COperand* CodeGenerator<L>::GetContextSlot22Operand();                                          \
    template COperand* CodeGenerator<L>::GetContextSlot24IndexedOperand(uint8_t);                            \
    template COperand* CodeGenerator<L>::GetContextSlot15Operand(int32_t, int32_t, uint32_t);                \
    template COperand* CodeGenerator<L>::GetContextSlot8Operand(int32_t);                                    \
    template COperand* CodeGenerator<L>::GetContextSlot8IndexedOperand(uint8_t);                             \
    template COperand* CodeGenerator<L>::GetContextSlot8OffsetOperand(int32_t, int32_t, uint32_t);           \
    template COperand* CodeGenerator<L>::GetContextSlot8IndexedOffsetOperand(uint8_t, int32_t, uint32_t);    \
    template COperand* CodeGenerator<L>::GetContextSlot29Operand(int32_t);                                   \
    template COperand* CodeGenerator<L>::GetContextSlot35Operand(int32_t);                                   \
    template COperand* CodeGenerator<L>::GetResourceTableOperand(int32_t, int32_t, int32_t, uint32_t, int32_t); \
    template COperand* CodeGenerator<L>::GetContextSlot45Operand(int32_t);                                   \
    template COperand* CodeGenerator<L>::GetSharedMemoryOperand(uint32_t);                                   \
    template COperand* CodeGenerator<L>::GetThreadLoopOperand(int32_t);                                      \
    template COperand* CodeGenerator<L>::GetContextSlot9Operand(int32_t);                                    \
    template COperand* CodeGenerator<L>::GetContextSlot9IndexedOperand(uint8_t);                             \
    template COperand* CodeGenerator<L>::GetGeometryCallOperand(int32_t, int32_t);                           \
    template COperand* CodeGenerator<L>::GetContextSlot16Operand(uint32_t);                                  \
    template COperand* CodeGenerator<L>::GetContextSlot5Operand(int32_t, uint32_t);                          \
    template COperand* CodeGenerator<L>::GetContextSlot5ScaledOperand(uint8_t, uint32_t);                    \
    template COperand* CodeGenerator<L>::GetContextSlot5IndexedOperand(uint8_t, uint32_t);                   \
    template COperand* CodeGenerator<L>::GetFloatControlOperand(int32_t);                                    \
    template int32_t CodeGenerator<L>::GetContextSlot8Stride();                                              \
    template int32_t CodeGenerator<L>::GetContextSlot5Stride();                                              \
    template uint32_t CodeGenerator<L>::GetLaneMask();                                                       \
    template uint8_t CodeGenerator<L>::GetLaneShift();                                                       \
    template uint8_t CodeGenerator<L>::GetSourceRegisterAnyKind(ExpressionQuad*, int32_t, uint8_t);          \
    template bool CodeGenerator<L>::GetConstantBufferRegister(ExpressionQuad*, uint32_t&, uint32_t&);        \
    template COperand* CodeGenerator<L>::GetIndexedContextOperand(ExpressionQuad*, ExpressionQuad*, int32_t, \
                                                                  uint32_t);                                 \
    template uint8_t CodeGenerator<L>::LoadRegisterValue(ExpressionQuad*, ExpressionQuad*, int32_t, uint8_t,  \
                                                         int32_t, uint32_t, CRegisterFile*, int32_t);        \
    template int32_t CodeGenerator<L>::EmitAddress(ExpressionQuad*);                                         \
    template int32_t CodeGenerator<L>::EmitRegisterLoad(ExpressionQuad*);
KF_INSTANTIATE(1)
KF_INSTANTIATE(2)
KF_INSTANTIATE(3)
#undef KF_INSTANTIATE

}  // namespace WGFShaderCompiler
