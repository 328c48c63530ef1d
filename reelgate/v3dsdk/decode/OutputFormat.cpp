/*
 * Packs colour values, nominally 0 to 1, into the bytes of the numbered output formats and works
 * out their row sizes. WriteOutputPixel stores one pixel at a time, except in format 18, whose
 * pixels share bytes and go through WriteBgr12Pair two at a time. RepeatOutputEdges runs after the
 * picture is written, since it copies finished pixels and rows. Formats 8 and 9 store the bottom
 * row first.
 */
#include "reelgate/v3dsdk/decode/OutputFormat.h"

#include <cstring>

namespace V3DSDK {

namespace {

// truncate(full × v); values outside 0..1 keep the low bits of the width (left open).
uint32_t Scale(float v, uint32_t full) {
    const double s = double{v} * full;
    // Written so that NaN fails the test too and gives 0, as converting it or an oversized value
    // to an integer is undefined. In range, 0.5 at full scale 255 is 127.5 and becomes 127.
    if (!(s > -2147483648.0 && s < 2147483648.0)) return 0;
    return static_cast<uint32_t>(static_cast<int32_t>(s));
}

// Stores the low byte first whatever the machine's byte order.
void Store16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool IsOutputFormat(int32_t f) {
    switch (f) {
    case 8: case 9: case 10: case 13: case 14: case 15: case 16: case 17: case 18: return true;
    default: return false;
    }
}

// Format 10 counts the bytes in one of its planes. Format 18 gives 0, because its pixels do not
// fill whole bytes.
uint32_t BytesPerPixel(int32_t f) {
    switch (f) {
    case 8: case 13: case 17: return 4;
    case 9: return 16;
    case 10: return 2;
    case 14: case 15: return 6;
    case 16: return 3;
    default: return 0;
    }
}

uint64_t PackedRowBytes(int32_t f, uint32_t width) {
    // Two pixels take nine bytes, and an odd last column takes none: width 5 gives 18.
    if (f == 18) return uint64_t{width / 2} * 9;
    return uint64_t{width} * BytesPerPixel(f);
}

// A stride too small for a packed row, zero included, is replaced by the packed size.
uint64_t OutputRowBytes(int32_t f, uint32_t width, uint64_t stride) {
    const uint64_t packed = PackedRowBytes(f, width);
    return stride > packed ? stride : packed;
}

namespace {

// Where row y of the picture lies in the buffer: the bottom-up layouts hold the last row first.
uint64_t RowOffset(const OutputPlacement& o, uint32_t y) {
    // With a height of 1080, picture row 0 of formats 8 and 9 lies at buffer row 1079.
    const uint64_t row = o.format == 8 || o.format == 9 ? uint64_t{o.height} - 1 - y : y;
    return row * o.rowBytes;
}

}  // namespace

void WriteOutputPixel(const OutputPlacement& o, uint32_t x, uint32_t y, const OutputValues& p) {
    const uint32_t bpp = BytesPerPixel(o.format);
    const uint64_t row = o.format == 8 || o.format == 9 ? uint64_t{o.height} - 1 - y : y;
    uint8_t* d = o.base + row * o.rowBytes + uint64_t{x} * bpp;
    switch (o.format) {
    case 8:
    case 13:
        d[0] = static_cast<uint8_t>(Scale(p.v[2], 255));
        d[1] = static_cast<uint8_t>(Scale(p.v[1], 255));
        d[2] = static_cast<uint8_t>(Scale(p.v[0], 255));
        d[3] = 255;
        break;
    case 9: {
        const float f[4] = {p.v[2], p.v[1], p.v[0], 1.0f};
        std::memcpy(d, f, 16);
        break;
    }
    case 10:
        for (int k = 0; k < 3; ++k)
            Store16(o.planes[k] + uint64_t{y} * o.rowBytes + uint64_t{x} * 2, Scale(p.v[k], 65535));
        break;
    case 14:
        for (int k = 0; k < 3; ++k) Store16(d + 2 * k, Scale(p.v[k], 65535));
        break;
    case 15:
        for (int k = 0; k < 3; ++k) Store16(d + 2 * k, p.half[k]);
        break;
    case 16:
        d[0] = static_cast<uint8_t>(Scale(p.v[2], 255));
        d[1] = static_cast<uint8_t>(Scale(p.v[1], 255));
        d[2] = static_cast<uint8_t>(Scale(p.v[0], 255));
        break;
    case 17: {
        const uint32_t R = Scale(p.v[0], 1023) & 1023, G = Scale(p.v[1], 1023) & 1023,
                       B = Scale(p.v[2], 1023) & 1023;
        // Red, green and blue fill the word from the top down, leaving the two lowest bits zero,
        // and the highest byte is stored first. Full red alone gives FF C0 00 00.
        const uint32_t w = R << 22 | G << 12 | B << 2;
        d[0] = static_cast<uint8_t>(w >> 24);
        d[1] = static_cast<uint8_t>(w >> 16);
        d[2] = static_cast<uint8_t>(w >> 8);
        d[3] = static_cast<uint8_t>(w);
        break;
    }
    default:
        break;
    }
}

// j counts pairs, not pixels, so each step moves nine bytes; e is the first pixel and d2 the
// second.
void WriteBgr12Pair(const OutputPlacement& o, uint32_t j, uint32_t y, const OutputValues& e,
                    const OutputValues& d2) {
    uint8_t* d = o.base + uint64_t{y} * o.rowBytes + uint64_t{j} * 9;
    const uint32_t B0 = Scale(e.v[2], 4095) & 4095, G0 = Scale(e.v[1], 4095) & 4095,
                   R0 = Scale(e.v[0], 4095) & 4095;
    const uint32_t B1 = Scale(d2.v[2], 4095) & 4095, G1 = Scale(d2.v[1], 4095) & 4095,
                   R1 = Scale(d2.v[0], 4095) & 4095;
    // Six 12-bit values are laid end to end, high bits first. B0 = 0xABC and G0 = 0x123 give AB C1
    // 23.
    d[0] = static_cast<uint8_t>(B0 >> 4);
    d[1] = static_cast<uint8_t>((B0 & 15) << 4 | G0 >> 8);
    d[2] = static_cast<uint8_t>(G0 & 255);
    d[3] = static_cast<uint8_t>(R0 >> 4);
    d[4] = static_cast<uint8_t>((R0 & 15) << 4 | B1 >> 8);
    d[5] = static_cast<uint8_t>(B1 & 255);
    d[6] = static_cast<uint8_t>(G1 >> 4);
    d[7] = static_cast<uint8_t>((G1 & 15) << 4 | R1 >> 8);
    d[8] = static_cast<uint8_t>(R1 & 255);
}

void RepeatOutputEdges(const OutputPlacement& o, uint32_t width, uint32_t height) {
    // An empty picture has no edge to copy, and width - 1 or height - 1 would wrap.
    if (!IsOutputFormat(o.format) || width == 0 || height == 0) return;
    width = width < o.width ? width : o.width;
    height = height < o.height ? height : o.height;
    // Format 10 is three planes of one sample a pixel, the others one plane.
    uint8_t* const single[1] = {o.base};
    uint8_t* const* planes = o.format == 10 ? o.planes : single;
    const int count = o.format == 10 ? 3 : 1;
    const uint32_t bpp = BytesPerPixel(o.format);
    for (int k = 0; k < count; ++k) {
        if (!planes[k]) continue;
        // Format 18 has no size per pixel, so only its rows are repeated.
        if (bpp)
            for (uint32_t y = 0; y < height; ++y) {
                uint8_t* row = planes[k] + RowOffset(o, y);
                for (uint32_t x = width; x < o.width; ++x)
                    std::memcpy(row + uint64_t{x} * bpp, row + uint64_t{width - 1} * bpp, bpp);
            }
        // Rows follow columns, so the copied last row already has its right edge filled. Only
        // packed bytes are copied, which leaves any stride padding alone.
        const uint64_t bytes = PackedRowBytes(o.format, o.width);
        for (uint32_t y = height; y < o.height; ++y)
            std::memcpy(planes[k] + RowOffset(o, y), planes[k] + RowOffset(o, height - 1), bytes);
    }
}

}  // namespace V3DSDK
