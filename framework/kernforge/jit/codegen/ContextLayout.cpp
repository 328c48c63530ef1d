/*
 * Turns an area number with an element and a component index into a base register and a byte
 * offset in the context. Build copies the static description of the shader family to the caller
 * and fills the entry table from it; the offset getters only do arithmetic on that table, so Build
 * has to run first. Compute shaders get a second table in the pixel family's layout, which
 * GetSecondaryOffset reads; for other types both getters read the same table. An offset is
 * meaningful only together with its entry's register: rbx alone for the custom and pixel families,
 * rbx, rdi or rsi for compute.
 */
#include "framework/kernforge/jit/codegen/ContextLayout.h"

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/CompileOptions.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

namespace WGFShaderCompiler {
namespace {

constexpr uint8_t kRbx = 3;
constexpr uint8_t kRsi = 6;
constexpr uint8_t kRdi = 7;

void Clear(ContextLayoutEntry* table) {
    for (int32_t i = 0; i < ContextArea::kCount; ++i) table[i] = ContextLayoutEntry();
}

void Set(ContextLayoutEntry& e, int64_t offset, int64_t elementStride, int64_t componentStride, uint8_t reg) {
    e.baseOffset = static_cast<int32_t>(offset);
    e.elementStride = static_cast<int32_t>(elementStride);
    e.componentStride = static_cast<int32_t>(componentStride);
    e.baseRegister = reg;
}

// What one family's fill needs of its description.
struct Description {
    const UnifiedShaderContextLayout& layout;
    const StaticLayoutAreas& areas;
    uint32_t lanes;
    int64_t slotBase;  // added to slot offsets: R1, or 0 where the slot block has its own register
    uint8_t slotRegister;

    // The names shift by one level here: a slot's ComponentStride becomes the entry's element
    // stride, and its LaneStride becomes the component stride. Swapping them would address wrong
    // data without any error.
    void Slot(ContextLayoutEntry& e, uint32_t slot) const {
        const LayoutEntry& s = layout.GetLayoutEntry(slot);
        Set(e, slotBase + s.Offset, static_cast<int64_t>(s.ComponentStride), static_cast<int64_t>(s.LaneStride),
            slotRegister);
    }
    // Offsets count from rbx. With the default strides of 0, each element and component index
    // gives the same address.
    void Fixed(ContextLayoutEntry& e, int64_t offset, int64_t elementStride = 0, int64_t componentStride = 0) const {
        Set(e, offset, elementStride, componentStride, kRbx);
    }
    // The areas every family shares: argument area, header words, MXCSR words.
    void Common(ContextLayoutEntry* t) const {
        const int64_t l = lanes;
        // A vector holds four 4-byte components for each lane: with 8 lanes, elements are 128
        // bytes apart and components 32.
        Fixed(t[15], areas.argumentArea, 16 * l, 4 * l);
        Fixed(t[17], 48);
        Fixed(t[18], 40);
        Fixed(t[20], UnifiedShaderContextLayout::GetDefaultRegionSize(lanes, InstanceRegion) - 32);
        Fixed(t[21], 64);
        Fixed(t[23], kMaskStackOffset, kMaskStackStride);
        Fixed(t[40], 0);
        Fixed(t[41], 8);
        Fixed(t[42], 24);
        Fixed(t[43], 16);
        // The stride is 4 whatever the lane count, so the component index picks the word and the
        // element index has no effect.
        Fixed(t[47], areas.mxcsrWords, 0, 4);
        Slot(t[ContextArea::kExceptionFlag], areas.exceptionFlagEntry);
    }
};

// The result refers to the layout instead of copying it, so the layout must outlive the fill. It
// must also hold the family's static layout already, since the shared region's offset is read
// here. With an own slot register, slot offsets count from rdi and need no such base.
Description Describe(ContextKind kind, uint32_t lanes, const UnifiedShaderContextLayout& layout, bool ownSlotRegister) {
    return Description{layout, GetStaticLayoutAreas(kind, lanes), lanes,
                       ownSlotRegister ? 0 : static_cast<int64_t>(layout.GetAreaOffset(SharedRegion)),
                       ownSlotRegister ? kRdi : kRbx};
}

void FillCustom(ContextLayoutEntry* t, const Description& d) {
    const int64_t l = d.lanes;
    Set(t[0], d.layout.GetAreaOffset(ThreadRegion) + int64_t{d.areas.registerStorage}, 16 * l, 4 * l, kRbx);
    d.Slot(t[1], CustomEntry::kOutput);
    d.Slot(t[2], CustomEntry::kInput);
    d.Slot(t[5], CustomEntry::kConstantBufferSize);
    d.Slot(t[6], CustomEntry::kConstantBuffer);
    d.Slot(t[7], CustomEntry::kImmediateConstantBuffer);
    d.Slot(t[8], CustomEntry::kResource);
    d.Slot(t[16], CustomEntry::kZeroBuffer);
    d.Slot(t[19], CustomEntry::kSampleCoordinates);
    d.Fixed(t[24], d.layout.GetAreaOffset(SharedRegion));
    d.Slot(t[29], CustomEntry::kUav);
    d.Slot(t[30], CustomEntry::kUavSize);
    d.Slot(t[31], CustomEntry::kUavMemory);
    d.Slot(t[35], CustomEntry::kUavTransposed);
    d.Common(t);
}

// The pixel family's description serves shader types 0-4 and 6, and the second table of
// compute shaders.
void FillShaderTable(ContextLayoutEntry* t, const Description& d) {
    using namespace PixelEntry;
    const int64_t l = d.lanes;
    Set(t[0], d.layout.GetAreaOffset(ThreadRegion) + int64_t{d.areas.registerStorage}, 16 * l, 4 * l, kRbx);
    d.Slot(t[1], kOutput);
    d.Slot(t[2], kInput);
    // Entries 1 and 3 name the same output slot.
    d.Slot(t[3], kOutput);
    d.Slot(t[4], kAuxiliary);
    d.Slot(t[5], kConstantBufferSize);
    d.Slot(t[6], kConstantBuffer);
    d.Slot(t[7], kImmediateConstantBuffer);
    d.Slot(t[8], kResource);
    d.Slot(t[9], kPointerSlot);
    d.Slot(t[10], kPointerGroup);
    d.Slot(t[11], kPointerGroup + 1);
    d.Slot(t[12], kPointerGroup + 5);
    d.Fixed(t[13], d.areas.samplingState);
    d.Slot(t[14], kEntryA);
    d.Slot(t[16], kZeroBuffer);
    d.Slot(t[19], kStateRecords);
    d.Slot(t[22], kEntryC);
    d.Fixed(t[24], d.layout.GetAreaOffset(SharedRegion));
    d.Slot(t[25], kReplicatedArray);
    d.Slot(t[26], kReplicatedValue);
    d.Slot(t[27], kEntryB);
    d.Slot(t[33], kResourceSize);
    d.Slot(t[34], kResourceMemory);
    d.Common(t);
}

// The register storage offset is passed in because Build allocates it by the shader's register
// count; the other families take a fixed area from their static description.
void FillComputeTable(ContextLayoutEntry* t, const Description& d, int64_t registerStorage) {
    using namespace ComputeEntry;
    const int64_t l = d.lanes;
    Set(t[0], registerStorage, 16 * l, 4 * l, kRsi);
    d.Slot(t[5], kConstantBufferSize);
    d.Slot(t[6], kConstantBuffer);
    d.Slot(t[7], kImmediateConstantBuffer);
    d.Slot(t[8], kResource);
    d.Slot(t[9], kPointerSlot);
    d.Fixed(t[13], d.areas.samplingState);
    d.Slot(t[16], kZeroBuffer);
    d.Slot(t[19], kStateRecords);
    // The start of the slot block: rdi points at it, so the offset is 0, where the other families
    // store the shared region's offset from rbx.
    Set(t[24], 0, 0, 0, kRdi);
    d.Slot(t[25], kReplicatedArray);
    d.Slot(t[26], kReplicatedValue);
    d.Fixed(t[28], d.areas.sharedMemory);
    // The record whose buffer fields the buffer routines read for a g#.
    d.Fixed(t[45], d.areas.sharedMemoryRecord);
    d.Slot(t[29], kUav);
    d.Slot(t[30], kUavSize);
    d.Slot(t[31], kUavMemory);
    d.Slot(t[32], kUavExtension);
    d.Slot(t[33], kResourceSize);
    d.Slot(t[34], kResourceMemory);
    d.Fixed(t[36], 4224, 0, 4 * l);
    // The blocks at rsi follow each other without gaps: with 8 lanes, entry 37 has components at
    // 0, 32, 64 and 96, entry 39 starts at 128 and entry 38 at 256.
    Set(t[37], 0, 0, 4 * l, kRsi);
    Set(t[38], 32 * l, 0, 0, kRsi);
    Set(t[39], 16 * l, 0, 4 * l, kRsi);
    d.Fixed(t[44], 32);
    d.Fixed(t[45], d.areas.sharedMemoryRecord);
    d.Common(t);
}

}  // namespace

ContextLayout::ContextLayout() : secondTable_(entries_) {}

const ContextLayoutEntry& ContextLayout::At(int32_t entry) const {
    if (entry < 0 || entry >= ContextArea::kCount)
        throw VordaException(-1, "USC exception: no context area " + std::to_string(entry));
    return entries_[entry];
}

void ContextLayout::Build(const CDeclarations& decl, UnifiedShaderContextLayout& description) {
    // Only the address is kept, and GetContextPointerRegister reads the shader type through it
    // later, so the declarations must outlive those calls.
    declarations = &decl;
    Clear(entries_);
    // Undoes an earlier Build for a compute shader, which left the pointer on the second table.
    secondTable_ = entries_;
    const int32_t width = decl.GetVectorWidth();
    // Code that is not SOA, or has a width other than 4 or 8, is laid out for one lane.
    const uint32_t lanes =
        decl.GetCodeType() == CODE_TYPE_SOA && (width == 4 || width == 8) ? static_cast<uint32_t>(width) : 1;
    const int32_t type = decl.GetShaderType();

    if (type == SHADER_TYPE_CUSTOM) {
        description = GetStaticLayout(ContextKind::Custom, lanes);
        FillCustom(entries_, Describe(ContextKind::Custom, lanes, description, false));
    } else if (type == SHADER_TYPE_COMPUTE) {
        description = GetStaticLayout(ContextKind::Compute, lanes);
        // The register storage of the threads, behind their system values.
        const uint64_t storage = uint64_t{lanes} * (16 * static_cast<uint64_t>(decl.GetRegisterCount()) +
                                                    decl.GetIndexableGuardSize());
        // With 8 lanes, 10 registers and no guard this asks for 8 * 160 = 1280 bytes. It has to
        // come before the fill, which stores the returned offset in entry 0.
        const uint32_t registerStorage = description.AllocateInThreadRegion(static_cast<uint32_t>(storage), 32);
        FillComputeTable(entries_, Describe(ContextKind::Compute, lanes, description, true), registerStorage);
        Clear(secondEntries_);
        // A local is enough: the fill copies plain numbers out of it, and the caller receives only
        // the compute description.
        UnifiedShaderContextLayout other = GetStaticLayout(ContextKind::PixelFamily, lanes);
        FillShaderTable(secondEntries_, Describe(ContextKind::PixelFamily, lanes, other, false));
        secondTable_ = secondEntries_;
        description.SetThreadGroupSize(decl.GetThreadGroupSize());
    } else if (type >= SHADER_TYPE_PIXEL && type <= SHADER_TYPE_SAMPLER) {
        description = GetStaticLayout(ContextKind::PixelFamily, lanes);
        FillShaderTable(entries_, Describe(ContextKind::PixelFamily, lanes, description, false));
    }
}

int32_t ContextLayout::GetOffset(int32_t entry, int32_t element, int32_t component) const {
    const ContextLayoutEntry& e = At(entry);
    // The sum is formed in 64 bits and cut to its low 32. With 4 lanes, element 2, component 3 of
    // entry 0 lies 2 * 64 + 3 * 16 = 176 bytes past its base.
    return static_cast<int32_t>(static_cast<uint32_t>(
        int64_t{e.baseOffset} + int64_t{element} * e.elementStride + int64_t{component} * e.componentStride));
}

int32_t ContextLayout::GetSecondaryOffset(int32_t entry, int32_t element, int32_t component) const {
    // Called for its range check alone; the entry itself comes from the second table.
    At(entry);
    const ContextLayoutEntry& e = secondTable_[entry];
    return static_cast<int32_t>(static_cast<uint32_t>(
        int64_t{e.baseOffset} + int64_t{element} * e.elementStride + int64_t{component} * e.componentStride));
}

// Scanning the first table is enough, as the second one uses only rbx, which the compute table
// uses too. The 255 that GetContextPointerRegister returns for no register gives false.
bool ContextLayout::IsBaseRegister(uint8_t reg) const {
    if (reg >= 16) return false;
    for (const ContextLayoutEntry& e : entries_)
        if (e.baseRegister == reg) return true;
    return false;
}

uint8_t ContextLayout::GetContextPointerRegister(int32_t number) const {
    const int32_t type = declarations != nullptr ? declarations->GetShaderType() : SHADER_TYPE_NONE;
    if (type == SHADER_TYPE_COMPUTE) {
        // The order is part of the contract: number 0 is rbx, 1 is rdi for the slot block, 2 is
        // rsi for the thread's storage.
        static constexpr uint8_t kRegisters[] = {kRbx, kRdi, kRsi};
        return number >= 0 && number <= 2 ? kRegisters[number] : 255;
    }
    if (type >= SHADER_TYPE_PIXEL && type <= SHADER_TYPE_CUSTOM) return number == 0 ? kRbx : 255;
    return 255;
}

}  // namespace WGFShaderCompiler
