// The two HDRv blend kernels, which mix the A (normal) and X (lower) exposures of a frame pixel
// by pixel into an output format, and the table functions the Zadev Oruviv table set is built
// from.
//
// Inputs are three 16-bit values per pixel (red, green, blue), rows back to back: unsigned
// codes for the simple blend (half-float codes when the output is half float) and half-float
// codes for the Zadev Oruviv blend. The output is written as tightly packed pixels of the format
// index's layout.
#pragma once

#include <cstdint>

namespace V3DSDK {

// Blend format indices.
enum BlendFormat : int32_t {
    kBlendRgbHalf = 0,   // "RBHF": red, green, blue half-float codes
    kBlendRgb16 = 1,     // "RB6I": red, green, blue unsigned 16-bit
    kBlendBgr8 = 2,      // "BGR8": blue, green, red bytes
    kBlendBgra8 = 3,     // "BRA8": blue, green, red, 255
    kBlendRgb10 = 4,     // "DP0B": R << 22 | G << 12 | B << 2, big-endian
    kBlendBgr12 = 5,     // "BR12": two pixels in nine bytes
};

// wA = 0.5 + bias / 2 and wX = 0.5 - bias / 2, bias limited to -1..1.
void BlendSimple(void* output, const uint16_t* a, const uint16_t* x, uint32_t width,
                 uint32_t height, int32_t format, float bias);

struct ZadevOruvivTablesView {
    const float* V;
    const uint16_t *T0, *T1, *T2, *D, *E, *F;
};
void BlendZadevOruviv(void* output, const uint16_t* a, const uint16_t* x, uint32_t width,
                      uint32_t height, int32_t format, float bias, const ZadevOruvivTablesView& t);

// Entry i = truncate(((v > 0 ? b + v / a : b + v) × 65535) limited to 0..65535), v the value of
// half code i.
void ExposureCodeTable(uint32_t* table, float a, float b);
// The motion-blend tables: L (floats) and T (16-bit codes); false when the work tables cannot
// be made (nothing is then written).
bool MotionBlendTables(float* L, uint16_t* T, float gain, float stops);
// A mix of log10 and the identity for the bias; nothing for a null table or a bias of 1 or more.
void LogBlendTable(uint16_t* table, float bias);

}  // namespace V3DSDK
