/*
 * Hands out byte ranges in three growing regions and records, per table entry, where its slot lies
 * in the shared region. Reset gives the regions their starting sizes; every later reservation goes
 * through Allocate, which appends at the aligned end of one region and remembers that region's
 * first offset. Entries must exist, through ResizeEntries, before PlaceEntry or the two run
 * methods can fill them. Region sizes are running totals, so offsets that depend on them, such as
 * GetAreaOffset, hold only once nothing more is placed in the regions before.
 */
#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

#include <string>

#include "framework/kernforge/jit/core/VordaException.h"

namespace WGFShaderCompiler {
namespace {

// Aligns to any positive number, not only powers of two; 0 means no alignment.
uint32_t AlignUp(uint32_t x, uint32_t a) { return a == 0 ? x : x + (a - x % a) % a; }

[[noreturn]] void ThrowPastTable(uint32_t index, size_t count) {
    throw VordaException(-1, "USC exception: entry " + std::to_string(index) +
                                 " is outside the context layout (" + std::to_string(count) +
                                 " entries)");
}

}  // namespace

SingleBlockOffsets ComputeSingleBlockOffsets(uint32_t sharedSize, uint32_t instanceSize,
                                             uint32_t threadSize) {
    SingleBlockOffsets o;
    o.instance = 0;
    // Both region starts are multiples of 64, but the total is not rounded. Instance size 4320,
    // shared size 280 and thread size 1000 give shared 4352, thread 4352 + 320 = 4672 and total
    // 5672.
    o.shared = AlignUp(instanceSize, 64);
    o.thread = o.shared + AlignUp(sharedSize, 64);
    o.total = o.thread + threadSize;
    return o;
}

UnifiedShaderContextLayout::UnifiedShaderContextLayout() { Reset(1); }

uint32_t UnifiedShaderContextLayout::GetDefaultRegionSize(uint32_t width, uint32_t region) {
    if (region > 2) return 0;
    switch (width) {
    case 1: return region == 0 ? 4288 : region == 1 ? 256 : 0;
    case 4: return region == 0 ? 4320 : region == 1 ? 256 : 0;
    case 8: return region == 0 ? 4384 : region == 1 ? 256 : 0;
    default: return 0;
    }
}

void UnifiedShaderContextLayout::Reset(uint32_t width) {
    width_ = width;
    lastIndex_ = 0;
    threadGroupSize_[0] = threadGroupSize_[1] = threadGroupSize_[2] = 1;
    for (uint32_t r = 0; r < 3; ++r) {
        regions_[r].Alignment = 64;
        regions_[r].Size = GetDefaultRegionSize(width, r);
        // The marker is -1 because 0 is a real first offset, as SetThreadRecordSize shows.
        firstOffsets_[r] = -1;
    }
}

void UnifiedShaderContextLayout::ResizeEntries(uint32_t count) { entries_.resize(count); }

LayoutEntry& UnifiedShaderContextLayout::GetLayoutEntry(uint32_t index) {
    if (index >= entries_.size()) ThrowPastTable(index, entries_.size());
    return entries_[index];
}

const LayoutEntry& UnifiedShaderContextLayout::GetLayoutEntry(uint32_t index) const {
    if (index >= entries_.size()) ThrowPastTable(index, entries_.size());
    return entries_[index];
}

uint32_t UnifiedShaderContextLayout::GetLayoutTableValue(uint32_t region) const {
    return region < 3 ? regions_[region].Size : 0;
}

uint32_t UnifiedShaderContextLayout::GetRegionStart(uint32_t region) const {
    if (region > 2) return 0;
    return firstOffsets_[region] < 0 ? regions_[region].Size
                                     : static_cast<uint32_t>(firstOffsets_[region]);
}

uint32_t UnifiedShaderContextLayout::Allocate(uint32_t region, uint32_t size, uint32_t alignment) {
    // Padding counts towards the region's size. At width 4, 16 bytes aligned to 64 in region 0 go
    // from 4320 up to offset 4352 and leave the size at 4368.
    const uint32_t offset = AlignUp(regions_[region].Size, alignment);
    regions_[region].Size = offset + size;
    if (firstOffsets_[region] == -1) firstOffsets_[region] = static_cast<int32_t>(offset);
    return offset;
}

LayoutEntry& UnifiedShaderContextLayout::PlaceEntry(uint32_t index, LayoutEntryKind kind,
                                                    uint32_t size, uint32_t alignment) {
    // Checked before Allocate, so an index past the table throws without using up shared space.
    if (index >= entries_.size()) ThrowPastTable(index, entries_.size());
    const uint32_t offset = Allocate(SharedRegion, size, alignment);
    LayoutEntry& e = entries_[index];
    e.Offset = offset;
    e.Size = size;
    e.Kind = kind;
    e.Index = static_cast<int32_t>(index);
    e.InitialPointer = nullptr;
    // The entry placed most recently, which need not be the highest index.
    lastIndex_ = index;
    return e;
}

void UnifiedShaderContextLayout::AddPointerEntries(uint32_t first, uint32_t last, const char*,
                                                   bool alignFirst, bool reset) {
    // Only the first entry is aligned, so the run stays contiguous and entry i lies 8 * (i -
    // first) bytes after the first. From a shared size of 280, an aligned run starts at 288. An
    // empty range (first above last) places nothing; a run that passes the table's end throws with
    // its earlier entries already placed.
    for (uint32_t i = first; i <= last; ++i) {
        LayoutEntry& e = PlaceEntry(i, reset ? LayoutEntryKind::ResetPointer : LayoutEntryKind::Pointer, 8,
                                    alignFirst && i == first ? 32 : 0);
        e.ComponentStride = 8;
        e.LaneStride = 0;
    }
}

void UnifiedShaderContextLayout::AddValueEntries(uint32_t first, uint32_t last, const char*,
                                                 uint32_t elementSize, bool alignFirst,
                                                 uint32_t laneStride) {
    for (uint32_t i = first; i <= last; ++i) {
        LayoutEntry& e =
            PlaceEntry(i, LayoutEntryKind::Value, elementSize, alignFirst && i == first ? 32 : 0);
        e.ComponentStride = elementSize;
        e.LaneStride = laneStride;
    }
}

uint32_t UnifiedShaderContextLayout::AllocateInInstanceRegion(uint32_t size, uint32_t alignment) {
    return Allocate(InstanceRegion, size, alignment);
}

uint32_t UnifiedShaderContextLayout::AllocateInThreadRegion(uint32_t size, uint32_t alignment) {
    return Allocate(ThreadRegion, size, alignment);
}

void UnifiedShaderContextLayout::SetThreadRecordSize(uint32_t size) {
    // Replaces the size instead of adding to it, so earlier reservations in this region no longer
    // count; later ones follow the record.
    regions_[ThreadRegion] = {64, size};
    if (firstOffsets_[ThreadRegion] == -1) firstOffsets_[ThreadRegion] = 0;
}

void UnifiedShaderContextLayout::SetThreadGroupSize(const uint32_t size[3]) {
    for (int i = 0; i < 3; ++i) threadGroupSize_[i] = size[i];
}

uint32_t UnifiedShaderContextLayout::GetAreaOffset(uint32_t region) const {
    // The thread size affects only the total, which is not used here.
    const SingleBlockOffsets o = ComputeSingleBlockOffsets(regions_[SharedRegion].Size,
                                                           regions_[InstanceRegion].Size,
                                                           regions_[ThreadRegion].Size);
    return region == 0 ? o.instance : region == 1 ? o.shared : region == 2 ? o.thread : 0;
}

}  // namespace WGFShaderCompiler
