// Value ranges: the construction rules of each kind, equality (an unset range equals nothing),
// printing and the tolerance comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "framework/kernforge/qorir/MatrixValue.h"
#include "framework/kernforge/qorir/Range.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::textOf;

// Ranges are built directly, without any instructions, and checked for what their constructors
// accept, when two of them are equal, how they print and when they count as close. Rejected input
// is recognised by the text of the failed condition, so these strings must follow the checks in
// the range classes exactly. Scalar kinds come first, then vectors and matrices, and the later
// tests wrap them in Range, which holds one kind or none. Infinite and NaN bounds recur
// throughout, because they pass or fail by the rules of IEEE comparison.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Not constexpr like kInf, because std::nanf is not a constexpr function.
const float kNaN = std::nanf("");

// Float ranges have the loosest rule: an infinite end in the right place excuses the other bound
// from any comparison. Int ranges have no such exception, and for bools the one refused pair is
// (true, false).
TEST(Range, ScalarConstructionRules) {
    const char* floatRule =
        "(minVal <= maxVal) || (minVal == -std::numeric_limits<float>::infinity()) || "
        "(maxVal == std::numeric_limits<float>::infinity())";
    EXPECT_EQ(failureOf([] { FloatRange(1.f, 0.f); }), floatRule);
    // Comparisons with NaN are false, and neither bound is the infinity that would excuse it, so
    // all three parts of the condition fail.
    EXPECT_EQ(failureOf([&] { FloatRange(kNaN, 1.f); }), floatRule);
    // Accepted although -inf <= NaN is false, because the second part of the condition looks at
    // the minimum alone. The next case passes through the third part in the same way.
    EXPECT_NO_THROW(FloatRange(-kInf, kNaN));
    EXPECT_NO_THROW(FloatRange(kNaN, kInf));
    EXPECT_EQ(failureOf([] { IntRange(5, 0); }), "minVal <= maxVal");
    EXPECT_EQ(failureOf([] { IntRange(0, -5); }), "minVal <= maxVal");
    EXPECT_EQ(failureOf([] { BoolRange(true, false); }), "(minVal == false) || (maxVal == true)");
    EXPECT_NO_THROW(BoolRange(false, false));
    EXPECT_NO_THROW(BoolRange(true, true));
    EXPECT_NO_THROW(BoolRange(false, true));
    // The defaults differ by kind: an int range starts as the single value 0, while bool and float
    // ranges start with every value possible.
    EXPECT_EQ(textOf(IntRange()), "[0 .. 0]");
    EXPECT_EQ(textOf(BoolRange()), "[false .. true]");
    EXPECT_EQ(textOf(FloatRange()), "[-inf .. inf]");
}

TEST(Range, VectorAndMatrixConstructionRules) {
    // The constructor that takes a size accepts 1, whereas the one that takes two sequences
    // demands at least 2 elements.
    EXPECT_NO_THROW(IntVectorRange(uint64_t(1)));
    EXPECT_EQ(IntVectorRange(uint64_t(1)).max(0), 0);
    EXPECT_EQ(failureOf([] { FloatVectorRange(uint64_t(5)); }), "dim <= 4");
    const char* sequenceRule = "(dim_ > 1) && (dim_ <= 4) && (minimums.size() == maximums.size())";
    // Fails on the length, since both lists agree but hold one element. The next case has a valid
    // length of 2 and fails because the maximums hold 3.
    EXPECT_EQ(failureOf([] { IntVectorRange(QorVector<int32_t>{1}, QorVector<int32_t>{1}); }), sequenceRule);
    EXPECT_EQ(failureOf([] { IntVectorRange(QorVector<int32_t>{1, 2}, QorVector<int32_t>{1, 2, 3}); }), sequenceRule);
    EXPECT_EQ(failureOf([] { BoolVectorRange(bool2(false, true), bool2(false, false)); }),
              "(mins_[i] == false) || (maxs_[i] == true)");
    // Components are checked one by one, and a single bad one is enough: here the second, with a
    // minimum of 2 above a maximum of 1.
    EXPECT_EQ(failureOf([] { FloatVectorRange(float3(0.f, 2.f, 0.f), float3(1.f, 1.f, 1.f)); }),
              "(mins_[i] <= maxs_[i]) || (mins_[i] == -std::numeric_limits<float>::infinity()) || "
              "(maxs_[i] == std::numeric_limits<float>::infinity())");
    EXPECT_EQ(failureOf([] { IntVectorRange(int2(0, 3), int2(0, 2)); }), "mins_[i] <= maxs_[i]");
    EXPECT_EQ(failureOf([] { FloatVectorRange(uint64_t(2)).min(2); }), "i < dim_");

    const char* sizeRule =
        "((cols == 2) && (rows == 2)) || ((cols == 3) && (rows == 3)) || ((cols == 4) && (rows == 4))";
    EXPECT_EQ(failureOf([] { FloatMatrixRange(2, 3); }), sizeRule);
    EXPECT_EQ(failureOf([] { FloatMatrixRange(2, 2, QorVector<float>(3), QorVector<float>(4)); }),
              "(mins.size() == (cols * rows)) && (maxs.size() == (cols * rows))");
    // The per-column form takes any consistent shape, but no inverted element, infinite or not.
    const FloatMatrixRange tall(2, 3, QorVector<QorVector<float>>{{1, 2, 3}, {4, 5, 6}},
                                QorVector<QorVector<float>>{{1, 2, 3}, {4, 5, 6}});
    // Column first, then row: column 1 is {4, 5, 6} and its row 2 holds 6. Both accessors use this
    // order.
    EXPECT_EQ(tall.min(1, 2), 6.f);
    EXPECT_EQ(tall.max(0, 1), 2.f);
    // The last element has minimum inf and maximum 1. This form compares the bounds with no clause
    // for infinities, unlike the vector rule above.
    EXPECT_EQ(failureOf([] { FloatMatrixRange(2, 2, QorVector<QorVector<float>>{{0, 0}, {0, kInf}},
                                              QorVector<QorVector<float>>{{1, 1}, {1, 1}}); }),
              "mins[i][j] <= maxs[i][j]");
    EXPECT_EQ(failureOf([] { FloatMatrixRange(2, 2, QorVector<QorVector<float>>{{0, 0}, {0}},
                                              QorVector<QorVector<float>>{{1, 1}, {1, 1}}); }),
              "(mins[i].size() == rows) && (maxs[i].size() == rows)");
    EXPECT_EQ(failureOf([&] { tall.min(2, 0); }), "(col < colDim_) && (row < rowDim_)");
}

// Equality follows the held kind first, then the size, then both bounds, so ranges that print
// alike can still differ.
TEST(Range, EqualityNeedsTheSameKindAndBothBounds) {
    EXPECT_FALSE(Range() == Range()) << "two unset ranges differ";
    EXPECT_TRUE(Range() != Range());
    EXPECT_FALSE(Range(FloatRange(0.f, 1.f)) == Range(FloatRange(0.f, 2.f)));
    EXPECT_FALSE(Range(FloatRange(0.f, 1.f)) == Range(FloatRange(-1.f, 1.f)));
    EXPECT_TRUE(Range(FloatRange(0.f, 1.f)) == Range(FloatRange(0.f, 1.f)));
    EXPECT_FALSE(Range(FloatRange(kNaN, kInf)) == Range(FloatRange(kNaN, kInf))) << "IEEE comparison";
    EXPECT_FALSE(Range(IntRange(1, 1)) == Range(FloatRange(1.f, 1.f))) << "kinds differ though the texts agree";
    EXPECT_FALSE(Range(BoolRange(false, true)) == Range(BoolRange(true, true)));
    EXPECT_TRUE(Range(IntVectorRange(int3(1, 2, 3), int3(4, 5, 6))) ==
                Range(IntVectorRange(QorVector<int32_t>{1, 2, 3}, QorVector<int32_t>{4, 5, 6})));
    // The first two components agree, and the extra one is zero, so the size alone must make them
    // unequal.
    EXPECT_FALSE(Range(IntVectorRange(int2(1, 2), int2(4, 5))) == Range(IntVectorRange(int3(1, 2, 0), int3(4, 5, 0))));
    EXPECT_EQ(Range(BoolRange()).rangeType(), typeid(BoolRange));
    EXPECT_EQ(Range().rangeType(), typeid(UnsetRange));
}

TEST(Range, Printing) {
    EXPECT_EQ(textOf(Range()), "");
    EXPECT_EQ(textOf(Range(IntRange(kIntRangeMinusInfinity, kIntRangePlusInfinity))), "[-inf .. inf]");
    EXPECT_EQ(textOf(Range(FloatRange(0.5f, 100.f))), "[0.5 .. 100]");
    EXPECT_EQ(textOf(Range(IntVectorRange(int2(1, kIntRangeMinusInfinity), int2(2, 5)))), "[1 .. 2, -inf .. 5]");
    EXPECT_EQ(textOf(Range(BoolVectorRange(bool2(false, true), bool2(true, true)))), "[false .. true, true .. true]");
    EXPECT_EQ(textOf(Range(FloatVectorRange())), "");
    EXPECT_EQ(textOf(Range(FloatMatrixRange())), "");
    // A literal matrix becomes a point range with equal bounds, listed by column: (1, 2) and then
    // (3, 4).
    auto literal = MatrixValue::create(MatrixColumns{{1.f, 2.f}, {3.f, 4.f}});
    EXPECT_EQ(textOf(Range(literal)), "[2x2 [1 .. 1, 2 .. 2], [3 .. 3, 4 .. 4]]");
    EXPECT_EQ(failureOf([] { Range(std::shared_ptr<MatrixValue>()); }), "pMatrix");
}

TEST(Range, ToleranceComparison) {
    EXPECT_EQ(failureOf([] { RangeEpsilonEquality(-0.5f); }), "eps >= 0.0f");
    // Both bounds must lie within eps. A shift of 0.05 at each end passes, while moving just the
    // minimum by 0.2 fails.
    const RangeEpsilonEquality near(0.1f);
    EXPECT_TRUE(near(FloatRange(0.f, 1.f), FloatRange(0.05f, 1.05f)));
    EXPECT_FALSE(near(FloatRange(0.f, 1.f), FloatRange(0.2f, 1.f)));
    // The difference of two NaN bounds is NaN, which is never within eps, so a range can fail to
    // be near itself.
    EXPECT_FALSE(near(FloatRange(kNaN, kInf), FloatRange(kNaN, kInf)));
    EXPECT_TRUE(near(FloatVectorRange(float2(0.f, 1.f), float2(1.f, 2.f)),
                     FloatVectorRange(float2(0.05f, 1.f), float2(1.f, 2.05f))));
    EXPECT_FALSE(near(FloatVectorRange(float2(0.f, 1.f), float2(1.f, 2.f)),
                      FloatVectorRange(float3(0.f, 1.f, 0.f), float3(1.f, 2.f, 0.f))));
    EXPECT_FALSE(near(FloatVectorRange(float2(0.f, 1.f), float2(1.f, 2.f)),
                      FloatVectorRange(float2(0.f, 1.5f), float2(1.f, 2.f))));

    // The matrix comparison writes to standard output when an element is out of tolerance, so the
    // output is captured as part of the result.
    testing::internal::CaptureStdout();
    const bool sizes = near(FloatMatrixRange(2, 2), FloatMatrixRange(3, 3));
    EXPECT_FALSE(sizes);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "different sizes print nothing";

    // The lists differ in their last element alone, which is column 1, row 1 of the 2x2 matrix.
    const QorVector<float> a{0, 0, 0, 0}, b{0, 0, 0, 1};
    testing::internal::CaptureStdout();
    const bool differs = near(FloatMatrixRange(2, 2, a, a), FloatMatrixRange(2, 2, a, b));
    EXPECT_FALSE(differs);
    // After the two indices come the two minimums, 0 and 0, and then the two maximums, 0 and 1,
    // whose difference of 1 exceeds the 0.1 allowed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "fail on 1 1 0 =?= 0 0 =?= 1\n");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
