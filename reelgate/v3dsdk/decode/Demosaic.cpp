/*
 * Rebuilds full-resolution planes from the quarter-size planes in two steps that share the guide.
 * PrepareDemosaic must run first, because it sets the weights that InterpolateGreen reads and the
 * guide border that later reads reach into. InterpolateGreen then fills the guide's interior, and
 * UpsampleColour uses the finished guide to weight samples by likeness. The last two work on a
 * range of rows and write only the rows of that range, so separate bands do not overlap.
 */
#include "reelgate/v3dsdk/decode/Demosaic.h"

#include <algorithm>

#include "reelgate/v3dsdk/decode/FilterWeights.h"
#include "reelgate/v3dsdk/decode/HighlightCompression.h"

namespace V3DSDK {

namespace {

// Written by PrepareDemosaic without a lock and then only read, so preparation has to finish
// before any band starts.
DemosaicNormalisers normalisers;

// The range weight at the guide difference d.
inline float RangeAt(const float* T, int32_t d) { return T[4095 + std::clamp(d, -4095, 4095)]; }

// The sample kinds of a cell, by their offset inside it.
struct Site {
    int32_t y, x;
};
constexpr Site kGreen1{0, 0}, kRedDiff{0, 1}, kBlueDiff{1, 0}, kGreen2{1, 1};

}  // namespace

const DemosaicNormalisers& CurrentDemosaicNormalisers() { return normalisers; }

void PrepareDemosaic(int32_t W, int32_t H, uint16_t* guide, bool sixteenBit) {
    if (!normalisers.computed || normalisers.sixteenBit != sixteenBit) {
        FillNormalizedGaussian5x5(normalisers.k, 0.9f);
        float even = 0.0f, odd = 0.0f;
        // The remainder of a negative odd sum is −1, so testing against 0 sorts negative offsets
        // correctly too.
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                ((dy + dx) % 2 == 0 ? even : odd) += normalisers.k[(dy + 2) * 5 + dx + 2];
        normalisers.even = 1.0f / even;
        normalisers.odd = 1.0f / odd;
        // Brings a 16-bit source to the 12-bit scale that the range tables are indexed by: 65535 /
        // 16 is about 4095.
        if (sixteenBit) {
            normalisers.even *= 0.0625f;
            normalisers.odd *= 0.0625f;
        }
        normalisers.sixteenBit = sixteenBit;
        normalisers.computed = true;
    }
    const int64_t gw = 2 * int64_t{W}, gh = 2 * int64_t{H};
    for (int64_t y = 0; y < gh; ++y) {
        uint16_t* row = guide + y * gw;
        // These rows and the side columns below are exactly what InterpolateGreen leaves
        // unwritten. Upsampling at the first interior row, guide row 4, looks back to row 2, so
        // the border needs a defined value.
        if (y < 4 || y >= gh - 4) {
            std::fill(row, row + gw, uint16_t{1023});
        } else {
            std::fill(row, row + std::min<int64_t>(4, gw), uint16_t{1023});
            std::fill(row + std::max<int64_t>(0, gw - 4), row + gw, uint16_t{1023});
        }
    }
}

void InterpolateGreen(int32_t W, int32_t H, const uint16_t* green1, const uint16_t* green2,
                      uint16_t* guide, int32_t first, int32_t last, int32_t maximum) {
    const float* k = normalisers.k;
    const int64_t gw = 2 * int64_t{W};
    // Keeps the 5 × 5 window inside the planes: at r = 2 the guide row is 4 and the window starts
    // at row 2.
    first = std::max(first, 2);
    last = std::min(last, H - 2);
    // The green sample at full-resolution position (y, x) of the checkerboard.
    auto greenAt = [&](int32_t y, int32_t x) -> float {
        // The caller passes only positions whose row and column have equal parity, so an even row
        // means green 1 and an odd row green 2. Position (5, 7) reads green 2 at (2, 3).
        if ((y & 1) == 0) return green1[int64_t{y / 2} * W + x / 2];
        return green2[int64_t{(y - 1) / 2} * W + (x - 1) / 2];
    };
    for (int32_t r = first; r < last; ++r)
        for (int32_t c = 2; c < W - 2; ++c)
            for (const Site s : {kGreen1, kRedDiff, kBlueDiff, kGreen2}) {
                const int32_t sy = 2 * r + s.y, sx = 2 * c + s.x;
                // At a green site the samples fall on the 13 even offsets, at a colour site on the
                // 12 odd ones. Each set needs its own normaliser to keep a flat area at its level.
                const bool greenSite = ((s.y + s.x) & 1) == 0;
                float sum = 0.0f;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        // Green lies where the full-resolution row and column have the same parity.
                        if (((sy + dy + sx + dx) & 1) != 0) continue;
                        sum += k[(dy + 2) * 5 + dx + 2] * greenAt(sy + dy, sx + dx);
                    }
                const float value = sum * (greenSite ? normalisers.even : normalisers.odd);
                guide[int64_t{sy} * gw + sx] = static_cast<uint16_t>(SaturateFloatNonNegative(value, maximum));
            }
}

void UpsampleColour(int32_t W, int32_t H, const float* k, const float* T,
                    const uint16_t* redDiff, const uint16_t* green1, const uint16_t* blueDiff,
                    const uint16_t* green2, const uint16_t* guide, uint16_t* outRedDiff,
                    uint16_t* outGreen, uint16_t* outBlueDiff, int32_t first, int32_t last,
                    bool sixteenBit) {
    // Raises 12-bit samples to the 16-bit output scale, so 4095 becomes 65520; 16-bit samples pass
    // at their own scale.
    const float C = sixteenBit ? 1.0f : 16.0f;
    const int64_t gw = 2 * int64_t{W};
    const int64_t ow = 2 * int64_t{W - 4};
    first = std::max(first, 2);
    last = std::min(last, H - 2);

    struct Source {
        const uint16_t* plane;
        Site site;
    };
    // One pass: every sample of the sources inside the 5 × 5 window of each site.
    auto pass = [&](std::initializer_list<Source> sources, uint16_t* out) {
        for (int32_t r = first; r < last; ++r)
            for (int32_t c = 2; c < W - 2; ++c)
                for (const Site s : {kGreen1, kRedDiff, kBlueDiff, kGreen2}) {
                    const int32_t sy = 2 * r + s.y, sx = 2 * c + s.x;
                    const int32_t centre = guide[int64_t{sy} * gw + sx];
                    float num = 0.0f, den = 0.0f;
                    for (const Source& src : sources)
                        for (int32_t i = -1; i <= 1; ++i)
                            for (int32_t j = -1; j <= 1; ++j) {
                                const int32_t py = 2 * (r + i) + src.site.y;
                                const int32_t px = 2 * (c + j) + src.site.x;
                                const int32_t dy = py - sy, dx = px - sx;
                                // The 3 × 3 cells around the site cover the whole window but also
                                // reach offset 3, which has no kernel entry. For red at a green 1
                                // site, the column offsets are −1, 1 and 3; the last is dropped,
                                // leaving 6 samples.
                                if (dy < -2 || dy > 2 || dx < -2 || dx > 2) continue;
                                const float w = k[(dy + 2) * 5 + dx + 2] *
                                                RangeAt(T, centre - guide[int64_t{py} * gw + px]);
                                const float X = src.plane[int64_t{r + i} * W + c + j];
                                num += w * X * C;
                                den += w;
                            }
                    // A window whose weights all vanish gives NaN, which reads as 0.
                    out[int64_t{2 * (r - 2) + s.y} * ow + 2 * (c - 2) + s.x] =
                        static_cast<uint16_t>(SaturateFloatNonNegative(num / den, 65535));
                }
    };
    pass({{redDiff, kRedDiff}}, outRedDiff);
    // Both green planes go into one weighted mean, so a green site draws on 9 samples of its own
    // plane and 4 of the other.
    pass({{green1, kGreen1}, {green2, kGreen2}}, outGreen);
    pass({{blueDiff, kBlueDiff}}, outBlueDiff);
}

}  // namespace V3DSDK
