// Range arithmetic per opcode (hand-computed intervals, saturation, unbounded division,
// dimension errors, the combinations without a rule) and range propagation through
// straight-line functions.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/ArithmeticRangePropOps.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/RangePropagator.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using Ops = ArithmeticRangePropOps;

// Interval arithmetic is checked in two stages: first the rules of Ops are called directly on
// hand-built ranges, then RangePropagator applies rules to the instructions of small functions.
// The direct tests compare printed intervals, unset results, or the text of the condition that
// failed. The propagation tests build instructions through InstructionBuilder, run the propagator
// over module and function, and read the ranges back from the values. One run depends on
// instruction order, since an operand needs its range before its user is evaluated. The last test
// also drives one propagator through several failing runs in a row.
constexpr float kInf = std::numeric_limits<float>::infinity();
// These two int32 ends double as infinities, and the rules differ in how they treat them. Adding 5
// to kMin is plain arithmetic and gives -2147483643, while inc leaves kMin at -inf and neg turns
// it into inf.
constexpr int32_t kMin = kIntRangeMinusInfinity;
constexpr int32_t kMax = kIntRangePlusInfinity;

// Goes through the stream operator, so the expected strings in the tests depend on its format: int
// ends equal to kMin or kMax appear as -inf and inf, and matrices print column by column behind
// their size.
std::string text(const Range& r) {
    std::ostringstream os;
    os << r;
    return os.str();
}

// Takes all minimums first and then all maximums, not pairs: fv({1, -1}, {2, 1}) is [1 .. 2, -1 ..
// 1]. Both lists need the same length, from 2 to 4, or the range constructor refuses them.
FloatVectorRange fv(std::initializer_list<float> mins, std::initializer_list<float> maxs) {
    return FloatVectorRange(QorVector<float>(mins), QorVector<float>(maxs));
}
// Same layout as fv, with kMin and kMax usable as unbounded ends of a component.
IntVectorRange iv(std::initializer_list<int32_t> mins, std::initializer_list<int32_t> maxs) {
    return IntVectorRange(QorVector<int32_t>(mins), QorVector<int32_t>(maxs));
}
// A square matrix range, column by column.
FloatMatrixRange fm(uint64_t n, std::initializer_list<float> mins, std::initializer_list<float> maxs) {
    // Each list must hold n * n values, with the rows of one column next to each other, so element
    // (column c, row r) is at index c * n + r. Swapping the two would leave sums unchanged but
    // alter the matrix products.
    return FloatMatrixRange(n, n, QorVector<float>(mins), QorVector<float>(maxs));
}
// With equal bounds everywhere the interval rules reduce to ordinary matrix arithmetic, so the
// expected results can be worked out by hand.
FloatMatrixRange point(uint64_t n, std::initializer_list<float> values) { return fm(n, values, values); }

// Integer quotients truncate toward zero: [-7 .. 9] / [2 .. 3] takes -7 / 2 = -3 and 9 / 2 = 4. A
// divisor range that contains zero, or a dividend with an infinite end, gives up on bounds and
// yields [-inf .. inf]. Products beyond int32 saturate: 70000 * 70000 is 4900000000, so that row
// ends at inf on one side and -inf on the other.
TEST(RangeArithmetic, Table) {
    // The rules run while this array is being initialised, so one that throws ends the test before
    // any row is compared. For the interval matrix-vector row, an element in [-2 .. -1] times a
    // component in [-3 .. -2] lies in [2 .. 6], and two such terms add up to [4 .. 12]. With the
    // vector on the left, each component is a dot product with one column: 5 * 1 + 6 * 2 = 17 and
    // 5 * 3 + 6 * 4 = 39.
    const struct {
        Range result;
        std::string expected;
    } rows[] = {
        // Floats.
        {Ops::add(FloatRange(1, 2), FloatRange(10, 20)), "[11 .. 22]"},
        {Ops::sub(FloatRange(1, 2), FloatRange(10, 20)), "[-19 .. -8]"},
        {Ops::mul(FloatRange(-1, 2), FloatRange(3, 4)), "[-4 .. 8]"},
        {Ops::div(FloatRange(1, 2), FloatRange(2, 4)), "[0.25 .. 1]"},
        {Ops::div(FloatRange(1, 2), FloatRange(0, 4)), "[-inf .. inf]"},
        {Ops::div(FloatRange(1, 2), FloatRange(-1, 1)), "[-inf .. inf]"},
        {Ops::div(FloatRange(0, kInf), FloatRange(1, 2)), "[-inf .. inf]"},
        {Ops::div(FloatRange(-6, 3), FloatRange(-3, -2)), "[-1.5 .. 3]"},
        {Ops::mul(FloatRange(0, 1), FloatRange(0, kInf)), "[0 .. inf]"},
        {Ops::neg(FloatRange(-1, 2)), "[-2 .. 1]"},
        {Ops::inc(FloatRange(-1, 2)), "[0 .. 3]"},
        {Ops::dec(FloatRange(-1, 2)), "[-2 .. 1]"},
        // Integers: saturation, the infinities as plain numbers where the rules say so.
        {Ops::add(IntRange(2147483640, kMax), IntRange(10, 10)), "[inf .. inf]"},
        {Ops::add(IntRange(kMin, 0), IntRange(5, 5)), "[-2147483643 .. 5]"},
        {Ops::sub(IntRange(kMin, 0), IntRange(1, 1)), "[-inf .. -1]"},
        {Ops::mul(IntRange(-3, 4), IntRange(1000000, 1000000)), "[-3000000 .. 4000000]"},
        {Ops::mul(IntRange(70000, 70000), IntRange(-70000, 70000)), "[-inf .. inf]"},
        {Ops::div(IntRange(7, 9), IntRange(2, 3)), "[2 .. 4]"},
        {Ops::div(IntRange(-7, 9), IntRange(2, 3)), "[-3 .. 4]"},
        {Ops::div(IntRange(7, 9), IntRange(0, 3)), "[-inf .. inf]"},
        {Ops::div(IntRange(7, kMax), IntRange(2, 3)), "[-inf .. inf]"},
        {Ops::neg(IntRange(kMin, 5)), "[-5 .. inf]"},
        {Ops::neg(IntRange(0, kMax)), "[-2147483647 .. 0]"},
        {Ops::inc(IntRange(kMin, 2147483646)), "[-inf .. inf]"},
        {Ops::dec(IntRange(-4, kMax)), "[-5 .. inf]"},
        // Vectors and matrices, with scalars on either side.
        {Ops::add(FloatRange(1, 1), fv({0, 1, 2}, {0, 1, 2})), "[1 .. 1, 2 .. 2, 3 .. 3]"},
        {Ops::sub(fv({0, 1}, {0, 1}), FloatRange(1, 2)), "[-2 .. -1, -1 .. 0]"},
        {Ops::mul(fv({1, -1}, {2, 1}), fv({3, 3}, {4, 4})), "[3 .. 8, -4 .. 4]"},
        {Ops::div(FloatRange(1, 1), fv({2, 4}, {2, 4})), "[0.5 .. 0.5, 0.25 .. 0.25]"},
        {Ops::add(IntRange(1, 2), iv({0, 10}, {0, 10})), "[1 .. 2, 11 .. 12]"},
        {Ops::mul(iv({1, 2, 3}, {1, 2, 3}), iv({2, 2, 2}, {2, 2, 2})), "[2 .. 2, 4 .. 4, 6 .. 6]"},
        {Ops::neg(iv({kMin, 1}, {0, 2})), "[0 .. inf, -2 .. -1]"},
        {Ops::neg(fv({1, 2}, {3, 4})), "[-3 .. -1, -4 .. -2]"},
        {Ops::add(point(2, {1, 2, 3, 4}), FloatRange(1, 1)), "[2x2 [2 .. 2, 3 .. 3], [4 .. 4, 5 .. 5]]"},
        {Ops::mul(FloatRange(2, 2), point(2, {1, 2, 3, 4})), "[2x2 [2 .. 2, 4 .. 4], [6 .. 6, 8 .. 8]]"},
        {Ops::div(point(2, {2, 4, 6, 8}), FloatRange(2, 2)), "[2x2 [1 .. 1, 2 .. 2], [3 .. 3, 4 .. 4]]"},
        {Ops::sub(point(2, {1, 2, 3, 4}), point(2, {1, 1, 1, 1})), "[2x2 [0 .. 0, 1 .. 1], [2 .. 2, 3 .. 3]]"},
        {Ops::matrixCompMul(point(2, {1, 2, 3, 4}), point(2, {2, 2, 2, 2})), "[2x2 [2 .. 2, 4 .. 4], [6 .. 6, 8 .. 8]]"},
        {Ops::matrixCompDiv(point(2, {1, 2, 3, 4}), point(2, {2, 4, 6, 8})),
         "[2x2 [0.5 .. 0.5, 0.5 .. 0.5], [0.5 .. 0.5, 0.5 .. 0.5]]"},
        {Ops::neg(point(2, {1, 2, 3, 4})), "[2x2 [-1 .. -1, -2 .. -2], [-3 .. -3, -4 .. -4]]"},
        // Matrix times vector: every element in [-2 .. -1], both components in [-3 .. -2].
        {Ops::mul(fm(2, {-2, -2, -2, -2}, {-1, -1, -1, -1}), fv({-3, -3}, {-2, -2})), "[4 .. 12, 4 .. 12]"},
        // Columns (1, 2) and (3, 4): the matrix [[1 3] [2 4]].
        {Ops::mul(point(2, {1, 2, 3, 4}), fv({5, 6}, {5, 6})), "[23 .. 23, 34 .. 34]"},
        {Ops::mul(fv({5, 6}, {5, 6}), point(2, {1, 2, 3, 4})), "[17 .. 17, 39 .. 39]"},
        // [[1 3] [2 4]] times [[5 7] [6 8]] = [[23 31] [34 46]].
        {Ops::matrixMul(point(2, {1, 2, 3, 4}), point(2, {5, 6, 7, 8})), "[2x2 [23 .. 23, 34 .. 34], [31 .. 31, 46 .. 46]]"},
    };
    // EXPECT_EQ does not stop the loop, so a single run reports all wrong rows, and the index
    // printed with each counts from zero across the whole table.
    for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(text(rows[i].result), rows[i].expected) << "row " << i;

    // A point matrix product equals the ordinary product, element by element.
    const float a[9] = {1, -2, 0.5f, 3, 4, -1, 0, 2, 5}, b[9] = {2, 0, 1, -1, 3, 2, 4, 1, -2};
    // std::get by type also checks the kind: it throws if matrixMul returned anything but a float
    // matrix. The range is copied into product, so nothing refers to the temporary result after
    // this statement.
    const auto product = std::get<FloatMatrixRange>(
        Ops::matrixMul(fm(3, {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]},
                          {a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]}),
                       fm(3, {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]},
                          {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]}))
            .range());
    // c is the column and r the row, matching the argument order of min and max, which take the
    // column first.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) {
            // Row r of a times column c of b, both stored by column, hence the stride of 3 in a.
            // For c = 0 and r = 0 this is 1 * 2 + 3 * 0 + 0 * 1 = 2. The inputs are small
            // multiples of 0.5, so the float sums are exact and can be compared with EXPECT_EQ.
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += a[r + 3 * k] * b[k + 3 * c];
            EXPECT_EQ(product.min(c, r), sum);
            EXPECT_EQ(product.max(c, r), sum);
        }
}

// A missing rule is not an error: the result is an unset range, and nothing is thrown. That covers
// mixed int and float, an unset operand, bools, and a matrix with a vector under add. mul does not
// accept two matrices, because the linear product and the element-wise one have their own entries,
// matrixMul and matrixCompMul. inc and dec have a rule for scalars but none for the vector and
// matrix given here.
TEST(RangeArithmetic, CombinationsWithoutARuleAreUnset) {
    const Range results[] = {
        Ops::add(FloatRange(1, 2), IntRange(1, 2)),
        Ops::add(Range(), FloatRange(1, 2)),
        Ops::neg(BoolRange(false, true)),
        Ops::mul(BoolVectorRange(2), BoolVectorRange(2)),
        Ops::add(fv({1, 2}, {1, 2}), point(2, {1, 2, 3, 4})),
        Ops::div(point(2, {1, 2, 3, 4}), point(2, {1, 2, 3, 4})),
        Ops::mul(point(2, {1, 2, 3, 4}), point(2, {1, 2, 3, 4})),
        Ops::matrixMul(fv({1, 2}, {1, 2}), point(2, {1, 2, 3, 4})),
        Ops::matrixCompMul(IntRange(1, 2), IntRange(1, 2)),
        Ops::inc(fv({1, 2}, {1, 2})),
        Ops::dec(point(2, {1, 2, 3, 4})),
    };
    for (std::size_t i = 0; i < std::size(results); ++i) EXPECT_TRUE(results[i].isUnset()) << "case " << i;
}

// Operands of a supported combination but with the wrong size do fail, unlike the combinations
// that have no rule. The expected strings are the failed conditions word for word, so rewording a
// check in the rules means changing them here too.
TEST(RangeArithmetic, Failures) {
    EXPECT_EQ(failureOf([] { Ops::add(fv({1, 2, 3}, {1, 2, 3}), fv({1, 2}, {1, 2})); }), "A.dim() == B.dim()");
    EXPECT_EQ(failureOf([] { Ops::add(point(2, {1, 2, 3, 4}), point(3, {1, 2, 3, 4, 5, 6, 7, 8, 9})); }),
              "(A.colDim() == B.colDim()) && (A.rowDim() == B.rowDim())");
    // The required dimension depends on the side of the vector: on the right it must match the
    // number of columns, on the left the number of rows. A square matrix alone could not tell the
    // two apart, but the condition text does.
    EXPECT_EQ(failureOf([] { Ops::mul(point(2, {1, 2, 3, 4}), fv({1, 2, 3}, {1, 2, 3})); }), "M.colDim() == v.dim()");
    EXPECT_EQ(failureOf([] { Ops::mul(fv({1, 2, 3}, {1, 2, 3}), point(2, {1, 2, 3, 4})); }), "M.rowDim() == v.dim()");
    EXPECT_EQ(failureOf([] { Ops::matrixMul(point(2, {1, 2, 3, 4}), point(3, {1, 2, 3, 4, 5, 6, 7, 8, 9})); }),
              "A.colDim() == B.rowDim()");
    // Zero times infinity ends the fold on NaN, which no float range accepts.
    EXPECT_EQ(failureOf([] { Ops::mul(FloatRange(0, 0), FloatRange(-kInf, kInf)); }),
              "(minVal <= maxVal) || (minVal == -std::numeric_limits<float>::infinity()) || "
              "(maxVal == std::numeric_limits<float>::infinity())");
    EXPECT_NO_THROW(Ops::add(FloatRange(1, 1), fv({1, 2, 3}, {1, 2, 3}))) << "scalars with vectors check no size";
}

// ---------------------------------------------------------------------------------------------

class Propagation : public test::IRTest {};

// The chain is 1 + 2 = 3, negated to -3, copied, then stored into a global and multiplied by 2 in
// another block. Around it sit the cases where no range results: an opcode without a rule and an
// operand without a range.
TEST_F(Propagation, StraightLine) {
    test::SmallFunction f;
    auto c = [&](float v) { return ConstantAtomicValue::createFloatConstant(v, f.module); };
    auto sum = InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), c(1), c(2), "s", f.entry);
    auto negated = InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), sum, "n", f.entry);
    auto copy = InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(), negated, "a", f.entry);
    auto sine = InstructionBuilder::createUnary(Instruction::Sin, makeFloatType(), copy, "sn", f.entry);
    // Set beforehand so that the later check proves the propagator clears the old range, not
    // merely that it never assigned one.
    sine->setRange(FloatRange(-1, 1));
    auto variable = VariableValue::createGlobal("g", -1, makeFloatType(), EvqGlobalDependent, VariableValue::ReadWrite,
                                                f.module, {});
    auto store = InstructionBuilder::createMoveToNonSSA(copy, variable, f.entry);
    // A marker that cannot be confused with the stored [-3 .. -3]: if the propagator wrote the
    // result to the store instruction as well as to the variable, the marker would be gone.
    store->setRange(IntRange(7, 7));
    // The argument is given no range before the run, so the addition that uses it has one unset
    // operand and must end unset, although the constant is known.
    auto argument = Argument::create("arg", makeFloatType(), EvqFunctionParameterIn, f.function);
    auto unsetOperand = InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), argument, c(1), "u", f.entry);
    // A second basic block of the body is walked too.
    auto next = BasicBlock::create("next", f.function);
    f.body->addSubordinateBlock(next);
    // Reads copy from the entry block, so this result also shows that entry is evaluated before
    // next: -3 * 2 = -6.
    auto twice = InstructionBuilder::createBinary(Instruction::Multiply, makeFloatType(), copy, c(2), "t", next);

    RangePropagator propagator;
    propagator.propagateRangesThroughFunction(f.module, f.function);
    EXPECT_EQ(text(sum->range()), "[3 .. 3]");
    EXPECT_EQ(text(negated->range()), "[-3 .. -3]");
    EXPECT_EQ(text(copy->range()), "[-3 .. -3]");
    EXPECT_TRUE(sine->range().isUnset()) << "an opcode without a rule ends unset";
    EXPECT_EQ(text(variable->range()), "[-3 .. -3]") << "the store gives the variable the stored range";
    EXPECT_EQ(text(store->range()), "[7 .. 7]") << "and leaves its own range";
    EXPECT_TRUE(unsetOperand->range().isUnset());
    EXPECT_EQ(text(twice->range()), "[-6 .. -6]");
}

// Control flow and phi functions are refused with a failed check, as are null arguments, a
// function without a body and an instruction that lacks its operand.
TEST_F(Propagation, RefusedShapes) {
    test::SmallFunction f;
    auto c = ConstantAtomicValue::createFloatConstant(1, f.module);
    auto first = InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), c, "n", f.entry);
    auto t = BasicBlock::create("t", f.function), a = BasicBlock::create("a", f.function);
    // The if block follows entry in the body, so the negation has already been evaluated when the
    // walk reaches the refused block.
    f.body->addSubordinateBlock(IfBlock::create(f.function, t, a, nullptr));
    // The same object is used for all the runs below, so each of them also checks that an earlier
    // failure does not get in the way of the next call.
    RangePropagator propagator;
    EXPECT_EQ(failureOf([&] { propagator.propagateRangesThroughFunction(f.module, f.function); }), "false");
    EXPECT_EQ(text(first->range()), "[-1 .. -1]") << "ranges set before the failure stay";

    test::SmallFunction g;
    auto phi = PhiFunction::create("p", makeFloatType(), g.entry);
    IRTestAccess::addOperation(g.entry, phi);
    EXPECT_EQ(failureOf([&] { propagator.propagateRangesThroughFunction(g.module, g.function); }), "false");
    EXPECT_EQ(failureOf([&] { propagator.propagateRangesThroughFunction(nullptr, g.function); }),
              "pModule && pFunction");
    EXPECT_EQ(failureOf([&] { propagator.propagateRangesThroughFunction(g.module, nullptr); }), "pModule && pFunction");
    // Nothing gives this function a body, so the walk has no block to start from.
    auto empty = Function::create("e", makeVoidType(), Function::TypeList{}, Function::NameList{},
                                  Function::QualifierList{}, g.module, false);
    EXPECT_EQ(failureOf([&] { propagator.propagateRangesThroughFunction(g.module, empty); }), "pBlock");
    // A Negate with an empty operand list, built through the test access. Fetching its first
    // operand is what fails, since its arity is 0.
    auto lone = IRTestAccess::instruction(Instruction::Negate, IRTestAccess::identifier("f", "m", -1), makeFloatType(),
                                          {}, g.module);
    // A fresh function is needed, as the entry block of g still holds the phi, which would stop
    // the walk before it came to lone.
    test::SmallFunction h;
    IRTestAccess::addOperation(h.entry, lone);
    EXPECT_EQ(failureOf([&] { propagator.propagateRangesThroughFunction(h.module, h.function); }), "i < arity()");
    EXPECT_EQ(failureOf([] { applyUnaryRangeOp(&Ops::neg, nullptr); }), "pUnaryOperand");
    // The left operand is valid and the right one null, which shows that one missing operand is
    // enough to fail.
    EXPECT_EQ(failureOf([&] { applyBinaryRangeOp(&Ops::add, lone, nullptr); }), "pLeft && pRight");
    // After every run, including those that failed, the propagator holds nothing: the module
    // goes away with its last owner here.
    std::weak_ptr<Module> gone = h.module;
    h.module.reset();
    h.function.reset();
    h.body.reset();
    h.entry.reset();
    EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace Qor::Kernforge::ir
