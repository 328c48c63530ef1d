// The colour matrix of a set of settings: white balance, exposure, camera to XYZ, chromatic
// adaptation, XYZ to the output space, user gains and saturation, as one 3 × 3 product; and the
// relative camera levels of white that the same chain gives.
#pragma once

#include <cstdint>

#include "reelgate/v3dsdk/colour/ColourMatrix.h"

namespace V3DSDK {

struct ColorBuildArgs;

// out = S × G × U × X × A × C × E × W.
void BuildColourMatrix(Matrix3& out, const Matrix3& user, float kelvin, float tint,
                       float saturationOffset, float exposure, float level, float gainRed,
                       float gainGreen, float gainBlue, uint32_t colourSpace, int32_t ignored,
                       int32_t decodeType, int32_t pipelineVersion);
// out = S × G × X × A × Q1 × C × E × W × Q2 from the block (Q1, Q2: its custom XYZ and camera
// steps when their flags are set).
void BuildColourMatrixFromSettings(Matrix3& out, const ColorBuildArgs& args);

// The row sums of the inverse of the neutral chain, divided by their largest: the largest
// output is 1.
void WhiteBalanceLevels(float& red, float& green, float& blue, float kelvin, float tint,
                        uint32_t colourSpace, int32_t ignored, int32_t decodeType,
                        int32_t pipelineVersion);
// The same for the block (its saturation and gains taken as 1); null outputs are skipped.
void WhiteBalanceLevelsFromSettings(float* red, float* green, float* blue, ColorBuildArgs args);

}  // namespace V3DSDK
