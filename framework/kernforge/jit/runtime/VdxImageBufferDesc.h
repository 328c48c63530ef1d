// What a per-pixel loop is given: the rectangle of output pixels to compute and the
// descriptions of the output image and of the pointwise input image.
#pragma once

#include <cstdint>

namespace WGFShaderCompiler {

// Pixels x0 to x1 - 1 of rows y0 to y1 - 1.
struct VdxPixelRect {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
};

// An image of 32-bit float channels. Null pixels: there is no such image.
struct VdxImageBufferDesc {
    int32_t width;
    int32_t height;
    int32_t rowPitch;   // bytes from one row to the next
    int32_t channels;   // floats per pixel
    int32_t pixelSize;  // bytes per pixel (4 x channels)
    void* pixels;       // the first pixel of row 0
    float pixelWidth;   // world size of one pixel
    float pixelHeight;
    float originX;      // added to a column before scaling (the image's position plus 0.5)
    float originY;
};

}  // namespace WGFShaderCompiler
