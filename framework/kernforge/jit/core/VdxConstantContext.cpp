/*
 * Keeps a separately allocated block for each slot and writes constants into it at 32-byte-aligned
 * register addresses. ReserveRegisters has to give a slot room before a setter writes to it, as
 * the setters check neither slot nor register. Growth replaces the block, so an address taken
 * earlier from AlignedBuffer or Block is then stale.
 */
#include "framework/kernforge/jit/core/VdxConstantContext.h"

#include <cstring>
#include <limits>
#include <new>

#include "framework/kernforge/jit/core/JitMemory.h"

namespace WGFShaderCompiler {
namespace {

constexpr uint64_t kRegisterBytes = 16;
// Rounding up to a multiple of 32 skips at most 31 bytes, so this much extra keeps the last
// register inside the block.
constexpr uint64_t kAlignmentSlack = 31;

void* AllocateOrThrow(uint64_t bytes) {
    void* p = JitAllocate(static_cast<size_t>(bytes));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

VdxConstantContext::VdxConstantContext(int32_t slotCount) : slotCount_(slotCount) {
    if (slotCount_ <= 0) return;
    const size_t n = static_cast<size_t>(slotCount_);
    buffers_ = static_cast<uint8_t**>(AllocateOrThrow(n * sizeof(uint8_t*)));
    capacities_ = static_cast<uint64_t*>(JitAllocate(n * sizeof(uint64_t)));
    // A constructor that throws gets no destructor call, so the first table has to be freed here.
    if (capacities_ == nullptr) {
        JitFree(buffers_);
        throw std::bad_alloc();
    }
    for (size_t i = 0; i < n; ++i) {
        buffers_[i] = nullptr;
        capacities_[i] = 0;
    }
}

VdxConstantContext::~VdxConstantContext() {
    if (slotCount_ <= 0) return;
    for (int32_t i = 0; i < slotCount_; ++i)
        if (buffers_[i] != nullptr) JitFree(buffers_[i]);
    JitFree(buffers_);
    JitFree(capacities_);
}

void VdxConstantContext::ReserveRegisters(int32_t slot, uint64_t registerCount) {
    // Requests never shrink a slot, and one that already fits keeps its block, address and
    // contents.
    if (capacities_[slot] >= registerCount) return;
    // A count whose byte size does not fit the address space cannot be allocated.
    if (registerCount > (std::numeric_limits<size_t>::max() - kAlignmentSlack) / kRegisterBytes)
        throw std::bad_alloc();
    if (buffers_[slot] != nullptr) JitFree(buffers_[slot]);
    // Both fields are reset before the allocation that may throw; otherwise the destructor would
    // free the old block a second time.
    buffers_[slot] = nullptr;
    capacities_[slot] = 0;
    buffers_[slot] = static_cast<uint8_t*>(
        AllocateOrThrow(kRegisterBytes * registerCount + kAlignmentSlack));
    capacities_[slot] = registerCount;
}

uintptr_t VdxConstantContext::AlignedBuffer(int32_t slot) const {
    const uint8_t* block = buffers_[slot];
    if (block == nullptr) return 0;
    // For example, a block at 0x1009 gives 0x1028 after the addition and 0x1020 after the mask.
    return (reinterpret_cast<uintptr_t>(block) + kAlignmentSlack) & ~uintptr_t{kAlignmentSlack};
}

uint32_t* VdxConstantContext::Register(int32_t slot, int32_t reg) {
    return reinterpret_cast<uint32_t*>(AlignedBuffer(slot) +
                                       kRegisterBytes * static_cast<uintptr_t>(reg));
}

void VdxConstantContext::SetBool4(int32_t slot, int32_t reg, bool x, bool y, bool z, bool w) {
    uint32_t* r = Register(slot, reg);
    r[0] = x ? 1u : 0u;
    r[1] = y ? 1u : 0u;
    r[2] = z ? 1u : 0u;
    r[3] = w ? 1u : 0u;
}

void VdxConstantContext::SetFloat4(int32_t slot, int32_t reg, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    // Copying bytes keeps the exact bit pattern, where assigning through the uint32_t pointer
    // would convert the values.
    std::memcpy(Register(slot, reg), v, sizeof(v));
}

void VdxConstantContext::SetInt4(int32_t slot, int32_t reg, int32_t x, int32_t y, int32_t z,
                                 int32_t w) {
    const int32_t v[4] = {x, y, z, w};
    std::memcpy(Register(slot, reg), v, sizeof(v));
}

}  // namespace WGFShaderCompiler
