/*
 * Builds and caches nine context layouts, one per pair of kind and width, in a static table that
 * lives as long as the process. Requests go through Built, which picks the slot, runs the matching
 * builder under the slot's once_flag and returns a reference into the table. A builder defines the
 * entries first and then reserves areas in the thread and instance regions, recording their
 * offsets in StaticLayoutAreas. BuildStaticContextLayouts fills the whole table ahead of use, but
 * a getter also builds a slot that is still empty.
 */
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"

#include <mutex>
#include <string>

#include "framework/kernforge/jit/core/VordaException.h"

namespace WGFShaderCompiler {
namespace {

// A once_flag can be neither copied nor moved, which pins the slot to its place in the table. The
// references that the getters return therefore stay valid once the slot is built.
struct StaticLayout {
    UnifiedShaderContextLayout layout;
    StaticLayoutAreas areas{};
    std::once_flag built;
};

// Index by kind (0-2) and width index (0-2 for widths 1, 4, 8).
StaticLayout gLayouts[3][3];

// One word serves the compute and pixel-family layouts of all widths, so a value found here does
// not tell which context reported it.
uint32_t gExceptionFlagSink = 0;

// Throws for other widths, so the result is a valid second index into gLayouts.
uint32_t WidthIndex(uint32_t width) {
    switch (width) {
    case 1: return 0;
    case 4: return 1;
    case 8: return 2;
    default:
        throw VordaException(-1, "USC exception: no context layout for width " + std::to_string(width));
    }
}

// Offset 0 is a real offset (the compute system values lie there), so a missing area is marked
// with kNoArea instead. The shared-memory size is a byte count, so its empty value is 0. A builder
// starts from this and overwrites what it reserves.
StaticLayoutAreas NoAreas() {
    StaticLayoutAreas a;
    a.registerStorage = a.systemValues = a.argumentArea = a.mxcsrWords = a.samplingState = kNoArea;
    a.sharedMemory = a.sharedMemoryRecord = a.innerContext = a.innerOutput = kNoArea;
    a.sharedMemorySize = 0;
    a.exceptionFlagEntry = kNoArea;
    return a;
}

// The entry ranges are written as literals and have to agree with the constants in CustomEntry, by
// which callers address the slots. Entry 338 is given no definition here: the ICB is 337 and the
// resources start at 339.
void BuildCustom(uint32_t w, StaticLayout& s) {
    UnifiedShaderContextLayout& l = s.layout;
    l.Reset(w);
    l.ResizeEntries(CustomEntry::kCount);
    l.AddPointerEntries(0, 31, "Input Buffer", false, false);
    l.AddPointerEntries(32, 159, "Constant Buffer", false, false);
    l.AddPointerEntries(160, 160, "Output Buffer", false, false);
    l.AddPointerEntries(161, 176, "Zero Buffer", true, false);
    // This slot grows with the width, 4, 16 or 32 bytes for widths 1, 4 and 8, while the other two
    // kinds use 32 bytes throughout.
    l.AddValueEntries(177, 304, "CB size", 4 * w, true, 0);
    l.AddPointerEntries(305, 312, "UAV", false, false);
    l.AddPointerEntries(313, 320, "UAV_TRANSPOSED", false, false);
    // 128 bytes are four groups of eight 32-bit limits, the amount that
    // USCDXWrapper::SetBufferLimits supplies.
    l.AddValueEntries(321, 328, "UAV size", 128, true, 32);
    l.AddValueEntries(329, 336, "UAV mem", 8, true, 0);
    l.AddPointerEntries(337, 337, "ICB", false, true);
    l.AddPointerEntries(339, 466, "Resource", false, false);
    l.AddPointerEntries(467, 467, "Samp. coord", false, false);
    l.AddPointerEntries(468, 468, "ExceptionFlag", false, true);
    s.areas = NoAreas();
    // 8200 registers of 16 * w bytes come to 131,200 bytes at width 1 and 1,049,600 at width 8,
    // for one thread record.
    s.areas.registerStorage = l.AllocateInThreadRegion(8200 * 16 * w, 32);
    s.areas.argumentArea = l.AllocateInInstanceRegion(5 * 16 * w, 32);
    s.areas.mxcsrWords = l.AllocateInInstanceRegion(8, 0);
    s.areas.exceptionFlagEntry = CustomEntry::kExceptionFlag;
}

// The exception-flag entry of the other kinds points at a sink word until a caller binds its
// own, so generated code that reports an exception never stores through null.
void AddExceptionFlag(UnifiedShaderContextLayout& l, uint32_t entry, StaticLayoutAreas& areas) {
    l.AddPointerEntries(entry, entry, "ExceptionFlag", false, true);
    // Initialize reads InitialPointer from its own copy of the layout, so it has to be set here,
    // before a context takes that copy.
    l.GetLayoutEntry(entry).InitialPointer = &gExceptionFlagSink;
    areas.exceptionFlagEntry = entry;
}

// Register storage is left at kNoArea because the kernel places its own; what the thread region
// gets here is the system-value registers alone.
void BuildCompute(uint32_t w, StaticLayout& s) {
    using namespace ComputeEntry;
    UnifiedShaderContextLayout& l = s.layout;
    l.Reset(w);
    l.ResizeEntries(kCount);
    l.AddPointerEntries(kConstantBuffer, kConstantBuffer + 127, "Constant Buffer", false, false);
    l.AddPointerEntries(kZeroBuffer, kZeroBuffer + 15, "Zero Buffer", true, false);
    l.AddValueEntries(kResource, kResource + 127, "Resource", 16, true, 0);
    l.AddPointerEntries(kPointerSlot, kPointerSlot + 15, "Pointer slot", false, false);
    l.AddPointerEntries(kUav, kUav + 7, "UAV", false, false);
    l.AddValueEntries(kUavSize, kUavSize + 7, "UAV size", 128, true, 32);
    l.AddValueEntries(kUavMemory, kUavMemory + 7, "UAV mem", 8, true, 0);
    l.AddPointerEntries(kUavExtension, kUavExtension + 7, "UAV extension", false, false);
    l.AddValueEntries(kResourceSize, kResourceSize + 127, "Resource size", 128, true, 32);
    l.AddValueEntries(kResourceMemory, kResourceMemory + 127, "Resource mem", 8, true, 0);
    l.AddValueEntries(kConstantBufferSize, kConstantBufferSize + 127, "CB size", 32, true, 0);
    // 32 bytes hold eight 32-bit copies at any width, matching the block that SetReplicated
    // passes.
    l.AddValueEntries(kReplicatedValue, kReplicatedValue + 255, "Replicated value", 32, true, 0);
    l.AddValueEntries(kReplicatedArray, kReplicatedArray + 255, "Replicated array", 32, true, 0);
    l.AddPointerEntries(kStateRecords, kStateRecords, "State records", false, false);
    l.AddPointerEntries(kImmediateConstantBuffer, kImmediateConstantBuffer, "ICB", false, true);
    // Has to come before AddExceptionFlag, which records its entry in the areas; a later reset
    // would put kNoArea back.
    s.areas = NoAreas();
    AddExceptionFlag(l, kExceptionFlag, s.areas);

    // Each thread record starts with the three system-value registers; the kernel places its
    // own storage behind them, so clearing the working part keeps them.
    s.areas.systemValues = 0;
    // 48, 192 or 384 bytes at widths 1, 4 and 8. SetThreadGroupId refuses to fill a non-empty
    // group whose record is smaller than these three registers.
    l.SetRegionSize(ThreadRegion, 3 * 16 * w);
    s.areas.argumentArea = l.AllocateInInstanceRegion(5 * 16 * w, 32);
    s.areas.mxcsrWords = l.AllocateInInstanceRegion(8, 0);
    s.areas.samplingState = l.AllocateInInstanceRegion(8, 8);
    // The recorded size leaves the padding out: the area takes 32,784 bytes while this stays
    // 32,768. A 16-byte read at the last word, offset 32,764, ends at 32,780.
    s.areas.sharedMemorySize = 32768;
    // 16 bytes more than the 32 KB window: the open-coded loads read 16 bytes from any word of
    // the window, the last one included, and stay inside the area.
    s.areas.sharedMemory = l.AllocateInInstanceRegion(s.areas.sharedMemorySize + 16, 32);
    // A record whose buffer fields (bytes 912-935) generated code fills over the shared memory.
    s.areas.sharedMemoryRecord = l.AllocateInInstanceRegion(944, 32);
    s.areas.innerContext = l.AllocateInInstanceRegion(8, 8);
    s.areas.innerOutput = l.AllocateInInstanceRegion(2 * 16 * w, 32);
}

// One table serves shader types 0-4. Unlike compute, it reserves the register storage in the
// thread region and has no system values or shared memory, so those areas keep kNoArea.
void BuildPixelFamily(uint32_t w, StaticLayout& s) {
    using namespace PixelEntry;
    UnifiedShaderContextLayout& l = s.layout;
    l.Reset(w);
    l.ResizeEntries(kCount);
    l.AddPointerEntries(kInput, kInput + 31, "Input Buffer", false, false);
    l.AddPointerEntries(kConstantBuffer, kConstantBuffer + 127, "Constant Buffer", false, false);
    l.AddPointerEntries(kOutput, kOutput + 31, "Output Buffer", false, false);
    l.AddPointerEntries(kAuxiliary, kAuxiliary, "Auxiliary", false, false);
    l.AddPointerEntries(kZeroBuffer, kZeroBuffer + 15, "Zero Buffer", true, false);
    l.AddValueEntries(kResource, kResource + 127, "Resource", 16, true, 0);
    l.AddValueEntries(kResourceSize, kResourceSize + 127, "Resource size", 128, true, 32);
    l.AddValueEntries(kResourceMemory, kResourceMemory + 127, "Resource mem", 8, true, 0);
    l.AddPointerEntries(kPointerSlot, kPointerSlot + 15, "Pointer slot", false, false);
    l.AddValueEntries(kConstantBufferSize, kConstantBufferSize + 127, "CB size", 32, true, 0);
    l.AddValueEntries(kReplicatedValue, kReplicatedValue + 255, "Replicated value", 32, true, 0);
    l.AddValueEntries(kReplicatedArray, kReplicatedArray + 255, "Replicated array", 32, true, 0);
    l.AddPointerEntries(kPointerGroup, kPointerGroup + 9, "Pointer group", false, false);
    l.AddPointerEntries(kStateRecords, kStateRecords, "State records", false, false);
    // These three values take a whole register apiece: 16, 64 or 128 bytes at widths 1, 4 and 8.
    l.AddValueEntries(kEntryA, kEntryA, "Primitive id", 16 * w, true, 4 * w);
    l.AddValueEntries(kEntryB, kEntryB, "Domain point", 16 * w, true, 4 * w);
    l.AddValueEntries(kEntryC, kEntryC, "Execution mask", 16 * w, true, 4 * w);
    l.AddPointerEntries(kImmediateConstantBuffer, kImmediateConstantBuffer, "ICB", false, true);
    s.areas = NoAreas();
    AddExceptionFlag(l, kExceptionFlag, s.areas);

    s.areas.registerStorage = l.AllocateInThreadRegion(8200 * 16 * w, 32);
    s.areas.argumentArea = l.AllocateInInstanceRegion(5 * 16 * w, 32);
    s.areas.mxcsrWords = l.AllocateInInstanceRegion(8, 0);
    s.areas.samplingState = l.AllocateInInstanceRegion(8, 8);
    s.areas.innerContext = l.AllocateInInstanceRegion(8, 8);
    s.areas.innerOutput = l.AllocateInInstanceRegion(2 * 16 * w, 32);
}

StaticLayout& Built(ContextKind kind, uint32_t width) {
    const uint32_t k = static_cast<uint32_t>(kind);
    // A number cast to the enum can lie outside its three values, so it is checked before it
    // indexes the table.
    if (k > 2) throw VordaException(-1, "USC exception: no such context kind");
    StaticLayout& s = gLayouts[k][WidthIndex(width)];
    // Concurrent callers for the same slot wait until the builder finishes. If a builder throws,
    // call_once leaves the flag unset and the next request runs it again, starting with Reset.
    std::call_once(s.built, [&] {
        switch (kind) {
        case ContextKind::Custom: BuildCustom(width, s); break;
        case ContextKind::Compute: BuildCompute(width, s); break;
        case ContextKind::PixelFamily: BuildPixelFamily(width, s); break;
        }
    });
    return s;
}

}  // namespace

// The definition is visible in this source file alone, so other sources can link against just the
// three widths instantiated below.
template <uint32_t W>
void BuildCustomShaderLayout() {
    Built(ContextKind::Custom, W);
}
template void BuildCustomShaderLayout<1>();
template void BuildCustomShaderLayout<4>();
template void BuildCustomShaderLayout<8>();

// Three custom layouts plus two kinds at three widths make nine. Calling this during set-up moves
// the building work, and any exception from it, ahead of the first kernel.
void BuildStaticContextLayouts() {
    BuildCustomShaderLayout<1>();
    BuildCustomShaderLayout<4>();
    BuildCustomShaderLayout<8>();
    for (ContextKind kind : {ContextKind::Compute, ContextKind::PixelFamily})
        for (uint32_t w : {1u, 4u, 8u}) Built(kind, w);
}

const UnifiedShaderContextLayout& GetStaticLayout(ContextKind kind, uint32_t width) {
    return Built(kind, width).layout;
}

const StaticLayoutAreas& GetStaticLayoutAreas(ContextKind kind, uint32_t width) {
    return Built(kind, width).areas;
}

// The region is tested first, so a region above 2 gives 0 without building a layout or checking
// the kind and width.
uint32_t GetRegionOffset(ContextKind kind, uint32_t width, uint32_t region) {
    return region <= 2 ? GetStaticLayout(kind, width).GetAreaOffset(region) : 0;
}

uint32_t* GetExceptionFlagSink() { return &gExceptionFlagSink; }

}  // namespace WGFShaderCompiler
