/*
 * Turns each decoded row into finished output pixels at once, keeping no picture of its own. The
 * decoder calls AcceptFormat once per code-stream and then PutLine for its rows. PutLine trims the
 * margins, turns each sample triple into red, green and blue codes, sends those through
 * TransformPixel with a borrowed decode curve, and hands the result to the format's writer. The
 * request is held by pointer, so it must outlive the sink, and its output buffer and colour tables
 * must be in place before the first row.
 */
#include "reelgate/v3dsdk/decode/ScaledSink.h"

#include <cmath>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/CurveTableCache.h"
#include "reelgate/v3dsdk/decode/DecodeStages.h"
#include "reelgate/v3dsdk/decode/HighlightCompression.h"
#include "reelgate/v3dsdk/decode/OutputFormat.h"
#include "reelgate/v3dsdk/decode/TransformPixel.h"

namespace V3DSDK {

ScaledSink::ScaledSink(DecodeRequest& r) : request(&r) {
    const uint32_t w = static_cast<uint32_t>(r.wantedWidth);
    // The height is held in 64 bits so that the plane offsets below are computed without 32-bit
    // overflow.
    const uint64_t h = static_cast<uint32_t>(r.wantedHeight);
    rowBytes = OutputRowBytes(r.outputFormat, w, r.rowStride);
    planes[0] = r.outputBuffer;
    planes[1] = r.outputBuffer ? r.outputBuffer + rowBytes * h : nullptr;
    planes[2] = r.outputBuffer ? r.outputBuffer + 2 * rowBytes * h : nullptr;
}

bool ScaledSink::AcceptFormat(uint32_t components, uint32_t bitDepth) {
    return components == 4 && bitDepth == 12;
}

// A level from -4096 to 4095 maps to a green code of 0 to 4095, and each difference is added
// around zero. With s0 = 0 and s1 = 100, green is 4096 >> 1 = 2048 and blue is 2048 + 2 * 2098 -
// 4096 = 2148. The lowest bit of a difference is lost, and the masks wrap a sum instead of
// clamping it.
void ScaledSink::CodesFromFixed(int16_t s0, int16_t s1, int16_t s2, uint16_t codes[3]) {
    const int32_t g = ((int32_t{s0} + 4096) >> 1) & 0xFFFF;
    codes[1] = static_cast<uint16_t>(g);
    codes[2] = static_cast<uint16_t>((g + 2 * ((int32_t{s1} + 4096) >> 1) - 4096) & 0xFFFF);
    codes[0] = static_cast<uint16_t>((g + 2 * ((int32_t{s2} + 4096) >> 1) - 4096) & 0xFFFF);
}

namespace {

int64_t Code16(float f) {
    const double v = 65535.0 * (double{f} + 0.5);
    // The bounds keep the cast to 64 bits defined and leave room for the doubling in
    // CodesFromFloat. A sample of -0.5 gives 0, 0 gives 32767 and 0.5 gives 65535.
    if (!(v > -1e15 && v < 1e15)) return v > 0 ? INT32_MAX : 0;  // NaN reads as black
    return static_cast<int64_t>(v);
}

}  // namespace

void ScaledSink::CodesFromFloat(float f0, float f1, float f2, int32_t format, uint16_t codes[3]) {
    int64_t t0 = Code16(f0), t1 = Code16(f1), t2 = Code16(f2);
    // For these formats the terms are limited before they are combined, so an excess in the level
    // cannot be offset by a difference; for the others only the final sums are limited.
    if (format == 8 || format == 13 || format == 16) {
        t0 = SaturateTo16Bit(t0), t1 = SaturateTo16Bit(t1), t2 = SaturateTo16Bit(t2);
    }
    codes[1] = static_cast<uint16_t>(SaturateTo16Bit(t0));
    // Truncation shows here: with all samples 0 each term is 32767, so blue and red come out as
    // 32767 + 65534 - 65536 = 32765, two below green.
    codes[2] = static_cast<uint16_t>(SaturateTo16Bit(t0 + 2 * t1 - 65536));
    codes[0] = static_cast<uint16_t>(SaturateTo16Bit(t0 + 2 * t2 - 65536));
}

bool ScaledSink::PutLine(const void* const lines[4], uint32_t width, uint32_t row,
                         uint32_t margins, uint32_t column, uint32_t, uint32_t) {
    StageTimer timer(DecodeStage::kColour);  // rows become finished pixels at once
    const DecodeRequest& r = *request;
    const uint32_t top = margins >> 24, left = (margins >> 8) & 0xFF, right = margins & 0xFF;
    // This test must come before the subtraction, which is unsigned and would wrap for a row
    // inside the top margin.
    if (row < top) return true;
    const uint32_t y = row - top;
    const uint32_t W = static_cast<uint32_t>(r.wantedWidth), H = static_cast<uint32_t>(r.wantedHeight);
    if (y >= H) return true;
    // A strip that does not start at column 0 has its left margin counted after its start, so its
    // first kept sample lands at column + left. At column 0 the margin is skipped in the samples
    // but does not move the output.
    const uint32_t x0 = column == 0 ? 0 : column + left;
    // Signed, because margins wider than the row make it negative, and then the loops below write
    // nothing. A row of 520 samples with margins of 4 and 4 yields 512 pixels.
    int64_t n = int64_t{width} - left - right;
    if (x0 >= W) return true;
    if (x0 + n >= W) n = int64_t{W} - x0;
    const int32_t format = r.outputFormat;
    if (!IsOutputFormat(format)) return true;
    if (!lines[0] || !lines[1] || !lines[2] || !r.outputBuffer || !r.colorTables) return false;
    const bool precise = r.pipelineVersion >= 3;
    const uint8_t key = precise ? 1 : 0;
    // The curve is borrowed: from here on every return has to release it first.
    const float* curve = CurveTableCache::Acquire(&key);
    if (!curve) return false;
    if (format == 15 && !precise) {
        CurveTableCache::Release(curve);
        return true;
    }
    const ColorTables& tables = *r.colorTables;
    OutputPlacement place;
    place.format = format;
    place.base = r.outputBuffer;
    place.width = W;
    place.height = H;
    place.rowBytes = rowBytes;
    for (int k = 0; k < 3; ++k) place.planes[k] = planes[k];

    // The row pointers carry no type. Precise versions read them as float, others as int16_t, so
    // this choice must agree with the one DecodeStrip passes to the engine (version above 2).
    auto convert = [&](uint32_t i) {
        uint16_t codes[3];
        if (precise) {
            const float* f0 = static_cast<const float*>(lines[0]);
            const float* f1 = static_cast<const float*>(lines[1]);
            const float* f2 = static_cast<const float*>(lines[2]);
            CodesFromFloat(f0[left + i], f1[left + i], f2[left + i], format, codes);
        } else {
            const int16_t* s0 = static_cast<const int16_t*>(lines[0]);
            const int16_t* s1 = static_cast<const int16_t*>(lines[1]);
            const int16_t* s2 = static_cast<const int16_t*>(lines[2]);
            CodesFromFixed(s0[left + i], s1[left + i], s2[left + i], codes);
        }
        const TransformedPixel t = TransformPixel(codes[0], codes[1], codes[2], r.pipelineVersion,
                                                  curve, tables, r.drx);
        OutputValues v;
        for (int k = 0; k < 3; ++k) {
            v.v[k] = t.value[k];
            // The same table entry is also picked up as a 16-bit value, so that half-float writers
            // find it without knowing the tables.
            v.half[k] = reinterpret_cast<const uint16_t*>(tables.outputTables[k])[t.index[k]];
        }
        return v;
    };
    if (format == 18) {
        // The layout holds pairs only: with an odd pixel count (or an odd first column, which
        // pairs the segment's pixels from its first one) the lone last pixel is not stored.
        for (int64_t i = 0; i + 1 < n; i += 2) {
            const OutputValues a = convert(static_cast<uint32_t>(i));
            const OutputValues b = convert(static_cast<uint32_t>(i + 1));
            // The writer is addressed by pair, not by pixel: with x0 = 6 and i = 4 this is pair 3
            // + 2 = 5.
            WriteBgr12Pair(place, x0 / 2 + static_cast<uint32_t>(i / 2), y, a, b);
        }
    } else {
        for (int64_t i = 0; i < n; ++i)
            WriteOutputPixel(place, x0 + static_cast<uint32_t>(i), y, convert(static_cast<uint32_t>(i)));
    }
    CurveTableCache::Release(curve);
    return true;
}

}  // namespace V3DSDK
