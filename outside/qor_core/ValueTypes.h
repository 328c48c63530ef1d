// Small value types of the framework: vectors of 2 to 4 components (x, y, z, w), square float
// matrices, sizes, and the 16-bit float `half`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "outside/qor_core/Memory.h"

namespace Qor {

template <typename T, int N>
struct VectorStorage;

template <typename T>
struct VectorStorage<T, 2> {
    T x{}, y{};
    static constexpr T VectorStorage::*kMembers[2] = {&VectorStorage::x, &VectorStorage::y};
};
template <typename T>
struct VectorStorage<T, 3> {
    T x{}, y{}, z{};
    static constexpr T VectorStorage::*kMembers[3] = {&VectorStorage::x, &VectorStorage::y,
                                                      &VectorStorage::z};
};
template <typename T>
struct VectorStorage<T, 4> {
    T x{}, y{}, z{}, w{};
    static constexpr T VectorStorage::*kMembers[4] = {&VectorStorage::x, &VectorStorage::y,
                                                      &VectorStorage::z, &VectorStorage::w};
};

// N consecutive components of type T. Default construction gives zeros.
template <typename T, int N>
struct Vector : VectorStorage<T, N> {
    using value_type = T;
    static constexpr int kSize = N;

    constexpr Vector() = default;
    // Every component set to `value`.
    constexpr explicit Vector(T value) {
        for (int i = 0; i < N; ++i) (*this)[i] = value;
    }
    // One value per component.
    template <typename... Ts>
        requires(sizeof...(Ts) == N && N > 1)
    constexpr Vector(Ts... values) {
        const T v[N] = {static_cast<T>(values)...};
        for (int i = 0; i < N; ++i) (*this)[i] = v[i];
    }

    static constexpr int size() { return N; }
    // The components in storage order (x, y, z, w).
    T* begin() { return &this->x; }
    T* end() { return &this->x + N; }
    const T* begin() const { return &this->x; }
    const T* end() const { return &this->x + N; }
    constexpr T& operator[](int i) { return this->*VectorStorage<T, N>::kMembers[i]; }
    constexpr const T& operator[](int i) const { return this->*VectorStorage<T, N>::kMembers[i]; }

    friend constexpr bool operator==(const Vector& a, const Vector& b) {
        for (int i = 0; i < N; ++i)
            if (!(a[i] == b[i])) return false;
        return true;
    }
    friend constexpr bool operator!=(const Vector& a, const Vector& b) { return !(a == b); }

#define QOR_VECTOR_OP(op)                                                        \
    constexpr Vector& operator op##=(const Vector& o) {                          \
        for (int i = 0; i < N; ++i) (*this)[i] = static_cast<T>((*this)[i] op o[i]); \
        return *this;                                                            \
    }                                                                            \
    friend constexpr Vector operator op(Vector a, const Vector& b) { return a op## = b; }
    QOR_VECTOR_OP(+)
    QOR_VECTOR_OP(-)
    QOR_VECTOR_OP(*)
    QOR_VECTOR_OP(/)
#undef QOR_VECTOR_OP

    constexpr Vector& operator*=(T s) {
        for (int i = 0; i < N; ++i) (*this)[i] = static_cast<T>((*this)[i] * s);
        return *this;
    }
    friend constexpr Vector operator*(Vector a, T s) { return a *= s; }
    friend constexpr Vector operator*(T s, Vector a) { return a *= s; }

    // Written as "(x, y, ...)"; bools as 0 and 1.
    friend std::ostream& operator<<(std::ostream& os, const Vector& v) {
        os << '(';
        for (int i = 0; i < N; ++i) {
            if (i) os << ", ";
            if constexpr (std::is_same_v<T, bool>) os << (v[i] ? 1 : 0);
            else os << v[i];
        }
        return os << ')';
    }
};

// Components lie next to each other without padding, so begin/end walk them in order.
static_assert(sizeof(Vector<float, 3>) == 3 * sizeof(float));
static_assert(sizeof(Vector<bool, 3>) == 3 * sizeof(bool));
static_assert(sizeof(Vector<int32_t, 4>) == 4 * sizeof(int32_t));

using int2 = Vector<int32_t, 2>;
using int3 = Vector<int32_t, 3>;
using int4 = Vector<int32_t, 4>;
using bool2 = Vector<bool, 2>;
using bool3 = Vector<bool, 3>;
using bool4 = Vector<bool, 4>;
using float2 = Vector<float, 2>;
using float3 = Vector<float, 3>;
using float4 = Vector<float, 4>;
using size2 = Vector<std::size_t, 2>;
using size3 = Vector<std::size_t, 3>;

template <int N>
constexpr float dot(const Vector<float, N>& a, const Vector<float, N>& b) {
    float s = 0.0f;
    for (int i = 0; i < N; ++i) s += a[i] * b[i];
    return s;
}

// Step comparison of index vectors (a parallel loop walks one component at a time): true while
// every non-zero component of `a` is below the same component of `b`.
template <typename T, int N>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
constexpr bool operator<(const Vector<T, N>& a, const Vector<T, N>& b) {
    for (int i = 0; i < N; ++i)
        if (a[i] != 0 && !(a[i] < b[i])) return false;
    return true;
}

// Square float matrix, stored row by row. Default construction gives zeros; construction from
// one value fills every element with it. `m(row, column)` and `m[row][column]` reach elements.
template <int N>
struct Matrix {
    using Row = Vector<float, N>;
    static constexpr int kSize = N;

    constexpr Matrix() = default;
    constexpr explicit Matrix(float value) {
        for (auto& r : rows) r = Row(value);
    }

    // The elements in storage order: row 0 first, then row 1, ...
    float* begin() { return rows[0].begin(); }
    float* end() { return rows[0].begin() + N * N; }
    const float* begin() const { return rows[0].begin(); }
    const float* end() const { return rows[0].begin() + N * N; }

    constexpr float& operator()(int row, int column) { return rows[row][column]; }
    constexpr float operator()(int row, int column) const { return rows[row][column]; }
    constexpr Row& operator[](int row) { return rows[row]; }
    constexpr const Row& operator[](int row) const { return rows[row]; }

    friend constexpr bool operator==(const Matrix& a, const Matrix& b) {
        for (int i = 0; i < N; ++i)
            if (a.rows[i] != b.rows[i]) return false;
        return true;
    }
    friend constexpr bool operator!=(const Matrix& a, const Matrix& b) { return !(a == b); }

    // Written as "((a, b), (c, d))", one row after the other.
    friend std::ostream& operator<<(std::ostream& os, const Matrix& m) {
        os << '(';
        for (int i = 0; i < N; ++i) {
            if (i) os << ", ";
            os << m.rows[i];
        }
        return os << ')';
    }

    Row rows[N]{};
};

static_assert(sizeof(Matrix<3>) == 9 * sizeof(float));

using float2x2 = Matrix<2>;
using float3x3 = Matrix<3>;
using float4x4 = Matrix<4>;

// IEEE 754 binary16. Converting from float rounds to nearest, ties to even; overflow gives
// infinity, NaN stays NaN.
class half {
public:
    constexpr half() = default;
    half(float value) : bits_(fromFloat(value)) {}
    operator float() const { return toFloat(bits_); }

    static half fromBits(uint16_t bits) {
        half h;
        h.bits_ = bits;
        return h;
    }
    uint16_t bits() const { return bits_; }

    static uint16_t fromFloat(float value);
    static float toFloat(uint16_t bits);

private:
    uint16_t bits_ = 0;
};

// Sequences of floats are written as "[a, b, c]".
std::ostream& operator<<(std::ostream& os, const QorVector<float>& values);

}  // namespace Qor
