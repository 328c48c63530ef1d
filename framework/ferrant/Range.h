// A fixed-size list of N work sizes (N = 1, 2 or 3), as kernel launches take them.
#pragma once

#include <array>
#include <cstddef>

#include "outside/qor_core/Exceptions.h"

namespace Qor::OCL {

template <std::size_t N>
struct Range {
    static_assert(N >= 1 && N <= 3, "ranges have one to three dimensions");

    Range() = default;
    // Every size takes the value.
    explicit Range(std::size_t value) { assign(value); }
    // Sizes 0 and 1; only for two dimensions (else Qor::InternalException "N==2").
    Range(std::size_t a, std::size_t b) {
        QOR_CHECK(N == 2, "N==2");
        range_[0] = a;
        range_[N > 1 ? 1 : 0] = b;
    }
    // Sizes 0, 1 and 2; only for three dimensions (else "N==3").
    Range(std::size_t a, std::size_t b, std::size_t c) {
        QOR_CHECK(N == 3, "N==3");
        range_[0] = a;
        range_[N > 1 ? 1 : 0] = b;
        range_[N > 2 ? 2 : 0] = c;
    }

    void assign(std::size_t value) { range_.fill(value); }

    std::size_t& operator[](std::size_t i) {
        QOR_CHECK(i < range_.size(), "i < range_.size()");
        return range_[i];
    }
    const std::size_t& operator[](std::size_t i) const {
        QOR_CHECK(i < range_.size(), "i < range_.size()");
        return range_[i];
    }

    std::size_t* begin() { return range_.data(); }
    std::size_t* end() { return range_.data() + N; }
    const std::size_t* begin() const { return range_.data(); }
    const std::size_t* end() const { return range_.data() + N; }
    static constexpr std::size_t size() { return N; }
    static constexpr std::size_t dimensions() { return N; }

    std::array<std::size_t, N> range_{};
};

template <std::size_t N>
bool operator==(const Range<N>& a, const Range<N>& b) {
    if (&a == &b) return true;
    return a.range_ == b.range_;
}
template <std::size_t N>
bool operator!=(const Range<N>& a, const Range<N>& b) {
    return !(a == b);
}

}  // namespace Qor::OCL
