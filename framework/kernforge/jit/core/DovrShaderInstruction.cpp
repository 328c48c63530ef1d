#include "framework/kernforge/jit/core/DovrShaderInstruction.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace WGFShaderCompiler {

bool ShaderOperand::HasTwoDimensionalIndex(int32_t operandType) {
    return operandType == OPERAND_TYPE_INDEXABLE_TEMP || operandType == OPERAND_TYPE_CONSTANT_BUFFER;
}

uint32_t ShaderOperand::GetImmediateComponent(uint32_t c) const {
    if (componentCount == 1) return imm32[0];
    if (componentCount == 2) return c < 4 ? imm32[c] : 0;
    return 0;
}

// The records are copied bit for bit (they are plain data apart from the custom block), so a
// member-wise copy of every field is what we want; memcpy keeps the unions' bytes exact.
void DovrShaderInstruction::CopyFrom(const DovrShaderInstruction& other) {
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(*this));
}

DovrShaderInstruction::DovrShaderInstruction(const DovrShaderInstruction& other)
    : declWord2Place(0) {
    CopyFrom(other);
    if (other.OwnsCustomData()) {
        customData = nullptr;
        SetCustomData(other.customData);
    }
}

DovrShaderInstruction& DovrShaderInstruction::operator=(const DovrShaderInstruction& other) {
    if (this == &other) return *this;
    // Only a block this record really owns is ours to release: a plain third word of another
    // opcode is data, not a pointer.
    void* mine = OwnsCustomData() ? customData : nullptr;
    CopyFrom(other);
    if (other.OwnsCustomData()) {
        customData = mine;
        SetCustomData(other.customData);
    } else if (mine != nullptr) {
        std::free(mine);
    }
    return *this;
}

DovrShaderInstruction::~DovrShaderInstruction() {
    if (OwnsCustomData()) std::free(customData);
}

void DovrShaderInstruction::SetCustomData(const void* source) {
    if (customData != nullptr && HasCustomData(opcode)) std::free(customData);
    customData = nullptr;
    if (declWord1 == 0) return;
    void* block = std::malloc(declWord1);
    if (block == nullptr) throw std::bad_alloc();
    if (source != nullptr) std::memcpy(block, source, declWord1);
    else std::memset(block, 0, declWord1);
    customData = block;
}

bool SwizzleIndices::IsNotIdentity() const {
    for (uint64_t k = 0; k < count && k < 4; ++k)
        if (values[k] != static_cast<int32_t>(k)) return true;
    return false;
}

bool SwizzleIndices::IsNotPermutation() const {
    const int64_t n = static_cast<int64_t>(count < 4 ? count : 4);
    bool present[4] = {false, false, false, false};
    for (int64_t k = 0; k < n; ++k) {
        if (values[k] < 0 || values[k] >= n) return true;
        present[values[k]] = true;
    }
    // Value 0 counts as present whether it occurs or not.
    for (int64_t v = 1; v < n; ++v)
        if (!present[v]) return true;
    return false;
}

SwizzledOperand& SwizzledOperand::operator=(const SwizzledOperand& other) {
    if (this == &other) return *this;
    operand_ = other.operand_;
    if (other.indices_.count > 0) indices_ = other.indices_;
    return *this;
}

void SwizzledOperand::SetMaskFromComponents() {
    operand_.selectionMode = SELECTION_MODE_MASK;
    uint32_t mask = 0;
    for (uint64_t k = 0; k < indices_.count && k < 4; ++k) {
        const int32_t c = indices_.values[k];
        if (c >= 0 && c < 4) mask |= kMaskX << c;
    }
    operand_.mask = indices_.count == 0 ? kMaskAll : mask;
    operand_.index[0].relativeType = 0;
    operand_.index[0].relativeComponent = 0;
}

void SwizzledOperand::SetSwizzleFromComponents() {
    const uint64_t n = indices_.count;
    if (n == 1) {
        const int32_t c = indices_.values[0];
        operand_.selectionMode = SELECTION_MODE_SELECT_ONE;
        operand_.selectedComponent = static_cast<uint32_t>(c);
        for (auto& s : operand_.swizzle) s = static_cast<uint8_t>(c);
        return;
    }
    operand_.selectionMode = SELECTION_MODE_SWIZZLE;
    for (uint64_t k = 0; k < 4; ++k) {
        const bool fromList = n >= 2 && n <= 4 && k < n;
        operand_.swizzle[k] = static_cast<uint8_t>(fromList ? indices_.values[k] : k);
    }
}

int32_t SwizzledOperand::GetRegisterIndex() const {
    if (operand_.type == OPERAND_TYPE_CONSTANT_BUFFER) return operand_.index[1].immediate;
    if (operand_.type == OPERAND_TYPE_TEMP) return operand_.index[0].immediate;
    return -1;
}

void SwizzledOperand::SetRegisterIndex(int32_t value) {
    if (operand_.type == OPERAND_TYPE_CONSTANT_BUFFER) operand_.index[1].immediate = value;
    else if (operand_.type == OPERAND_TYPE_TEMP) operand_.index[0].immediate = value;
}

void SwizzledOperand::OffsetRegisterIndex(int32_t delta) {
    if (operand_.type == OPERAND_TYPE_CONSTANT_BUFFER) operand_.index[1].immediate += delta;
    else if (operand_.type == OPERAND_TYPE_TEMP || operand_.type == OPERAND_TYPE_OUTPUT)
        operand_.index[0].immediate += delta;
}

}  // namespace WGFShaderCompiler
