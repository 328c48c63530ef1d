/*
 * Converts between half and single floats through tables, and builds curves that are indexed by
 * the 16-bit half code. Curve builders first turn their points into a list of samples, by B-spline
 * or Hermite segment; TabulateSamples then evaluates the list at each finite code. HalfCodeAt
 * supplies those codes in ascending order of value, so the search through the samples only moves
 * forward. The conversion tables are built once and only read afterwards.
 */
#include "reelgate/v3dsdk/colour/HalfTables.h"

#include <bit>
#include <cmath>
#include <vector>

namespace V3DSDK {

namespace {

// The conversion tables of the fast half-float conversions, built once.
struct ConversionTables {
    // The first 1024 entries serve subnormal halves and the rest normal ones; offset picks the
    // part. The 64-entry tables are indexed by sign and 5-bit exponent, the 512-entry ones by sign
    // and 8-bit exponent.
    uint32_t mantissa[2048];
    uint32_t exponent[64];
    uint16_t offset[64];
    uint16_t base[512];
    uint8_t shift[512];

    ConversionTables() {
        mantissa[0] = 0;
        for (uint32_t i = 1; i < 1024; ++i) {
            // A subnormal half mantissa, normalised.
            uint32_t m = i << 13;
            uint32_t e = 0;
            // Shifts until the leading bit reaches the implicit-one position, lowering the
            // exponent each time; the unsigned wrap is intended. For i = 1 this takes ten shifts,
            // giving exponent field 113 − 10 = 103, which is 2^-24, the smallest subnormal half.
            while (!(m & 0x00800000u)) {
                e -= 0x00800000u;
                m <<= 1;
            }
            m &= ~0x00800000u;
            e += 0x38800000u;
            mantissa[i] = m | e;
        }
        // Adds 112 to the exponent field, the difference between the biases 127 and 15. Code
        // 0x3C00 gives 0x38000000 + (15 << 23) = 0x3F800000, which is 1.0.
        for (uint32_t i = 1024; i < 2048; ++i) mantissa[i] = 0x38000000u + ((i - 1024) << 13);
        exponent[0] = 0;
        for (uint32_t i = 1; i < 31; ++i) exponent[i] = i << 23;
        // Together with the 0x38000000 from the mantissa table this makes 0x7F800000, so the top
        // exponent becomes infinity or NaN. The entry at 63 does the same with the sign set.
        exponent[31] = 0x47800000u;
        exponent[32] = 0x80000000u;
        for (uint32_t i = 33; i < 63; ++i) exponent[i] = 0x80000000u + ((i - 32) << 23);
        exponent[63] = 0xC7800000u;
        for (uint32_t i = 0; i < 64; ++i) offset[i] = 1024;
        offset[0] = offset[32] = 0;

        for (uint32_t i = 0; i < 256; ++i) {
            const int e = static_cast<int>(i) - 127;
            uint16_t b;
            uint8_t s;
            if (e < -24) {  // too small: zero
                b = 0;
                // A shift of 24 clears all 23 mantissa bits, so only the base remains.
                s = 24;
            } else if (e < -14) {  // a subnormal half
                // The base holds the implicit one, moved down to its subnormal place: 2^-15 gives
                // 0x0200 and 2^-24 gives 0x0001.
                b = static_cast<uint16_t>(0x0400 >> (-e - 14));
                s = static_cast<uint8_t>(-e - 1);
            } else if (e <= 15) {  // a normal half
                b = static_cast<uint16_t>((e + 15) << 10);
                s = 13;
            } else if (e < 128) {  // too large: infinity
                b = 0x7C00;
                s = 24;
            } else {  // infinity and NaN
                b = 0x7C00;
                // Shifting by 13 keeps the upper mantissa bits, so a NaN with one of them set
                // stays a NaN.
                s = 13;
            }
            base[i] = b;
            base[i | 0x100] = static_cast<uint16_t>(b | 0x8000);
            shift[i] = shift[i | 0x100] = s;
        }
    }
};

const ConversionTables& Tables() {
    // A function-local static is ready even if another file's start-up code converts a value
    // before this file's own initialisers run.
    static const ConversionTables tables;
    return tables;
}

// Make the tables at start-up rather than in the middle of a decode.
[[maybe_unused]] const ConversionTables& kMadeAtStart = Tables();

// Linear interpolation between two samples; weight 0 when their x do not increase.
float Between(float x, float x0, float y0, float x1, float y1) {
    const float w = x1 > x0 ? (x - x0) / (x1 - x0) : 0.0f;
    return y0 + w * (y1 - y0);
}

// Tabulates a sampled curve on the finite codes, with straight lines beyond its ends: below
// `lowX` the line through (lowX, lowY) of slope `lowSlope`, above `highX` likewise.
void TabulateSamples(float* table, const std::vector<CurvePoint>& s, float lowX, float lowY,
                     float lowSlope, float highX, float highY, float highSlope) {
    // The loop below visits finite codes only; this gives the infinity and NaN codes a defined
    // value.
    FillIdentityTable(table);
    size_t j = 0;
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t code = HalfCodeAt(k);
        const float x = HalfToFloat(code);
        if (x < lowX) {
            table[code] = lowY + (x - lowX) * lowSlope;
        } else if (x > highX) {
            table[code] = highY + (x - highX) * highSlope;
        } else {
            while (j < s.size() && s[j].x < x) ++j;
            // Picks the two samples around x. Before the first sample both indices are 0 and its y
            // is used; past the last one the final pair is used. The list must not be empty.
            const size_t hi = j == 0 ? 0 : j == s.size() ? s.size() - 1 : j;
            const size_t lo = hi == 0 ? 0 : hi - 1;
            table[code] = Between(x, s[lo].x, s[lo].y, s[hi].x, s[hi].y);
        }
    }
}

// The control list of a spline through n points: the points with the first and the last
// doubled and reflected ends.
std::vector<CurvePoint> ControlPoints(uint32_t n, const float* p) {
    // Needs n of at least 2. The list has n + 4 entries: points at x = 0 and 1 give x values -1,
    // 0, 0, 1, 1, 2.
    std::vector<CurvePoint> c;
    const auto at = [&](uint32_t i) { return CurvePoint{p[2 * i], p[2 * i + 1]}; };
    const CurvePoint p0 = at(0), p1 = at(1), pl = at(n - 1), pm = at(n - 2);
    c.push_back({2 * p0.x - p1.x, 2 * p0.y - p1.y});
    c.push_back(p0);
    for (uint32_t i = 0; i < n; ++i) c.push_back(at(i));
    c.push_back(pl);
    c.push_back({2 * pl.x - pm.x, 2 * pl.y - pm.y});
    return c;
}

// The samples of every segment of the spline, segment k with perSegment(k) samples.
template <typename PerSegment>
std::vector<CurvePoint> SplineSamples(const std::vector<CurvePoint>& c, uint32_t n,
                                      PerSegment perSegment) {
    std::vector<CurvePoint> out;
    // Segment k uses controls k to k + 3, so the last segment ends exactly at the last of the n +
    // 4 controls. A segment's last sample repeats as the next one's first, which is why Between
    // must accept equal x.
    for (uint32_t k = 0; k <= n; ++k) {
        const uint32_t s = perSegment(k);
        for (uint32_t m = 0; m < s; ++m) {
            const float t = s > 1 ? static_cast<float>(m) / static_cast<float>(s - 1) : 0.0f;
            const float t2 = t * t, t3 = t2 * t;
            const float b0 = (1 - t) * (1 - t) * (1 - t);
            const float b1 = 3 * t3 - 6 * t2 + 4;
            const float b2 = -3 * t3 + 3 * t2 + 3 * t + 1;
            const float b3 = t3;
            // The uniform cubic B-spline weights sum to 6 for each t. The curve is drawn towards
            // inner points and need not pass through them.
            out.push_back({(b0 * c[k].x + b1 * c[k + 1].x + b2 * c[k + 2].x + b3 * c[k + 3].x) / 6,
                           (b0 * c[k].y + b1 * c[k + 1].y + b2 * c[k + 2].y + b3 * c[k + 3].y) / 6});
        }
    }
    return out;
}

// Keeps a divisor away from zero while preserving its sign; zero itself counts as positive.
float NonZero(float e) {
    if (std::fabs(e) < 0.00001f) return e < 0 ? -0.00001f : 0.00001f;
    return e;
}

}  // namespace

float HalfToFloat(uint16_t h) {
    const ConversionTables& t = Tables();
    // The top six bits choose exponent and mantissa part, and adding the two entries assembles the
    // float without a branch.
    const uint32_t bits = t.mantissa[t.offset[h >> 10] + (h & 0x3FF)] + t.exponent[h >> 10];
    return std::bit_cast<float>(bits);
}

// Extra mantissa bits are cut off, not rounded.
uint16_t FloatToHalf(float value) {
    const ConversionTables& t = Tables();
    const uint32_t f = std::bit_cast<uint32_t>(value);
    const uint32_t i = (f >> 23) & 0x1FF;
    const auto h = static_cast<uint16_t>(t.base[i] + ((f & 0x007FFFFFu) >> t.shift[i]));
    // Overflow and infinity become the largest finite half of the same sign: 70000 gives 0x7BFF,
    // which is 65504.
    if (h == 0x7C00) return 0x7BFF;
    if (h == 0xFC00) return 0xFBFF;
    return h;
}

// Negative codes grow with magnitude, so they are counted down: k = 0 gives 0xFBFF (-65504), 31743
// gives -0, 31744 gives +0 and 63487 gives 0x7BFF (65504).
uint16_t HalfCodeAt(uint32_t k) {
    return static_cast<uint16_t>(k <= 31743 ? 64511 - k : k - 31744);
}

void FillIdentityTable(float* table) {
    for (uint32_t c = 0; c < kHalfTableSize; ++c) table[c] = HalfToFloat(static_cast<uint16_t>(c));
}

void FillQuantizedIdentityTable(uint16_t* table) {
    for (uint32_t c = 0; c < kHalfTableSize; ++c) {
        const float v = HalfToFloat(static_cast<uint16_t>(c)) * 65535.0f;
        // The negated test sends NaN and negatives to 0. Values are truncated: 0.5 gives 32767.
        table[c] = !(v > 0) ? 0 : v >= 65535.0f ? 65535 : static_cast<uint16_t>(v);
    }
}

// Returns the input at which the curve first passes 1, not the curve's value there. For the
// identity table that is 1.0009765625, the half just above 1.
float FirstValueAboveOne(const float* table) {
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t code = HalfCodeAt(k);
        if (table[code] > 1.0f) return HalfToFloat(code);
    }
    return 1.0f;
}

// Reads five x, y pairs. The negated comparison makes a NaN count as a change to the curve.
bool IsIdentityCurve(const float* p) {
    for (int i = 0; i < 5; ++i)
        if (!(std::fabs(p[2 * i] - p[2 * i + 1]) <= 1e-9f)) return false;
    return true;
}

void CurveTableFromPoints(float* table, uint32_t n, const float* points) {
    if (n < 2) {
        FillIdentityTable(table);
        return;
    }
    const std::vector<CurvePoint> c = ControlPoints(n, points);
    const std::vector<CurvePoint> s = SplineSamples(c, n, [](uint32_t) { return 32u; });
    const CurvePoint p0{points[0], points[1]}, p1{points[2], points[3]};
    const CurvePoint pl{points[2 * n - 2], points[2 * n - 1]}, pm{points[2 * n - 4], points[2 * n - 3]};
    // Beyond its ends the curve continues along the line through the first two or last two points;
    // NonZero guards against points with equal x.
    const float e0 = NonZero(p1.x - p0.x), e1 = NonZero(pl.x - pm.x);
    TabulateSamples(table, s, p0.x, p0.y, (p1.y - p0.y) / e0, pl.x, pl.y, (pl.y - pm.y) / e1);
}

void CurveSamplesFromPoints(float* out, uint32_t n, const float* points, uint32_t count) {
    // Leaves the output untouched for too few points, where CurveTableFromPoints falls back to the
    // identity.
    if (n < 2 || count == 0) return;
    const std::vector<CurvePoint> c = ControlPoints(n, points);
    const std::vector<CurvePoint> s = SplineSamples(c, n, [&](uint32_t k) {
        // Wide segments get about one sample per output entry: with count 1024, a span of 0.25
        // gives 256. The value is capped before the integer conversion to avoid overflow, then
        // held between 32 and 2^20.
        const float span = static_cast<float>(count + 1) * (c[k + 2].x - c[k + 1].x);
        const int64_t want = span > 1e9f ? int64_t{1000000000} : static_cast<int64_t>(span);
        return static_cast<uint32_t>(std::max<int64_t>(32, std::min<int64_t>(want, 1 << 20)));
    });
    size_t j = 0;
    for (uint32_t m = 0; m < count; ++m) {
        const float u = count > 1 ? static_cast<float>(m) / static_cast<float>(count - 1) : 0.0f;
        while (j < s.size() && u > s[j].x) ++j;
        const size_t hi = j == 0 ? 0 : j == s.size() ? s.size() - 1 : j;
        const size_t lo = hi == 0 ? 0 : hi - 1;
        out[m] = Between(u, s[lo].x, s[lo].y, s[hi].x, s[hi].y);
    }
}

// Entry 0 is p0 and entry 1023 is p1. The tangents also set the slopes beyond the ends, so neither
// may have a zero x.
void HermiteCurveTable(float* table, CurvePoint p0, CurvePoint m0, CurvePoint p1, CurvePoint m1) {
    std::vector<CurvePoint> s(1024);
    s[0] = p0;
    for (uint32_t i = 1; i < 1024; ++i) {
        const float t = static_cast<float>(i) / 1023.0f;
        const float t2 = t * t, t3 = t2 * t;
        const float h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = 3 * t2 - 2 * t3,
                    h11 = t3 - t2;
        s[i] = {h00 * p0.x + h10 * m0.x + h01 * p1.x + h11 * m1.x,
                h00 * p0.y + h10 * m0.y + h01 * p1.y + h11 * m1.y};
    }
    TabulateSamples(table, s, p0.x, p0.y, m0.y / m0.x, p1.x, p1.y, m1.y / m1.x);
}

void ContrastCurveTable(float* table, float contrast) {
    // Both ends share one tangent. Contrast 0 gives a straight line; 0.5 gives a slope of 0.667 at
    // the ends and 1.333 in the middle.
    const CurvePoint m{1.5f, 1.5f - contrast};
    HermiteCurveTable(table, {0, 0}, m, {1, 1}, m);
}

// First stores each input at the code of its output, then fills the gaps between. When several
// inputs give the same code, the last and largest one stays. Codes that are neither reached nor
// inside a filled gap keep their former contents.
void InvertTable(float* out, const float* in) {
    std::vector<uint16_t> reached;
    reached.reserve(kFiniteHalfCodes);
    for (uint32_t k = 0; k < kFiniteHalfCodes; ++k) {
        const uint16_t d = HalfCodeAt(k);
        const uint16_t f = FloatToHalf(in[d]);
        out[f] = HalfToFloat(d);
        if (reached.empty() || reached.back() != f) reached.push_back(f);
    }
    for (size_t i = 0; i + 1 < reached.size(); ++i) {
        const uint32_t a = reached[i], b = reached[i + 1];
        // Only rising code pairs span a gap to fill. Negative codes fall as values rise, so such
        // pairs are passed over.
        if (a >= b) continue;
        // The ends are read first because the loop writes out[a] again. Interpolation is even in
        // code steps, not in value: one step into a gap of four gives three quarters of the lower
        // end and one quarter of the upper.
        const float oa = out[a], ob = out[b];
        const float span = static_cast<float>(b - a);
        for (uint32_t l = 0; l < b - a; ++l) {
            const float w = static_cast<float>(l) / span;
            out[a + l] = oa * (1 - w) + ob * w;
        }
    }
}

}  // namespace V3DSDK
