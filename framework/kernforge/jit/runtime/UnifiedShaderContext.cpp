/*
 * Allocates and fills the memory of an execution context: a shared block of entry slots, a block
 * per instance, and thread data per instance with one record for up to W threads. Initialize
 * copies the layout, allocates the memory, writes the lane masks and initial pointers, and links
 * the blocks through addresses at the start of the instance blocks. The parts are either cut from
 * one block or allocated separately, and three ownership flags decide what gets freed.
 * SetThreadGroupLayout later replaces the thread data alone, so bound entries survive it.
 */
#include "framework/kernforge/jit/runtime/UnifiedShaderContext.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompiler {
namespace {

// The callers pass fixed numbers, not __LINE__, so moving code does not change the messages.
[[noreturn]] void Fail(int line) {
    throw VordaException(-1, "USC exception in Compiler\\Sources\\uscContext at line " +
                                 std::to_string(line));
}

[[noreturn]] void FailWith(const std::string& what) {
    throw VordaException(-1, "USC exception: " + what);
}

// Rounds up to a multiple of 64: 65 becomes 128 and 64 stays 64.
uint32_t Align64(uint32_t x) { return (x + 63u) & ~63u; }

// Context memory is 64-byte aligned and starts zero-filled: a slot that nothing wrote reads as
// zero or null, never as whatever the allocation left.
uint8_t* AllocateBlock(size_t size) {
    void* p = nullptr;
    // A size below 64, zero included, still gets 64 bytes, so an empty region has a non-null
    // address too.
    if (posix_memalign(&p, 64, std::max<size_t>(size, 64)) != 0 || p == nullptr)
        throw WGFShaderCompilerEncoder::BadAllocation();
    std::memset(p, 0, std::max<size_t>(size, 64));
    return static_cast<uint8_t*>(p);
}

// Takes the pointer by reference to null it, so that releasing it again does nothing and later
// null tests see that the memory is gone.
void FreeBlock(uint8_t*& p) {
    std::free(p);
    p = nullptr;
}

void StoreWord64(uint8_t* at, uint64_t value) { std::memcpy(at, &value, 8); }

}  // namespace

#define M 0xFFFFFFFFu
// Lane l of row i is set when bit l of i is set: row 5, binary 0101, selects lanes 0 and 2. The
// table is 256 bytes long.
const uint32_t LaneMaskTable[16][4] = {
    {0, 0, 0, 0}, {M, 0, 0, 0}, {0, M, 0, 0}, {M, M, 0, 0},
    {0, 0, M, 0}, {M, 0, M, 0}, {0, M, M, 0}, {M, M, M, 0},
    {0, 0, 0, M}, {M, 0, 0, M}, {0, M, 0, M}, {M, M, 0, M},
    {0, 0, M, M}, {M, 0, M, M}, {0, M, M, M}, {M, M, M, M},
};
#undef M

// Records sizes but allocates no context memory: the instance and thread pointers stay null until
// Initialize. A requested size below the minimum is raised to it.
template <uint32_t W>
UnifiedShaderContext<W>::UnifiedShaderContext(uint32_t requestedInstanceSize, uint32_t instanceCount)
    : instanceBlocks_(instanceCount, nullptr),
      threadData_(instanceCount, nullptr),
      instanceCount_(instanceCount),
      instanceSize_(std::max(requestedInstanceSize, kMinimumInstanceSize)) {}

template <uint32_t W>
UnifiedShaderContext<W>::~UnifiedShaderContext() {
    ReleaseMemory();
}

template <uint32_t W>
void UnifiedShaderContext<W>::ReleaseMemory() {
    // In the one-block form just ownsInstanceBlocks_ is set, because the shared block and thread
    // data are addresses inside instance block 0 and must not be freed themselves.
    if (ownsSharedBlock_) FreeBlock(sharedBlock_);
    ownsSharedBlock_ = false;
    if (ownsInstanceBlocks_)
        for (uint8_t*& b : instanceBlocks_) FreeBlock(b);
    ownsInstanceBlocks_ = false;
    if (ownsThreadData_)
        for (uint8_t*& t : threadData_) FreeBlock(t);
    ownsThreadData_ = false;
}

template <uint32_t W>
void* UnifiedShaderContext<W>::GetInstanceBlock(uint32_t instance) {
    return instance < instanceCount_ ? instanceBlocks_[instance] : nullptr;
}

template <uint32_t W>
uint8_t* UnifiedShaderContext<W>::GetThreadData(uint32_t instance) const {
    return instance < instanceCount_ ? threadData_[instance] : nullptr;
}

template <uint32_t W>
void UnifiedShaderContext<W>::CheckInstance(uint32_t instance) const {
    if (instance >= instanceCount_)
        FailWith("instance " + std::to_string(instance) + " is outside the context (" +
                 std::to_string(instanceCount_) + " instances)");
}

template <uint32_t W>
const LayoutEntry& UnifiedShaderContext<W>::PlacedEntry(uint32_t entry) const {
    const LayoutEntry& e = layout_.GetLayoutEntry(entry);  // throws past the table
    if (!e.IsPlaced()) FailWith("entry " + std::to_string(entry) + " has no slot in the context layout");
    return e;
}

template <uint32_t W>
uint32_t UnifiedShaderContext<W>::ComputeSpan() const {
    return SpanOf(layout_);
}

template <uint32_t W>
uint32_t UnifiedShaderContext<W>::SpanOf(const UnifiedShaderContextLayout& layout) {
    return SpanFor(layout.GetThreadGroupSize(), layout.GetLayoutTableValue(ThreadRegion));
}

// Threads are packed W to a record, rounding up: a 3x3x1 group has 9 threads and takes 2 records
// at W = 8, the second with one lane in use. A group of 0 or 1 threads takes one record. A span
// that does not fit 32 bits is refused.
template <uint32_t W>
uint32_t UnifiedShaderContext<W>::SpanFor(const uint32_t* g, uint64_t record) {
    const uint64_t threads = uint64_t{g[0]} * g[1] * g[2];
    const uint64_t records = threads <= 1 ? 1 : (threads + W - 1) / W;
    const uint64_t span = records * record;
    if (span > UINT32_MAX) FailWith("thread data of " + std::to_string(span) + " bytes is too large");
    return static_cast<uint32_t>(span);
}

// Has to run again whenever the thread data moves. Bytes 8 and 16 both receive the address of the
// first record, and byte 24 the end just past the last; ClearThreadData takes its bounds from
// bytes 8 and 24.
template <uint32_t W>
void UnifiedShaderContext<W>::WriteThreadHeaders(uint32_t span) {
    for (uint32_t i = 0; i < instanceCount_; ++i) {
        uint8_t* block = instanceBlocks_[i];
        const uint64_t data = reinterpret_cast<uintptr_t>(threadData_[i]);
        StoreWord64(block + 8, data);
        StoreWord64(block + 16, data);
        StoreWord64(block + 24, data + span);
    }
}

template <uint32_t W>
uint32_t UnifiedShaderContext<W>::Initialize(const UnifiedShaderContextLayout& layout, bool singleBlock) {
    // The instance blocks hold region 0 of the layout being installed.
    if (instanceSize_ < layout.GetLayoutTableValue(InstanceRegion)) Fail(262);
    if (singleBlock && instanceCount_ != 1)
        FailWith("one block serves one instance, not " + std::to_string(instanceCount_));
    // Computed before the old layout and memory are given up, so a span that is too large throws
    // while the context is still unchanged.
    const uint32_t span = SpanOf(layout);

    layout_ = layout;
    ReleaseMemory();
    if (singleBlock) {
        // Rounding the first two parts keeps the parts behind them 64-byte aligned. With an
        // instance size of 1000 and a shared region of 100 bytes, the shared part starts at 1024
        // and the thread data at 1152.
        const uint32_t s0 = Align64(instanceSize_);
        const uint32_t s1 = Align64(layout_.GetLayoutTableValue(SharedRegion));
        uint8_t* block = AllocateBlock(size_t{s0} + s1 + span);
        instanceBlocks_[0] = block;
        ownsInstanceBlocks_ = true;
        sharedBlock_ = block + s0;
        threadData_[0] = block + s0 + s1;
    } else {
        sharedBlock_ = AllocateBlock(layout_.GetLayoutTableValue(SharedRegion));
        // AllocateThreadData refuses to run unless ownsThreadData_ is set, so the flags go up
        // before it is called.
        ownsSharedBlock_ = ownsInstanceBlocks_ = ownsThreadData_ = true;
        for (uint8_t*& b : instanceBlocks_) b = AllocateBlock(instanceSize_);
        AllocateThreadData();
    }

    // The masks take the first 256 bytes of the shared block, so the layout's slots have to lie
    // behind them; the initial pointers are written next and would otherwise overwrite them.
    std::memcpy(sharedBlock_, LaneMaskTable, sizeof LaneMaskTable);
    for (uint32_t i = 0; i < layout_.GetEntryCount(); ++i) {
        const LayoutEntry& e = layout_.GetLayoutEntry(i);
        if (e.IsPlaced() && e.Kind == LayoutEntryKind::ResetPointer)
            SetEntry(static_cast<uint32_t>(e.Index), e.InitialPointer);
    }
    // The first 8 bytes of an instance block lead to the shared block, ahead of the thread-data
    // addresses from byte 8 on.
    for (uint8_t* block : instanceBlocks_) StoreWord64(block, reinterpret_cast<uintptr_t>(sharedBlock_));
    WriteThreadHeaders(span);
    return span;
}

// Overwrites the old pointers without freeing them, so both callers release that memory first.
template <uint32_t W>
void UnifiedShaderContext<W>::AllocateThreadData() {
    if (!ownsThreadData_) Fail(216);
    const uint32_t span = ComputeSpan();
    for (uint8_t*& t : threadData_) t = AllocateBlock(span);
}

// Takes over just the group size and record size of the given layout. When either differs, the
// thread data is replaced by zero-filled memory and SetThreadGroupId has to run again; when both
// match, memory and contents stay. The one-block form is refused, since its thread data cannot be
// freed separately.
template <uint32_t W>
void UnifiedShaderContext<W>::SetThreadGroupLayout(const UnifiedShaderContextLayout& layout) {
    if (!ownsThreadData_) Fail(165);
    const uint32_t* now = layout_.GetThreadGroupSize();
    const uint32_t* wanted = layout.GetThreadGroupSize();
    const uint32_t record = layout.GetLayoutTableValue(ThreadRegion);
    if (now[0] == wanted[0] && now[1] == wanted[1] && now[2] == wanted[2] &&
        record == layout_.GetLayoutTableValue(ThreadRegion) && instanceCount_ > 0 &&
        threadData_[0] != nullptr)
        return;
    SpanFor(wanted, record);  // refuses a span that cannot be addressed before anything changes
    layout_.SetThreadGroupSize(wanted);
    layout_.SetThreadRecordSize(record);
    for (uint8_t*& t : threadData_) FreeBlock(t);
    AllocateThreadData();
    WriteThreadHeaders(ComputeSpan());
}

template <uint32_t W>
int32_t UnifiedShaderContext<W>::ReserveInstanceMemory(uint32_t entry, uint32_t size) {
    if (sharedBlock_ == nullptr) Fail(485);
    if (entry >= layout_.GetEntryCount()) Fail(490);
    const LayoutEntry& e = layout_.GetLayoutEntry(entry);
    if (!e.IsPlaced() || e.Kind != LayoutEntryKind::InstanceOffset) Fail(500);
    // The instance blocks are not reallocated: a reservation must lie inside them.
    const uint64_t end = uint64_t{layout_.GetLayoutTableValue(InstanceRegion)} + size;
    if (end > instanceSize_)
        FailWith("a reservation of " + std::to_string(size) + " bytes does not fit the instance block of " +
                 std::to_string(instanceSize_) + " bytes");
    const uint32_t offset = layout_.AllocateInInstanceRegion(size, 0);
    // The slot receives an offset instead of an address, so one shared value serves all instance
    // blocks. A repeated call for the same entry reserves further space and replaces the offset.
    std::memcpy(sharedBlock_ + e.Offset, &offset, 4);
    return 0;
}

// For a Value entry, data must point to at least e.Size readable bytes, which are copied. For the
// pointer kinds the address itself is stored, so its target has to stay alive while the context
// uses it.
template <uint32_t W>
int32_t UnifiedShaderContext<W>::SetEntry(uint32_t entry, const void* data) {
    if (sharedBlock_ == nullptr) Fail(408);
    const LayoutEntry& e = PlacedEntry(entry);
    switch (e.Kind) {
    case LayoutEntryKind::InstanceOffset: Fail(426);
    case LayoutEntryKind::Value:
        if (e.Size != 0) std::memcpy(sharedBlock_ + e.Offset, data, e.Size);
        break;
    case LayoutEntryKind::Pointer:
    case LayoutEntryKind::ResetPointer: StoreWord64(sharedBlock_ + e.Offset, reinterpret_cast<uintptr_t>(data)); break;
    }
    return 0;
}

// Does not look at the entry's kind, so it can also put an address into a Value slot. In a larger
// slot, such as a 16-byte one, the bytes after the first 8 keep their contents.
template <uint32_t W>
int32_t UnifiedShaderContext<W>::SetPointerEntry(uint32_t entry, void* address) {
    if (sharedBlock_ == nullptr) Fail(435);
    const LayoutEntry& e = PlacedEntry(entry);
    if (e.Size < 8) FailWith("entry " + std::to_string(entry) + " is too small for an address");
    StoreWord64(sharedBlock_ + e.Offset, reinterpret_cast<uintptr_t>(address));
    return 0;
}

// Gives the address of the slot itself, not the address stored in it. Reset-pointer and
// instance-offset entries yield null.
template <uint32_t W>
void* UnifiedShaderContext<W>::GetEntryAddress(uint32_t entry) {
    if (sharedBlock_ == nullptr) return nullptr;
    const LayoutEntry& e = PlacedEntry(entry);
    if (e.Kind != LayoutEntryKind::Value && e.Kind != LayoutEntryKind::Pointer) return nullptr;
    return sharedBlock_ + e.Offset;
}

template <uint32_t W>
uint32_t UnifiedShaderContext<W>::GetEntryOffset(uint32_t entry) {
    return layout_.GetLayoutEntry(entry).Offset;
}

template <uint32_t W>
uint32_t UnifiedShaderContext<W>::SetThreadGroupId(const uint32_t groupId[3], uint32_t instance) {
    CheckInstance(instance);
    uint8_t* block = instanceBlocks_[instance];
    if (block == nullptr) FailWith("the context has no memory yet");
    const uint32_t record = layout_.GetLayoutTableValue(ThreadRegion);
    const uint32_t* size = layout_.GetThreadGroupSize();
    const uint64_t threads = uint64_t{size[0]} * size[1] * size[2];
    // Every thread's three system-value registers must fit its record.
    if (threads != 0 && record < 3 * kRegisterSize)
        FailWith("a thread record of " + std::to_string(record) + " bytes cannot hold the system values");

    // The group id is the same for all lanes, so each component is repeated W times.
    uint32_t* id = reinterpret_cast<uint32_t*>(block + kThreadGroupIdOffset);
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t l = 0; l < W; ++l) id[c * W + l] = groupId[c];

    // Threads are numbered with x running fastest. At W = 4 in a 3x2x1 group, thread (1, 1, 0) has
    // t = 4 and goes to lane 0 of record 1; for group (2, 0, 0) its register 1 holds (7, 1, 0).
    uint8_t* data = threadData_[instance];
    uint32_t t = 0;
    for (uint32_t z = 0; z < size[2]; ++z)
        for (uint32_t y = 0; y < size[1]; ++y)
            for (uint32_t x = 0; x < size[0]; ++x, ++t) {
                uint32_t* r = reinterpret_cast<uint32_t*>(data + size_t{t / W} * record);
                const uint32_t lane = t % W;
                const uint32_t position[3] = {x, y, z};
                for (uint32_t c = 0; c < 3; ++c) {
                    r[c * W + lane] = position[c];                                   // register 0
                    r[4 * W + c * W + lane] = position[c] + size[c] * groupId[c];  // register 1
                }
                // In a partly filled last record, the lanes past the final thread are not written
                // and keep what they held.
                r[8 * W + lane] = t;  // register 2, component x
            }
    return record;
}

template <uint32_t W>
void UnifiedShaderContext<W>::ClearThreadData(uint32_t instance) {
    CheckInstance(instance);
    uint8_t* block = instanceBlocks_[instance];
    const uint32_t record = layout_.GetLayoutTableValue(ThreadRegion);
    // A zero record size also has to stop here, because the loop below would not advance.
    if (block == nullptr || record == 0) return;
    // Clearing starts at this offset within a record, so what lies before it, such as the compute
    // system values, survives.
    const uint32_t start = layout_.GetRegionStart(ThreadRegion);
    uint64_t first, end;
    std::memcpy(&first, block + 8, 8);
    std::memcpy(&end, block + 24, 8);
    if (start >= record) return;
    for (uint64_t r = first; r + record <= end; r += record)
        std::memset(reinterpret_cast<uint8_t*>(r) + start, 0, record - start);
}

template class UnifiedShaderContext<1>;
template class UnifiedShaderContext<4>;
template class UnifiedShaderContext<8>;

}  // namespace WGFShaderCompiler
