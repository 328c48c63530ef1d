// What the compiler knows about the values an IR value can take: one of eight kinds (unset,
// float, float vector, int, int vector, bool, bool vector, float matrix). A plain value object
// held by every IR value, copied, compared and printed.
//
// Integer ranges use the lowest and highest 32-bit integers for minus and plus infinity; float
// ranges use the IEEE infinities. An unset range equals nothing, not even another unset range.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <typeinfo>
#include <variant>

#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor::Kernforge::ir {

class MatrixValue;

// Nothing is known.
struct UnsetRange {};
inline bool operator==(const UnsetRange&, const UnsetRange&) { return false; }
inline std::ostream& operator<<(std::ostream& os, const UnsetRange&) { return os; }

constexpr int32_t kIntRangeMinusInfinity = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntRangePlusInfinity = std::numeric_limits<int32_t>::max();

class FloatRange {
public:
    // [-inf .. +inf].
    FloatRange();
    // Valid when min <= max, or min is -inf, or max is +inf (so a NaN bound passes only beside
    // an infinite other bound).
    FloatRange(float minVal, float maxVal);
    float min() const { return min_; }
    float max() const { return max_; }

private:
    float min_;
    float max_;
};

class IntRange {
public:
    // [0 .. 0].
    IntRange() = default;
    // Refused unless min <= max ("minVal <= maxVal").
    IntRange(int32_t minVal, int32_t maxVal);
    int32_t min() const { return min_; }
    int32_t max() const { return max_; }

private:
    int32_t min_ = 0;
    int32_t max_ = 0;
};

class BoolRange {
public:
    // [false .. true].
    BoolRange() = default;
    // Refused for [true .. false].
    BoolRange(bool minVal, bool maxVal);
    bool min() const { return min_; }
    bool max() const { return max_; }

private:
    bool min_ = false;
    bool max_ = true;
};

bool operator==(const FloatRange& a, const FloatRange& b);
bool operator==(const IntRange& a, const IntRange& b);
bool operator==(const BoolRange& a, const BoolRange& b);
std::ostream& operator<<(std::ostream& os, const FloatRange& r);
std::ostream& operator<<(std::ostream& os, const IntRange& r);
std::ostream& operator<<(std::ostream& os, const BoolRange& r);

// A range per component of a vector of up to four components of T (float, int32_t or bool).
// Only the first `dim` slots mean anything; copies and comparisons look at no others.
template <typename T>
class VectorRangeOf {
public:
    // Dimension 0.
    VectorRangeOf() = default;
    // Every component at its kind's default ([-inf .. inf], [0 .. 0], [false .. true]);
    // refused above 4 ("dim <= 4"); 0 and 1 are accepted.
    explicit VectorRangeOf(uint64_t dim);
    // The fixed-size vectors give dimensions 2, 3 and 4; each component is checked.
    template <int N>
    VectorRangeOf(const Vector<T, N>& minimums, const Vector<T, N>& maximums);
    // Dimension from the first; needs 2 to 4 components in both and each component valid.
    VectorRangeOf(const QorVector<T>& minimums, const QorVector<T>& maximums);
    VectorRangeOf(const VectorRangeOf& other);
    VectorRangeOf& operator=(const VectorRangeOf& other);

    uint64_t dim() const { return dim_; }
    // Refused for i >= dim ("i < dim_").
    T min(uint64_t i) const;
    T max(uint64_t i) const;

private:
    void checkComponent(uint64_t i) const;

    uint64_t dim_ = 0;
    std::array<T, 4> mins_{};
    std::array<T, 4> maxs_{};
};

using FloatVectorRange = VectorRangeOf<float>;
using IntVectorRange = VectorRangeOf<int32_t>;
using BoolVectorRange = VectorRangeOf<bool>;

template <typename T>
bool operator==(const VectorRangeOf<T>& a, const VectorRangeOf<T>& b);
// Nothing for dimension 0, else "[" components "]", each "min .. max", joined by ", ".
template <typename T>
std::ostream& operator<<(std::ostream& os, const VectorRangeOf<T>& r);

// Float matrix ranges, stored column by column: element (col, row) at row + col * rowDim.
class FloatMatrixRange {
public:
    // 0 x 0.
    FloatMatrixRange() = default;
    // Only 2 x 2, 3 x 3 and 4 x 4; every element [-inf .. inf].
    FloatMatrixRange(uint64_t cols, uint64_t rows);
    // The same sizes; column-major sequences of cols * rows minima and maxima.
    FloatMatrixRange(uint64_t cols, uint64_t rows, const QorVector<float>& mins, const QorVector<float>& maxs);
    // One sequence of `rows` values per column; any consistent shape; min <= max for every
    // element, infinities not exempted.
    FloatMatrixRange(uint64_t cols, uint64_t rows, const QorVector<QorVector<float>>& mins,
                     const QorVector<QorVector<float>>& maxs);

    uint64_t colDim() const { return colDim_; }
    uint64_t rowDim() const { return rowDim_; }
    float min(uint64_t col, uint64_t row) const;
    float max(uint64_t col, uint64_t row) const;
    const QorVector<float>& mins() const { return mins_; }
    const QorVector<float>& maxs() const { return maxs_; }

private:
    uint64_t colDim_ = 0;
    uint64_t rowDim_ = 0;
    QorVector<float> mins_;
    QorVector<float> maxs_;
};

bool operator==(const FloatMatrixRange& a, const FloatMatrixRange& b);
// Nothing when a dimension is 0, else "[2x2 [1 .. 1, 2 .. 2], [3 .. 3, 4 .. 4]]".
std::ostream& operator<<(std::ostream& os, const FloatMatrixRange& r);

class Range {
public:
    using Kind = std::variant<UnsetRange, FloatRange, FloatVectorRange, IntRange, IntVectorRange,
                              BoolRange, BoolVectorRange, FloatMatrixRange>;

    Range() = default;
    Range(const UnsetRange& r) : range_(r) {}
    Range(const FloatRange& r) : range_(r) {}
    Range(const FloatVectorRange& r) : range_(r) {}
    Range(const IntRange& r) : range_(r) {}
    Range(const IntVectorRange& r) : range_(r) {}
    Range(const BoolRange& r) : range_(r) {}
    Range(const BoolVectorRange& r) : range_(r) {}
    Range(const FloatMatrixRange& r) : range_(r) {}
    Range(const Kind& r) : range_(r) {}
    // The point range of a matrix literal; refused for an empty pointer ("pMatrix").
    explicit Range(const std::shared_ptr<MatrixValue>& pMatrix);
    Range(const Range&) = default;
    Range& operator=(const Range&) = default;

    const Kind& range() const { return range_; }
    const std::type_info& rangeType() const;
    bool isUnset() const { return std::holds_alternative<UnsetRange>(range_); }

private:
    Kind range_;
};

// Equal when both hold the same kind and that kind's comparison says so.
bool operator==(const Range& a, const Range& b);
inline bool operator!=(const Range& a, const Range& b) { return !(a == b); }
std::ostream& operator<<(std::ostream& os, const Range& r);

// Comparison of float ranges within a tolerance.
class RangeEpsilonEquality {
public:
    // Refused for a negative tolerance ("eps >= 0.0f").
    explicit RangeEpsilonEquality(float eps = 0.0f);
    bool operator()(const FloatRange& a, const FloatRange& b) const;
    bool operator()(const FloatVectorRange& a, const FloatVectorRange& b) const;
    // Writes "fail on <col> <row> ..." to standard output at the first element that differs.
    bool operator()(const FloatMatrixRange& a, const FloatMatrixRange& b) const;

private:
    float eps_;
};

// Exact comparison companion; carries no state.
class RangeEquality {};

}  // namespace Qor::Kernforge::ir
