/*
 * Mixes two 16-bit RGB exposures of a frame into one packed output image and computes lookup
 * tables for the table-driven variant. Both kernels hand a per-pixel function to Blend, which
 * walks the frame and passes three channel values, already at the output's width, to PutPixel or
 * PutPair. No state survives a call, and a format index outside the enum writes nothing. The table
 * functions stand apart from the kernels and work on half codes.
 */
#include "reelgate/v3dsdk/colour/HdrBlend.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "reelgate/v3dsdk/colour/HalfTables.h"
#include "reelgate/v3dsdk/colour/TransferCurves.h"

namespace V3DSDK {

namespace {

// Writes pixel i of a run in the format's layout; v holds red, green, blue already scaled to
// the format's width (or half codes for index 0, 16-bit values for index 1).
void PutPixel(uint8_t* out, uint64_t i, int32_t format, const uint32_t v[3]) {
    switch (format) {
    case kBlendRgbHalf:
    case kBlendRgb16: {
        uint8_t* p = out + 6 * i;
        for (int c = 0; c < 3; ++c) {
            p[2 * c] = static_cast<uint8_t>(v[c]);
            p[2 * c + 1] = static_cast<uint8_t>(v[c] >> 8);
        }
        break;
    }
    case kBlendBgr8: {
        uint8_t* p = out + 3 * i;
        p[0] = static_cast<uint8_t>(v[2]), p[1] = static_cast<uint8_t>(v[1]), p[2] = static_cast<uint8_t>(v[0]);
        break;
    }
    case kBlendBgra8: {
        uint8_t* p = out + 4 * i;
        p[0] = static_cast<uint8_t>(v[2]), p[1] = static_cast<uint8_t>(v[1]), p[2] = static_cast<uint8_t>(v[0]);
        p[3] = 255;
        break;
    }
    case kBlendRgb10: {
        uint8_t* p = out + 4 * i;
        // Red sits in the top ten bits and the lowest two bits stay zero. The bytes are then
        // stored high first whatever the host's byte order: red 1023 with green and blue 0 gives
        // 0xFFC00000, stored as FF C0 00 00.
        const uint32_t w = (v[0] & 0x3FF) << 22 | (v[1] & 0x3FF) << 12 | (v[2] & 0x3FF) << 2;
        p[0] = static_cast<uint8_t>(w >> 24), p[1] = static_cast<uint8_t>(w >> 16);
        p[2] = static_cast<uint8_t>(w >> 8), p[3] = static_cast<uint8_t>(w);
        break;
    }
    default: break;
    }
}

// Two pixels of the 12-bit format in nine bytes.
void PutPair(uint8_t* out, uint64_t pair, const uint32_t first[3], const uint32_t second[3]) {
    uint8_t* p = out + 9 * pair;
    const uint32_t b0 = first[2] & 0xFFF, g0 = first[1] & 0xFFF, r0 = first[0] & 0xFFF;
    const uint32_t b1 = second[2] & 0xFFF, g1 = second[1] & 0xFFF, r1 = second[0] & 0xFFF;
    // The six 12-bit values form one continuous bit string, high bits first, in the order blue,
    // green, red of each pixel. With b0 = 0xABC and g0 = 0x123 the first three bytes are AB C1 23.
    p[0] = static_cast<uint8_t>(b0 >> 4);
    p[1] = static_cast<uint8_t>((b0 & 15) << 4 | g0 >> 8);
    p[2] = static_cast<uint8_t>(g0);
    p[3] = static_cast<uint8_t>(r0 >> 4);
    p[4] = static_cast<uint8_t>((r0 & 15) << 4 | b1 >> 8);
    p[5] = static_cast<uint8_t>(b1);
    p[6] = static_cast<uint8_t>(g1 >> 4);
    p[7] = static_cast<uint8_t>((g1 & 15) << 4 | r1 >> 8);
    p[8] = static_cast<uint8_t>(r1);
}

// Runs `pixel(i, v)` (which fills the three output values of pixel i) over every pixel and
// packs the results; the 12-bit format leaves an odd last pixel unwritten.
template <typename Pixel>
void Blend(void* output, uint64_t pixels, int32_t format, Pixel pixel) {
    auto* out = static_cast<uint8_t*>(output);
    if (format == kBlendBgr12) {
        // Pairs are counted over the whole frame, not per row, so with an odd width a pair can
        // hold the end of one row and the start of the next.
        for (uint64_t j = 0; j + 1 < pixels; j += 2) {
            uint32_t first[3], second[3];
            pixel(j, first);
            pixel(j + 1, second);
            PutPair(out, j / 2, first, second);
        }
        return;
    }
    if (format < kBlendRgbHalf || format > kBlendRgb10) return;
    for (uint64_t i = 0; i < pixels; ++i) {
        uint32_t v[3];
        pixel(i, v);
        PutPixel(out, i, format, v);
    }
}

// The default serves the 12-bit format. Half output also lands there, but BlendSimple does not use
// the scale for it.
double FullScale(int32_t format) {
    switch (format) {
    case kBlendRgb16: return 65535;
    case kBlendBgr8:
    case kBlendBgra8: return 255;
    case kBlendRgb10: return 1023;
    default: return 4095;
    }
}

}  // namespace

void BlendSimple(void* output, const uint16_t* a, const uint16_t* x, uint32_t width,
                 uint32_t height, int32_t format, float bias) {
    if (!output || !a || !x || width == 0 || height == 0) return;
    // NaN is caught first because clamp's comparisons would let it through into both weights; it
    // counts as equal weight.
    bias = std::isnan(bias) ? 0.0f : std::clamp(bias, -1.0f, 1.0f);
    // The weights add up to 1, so mixing two values in 0..1 stays in that range up to rounding. A
    // bias of 0.5 gives 0.75 for a and 0.25 for x.
    const float wa = 0.5f + bias / 2, wx = 0.5f - bias / 2;
    // Widened before multiplying, so a large frame does not wrap in 32 bits.
    const uint64_t pixels = uint64_t{width} * height;
    const double scale = FullScale(format);
    Blend(output, pixels, format, [&](uint64_t i, uint32_t v[3]) {
        for (int c = 0; c < 3; ++c) {
            const uint16_t av = a[3 * i + c], xv = x[3 * i + c];
            if (format == kBlendRgbHalf) {
                // The mix is made on the values the codes stand for; averaging the codes
                // themselves would not be linear.
                v[c] = FloatToHalf(wa * HalfToFloat(av) + wx * HalfToFloat(xv));
            } else {
                const float qa = static_cast<float>(av) / 65535.0f, qx = static_cast<float>(xv) / 65535.0f;
                const double m = static_cast<double>(wa) * qa + static_cast<double>(wx) * qx;
                // Truncates rather than rounds: two inputs of 32768 in the 10-bit format give
                // about 511.51, stored as 511.
                v[c] = static_cast<uint32_t>(scale * m);
            }
        }
    });
}

void BlendZadevOruviv(void* output, const uint16_t* a, const uint16_t* x, uint32_t width,
                      uint32_t height, int32_t format, float bias, const ZadevOruvivTablesView& t) {
    if (!output || !a || !x || width == 0 || height == 0) return;
    const uint16_t* channels[3] = {t.D, t.E, t.F};
    const uint64_t pixels = uint64_t{width} * height;
    Blend(output, pixels, format, [&](uint64_t i, uint32_t v[3]) {
        for (int c = 0; c < 3; ++c) {
            // V turns each exposure's code into a float, and the sum is made a half code again so
            // that it can index T0. All later steps are 16-bit lookups, each result being the next
            // table's index.
            const uint16_t s = FloatToHalf(t.V[a[3 * i + c]] + t.V[x[3 * i + c]]);
            if (format == kBlendRgbHalf) {
                v[c] = t.T0[s];
                continue;
            }
            uint16_t k = t.T0[s];
            // T1 is skipped at a bias of 1 or more, the same range in which LogBlendTable writes
            // nothing.
            if (bias < 1) k = t.T1[k];
            k = channels[c][k];
            // T2 yields 16-bit values, and the shifts below keep their top 8, 10 or 12 bits:
            // 0xFFFF becomes 255, 1023 or 4095.
            const uint16_t o = t.T2[k];
            switch (format) {
            case kBlendRgb16: v[c] = o; break;
            case kBlendBgr8:
            case kBlendBgra8: v[c] = o >> 8; break;
            case kBlendRgb10: v[c] = o >> 6; break;
            default: v[c] = o >> 4; break;
            }
        }
    });
}

void ExposureCodeTable(uint32_t* table, float a, float b) {
    for (uint32_t i = 0; i < kHalfTableSize; ++i) {
        const float v = HalfToFloat(static_cast<uint16_t>(i));
        const float e = (v > 0 ? b + v / a : b + v) * 65535;
        // The negated test also sends NaN to 0. Both limits are tested before the cast, since
        // converting a float outside the integer's range is undefined. With a = 2 and b = 0, the
        // value 1 gives 32767.5, stored as 32767.
        table[i] = !(e > 0) ? 0 : e >= 65535 ? 65535 : static_cast<uint32_t>(e);
    }
}

bool MotionBlendTables(float* L, uint16_t* T, float gain, float stops) {
    std::unique_ptr<float[]> B(new (std::nothrow) float[kHalfTableSize]);
    std::unique_ptr<float[]> N(new (std::nothrow) float[kHalfTableSize]);
    // Checked before the first write, so a failure leaves L and T untouched.
    if (!B || !N) return false;
    // Normalises the curve so that L is 0 at x = 0 and 0.5 at x = 1; two exposures that both read
    // 1 then add up to 1.
    const float denominator =
        1 - static_cast<float>(std::pow(static_cast<double>(kRollOffBase), -1.0));
    for (uint32_t i = 0; i < kHalfTableSize; ++i) {
        const float x = HalfToFloat(static_cast<uint16_t>(i));
        L[i] = 0.5f * (1 - static_cast<float>(std::pow(static_cast<double>(kRollOffBase),
                                                       -static_cast<double>(x)))) /
               denominator;
    }
    const float divisor = static_cast<float>(std::pow(2.0, static_cast<double>(stops)));
    for (uint32_t i = 0; i < kHalfTableSize; ++i) {
        const float x = HalfToFloat(static_cast<uint16_t>(i));
        // B is the sum the blend would see when the second exposure is 2^stops times darker: with
        // stops = 2 it adds L at x and L at x / 4.
        B[i] = L[i] + L[FloatToHalf(x / divisor)];
    }
    // InvertTable keeps entries outside the range B covers, and the fresh array is uninitialised,
    // so the identity must be filled in first.
    FillIdentityTable(N.get());
    InvertTable(N.get(), B.get());
    // Codes below 0x8000 have the sign bit clear and take the inverted curve, scaled so that a
    // gain of 800 means a factor of 1. The codes with the sign bit set map to themselves.
    for (uint32_t i = 0; i < 0x8000; ++i) T[i] = FloatToHalf((gain / 800) * N[i]);
    for (uint32_t i = 0x8000; i < kHalfTableSize; ++i) T[i] = static_cast<uint16_t>(i);
    return true;
}

void LogBlendTable(uint16_t* table, float bias) {
    if (!table || bias >= 1) return;
    // The limit matters for a bias below -1, where w stays at 1 and only the logarithm is left.
    const float w = std::clamp(0.5f - bias / 2, 0.0f, 1.0f);
    for (uint32_t i = 0; i < kHalfTableSize; ++i) {
        const float v = HalfToFloat(static_cast<uint16_t>(i));
        const float l = static_cast<float>(std::log10(static_cast<double>(v + 1)));
        // At bias 0, w is 0.5, so v = 9 gives 0.25 × 1 + 0.5 × 9 = 4.75.
        table[i] = FloatToHalf(w * 0.5f * l + (1 - w) * v);
    }
}

}  // namespace V3DSDK
