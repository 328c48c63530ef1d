/*
 * Computes the float, double and half-float rules that need more than one C++ operator. The public
 * functions take and return bit patterns; most cast them to a number, run a template shared by
 * both precisions and cast back. Nothing is kept between calls.
 */
#include "framework/kernforge/jit/fold/FoldArithmetic.h"

#include <xmmintrin.h>

#include <bit>
#include <cmath>

// Built with -ffp-contract=off: every operation is rounded on its own, as the rules say.

namespace WGFShaderCompiler::fold {
namespace {

template <typename F>
struct Bits;
template <>
struct Bits<float> {
    using U = uint32_t;
    static constexpr U kSign = 0x80000000u;
};
template <>
struct Bits<double> {
    using U = uint64_t;
    static constexpr U kSign = 0x8000000000000000ull;
};

template <typename F>
F WithSignOf(F value, F of) {
    using U = typename Bits<F>::U;
    return std::bit_cast<F>(std::bit_cast<U>(value) | (std::bit_cast<U>(of) & Bits<F>::kSign));
}

template <typename F>
F Round(F x, Rounding mode, F limit) {
    if (!(std::fabs(x) < limit)) return x;  // large, infinite or NaN
    F r;
    switch (mode) {
        case Rounding::TowardPlusInfinity: {
            const F t = std::trunc(x);
            r = x - t > 0 ? t + 1 : t;
            break;
        }
        case Rounding::TowardZero: r = std::trunc(x); break;
        case Rounding::TowardMinusInfinity: {
            const F t = std::trunc(x);
            r = x - t < 0 ? t - 1 : t;
            break;
        }
        case Rounding::NearestEven:
        default: {
            // A tie shows as a sum that is already whole, and an odd one steps back: 2.5 gives 3,
            // then 2, while 3.5 gives 4 and stays.
            const F s = std::fabs(x) + F(0.5);
            F k = std::trunc(s);
            if (s == k && (static_cast<int64_t>(k) & 1) != 0) k = k - 1;
            r = k;
            break;
        }
    }
    return WithSignOf(r, x);
}

template <typename F>
typename Bits<F>::U Fraction(F x, F limit, typename Bits<F>::U belowOne) {
    using U = typename Bits<F>::U;
    if (std::isnan(x) || std::isinf(x)) return ~U{0};
    if (!(std::fabs(x) < limit)) return 0;
    const F r = (-std::floor(x)) + x;
    // A tiny negative x can round up to 1: -2^-30 as a float gives 1 - 2^-30, which rounds to 1.
    // The largest value below 1 keeps the result under 1.
    return r == F(1) ? belowOne : std::bit_cast<U>(r);
}

template <typename F>
F Minimum(F a, F b) {
    // A NaN on one side gives the other operand; a NaN in `a` fails the last comparison and so
    // returns b. Zeros are handled apart because -0 and +0 compare equal.
    if (std::isnan(b)) return a;
    if (a == 0 && b == 0) return std::signbit(a) ? a : b;
    return b > a ? a : b;
}

template <typename F>
F Maximum(F a, F b) {
    if (std::isnan(b)) return a;
    if (a == 0 && b == 0) return std::signbit(b) ? a : b;
    return (a < b || std::isnan(a)) ? b : a;
}

float F(uint32_t bits) { return std::bit_cast<float>(bits); }
double D(uint64_t bits) { return std::bit_cast<double>(bits); }

}  // namespace

uint32_t RoundFloat(uint32_t bits, Rounding mode) {
    // Adding 0.5 to a float above 2^23 can reach the next integer: 8388609 would become 8388610.
    // The other modes only truncate, which leaves whole numbers unchanged.
    const float limit = mode == Rounding::NearestEven ? 8388608.0f : 16777216.0f;
    return std::bit_cast<uint32_t>(Round(F(bits), mode, limit));
}

uint64_t RoundDouble(uint64_t bits, Rounding mode) {
    return std::bit_cast<uint64_t>(Round(D(bits), mode, 9007199254740992.0));
}

uint32_t FractionFloat(uint32_t bits) { return Fraction(F(bits), 8388608.0f, 0x3F7FFFFFu); }

uint64_t FractionDouble(uint64_t bits) {
    return Fraction(D(bits), 9007199254740992.0, 0x3FEFFFFFFFFFFFFFull);
}

uint32_t ReciprocalSqrtFloat(uint32_t bits) {
    if (bits == 0x3F800000u) return bits;
    const float x = F(bits);
    const float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
    // Zero and infinity must skip the refinement step, where 0 * infinity would give NaN.
    if (y == 0.0f || std::isinf(y)) return std::bit_cast<uint32_t>(y);
    const float t = (y * x) * y;
    return std::bit_cast<uint32_t>((y * 0.5f) * (3.0f - t));
}

uint32_t MinimumFloat(uint32_t a, uint32_t b) { return std::bit_cast<uint32_t>(Minimum(F(a), F(b))); }
uint32_t MaximumFloat(uint32_t a, uint32_t b) { return std::bit_cast<uint32_t>(Maximum(F(a), F(b))); }
uint64_t MinimumDouble(uint64_t a, uint64_t b) { return std::bit_cast<uint64_t>(Minimum(D(a), D(b))); }
uint64_t MaximumDouble(uint64_t a, uint64_t b) { return std::bit_cast<uint64_t>(Maximum(D(a), D(b))); }

uint32_t FloatToInt(uint32_t bits) {
    const float x = F(bits);
    if (std::isnan(x)) return 0;
    if (x >= 2147483648.0f) return 0x7FFFFFFFu;
    if (x < -2147483648.0f) return 0x80000000u;
    return static_cast<uint32_t>(static_cast<int32_t>(x));
}

uint32_t FloatToUInt(uint32_t bits) {
    const float x = F(bits);
    if (std::isnan(x) || x <= 0.0f) return 0;
    if (x >= 4294967296.0f) return 0xFFFFFFFFu;
    // The signed conversion covers only values below 2^31, so 2^31 is taken off first and added
    // back: 3000000000 converts as 852516352.
    if (x >= 2147483648.0f) return 0x80000000u + static_cast<uint32_t>(static_cast<int32_t>(x - 2147483648.0f));
    return static_cast<uint32_t>(static_cast<int32_t>(x));
}

uint32_t HalfToFloat(uint32_t bits) {
    const uint32_t sign = (bits & 0x8000u) << 16;
    const uint32_t e = (bits >> 10) & 0x1Fu;
    const uint32_t m = bits & 0x3FFu;
    if (e == 31) return sign | 0x7F800000u | (m << 13);
    if (e == 0) return sign | std::bit_cast<uint32_t>(static_cast<float>(m) * 0x1p-24f);
    // The exponent bias changes from 15 to 127, hence 112: 0x3C00 becomes 0x3F800000, which is
    // 1.0.
    return sign | ((e + 112) << 23) | (m << 13);
}

uint32_t FloatToHalf(uint32_t bits) {
    const uint32_t s = (bits >> 16) & 0x8000u;
    const uint32_t magnitude = bits & 0x7FFFFFFFu;
    if ((bits & 0x7F800000u) == 0x7F800000u) return s | (magnitude == 0x7F800000u ? 0x7C00u : 0x7FFFu);
    const bool small = magnitude < 0x38800000u;  // below 2^-14
    float v = std::fmin(F(magnitude), 65504.0f);
    // Adding 2^-14 lines up the bits of a half denormal in the mantissa; the 0x400 this brings in
    // is removed below. 2^-24 gives 0x401, then 1.
    if (small) v = v + 0x1p-14f;
    // The constant lowers the exponent bias by 112 and adds 0xFFF, just under half a step, so ties
    // round toward zero. 1.0 gives 0x3C00.
    uint32_t r = (std::bit_cast<uint32_t>(v) + 0xC8000FFFu) >> 13;
    if (small) r -= 0x400u;
    return s | r;
}

}  // namespace WGFShaderCompiler::fold
