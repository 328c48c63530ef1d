// The value emitters run through the Packed layout: one instruction at a time compiled through
// ICompiler::Compile with code type 1 at levels 1, 2 and 3 and run natively on edge values
// (NaN, ±0, ±∞, subnormals, the 2^31 and 2^32 limits), each component against a reference
// computed here.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/tests/PackedTestSupport.h"

namespace {

using namespace packedtest;
using codegentest::IsNaNBits;
using codegentest::SameFloat;

// These are float bit patterns kept as integers, because a NaN never compares equal as a float and
// ±0 always do. The tables and the exact comparisons need both told apart.
constexpr uint32_t kNaN = 0x7FC00000, kNegNaN = 0xFFC00000, kInf = 0x7F800000, kNegInf = 0xFF800000;
// The two subnormals sit at the ends of their range: 0x00000001 is the smallest magnitude a float
// holds, and 0x807FFFFF is the largest subnormal magnitude, with the sign set.
constexpr uint32_t kNegZero = 0x80000000, kDenorm = 0x00000001, kNegDenorm = 0x807FFFFF;
// Comparisons write this word for true. The first-bit searches also give it when there is no bit
// to find.
constexpr uint32_t kTrue = 0xFFFFFFFF;
// A compile flag bit that changes what min, max and rsq must give at NaN, zero and infinity. It is
// ORed onto the default flags, never passed alone.
constexpr uint32_t kFlag8 = 8;

// The opcodes without a name in ShaderTokens.h.
enum : int32_t {
    // The enum is unscoped with an int32_t base, so these names go into Row::opcode and Ins next
    // to the OPCODE_ constants without a cast.
    kEq = 24, kFrc = 26, kFtoi = 27, kFtou = 28, kGe = 29, kImax = 36, kImin = 37, kIneg = 40, kItof = 43,
    kLt = 49, kMin = 51, kMax = 52, kNe = 57, kNot = 59, kRoundNe = 64, kRoundNi = 65, kRoundPi = 66,
    kRoundZ = 67, kRsq = 68, kUlt = 81, kUge = 82, kUmax = 85, kUmin = 86, kUtof = 88, kF32ToF16 = 132,
    kF16ToF32 = 133, kCountBits = 136, kFirstBitHi = 137, kFirstBitLo = 138, kFirstBitShi = 139, kUbfe = 140,
    kIbfe = 141, kBfrev = 143
};

using Reference = uint32_t (*)(uint32_t a, uint32_t b, uint32_t c);

// Exact bits; any NaN for a NaN; 1e-6 relative; any half NaN of the sign for a half NaN.
enum class Compare { Bits, Float, Near, Half };

// One table entry: an instruction, its input columns and the function that predicts each
// component. Entries are filled by position, so a new field belongs at the end with a default, or
// the existing entries shift. The length of `a` must be a multiple of four, since inputs are fed
// one register at a time.
struct Row {
    const char* name;
    int32_t opcode;
    int sources;
    Reference reference;
    std::vector<uint32_t> a, b = {}, c = {};  // per component; b and c as long as a when used
    Compare compare = Compare::Bits;
    int32_t modifier = MODIFIER_NONE;          // on the first source
    // Zero keeps the default compile flags; a nonzero value is added to them.
    uint32_t flags = 0;
};

// Reinterprets the bits rather than converting the number: F(0x3F800000) is 1.0f. B goes the other
// way.
float F(uint32_t u) { return Float(u); }
uint32_t B(float f) { return Bits(f); }
uint32_t Mask(bool b) { return b ? kTrue : 0; }

// NaN maps to 0 and out-of-range values saturate. The tests must come before the cast, because
// converting a NaN or an out-of-range float to int32_t is undefined in C++.
uint32_t FloatToInt(uint32_t a) {
    const float f = F(a);
    if (std::isnan(f)) return 0;
    // 2^31 is exact as a float, and the next float below it is 2147483520, so whatever passes this
    // test fits in int32_t.
    if (f >= 2147483648.0f) return 0x7FFFFFFF;
    if (f <= -2147483648.0f) return 0x80000000;
    return static_cast<uint32_t>(static_cast<int32_t>(f));
}
// NaN, negatives and both zeros give 0, so -0.9 and -3e9 both end as 0. From 2^32 up the result
// saturates; 4294967040, the last float below that, still converts exactly to 0xFFFFFF00.
uint32_t FloatToUint(uint32_t a) {
    const float f = F(a);
    if (std::isnan(f) || f <= 0.0f) return 0;
    if (f >= 4294967296.0f) return 0xFFFFFFFF;
    return static_cast<uint32_t>(f);
}
// The result must stay in [0, 1), also for negative input: -0.25 gives -0.25 - (-1) = 0.75.
// Infinities have no fraction and give a NaN.
uint32_t Fraction(uint32_t a) {
    const float f = F(a);
    if (std::isinf(f) || std::isnan(f)) return kNaN;
    const float r = f - std::floor(f);
    // A tiny negative input rounds up to one: -1e-10 - (-1) is 1.0f in single precision. The
    // largest float below one, 0x3F7FFFFF, is expected instead.
    return r == 1.0f ? 0x3F7FFFFFu : B(r);
}
// The instruction gives its second operand when either is a NaN and for equal values; without
// flag 8 a NaN second operand is first replaced by the first.
uint32_t MinMax(bool min, uint32_t a, uint32_t b, bool plain) {
    // For min(2.0, NaN) this turns b into 2.0, and the failed comparison below then returns it.
    // With NaN first, the comparison fails and returns b anyway, so only two NaNs give a NaN.
    if (!plain && IsNaNBits(b)) b = a;
    const float fa = F(a), fb = F(b);
    // The operand order matters: a tie or a NaN makes the comparison false and picks b, so min(+0,
    // -0) is -0 while min(-0, +0) is +0.
    return min ? (fa < fb ? a : b) : (fa > fb ? a : b);
}
// The sign of a zero input carries over to the infinity. Negative inputs become a NaN through
// sqrt, and +∞ becomes 0. Working in double keeps the reference's own rounding far below the
// tolerance of Compare::Near.
uint32_t Rsq(uint32_t a) {
    const float f = F(a);
    if (f == 0.0f) return std::signbit(f) ? kNegInf : kInf;
    return B(static_cast<float>(1.0 / std::sqrt(static_cast<double>(f))));
}
// Widening a half is exact, so there is no rounding to model. Callers mask the input to its low 16
// bits, as 0xABCD3C00 must read as 0x3C00.
uint32_t HalfToFloat(uint32_t a) {
    const uint32_t sign = (a & 0x8000u) << 16, e = (a >> 10) & 0x1F, m = a & 0x3FF;
    // Exponent 31 holds infinity and the NaNs. The 10-bit mantissa moves to the top of the 23-bit
    // one, so 0x7E00 becomes 0x7FC00000.
    if (e == 31) return sign | 0x7F800000u | (m << 13);
    // Subnormals have no implied leading one and count in steps of 2^-24. Normal values add it:
    // 0xC200 has e = 16 and m = 0x200, so 1.5 * 2^1 with the sign gives -3.0.
    const double magnitude = e == 0 ? std::ldexp(double(m), -24) : std::ldexp(1.0 + m / 1024.0, int(e) - 15);
    return sign | B(static_cast<float>(magnitude));
}
// Truncating, finite values past 65504 clamped to it.
uint32_t FloatToHalf(uint32_t a) {
    // The sign is taken off first and ORed back into each result, so -0 gives 0x8000 and the
    // truncation below works on a magnitude, toward zero.
    const uint32_t sign = (a >> 16) & 0x8000u;
    const float f = std::fabs(F(a));
    if (std::isnan(f)) return sign | 0x7E00u;
    if (std::isinf(f)) return sign | 0x7C00u;
    // Infinity has already left above, so only finite values are clamped: 100000 gives 0x7BFF, the
    // largest finite half, and not 0x7C00.
    if (f >= 65504.0f) return sign | 0x7BFFu;
    // Below 2^-14 the half is subnormal and its mantissa is the value in units of 2^-24: 2^-20
    // gives 16, and 1e-10 truncates to 0.
    if (f < std::ldexp(1.0f, -14)) return sign | static_cast<uint32_t>(std::ldexp(double(f), 24));
    int e = 0;
    const double m = std::frexp(double(f), &e);  // f = m * 2^e, m in [0.5, 1)
    // frexp's mantissa starts at 0.5, hence the e - 1 and the m * 2. For 2.5, m = 0.625 and e = 2,
    // so the exponent field is 16 and the mantissa 0.25 * 1024 = 256, together 0x4100.
    return sign | static_cast<uint32_t>((e - 1 + 15) << 10) | static_cast<uint32_t>((m * 2 - 1) * 1024);
}
// The bits [offset, offset + width) of v (both counts modulo 32), zero- or sign-extended; a
// field running past bit 31 ends there.
uint32_t BitfieldExtract(uint32_t width, uint32_t offset, uint32_t v, bool sign) {
    // The masking means a width of 32 counts as 0 and extracts nothing, and an offset of 33 counts
    // as 1.
    width &= 31, offset &= 31;
    // A zero width has to leave here, since the shift by 32 - width below would be a shift by 32,
    // which is undefined.
    if (width == 0) return 0;
    if (width + offset < 32) {
        // The field is pushed against bit 31 and then shifted down, so the second shift supplies
        // the zeros or sign copies. Width 16 at offset 1 of 0xFFFF0000 gives up = 0x80000000, then
        // 0x8000 unsigned or 0xFFFF8000 signed.
        const uint32_t up = v << (32 - width - offset);
        return sign ? static_cast<uint32_t>(static_cast<int32_t>(up) >> (32 - width)) : up >> (32 - width);
    }
    // The field reaches bit 31, so one shift is enough. Width 4 at offset 28 of 0xA0000000 gives
    // 0xA, or 0xFFFFFFFA when signed.
    return sign ? static_cast<uint32_t>(static_cast<int32_t>(v) >> offset) : v >> offset;
}
// Finds the highest bit that differs from the sign bit, counted from the top. A negative value is
// inverted first: 0xFFFFFF00 becomes 0xFF and gives 24. Both 0 and 0xFFFFFFFF have no such bit and
// give all ones.
uint32_t FirstBitShi(uint32_t a) {
    const uint32_t x = (a & 0x80000000u) ? ~a : a;
    return x == 0 ? kTrue : static_cast<uint32_t>(std::countl_zero(x));
}

// Ties check rounding to even (0.5 to 0, 1.5 and 2.5 to 2). 0.49999997 catches rounding done by
// adding a half, 8388607.5 is the largest float with a fraction, and the larger values are already
// whole.
const std::vector<uint32_t> kRoundings = {B(0.5f), B(-0.5f), B(1.5f), B(-1.5f), B(2.5f), B(-2.5f),
                                          B(0.49999997f), B(8388607.5f), B(-0.4f), B(0.6f), kInf, kNegInf,
                                          kNaN, B(8388609.0f), B(-16777216.0f), kNegZero};
// Shared by ftoi and ftou, so values valid for one are out of range for the other: -3e9 saturates
// to 0x80000000 signed and to 0 unsigned, while 4294967040 fits only the unsigned form.
const std::vector<uint32_t> kToInteger = {B(2147483648.0f), B(-2147483648.0f), B(-3e9f), B(4294967040.0f),
                                          B(4294967296.0f), kInf, kNegInf, kNaN, B(-0.9f), B(0.9f),
                                          B(2147483520.0f), kNegZero, kDenorm, B(-1.0f), B(123.75f), B(-123.75f)};
// Paired by index with kWordsB, so the two must keep the same length and order. The third and
// fourth pairs set 0x7FFFFFFF against 0x80000000 both ways, where signed and unsigned order
// disagree.
const std::vector<uint32_t> kWords = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFF00, 0x80000001, 0x12345678,
                                      0x00010000, 0xFFFFFFFE, 0x40000000, 0xBFFFFFFF,
                                      0, 0xFFFFFFFF, 0x80000000, 8};
// The last four pairs: 0 against all ones (unsigned below, signed above), equal pairs.
const std::vector<uint32_t> kWordsB = {1, 0, 0x80000000, 0x7FFFFFFF, 1, 0xFFFFFF00, 0x80000001, 0x12345679,
                                       0xFFFFFFFF, 0xFFFFFFFE, 0xC0000000, 0,
                                       0xFFFFFFFF, 0, 0x80000000, 8};
// Float pairs: NaN in either operand, ±0 both ways, infinities, subnormals, equal values.
const std::vector<uint32_t> kFloatsA = {kNaN, B(2.0f), kNaN, 0, kNegZero, kInf, kNegInf, kDenorm,
                                        B(-1.0f), B(3.0f), kNegDenorm, B(1e-30f)};
// Paired by index with kFloatsA. The subnormals are compared at their own value: kDenorm against 0
// is expected to be unequal and greater, so treating subnormals as zero shows up in the comparison
// rows.
const std::vector<uint32_t> kFloatsB = {B(2.0f), kNaN, kNaN, kNegZero, 0, B(1e30f), kInf, 0,
                                        B(-1.0f), B(-3.0f), kNegZero, kDenorm};
// The last two entries are signalling NaNs. The rows using this table compare with Compare::Float,
// which accepts any NaN; the exact NaN bits are checked in SignallingNaNsThroughSignModifiers.
const std::vector<uint32_t> kSignValues = {0, kNegZero, kInf, kNegInf, kNaN, kNegNaN, kDenorm, kNegDenorm,
                                           B(1.5f), B(-2.0f), 0x7F800001, 0xFFBFFFFF};

// Builds the table the main test walks. Each reference is a lambda without captures, so it
// converts to the plain Reference pointer, and it takes three words even when it ignores some. For
// the bitfield rows the sources come in the order width, offset, value.
std::vector<Row> Rows() {
    std::vector<Row> rows = {
        {"round_ne", kRoundNe, 1, [](uint32_t a, uint32_t, uint32_t) { return B(std::nearbyint(F(a))); }, kRoundings, {}, {}, Compare::Float},
        {"round_ni", kRoundNi, 1, [](uint32_t a, uint32_t, uint32_t) { return B(std::floor(F(a))); }, kRoundings, {}, {}, Compare::Float},
        {"round_pi", kRoundPi, 1, [](uint32_t a, uint32_t, uint32_t) { return B(std::ceil(F(a))); }, kRoundings, {}, {}, Compare::Float},
        {"round_z", kRoundZ, 1, [](uint32_t a, uint32_t, uint32_t) { return B(std::trunc(F(a))); }, kRoundings, {}, {}, Compare::Float},
        {"frc", kFrc, 1, [](uint32_t a, uint32_t, uint32_t) { return Fraction(a); },
         {B(-1e-10f), B(3.75f), B(-0.25f), B(8388607.5f), 0x3F7FFFFF, 0xBF7FFFFF, kNegZero, B(-3e9f)}, {}, {}, Compare::Float},
        {"ftoi", kFtoi, 1, [](uint32_t a, uint32_t, uint32_t) { return FloatToInt(a); }, kToInteger},
        {"ftou", kFtou, 1, [](uint32_t a, uint32_t, uint32_t) { return FloatToUint(a); }, kToInteger},
        {"itof", kItof, 1, [](uint32_t a, uint32_t, uint32_t) { return B(static_cast<float>(static_cast<int32_t>(a))); }, kWords},
        {"utof", kUtof, 1, [](uint32_t a, uint32_t, uint32_t) { return B(static_cast<float>(a)); }, kWords},
        {"movc", OPCODE_MOVC, 3, [](uint32_t a, uint32_t b, uint32_t c) { return a != 0 ? b : c; },
         {0, 0x80000000, 1, kNaN, kNegZero, 0xFFFFFFFF, 0, 0x00000100}, {1, 2, 3, 4, 5, 6, 7, 8},
         {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80}},
        {"min", kMin, 2, [](uint32_t a, uint32_t b, uint32_t) { return MinMax(true, a, b, false); }, kFloatsA, kFloatsB, {}, Compare::Float},
        {"max", kMax, 2, [](uint32_t a, uint32_t b, uint32_t) { return MinMax(false, a, b, false); }, kFloatsA, kFloatsB, {}, Compare::Float},
        {"min flag 8", kMin, 2, [](uint32_t a, uint32_t b, uint32_t) { return MinMax(true, a, b, true); }, kFloatsA, kFloatsB, {}, Compare::Float, MODIFIER_NONE, kFlag8},
        {"max flag 8", kMax, 2, [](uint32_t a, uint32_t b, uint32_t) { return MinMax(false, a, b, true); }, kFloatsA, kFloatsB, {}, Compare::Float, MODIFIER_NONE, kFlag8},
        {"lt", kLt, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(F(a) < F(b)); }, kFloatsA, kFloatsB},
        {"ge", kGe, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(F(a) >= F(b)); }, kFloatsA, kFloatsB},
        {"eq", kEq, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(F(a) == F(b)); }, kFloatsA, kFloatsB},
        {"ne", kNe, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(F(a) != F(b)); }, kFloatsA, kFloatsB},
        {"ilt", OPCODE_ILT, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(int32_t(a) < int32_t(b)); }, kWords, kWordsB},
        {"ige", OPCODE_IGE, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(int32_t(a) >= int32_t(b)); }, kWords, kWordsB},
        {"ieq", OPCODE_IEQ, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(a == b); }, kWords, kWordsB},
        {"ine", OPCODE_INE, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(a != b); }, kWords, kWordsB},
        {"ult", kUlt, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(a < b); }, kWords, kWordsB},
        {"uge", kUge, 2, [](uint32_t a, uint32_t b, uint32_t) { return Mask(a >= b); }, kWords, kWordsB},
        {"imin", kImin, 2, [](uint32_t a, uint32_t b, uint32_t) { return int32_t(a) < int32_t(b) ? a : b; }, kWords, kWordsB},
        {"imax", kImax, 2, [](uint32_t a, uint32_t b, uint32_t) { return int32_t(a) > int32_t(b) ? a : b; }, kWords, kWordsB},
        {"umin", kUmin, 2, [](uint32_t a, uint32_t b, uint32_t) { return a < b ? a : b; }, kWords, kWordsB},
        {"umax", kUmax, 2, [](uint32_t a, uint32_t b, uint32_t) { return a > b ? a : b; }, kWords, kWordsB},
        {"rsq", kRsq, 1, [](uint32_t a, uint32_t, uint32_t) { return Rsq(a); },
         {B(1.0f), 0, kNegZero, kInf, B(-4.0f), kNaN, B(4.0f), B(0.01f), B(12345.678f), B(1e-30f), B(3e38f), kNegInf}, {}, {}, Compare::Near},
        {"rsq flag 8", kRsq, 1, [](uint32_t a, uint32_t, uint32_t) { return F(a) == 0.0f || F(a) == INFINITY ? kNaN : Rsq(a); },
         {0, kInf, B(4.0f), B(0.01f)}, {}, {}, Compare::Near, MODIFIER_NONE, kFlag8},
        {"f16tof32", kF16ToF32, 1, [](uint32_t a, uint32_t, uint32_t) { return HalfToFloat(a & 0xFFFF); },
         {0x3C00, 0x4000, 0xC200, 0x7E00, 0x0001, 0x3C00, 0x7C00, 0x8000, 0x03FF, 0x83FF, 0x7BFF, 0xFC00,
          0xABCD3C00, 0xFFFF0000, 0x12340001, 0x00008001}, {}, {}, Compare::Float},
        {"f32tof16", kF32ToF16, 1, [](uint32_t a, uint32_t, uint32_t) { return FloatToHalf(a); },
         {B(1.0f), B(100000.0f), kInf, kNaN, kNegNaN, kNegZero, B(1.0f + 1.0f / 2048), B(9.5367432e-7f),
          B(65504.0f), B(-65519.0f), B(6.1035156e-5f), B(6.0e-8f), kDenorm, B(-2.5f), kNegInf, B(1e-10f)}, {}, {}, Compare::Half},
        {"not", kNot, 1, [](uint32_t a, uint32_t, uint32_t) { return ~a; }, kWords},
        {"ineg", kIneg, 1, [](uint32_t a, uint32_t, uint32_t) { return 0u - a; }, kWords},
        {"bfrev", kBfrev, 1, [](uint32_t a, uint32_t, uint32_t) {
             uint32_t r = 0;
             // Bit i lands at 31 - i, so 0x00010000 (bit 16) becomes 0x00008000 (bit 15).
             for (int i = 0; i < 32; ++i) r |= ((a >> i) & 1u) << (31 - i);
             return r;
         }, kWords},
        {"firstbit_hi", kFirstBitHi, 1, [](uint32_t a, uint32_t, uint32_t) {
             // Counts from the top bit, so 0x00010000 gives 15. Zero needs its own case because
             // countl_zero would answer 32.
             return a == 0 ? kTrue : static_cast<uint32_t>(std::countl_zero(a)); }, kWords},
        {"firstbit_lo", kFirstBitLo, 1, [](uint32_t a, uint32_t, uint32_t) {
             // Counts from the bottom bit, so 0x00010000 gives 16; countr_zero would also answer
             // 32 for zero.
             return a == 0 ? kTrue : static_cast<uint32_t>(std::countr_zero(a)); }, kWords},
        {"firstbit_shi", kFirstBitShi, 1, [](uint32_t a, uint32_t, uint32_t) { return FirstBitShi(a); }, kWords},
        {"countbits", kCountBits, 1, [](uint32_t a, uint32_t, uint32_t) { return static_cast<uint32_t>(std::popcount(a)); }, kWords},
        {"ubfe", kUbfe, 3, [](uint32_t w, uint32_t o, uint32_t v) { return BitfieldExtract(w, o, v, false); },
         {8, 0, 31, 4, 1, 32, 16, 5}, {4, 31, 1, 28, 0, 0, 33, 30}, {0xF00FF0F0, 0x80000000, 0xFFFFFFFF, 0xA0000000, 1, 0x12345678, 0xFFFF0000, 0xC0000000}},
        {"ibfe", kIbfe, 3, [](uint32_t w, uint32_t o, uint32_t v) { return BitfieldExtract(w, o, v, true); },
         {8, 0, 31, 4, 1, 32, 16, 5}, {4, 31, 1, 28, 0, 0, 33, 30}, {0xF00FF0F0, 0x80000000, 0xFFFFFFFF, 0xA0000000, 1, 0x12345678, 0xFFFF0000, 0xC0000000}},
        {"mov -x", OPCODE_MOV, 1, [](uint32_t a, uint32_t, uint32_t) { return a ^ 0x80000000u; }, kSignValues, {}, {}, Compare::Float, MODIFIER_NEG},
        {"mov |x|", OPCODE_MOV, 1, [](uint32_t a, uint32_t, uint32_t) { return a & 0x7FFFFFFFu; }, kSignValues, {}, {}, Compare::Float, MODIFIER_ABS},
        {"mov -|x|", OPCODE_MOV, 1, [](uint32_t a, uint32_t, uint32_t) { return a | 0x80000000u; }, kSignValues, {}, {}, Compare::Float, MODIFIER_ABSNEG},
        {"add -x, 0", OPCODE_ADD, 2, [](uint32_t a, uint32_t b, uint32_t) { return B(-F(a) + F(b)); },
         {0, kNegZero, B(1.5f), kInf}, {kNegZero, kNegZero, 0, 0}, {}, Compare::Float, MODIFIER_NEG},
    };
    return rows;
}

// Both arguments are raw result words. The row picks how strict the comparison is, and only Near
// allows a numeric difference.
bool Matches(Compare compare, uint32_t got, uint32_t want) {
    switch (compare) {
        case Compare::Bits: return got == want;
        case Compare::Float: return SameFloat(got, want);
        case Compare::Half:
            // A half NaN is wanted when the exponent bits are all set and the mantissa is not
            // zero. The result may then have another payload, but its sign must match and its
            // upper 16 bits must be clear: for 0x7E00, 0x7FFF passes and 0xFE00 does not.
            if ((want & 0x7C00u) == 0x7C00u && (want & 0x3FFu) != 0)
                return (got & 0xFFFF8000u) == (want & 0x8000u) && (got & 0x7C00u) == 0x7C00u && (got & 0x3FFu) != 0;
            return got == want;
        case Compare::Near:
            if (SameFloat(got, want)) return true;
            // An infinite `want` must be turned away before the tolerance test: the difference and
            // the tolerance would both be infinite, and any finite result would pass.
            if (IsNaNBits(got) || IsNaNBits(want) || std::isinf(F(want))) return false;
            // The tolerance scales with the wanted value: for rsq(0.01), about 10, it is about
            // 1e-5. For a wanted zero it is zero.
            return std::fabs(F(got) - F(want)) <= std::fabs(F(want)) * 1e-6f;
    }
    return false;
}

// Adds nothing to PackedLevels but its own suite name; the inherited SetUp skips levels the
// processor cannot run.
class PackedValueEmitters : public PackedLevels {};

// Each row: o0 = op(v0, v1, v2), the inputs four components at a time.
TEST_P(PackedValueEmitters, EachInstructionAgainstItsReference) {
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        ShaderOperand first = V(0);
        first.modifier = row.modifier;
        // The modifier and its kind are set together: kind 1 goes with a sign modifier and 0 with
        // none.
        first.modifierKind = row.modifier == MODIFIER_NONE ? 0 : 1;
        const ShaderOperand operands[4] = {O(0), first, V(1), V(2)};
        // The operand list has a fixed length at each call, so the instruction is rebuilt for two
        // or three sources.
        DovrShaderInstruction ins = Ins(row.opcode, {operands[0], operands[1]});
        if (row.sources == 2) ins = Ins(row.opcode, {operands[0], operands[1], operands[2]});
        if (row.sources == 3) ins = Ins(row.opcode, {operands[0], operands[1], operands[2], operands[3]});
        // PackedProgram replaces the whole flag word when given a nonzero value, so the row's bit
        // is ORed onto the defaults. Passing it alone would drop them.
        const uint32_t flags = row.flags == 0 ? 0u
                                              : static_cast<uint32_t>(CreateCompileOptions()->GetOption(OPTION_COMPILE_FLAGS)) | row.flags;
        PackedProgram p(GetParam(), {ins, Ins(OPCODE_RET)}, flags);
        EXPECT_EQ(p.result, 0);
        // A row that fails to compile is reported and skipped so the later rows still run. It must
        // not go on, because the program then has no context to bind inputs to.
        if (p.result != 0) continue;
        // The loop reads four values from each step on, so a column of another length would be
        // read past its end.
        ASSERT_EQ(row.a.size() % 4, 0u);
        for (size_t i = 0; i < row.a.size(); i += 4) {
            // An unused source column is empty and reads as 0, so the three inputs can be set the
            // same way for each row.
            const auto lane = [&](const std::vector<uint32_t>& v, size_t c) { return v.empty() ? 0u : v[i + c]; };
            p.SetInput(0, F(lane(row.a, 0)), F(lane(row.a, 1)), F(lane(row.a, 2)), F(lane(row.a, 3)));
            p.SetInput(1, F(lane(row.b, 0)), F(lane(row.b, 1)), F(lane(row.b, 2)), F(lane(row.b, 3)));
            p.SetInput(2, F(lane(row.c, 0)), F(lane(row.c, 1)), F(lane(row.c, 2)), F(lane(row.c, 3)));
            // Refills o0 before each run, so a component the code fails to write shows 0xCDCDCDCD
            // and not the previous group's result.
            p.BindOutput(0);
            p.Run();
            for (size_t c = 0; c < 4; ++c) {
                const uint32_t a = lane(row.a, c), b = lane(row.b, c), k = lane(row.c, c);
                const uint32_t want = row.reference(a, b, k), got = p.OutputBits(0)[c];
                EXPECT_TRUE(Matches(row.compare, got, want))
                    << std::hex << "of " << a << ", " << b << ", " << k << " gave " << got << ", want " << want;
            }
        }
    }
}

// min and max with a literal second operand (a NaN in one component, ±0, ∞), flag 8 clear and set.
TEST_P(PackedValueEmitters, MinMaxWithALiteralSecondOperand) {
    // Component by component the pairs are 2.0 with NaN, 5.0 with 3.0, +0 with -0, and NaN with ∞.
    const uint32_t literal[4] = {kNaN, B(3.0f), kNegZero, kInf};
    const uint32_t a[4] = {B(2.0f), B(5.0f), 0, kNaN};
    const uint32_t deferredFlags = static_cast<uint32_t>(CreateCompileOptions()->GetOption(OPTION_COMPILE_FLAGS));
    for (const bool min : {true, false}) {
        for (const uint32_t flags : {0u, deferredFlags | kFlag8}) {
            SCOPED_TRACE(std::string(min ? "min" : "max") + (flags != 0 ? " flag 8" : ""));
            PackedProgram p(GetParam(), {Ins(min ? kMin : kMax, {O(0), V(0), Lit(F(literal[0]), F(literal[1]), F(literal[2]), F(literal[3]))}),
                                         Ins(OPCODE_RET)}, flags);
            ASSERT_EQ(p.result, 0);
            p.SetInput(0, F(a[0]), F(a[1]), F(a[2]), F(a[3]));
            p.BindOutput(0);
            p.Run();
            for (int c = 0; c < 4; ++c) {
                const uint32_t got = p.OutputBits(0)[c];
                const bool plain = flags != 0;
                // With flag 8 the literal may end up as either operand, and the order decides NaN
                // cases: 2.0 with NaN gives NaN one way and 2.0 the other. Both are accepted.
                // Without the flag only the written order counts.
                EXPECT_TRUE(SameFloat(got, MinMax(min, a[c], literal[c], plain)) ||
                            (plain && SameFloat(got, MinMax(min, literal[c], a[c], plain))))
                    << c << std::hex << " gave " << got;
            }
            // Without flag 8 a NaN on one side gives the other side.
            if (flags == 0) {
                // Fixed values that do not pass through MinMax, so a mistake in the reference
                // cannot hide one in the code. They hold for min and max alike.
                EXPECT_EQ(p.OutputBits(0)[0], B(2.0f));
                EXPECT_EQ(p.OutputBits(0)[3], kInf);
            }
        }
    }
}

// A source used by two instructions keeps its value for the second: a first-bit search, bit
// reverse and movc whose two values are one register read r0, then r0 goes whole to o1.
TEST_P(PackedValueEmitters, SourcesUsedAgainKeepTheirValues) {
    // r0 is read by three instructions before the last mov copies it to o1, so an emitter that
    // overwrites its source register shows up in a later output.
    const std::vector<DovrShaderInstruction> program = {
        Decl(OPCODE_DCL_TEMPS, 1),
        Ins(OPCODE_MOV, {R(0), V(0)}),
        Ins(kFirstBitLo, {O(0), T(0)}),
        Ins(OPCODE_MOVC, {O(2), V(1), T(0), T(0)}),
        Ins(kBfrev, {O(3), T(0)}),
        Ins(OPCODE_MOV, {O(1), T(0)}),
        Ins(OPCODE_RET)};
    PackedProgram p(GetParam(), program);
    ASSERT_EQ(p.result, 0);
    const uint32_t x[4] = {0, 0x80000000, 0x00010000, 0xFFFFFFFF};
    p.SetInput(0, F(x[0]), F(x[1]), F(x[2]), F(x[3]));
    // The movc conditions are false, true, true, false, yet both values are r0, so o2 must equal
    // the input whichever side is chosen.
    p.SetInput(1, F(0), F(0x80000000), F(1), F(0));
    for (uint32_t o = 0; o < 4; ++o) p.BindOutput(o);
    p.Run();
    // Worked out by hand for x: no bit in 0, then bits 31, 16 and 0 as the lowest set. Reversed,
    // 0x80000000 becomes 1 and 0x00010000 becomes 0x8000.
    const uint32_t lo[4] = {kTrue, 31, 16, 0}, reversed[4] = {0, 1, 0x8000, 0xFFFFFFFF};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(p.OutputBits(0)[c], lo[c]) << c;
        EXPECT_EQ(p.OutputBits(1)[c], x[c]) << c;
        EXPECT_EQ(p.OutputBits(2)[c], x[c]) << c;
        EXPECT_EQ(p.OutputBits(3)[c], reversed[c]) << c;
    }
}

// The Packed layout computes one lane per call and has no quad to difference: its DAG builder
// refuses the derivative opcodes, and the compile reports the refusal (a thrown error number)
// instead of producing code. The quad derivatives themselves run on hand-built DAGs
// (PackedDagTest).
TEST_P(PackedValueEmitters, DerivativesAreRefused) {
    // deriv_rtx, deriv_rty and their coarse and fine forms.
    for (const int32_t opcode : {11, 12, 124, 125, 126, 127}) {
        SCOPED_TRACE(opcode);
        PackedProgram p(GetParam(), {Ins(opcode, {O(0), V(0)}), Ins(OPCODE_RET)});
        // `result` starts at -100, so -1 shows that Compile itself returned the refusal. The
        // program has no context after this and must not be run.
        EXPECT_EQ(p.result, -1);
    }
}

// A signalling NaN through a float sign modifier comes out quiet (the subtraction of 0 before
// the mask quiets it, payload and sign rule kept); through a double modifier ("dmov") only the
// sign changes and the payload, signalling bit pattern included, stays.
TEST_P(PackedValueEmitters, SignallingNaNsThroughSignModifiers) {
    // Three signalling NaNs (exponent all ones, top mantissa bit clear) and a zero, whose sign the
    // modifiers must change as well.
    const uint32_t floats[4] = {0x7F800001, 0xFF800001, 0x7FA00000, 0};
    const uint64_t doubles[2] = {0x7FF0000000000001ull, 0xFFF4000000000000ull};
    for (const int32_t modifier : {MODIFIER_NEG, MODIFIER_ABS, MODIFIER_ABSNEG}) {
        SCOPED_TRACE(modifier);
        // Negation flips the sign bit, the absolute value clears it and the negated absolute value
        // sets it. It works on 64 bits, with the caller giving the sign bit of its own width.
        const auto sign = [&](uint64_t v, uint64_t bit) {
            return modifier == MODIFIER_NEG ? v ^ bit : modifier == MODIFIER_ABS ? v & ~bit : v | bit;
        };
        ShaderOperand source = V(0);
        source.modifier = modifier;
        source.modifierKind = 1;
        PackedProgram f(GetParam(), {Ins(OPCODE_MOV, {O(0), source}), Ins(OPCODE_RET)});
        ASSERT_EQ(f.result, 0);
        f.SetInput(0, F(floats[0]), F(floats[1]), F(floats[2]), F(floats[3]));
        f.BindOutput(0);
        f.Run();
        for (int c = 0; c < 4; ++c) {
            // Bit 22 marks a float NaN as quiet: 0x7F800001 becomes 0x7FC00001, and negation then
            // gives 0xFFC00001.
            const uint32_t quiet = IsNaNBits(floats[c]) ? floats[c] | 0x00400000u : floats[c];
            EXPECT_EQ(f.OutputBits(0)[c], static_cast<uint32_t>(sign(quiet, 0x80000000u))) << c;
        }
        PackedProgram d(GetParam(), {Ins(201, {O(0), source}), Ins(OPCODE_RET)});  // dmov
        ASSERT_EQ(d.result, 0);
        uint32_t w[4];
        // Each double fills two components, low word first, so the first goes into x = 1 and y =
        // 0x7FF00000.
        std::memcpy(w, doubles, sizeof w);
        d.SetInput(0, F(w[0]), F(w[1]), F(w[2]), F(w[3]));
        d.BindOutput(0);
        d.Run();
        for (int h = 0; h < 2; ++h) {
            uint64_t got;
            std::memcpy(&got, d.OutputBits(0) + 2 * h, 8);
            // No quiet bit is added here, unlike the float case: negating 0x7FF0000000000001 must
            // give 0xFFF0000000000001. The integer comparison is what makes the payload count.
            EXPECT_EQ(got, sign(doubles[h], 0x8000000000000000ull)) << h;
        }
    }
}

// GetParam returns one of these levels, so each test above is registered once per level.
INSTANTIATE_TEST_SUITE_P(Levels, PackedValueEmitters, ::testing::Values(1, 2, 3));

}  // namespace
