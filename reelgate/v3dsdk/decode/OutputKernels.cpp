/*
 * Turns bands of decoded green and colour-difference rows into output pixels, optionally
 * sharpening green first. One shared loop, ConvertWith, borrows a decode curve, asks OutputIndices
 * for three curve positions per pixel, looks the values up and hands them to the pixel writers;
 * the public kernels differ in the format they pass to it. ConvertRows and SharpenAndConvertRows
 * pick a kernel from the inputs. BlurGreen5x5 has to cover the whole plane before SharpenGreen
 * touches any row, because sharpening overwrites samples that neighbouring blur windows read.
 */
#include "reelgate/v3dsdk/decode/OutputKernels.h"

#include <algorithm>
#include <cstring>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/CurveTableCache.h"
#include "reelgate/v3dsdk/decode/HighlightCompression.h"
#include "reelgate/v3dsdk/decode/OutputFormat.h"

namespace V3DSDK {

// The curves are kept as pointers, so the tables behind them must outlive these inputs; the matrix
// and highlight numbers are copied.
void KernelInputs::TakeTables(const ColorTables& t) {
    for (int k = 0; k < 3; ++k) curves[k] = t.outputTables[k];
    std::memcpy(matrix, t.results, sizeof matrix);
    for (int k = 0; k < 3; ++k) {
        highlight[k] = t.maxima[k];
        highlight[3 + k] = t.reciprocals[k];
    }
}

namespace {

// Truncation toward zero into 32 bits, out-of-range values (and NaN) held at the ends.
inline int32_t TruncateToInt(float v) {
    // The negated comparison also catches NaN, which fails every ordered comparison; casting it,
    // or a value outside the range, would be undefined behaviour.
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0f) return INT32_MAX;
    return static_cast<int32_t>(v);
}

}  // namespace

void OutputIndices(const KernelInputs& in, const float* L, uint16_t g, uint16_t dR, uint16_t dB,
                   int32_t index[3]) {
    // Samples stay on the 16-bit scale for both depths, so a 12-bit source drops four bits to
    // address 4096 curve entries: 65535 becomes 4095.
    const int32_t s = in.sixteenBit ? 0 : 4;
    const int32_t maximum = in.sixteenBit ? 65535 : 4095;
    // A stored 32768 means no difference from green. With g = 30000 and dR = 33000 red is 30000 +
    // 66000 - 65536 = 30464, entry 1904 of a 12-bit curve.
    const int32_t cR = SaturateTo16Bit(int64_t{g} + 2 * int64_t{dR} - 65536);
    const int32_t cB = SaturateTo16Bit(int64_t{g} + 2 * int64_t{dB} - 65536);
    float R = L[cR >> s], G = L[g >> s], B = L[cB >> s];
    if (in.amount > 0.0f) CompressHighlights(R, G, B, in.highlight, in.amount);
    for (int k = 0; k < 3; ++k) {
        const float* m = in.matrix + 4 * k;
        const float v = m[0] * R + m[1] * G + m[2] * B + m[3];
        // The matrix result is on the 16-bit scale too: 40000.7 gives 40000, or 2500 after the
        // 12-bit shift. A negative result stays negative through the shift and is clamped to entry
        // 0.
        const int32_t i = TruncateToInt(v) >> s;
        index[k] = std::clamp(i, 0, maximum);
    }
}

namespace {

uint8_t ConvertWith(const KernelInputs& in, int32_t format, int32_t first, int32_t last) {
    const uint8_t key = in.sixteenBit ? 1 : 0;
    const float* L = CurveTableCache::Acquire(&key);
    if (!L) return 0;
    first = std::max(first, 0);
    last = std::min(last, in.height);
    OutputPlacement place;
    place.format = format;
    place.base = in.output;
    place.width = static_cast<uint32_t>(in.width);
    place.height = static_cast<uint32_t>(std::max(in.height, in.pictureHeight));
    place.rowBytes = OutputRowBytes(format, static_cast<uint32_t>(in.width), in.rowBytes);
    for (int k = 0; k < 3; ++k) place.planes[k] = in.planes[k];
    const int64_t w = in.width;
    // The lookups have no bounds check of their own: they rely on the clamp in OutputIndices and
    // on curves of 4096 entries for 12-bit or 65536 for 16-bit input, with the element type the
    // format calls for.
    auto values = [&](int64_t at) {
        int32_t index[3];
        OutputIndices(in, L, in.green[at], in.redDiff[at], in.blueDiff[at], index);
        OutputValues v;
        for (int k = 0; k < 3; ++k) {
            if (format == RgbHalfFloat) {
                v.half[k] = static_cast<const uint16_t*>(in.curves[k])[index[k]];
                v.v[k] = 0.0f;
            } else {
                v.v[k] = static_cast<const float*>(in.curves[k])[index[k]];
                v.half[k] = 0;
            }
        }
        return v;
    };
    for (int32_t y = first; y < last; ++y) {
        const int64_t row = int64_t{y} * w;
        const uint32_t uy = static_cast<uint32_t>(y);
        if (format == Bgr12Packed) {
            // With a width of 5, j takes 0 and 1, covering pixels 0 to 3; a third pair would take
            // its second pixel from the next row.
            for (int64_t j = 0; 2 * j + 1 < w; ++j)
                WriteBgr12Pair(place, static_cast<uint32_t>(j), uy, values(row + 2 * j),
                               values(row + 2 * j + 1));
        } else {
            for (int64_t x = 0; x < w; ++x)
                WriteOutputPixel(place, static_cast<uint32_t>(x), uy, values(row + x));
        }
    }
    return CurveTableCache::Release(L) ? 1 : 0;
}

// s.green has to be the plane in.green points to, or the kernel converts unsharpened samples.
// Repeating a band sharpens it twice, and the samples stay changed even if the kernel then returns
// 0.
uint8_t SharpenThen(uint8_t (*kernel)(const KernelInputs&, int32_t, int32_t), const KernelInputs& in,
                    const SharpenInputs& s, int32_t first, int32_t last) {
    SharpenGreen(in.width, in.height, s.amount, s.thresholdFactor, s.green, s.scratch, first, last);
    return kernel(in, first, last);
}

}  // namespace

// These entries fix the layout themselves and ignore in.format.
uint8_t ConvertToBgra8BottomUp(const KernelInputs& in, int32_t f, int32_t l) { return ConvertWith(in, Bgra8BottomUp, f, l); }
uint8_t ConvertToBgraFloatBottomUp(const KernelInputs& in, int32_t f, int32_t l) { return ConvertWith(in, BgraFloatBottomUp, f, l); }
uint8_t ConvertToPlanarRgb16(const KernelInputs& in, int32_t f, int32_t l) { return ConvertWith(in, Rgb16Planar, f, l); }
uint8_t ConvertToBgra8(const KernelInputs& in, int32_t f, int32_t l) { return ConvertWith(in, Bgra8, f, l); }
uint8_t ConvertToRgb16(const KernelInputs& in, int32_t f, int32_t l) { return ConvertWith(in, Rgb16, f, l); }
uint8_t ConvertToRgbHalfFloat(const KernelInputs& in, int32_t f, int32_t l) { return ConvertWith(in, RgbHalfFloat, f, l); }
uint8_t ConvertToBgr8(const KernelInputs& in, int32_t f, int32_t l) { return ConvertWith(in, Bgr8, f, l); }
uint8_t ConvertToRgb10(const KernelInputs& in, int32_t f, int32_t l) { return ConvertWith(in, Rgb10Packed, f, l); }
uint8_t ConvertToBgr12(const KernelInputs& in, int32_t f, int32_t l) { return ConvertWith(in, Bgr12Packed, f, l); }

namespace {

using Kernel = uint8_t (*)(const KernelInputs&, int32_t, int32_t);

Kernel KernelOf(int32_t format) {
    switch (format) {
    case Bgra8BottomUp: return ConvertToBgra8BottomUp;
    case BgraFloatBottomUp: return ConvertToBgraFloatBottomUp;
    case Rgb16Planar: return ConvertToPlanarRgb16;
    case Bgra8: return ConvertToBgra8;
    case Rgb16: return ConvertToRgb16;
    case RgbHalfFloat: return ConvertToRgbHalfFloat;
    case Bgr8: return ConvertToBgr8;
    case Rgb10Packed: return ConvertToRgb10;
    case Bgr12Packed: return ConvertToBgr12;
    default: return nullptr;
    }
}

}  // namespace

uint8_t ConvertRows(const KernelInputs& in, int32_t first, int32_t last) {
    const Kernel k = KernelOf(in.format);
    return k ? k(in, first, last) : 0;
}

void BlurGreen5x5(int32_t width, int32_t height, const float* kernel, const uint16_t* green,
                  uint16_t* scratch, int32_t first, int32_t last) {
    const int64_t sw = int64_t{width} + 8;
    first = std::max(first, 0);
    last = std::min(last, height);
    for (int32_t y = first; y < last; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // With a width of 100 a scratch row is 108 samples, so the blur of pixel (0, 0) is at
            // 4 × 108 + 4 = 436. SharpenGreen reads it from the same position.
            uint16_t& b = scratch[int64_t{y + 4} * sw + x + 4];
            const uint16_t G = green[int64_t{y} * width + x];
            if (y == 0 || x == 0 || y == height - 1 || x == width - 1) {
                b = G;
                continue;
            }
            // A full window is not divided by its weights, so the kernel should sum to 1. At x =
            // 1, away from the top and bottom, one column falls outside; with 25 weights of 0.04
            // the rest add up to 0.8, and dividing by that restores the level.
            const bool full = y >= 2 && x >= 2 && y <= height - 3 && x <= width - 3;
            float sum = 0.0f, weights = 0.0f;
            for (int32_t dy = -2; dy <= 2; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    const int32_t yy = y + dy, xx = x + dx;
                    if (yy < 0 || xx < 0 || yy >= height || xx >= width) continue;
                    const float k = kernel[(dy + 2) * 5 + dx + 2];
                    sum += k * static_cast<float>(green[int64_t{yy} * width + xx]);
                    weights += k;
                }
            b = static_cast<uint16_t>(SaturateFloatNonNegative(full ? sum : sum / weights, 65535));
        }
}

void SharpenGreen(int32_t width, int32_t height, int32_t amount, float thresholdFactor,
                  uint16_t* green, const uint16_t* scratch, int32_t first, int32_t last) {
    // A factor of 0.01 gives 2.55 and so a threshold of 2 on the 16-bit sample scale: a difference
    // of 2 is left alone, one of 3 is sharpened.
    const int32_t t = static_cast<int32_t>(thresholdFactor * 255.0f);
    const int64_t sw = int64_t{width} + 8;
    first = std::max(first, 0);
    last = std::min(last, height);
    for (int32_t y = first; y < last; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint16_t& G = green[int64_t{y} * width + x];
            const int32_t d = int32_t{G} - scratch[int64_t{y + 4} * sw + x + 4];
            // Sample 1000 with blur 900, amount 2 and a threshold below 100 becomes 1000 + 2 × 100
            // = 1200. The result depends on just this sample and its blur, so bands can be
            // sharpened in any order.
            if (d > t || d < -t) G = static_cast<uint16_t>(SaturateTo16Bit(int64_t{G} + int64_t{amount} * d));
        }
}

uint8_t SharpenAndConvertToBgra8BottomUp(const KernelInputs& in, const SharpenInputs& s, int32_t f, int32_t l) { return SharpenThen(ConvertToBgra8BottomUp, in, s, f, l); }
uint8_t SharpenAndConvertToBgraFloatBottomUp(const KernelInputs& in, const SharpenInputs& s, int32_t f, int32_t l) { return SharpenThen(ConvertToBgraFloatBottomUp, in, s, f, l); }
uint8_t SharpenAndConvertToPlanarRgb16(const KernelInputs& in, const SharpenInputs& s, int32_t f, int32_t l) { return SharpenThen(ConvertToPlanarRgb16, in, s, f, l); }
uint8_t SharpenAndConvertToBgra8(const KernelInputs& in, const SharpenInputs& s, int32_t f, int32_t l) { return SharpenThen(ConvertToBgra8, in, s, f, l); }
uint8_t SharpenAndConvertToRgb16(const KernelInputs& in, const SharpenInputs& s, int32_t f, int32_t l) { return SharpenThen(ConvertToRgb16, in, s, f, l); }
uint8_t SharpenAndConvertToRgbHalfFloat(const KernelInputs& in, const SharpenInputs& s, int32_t f, int32_t l) { return SharpenThen(ConvertToRgbHalfFloat, in, s, f, l); }
uint8_t SharpenAndConvertToBgr8(const KernelInputs& in, const SharpenInputs& s, int32_t f, int32_t l) { return SharpenThen(ConvertToBgr8, in, s, f, l); }
uint8_t SharpenAndConvertToRgb10(const KernelInputs& in, const SharpenInputs& s, int32_t f, int32_t l) { return SharpenThen(ConvertToRgb10, in, s, f, l); }
uint8_t SharpenAndConvertToBgr12(const KernelInputs& in, const SharpenInputs& s, int32_t f, int32_t l) { return SharpenThen(ConvertToBgr12, in, s, f, l); }

uint8_t SharpenAndConvertRows(const KernelInputs& in, const SharpenInputs& s, int32_t first, int32_t last) {
    const Kernel k = KernelOf(in.format);
    // Checked before sharpening, so an unknown format leaves the green plane untouched.
    if (!k) return 0;
    return SharpenThen(k, in, s, first, last);
}

}  // namespace V3DSDK
