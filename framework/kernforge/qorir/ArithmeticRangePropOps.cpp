/*
 * Computes result ranges for arithmetic opcodes by interval arithmetic. Operands are unpacked into
 * one common form, a shape plus a list of element intervals, then combined by a scalar rule per
 * element or by sums of products for matrix algebra, and packed again into a range. The public
 * operations only choose a scalar rule and a table of permitted shape combinations. An unset range
 * is the answer wherever no rule applies, while mismatched dimensions fail a check. No state is
 * kept between calls.
 */
#include "framework/kernforge/qorir/ArithmeticRangePropOps.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

template <typename T>
struct Interval {
    T lo;
    T hi;
};

// A scalar, vector or matrix range of one element kind, element by element (matrices column by
// column).
enum class Shape { Scalar, Vector, Matrix };

// The common form that the rules work on. A vector's length is just the number of elements; cols
// and rows carry meaning for matrices alone, where elements holds cols times rows entries, the
// first column's rows first.
template <typename T>
struct Shaped {
    Shape shape = Shape::Scalar;
    uint64_t cols = 1;  // matrices
    uint64_t rows = 1;  // matrices
    std::vector<Interval<T>> elements;
    uint64_t dim() const { return elements.size(); }
};

// Doubles as the test for the element kind: nullopt means the range is unset or not of floats, and
// callers use that to try the int rules or give up.
std::optional<Shaped<float>> floats(const Range& r) {
    Shaped<float> s;
    if (auto f = std::get_if<FloatRange>(&r.range())) {
        s.elements.push_back({f->min(), f->max()});
    } else if (auto v = std::get_if<FloatVectorRange>(&r.range())) {
        s.shape = Shape::Vector;
        for (uint64_t i = 0; i < v->dim(); ++i) s.elements.push_back({v->min(i), v->max(i)});
    } else if (auto m = std::get_if<FloatMatrixRange>(&r.range())) {
        s.shape = Shape::Matrix;
        s.cols = m->colDim();
        s.rows = m->rowDim();
        for (std::size_t i = 0; i < m->mins().size(); ++i) s.elements.push_back({m->mins()[i], m->maxs()[i]});
    } else {
        return std::nullopt;
    }
    return s;
}

// There is no int matrix case, so an int operand is either a scalar or a vector.
std::optional<Shaped<int32_t>> ints(const Range& r) {
    Shaped<int32_t> s;
    if (auto i = std::get_if<IntRange>(&r.range())) {
        s.elements.push_back({i->min(), i->max()});
    } else if (auto v = std::get_if<IntVectorRange>(&r.range())) {
        s.shape = Shape::Vector;
        for (uint64_t k = 0; k < v->dim(); ++k) s.elements.push_back({v->min(k), v->max(k)});
    } else {
        return std::nullopt;
    }
    return s;
}

// Built through the kinds' checking constructors.
Range build(const Shaped<float>& s) {
    QorVector<float> mins, maxs;
    for (const auto& e : s.elements) {
        mins.push_back(e.lo);
        maxs.push_back(e.hi);
    }
    switch (s.shape) {
        case Shape::Scalar: return FloatRange(s.elements[0].lo, s.elements[0].hi);
        case Shape::Vector: return FloatVectorRange(mins, maxs);
        case Shape::Matrix: return FloatMatrixRange(s.cols, s.rows, mins, maxs);
    }
    // Reached only if the shape is none of the enumerators; every case above returns.
    return Range();
}

// Since ints() yields no matrix, whatever is not a scalar is built as a vector.
Range build(const Shaped<int32_t>& s) {
    if (s.shape == Shape::Scalar) return IntRange(s.elements[0].lo, s.elements[0].hi);
    QorVector<int32_t> mins, maxs;
    for (const auto& e : s.elements) {
        mins.push_back(e.lo);
        maxs.push_back(e.hi);
    }
    return IntVectorRange(mins, maxs);
}

// ---- scalar rules ----

int32_t saturate(int64_t v) {
    // Clamps a 64-bit result to 32 bits: 2147483648 becomes 2147483647, which reads as plus
    // infinity, instead of wrapping to a negative bound.
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

bool isIntInfinite(int32_t v) { return v == kIntRangeMinusInfinity || v == kIntRangePlusInfinity; }

// The running minimum takes each later candidate unless it is greater, the maximum unless it
// is less: a NaN candidate replaces the running value, and the next candidate replaces the NaN.
template <typename T>
Interval<T> fold(const T (&c)[4]) {
    T lo = c[0], hi = c[0];
    for (int i = 1; i < 4; ++i) {
        if (!(c[i] > lo)) lo = c[i];
        if (!(c[i] < hi)) hi = c[i];
    }
    return {lo, hi};
}

// Lower ends add up to the new lower end, upper ends to the upper. The int form widens to 64 bits
// first, so [1, 2147483647] plus [1, 1] gives [2, 2147483647] and not an overflow.
Interval<float> addInterval(Interval<float> x, Interval<float> y) { return {x.lo + y.lo, x.hi + y.hi}; }
Interval<int32_t> addInterval(Interval<int32_t> x, Interval<int32_t> y) {
    return {saturate(int64_t(x.lo) + y.lo), saturate(int64_t(x.hi) + y.hi)};
}
// The ends of the right operand cross over, because the smallest difference takes away the largest
// value: [1, 4] minus [2, 3] is [1 - 3, 4 - 2] = [-2, 2].
Interval<float> subInterval(Interval<float> x, Interval<float> y) { return {x.lo - y.hi, x.hi - y.lo}; }
Interval<int32_t> subInterval(Interval<int32_t> x, Interval<int32_t> y) {
    return {saturate(int64_t(x.lo) - y.hi), saturate(int64_t(x.hi) - y.lo)};
}
// Signs decide which corner is extreme, so all four products are tried: [-2, 3] times [4, 5] gives
// -8, -10, 12 and 15, hence [-10, 15].
Interval<float> mulInterval(Interval<float> x, Interval<float> y) {
    const float c[4] = {x.lo * y.lo, x.lo * y.hi, x.hi * y.lo, x.hi * y.hi};
    return fold(c);
}
Interval<int32_t> mulInterval(Interval<int32_t> x, Interval<int32_t> y) {
    // A product of two 32-bit values fits in 64 bits, so the folding sees exact products and
    // clamping comes last.
    const int64_t c[4] = {int64_t(x.lo) * y.lo, int64_t(x.lo) * y.hi, int64_t(x.hi) * y.lo, int64_t(x.hi) * y.hi};
    const auto r = fold(c);
    return {saturate(r.lo), saturate(r.hi)};
}
Interval<float> divInterval(Interval<float> x, Interval<float> y) {
    // The divisor must lie wholly above or wholly below zero. With [-1, 4] the quotient can grow
    // without limit in either direction, so the corner quotients would say nothing about the
    // values between them.
    const bool unbounded = !(y.lo > 0 || y.hi < 0) || std::isinf(x.lo) || std::isinf(x.hi) || std::isinf(y.lo) ||
                           std::isinf(y.hi);
    if (unbounded) return {-kInf, kInf};
    const float c[4] = {x.lo / y.lo, x.lo / y.hi, x.hi / y.lo, x.hi / y.hi};
    return fold(c);
}
Interval<int32_t> divInterval(Interval<int32_t> x, Interval<int32_t> y) {
    // Besides avoiding a division by zero, this keeps the two values that stand for infinity from
    // being divided as if they were ordinary numbers.
    const bool unbounded = !(y.lo > 0 || y.hi < 0) || isIntInfinite(x.lo) || isIntInfinite(x.hi) ||
                           isIntInfinite(y.lo) || isIntInfinite(y.hi);
    if (unbounded) return {kIntRangeMinusInfinity, kIntRangePlusInfinity};
    // Integer division truncates toward zero: [7, 20] by [2, 3] gives the corners 3, 2, 10 and 6,
    // hence [2, 10].
    const int64_t c[4] = {int64_t(x.lo) / y.lo, int64_t(x.lo) / y.hi, int64_t(x.hi) / y.lo, int64_t(x.hi) / y.hi};
    const auto r = fold(c);
    return {saturate(r.lo), saturate(r.hi)};
}
// Negation swaps the ends: [2, 5] becomes [-5, -2]. The int form negates in 64 bits, because the
// lowest 32-bit value has no positive counterpart; it saturates to the highest.
Interval<float> negInterval(Interval<float> x) { return {-x.hi, -x.lo}; }
Interval<int32_t> negInterval(Interval<int32_t> x) { return {saturate(-int64_t(x.hi)), saturate(-int64_t(x.lo))}; }
Interval<float> stepInterval(Interval<float> x, int32_t by) { return {x.lo + by, x.hi + by}; }
Interval<int32_t> stepInterval(Interval<int32_t> x, int32_t by) {
    // An infinite bound stays where it is. That also rules out overflow, as the bounds left over
    // are at least one step away from both limits.
    auto move = [by](int32_t v) { return isIntInfinite(v) ? v : v + by; };
    return {move(x.lo), move(x.hi)};
}

// ---- shapes ----

enum class Combine { Add, Mul, Div, ElementWiseMatrices };

// Element by element with the scalar rule, a scalar standing for every element of the other
// side; nullopt for a combination without a rule.
template <typename T, typename Op>
std::optional<Shaped<T>> elementWise(const Shaped<T>& a, const Shaped<T>& b, Op op) {
    Shaped<T> r;
    if (a.shape == Shape::Scalar) {
        // Copying the non-scalar side gives the result its shape and size. The operands still go
        // to op in their original order, which matters for subtraction and division.
        r = b;
        for (std::size_t i = 0; i < r.elements.size(); ++i) r.elements[i] = op(a.elements[0], b.elements[i]);
        return r;
    }
    if (b.shape == Shape::Scalar) {
        r = a;
        for (std::size_t i = 0; i < r.elements.size(); ++i) r.elements[i] = op(a.elements[i], b.elements[0]);
        return r;
    }
    // Two different shapes, neither of them scalar, have no rule here. Matrix with vector products
    // are handled before this function is called.
    if (a.shape != b.shape) return std::nullopt;
    if (a.shape == Shape::Vector)
        QOR_CHECK(a.dim() == b.dim(), "A.dim() == B.dim()");
    else
        QOR_CHECK((a.cols == b.cols) && (a.rows == b.rows), "(A.colDim() == B.colDim()) && (A.rowDim() == B.rowDim())");
    r = a;
    for (std::size_t i = 0; i < r.elements.size(); ++i) r.elements[i] = op(a.elements[i], b.elements[i]);
    return r;
}

// The interval products of pairs summed: lower ends into the minimum, upper ends into the
// maximum, both from 0.
template <typename Pairs>
Interval<float> sumOfProducts(uint64_t n, Pairs pair) {
    // Row entries [1, 2] and [0, 1] with vector entries [3, 3] and [-1, 1] give the products [3,
    // 6] and [-1, 1], so the sum is [2, 7]. With n equal to 0 the result is [0, 0].
    Interval<float> sum{0.f, 0.f};
    for (uint64_t k = 0; k < n; ++k) {
        const auto [x, y] = pair(k);
        const auto p = mulInterval(x, y);
        sum.lo += p.lo;
        sum.hi += p.hi;
    }
    return sum;
}

// Column-major lookup without a bounds check: with 3 rows, column 2 and row 1 is element 1 + 2 * 3
// = 7.
const Interval<float>& at(const Shaped<float>& m, uint64_t col, uint64_t row) { return m.elements[row + col * m.rows]; }

// Each result element pairs one matrix row with the whole vector, so the result has as many
// elements as the matrix has rows.
Shaped<float> matrixTimesVector(const Shaped<float>& m, const Shaped<float>& v) {
    QOR_CHECK(m.cols == v.dim(), "M.colDim() == v.dim()");
    Shaped<float> r;
    r.shape = Shape::Vector;
    for (uint64_t row = 0; row < m.rows; ++row)
        r.elements.push_back(
            sumOfProducts(m.cols, [&](uint64_t c) { return std::make_pair(at(m, c, row), v.elements[c]); }));
    return r;
}

// Here the vector runs along each matrix column, so the result has one element per column.
Shaped<float> vectorTimesMatrix(const Shaped<float>& v, const Shaped<float>& m) {
    QOR_CHECK(m.rows == v.dim(), "M.rowDim() == v.dim()");
    Shaped<float> r;
    r.shape = Shape::Vector;
    for (uint64_t col = 0; col < m.cols; ++col)
        r.elements.push_back(
            sumOfProducts(m.rows, [&](uint64_t row) { return std::make_pair(v.elements[row], at(m, col, row)); }));
    return r;
}

Shaped<float> matrixProduct(const Shaped<float>& a, const Shaped<float>& b) {
    QOR_CHECK(a.cols == b.rows, "A.colDim() == B.rowDim()");
    Shaped<float> r;
    r.shape = Shape::Matrix;
    r.cols = b.cols;
    r.rows = a.rows;
    // Columns form the outer loop because elements are appended in the column by column order that
    // at() and build() rely on.
    for (uint64_t c = 0; c < r.cols; ++c)
        for (uint64_t row = 0; row < r.rows; ++row)
            r.elements.push_back(
                sumOfProducts(a.cols, [&](uint64_t k) { return std::make_pair(at(a, k, row), at(b, c, k)); }));
    return r;
}

bool isPair(const Shaped<float>& a, const Shaped<float>& b, Shape x, Shape y) { return a.shape == x && b.shape == y; }

// Float operands: the combinations of the opcode's table; nullopt-free shapes only.
template <typename Op>
Range floatBinary(const Shaped<float>& a, const Shaped<float>& b, Combine combine, Op op) {
    const bool vectorWithMatrix = isPair(a, b, Shape::Vector, Shape::Matrix) || isPair(a, b, Shape::Matrix, Shape::Vector);
    const bool matrices = isPair(a, b, Shape::Matrix, Shape::Matrix);
    // Each case returns early for what the opcode excludes or computes by matrix algebra; a break
    // leads to the element by element rule below. That path still covers a scalar with a vector or
    // matrix, and equal shapes where they are allowed.
    switch (combine) {
        case Combine::Add:
            if (vectorWithMatrix) return Range();
            break;
        case Combine::Mul:
            if (isPair(a, b, Shape::Matrix, Shape::Vector)) return build(matrixTimesVector(a, b));
            if (isPair(a, b, Shape::Vector, Shape::Matrix)) return build(vectorTimesMatrix(a, b));
            // Refused here rather than multiplied element by element; matrixMul and matrixCompMul
            // are the separate entries for the two meanings.
            if (matrices) return Range();
            break;
        case Combine::Div:
            if (vectorWithMatrix || matrices) return Range();
            break;
        case Combine::ElementWiseMatrices:
            if (!matrices) return Range();
            break;
    }
    auto r = elementWise(a, b, op);
    return r ? build(*r) : Range();
}

// Int operands: scalars and vectors, element by element.
template <typename Op>
Range intBinary(const Shaped<int32_t>& a, const Shaped<int32_t>& b, Op op) {
    auto r = elementWise(a, b, op);
    return r ? build(*r) : Range();
}

// The left operand's kind selects the rule set, and the right one must match it. Float with int
// therefore ends in an unset range, with no conversion between them.
template <typename FloatOp, typename IntOp>
Range arithmetic(const Range& a, const Range& b, Combine combine, FloatOp floatOp, IntOp intOp) {
    if (auto fa = floats(a)) {
        if (auto fb = floats(b)) return floatBinary(*fa, *fb, combine, floatOp);
        return Range();
    }
    // Only float matrices qualify for this table, so int operands are turned away before they are
    // unpacked.
    if (combine == Combine::ElementWiseMatrices) return Range();
    if (auto ia = ints(a))
        if (auto ib = ints(b)) return intBinary(*ia, *ib, intOp);
    return Range();
}

// Works on the unpacked copy in place, so shape and size carry over and the operand is untouched.
// With scalarsOnly, vectors and matrices give an unset range.
template <typename FloatOp, typename IntOp>
Range unary(const Range& a, bool scalarsOnly, FloatOp floatOp, IntOp intOp) {
    if (auto f = floats(a)) {
        if (scalarsOnly && f->shape != Shape::Scalar) return Range();
        for (auto& e : f->elements) e = floatOp(e);
        return build(*f);
    }
    if (auto i = ints(a)) {
        if (scalarsOnly && i->shape != Shape::Scalar) return Range();
        for (auto& e : i->elements) e = intOp(e);
        return build(*i);
    }
    return Range();
}

// The interval functions are overloaded for float and int, and an overloaded name cannot be
// deduced as a template argument. The generic lambda puts off the choice until the element type is
// known.
#define RANGE_OP(f) [](auto x, auto y) { return f(x, y); }

}  // namespace

Range ArithmeticRangePropOps::add(const Range& a, const Range& b) {
    return arithmetic(a, b, Combine::Add, RANGE_OP(addInterval), RANGE_OP(addInterval));
}

// Subtraction permits the same shapes as addition, hence the shared table; only the scalar rule
// differs.
Range ArithmeticRangePropOps::sub(const Range& a, const Range& b) {
    return arithmetic(a, b, Combine::Add, RANGE_OP(subInterval), RANGE_OP(subInterval));
}

Range ArithmeticRangePropOps::mul(const Range& a, const Range& b) {
    return arithmetic(a, b, Combine::Mul, RANGE_OP(mulInterval), RANGE_OP(mulInterval));
}

Range ArithmeticRangePropOps::div(const Range& a, const Range& b) {
    return arithmetic(a, b, Combine::Div, RANGE_OP(divInterval), RANGE_OP(divInterval));
}

Range ArithmeticRangePropOps::matrixCompMul(const Range& a, const Range& b) {
    return arithmetic(a, b, Combine::ElementWiseMatrices, RANGE_OP(mulInterval), RANGE_OP(mulInterval));
}

Range ArithmeticRangePropOps::matrixCompDiv(const Range& a, const Range& b) {
    return arithmetic(a, b, Combine::ElementWiseMatrices, RANGE_OP(divInterval), RANGE_OP(divInterval));
}

// Bypasses the shared dispatch, since a matrix product is not an element by element rule. Anything
// but two float matrices gives an unset range before the sizes are checked.
Range ArithmeticRangePropOps::matrixMul(const Range& a, const Range& b) {
    auto fa = floats(a);
    auto fb = floats(b);
    if (!fa || !fb || fa->shape != Shape::Matrix || fb->shape != Shape::Matrix) return Range();
    return build(matrixProduct(*fa, *fb));
}

Range ArithmeticRangePropOps::neg(const Range& a) {
    return unary(a, false, [](auto x) { return negInterval(x); }, [](auto x) { return negInterval(x); });
}

// Steps scalars by one; a finite upper bound of 2147483646 moves to 2147483647 and from then on
// counts as infinite.
Range ArithmeticRangePropOps::inc(const Range& a) {
    return unary(a, true, [](auto x) { return stepInterval(x, 1); }, [](auto x) { return stepInterval(x, 1); });
}

Range ArithmeticRangePropOps::dec(const Range& a) {
    return unary(a, true, [](auto x) { return stepInterval(x, -1); }, [](auto x) { return stepInterval(x, -1); });
}

}  // namespace Qor::Kernforge::ir
