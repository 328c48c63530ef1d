/*
 * Converts single pixels between sRGB-encoded RGB and scaled Lab, and applies such a conversion to
 * a block of image rows. Forward, a colour goes through linearise, a matrix to XYZ and labF;
 * backward, labFInverse, the inverse matrix and encode undo those steps in reverse order. Each
 * curve works on the absolute value and puts the sign back afterwards. convertImageRows takes the
 * conversion as a function pointer, so one loop can serve either direction.
 */
#include "framework/loomrun/filters/LabColor.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "framework/pixelhost/ImageAccessor.h"

namespace Qor {

namespace {

// The D65 reference white.
constexpr float kWhite[3] = {0.95047f, 1.0f, 1.08883f};
// The cube-root exponent: one unit in the last place above the float nearest to 1/3.
const float kThird = std::bit_cast<float>(uint32_t(0x3EAAAAAC));
// Offset of the linear segment, about 0.1379. With it the segment meets the cube root near t =
// 0.008856, where both give about 0.2069; labF and labFInverse must share it for dark colours to
// round-trip.
constexpr float kSixteenOver116 = 16.0f / 116.0f;

float sign(float v) { return v < 0.0f ? -1.0f : 1.0f; }

// sRGB decoding, symmetric about zero.
float linearise(float value) {
    float v = std::fabs(value);
    v = v > 0.04045f ? powf((v + 0.055f) / 1.055f, 2.4f) : v / 12.92f;
    return sign(value) * v;
}

// sRGB encoding, symmetric about zero.
float encode(float value) {
    float v = std::fabs(value);
    v = v > 0.0031308f ? 1.055f * powf(v, 0.41667f) - 0.055f : 12.92f * v;
    return sign(value) * v;
}

// XYZ / white -> the Lab companding function, symmetric about zero.
float labF(float value, float white) {
    const float t = std::fabs(value) / white;
    const float f = t > 0.008856f ? powf(t, kThird) : 7.787f * t + kSixteenOver116;
    return sign(value) * f;
}

// Its inverse, times the white.
float labFInverse(float value, float white) {
    const float f = std::fabs(value);
    float t = f * f * f;
    if (double(t) <= 0.008856) t = (f - kSixteenOver116) / 7.787f;
    return sign(value) * t * white;
}

}  // namespace

float4 convertRGBToLAB(const float4& rgba) {
    const float r = linearise(rgba[0]), g = linearise(rgba[1]), b = linearise(rgba[2]);
    const float x = 0.4124f * r + 0.3576f * g + 0.1805f * b;
    const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const float z = 0.0193f * r + 0.1192f * g + 0.9505f * b;
    const float fx = labF(x, kWhite[0]), fy = labF(y, kWhite[1]), fz = labF(z, kWhite[2]);
    // For y = 0, fy is 16/116 and L comes to about 0. A negative y has a negative fy, so the 0.16
    // changes sign with it.
    const float l = y < 0.0f ? 1.16f * fy + 0.16f : 1.16f * fy - 0.16f;
    return float4(l, (fx - fy) * 5.0f, (fy - fz) * 2.0f, rgba[3]);
}

float4 convertLABToRGB(const float4& laba) {
    const float l = laba[0];
    // L = 0 takes the second branch and gives fy of about -0.1379; labFInverse subtracts the same
    // offset from its absolute value, so black still comes back as about 0.
    const float fy = l > 0.0f ? (l + 0.16f) / 1.16f : (l - 0.16f) / 1.16f;
    const float fx = laba[1] / 5.0f + fy;
    const float fz = fy - laba[2] * 0.5f;
    const float x = labFInverse(fx, kWhite[0]), y = labFInverse(fy, kWhite[1]), z = labFInverse(fz, kWhite[2]);
    const float r = 3.2406f * x - 1.5372f * y - 0.4986f * z;
    const float g = -0.9689f * x + 1.8758f * y + 0.0415f * z;
    const float b = 0.0557f * x - 0.2040f * y + 1.0570f * z;
    return float4(encode(r), encode(g), encode(b), laba[3]);
}

std::string tooBrightForLabText(const PositionInPixelSpace& pixel) {
    return "the image holds colours too bright for the Lab conversion, the last one at (" + std::to_string(pixel.x) +
           ", " + std::to_string(pixel.y) + ")";
}

namespace {

bool covers(const ImageBase& image, int32_t x, int32_t y) {
    const PositionInPixelSpace& p = image.position();
    const ExtentInPixelSpace& e = image.extent();
    // The right and bottom edges are exclusive, and they are summed in 64 bits so that a position
    // near the int32_t limit cannot wrap.
    return x >= p.x && y >= p.y && int64_t(x) < int64_t(p.x) + e.width && int64_t(y) < int64_t(p.y) + e.height;
}

}  // namespace

void convertImageRows(const ImageCPU& input, ImageCPU& output, const PositionExtentInPixelSpace& region,
                      uint64_t begin, uint64_t end, float4 (*convert)(const float4&)) {
    const ImageCPUReadAccessor reader(input);
    ImageCPUWriteAccessor writer(output);
    for (uint64_t row = begin; row < end; ++row) {
        // Rows count from the region's top: with position.y = 10, row 0 is y = 10.
        const int32_t y = region.position.y + int32_t(row);
        for (int32_t column = 0; column < region.extent.width; ++column) {
            const int32_t x = region.position.x + column;
            const float4 value = covers(input, x, y) ? reader.getRGBAFloat4PixelAt(x, y) : float4(0.0f);
            const float4 result = convert(value);
            if (covers(output, x, y)) writer.writeRGBAFloatPixel4At(result, x, y);
        }
    }
}

}  // namespace Qor
