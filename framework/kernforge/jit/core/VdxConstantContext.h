// The constant store that the CPU runtimes fill for generated code: one buffer of 16-byte
// constant registers per constant-buffer slot, each starting on a 32-byte boundary.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

// What a runtime context receives of a constant store.
class VdxSharedConstantData {
public:
    virtual ~VdxSharedConstantData() = default;
};

class VdxConstantContext : public VdxSharedConstantData {
public:
    // Slots are fixed here; a count of 0 or less leaves the context without slots.
    explicit VdxConstantContext(int32_t slotCount);
    ~VdxConstantContext() override;
    VdxConstantContext(const VdxConstantContext&) = delete;
    VdxConstantContext& operator=(const VdxConstantContext&) = delete;

    // Makes the slot hold at least registerCount registers. A larger request replaces the
    // block (old contents are not kept, the new block is not cleared). Throws std::bad_alloc
    // when the allocation fails, leaving the slot empty.
    void ReserveRegisters(int32_t slot, uint64_t registerCount);

    // Write one register: booleans as 1 or 0, floats as their IEEE bits, integers as they are.
    // Slot and register are the caller's to keep in range.
    void SetBool4(int32_t slot, int32_t reg, bool x, bool y, bool z, bool w);
    void SetFloat4(int32_t slot, int32_t reg, float x, float y, float z, float w);
    void SetInt4(int32_t slot, int32_t reg, int32_t x, int32_t y, int32_t z, int32_t w);

    // The slot's first register: its block's address rounded up to 32 (0 for an empty slot).
    uintptr_t AlignedBuffer(int32_t slot) const;

    int32_t SlotCount() const { return slotCount_; }
    uint64_t Capacity(int32_t slot) const { return capacities_[slot]; }
    uint8_t* Block(int32_t slot) const { return buffers_[slot]; }

private:
    uint32_t* Register(int32_t slot, int32_t reg);

    uint8_t** buffers_ = nullptr;
    uint64_t* capacities_ = nullptr;
    int32_t slotCount_ = 0;
};

}  // namespace WGFShaderCompiler
