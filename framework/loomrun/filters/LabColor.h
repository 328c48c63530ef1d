// sRGB-encoded RGB to CIE L*a*b* under the D65 white and back, in single precision, with every
// Lab component divided by 100 (L runs from 0 to 1). Both directions are odd-symmetric: a
// negative input converts to the mirror image of its absolute value's conversion. Alpha (the
// fourth component) passes unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "framework/pixelhost/ImageCPU.h"
#include "outside/qor_core/Geometry.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

// (R, G, B, alpha) -> (L / 100, a / 100, b / 100, alpha).
float4 convertRGBToLAB(const float4& rgba);
// (L / 100, a / 100, b / 100, alpha) -> (R, G, B, alpha).
float4 convertLABToRGB(const float4& laba);

// What the bilateral filters raise for an image that holds colours which are numbers but whose
// Lab values are not (components beyond about 1e16 overflow the sRGB decoding), naming the last
// such pixel in row order.
std::string tooBrightForLabText(const PositionInPixelSpace& pixel);

// Rows [begin, end) of `region` (absolute pixel coordinates): each pixel of `input` read as RGBA
// floats (transparent black where `input` does not reach), converted, and written into `output`
// where it reaches, limited to [0, 1] in the output's format. Formats the pixel reader or writer
// does not handle raise InternalException "Invalid input image type" at the first pixel.
void convertImageRows(const ImageCPU& input, ImageCPU& output, const PositionExtentInPixelSpace& region,
                      uint64_t begin, uint64_t end, float4 (*convert)(const float4&));

}  // namespace Qor
