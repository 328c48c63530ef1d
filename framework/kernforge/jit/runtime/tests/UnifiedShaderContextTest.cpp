#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContext.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace WGFShaderCompiler {
namespace {

using test::ReadAt;

uint64_t Header(void* block, int word) { return ReadAt<uint64_t>(block, 8 * word); }

// A small layout of width W: one value entry, one pointer, one reset pointer with an initial
// address, one instance-offset entry; `record` bytes of thread data per record.
UnifiedShaderContextLayout SmallLayout(uint32_t width, uint32_t record, void* initial = nullptr) {
    UnifiedShaderContextLayout l;
    l.Reset(width);
    l.ResizeEntries(5);
    l.AddValueEntries(0, 0, "value", 16, true, 4);
    l.AddPointerEntries(1, 1, "pointer", false, false);
    l.AddPointerEntries(2, 2, "reset", false, true);
    l.GetLayoutEntry(2).InitialPointer = initial;
    l.PlaceEntry(3, LayoutEntryKind::InstanceOffset, 4, 0);
    if (record) l.SetThreadRecordSize(record);
    return l;
}

template <class Context>
void ExpectFailure(Context&& run, const std::string& message) {
    try {
        run();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const VordaException& e) {
        EXPECT_EQ(e.code(), -1);
        EXPECT_EQ(std::string(e.what()), message);
    }
}

TEST(UnifiedShaderContextTest, InstanceSizeAndInstanceBlocks) {
    UnifiedShaderContext<4> small(100, 2), large(5000, 1);
    EXPECT_EQ(small.GetInstanceSize(), 4320u);
    EXPECT_EQ(large.GetInstanceSize(), 5000u);
    EXPECT_EQ(small.GetInstanceBlock(0), nullptr);  // no memory before Initialize
    EXPECT_EQ(small.GetEntryAddress(0), nullptr);
    small.Initialize(SmallLayout(4, 64), false);
    EXPECT_NE(small.GetInstanceBlock(1), nullptr);
    EXPECT_EQ(small.GetInstanceBlock(2), nullptr);
    EXPECT_EQ(UnifiedShaderContext<1>(0, 1).GetInstanceSize(), 4288u);
    EXPECT_EQ(UnifiedShaderContext<8>(0, 1).GetInstanceSize(), 4384u);
}

TEST(UnifiedShaderContextTest, SingleBlockPlacesTheRegionsAtTheirOffsets) {
    const UnifiedShaderContextLayout& layout = GetStaticLayout(ContextKind::Custom, 4);
    UnifiedShaderContext<4> c(layout.GetLayoutTableValue(0), 1);
    EXPECT_EQ(c.Initialize(layout, true), 524800u);
    uint8_t* block = static_cast<uint8_t*>(c.GetInstanceBlock(0));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    EXPECT_EQ(c.GetSharedBlock(), block + 4672);
    EXPECT_EQ(Header(block, 0), reinterpret_cast<uintptr_t>(block + 4672));
    EXPECT_EQ(Header(block, 1), reinterpret_cast<uintptr_t>(block + 10688));
    EXPECT_EQ(Header(block, 2), Header(block, 1));
    EXPECT_EQ(Header(block, 3), Header(block, 1) + 524800);
    EXPECT_TRUE(c.OwnsInstanceBlocks());
    EXPECT_FALSE(c.OwnsSharedBlock());
    EXPECT_FALSE(c.OwnsThreadData());

    // The lane-mask table.
    const uint8_t* shared = c.GetSharedBlock();
    const uint32_t row5[4] = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0}, row15[4] = {~0u, ~0u, ~0u, ~0u}, row0[4] = {};
    EXPECT_EQ(std::memcmp(shared + 16 * 5, row5, 16), 0);
    EXPECT_EQ(std::memcmp(shared + 16 * 15, row15, 16), 0);
    EXPECT_EQ(std::memcmp(shared, row0, 16), 0);
    // Slots nothing wrote read zero: a resource, a UAV size, the last exception flag.
    EXPECT_EQ(ReadAt<uint64_t>(shared, layout.GetLayoutEntry(339).Offset), 0u);
    EXPECT_EQ(ReadAt<uint64_t>(shared, layout.GetLayoutEntry(466).Offset), 0u);
    EXPECT_EQ(ReadAt<uint64_t>(shared, layout.GetLayoutEntry(468).Offset), 0u);
}

TEST(UnifiedShaderContextTest, EntriesByKind) {
    int initial = 0, other = 0;
    UnifiedShaderContext<4> c(0, 1);
    c.Initialize(SmallLayout(4, 64, &initial), true);
    uint8_t* shared = c.GetSharedBlock();
    const uint32_t values[4] = {1, 2, 3, 4};
    EXPECT_EQ(c.SetEntry(0, values), 0);
    EXPECT_EQ(std::memcmp(c.GetEntryAddress(0), values, 16), 0);
    c.SetEntry(1, &other);
    EXPECT_EQ(ReadAt<void*>(c.GetEntryAddress(1), 0), &other);
    // A reset pointer starts at its initial address, can be written, but has no address of its
    // own to hand out; every Initialize resets it.
    const uint32_t resetOffset = c.GetEntryOffset(2);
    EXPECT_EQ(ReadAt<void*>(shared, resetOffset), &initial);
    c.SetEntry(2, &other);
    EXPECT_EQ(ReadAt<void*>(shared, resetOffset), &other);
    EXPECT_EQ(c.GetEntryAddress(2), nullptr);
    c.Initialize(SmallLayout(4, 64, &initial), true);
    EXPECT_EQ(ReadAt<void*>(c.GetSharedBlock(), resetOffset), &initial);
    c.SetPointerEntry(0, &other);  // whatever its kind
    EXPECT_EQ(ReadAt<void*>(c.GetEntryAddress(0), 0), &other);
}

TEST(UnifiedShaderContextTest, ChecksFailWithTheirLineAndChangeNothing) {
    const std::string prefix = "USC exception in Compiler\\Sources\\uscContext at line ";
    UnifiedShaderContext<4> fresh(0, 1);
    ExpectFailure([&] { fresh.SetEntry(0, nullptr); }, prefix + "408");
    ExpectFailure([&] { fresh.SetPointerEntry(0, nullptr); }, prefix + "435");
    ExpectFailure([&] { fresh.ReserveInstanceMemory(3, 4); }, prefix + "485");

    UnifiedShaderContext<4> c(0, 1);
    c.Initialize(SmallLayout(4, 64), true);
    ExpectFailure([&] { c.SetEntry(3, nullptr); }, prefix + "426");
    ExpectFailure([&] { c.ReserveInstanceMemory(5, 4); }, prefix + "490");
    ExpectFailure([&] { c.ReserveInstanceMemory(1, 4); }, prefix + "500");
    ExpectFailure([&] { c.SetThreadGroupLayout(SmallLayout(4, 128)); }, prefix + "165");
    ExpectFailure([&] { c.AllocateThreadData(); }, prefix + "216");

    // A layout whose region 0 exceeds the instance size is refused; the old memory and its
    // bindings stay.
    int bound = 0;
    c.SetEntry(1, &bound);
    uint8_t* shared = c.GetSharedBlock();
    UnifiedShaderContextLayout tooLarge = SmallLayout(4, 64);
    tooLarge.AllocateInInstanceRegion(1, 0);
    ExpectFailure([&] { c.Initialize(tooLarge, true); }, prefix + "262");
    EXPECT_EQ(c.GetSharedBlock(), shared);
    EXPECT_EQ(ReadAt<void*>(c.GetEntryAddress(1), 0), &bound);
    EXPECT_EQ(c.GetLayout().GetLayoutTableValue(0), 4320u);

    // Entries outside the layout or without a slot, instances outside the context.
    EXPECT_THROW(c.SetEntry(5, nullptr), VordaException);
    EXPECT_THROW(c.SetPointerEntry(4, nullptr), VordaException);  // never placed
    EXPECT_THROW(c.GetEntryAddress(9), VordaException);
    EXPECT_THROW(c.GetEntryOffset(9), VordaException);
    const uint32_t g[3] = {0, 0, 0};
    EXPECT_THROW(c.SetThreadGroupId(g, 1), VordaException);
    EXPECT_THROW(c.ClearThreadData(1), VordaException);
    EXPECT_EQ(c.GetInstanceBlock(1), nullptr);
    UnifiedShaderContext<4> two(0, 2);
    EXPECT_THROW(two.Initialize(SmallLayout(4, 64), true), VordaException);
}

TEST(UnifiedShaderContextTest, ReservationsStayInsideTheInstanceBlock) {
    UnifiedShaderContext<4> c(4320 + 16, 1);
    c.Initialize(SmallLayout(4, 64), true);
    EXPECT_EQ(c.ReserveInstanceMemory(3, 10), 0);
    EXPECT_EQ(ReadAt<uint32_t>(c.GetSharedBlock(), c.GetEntryOffset(3)), 4320u);
    EXPECT_EQ(c.ReserveInstanceMemory(3, 6), 0);
    EXPECT_EQ(ReadAt<uint32_t>(c.GetSharedBlock(), c.GetEntryOffset(3)), 4330u);
    EXPECT_THROW(c.ReserveInstanceMemory(3, 1), VordaException);
    EXPECT_EQ(c.GetLayout().GetLayoutTableValue(0), 4336u);
}

TEST(UnifiedShaderContextTest, ThreadGroupIdentifiersAndSystemValues) {
    // Width 4, group 8 x 1 x 1, group (2, 0, 0).
    UnifiedShaderContextLayout l = SmallLayout(4, 3 * 64);
    const uint32_t size[3] = {8, 1, 1};
    l.SetThreadGroupSize(size);
    UnifiedShaderContext<4> c(0, 1);
    EXPECT_EQ(c.Initialize(l, false), 2u * 192);
    const uint32_t g[3] = {2, 0, 0};
    EXPECT_EQ(c.SetThreadGroupId(g, 0), 192u);
    const uint8_t* block = static_cast<uint8_t*>(c.GetInstanceBlock(0));
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(ReadAt<uint32_t>(block, kThreadGroupIdOffset + 4 * lane), 2u);
        EXPECT_EQ(ReadAt<uint32_t>(block, kThreadGroupIdOffset + 16 + 4 * lane), 0u);
    }
    const uint8_t* data = c.GetThreadData(0);
    for (uint32_t t = 0; t < 8; ++t) {
        const uint8_t* record = data + (t / 4) * 192;
        const uint32_t lane = t % 4;
        EXPECT_EQ(ReadAt<uint32_t>(record, 4 * lane), t);              // position x
        EXPECT_EQ(ReadAt<uint32_t>(record, 64 + 4 * lane), 16 + t);    // dispatch x
        EXPECT_EQ(ReadAt<uint32_t>(record, 128 + 4 * lane), t);       // flattened
    }

    // Width 1, group 2 x 2 x 1, group (1, 0, 0).
    UnifiedShaderContextLayout l1 = SmallLayout(1, 48);
    const uint32_t size1[3] = {2, 2, 1};
    l1.SetThreadGroupSize(size1);
    UnifiedShaderContext<1> c1(0, 1);
    c1.Initialize(l1, false);
    const uint32_t g1[3] = {1, 0, 0};
    c1.SetThreadGroupId(g1, 0);
    const uint32_t positions[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (uint32_t t = 0; t < 4; ++t) {
        const uint8_t* record = c1.GetThreadData(0) + t * 48;
        EXPECT_EQ(ReadAt<uint32_t>(record, 0), positions[t][0]);
        EXPECT_EQ(ReadAt<uint32_t>(record, 4), positions[t][1]);
        EXPECT_EQ(ReadAt<uint32_t>(record, 16), positions[t][0] + 2);
        EXPECT_EQ(ReadAt<uint32_t>(record, 32), t);
    }
}

// A group size that is not a multiple of the width gets a last, partly used record.
TEST(UnifiedShaderContextTest, ThreadDataCoversAGroupSizeThatIsNotAMultipleOfTheWidth) {
    UnifiedShaderContextLayout l = SmallLayout(4, 192);
    const uint32_t size[3] = {6, 1, 1};
    l.SetThreadGroupSize(size);
    UnifiedShaderContext<4> c(0, 1);
    EXPECT_EQ(c.Initialize(l, false), 2u * 192);
    const uint8_t* block = static_cast<uint8_t*>(c.GetInstanceBlock(0));
    EXPECT_EQ(Header(const_cast<uint8_t*>(block), 3) - Header(const_cast<uint8_t*>(block), 1), 384u);
    const uint32_t g[3] = {0, 0, 0};
    c.SetThreadGroupId(g, 0);
    EXPECT_EQ(ReadAt<uint32_t>(c.GetThreadData(0) + 192, 128 + 4), 5u);  // thread 5: record 1, lane 1
}

TEST(UnifiedShaderContextTest, ThreadLayoutChangesReallocateOnlyWhenNeeded) {
    UnifiedShaderContextLayout l = SmallLayout(4, 192);
    UnifiedShaderContext<4> c(0, 2);
    c.Initialize(l, false);
    uint8_t* before = c.GetThreadData(1);
    c.SetThreadGroupLayout(l);
    EXPECT_EQ(c.GetThreadData(1), before);

    UnifiedShaderContextLayout kernel = l;
    const uint32_t size[3] = {4, 2, 1};
    kernel.SetThreadGroupSize(size);
    kernel.SetThreadRecordSize(256);
    c.SetThreadGroupLayout(kernel);
    EXPECT_EQ(c.GetLayout().GetLayoutTableValue(2), 256u);
    EXPECT_EQ(c.GetLayout().GetThreadGroupSize()[0], 4u);
    for (uint32_t i = 0; i < 2; ++i) {
        uint8_t* block = static_cast<uint8_t*>(c.GetInstanceBlock(i));
        EXPECT_EQ(Header(block, 1), reinterpret_cast<uintptr_t>(c.GetThreadData(i)));
        EXPECT_EQ(Header(block, 3) - Header(block, 1), 512u);
        EXPECT_EQ(Header(block, 0), reinterpret_cast<uintptr_t>(c.GetSharedBlock()));
    }
}

TEST(UnifiedShaderContextTest, ClearThreadDataKeepsWhatLiesBeforeTheWorkingPart) {
    // No placement in the thread region: nothing is cleared.
    UnifiedShaderContextLayout plain;
    plain.Reset(4);
    plain.SetRegionSize(ThreadRegion, 256);
    UnifiedShaderContext<4> c(0, 1);
    c.Initialize(plain, false);
    std::memset(c.GetThreadData(0), 0x5A, 256);
    c.ClearThreadData(0);
    EXPECT_EQ(c.GetThreadData(0)[255], 0x5A);

    // Working storage placed at 192: the system values before it survive.
    UnifiedShaderContextLayout placed;
    placed.Reset(4);
    placed.SetRegionSize(ThreadRegion, 192);
    placed.AllocateInThreadRegion(64, 32);
    const uint32_t size[3] = {8, 1, 1};
    placed.SetThreadGroupSize(size);
    UnifiedShaderContext<4> d(0, 1);
    d.Initialize(placed, false);
    std::memset(d.GetThreadData(0), 0x5A, 512);
    d.ClearThreadData(0);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(d.GetThreadData(0)[r * 256 + 191], 0x5A);
        EXPECT_EQ(d.GetThreadData(0)[r * 256 + 192], 0);
        EXPECT_EQ(d.GetThreadData(0)[r * 256 + 255], 0);
    }
}

}  // namespace
}  // namespace WGFShaderCompiler
