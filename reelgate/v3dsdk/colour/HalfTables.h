// Half-indexed tables: 65536 entries, the entry of index c belonging to the input value whose
// IEEE 754 half-precision bit pattern is c. Such a table maps every value a half float can hold
// (negative values and values above 1 included); chaining two tables costs one float-to-half
// conversion. Here: the conversions, the order in which builders visit the codes, the basic
// tables, the spline and Hermite curves of the tone stages, and the inversion of a table.
#pragma once

#include <cstdint>

namespace V3DSDK {

inline constexpr uint32_t kHalfTableSize = 65536;
inline constexpr uint32_t kFiniteHalfCodes = 63488;

// Table-driven conversions (mantissa, offset and exponent tables one way; base and shift tables
// the other, truncating the mantissa), the tables made at start-up by their published
// construction.
float HalfToFloat(uint16_t code);
// The half code of a value; +infinity becomes 0x7BFF (65504) and -infinity 0xFBFF.
uint16_t FloatToHalf(float value);
// The k-th finite code in ascending order of value (k = 0..63487): 0xFBFF (-65504) up to
// 0x8000 (-0), then 0x0000 (+0) up to 0x7BFF.
uint16_t HalfCodeAt(uint32_t k);

// Entry c = HalfToFloat(c).
void FillIdentityTable(float* table);
// Entry c = truncate(HalfToFloat(c) × 65535) limited to 0..65535; NaN gives 0.
void FillQuantizedIdentityTable(uint16_t* table);
// HalfToFloat of the first code (ascending) whose entry exceeds 1; 1 when none does.
float FirstValueAboveOne(const float* table);
// True when |x - y| <= 1e-9 for all five points (x0, y0, ..., x4, y4).
bool IsIdentityCurve(const float* points);

// A uniform cubic B-spline through n points (x, y pairs, n >= 2), tabulated on the half codes;
// straight-line extension beyond the first and the last point.
void CurveTableFromPoints(float* table, uint32_t n, const float* points);
// The same spline read at `count` evenly spaced x from 0 to 1.
void CurveSamplesFromPoints(float* out, uint32_t n, const float* points, uint32_t count);

struct CurvePoint {
    float x, y;
};
// One cubic Hermite segment from P0 to P1 with tangents M0 and M1, tabulated on the half codes;
// straight lines of the end tangents' slopes beyond its ends.
void HermiteCurveTable(float* table, CurvePoint p0, CurvePoint m0, CurvePoint p1, CurvePoint m1);
// The contrast S-curve: (0, 0) to (1, 1), both tangents (1.5, 1.5 - contrast).
void ContrastCurveTable(float* table, float contrast);
// The half-indexed inverse of a monotone half-indexed table; entries no code reaches outside
// the covered range keep their content.
void InvertTable(float* out, const float* in);

}  // namespace V3DSDK
