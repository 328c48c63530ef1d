// The description of an execution context's memory: three regions (the per-instance block, the
// shared block of bindings, one thread-data record) and a table of entries, each naming one slot
// of the shared block. Generated code and the runtime agree on offsets only through it.
#pragma once

#include <cstdint>
#include <vector>

namespace WGFShaderCompiler {

enum ContextRegion : uint32_t {
    InstanceRegion = 0,  // the instance block; the context pointer points at its start
    SharedRegion = 1,    // the lane-mask table (256 bytes), then the entries' slots
    ThreadRegion = 2,    // one thread-data record
};

enum class LayoutEntryKind : uint32_t {
    Value = 0,           // Size bytes copied in by the runtime
    Pointer = 1,         // an 8-byte address
    InstanceOffset = 2,  // a 32-bit offset into the instance block, reserved through the context
    ResetPointer = 3,    // an 8-byte address reset to InitialPointer by every Initialize
};

struct LayoutEntry {
    uint32_t Offset = 0;  // from the start of the shared region
    uint32_t Size = 0;
    LayoutEntryKind Kind = LayoutEntryKind::Value;
    int32_t Index = -1;  // -1: never placed
    void* InitialPointer = nullptr;
    uint64_t ComponentStride = 0;  // step from one entry of a run to the next
    uint64_t LaneStride = 0;       // step from lane to lane within an entry

    bool IsPlaced() const { return Index >= 0; }
};

struct LayoutRegion {
    uint32_t Alignment = 64;
    uint32_t Size = 0;
};

// Where the three regions lie when a context keeps them in one block.
struct SingleBlockOffsets {
    uint32_t instance;
    uint32_t shared;
    uint32_t thread;
    uint32_t total;
};
SingleBlockOffsets ComputeSingleBlockOffsets(uint32_t sharedSize, uint32_t instanceSize,
                                             uint32_t threadSize);

class UnifiedShaderContextLayout {
public:
    static constexpr uint32_t kLaneMaskTableSize = 256;

    // The default layout: the width-1 region sizes, no entries, group size 1, 1, 1.
    UnifiedShaderContextLayout();

    // Width, region sizes (by GetDefaultRegionSize), first offsets and group size start
    // again; the entries stay.
    void Reset(uint32_t width);
    // Region sizes by width: 4288/4320/4384, 256 and 0 for widths 1, 4 and 8; 0 for others.
    static uint32_t GetDefaultRegionSize(uint32_t width, uint32_t region);

    // Grows or shrinks the table; new entries are unplaced.
    void ResizeEntries(uint32_t count);
    uint32_t GetEntryCount() const { return static_cast<uint32_t>(entries_.size()); }
    // Entry `index`; throws VordaException -1 past the table.
    LayoutEntry& GetLayoutEntry(uint32_t index);
    const LayoutEntry& GetLayoutEntry(uint32_t index) const;

    // A region's size (0 for a region number above 2).
    uint32_t GetLayoutTableValue(uint32_t region) const;
    // A region's first placed offset, or its size while nothing was placed in it.
    uint32_t GetRegionStart(uint32_t region) const;
    // The first placed offset, -1 while there is none.
    int32_t GetFirstPlacedOffset(uint32_t region) const { return firstOffsets_[region]; }
    const LayoutRegion& GetRegion(uint32_t region) const { return regions_[region]; }

    // Places entry `index` at the end of the shared region, aligned to `alignment` (0: none;
    // any positive number). Throws VordaException -1 past the table.
    LayoutEntry& PlaceEntry(uint32_t index, LayoutEntryKind kind, uint32_t size, uint32_t alignment);
    // Runs of entries first..last; with alignFirst the first one starts on a 32-byte boundary.
    // The label names the run; the layout does not keep it.
    void AddPointerEntries(uint32_t first, uint32_t last, const char* label, bool alignFirst,
                           bool reset);
    void AddValueEntries(uint32_t first, uint32_t last, const char* label, uint32_t elementSize,
                         bool alignFirst, uint32_t laneStride);

    // Reserve bytes at the aligned end of region 0 or 2; the offset of the reservation.
    uint32_t AllocateInInstanceRegion(uint32_t size, uint32_t alignment);
    uint32_t AllocateInThreadRegion(uint32_t size, uint32_t alignment);
    // Region 2 becomes one record of `size` bytes; its first offset becomes 0 if unset.
    void SetThreadRecordSize(uint32_t size);
    // A fixed part at the start of a region that is not a placement (as Reset's defaults are):
    // the region's size changes, its first offset does not.
    void SetRegionSize(uint32_t region, uint32_t size) { regions_[region].Size = size; }

    const uint32_t* GetThreadGroupSize() const { return threadGroupSize_; }
    void SetThreadGroupSize(const uint32_t size[3]);
    uint32_t GetWidth() const { return width_; }
    uint32_t GetLastIndex() const { return lastIndex_; }

    // The offset of a region from the context pointer when the context is one block.
    uint32_t GetAreaOffset(uint32_t region) const;

    // Names the same operations go by elsewhere.
    void Resize(uint32_t count) { ResizeEntries(count); }
    LayoutEntry& AddEntry(uint32_t index, LayoutEntryKind kind, uint32_t size, uint32_t alignment) {
        return PlaceEntry(index, kind, size, alignment);
    }
    uint32_t AddToArea0(uint32_t size, uint32_t alignment) { return AllocateInInstanceRegion(size, alignment); }
    uint32_t AddToArea2(uint32_t size, uint32_t alignment) { return AllocateInThreadRegion(size, alignment); }
    void SetArea2(uint32_t size) { SetThreadRecordSize(size); }
    LayoutEntry& GetEntry(uint32_t index) { return GetLayoutEntry(index); }
    uint32_t GetAreaSize(uint32_t region) const { return GetLayoutTableValue(region); }
    uint32_t GetFirstOffset(uint32_t region) const { return GetRegionStart(region); }

private:
    uint32_t Allocate(uint32_t region, uint32_t size, uint32_t alignment);

    LayoutRegion regions_[3];
    int32_t firstOffsets_[3];
    std::vector<LayoutEntry> entries_;
    uint32_t width_ = 1;
    uint32_t threadGroupSize_[3] = {1, 1, 1};
    uint32_t lastIndex_ = 0;
};

using ContextMemoryLayout = UnifiedShaderContextLayout;
using ContextSlotEntry = LayoutEntry;

}  // namespace WGFShaderCompiler
