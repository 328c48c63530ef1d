#include "framework/kernforge/qorir/Range.h"

#include <iostream>

#include "framework/kernforge/qorir/MatrixValue.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/type/MatrixType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

bool floatBoundsValid(float minVal, float maxVal) {
    return (minVal <= maxVal) || (minVal == -kInf) || (maxVal == kInf);
}

void printBound(std::ostream& os, float v) { os << Utils::prepareFloatForPrinting(v); }
void printBound(std::ostream& os, bool v) { os << (v ? "true" : "false"); }
void printBound(std::ostream& os, int32_t v) {
    if (v == kIntRangeMinusInfinity)
        os << "-inf";
    else if (v == kIntRangePlusInfinity)
        os << "inf";
    else
        os << v;
}

template <typename T>
void printPair(std::ostream& os, T minVal, T maxVal) {
    printBound(os, minVal);
    os << " .. ";
    printBound(os, maxVal);
}

}  // namespace

// Scalar kinds.

FloatRange::FloatRange() : min_(-kInf), max_(kInf) {}

FloatRange::FloatRange(float minVal, float maxVal) : min_(minVal), max_(maxVal) {
    QOR_CHECK(floatBoundsValid(minVal, maxVal),
              "(minVal <= maxVal) || (minVal == -std::numeric_limits<float>::infinity()) || "
              "(maxVal == std::numeric_limits<float>::infinity())");
}

IntRange::IntRange(int32_t minVal, int32_t maxVal) : min_(minVal), max_(maxVal) {
    QOR_CHECK(minVal <= maxVal, "minVal <= maxVal");
}

BoolRange::BoolRange(bool minVal, bool maxVal) : min_(minVal), max_(maxVal) {
    QOR_CHECK((minVal == false) || (maxVal == true), "(minVal == false) || (maxVal == true)");
}

bool operator==(const FloatRange& a, const FloatRange& b) { return a.min() == b.min() && a.max() == b.max(); }
bool operator==(const IntRange& a, const IntRange& b) { return a.min() == b.min() && a.max() == b.max(); }
bool operator==(const BoolRange& a, const BoolRange& b) { return a.min() == b.min() && a.max() == b.max(); }

std::ostream& operator<<(std::ostream& os, const FloatRange& r) {
    os << "[";
    printPair(os, r.min(), r.max());
    return os << "]";
}
std::ostream& operator<<(std::ostream& os, const IntRange& r) {
    os << "[";
    printPair(os, r.min(), r.max());
    return os << "]";
}
std::ostream& operator<<(std::ostream& os, const BoolRange& r) {
    os << "[";
    printPair(os, r.min(), r.max());
    return os << "]";
}

// Vector kinds.

template <typename T>
VectorRangeOf<T>::VectorRangeOf(uint64_t dim) {
    QOR_CHECK(dim <= 4, "dim <= 4");
    dim_ = dim;
    for (uint64_t i = 0; i < dim_; ++i) {
        if constexpr (std::is_same_v<T, float>) {
            mins_[i] = -kInf;
            maxs_[i] = kInf;
        } else if constexpr (std::is_same_v<T, bool>) {
            mins_[i] = false;
            maxs_[i] = true;
        } else {
            mins_[i] = 0;
            maxs_[i] = 0;
        }
    }
}

template <typename T>
template <int N>
VectorRangeOf<T>::VectorRangeOf(const Vector<T, N>& minimums, const Vector<T, N>& maximums) : dim_(N) {
    for (int i = 0; i < N; ++i) {
        mins_[i] = minimums[i];
        maxs_[i] = maximums[i];
        checkComponent(i);
    }
}

template <typename T>
VectorRangeOf<T>::VectorRangeOf(const QorVector<T>& minimums, const QorVector<T>& maximums) {
    dim_ = minimums.size();
    QOR_CHECK((dim_ > 1) && (dim_ <= 4) && (minimums.size() == maximums.size()),
              "(dim_ > 1) && (dim_ <= 4) && (minimums.size() == maximums.size())");
    for (uint64_t i = 0; i < dim_; ++i) {
        mins_[i] = minimums[i];
        maxs_[i] = maximums[i];
        checkComponent(i);
    }
}

template <typename T>
VectorRangeOf<T>::VectorRangeOf(const VectorRangeOf& other) : dim_(other.dim_) {
    for (uint64_t i = 0; i < dim_; ++i) {
        mins_[i] = other.mins_[i];
        maxs_[i] = other.maxs_[i];
    }
}

template <typename T>
VectorRangeOf<T>& VectorRangeOf<T>::operator=(const VectorRangeOf& other) {
    dim_ = other.dim_;
    for (uint64_t i = 0; i < dim_; ++i) {
        mins_[i] = other.mins_[i];
        maxs_[i] = other.maxs_[i];
    }
    return *this;
}

template <typename T>
void VectorRangeOf<T>::checkComponent(uint64_t i) const {
    if constexpr (std::is_same_v<T, float>) {
        QOR_CHECK(floatBoundsValid(mins_[i], maxs_[i]),
                  "(mins_[i] <= maxs_[i]) || (mins_[i] == -std::numeric_limits<float>::infinity()) || "
                  "(maxs_[i] == std::numeric_limits<float>::infinity())");
    } else if constexpr (std::is_same_v<T, bool>) {
        QOR_CHECK((mins_[i] == false) || (maxs_[i] == true), "(mins_[i] == false) || (maxs_[i] == true)");
    } else {
        QOR_CHECK(mins_[i] <= maxs_[i], "mins_[i] <= maxs_[i]");
    }
}

template <typename T>
T VectorRangeOf<T>::min(uint64_t i) const {
    QOR_CHECK(i < dim_, "i < dim_");
    return mins_[i];
}

template <typename T>
T VectorRangeOf<T>::max(uint64_t i) const {
    QOR_CHECK(i < dim_, "i < dim_");
    return maxs_[i];
}

template <typename T>
bool operator==(const VectorRangeOf<T>& a, const VectorRangeOf<T>& b) {
    if (a.dim() != b.dim()) return false;
    for (uint64_t i = 0; i < a.dim(); ++i)
        if (!(a.min(i) == b.min(i)) || !(a.max(i) == b.max(i))) return false;
    return true;
}

template <typename T>
std::ostream& operator<<(std::ostream& os, const VectorRangeOf<T>& r) {
    if (r.dim() == 0) return os;
    os << "[";
    for (uint64_t i = 0; i < r.dim(); ++i) {
        if (i > 0) os << ", ";
        printPair(os, r.min(i), r.max(i));
    }
    return os << "]";
}

#define KF_VECTOR_RANGE_INSTANCES(T)                                                          \
    template class VectorRangeOf<T>;                                                          \
    template VectorRangeOf<T>::VectorRangeOf(const Vector<T, 2>&, const Vector<T, 2>&);       \
    template VectorRangeOf<T>::VectorRangeOf(const Vector<T, 3>&, const Vector<T, 3>&);       \
    template VectorRangeOf<T>::VectorRangeOf(const Vector<T, 4>&, const Vector<T, 4>&);       \
    template bool operator==(const VectorRangeOf<T>&, const VectorRangeOf<T>&);               \
    template std::ostream& operator<<(std::ostream&, const VectorRangeOf<T>&);
KF_VECTOR_RANGE_INSTANCES(float)
KF_VECTOR_RANGE_INSTANCES(int32_t)
KF_VECTOR_RANGE_INSTANCES(bool)
#undef KF_VECTOR_RANGE_INSTANCES

// Float matrices.

namespace {
bool squareTwoToFour(uint64_t cols, uint64_t rows) {
    return ((cols == 2) && (rows == 2)) || ((cols == 3) && (rows == 3)) || ((cols == 4) && (rows == 4));
}
constexpr const char* kSizeRule =
    "((cols == 2) && (rows == 2)) || ((cols == 3) && (rows == 3)) || ((cols == 4) && (rows == 4))";
}  // namespace

FloatMatrixRange::FloatMatrixRange(uint64_t cols, uint64_t rows) {
    QOR_CHECK(squareTwoToFour(cols, rows), kSizeRule);
    colDim_ = cols;
    rowDim_ = rows;
    mins_.assign(cols * rows, -kInf);
    maxs_.assign(cols * rows, kInf);
}

FloatMatrixRange::FloatMatrixRange(uint64_t cols, uint64_t rows, const QorVector<float>& mins,
                                   const QorVector<float>& maxs) {
    QOR_CHECK(squareTwoToFour(cols, rows), kSizeRule);
    QOR_CHECK((mins.size() == (cols * rows)) && (maxs.size() == (cols * rows)),
              "(mins.size() == (cols * rows)) && (maxs.size() == (cols * rows))");
    for (std::size_t i = 0; i < mins.size(); ++i)
        QOR_CHECK(floatBoundsValid(mins[i], maxs[i]),
                  "(mins[i] <= maxs[i]) || (mins[i] == -std::numeric_limits<float>::infinity()) || "
                  "(maxs[i] == std::numeric_limits<float>::infinity())");
    colDim_ = cols;
    rowDim_ = rows;
    mins_ = mins;
    maxs_ = maxs;
}

FloatMatrixRange::FloatMatrixRange(uint64_t cols, uint64_t rows, const QorVector<QorVector<float>>& mins,
                                   const QorVector<QorVector<float>>& maxs) {
    QOR_CHECK((mins.size() == cols) && (maxs.size() == cols), "(mins.size() == cols) && (maxs.size() == cols)");
    QorVector<float> flatMins, flatMaxs;
    for (std::size_t i = 0; i < cols; ++i) {
        QOR_CHECK((mins[i].size() == rows) && (maxs[i].size() == rows),
                  "(mins[i].size() == rows) && (maxs[i].size() == rows)");
        for (std::size_t j = 0; j < rows; ++j) {
            QOR_CHECK(mins[i][j] <= maxs[i][j], "mins[i][j] <= maxs[i][j]");
            flatMins.push_back(mins[i][j]);
            flatMaxs.push_back(maxs[i][j]);
        }
    }
    colDim_ = cols;
    rowDim_ = rows;
    mins_ = std::move(flatMins);
    maxs_ = std::move(flatMaxs);
}

float FloatMatrixRange::min(uint64_t col, uint64_t row) const {
    QOR_CHECK((col < colDim_) && (row < rowDim_), "(col < colDim_) && (row < rowDim_)");
    return mins_[row + col * rowDim_];
}

float FloatMatrixRange::max(uint64_t col, uint64_t row) const {
    QOR_CHECK((col < colDim_) && (row < rowDim_), "(col < colDim_) && (row < rowDim_)");
    return maxs_[row + col * rowDim_];
}

bool operator==(const FloatMatrixRange& a, const FloatMatrixRange& b) {
    return a.mins() == b.mins() && a.maxs() == b.maxs();
}

std::ostream& operator<<(std::ostream& os, const FloatMatrixRange& r) {
    if (r.colDim() == 0 || r.rowDim() == 0) return os;
    os << "[" << r.colDim() << "x" << r.rowDim() << " ";
    for (uint64_t c = 0; c < r.colDim(); ++c) {
        if (c > 0) os << ", ";
        os << "[";
        for (uint64_t row = 0; row < r.rowDim(); ++row) {
            if (row > 0) os << ", ";
            printPair(os, r.min(c, row), r.max(c, row));
        }
        os << "]";
    }
    return os << "]";
}

// Range.

Range::Range(const std::shared_ptr<MatrixValue>& pMatrix) {
    QOR_CHECK(pMatrix, "pMatrix");
    const uint64_t cols = pMatrix->type()->columnDim();
    const uint64_t rows = pMatrix->type()->rowDim();
    range_ = FloatMatrixRange(cols, rows, pMatrix->elements(), pMatrix->elements());
}

const std::type_info& Range::rangeType() const {
    return std::visit([](const auto& r) -> const std::type_info& { return typeid(r); }, range_);
}

bool operator==(const Range& a, const Range& b) {
    if (a.range().index() != b.range().index()) return false;
    return std::visit(
        [&b](const auto& r) {
            using K = std::decay_t<decltype(r)>;
            return r == std::get<K>(b.range());
        },
        a.range());
}

std::ostream& operator<<(std::ostream& os, const Range& r) {
    std::visit([&os](const auto& k) { os << k; }, r.range());
    return os;
}

// Tolerance comparison.

RangeEpsilonEquality::RangeEpsilonEquality(float eps) : eps_(eps) { QOR_CHECK(eps >= 0.0f, "eps >= 0.0f"); }

bool RangeEpsilonEquality::operator()(const FloatRange& a, const FloatRange& b) const {
    const float e = eps_;
    return a.min() >= b.min() - e && a.min() <= b.min() + e && a.max() >= b.max() - e && a.max() <= b.max() + e;
}

namespace {
// True when the element fails the tolerance; a comparison with NaN never fails.
bool outside(float aMin, float bMin, float aMax, float bMax, float e) {
    return aMin < bMin - e || aMin > bMin + e || aMax < bMax - e || aMax > bMax + e;
}
}  // namespace

bool RangeEpsilonEquality::operator()(const FloatVectorRange& a, const FloatVectorRange& b) const {
    if (a.dim() != b.dim()) return false;
    for (uint64_t i = 0; i < a.dim(); ++i)
        if (outside(a.min(i), b.min(i), a.max(i), b.max(i), eps_)) return false;
    return true;
}

bool RangeEpsilonEquality::operator()(const FloatMatrixRange& a, const FloatMatrixRange& b) const {
    if (a.colDim() != b.colDim() || a.rowDim() != b.rowDim()) return false;
    for (uint64_t c = 0; c < a.colDim(); ++c)
        for (uint64_t r = 0; r < a.rowDim(); ++r)
            if (outside(a.min(c, r), b.min(c, r), a.max(c, r), b.max(c, r), eps_)) {
                std::cout << "fail on " << c << " " << r << " " << a.min(c, r) << " =?= " << b.min(c, r) << " "
                          << a.max(c, r) << " =?= " << b.max(c, r) << std::endl;
                return false;
            }
    return true;
}

}  // namespace Qor::Kernforge::ir
