// The nine layouts a software decode writes its picture in, and the writers that scale, pack
// and place one pixel (or, for the 12-bit packed layout, one pair) of output-table values.
#pragma once

#include <cstdint>

namespace V3DSDK {

enum OutputFormat : int32_t {
    Bgra8BottomUp = 8,       // "BR8B"
    BgraFloatBottomUp = 9,   // "BRFB"
    Rgb16Planar = 10,        // "RB6P"
    Bgra8 = 13,              // "BRA8"
    Rgb16 = 14,              // "RB6I"
    RgbHalfFloat = 15,       // "RBHF"
    Bgr8 = 16,               // "BGR8"
    Rgb10Packed = 17,        // "DP0B"
    Bgr12Packed = 18,        // "BR12"
};

// One of the nine values.
bool IsOutputFormat(int32_t format);
// Bytes per pixel (formats 8 to 17; format 10 per sample of one plane); 0 for format 18 and
// unknown values.
uint32_t BytesPerPixel(int32_t format);
// The bytes of one row of `width` pixels with nothing between them (format 10: of one plane;
// format 18: whole pairs); 0 for unknown values.
uint64_t PackedRowBytes(int32_t format, uint32_t width);
// The bytes from one row to the next of a picture of `width` pixels written for a caller that
// asked for `stride` bytes a row: the stride, or the packed row when the stride is smaller
// (0 asks for packed rows).
uint64_t OutputRowBytes(int32_t format, uint32_t width, uint64_t stride);

// Where a writer puts its pixels: the buffer, picture width and height, the bytes from one row
// to the next (of each plane for format 10), and for format 10 the three plane starts (red,
// green, blue). Rows lie exactly `rowBytes` apart, whatever the format's pixel size, so a
// caller's buffer is filled at the stride it gave.
struct OutputPlacement {
    int32_t format = 0;
    uint8_t* base = nullptr;
    uint32_t width = 0, height = 0;
    uint64_t rowBytes = 0;
    uint8_t* planes[3] = {};
};

// The output values of one pixel: floats nominally in 0..1, or for format 15 the half-float
// entries themselves.
struct OutputValues {
    float v[3];       // red, green, blue
    uint16_t half[3];
};

// Writes pixel (x, y) in any format but 18.
void WriteOutputPixel(const OutputPlacement& place, uint32_t x, uint32_t y, const OutputValues& p);
// Writes the pair holding pixels 2j and 2j + 1 of row y in format 18.
void WriteBgr12Pair(const OutputPlacement& place, uint32_t j, uint32_t y, const OutputValues& even,
                    const OutputValues& odd);
// A picture whose pixels were written in its first `width` columns and `height` rows only:
// each later column gets the pixels of column width − 1 (format 18, whose rows hold whole
// pairs, has none), each later row the pixels of row height − 1.
void RepeatOutputEdges(const OutputPlacement& place, uint32_t width, uint32_t height);

}  // namespace V3DSDK
