// The frame sink of every decode below full size that needs no demosaicing: each delivered row
// of three components (green level, half blue difference, half red difference) becomes one row
// of finished output pixels at once, through the per-pixel colour transform.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/decode/VedcodeDecoder.h"

namespace V3DSDK {

class ScaledSink : public FrameSink {
public:
    // Rows go the request's row stride apart (the bytes of a packed row when the stride is
    // smaller); format 10's three planes follow each other, each as many such rows as the
    // picture has.
    explicit ScaledSink(DecodeRequest& request);
    ~ScaledSink() override = default;

    // Four components of 12 bits.
    bool AcceptFormat(uint32_t components, uint32_t bitDepth) override;
    // Writes the picture row the row stands for. True with nothing written for rows above the
    // top margin or below the picture, an empty segment or an unknown format; false (the frame
    // fails) for a missing row pointer or a decode curve the cache cannot lend.
    bool PutLine(const void* const lines[4], uint32_t width, uint32_t row, uint32_t margins,
                 uint32_t column, uint32_t piece, uint32_t pieces) override;

    uint64_t RowBytes() const { return rowBytes; }
    uint8_t* Plane(int k) const { return planes[k]; }

    // The red, green and blue codes of one pixel from its three samples.
    static void CodesFromFixed(int16_t s0, int16_t s1, int16_t s2, uint16_t codes[3]);
    static void CodesFromFloat(float f0, float f1, float f2, int32_t format, uint16_t codes[3]);

private:
    DecodeRequest* request;
    uint64_t rowBytes;
    uint8_t* planes[3];
};

}  // namespace V3DSDK
