/*
 * Checks how a literal record is filled, read and passed to and from constants, then two bit
 * helpers: component masks and the logarithm of a power of two. A record counts as a literal by
 * its tag, while its kind says how the lanes are read and its distinct flag whether they may
 * differ. The tests fill a record through its setters or by writing its fields, then read it back.
 * Output variables often start with marker values, so that a write which must not happen is
 * caught. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/kernforge/jit/codegen/ComponentMask.h"
#include "framework/kernforge/jit/codegen/LiteralValue.h"
#include "framework/kernforge/jit/codegen/Log2OfPowerOfTwo.h"
#include "framework/kernforge/jit/core/VordaException.h"
#include "framework/kernforge/jit/dag/ConstVal.h"

namespace {

using namespace WGFShaderCompiler;

// Copies the bits, since lanes hold floats as raw 32-bit words: 2.5f gives 0x40200000, where a
// numeric cast would give 2.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

TEST(LiteralValue, EmptyAndSetters) {
    LiteralValue v;
    EXPECT_FALSE(v.IsValid());
    EXPECT_EQ(v, LiteralValue());

    v.SetInteger(0);
    EXPECT_TRUE(v.IsValid());
    // The starting values -1 and 99 differ from the expected ones, so the checks below pass only
    // if GetValue writes both outputs.
    int32_t kind = -1;
    uint32_t value = 99;
    EXPECT_TRUE(v.GetValue(kind, value));
    EXPECT_EQ(kind, LITERAL_INTEGER);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(v, LiteralValue::IntegerZero);

    v.Clear();
    EXPECT_FALSE(v.IsValid());
    EXPECT_EQ(v, LiteralValue());

    // SetInteger and SetFloat keep the other lanes and the distinct flag.
    const uint32_t four[4] = {1, 2, 3, 4};
    v.SetIntegerLanes(four, true);
    // Only lane 0 is replaced: {1, 2, 3, 4} becomes {bits of 2.5f, 2, 3, 4}, and distinct is still
    // 1 from the call before.
    v.SetFloat(FloatBits(2.5f));
    EXPECT_EQ(v.kind, LITERAL_FLOAT);
    EXPECT_EQ(v.lanes[0], FloatBits(2.5f));
    EXPECT_EQ(v.lanes[3], 4u);
    EXPECT_EQ(v.distinct, 1);

    // A double takes two lanes, the low word in lane 0 and the high word in lane 1. GetDouble
    // joins them and returns the 64 bits, not a double.
    v.SetDouble(0x0123456789ABCDEFull);
    EXPECT_EQ(v.kind, LITERAL_DOUBLE);
    EXPECT_EQ(v.lanes[0], 0x89ABCDEFu);
    EXPECT_EQ(v.lanes[1], 0x01234567u);
    EXPECT_EQ(v.GetDouble(), 0x0123456789ABCDEFull);
}

TEST(LiteralValue, LanesAndSet) {
    const uint32_t four[4] = {7, 8, 9, 10};
    uint32_t out[4] = {};
    int32_t kind = 0;

    LiteralValue one;
    one.SetIntegerLanes(four, false);
    EXPECT_EQ(one.distinct, 0);
    ASSERT_TRUE(one.GetLanes(kind, out));
    EXPECT_EQ(kind, LITERAL_INTEGER);
    for (uint32_t x : out) EXPECT_EQ(x, 7u);

    LiteralValue f;
    f.SetFloatLanes(four, true);
    ASSERT_TRUE(f.GetLanes(kind, out));
    EXPECT_EQ(kind, LITERAL_FLOAT);
    EXPECT_EQ(out[3], 10u);

    // A literal whose distinct flag is clear reads lane 0 four times, whatever the other lanes
    // hold; a double always reads its own lanes.
    LiteralValue stale;
    stale.SetIntegerLanes(four, true);
    stale.distinct = 0;
    ASSERT_TRUE(stale.GetLanes(kind, out));
    EXPECT_EQ(out[2], 7u);
    // Only the kind changes; distinct is still 0. Lane 2 now reads 9 where the integer read 7.
    stale.kind = LITERAL_DOUBLE;
    ASSERT_TRUE(stale.GetLanes(kind, out));
    EXPECT_EQ(out[2], 9u);

    // Set: kinds 1 to 3 become literals; any kind sets distinct.
    LiteralValue s;
    s.Set(four, LITERAL_INTEGER);
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(s.distinct, 1);
    EXPECT_EQ(s.lanes[1], 8u);
    LiteralValue address;
    // An address takes the kind and the distinct flag, but the tag stays empty and the lanes are
    // not filled: lane 0 is still 0, not 7.
    address.Set(four, LITERAL_ADDRESS);
    EXPECT_EQ(address.kind, LITERAL_ADDRESS);
    EXPECT_EQ(address.tag, LITERAL_TAG_EMPTY);
    EXPECT_EQ(address.lanes[0], 0u);
    EXPECT_EQ(address.distinct, 1);

    // Identifiers and locations are records, not literals.
    LiteralValue id;
    // The kind alone would pass for a float literal. The tag decides, so the three readers below
    // refuse the record.
    id.kind = LITERAL_FLOAT;
    id.tag = LITERAL_TAG_IDENTIFIER;
    id.lanes[0] = 5;
    EXPECT_FALSE(id.IsValid());
    // 42 marks both outputs as untouched. In value it has to survive the empty record and the
    // double as well.
    kind = 42;
    uint32_t value = 42;
    EXPECT_FALSE(id.GetValue(kind, value));
    EXPECT_FALSE(id.GetLanes(kind, out));
    EXPECT_EQ(kind, 42);
    // An empty record answers true and writes nothing.
    EXPECT_TRUE(LiteralValue().GetValue(kind, value));
    EXPECT_EQ(kind, 42);
    EXPECT_EQ(value, 42u);
    // A double gives its kind but no 32-bit value.
    LiteralValue d;
    d.SetDouble(1);
    // A true answer does not prove that value was written: here kind changes and value keeps its
    // 42.
    EXPECT_TRUE(d.GetValue(kind, value));
    EXPECT_EQ(kind, LITERAL_DOUBLE);
    EXPECT_EQ(value, 42u);
}

// Bit i of the mask selects lane i. Mask 10 selects lanes 1 and 3, both 5, so the answer is true
// with 5; mask 5 selects lanes 0 and 2, which hold 1 and 9, and the answer is false. An empty mask
// answers false too.
TEST(LiteralValue, AllSelectedEqual) {
    const uint32_t lanes[4] = {1, 5, 9, 5};
    LiteralValue v;
    v.SetIntegerLanes(lanes, true);
    struct Case {
        uint8_t mask;
        bool equal;
        uint32_t value;
    } cases[] = {
        {10, true, 5}, {15, false, 0}, {1, true, 1}, {4, true, 9}, {5, false, 0}, {0, false, 0},
    };
    for (const Case& c : cases) {
        // 1234 must still be there after a false answer: the output is written only when the
        // selected lanes agree.
        uint32_t out = 1234;
        EXPECT_EQ(v.AllSelectedEqual(c.mask, out), c.equal) << int(c.mask);
        EXPECT_EQ(out, c.equal ? c.value : 1234u) << int(c.mask);
    }
    // The lanes are read as stored, whatever the distinct flag says.
    v.distinct = 0;
    uint32_t out = 0;
    // Lanes 0 and 1 hold 1 and 5. Reading lane 0 for both, as GetLanes does when the flag is
    // clear, would wrongly answer true.
    EXPECT_FALSE(v.AllSelectedEqual(3, out));
}

TEST(LiteralValue, ConstantsBothWays) {
    ConstValPacked packed;
    packed.LaneUIntRef(0) = 1;
    packed.LaneUIntRef(1) = 2;
    packed.LaneUIntRef(2) = 3;
    packed.LaneUIntRef(3) = 4;
    LiteralValue v;
    v.LoadFromConstVal(packed, LITERAL_INTEGER);
    EXPECT_TRUE(v.IsValid());
    EXPECT_EQ(v.distinct, 1);
    EXPECT_EQ(v.lanes[2], 3u);
    // A kind that is not a literal kind sets the kind and distinct only.
    LiteralValue none;
    none.LoadFromConstVal(packed, LITERAL_NONE);
    EXPECT_EQ(none.tag, LITERAL_TAG_EMPTY);
    EXPECT_EQ(none.distinct, 1);

    ConstValScalar scalar;
    scalar.LaneUIntRef(0) = 77;
    LiteralValue s;
    s.LoadFromConstVal(scalar, LITERAL_FLOAT);
    EXPECT_TRUE(s.IsValid());
    EXPECT_EQ(s.lanes[0], 77u);
    EXPECT_EQ(s.distinct, 0);

    // A one-lane double constant gives a valid literal of its 64-bit element.
    scalar.ElementDoubleRef(0) = -2.0;
    LiteralValue d;
    d.LoadFromConstVal(scalar, LITERAL_DOUBLE);
    EXPECT_TRUE(d.IsValid());
    double back;
    const uint64_t bits = d.GetDouble();
    std::memcpy(&back, &bits, sizeof back);
    EXPECT_EQ(back, -2.0);

    // And back into a constant.
    ConstValScalar target;
    int32_t kind = 0;
    // The -2.0 stored here also serves the next two checks, which expect the constant to keep it.
    EXPECT_TRUE(d.StoreInto(kind, target));
    EXPECT_EQ(kind, LITERAL_DOUBLE);
    EXPECT_EQ(target.ElementDouble(0), -2.0);
    // Empty record: true, nothing written, constant untouched.
    kind = 9;
    EXPECT_TRUE(LiteralValue().StoreInto(kind, target));
    EXPECT_EQ(kind, 9);
    EXPECT_EQ(target.ElementDouble(0), -2.0);
    // An identifier is no literal.
    LiteralValue id;
    id.kind = LITERAL_INTEGER;
    id.tag = LITERAL_TAG_IDENTIFIER;
    EXPECT_FALSE(id.StoreInto(kind, target));
    EXPECT_EQ(target.ElementDouble(0), -2.0);
}

// One component gives selector 1 to 4 and index 0 to 3: mask 4 has selector 3 and index 2. The
// empty mask has selector 0, and the other masks here, including 16, which lies outside the four
// components, have 5. GetIndex throws unless exactly one component is set; IsSingle throws for the
// empty mask but answers false for several.
TEST(ComponentMask, Conversions) {
    struct Case {
        uint8_t mask;
        int32_t selector;
        int32_t index;  // -1: throws
        int single;     // -1: throws
    } cases[] = {
        {0, 0, -1, -1}, {1, 1, 0, 1}, {2, 2, 1, 1}, {4, 3, 2, 1}, {8, 4, 3, 1},
        {3, 5, -1, 0},  {15, 5, -1, 0}, {10, 5, -1, 0}, {16, 5, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComponentMask::GetSelector(c.mask), c.selector) << int(c.mask);
        if (c.index >= 0) {
            EXPECT_EQ(ComponentMask::GetIndex(c.mask), c.index);
        } else {
            try {
                ComponentMask::GetIndex(c.mask);
                ADD_FAILURE() << int(c.mask);
            } catch (const VordaException& e) {
                EXPECT_EQ(e.code(), -3);
                EXPECT_STREQ(e.what(), "");
            }
        }
        if (c.single >= 0) {
            EXPECT_EQ(ComponentMask::IsSingle(c.mask), c.single == 1) << int(c.mask);
        } else {
            EXPECT_THROW(ComponentMask::IsSingle(c.mask), VordaException);
        }
    }
    EXPECT_EQ(ComponentMask::All, 15);
    EXPECT_EQ(ComponentMask::X | ComponentMask::Y | ComponentMask::Z | ComponentMask::W,
              ComponentMask::All);
}

TEST(Log2OfPowerOfTwo, PowersAndOthers) {
    // This also requires the function to work in a constant expression; losing that breaks the
    // build, not just the test.
    static_assert(Log2OfPowerOfTwo(1) == 0);
    EXPECT_EQ(Log2OfPowerOfTwo(16), 4);
    EXPECT_EQ(Log2OfPowerOfTwo(uint64_t{1} << 63), 63);
    // A value that is not a power of two, 0 included, gives 255, which no exponent from 0 to 63
    // can equal. The last two values have the top bit set among others, so finding the highest bit
    // is not enough.
    for (uint64_t v : {uint64_t{0}, uint64_t{3}, uint64_t{12}, ~uint64_t{0},
                       (uint64_t{1} << 63) + 1})
        EXPECT_EQ(Log2OfPowerOfTwo(v), 255) << v;
    // Every power of two against a brute-force count.
    for (int e = 0; e < 64; ++e) EXPECT_EQ(Log2OfPowerOfTwo(uint64_t{1} << e), e);
}

}  // namespace
