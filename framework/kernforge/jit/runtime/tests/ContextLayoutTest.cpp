/*
 * Checks how a shader context's layout is built up and what the ready-made layouts contain. A
 * UnifiedShaderContextLayout keeps a size for each of three regions and a table of entries;
 * placing an entry rounds its region's size up to the alignment, records that offset and grows the
 * region, so offsets depend on the order of calls. Reset sets the region sizes for a width, and
 * ResizeEntries has to make room before entries are placed. The later tests read the static
 * layouts by context kind and width, comparing them with written-out offsets or checking bounds
 * and overlaps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/runtime/StaticContextLayouts.h"
#include "framework/kernforge/jit/runtime/UnifiedShaderContextLayout.h"

namespace WGFShaderCompiler {
namespace {

TEST(ContextLayoutTest, DefaultLayoutAndResetsByWidth) {
    UnifiedShaderContextLayout l;
    EXPECT_EQ(l.GetWidth(), 1u);
    EXPECT_EQ(l.GetLayoutTableValue(0), 4288u);
    EXPECT_EQ(l.GetLayoutTableValue(1), 256u);
    EXPECT_EQ(l.GetLayoutTableValue(2), 0u);
    EXPECT_EQ(l.GetRegionStart(1), 256u);  // nothing placed: the region's size
    EXPECT_EQ(l.GetRegionStart(2), 0u);
    EXPECT_EQ(l.GetEntryCount(), 0u);

    // Widths 2 and 0 have no default sizes: their regions come out empty and Reset does not throw,
    // while the region's alignment stays 64.
    const struct {
        uint32_t width, r0, r1;
    } cases[] = {{1, 4288, 256}, {4, 4320, 256}, {8, 4384, 256}, {2, 0, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        l.Reset(c.width);
        EXPECT_EQ(l.GetLayoutTableValue(0), c.r0) << c.width;
        EXPECT_EQ(l.GetLayoutTableValue(1), c.r1) << c.width;
        EXPECT_EQ(l.GetLayoutTableValue(2), 0u) << c.width;
        EXPECT_EQ(l.GetRegion(0).Alignment, 64u);
    }
}

TEST(ContextLayoutTest, PlacementAlignsToAnyNumberAndResetKeepsEntries) {
    UnifiedShaderContextLayout l;
    l.Reset(2);  // every region empty
    l.ResizeEntries(4);
    EXPECT_EQ(l.PlaceEntry(0, LayoutEntryKind::Value, 50, 0).Offset, 0u);
    // 24 is not a power of two, so masking off low bits would not do: 50 goes up to 3 * 24 = 72,
    // and the 8 bytes end at 80, the region's new size.
    EXPECT_EQ(l.PlaceEntry(1, LayoutEntryKind::Pointer, 8, 24).Offset, 72u);  // 50 aligned to 24
    EXPECT_EQ(l.GetLayoutTableValue(1), 80u);
    // Alignment 0 asks for no rounding, so the entry starts exactly where the last one ended.
    EXPECT_EQ(l.PlaceEntry(2, LayoutEntryKind::Pointer, 8, 0).Offset, 80u);
    EXPECT_EQ(l.GetLastIndex(), 2u);
    EXPECT_EQ(l.GetFirstPlacedOffset(1), 0);
    // Index -1 marks a slot that ResizeEntries created and no placement has filled.
    EXPECT_EQ(l.GetLayoutEntry(3).Index, -1);

    l.Reset(4);
    EXPECT_EQ(l.GetLayoutEntry(1).Offset, 72u);  // entries stay
    EXPECT_EQ(l.GetLayoutTableValue(1), 256u);
    // The new entry starts at the default size for width 4, not at 88 where entry 2 ended.
    EXPECT_EQ(l.PlaceEntry(3, LayoutEntryKind::Value, 4, 0).Offset, 256u);

    // A run's first entry aligned to 32: 1544 -> 1568.
    UnifiedShaderContextLayout m;
    m.Reset(1);
    m.ResizeEntries(3);
    m.SetRegionSize(SharedRegion, 1544);
    EXPECT_EQ(m.AddEntry(0, LayoutEntryKind::Pointer, 8, 32).Offset, 1568u);

    // Three entries have indices 0 to 2, so 3 is the first index out of range.
    EXPECT_THROW(m.PlaceEntry(3, LayoutEntryKind::Value, 4, 0), VordaException);
    try {
        m.GetLayoutEntry(99);
        FAIL();
    } catch (const VordaException& e) {
        EXPECT_EQ(e.code(), -1);
    }
}

TEST(ContextLayoutTest, ThreadRecordSizeAndSingleBlockOffsets) {
    UnifiedShaderContextLayout l;
    l.SetThreadRecordSize(192);
    // The record counts as a placement at 0; a region with nothing placed in it would give -1
    // here.
    EXPECT_EQ(l.GetFirstPlacedOffset(2), 0);
    EXPECT_EQ(l.GetLayoutTableValue(2), 192u);
    UnifiedShaderContextLayout m;
    m.SetRegionSize(ThreadRegion, 64);
    EXPECT_EQ(m.AllocateInThreadRegion(16, 0), 64u);
    m.SetThreadRecordSize(192);
    // The 16 bytes allocated at 64 were the first placement, and setting the record size
    // afterwards does not move that mark.
    EXPECT_EQ(m.GetFirstPlacedOffset(2), 64);

    // The sizes are passed as shared, instance, thread, but the block holds instance, shared,
    // thread. Each start is rounded up to 64: 4376 gives 4416, then 4416 + 4472 = 8888 gives 8896,
    // and 8896 + 131200 = 140096.
    const SingleBlockOffsets o = ComputeSingleBlockOffsets(4472, 4376, 131200);
    EXPECT_EQ(o.instance, 0u);
    EXPECT_EQ(o.shared, 4416u);
    EXPECT_EQ(o.thread, 8896u);
    EXPECT_EQ(o.total, 140096u);
}

TEST(ContextLayoutTest, CustomShaderLayoutsMatchTheirTable) {
    struct Run {
        uint32_t first, last;
        LayoutEntryKind kind;
        uint32_t offset[3];  // widths 1, 4, 8
        uint32_t size[3];
        uint64_t laneStride;
    };
    using K = LayoutEntryKind;
    // Each row is a run of consecutive entries packed without gaps, so entry i lies at offset + (i
    // - first) * size. Only run 177 to 304 grows with the width, which shifts the runs after it:
    // at width 4 it takes 128 * 16 = 2048 bytes, and 1696 + 2048 = 3744. Entry 160 ends at 1544,
    // and the next run starts at 1568 because it is aligned to 32.
    const Run runs[] = {
        {0, 31, K::Pointer, {256, 256, 256}, {8, 8, 8}, 0},
        {32, 159, K::Pointer, {512, 512, 512}, {8, 8, 8}, 0},
        {160, 160, K::Pointer, {1536, 1536, 1536}, {8, 8, 8}, 0},
        {161, 176, K::Pointer, {1568, 1568, 1568}, {8, 8, 8}, 0},
        {177, 304, K::Value, {1696, 1696, 1696}, {4, 16, 32}, 0},
        {305, 312, K::Pointer, {2208, 3744, 5792}, {8, 8, 8}, 0},
        {313, 320, K::Pointer, {2272, 3808, 5856}, {8, 8, 8}, 0},
        {321, 328, K::Value, {2336, 3872, 5920}, {128, 128, 128}, 32},
        {329, 336, K::Value, {3360, 4896, 6944}, {8, 8, 8}, 0},
        {337, 337, K::ResetPointer, {3424, 4960, 7008}, {8, 8, 8}, 0},
        {339, 466, K::Pointer, {3432, 4968, 7016}, {8, 8, 8}, 0},
        {467, 467, K::Pointer, {4456, 5992, 8040}, {8, 8, 8}, 0},
        {468, 468, K::ResetPointer, {4464, 6000, 8048}, {8, 8, 8}, 0},
    };
    // Region 0 follows from its parts: the argument area starts at the default region size, the
    // word lies 80 bytes per lane behind it, and 8 more bytes end the region. For width 4 that is
    // 4320 + 320 = 4640, then 4648.
    const struct {
        uint32_t width, r0, r1, r2, fiveRegisters, word, shared, thread, total;
    } whole[] = {
        {1, 4376, 4472, 131200, 4288, 4368, 4416, 8896, 140096},
        {4, 4648, 6008, 524800, 4320, 4640, 4672, 10688, 535488},
        {8, 5032, 8056, 1049600, 4384, 5024, 5056, 13120, 1062720},
    };
    for (int w = 0; w < 3; ++w) {
        const auto& t = whole[w];
        const UnifiedShaderContextLayout& l = GetStaticLayout(ContextKind::Custom, t.width);
        SCOPED_TRACE(t.width);
        // Fatal on a mismatch, because the loops below index entries up to 468 and GetLayoutEntry
        // throws on an index out of range.
        ASSERT_EQ(l.GetEntryCount(), 469u);
        for (const Run& r : runs)
            for (uint32_t i = r.first; i <= r.last; ++i) {
                const LayoutEntry& e = l.GetLayoutEntry(i);
                EXPECT_EQ(e.Offset, r.offset[w] + (i - r.first) * r.size[w]) << i;
                EXPECT_EQ(e.Size, r.size[w]) << i;
                EXPECT_EQ(e.Kind, r.kind) << i;
                EXPECT_EQ(e.Index, static_cast<int32_t>(i));
                EXPECT_EQ(e.InitialPointer, nullptr);
                EXPECT_EQ(e.ComponentStride, r.size[w]) << i;
                EXPECT_EQ(e.LaneStride, r.laneStride) << i;
            }
        // Entry 338 is a gap between the runs: it is counted among the 469 entries but takes no
        // space, so entry 339 starts right where 337 ends.
        const LayoutEntry& unplaced = l.GetLayoutEntry(338);
        EXPECT_EQ(unplaced.Index, -1);
        EXPECT_EQ(unplaced.Size, 0u);
        EXPECT_EQ(unplaced.Kind, K::Value);
        EXPECT_EQ(l.GetLayoutTableValue(0), t.r0);
        EXPECT_EQ(l.GetLayoutTableValue(1), t.r1);
        EXPECT_EQ(l.GetLayoutTableValue(2), t.r2);
        EXPECT_EQ(l.GetLastIndex(), 468u);
        EXPECT_EQ(l.GetFirstPlacedOffset(0), static_cast<int32_t>(t.fiveRegisters));
        EXPECT_EQ(l.GetFirstPlacedOffset(1), 256);
        EXPECT_EQ(l.GetRegionStart(2), 0u);
        const StaticLayoutAreas& a = GetStaticLayoutAreas(ContextKind::Custom, t.width);
        EXPECT_EQ(a.registerStorage, 0u);
        EXPECT_EQ(a.argumentArea, t.fiveRegisters);
        EXPECT_EQ(a.mxcsrWords, t.word);
        EXPECT_EQ(a.exceptionFlagEntry, 468u);
        EXPECT_EQ(GetRegionOffset(ContextKind::Custom, t.width, 0), 0u);
        EXPECT_EQ(GetRegionOffset(ContextKind::Custom, t.width, 1), t.shared);
        EXPECT_EQ(GetRegionOffset(ContextKind::Custom, t.width, 2), t.thread);
        // There is no region 3; asking for it yields 0 and no exception.
        EXPECT_EQ(GetRegionOffset(ContextKind::Custom, t.width, 3), 0u);
        const SingleBlockOffsets o = ComputeSingleBlockOffsets(t.r1, t.r0, t.r2);
        EXPECT_EQ(o.total, t.total);
        const uint32_t size[3] = {1, 1, 1};
        EXPECT_TRUE(std::equal(size, size + 3, l.GetThreadGroupSize()));
    }
    EXPECT_THROW(GetStaticLayout(ContextKind::Custom, 2), VordaException);
}

// The compute and pixel-family layouts: every entry their contexts bind has a slot of its own,
// no two slots overlap, and the reserved areas lie inside their regions.
TEST(ContextLayoutTest, ComputeAndPixelFamilyLayoutsGiveEverySlotItsOwnPlace) {
    for (ContextKind kind : {ContextKind::Compute, ContextKind::PixelFamily})
        for (uint32_t w : {1u, 4u, 8u}) {
            // Widths have one digit, so kind * 10 + width names the combination unambiguously in a
            // failure message.
            SCOPED_TRACE(static_cast<int>(kind) * 10 + w);
            const UnifiedShaderContextLayout& l = GetStaticLayout(kind, w);
            const StaticLayoutAreas& a = GetStaticLayoutAreas(kind, w);
            const uint32_t count = kind == ContextKind::Compute ? ComputeEntry::kCount : PixelEntry::kCount;
            ASSERT_EQ(l.GetEntryCount(), count);
            // Half-open byte ranges. Once they are sorted by start, comparing neighbours is enough
            // to find an overlap anywhere, and touching ranges are allowed.
            std::vector<std::pair<uint32_t, uint32_t>> spans;
            for (uint32_t i = 0; i < count; ++i) {
                const LayoutEntry& e = l.GetLayoutEntry(i);
                // Unlike the custom layout, these have no gaps: an unplaced entry would show -1
                // and fail here.
                ASSERT_EQ(e.Index, static_cast<int32_t>(i));
                EXPECT_GE(e.Offset, 256u);
                EXPECT_LE(e.Offset + e.Size, l.GetLayoutTableValue(1));
                // Smaller values and pointers are exempt from the 16-byte rule.
                if (e.Kind == LayoutEntryKind::Value && e.Size >= 16) {
                    EXPECT_EQ(e.Offset % 16, 0u) << i;
                }
                spans.emplace_back(e.Offset, e.Offset + e.Size);
            }
            std::sort(spans.begin(), spans.end());
            for (size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);

            const LayoutEntry& flag = l.GetLayoutEntry(a.exceptionFlagEntry);
            EXPECT_EQ(flag.Kind, LayoutEntryKind::ResetPointer);
            // The entry starts out pointing at the sink, whereas the custom layout's entries all
            // start with null.
            EXPECT_EQ(flag.InitialPointer, GetExceptionFlagSink());

            const uint32_t r0 = l.GetLayoutTableValue(0);
            const uint32_t minimum = UnifiedShaderContextLayout::GetDefaultRegionSize(w, 0);
            EXPECT_GE(a.argumentArea, minimum);
            EXPECT_EQ(a.argumentArea % 32, 0u);
            EXPECT_LE(a.innerOutput + 32 * w, r0);
            EXPECT_LE(a.innerContext + 8, r0);
            EXPECT_LE(a.samplingState + 8, r0);
            if (kind == ContextKind::Compute) {
                EXPECT_EQ(a.systemValues, 0u);
                EXPECT_EQ(l.GetLayoutTableValue(2), 48 * w);
                // Region 2 has a size here although no entry or allocation was placed in it, hence
                // -1 and not 0.
                EXPECT_EQ(l.GetFirstPlacedOffset(2), -1);
                EXPECT_EQ(a.sharedMemory % 32, 0u);
                // The 16-byte loads from the last word of the window stay in the area.
                EXPECT_LE(a.sharedMemory + a.sharedMemorySize + 16, a.sharedMemoryRecord);
                EXPECT_LE(a.sharedMemoryRecord + 944, r0);
            } else {
                EXPECT_EQ(a.registerStorage, 0u);
                // For width 1 this is 131200, the same size the custom layout has.
                EXPECT_EQ(l.GetLayoutTableValue(2), 8200 * 16 * w);
            }
        }
}

}  // namespace
}  // namespace WGFShaderCompiler
