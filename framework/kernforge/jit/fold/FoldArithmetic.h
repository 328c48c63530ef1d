// The per-value rules with which the constant folder evaluates rounding, fractions, reciprocal
// square roots, minimum and maximum, float/integer and half/float conversions. They work on the
// bits of a value so that NaN payloads and signed zeros come through exactly, and none of them
// traps or has undefined behaviour for any input.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler::fold {

// Rounding modes of the kinds 44-47 and 174-177.
enum class Rounding { TowardPlusInfinity, TowardZero, TowardMinusInfinity, NearestEven };

// Kinds 44-46 round below 2^24, kind 47 below 2^23; larger magnitudes, infinities and NaN come
// back unchanged. A negative value that rounds to zero gives -0.
uint32_t RoundFloat(uint32_t bits, Rounding mode);
// Kinds 174-177: the same below 2^53.
uint64_t RoundDouble(uint64_t bits, Rounding mode);

// x - floor(x), computed as (-floor(x)) + x below 2^23 (2^53 for doubles); 1.0 becomes the
// largest value below 1.0; larger finite magnitudes give +0; infinities and NaN all ones.
uint32_t FractionFloat(uint32_t bits);
uint64_t FractionDouble(uint64_t bits);

// The processor's estimate refined by one Newton step; estimates of +-0 and +-infinity are kept
// and x = 1.0 gives exactly 1.0.
uint32_t ReciprocalSqrtFloat(uint32_t bits);

// Minimum and maximum with the folder's NaN and signed-zero rules (a from the first source,
// b from the second).
uint32_t MinimumFloat(uint32_t a, uint32_t b);
uint32_t MaximumFloat(uint32_t a, uint32_t b);
uint64_t MinimumDouble(uint64_t a, uint64_t b);
uint64_t MaximumDouble(uint64_t a, uint64_t b);

// "ftoi": NaN 0, x >= 2^31 0x7FFFFFFF, below -2^31 0x80000000, else truncated.
uint32_t FloatToInt(uint32_t bits);
// "ftou": x <= 0 or NaN 0, x >= 2^32 0xFFFFFFFF, else truncated.
uint32_t FloatToUInt(uint32_t bits);
// "f16tof32" of the low 16 bits; exact.
uint32_t HalfToFloat(uint32_t bits);
// "f32tof16": nearest with ties toward zero, magnitudes above 65504 give 65504, NaN 0x7FFF and
// infinity 0x7C00 with the sign; the half in the low 16 bits.
uint32_t FloatToHalf(uint32_t bits);

}  // namespace WGFShaderCompiler::fold
