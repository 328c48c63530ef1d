/*
 * Checks the constant holders in their four-lane packed and one-lane scalar forms. Both expose one
 * block of storage as 32-bit lanes and 64-bit elements, so the tests often write through one view
 * and compare exact bits through another. They cover the fill pattern, copying, loading from
 * literals, whole-value comparisons, denormal flushing and transfer to and from SSE registers.
 * Each test builds its own objects and depends on no other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "framework/kernforge/jit/codegen/LiteralValue.h"
#include "framework/kernforge/jit/dag/ConstVal.h"

namespace {

using namespace WGFShaderCompiler;

TEST(ConstVal, FillPatternAndShape) {
    ConstValPacked packed;
    ConstValScalar scalar;
    EXPECT_EQ(packed.GetLaneCount(), 4u);
    EXPECT_EQ(packed.GetElementCount(), 2u);
    EXPECT_EQ(scalar.GetLaneCount(), 1u);
    EXPECT_EQ(scalar.GetElementCount(), 1u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(packed.LaneUInt(i), 0x0F00DBADu);
    EXPECT_EQ(scalar.LaneUInt(0), 0x0F00DBADu);
    // One lane is 32 bits, yet the scalar form also has a 64-bit element, so the pattern must fill
    // both halves.
    EXPECT_EQ(static_cast<uint64_t>(scalar.ElementInt64(0)), 0x0F00DBAD0F00DBADull);

    // Clone copies the storage, CreateEmpty starts from the fill pattern, both of the same class.
    packed.SetAllUInt(5);
    auto clone = packed.Clone();
    auto empty = packed.CreateEmpty();
    EXPECT_NE(dynamic_cast<ConstValPacked*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->AllEqualUInt(5));
    EXPECT_TRUE(empty->AllEqualUInt(0x0F00DBAD));
    // Sets all 64 bits, so the clone below has to carry the half that lies beyond lane 0.
    scalar.ElementInt64Ref(0) = 0x1122334455667788ll;
    auto scalarClone = scalar.Clone();
    EXPECT_NE(dynamic_cast<ConstValScalar*>(scalarClone.get()), nullptr);
    EXPECT_EQ(scalarClone->ElementInt64(0), 0x1122334455667788ll);
}

TEST(ConstVal, ViewsShareStorage) {
    ConstValPacked c;
    // 1.0 is 0x3FF0000000000000. The low half comes first in memory, so lane 2 reads 0 and lane 3
    // reads 0x3FF00000.
    c.ElementDoubleRef(1) = 1.0;  // lanes 2 and 3
    EXPECT_EQ(c.LaneUInt(2), 0u);
    EXPECT_EQ(c.LaneUInt(3), 0x3FF00000u);
    c.LaneFloatRef(0) = -0.5f;
    EXPECT_EQ(c.LaneUInt(0), 0xBF000000u);
    c.LaneIntRef(1) = -1;
    EXPECT_EQ(c.LaneUInt(1), 0xFFFFFFFFu);
    EXPECT_EQ(c.LaneFloat(0), -0.5f);
    c.SetAllDouble(2.0);
    EXPECT_EQ(c.ElementDouble(0), 2.0);
    EXPECT_EQ(c.ElementDouble(1), 2.0);
    c.SetAllFloat(3.0f);
    EXPECT_TRUE(c.AllEqualFloat(3.0f));

    // CopyFrom and Assign take lanes 0 to N-1.
    ConstValPacked other;
    other.SetAllUInt(9);
    c.Assign(other);
    EXPECT_TRUE(c.AllEqualUInt(9));
}

TEST(ConstVal, SetFromLiteral) {
    const uint32_t four[4] = {1, 2, 3, 4};
    struct Case {
        const char* name;
        LiteralValue literal;
        uint32_t packedLanes[4];
        uint32_t scalarLane0;
    };
    LiteralValue repeated;
    repeated.SetIntegerLanes(four, false);
    repeated.lanes[0] = 7;
    repeated.lanes[1] = 8;  // ignored: distinct is clear
    LiteralValue own;
    own.SetIntegerLanes(four, true);
    LiteralValue f;
    f.SetFloatLanes(four, true);
    LiteralValue d;
    // With distinct clear, a double repeats as a pair of lanes, low half first, rather than
    // repeating lane 0 alone.
    d.SetDouble(0x1111111122222222ull);
    d.distinct = 0;
    LiteralValue d2;
    d2.Set(four, LITERAL_DOUBLE);
    // The kind says integer, but the tag marks a name and not a constant, so the fill pattern is
    // expected despite the valid kind.
    LiteralValue identifier;
    identifier.kind = LITERAL_INTEGER;
    identifier.tag = LITERAL_TAG_IDENTIFIER;
    const Case cases[] = {
        {"repeated", repeated, {7, 7, 7, 7}, 7},
        {"own lanes", own, {1, 2, 3, 4}, 1},
        {"float", f, {1, 2, 3, 4}, 1},
        {"double repeated", d, {0x22222222, 0x11111111, 0x22222222, 0x11111111}, 0x22222222},
        {"two doubles", d2, {1, 2, 3, 4}, 1},
        {"empty", LiteralValue(), {0x0F00DBAD, 0x0F00DBAD, 0x0F00DBAD, 0x0F00DBAD}, 0x0F00DBAD},
        {"identifier", identifier, {0x0F00DBAD, 0x0F00DBAD, 0x0F00DBAD, 0x0F00DBAD}, 0x0F00DBAD},
    };
    for (const Case& c : cases) {
        ConstValPacked packed;
        packed.SetAllUInt(0x55);  // a record that is not a literal brings the fill pattern back
        packed.SetFromLiteral(c.literal);
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(packed.LaneUInt(i), c.packedLanes[i]) << c.name;
        ConstValScalar scalar;
        scalar.SetAllUInt(0x55);
        scalar.SetFromLiteral(c.literal);
        EXPECT_EQ(scalar.LaneUInt(0), c.scalarLane0) << c.name;
    }
    ConstValScalar scalar;
    // The table compares only lane 0 of the scalar form; this checks that the double's upper half
    // arrives too.
    scalar.SetFromLiteral(d);
    EXPECT_EQ(static_cast<uint64_t>(scalar.ElementInt64(0)), 0x1111111122222222ull);
}

TEST(ConstVal, AllEqualAndAllDiffer) {
    ConstValPacked mixed;
    mixed.LaneUIntRef(0) = 1;
    mixed.LaneUIntRef(1) = 2;
    mixed.LaneUIntRef(2) = 2;
    mixed.LaneUIntRef(3) = 2;
    // With four lanes both tests can fail at once.
    EXPECT_FALSE(mixed.AllEqualUInt(2));
    EXPECT_FALSE(mixed.AllDifferUInt(2));
    EXPECT_TRUE(mixed.AllDifferUInt(3));

    // NaN is unequal to itself, so as floats no lane equals it and all lanes differ from it, while
    // the integer comparison of the same bits succeeds.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ConstValPacked nans;
    nans.SetAllFloat(nan);
    uint32_t nanBits;
    std::memcpy(&nanBits, &nan, sizeof nanBits);
    EXPECT_FALSE(nans.AllEqualFloat(nan));
    EXPECT_TRUE(nans.AllDifferFloat(nan));
    EXPECT_TRUE(nans.AllEqualUInt(nanBits));

    ConstValScalar one;
    one.SetAllFloat(0.0f);
    EXPECT_TRUE(one.AllEqualFloat(-0.0f));  // compared as floats
    EXPECT_FALSE(one.AllDifferFloat(-0.0f));

    ConstValPacked doubles;
    doubles.SetAllDouble(std::nan(""));
    EXPECT_FALSE(doubles.AllEqualDouble(std::nan("")));
    EXPECT_TRUE(doubles.AllDifferDouble(std::nan("")));
    doubles.ElementDoubleRef(0) = 1.0;
    doubles.ElementDoubleRef(1) = 1.0;
    EXPECT_TRUE(doubles.AllEqualDouble(1.0));
    EXPECT_TRUE(doubles.AllEqualInt64(0x3FF0000000000000ll));
    // Element 0 still holds the bits of 1.0, so one element matches 5 and one doesn't, and both
    // tests fail.
    doubles.ElementInt64Ref(1) = 5;
    EXPECT_FALSE(doubles.AllEqualInt64(5));
    EXPECT_FALSE(doubles.AllDifferInt64(5));

    // With one lane each test is the other's negation.
    ConstValScalar s;
    // 7 makes only the equal test true and 0 makes only the differ test true.
    for (uint32_t v : {0u, 7u}) {
        s.SetAllUInt(v);
        EXPECT_NE(s.AllEqualUInt(7), s.AllDifferUInt(7));
    }
}

TEST(ConstVal, FlushDenormals) {
    ConstValPacked c;
    // In order: a negative denormal, which keeps its sign and becomes -0; the largest positive
    // denormal, which becomes 0; the smallest normal number and a NaN, which both stay.
    c.LaneUIntRef(0) = 0x80000001;
    c.LaneUIntRef(1) = 0x007FFFFF;
    c.LaneUIntRef(2) = 0x00800000;
    c.LaneUIntRef(3) = 0x7F800001;
    c.FlushDenormals();
    EXPECT_EQ(c.LaneUInt(0), 0x80000000u);
    EXPECT_EQ(c.LaneUInt(1), 0u);
    EXPECT_EQ(c.LaneUInt(2), 0x00800000u);
    EXPECT_EQ(c.LaneUInt(3), 0x7F800001u);

    ConstValScalar d;
    d.ElementInt64Ref(0) = 1;  // the smallest double denormal stays
    d.FlushDoubleDenormals();
    EXPECT_EQ(d.ElementInt64(0), 1);
}

TEST(ConstVal, RegisterImages) {
    ConstValScalar s;
    s.ElementDoubleRef(0) = 1.0;
    __m128d e;
    s.GetElements(e);
    double out[2];
    _mm_storeu_pd(out, e);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 0.0);
    __m128 l;
    s.GetLanes(l);
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_castps_si128(l));
    EXPECT_EQ(lanes[0], 0u);  // low half of 1.0
    // The storage holds 0x3FF00000 above lane 0 at this point, so a zero here shows that GetLanes
    // loads a single lane and clears the rest.
    EXPECT_EQ(lanes[1], 0u);
    // SetLanes takes 32 bits and leaves the rest of the storage.
    s.SetLanes(_mm_castsi128_ps(_mm_set_epi32(4, 3, 2, 0x12345678)));
    EXPECT_EQ(s.LaneUInt(0), 0x12345678u);
    // The upper half is still that of the 1.0 stored at the start.
    EXPECT_EQ(static_cast<uint64_t>(s.ElementInt64(0)) >> 32, 0x3FF00000u);
    // _mm_set_pd names the high element first, so -3.0 is the low one, and the scalar form takes
    // that one.
    s.SetElements(_mm_set_pd(9.0, -3.0));
    EXPECT_EQ(s.ElementDouble(0), -3.0);

    ConstValPacked p;
    p.SetLanes(_mm_castsi128_ps(_mm_set_epi32(4, 3, 2, 1)));
    EXPECT_EQ(p.LaneUInt(3), 4u);
    // The casts only reinterpret bits, so the integers 1 to 4 must come back unchanged through the
    // double view.
    p.GetElements(e);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), _mm_castpd_si128(e));
    EXPECT_EQ(lanes[0], 1u);
    EXPECT_EQ(lanes[3], 4u);
    p.SetElements(_mm_set_pd(9.0, -3.0));
    EXPECT_EQ(p.ElementDouble(1), 9.0);
}

}  // namespace
