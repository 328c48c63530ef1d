// The output conversion kernels of the full- and half-resolution sinks: three decoded planes
// (red difference, green, blue difference; 16-bit scale, row stride = width) become pixels of
// one of the nine output layouts. Per pixel: red and blue rebuilt from green and the
// differences, the decode curve, the optional highlight compression, the 3 × 4 matrix (summed
// in single precision) and the output curves. Each kernel converts the rows [first, last).
//
// The sharpening entries first sharpen the band's green rows against a blur of the whole green
// plane (`BlurGreen5x5`, finished before any band sharpens) and then convert the band.
#pragma once

#include <cstdint>

namespace V3DSDK {

struct ColorTables;

// The inputs every kernel shares, in the order the kernels take them.
struct KernelInputs {
    uint8_t* output = nullptr;        // the buffer (all formats but 10)
    uint8_t* planes[3] = {};          // format 10: red, green, blue planes
    int32_t width = 0, height = 0;
    // The rows of the picture in the output, from which the bottom-up layouts count theirs
    // (height, or one more for an odd picture the sink finishes); 0: height.
    int32_t pictureHeight = 0;
    const uint16_t* redDiff = nullptr;
    const uint16_t* green = nullptr;
    const uint16_t* blueDiff = nullptr;
    uint64_t rowBytes = 0;            // from one output row to the next; 0: packed rows
    int32_t format = 0;
    const void* curves[3] = {};       // red, green, blue output curves (16-bit for format 15)
    float matrix[12] = {};            // rows of (c0, c1, c2, offset)
    float highlight[6] = {};          // output maxima of red, green, blue, then reciprocals
    float amount = 0;                 // highlight compression when above 0
    bool sixteenBit = false;          // 16-bit source; else 12-bit

    // Curves, matrix and highlight parameters from a colour table set.
    void TakeTables(const ColorTables& tables);
};

// The red, green and blue output-curve indices of one pixel (steps 1 to 4), given the decode
// curve for the source depth.
void OutputIndices(const KernelInputs& in, const float* decodeCurve, uint16_t g, uint16_t dR,
                   uint16_t dB, int32_t index[3]);

// The nine kernels; each borrows the decode curve for its depth from the curve-table cache
// and returns what the release reports (1 when it was given back).
uint8_t ConvertToBgra8BottomUp(const KernelInputs& in, int32_t first, int32_t last);
uint8_t ConvertToBgraFloatBottomUp(const KernelInputs& in, int32_t first, int32_t last);
uint8_t ConvertToPlanarRgb16(const KernelInputs& in, int32_t first, int32_t last);
uint8_t ConvertToBgra8(const KernelInputs& in, int32_t first, int32_t last);
// Two pixels per step; an odd width's last pixel is written on its own.
uint8_t ConvertToRgb16(const KernelInputs& in, int32_t first, int32_t last);
uint8_t ConvertToRgbHalfFloat(const KernelInputs& in, int32_t first, int32_t last);
uint8_t ConvertToBgr8(const KernelInputs& in, int32_t first, int32_t last);
uint8_t ConvertToRgb10(const KernelInputs& in, int32_t first, int32_t last);
// Whole pairs only: a row of the layout has no room for a lone pixel, so an odd width's last
// pixel is not converted and nothing is read or written past a row.
uint8_t ConvertToBgr12(const KernelInputs& in, int32_t first, int32_t last);
// The kernel of `in.format`; formats without a kernel write nothing (0).
uint8_t ConvertRows(const KernelInputs& in, int32_t first, int32_t last);

// The blur of the green plane for rows [first, last) into scratch ((width + 8) × (height + 8),
// border 4): the 5 × 5 kernel over full windows; the outermost ring keeps the sample; the
// second ring, whose window reaches past the image, takes the kernel-weighted mean over the
// part of the window inside the image.
void BlurGreen5x5(int32_t width, int32_t height, const float* kernel, const uint16_t* green,
                  uint16_t* scratch, int32_t first, int32_t last);
// Rows [first, last) of the green plane: a sample farther than trunc(factor × 255) from its
// blur is pushed away from it by amount × the difference, limited to 0..65535.
void SharpenGreen(int32_t width, int32_t height, int32_t amount, float thresholdFactor,
                  uint16_t* green, const uint16_t* scratch, int32_t first, int32_t last);

// The sharpening entries: `SharpenGreen` for the band, then the format's kernel for the band.
struct SharpenInputs {
    int32_t amount = 1;
    float thresholdFactor = 1.0f;
    uint16_t* green = nullptr;          // the kernel's green plane, written in place
    const uint16_t* scratch = nullptr;  // the finished blur
};
uint8_t SharpenAndConvertToBgra8BottomUp(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);
uint8_t SharpenAndConvertToBgraFloatBottomUp(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);
uint8_t SharpenAndConvertToPlanarRgb16(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);
uint8_t SharpenAndConvertToBgra8(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);
uint8_t SharpenAndConvertToRgb16(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);
uint8_t SharpenAndConvertToRgbHalfFloat(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);
uint8_t SharpenAndConvertToBgr8(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);
uint8_t SharpenAndConvertToRgb10(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);
uint8_t SharpenAndConvertToBgr12(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);
uint8_t SharpenAndConvertRows(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last);

}  // namespace V3DSDK
