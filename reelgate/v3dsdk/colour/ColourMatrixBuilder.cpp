/*
 * Folds white balance, exposure, camera conversion, adaptation, output space, gains and saturation
 * into one matrix. CommonSteps makes the parts both builders need; each builder adds its own
 * gains, exposure and optional steps and multiplies the chain. The rightmost factor meets the
 * camera colour first, so the order of the lists matters. The level functions run the same
 * builders with neutral gains and saturation, then read the camera's relative response to white
 * from the inverse.
 */
#include "reelgate/v3dsdk/colour/ColourMatrixBuilder.h"

#include <algorithm>
#include <cmath>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/colour/WhiteBalance.h"

namespace V3DSDK {

namespace {

Matrix3 Diagonal(float a, float b, float c) {
    Matrix3 m;
    m.m[0] = a;
    m.m[4] = b;
    m.m[8] = c;
    return m;
}

// The steps that both forms share: camera to XYZ, output space, adaptation, saturation and the
// white-balance step with the wanted white.
struct Steps {
    Matrix3 C, X, A, S, W;
};

Steps CommonSteps(float kelvin, float tint, float saturationOffset, uint32_t colourSpace,
                  int32_t ignored, int32_t decodeType, int32_t pipelineVersion) {
    Steps s;
    CameraToXYZ(s.C, decodeType, pipelineVersion, kelvin, tint);
    Matrix3 Ci;
    // Invert leaves its output alone when it refuses a matrix, so the identity set here is the
    // fallback.
    Identity(Ci);
    Invert(Ci, s.C);
    // An unknown colour space leaves both outputs untouched; the identity and the E white then
    // stand.
    Identity(s.X);
    WhitePoint white = WhitePoints::kE;
    ColourSpaceMatrix(s.X, white, colourSpace, decodeType, pipelineVersion, kelvin, tint);
    Vector3 from, to;
    // The adaptation runs from the E white to the white of the output space, so it needs the white
    // chosen just above.
    ChromaticityToXYZ(from, 0.33333f, 0.33333f);
    ChromaticityToXYZ(to, white.x, white.y);
    BradfordAdaptation(s.A, from, to);
    // The luma weights come from X, so this must follow the choice of colour space.
    SaturationMatrixFor(s.S, s.X, saturationOffset);
    DefaultWhiteBalance(s.W, ignored, decodeType, pipelineVersion, kelvin, tint);
    Vector3 wanted, rgb;
    KelvinTintToXYZ(wanted, kelvin, tint);
    Transform(rgb, wanted, Ci);
    // Takes the wanted white into camera RGB and rescales red and blue against green, which stays
    // the reference. For a white of (0.5, 1, 0.8), red is multiplied by 2 and blue by 1.25.
    // Neither the red nor the blue value may be zero.
    s.W.m[0] = rgb.y * s.W.m[0] / rgb.x;
    s.W.m[8] = rgb.y * s.W.m[8] / rgb.z;
    return s;
}

float Exp2(float stops) { return static_cast<float>(std::pow(2.0, static_cast<double>(stops))); }

// Row sums of the inverse, divided by the largest.
void Levels(const Matrix3& m, float* out) {
    Matrix3 inverse;
    Identity(inverse);
    Invert(inverse, m);
    float sums[3];
    for (int r = 0; r < 3; ++r) sums[r] = inverse.m[3 * r] + inverse.m[3 * r + 1] + inverse.m[3 * r + 2];
    // A row sum is the inverse applied to (1, 1, 1), the camera value that comes out as white.
    // Sums of 0.8, 2 and 1.6 give 0.4, 1 and 0.8.
    const float largest = std::max({sums[0], sums[1], sums[2]});
    for (int r = 0; r < 3; ++r) out[r] = sums[r] / largest;
}

}  // namespace

void BuildColourMatrix(Matrix3& out, const Matrix3& user, float kelvin, float tint,
                       float saturationOffset, float exposure, float level, float gainRed,
                       float gainGreen, float gainBlue, uint32_t colourSpace, int32_t ignored,
                       int32_t decodeType, int32_t pipelineVersion) {
    const Steps s = CommonSteps(kelvin, tint, saturationOffset, colourSpace, ignored, decodeType,
                                pipelineVersion);
    // The level is a common factor on all three gains.
    const Matrix3 G = Diagonal(level * gainRed, level * gainGreen, level * gainBlue);
    const float e = Exp2(exposure);
    const Matrix3 E = Diagonal(e, e, e);
    const Matrix3* chain[8] = {&s.S, &G, &user, &s.X, &s.A, &s.C, &E, &s.W};
    MultiplyChain(out, chain, 8);
}

void BuildColourMatrixFromSettings(Matrix3& out, const ColorBuildArgs& b) {
    // The block holds saturation as a factor with 1 as neutral, while CommonSteps wants an offset
    // with 0 as neutral.
    const Steps s = CommonSteps(b.kelvin, b.tint, b.saturation - 1, static_cast<uint32_t>(b.colourCode),
                                b.ignoredWord, b.decodeType, b.pipelineVersion);
    const Matrix3 G = Diagonal(b.gainRed, b.gainGreen, b.gainBlue);
    const float e = Exp2(b.exposureStops);
    const Matrix3 E = Diagonal(e, e, e);
    Matrix3 q1, q2;
    Identity(q1);
    Identity(q2);
    // Without its flag a custom step stays the identity. The first acts on XYZ straight after the
    // camera matrix, the second on camera values before white balance.
    if (b.xyzStepFlag) q1 = b.xyzStepMatrix;
    if (b.cameraStepFlag) q2 = b.cameraStepMatrix;
    const Matrix3* chain[9] = {&s.S, &G, &s.X, &s.A, &q1, &s.C, &E, &s.W, &q2};
    MultiplyChain(out, chain, 9);
}

void WhiteBalanceLevels(float& red, float& green, float& blue, float kelvin, float tint,
                        uint32_t colourSpace, int32_t ignored, int32_t decodeType,
                        int32_t pipelineVersion) {
    Matrix3 user, m;
    Identity(user);
    BuildColourMatrix(m, user, kelvin, tint, 0, 0, 1, 1, 1, 1, colourSpace, ignored, decodeType,
                      pipelineVersion);
    float out[3];
    Levels(m, out);
    red = out[0];
    green = out[1];
    blue = out[2];
}

// The block is taken by value, so resetting these fields does not reach the caller. Exposure can
// stay: it scales all row sums alike and the division removes it, provided Invert accepts the
// matrix.
void WhiteBalanceLevelsFromSettings(float* red, float* green, float* blue, ColorBuildArgs args) {
    args.saturation = 1;
    args.gainRed = args.gainGreen = args.gainBlue = 1;
    Matrix3 m;
    BuildColourMatrixFromSettings(m, args);
    float out[3];
    Levels(m, out);
    if (red) *red = out[0];
    if (green) *green = out[1];
    if (blue) *blue = out[2];
}

}  // namespace V3DSDK
