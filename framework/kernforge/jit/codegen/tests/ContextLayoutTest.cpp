// The generators' context layout against the execution-context layouts it copies, for every
// shader family and lane count, and the exception-flag area used by a real kernel.
#include "framework/kernforge/jit/codegen/ContextLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "framework/kernforge/jit/core/CDeclarations.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/IShaderContext.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

namespace WGFShaderCompiler {
namespace {

// Bundles a declaration set, its code layout and the two results of Build. Build fills
// `description` as well as `layout`, so the tests read slot positions from `description` only
// after construction. `code` is a member because SetCodeLayout receives its address.
struct Built {
    std::unique_ptr<CDeclarations> decl = std::make_unique<CDeclarations>();
    CodeLayout code;
    UnifiedShaderContextLayout description;
    ContextLayout layout;

    Built(int32_t shaderType, int32_t codeType, int32_t width) {
        decl->SetShaderType(shaderType);
        decl->SetTempCount(6);
        // Three different sizes let a mixed-up axis show when the compute test reads elements 0
        // and 2 back as 8 and 2.
        const uint32_t group[3] = {8, 4, 2};
        decl->SetThreadGroupSize(group);
        decl->AssignRegisterLayout();
        code.codeType = codeType;
        code.vectorWidth = width;
        code.cpuLevel = 2;
        decl->SetCodeLayout(&code);
        layout.Build(*decl, description);
    }
};

// One expected entry: a slot of the description (plus R1 when `shared`), or a fixed offset.
struct Expect {
    int32_t entry;
    int32_t slot;  // -1: `offset` is the expected base offset
    int64_t offset = 0;
    // Bytes between consecutive elements, with `componentStride` the bytes between components of
    // one element. Both, like `offset` and `reg`, are compared only for rows with slot -1; a row
    // such as {1, 160} leaves them at their defaults.
    int32_t elementStride = 0;
    int32_t componentStride = 0;
    uint8_t reg = 255;
};

// Checks both directions: listed entries must match their row, and unlisted ones must be unset. A
// new area in the generator's table therefore fails here until a row is added for it.
void CheckEntries(const ContextLayout& l, const UnifiedShaderContextLayout& d, const std::vector<Expect>& expected,
                  bool slotsFromRdi, const char* what) {
    // Slot offsets count from the start of the shared region. With RDI as base they are used as
    // they stand; with register 3 the region's own offset has to be added.
    const int64_t r1 = slotsFromRdi ? 0 : d.GetAreaOffset(SharedRegion);
    std::set<int32_t> seen;
    for (const Expect& x : expected) {
        const ContextLayoutEntry& e = l.GetEntry(x.entry);
        seen.insert(x.entry);
        if (x.slot >= 0) {
            const LayoutEntry& s = d.GetLayoutEntry(static_cast<uint32_t>(x.slot));
            ASSERT_TRUE(s.IsPlaced()) << what << " slot " << x.slot;
            EXPECT_EQ(e.baseOffset, r1 + s.Offset) << what << " entry " << x.entry;
            // The two sides name their strides differently: the entry's element stride is the
            // slot's ComponentStride, and its component stride is the slot's LaneStride.
            EXPECT_EQ(e.elementStride, static_cast<int32_t>(s.ComponentStride)) << what << " entry " << x.entry;
            EXPECT_EQ(e.componentStride, static_cast<int32_t>(s.LaneStride)) << what << " entry " << x.entry;
            EXPECT_EQ(e.baseRegister, slotsFromRdi ? 7 : 3) << what << " entry " << x.entry;
        } else {
            EXPECT_EQ(e.baseOffset, x.offset) << what << " entry " << x.entry;
            EXPECT_EQ(e.elementStride, x.elementStride) << what << " entry " << x.entry;
            EXPECT_EQ(e.componentStride, x.componentStride) << what << " entry " << x.entry;
            EXPECT_EQ(e.baseRegister, x.reg) << what << " entry " << x.entry;
        }
    }
    // An area without a row must hold the unset markers, offset -1 and register 255.
    for (int32_t i = 0; i < ContextArea::kCount; ++i) {
        if (seen.count(i)) continue;
        EXPECT_EQ(l.GetBaseOffset(i), -1) << what << " unset entry " << i;
        EXPECT_EQ(l.GetBaseRegister(i), 255) << what << " unset entry " << i;
    }
}

// Rows that hold for custom, pixel-family and compute layouts alike, all based on register 3.
// Entry 15 shows the stride pattern for register-like data: at 4 lanes an element takes 64 bytes
// and a component 16, so one component of all lanes lies together.
std::vector<Expect> Common(const StaticLayoutAreas& a, int32_t lanes) {
    return {{15, -1, a.argumentArea, 16 * lanes, 4 * lanes, 3},
            {17, -1, 48, 0, 0, 3},
            {18, -1, 40, 0, 0, 3},
            {20, -1, lanes == 1 ? 4256 : lanes == 4 ? 4288 : 4352, 0, 0, 3},
            {21, -1, 64, 0, 0, 3},
            {23, -1, 96, 32, 0, 3},
            {40, -1, 0, 0, 0, 3},
            {41, -1, 8, 0, 0, 3},
            {42, -1, 24, 0, 0, 3},
            {43, -1, 16, 0, 0, 3},
            {47, -1, a.mxcsrWords, 0, 4, 3}};
}

// `lanes` is kept apart from `width` because they can differ: code type 1 has vector width 4 but
// one lane, while code type 2 has as many lanes as its width.
struct LaneCase {
    int32_t codeType, width, lanes;
};
const LaneCase kLaneCases[] = {{0, 1, 1}, {1, 4, 1}, {2, 4, 4}, {2, 8, 8}};

TEST(GeneratorContextLayoutTest, CustomShaderEntriesFollowItsLayout) {
    for (const LaneCase& c : kLaneCases) {
        Built b(SHADER_TYPE_CUSTOM, c.codeType, c.width);
        const UnifiedShaderContextLayout& reference = GetStaticLayout(ContextKind::Custom, c.lanes);
        EXPECT_EQ(b.description.GetEntryCount(), reference.GetEntryCount());
        EXPECT_EQ(b.description.GetWidth(), static_cast<uint32_t>(c.lanes));
        const StaticLayoutAreas& a = GetStaticLayoutAreas(ContextKind::Custom, c.lanes);
        // Register storage lies inside the thread region, so entry 0 is the region's offset plus
        // `registerStorage`, both relative to register 3.
        const int64_t r2 = b.description.GetAreaOffset(ThreadRegion);
        std::vector<Expect> x = Common(a, c.lanes);
        // Two-value rows are {entry, slot}: entry 1 must follow slot 160 of the description. Rows
        // with -1 give the offset, strides and register outright.
        const std::vector<Expect> own = {
            {0, -1, r2 + a.registerStorage, 16 * c.lanes, 4 * c.lanes, 3},
            {1, 160}, {2, 0}, {5, 177}, {6, 32}, {7, 337}, {8, 339}, {16, 161}, {19, 467},
            {24, -1, b.description.GetAreaOffset(SharedRegion), 0, 0, 3},
            {29, 305}, {30, 321}, {31, 329}, {35, 313}, {46, 468},
        };
        x.insert(x.end(), own.begin(), own.end());
        CheckEntries(b.layout, b.description, x, false, "custom");
        // The exception flag: the "ExceptionFlag" slot, strides 8 and 0.
        EXPECT_EQ(b.layout.GetElementStride(46), 8);
        EXPECT_EQ(b.layout.GetComponentStride(46), 0);
        // Entry 47 has a component stride of 4, so component 1 is the second 32-bit word of the
        // area.
        EXPECT_EQ(b.layout.GetOffset(47, 0, 1), static_cast<int32_t>(a.mxcsrWords) + 4);
        for (int32_t i = 0; i < ContextArea::kCount; ++i)
            EXPECT_EQ(b.layout.GetSecondaryOffset(i, 3, 1), b.layout.GetOffset(i, 3, 1)) << i;
    }
    // Worked case for GetOffset at 4 lanes: element 2, component 1 of entry 0 is 2 * 64 + 1 * 16 =
    // 144 bytes past the start of register storage.
    Built soa4(SHADER_TYPE_CUSTOM, 2, 4);
    EXPECT_EQ(soa4.layout.GetOffset(0, 2, 1),
              static_cast<int32_t>(soa4.description.GetAreaOffset(ThreadRegion) +
                                   GetStaticLayoutAreas(ContextKind::Custom, 4).registerStorage + 2 * 64 + 16));
}

// Builds the rows for the pixel family. It needs the description of the case under test because
// entries 0 and 24 depend on where that description places its thread and shared regions.
std::vector<Expect> ShaderFamily(const UnifiedShaderContextLayout& d, const StaticLayoutAreas& a, int32_t lanes) {
    std::vector<Expect> x = Common(a, lanes);
    const std::vector<Expect> own = {
        {0, -1, d.GetAreaOffset(ThreadRegion) + int64_t{a.registerStorage}, 16 * lanes, 4 * lanes, 3},
        {1, 160}, {2, 0}, {3, 160}, {4, 192}, {5, 609}, {6, 32}, {7, 1263}, {8, 209}, {9, 593},
        {10, 1249}, {11, 1250}, {12, 1254}, {13, -1, a.samplingState, 0, 0, 3}, {14, 1260}, {16, 193},
        {19, 1259}, {22, 1262}, {24, -1, d.GetAreaOffset(SharedRegion), 0, 0, 3}, {25, 993}, {26, 737},
        {27, 1261}, {33, 337}, {34, 465}, {46, 1264},
    };
    x.insert(x.end(), own.begin(), own.end());
    return x;
}

TEST(GeneratorContextLayoutTest, OtherShaderTypesFollowThePixelFamilyLayout) {
    for (int32_t type : {0, 1, 2, 3, 4, 6}) {
        for (const LaneCase& c : kLaneCases) {
            Built b(type, c.codeType, c.width);
            const StaticLayoutAreas& a = GetStaticLayoutAreas(ContextKind::PixelFamily, c.lanes);
            CheckEntries(b.layout, b.description, ShaderFamily(b.description, a, c.lanes), false, "pixel family");
            // Outside compute the second table gives the same offsets as the first; area 8 at
            // element 5 samples this.
            EXPECT_EQ(b.layout.GetSecondaryOffset(8, 5, 0), b.layout.GetOffset(8, 5, 0));
        }
    }
}

TEST(GeneratorContextLayoutTest, ComputeShadersUseThreeBaseRegistersAndASecondTable) {
    for (const LaneCase& c : kLaneCases) {
        Built b(SHADER_TYPE_COMPUTE, c.codeType, c.width);
        const StaticLayoutAreas& a = GetStaticLayoutAreas(ContextKind::Compute, c.lanes);
        const int32_t l = c.lanes;
        // The threads' register storage is reserved behind their system values.
        const UnifiedShaderContextLayout& reference = GetStaticLayout(ContextKind::Compute, c.lanes);
        // The start of register storage is read from the layout itself, so the row for entry 0
        // cannot pin it. The checks that follow do: it must be 32-byte aligned, must not begin
        // before the end of the reference thread region, and must account for the region's final
        // size.
        const uint32_t storage = static_cast<uint32_t>(b.layout.GetBaseOffset(0));
        EXPECT_EQ(storage % 32, 0u);
        EXPECT_GE(storage, reference.GetLayoutTableValue(ThreadRegion));
        // The region ends after the registers and the guard of all lanes. At 4 lanes, each further
        // register adds 4 * 16 = 64 bytes.
        EXPECT_EQ(b.description.GetLayoutTableValue(ThreadRegion),
                  storage + static_cast<uint32_t>(l) * (16 * static_cast<uint32_t>(b.decl->GetRegisterCount()) +
                                                        b.decl->GetIndexableGuardSize()));
        EXPECT_EQ(b.description.GetThreadGroupSize()[0], 8u);
        EXPECT_EQ(b.description.GetThreadGroupSize()[2], 2u);

        // Pairs of {entry, slot}. They are turned into fixed rows below, since their base is
        // register 7 and no region offset is added.
        std::vector<Expect> slots = {{5, 576}, {6, 0},  {7, 1217}, {8, 144},  {9, 272},  {16, 128},
                                     {19, 1216}, {25, 960}, {26, 704}, {29, 288}, {30, 296}, {31, 304},
                                     {32, 312}, {33, 320}, {34, 448}, {46, 1218}};
        std::vector<Expect> fixed = Common(a, l);
        // Compute rows spread over three bases. On register 6 at 4 lanes, entry 37 starts at 0,
        // entry 39 at 64 and entry 38 at 128. Entry 24, the shared region, is offset 0 from
        // register 7, where the other families reach it through register 3.
        const std::vector<Expect> own = {
            {0, -1, storage, 16 * l, 4 * l, 6},        {13, -1, a.samplingState, 0, 0, 3},
            {24, -1, 0, 0, 0, 7},                       {28, -1, a.sharedMemory, 0, 0, 3},
            {36, -1, 4224, 0, 4 * l, 3},                {37, -1, 0, 0, 4 * l, 6},
            {38, -1, 32 * l, 0, 0, 6},                  {39, -1, 16 * l, 0, 4 * l, 6},
            {44, -1, 32, 0, 0, 3},                      {45, -1, a.sharedMemoryRecord, 0, 0, 3},
        };
        fixed.insert(fixed.end(), own.begin(), own.end());
        // Slot entries are relative to RDI, the slot block; the rest as listed.
        for (const Expect& x : slots) {
            const LayoutEntry& s = b.description.GetLayoutEntry(static_cast<uint32_t>(x.slot));
            fixed.push_back({x.entry, -1, s.Offset, static_cast<int32_t>(s.ComponentStride),
                             static_cast<int32_t>(s.LaneStride), 7});
        }
        CheckEntries(b.layout, b.description, fixed, true, "compute");

        // The second table is the other family's, built on its own description.
        Built other(SHADER_TYPE_PIXEL, c.codeType, c.width);
        // `other` uses the same code type and width, so the two tables differ by shader type
        // alone. Element 2, component 3 brings both strides into the comparison as well as the
        // base offset.
        for (int32_t i = 0; i < ContextArea::kCount; ++i)
            EXPECT_EQ(b.layout.GetSecondaryOffset(i, 2, 3), other.layout.GetOffset(i, 2, 3)) << i;
    }
}

TEST(GeneratorContextLayoutTest, BaseAndContextPointerRegisters) {
    // Collects the general-purpose registers, by encoding number 0 to 15, that the layout reports
    // as bases.
    auto bases = [](const ContextLayout& l) {
        std::set<int> s;
        for (uint8_t r = 0; r < 16; ++r)
            if (l.IsBaseRegister(r)) s.insert(r);
        return s;
    };
    Built compute(SHADER_TYPE_COMPUTE, 2, 4);
    EXPECT_EQ(bases(compute.layout), (std::set<int>{3, 6, 7}));
    // Pointer index and register number follow different orders: index 1 is register 7 (RDI) and
    // index 2 is register 6 (RSI). An index past the last pointer gives 255.
    EXPECT_EQ(compute.layout.GetContextPointerRegister(0), 3);
    EXPECT_EQ(compute.layout.GetContextPointerRegister(1), 7);
    EXPECT_EQ(compute.layout.GetContextPointerRegister(2), 6);
    EXPECT_EQ(compute.layout.GetContextPointerRegister(3), 255);
    for (int32_t type : {0, 1, 2, 3, 4, 6, 7}) {
        Built b(type, 1, 4);
        EXPECT_EQ(bases(b.layout), (std::set<int>{3})) << type;
        EXPECT_EQ(b.layout.GetContextPointerRegister(0), 3) << type;
        EXPECT_EQ(b.layout.GetContextPointerRegister(1), 255) << type;
    }
    // With no shader type the table stays unset. The marker 255 stored in unset entries must not
    // itself count as a base register.
    Built none(SHADER_TYPE_NONE, 1, 4);
    EXPECT_TRUE(bases(none.layout).empty());
    EXPECT_FALSE(none.layout.IsBaseRegister(255));
    EXPECT_EQ(none.layout.GetContextPointerRegister(0), 255);
    for (int32_t i = 0; i < ContextArea::kCount; ++i) EXPECT_EQ(none.layout.GetBaseOffset(i), -1);
    // A layout on which Build was never called still answers pointer queries with 255. Area
    // numbers outside the table throw instead: 48 is one past entry 47, the highest used here, and
    // -1 is below the first.
    ContextLayout fresh;
    EXPECT_EQ(fresh.GetContextPointerRegister(0), 255);
    EXPECT_THROW(fresh.GetOffset(48, 0, 0), VordaException);
    EXPECT_THROW(fresh.GetBaseRegister(-1), VordaException);
}

// A kernel stores the exception code 7 through area 46 of a real context of each family; the
// status word bound to the context reads 7.
TEST(GeneratorContextLayoutTest, AKernelStoresItsExceptionCodeThroughArea46) {
    using namespace WGFShaderCompilerEncoder;
    for (int32_t type : {SHADER_TYPE_CUSTOM, SHADER_TYPE_COMPUTE, SHADER_TYPE_PIXEL}) {
        for (const LaneCase& c : kLaneCases) {
            Built b(type, c.codeType, c.width);
            IShaderContext* context = CreateShaderContext(static_cast<uint32_t>(type), static_cast<uint32_t>(c.lanes), 1);
            ASSERT_NE(context, nullptr);
            // Starts at 0 so that a 7 read back can only come from the kernel. It must stay alive
            // until the kernel has run, because the context is given its address.
            uint32_t status = 0;
            context->SetStatusPointer(&status);

            CEncoder e(SseInstructionTable);
            e.Begin(16, 0, 4);
            e.SetProfiling(false);
            const uint8_t base = b.layout.GetBaseRegister(ContextArea::kExceptionFlag);
            // The kernel is called with the Microsoft x64 convention, which makes RBX and RDI
            // callee-saved. Both are overwritten below, so they are pushed here and popped in
            // reverse order before the return.
            e.PUSH(e.GetRegister64(3));
            e.PUSH(e.GetRegister64(7));
            // Register 1 is RCX, which carries the first argument: the context pointer. It moves
            // to RBX, the base that the layout's register 3 entries assume.
            e.MOV(e.GetRegister64(3), e.GetRegister64(1));
            // Compute reaches area 46 through RDI, so the slot block's address is first loaded
            // from the 64-bit word at offset 0 of the context.
            if (type == SHADER_TYPE_COMPUTE) e.MOV(e.GetRegister64(7), e.MakeBaseMemory(3, 0, 64));
            // The slot holds an address, not the status value. This loads that address into RAX,
            // which the convention lets a callee overwrite, and the next instruction stores the
            // 32-bit 7 through it.
            e.MOV(e.GetRegister64(0), e.MakeBaseMemory(base, b.layout.GetOffset(ContextArea::kExceptionFlag, 0, 0), 64));
            e.MOV(e.MakeBaseMemory(0, 0, 32), e.MakeImmediate32(7));
            e.POP(e.GetRegister64(7));
            e.POP(e.GetRegister64(3));
            e.RET_NEAR();
            test::ScopedCodeBlock block;
            ASSERT_EQ(e.Finish(block.get()), kStatusOk);
            // The ms_abi attribute must match the generated code: under the System V convention
            // the argument would arrive in RDI instead of RCX.
            reinterpret_cast<void(__attribute__((ms_abi)) *)(void*)>(block->GetCode())(context->GetContextPointer(0));
            EXPECT_EQ(status, 7u) << "shader type " << type << ", " << c.lanes << " lanes";
            context->Release();
        }
    }
}

}  // namespace
}  // namespace WGFShaderCompiler
