// The memory that generated code runs against: per instance an instance block (whose address is
// the context pointer) and thread data, and one shared block of bindings, laid out by a
// UnifiedShaderContextLayout. The context allocates the regions and stores values and
// addresses into the entries' slots.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

namespace WGFShaderCompiler {

// Byte offset of the thread-group identifier register in every instance block.
inline constexpr uint32_t kThreadGroupIdOffset = 4224;

// The operations generated code's runtime uses on a context. Contexts are deleted through their
// own type, never through this interface.
class IUnifiedShaderContext {
public:
    // Instance block `instance`, null for an instance at or past the instance count.
    virtual void* GetInstanceBlock(uint32_t instance) = 0;
    // Takes the layout, allocates the memory, writes the lane-mask table, the reset pointers and
    // the instance headers; returns the thread-data span of one instance.
    virtual uint32_t Initialize(const UnifiedShaderContextLayout& layout, bool singleBlock) = 0;
    // Reserves bytes at the end of region 0 for an InstanceOffset entry and stores the offset.
    virtual int32_t ReserveInstanceMemory(uint32_t entry, uint32_t size) = 0;
    // Value entries: Size bytes copied from data; pointer entries: data itself.
    virtual int32_t SetEntry(uint32_t entry, const void* data) = 0;
    // The slot of a Value or Pointer entry; null for other kinds and before Initialize.
    virtual void* GetEntryAddress(uint32_t entry) = 0;
    // Group identifier into the instance block, every thread's system values into its data.
    virtual uint32_t SetThreadGroupId(const uint32_t groupId[3], uint32_t instance) = 0;
    virtual uint32_t GetEntryOffset(uint32_t entry) = 0;
    // Zeroes the working part of every record of the instance's thread data.
    virtual void ClearThreadData(uint32_t instance) = 0;

protected:
    ~IUnifiedShaderContext() = default;
};

// The lane-mask table at the start of every shared block: row m, word j is all ones when bit j
// of m is set.
extern const uint32_t LaneMaskTable[16][4];

template <uint32_t W>
class UnifiedShaderContext final : public IUnifiedShaderContext {
public:
    static_assert(W == 1 || W == 4 || W == 8);
    // Bytes of the instance block's fixed part (the default region-0 size of the width).
    static constexpr uint32_t kMinimumInstanceSize = W == 1 ? 4288 : W == 4 ? 4320 : 4384;
    static constexpr uint32_t kRegisterSize = 16 * W;

    // No memory yet besides the two address arrays; InstanceSize is the larger of the
    // requested size and the width's minimum.
    UnifiedShaderContext(uint32_t requestedInstanceSize, uint32_t instanceCount);
    ~UnifiedShaderContext();
    UnifiedShaderContext(const UnifiedShaderContext&) = delete;
    UnifiedShaderContext& operator=(const UnifiedShaderContext&) = delete;

    void* GetInstanceBlock(uint32_t instance) override;
    // Refused before anything changes (VordaException -1): a layout whose region 0 exceeds the
    // instance size (line 262), or one block asked for several instances.
    uint32_t Initialize(const UnifiedShaderContextLayout& layout, bool singleBlock) override;
    int32_t ReserveInstanceMemory(uint32_t entry, uint32_t size) override;
    int32_t SetEntry(uint32_t entry, const void* data) override;
    void* GetEntryAddress(uint32_t entry) override;
    uint32_t SetThreadGroupId(const uint32_t groupId[3], uint32_t instance) override;
    uint32_t GetEntryOffset(uint32_t entry) override;
    void ClearThreadData(uint32_t instance) override;
    // Stores the address into the entry's slot whatever its kind.
    int32_t SetPointerEntry(uint32_t entry, void* address);

    // Allocates every instance's thread data (the context must own it).
    void AllocateThreadData();
    // Takes the thread-group size and record size of a kernel's layout; reallocates the thread
    // data when they changed.
    void SetThreadGroupLayout(const UnifiedShaderContextLayout& layout);

    // Thread-data bytes per instance: one record for a group of at most one thread, else
    // ceil(threads / W) records.
    uint32_t ComputeSpan() const;
    static uint32_t SpanOf(const UnifiedShaderContextLayout& layout);
    static uint32_t SpanFor(const uint32_t threadGroupSize[3], uint64_t recordSize);

    uint8_t* GetSharedBlock() const { return sharedBlock_; }
    uint8_t* GetThreadData(uint32_t instance) const;
    uint32_t GetInstanceCount() const { return instanceCount_; }
    uint32_t GetInstanceSize() const { return instanceSize_; }
    const UnifiedShaderContextLayout& GetLayout() const { return layout_; }
    bool OwnsInstanceBlocks() const { return ownsInstanceBlocks_; }
    bool OwnsThreadData() const { return ownsThreadData_; }
    bool OwnsSharedBlock() const { return ownsSharedBlock_; }

    // Names the same operations go by elsewhere.
    void* GetInstanceMemory(uint32_t instance) { return GetInstanceBlock(instance); }
    uint32_t SetLayout(const UnifiedShaderContextLayout& layout, bool oneBlock) {
        return Initialize(layout, oneBlock);
    }
    int32_t SetSlot(uint32_t entry, const void* data) { return SetEntry(entry, data); }
    int32_t SetSlotRaw(uint32_t entry, void* address) { return SetPointerEntry(entry, address); }
    void* GetSlotAddress(uint32_t entry) { return GetEntryAddress(entry); }
    uint32_t GetSlotOffset(uint32_t entry) { return GetEntryOffset(entry); }
    int32_t AllocateSlotSpace(uint32_t entry, uint32_t size) { return ReserveInstanceMemory(entry, size); }
    void ClearScratch(uint32_t instance) { ClearThreadData(instance); }

private:
    void ReleaseMemory();
    void WriteThreadHeaders(uint32_t span);
    // The placed entry `entry`; refused when outside the table or never placed.
    const LayoutEntry& PlacedEntry(uint32_t entry) const;
    void CheckInstance(uint32_t instance) const;

    uint8_t* sharedBlock_ = nullptr;
    std::vector<uint8_t*> instanceBlocks_;
    std::vector<uint8_t*> threadData_;
    bool ownsInstanceBlocks_ = false;
    bool ownsThreadData_ = false;
    bool ownsSharedBlock_ = false;
    uint32_t instanceCount_;
    UnifiedShaderContextLayout layout_;
    uint32_t instanceSize_;
};

extern template class UnifiedShaderContext<1>;
extern template class UnifiedShaderContext<4>;
extern template class UnifiedShaderContext<8>;

}  // namespace WGFShaderCompiler
