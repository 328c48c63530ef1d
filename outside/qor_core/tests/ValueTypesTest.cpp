/*
 * Checks the vector, matrix and half types by their visible behaviour: component order,
 * arithmetic, comparison, conversion and printed form. The text() helper sends a value through its
 * stream operator, so the expected strings also fix the output format.
 */
#include "outside/qor_core/ValueTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

using namespace Qor;

namespace {
template <typename T>
std::string text(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}
}  // namespace

TEST(ValueTypes, VectorsConstructCompareIndexAndPrint) {
    EXPECT_EQ(text(float2(1.5f)), "(1.5, 1.5)");
    EXPECT_EQ(text(int3(1, -2, 3)), "(1, -2, 3)");
    EXPECT_EQ(text(bool4(true, false, true, false)), "(1, 0, 1, 0)");
    EXPECT_EQ(text(int4()), "(0, 0, 0, 0)");

    float4 v(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.w, 4.0f);
    EXPECT_EQ(v[2], 3.0f);
    // A write through the index must show in the named member, since both reach the same
    // component.
    v[2] = 7.0f;
    EXPECT_EQ(v.z, 7.0f);
    EXPECT_EQ(float4(1.0f, 2.0f, 7.0f, 4.0f), v);
    EXPECT_NE(float4(1.0f, 2.0f, 3.0f, 4.0f), v);
    EXPECT_EQ(bool3(true), bool3(true, true, true));
}

TEST(ValueTypes, ComponentsInStorageOrder) {
    int4 v(1, 2, 3, 4);
    int expected = 1;
    for (int c : v) EXPECT_EQ(c, expected++);
    *(v.begin() + 2) = 9;
    EXPECT_EQ(v.z, 9);
    EXPECT_EQ(v.end() - v.begin(), 4);

    float3x3 m;
    float k = 1.0f;
    // Iteration runs row by row: the element at row 1, column 0 comes fourth (1 * 3 + 0, counted
    // from zero) and so holds 4.
    for (float& e : m) e = k++;
    EXPECT_EQ(m(0, 0), 1.0f);
    EXPECT_EQ(m(0, 2), 3.0f);
    EXPECT_EQ(m(1, 0), 4.0f);
    EXPECT_EQ(m(2, 2), 9.0f);
    EXPECT_EQ(m.end() - m.begin(), 9);
}

TEST(ValueTypes, VectorArithmetic) {
    const float3 a(1.0f, 2.0f, 3.0f), b(4.0f, 5.0f, 6.0f);
    EXPECT_EQ(a + b, float3(5.0f, 7.0f, 9.0f));
    EXPECT_EQ(b - a, float3(3.0f));
    EXPECT_EQ(a * b, float3(4.0f, 10.0f, 18.0f));
    EXPECT_EQ(b / a, float3(4.0f, 2.5f, 2.0f));
    EXPECT_EQ(a * 2.0f, float3(2.0f, 4.0f, 6.0f));
    EXPECT_EQ(2.0f * a, float3(2.0f, 4.0f, 6.0f));
    EXPECT_FLOAT_EQ(dot(a, b), 32.0f);
    float3 c = a;
    c += b;
    c -= a;
    EXPECT_EQ(c, b);
    EXPECT_EQ(size2(1, 2) + size2(3, 4), size2(4, 6));
}

TEST(ValueTypes, StepComparisonOfIndexVectors) {
    EXPECT_TRUE(size2(0, 3) < size2(10, 4));
    EXPECT_FALSE(size2(0, 4) < size2(10, 4));
    EXPECT_TRUE(size3(5, 0, 0) < size3(6, 1, 1));
    // The comparison holds only when every component is smaller. Here 3 < 3 fails, although an
    // ordering by first difference would say true. Two unequal vectors can thus each be not less
    // than the other, so this operator is no ordering for sorting or for map keys.
    EXPECT_FALSE(int2(3, 0) < int2(3, 9));
}

TEST(ValueTypes, MatricesDefaultToZeroAndAreReachedByRowAndColumn) {
    float3x3 m;
    EXPECT_EQ(m, float3x3(0.0f));
    m(0, 2) = 5.0f;
    EXPECT_EQ(m[0][2], 5.0f);
    EXPECT_EQ(m[0].z, 5.0f);
    EXPECT_NE(m, float3x3());
    EXPECT_EQ(text(float2x2(1.0f)), "((1, 1), (1, 1))");
    float2x2 n;
    n(1, 0) = 3.0f;
    EXPECT_EQ(text(n), "((0, 0), (3, 0))");
    EXPECT_EQ(float4x4(2.0f)(3, 3), 2.0f);
}

TEST(ValueTypes, HalfConvertsByTheBinary16Rules) {
    struct Case {
        float value;
        uint16_t bits;
        bool exact = true;  // the value is a half, so the bits convert back to it
    };
    // Bits worked out by hand from the binary16 layout (1 sign, 5 exponent, 10 mantissa).
    const Case cases[] = {
        {0.0f, 0x0000},          {-0.0f, 0x8000},       {1.0f, 0x3C00},       {-2.0f, 0xC000},
        {0.5f, 0x3800},          {65504.0f, 0x7BFF},    {65536.0f, 0x7C00, false},   {1e9f, 0x7C00, false},
        {0.333251953125f, 0x3555},                      // exactly representable
        {1.0f + 1.0f / 2048.0f, 0x3C00, false},                // halfway, rounds to even (down)
        {1.0f + 3.0f / 2048.0f, 0x3C02, false},                // halfway, rounds to even (up)
        {std::ldexp(1.0f, -24), 0x0001},                // smallest subnormal
        {std::ldexp(1.0f, -14), 0x0400},                // smallest normal
        {std::ldexp(1.0f, -26), 0x0000, false},                // below half the smallest subnormal
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
    };
    for (const Case& c : cases) {
        // Comparing bits tells -0 from 0, which compare equal as floats. Just above 1 the halves
        // are 1/1024 apart, so 1 + 1/2048 lies midway between 0x3C00 and 0x3C01 and goes to the
        // even 0x3C00, while 1 + 3/2048 goes up to 0x3C02.
        EXPECT_EQ(half(c.value).bits(), c.bits) << c.value;
        if (c.exact) {
            EXPECT_EQ(static_cast<float>(half::fromBits(c.bits)), c.value);
        }
    }
    // NaN compares unequal to itself, so it cannot be a row of the table.
    EXPECT_TRUE(std::isnan(static_cast<float>(half(std::numeric_limits<float>::quiet_NaN()))));
    // Every finite half goes to float and back unchanged.
    for (uint32_t b = 0; b < 0x10000; ++b) {
        // An exponent of all ones marks infinities and NaNs. Infinities are covered by the table,
        // and NaN bits need not survive the trip.
        if ((b & 0x7C00) == 0x7C00) continue;
        const float f = half::fromBits(static_cast<uint16_t>(b));
        // ASSERT ends the test at the first mismatch; a broken conversion could otherwise report
        // up to 63488 failures.
        ASSERT_EQ(half(f).bits(), b);
    }
}

TEST(ValueTypes, FloatSequencesPrintInBrackets) {
    EXPECT_EQ(text(QorVector<float>{}), "[]");
    EXPECT_EQ(text(QorVector<float>{1.0f, 2.5f}), "[1, 2.5]");
}
