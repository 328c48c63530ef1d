// Shared by the per-pixel runtime tests: CPU images with guard memory, point and bilinear
// sampling written out as the oracle (pixel (i, j) covers [i, i+1) x [j, j+1) in pixel units,
// a transparent border), the kernel texts and their expected values.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/backend_vdx/IR2VdxPerPixelFunctionsBackEndCompiler.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"
#include "framework/pixelhost/ImageCPU.h"

namespace Qor::Kernforge::vdxtest {

// A value that any result matches (a channel the input does not have, read by a point sample).
inline constexpr float kAny = std::numeric_limits<float>::quiet_NaN();

struct Px {
    float v[4];
};

// An ImageCPU (values only for 32-bit float channels) with `extraColumns` capacity columns and one guard row
// past its extent. An input (extraColumns 0 too) holds 0.1 x + 0.37 y + 0.05 c + 0.01 ((x y) mod
// 5) at pixel (x, y) channel c; an output is filled with -7 everywhere.
struct TestImage {
    TestImage(ImageCPU::tePixelFormat format, PositionInPixelSpace position, ExtentInPixelSpace extent,
              PixelExtentInWorldSpace pixel, int32_t extraColumns)
        : channels(static_cast<int>(nChannels(format))),
          capacity(extent.width + extraColumns, extent.height + 1),
          isOutput(extraColumns > 0) {
        image = std::make_unique<ImageCPU>(format, PositionExtentInPixelSpace(position, extent), pixel, capacity);
        if (channelSizeBits(format) != 32) return;  // only float images hold values
        for (int y = 0; y < capacity.height; ++y)
            for (int x = 0; x < capacity.width; ++x)
                for (int c = 0; c < channels; ++c) ref(x, y, c) = isOutput ? -7.0f : value(x, y, c);
    }
    static float value(int x, int y, int c) {
        return 0.1f * float(x) + 0.37f * float(y) + 0.05f * float(c) + 0.01f * float((x * y) % 5);
    }
    float& ref(int x, int y, int c) {
        return reinterpret_cast<float*>(image->pixels() + (int64_t(y) * capacity.width + x) * channels * 4)[c];
    }
    float at(int x, int y, int c) const { return const_cast<TestImage*>(this)->ref(x, y, c); }
    // The channel of the texel at pixel (i, j), 0 outside the extent.
    float texel(int i, int j, int c) const {
        if (i < 0 || j < 0 || i >= image->extent().width || j >= image->extent().height) return 0.0f;
        return c < channels ? at(i, j, c) : kAny;
    }
    bool untouchedOutside() const {
        for (int y = 0; y < capacity.height; ++y)
            for (int x = 0; x < capacity.width; ++x)
                if (x >= image->extent().width || y >= image->extent().height)
                    for (int c = 0; c < channels; ++c)
                        if (at(x, y, c) != -7.0f) return false;
        return true;
    }

    int channels;
    ExtentInPixelSpace capacity;
    bool isOutput;
    std::unique_ptr<ImageCPU> image;
};

// World position to the image's pixel units, the way the generated code computes it.
inline void toPixels(const TestImage& in, float wx, float wy, float& u, float& v) {
    const float dx = 1.0f / in.image->pixelExtent().width, dy = 1.0f / in.image->pixelExtent().height;
    u = wx * dx - float(in.image->position().x);
    v = wy * dy - float(in.image->position().y);
}

inline Px sampleNearestRef(const TestImage& in, float wx, float wy) {
    float u, v;
    toPixels(in, wx, wy, u, v);
    const int i = int(std::floor(u)), j = int(std::floor(v));
    const bool inside = i >= 0 && j >= 0 && i < in.image->extent().width && j < in.image->extent().height;
    Px p;
    for (int c = 0; c < 4; ++c) p.v[c] = c < in.channels ? in.texel(i, j, c) : (inside ? kAny : kAny);
    return p;
}

inline Px sampleLinearRef(const TestImage& in, float wx, float wy) {
    float u, v;
    toPixels(in, wx, wy, u, v);
    u -= 0.5f;
    v -= 0.5f;
    const float fi = std::floor(u), fj = std::floor(v);
    const float fx = u - fi, fy = v - fj;
    const int i = int(fi), j = int(fj);
    Px p;
    for (int c = 0; c < 4; ++c) {
        if (c >= in.channels) {
            p.v[c] = 0.0f;
            continue;
        }
        const float a = in.texel(i, j, c), b = in.texel(i + 1, j, c), d = in.texel(i, j + 1, c),
                    e = in.texel(i + 1, j + 1, c);
        p.v[c] = (a * (1 - fx) + b * fx) * (1 - fy) + (d * (1 - fx) + e * fx) * fy;
    }
    return p;
}

// One image is sampled with one filter per kernel: a blur through point samples and one
// through bilinear samples, each at several offsets. The point offsets are even, so with pixels
// of 0.5, 1 or 2 every point sample falls on a texel's centre line, never on its edge.
inline const std::string kBlurNearestBody =
    "input image4 src;\noutput pixel4 dst;\n"
    "void evaluatePixel() {\n"
    "    float2 p = outCoord();\n"
    "    dst = 0.25 * sampleNearest(src, p) + 0.25 * sampleNearest(src, p + float2(2.0, 0.0))\n"
    "        + 0.25 * sampleNearest(src, p - float2(2.0, 2.0)) + 0.25 * sampleNearest(src, p + float2(-4.0, 2.0));\n"
    "}";

inline Px blurNearestExpected(const TestImage& in, float wx, float wy) {
    const Px a = sampleNearestRef(in, wx, wy), b = sampleNearestRef(in, wx + 2.0f, wy),
             c = sampleNearestRef(in, wx - 2.0f, wy - 2.0f), d = sampleNearestRef(in, wx - 4.0f, wy + 2.0f);
    Px p;
    for (int k = 0; k < 4; ++k) p.v[k] = 0.25f * a.v[k] + 0.25f * b.v[k] + 0.25f * c.v[k] + 0.25f * d.v[k];
    return p;
}

inline const std::string kBlurLinearBody =
    "input image4 src;\noutput pixel4 dst;\n"
    "void evaluatePixel() {\n"
    "    float2 p = outCoord();\n"
    "    dst = 0.25 * sampleLinear(src, p) + 0.25 * sampleLinear(src, p + float2(0.7, 0.3))\n"
    "        + 0.25 * sampleLinear(src, p - float2(1.0, 1.0)) + 0.25 * sampleLinear(src, p + float2(-0.6, 1.4));\n"
    "}";

inline Px blurLinearExpected(const TestImage& in, float wx, float wy) {
    const Px a = sampleLinearRef(in, wx, wy), b = sampleLinearRef(in, wx + 0.7f, wy + 0.3f),
             c = sampleLinearRef(in, wx - 1.0f, wy - 1.0f), d = sampleLinearRef(in, wx - 0.6f, wy + 1.4f);
    Px p;
    for (int k = 0; k < 4; ++k) p.v[k] = 0.25f * a.v[k] + 0.25f * b.v[k] + 0.25f * c.v[k] + 0.25f * d.v[k];
    return p;
}

inline const std::string kColourMatrixBody =
    "input image4 src;\noutput pixel4 dst;\nparameter float4x4 m;\n"
    "void evaluatePixel() { dst = m * sampleNearest(src, outCoord()); }";

// Rows of the value as the parameter holds it: element (row, column).
inline float4x4 colourMatrix() {
    float4x4 m;
    const float values[16] = {0.5f, 0.25f, 0.0f, 0.1f, -0.3f, 1.0f, 0.2f, 0.0f,
                              0.0f, 0.4f, 0.6f, -0.5f, 0.05f, 0.0f, 0.0f, 1.0f};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = values[r * 4 + c];
    return m;
}

// The kernel's m * v: output channel j = sum over k of m(j, k) v[k].
inline Px colourMatrixExpected(const TestImage& in, float wx, float wy) {
    const Px v = sampleNearestRef(in, wx, wy);
    const float4x4 m = colourMatrix();
    Px p;
    for (int j = 0; j < 4; ++j) {
        p.v[j] = 0.0f;
        for (int k = 0; k < 4; ++k) p.v[j] += m(j, k) * v.v[k];
    }
    return p;
}

inline const std::string kGainBody =
    "input image4 src;\noutput pixel4 dst;\nparameter float gain;\n"
    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * gain; }";

inline const std::string kGainTwoInputsBody =
    "input image4 src;\ninput image4 src2;\noutput pixel4 dst;\nparameter float gain;\n"
    "void evaluatePixel() { dst = sampleNearest(src, outCoord()) * gain + sampleNearest(src2, outCoord()) * 0.0; }";

inline const std::string kDivisionBody =
    "output pixel4 dst;\nparameter int divisor;\n"
    "void evaluatePixel() { float2 p = outCoord();\n"
    "    dst = float4(float(int(p.x) / divisor), float((int(p.y) * 7 + 1) / divisor), 1.0, 0.5); }";

inline Px divisionExpected(float wx, float wy, int divisor) {
    return Px{{float(int(wx) / divisor), float((int(wy) * 7 + 1) / divisor), 1.0f, 0.5f}};
}

inline std::shared_ptr<const VdxPerPixelCompiledFunctions> compilePerPixel(const std::string& body) {
    auto kernels = KernelFrontEndCompiler(fetest::imageKernelText("K", body), nullptr, {}).kernels();
    if (kernels.size() != 1 || !kernels[0]->isValid()) {
        ADD_FAILURE() << "front end: "
                      << (kernels.empty() ? std::string("no kernel")
                                          : ::testing::PrintToString(fetest::printed(kernels[0]->errorsAndWarnings())));
        return nullptr;
    }
    try {
        return IR2VdxPerPixelFunctionsBackEndCompiler(kernels[0], IR2VdxPerPixelFunctionsBackEndCompiler::kNoImageOptimization)
            .perPixelCompiledFunctions();
    } catch (const LocatedException& e) {
        ADD_FAILURE() << "back end: " << e.text();
        return nullptr;
    }
}

}  // namespace Qor::Kernforge::vdxtest
