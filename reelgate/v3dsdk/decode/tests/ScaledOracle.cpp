/*
 * Computes the expected bytes of a decoded picture directly from its component planes.
 * ExpectedPicture takes each pixel through ExpectedCodes, the shared TransformPixel and PackPixel
 * in turn, so a comparison checks the codes and layouts independently but not the colour transform
 * itself. The curve is acquired once for the picture and released after the last pixel.
 * PictureBytes sets the size that PackPixel's offsets rely on, so the two must agree for each
 * format.
 */
#include "reelgate/v3dsdk/decode/tests/ScaledOracle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "reelgate/v3dsdk/colour/CurveTableCache.h"
#include "reelgate/v3dsdk/decode/TransformPixel.h"

namespace reelgate_test {

namespace {

uint32_t Scaled(float v, uint32_t full) {
    // Cuts the fraction off: 0.5 × 255 gives 127. The step through int32_t keeps negative values
    // defined; they wrap, and callers mask or narrow the result.
    return static_cast<uint32_t>(static_cast<int32_t>(std::trunc(double{v} * full)));
}

int64_t Clamp16(int64_t v) { return std::clamp<int64_t>(v, 0, 65535); }

}  // namespace

size_t PictureBytes(int32_t format, uint32_t w, uint32_t h) {
    const size_t n = size_t{w} * h;
    switch (format) {
    case 8: case 13: case 17: return 4 * n;
    case 9: return 16 * n;
    case 10: return 6 * n;
    case 14: case 15: return 6 * n;
    case 16: return 3 * n;
    // Only whole pairs take room: width 5 gives 2 × 9 = 18 bytes a row.
    case 18: return size_t{w / 2} * 9 * h;
    default: return 0;
    }
}

void ExpectedCodes(int32_t v0, int32_t v1, int32_t v2, bool precise, int32_t format,
                   uint16_t codes[3]) {
    if (!precise) {
        // The engine's 16-bit samples are (v - 2048) * 2.
        const int32_t s0 = (v0 - 2048) * 2, s1 = (v1 - 2048) * 2, s2 = (v2 - 2048) * 2;
        // For a 12-bit v0 this gives v0 back. The other two are v0 + 2 × difference - 4096,
        // wrapped to 16 bits and not limited: samples 4095, 0 and 2048 give blue 65535.
        const int32_t g = ((s0 + 4096) >> 1) & 0xFFFF;
        codes[1] = static_cast<uint16_t>(g);
        codes[2] = static_cast<uint16_t>((g + 2 * ((s1 + 4096) >> 1) - 4096) & 0xFFFF);
        codes[0] = static_cast<uint16_t>((g + 2 * ((s2 + 4096) >> 1) - 4096) & 0xFFFF);
        return;
    }
    // Float samples (v - 2048) / 4096.
    auto t = [](int32_t v) {
        const float f = static_cast<float>(v - 2048) / 4096.0f;
        // Sample 2048 is 0.0 and gives 32767; sample 4095 gives 65519.
        return static_cast<int64_t>(std::trunc(65535.0 * (double{f} + 0.5)));
    };
    int64_t t0 = t(v0), t1 = t(v1), t2 = t(v2);
    // Limiting before the sums matters only for samples outside the 12-bit range, as those inside
    // give 0 to 65519.
    if (format == 8 || format == 13 || format == 16) t0 = Clamp16(t0), t1 = Clamp16(t1), t2 = Clamp16(t2);
    codes[1] = static_cast<uint16_t>(Clamp16(t0));
    // Mid grey gives 32767 + 65534 - 65536 = 32765, two below its green.
    codes[2] = static_cast<uint16_t>(Clamp16(t0 + 2 * t1 - 65536));
    codes[0] = static_cast<uint16_t>(Clamp16(t0 + 2 * t2 - 65536));
}

void PackPixel(std::vector<uint8_t>& out, int32_t format, uint32_t w, uint32_t h, uint32_t x,
               uint32_t y, const float v[3], const uint16_t half[3]) {
    const size_t i = size_t{y} * w + x;
    // Formats 8 and 9 are stored bottom row first, so y = 0 lands in row h - 1.
    const size_t flipped = size_t{h - 1 - y} * w + x;
    auto le16 = [&](size_t at, uint32_t value) {
        out[at] = static_cast<uint8_t>(value);
        out[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    switch (format) {
    case 8:
    case 13: {
        uint8_t* p = &out[4 * (format == 8 ? flipped : i)];
        p[0] = static_cast<uint8_t>(Scaled(v[2], 255));
        p[1] = static_cast<uint8_t>(Scaled(v[1], 255));
        p[2] = static_cast<uint8_t>(Scaled(v[0], 255));
        p[3] = 255;
        break;
    }
    case 9: {
        const float f[4] = {v[2], v[1], v[0], 1.0f};
        std::memcpy(&out[16 * flipped], f, 16);
        break;
    }
    case 10:
        // Planes follow each other in red, green, blue order, each w × h samples long.
        for (int k = 0; k < 3; ++k) le16(2 * (static_cast<size_t>(k) * w * h + i), Scaled(v[k], 65535) & 0xFFFF);
        break;
    case 14:
        for (int k = 0; k < 3; ++k) le16(6 * i + 2 * k, Scaled(v[k], 65535) & 0xFFFF);
        break;
    case 15:
        for (int k = 0; k < 3; ++k) le16(6 * i + 2 * k, half[k]);
        break;
    case 16:
        out[3 * i] = static_cast<uint8_t>(Scaled(v[2], 255));
        out[3 * i + 1] = static_cast<uint8_t>(Scaled(v[1], 255));
        out[3 * i + 2] = static_cast<uint8_t>(Scaled(v[0], 255));
        break;
    case 17: {
        const uint32_t word = (Scaled(v[0], 1023) & 1023) << 22 | (Scaled(v[1], 1023) & 1023) << 12 |
                              (Scaled(v[2], 1023) & 1023) << 2;
        // The word is stored high byte first, whatever the machine's byte order.
        for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(word >> (24 - 8 * b));
        break;
    }
    case 18: {
        // Twelve-bit values most significant bit first: blue, green, red of the even pixel,
        // then of the odd one.
        const size_t pair = size_t{y} * (w / 2) + x / 2;
        // The last column of an odd width has no pair. Without this exit, x = 4 at width 5 would
        // land in the next row's first pair, or past the buffer on the last row.
        if (x / 2 >= w / 2) break;
        const uint32_t vals[3] = {Scaled(v[2], 4095) & 4095, Scaled(v[1], 4095) & 4095,
                                  Scaled(v[0], 4095) & 4095};
        for (int k = 0; k < 3; ++k) {
            // The odd pixel starts at bit 36, in the middle of byte 4, which it shares with the
            // even one.
            const uint32_t bit = (x & 1) * 36 + 12 * k;
            for (int b = 0; b < 12; ++b) {
                const uint32_t at = bit + b;
                uint8_t& byte = out[9 * pair + at / 8];
                const uint8_t mask = static_cast<uint8_t>(0x80 >> (at % 8));
                // Clearing as well as setting bits leaves the other pixel's half of a shared byte
                // intact and makes earlier contents irrelevant.
                if (vals[k] & (0x800 >> b)) byte |= mask; else byte &= static_cast<uint8_t>(~mask);
            }
        }
        break;
    }
    default:
        break;
    }
}

std::vector<uint8_t> ExpectedPicture(const Planes& planes, int32_t format, int32_t pipelineVersion,
                                     const V3DSDK::ColorTables& tables, float drx) {
    const uint32_t w = planes.width, h = planes.height;
    std::vector<uint8_t> out(PictureBytes(format, w, h), 0);
    const bool precise = pipelineVersion >= 3;
    const uint8_t key = precise ? 1 : 0;
    const float* curve = V3DSDK::CurveTableCache::Acquire(&key);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t{y} * w + x;
            uint16_t codes[3];
            ExpectedCodes(planes.components[0][i], planes.components[1][i], planes.components[2][i],
                          precise, format, codes);
            const V3DSDK::TransformedPixel t = V3DSDK::TransformPixel(
                codes[0], codes[1], codes[2], pipelineVersion, curve, tables, drx);
            uint16_t half[3];
            for (int k = 0; k < 3; ++k)
                half[k] = reinterpret_cast<const uint16_t*>(tables.outputTables[k])[t.index[k]];
            PackPixel(out, format, w, h, x, y, t.value, half);
        }
    V3DSDK::CurveTableCache::Release(curve);
    return out;
}

}  // namespace reelgate_test
