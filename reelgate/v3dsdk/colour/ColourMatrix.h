// Single-precision 3 × 3 matrix arithmetic of the colour processing, and the output colour
// spaces: for each colour-space code the matrix from CIE XYZ to its RGB and its white point.
#pragma once

#include <cstdint>

namespace V3DSDK {

// Row-major: m[0..2] is the first row. A matrix acts on a column vector: M × v.
struct Matrix3 {
    float m[9] = {};
};

struct Vector3 {
    float x = 0, y = 0, z = 0;
};

// Row-major 4 × 4 matrix of the settings code.
struct Matrix4 {
    float m[16] = {};
};

// A chromaticity (x, y).
struct WhitePoint {
    float x = 0, y = 0;
};

namespace WhitePoints {
constexpr WhitePoint kE{0.33333f, 0.33333f};
constexpr WhitePoint kD50{0.34567f, 0.3585f};
constexpr WhitePoint kD60{0.32168f, 0.33767f};
constexpr WhitePoint kD65{0.312713f, 0.329016f};
}  // namespace WhitePoints

// The constant XYZ-to-RGB matrices of the output colour spaces.
namespace SpaceMatrices {
extern const Matrix3 kRec709;         // Rec. 709 primaries, D65 white
extern const Matrix3 kRec709E;        // Rec. 709 primaries adapted to the E white
extern const Matrix3 kRec709Short;    // Rec. 709, D65, four-digit form
extern const Matrix3 kWideD65;        // primaries (0.64, 0.33), (0.21, 0.71), (0.15, 0.06)
extern const Matrix3 kWideGamutD65;   // primaries (0.8036, 0.3305), (0.2786, 0.7355), (0.0686, −0.0745)
}  // namespace SpaceMatrices

float Determinant(const Matrix3& m);
// out = m⁻¹; false, with out untouched, when |det| < 0.0005.
bool Invert(Matrix3& out, const Matrix3& m);
void CopyMatrix(const Matrix3& m, Matrix3& out);
void Multiply(Matrix3& out, const Matrix3& a, const Matrix3& b);
void Multiply3(Matrix3& out, const Matrix3& a, const Matrix3& b, const Matrix3& c);
// list[0] × list[1] × … × list[n − 1], left to right; the identity for n = 0.
void MultiplyChain(Matrix3& out, const Matrix3* const* list, uint32_t n);
void Multiply8(Matrix3& out, const Matrix3& m1, const Matrix3& m2, const Matrix3& m3,
               const Matrix3& m4, const Matrix3& m5, const Matrix3& m6, const Matrix3& m7,
               const Matrix3& m8);
void Multiply4x4(Matrix4& out, const Matrix4& a, const Matrix4& b);
void ScaleMatrix(Matrix3& m, float s);
void Transform(Vector3& out, const Vector3& v, const Matrix3& m);
void Identity(Matrix3& out);
// Scales the difference between a colour and its luma l·v by 1 + s, keeping the luma.
void SaturationMatrix(Matrix3& out, float s, float l0, float l1, float l2);
void UniformSaturationMatrix(Matrix3& out, float s);
// SaturationMatrix with the luma row of the space that m maps XYZ into (the Y row of m⁻¹);
// the identity when m cannot be inverted.
void SaturationMatrixFor(Matrix3& out, const Matrix3& m, float s);
// out = t × a + (1 − t) × b.
void BlendMatrices(float t, Matrix3& out, const Matrix3& a, const Matrix3& b);
void BlendVectors(float t, Vector3& out, const Vector3& a, const Vector3& b);
// (x / y, 1, (1 − x − y) / y).
void ChromaticityToXYZ(Vector3& out, float x, float y);

// The XYZ-to-RGB matrix and white point of output colour space `code`; an unknown code leaves
// both outputs untouched.
void ColourSpaceMatrix(Matrix3& out, WhitePoint& white, uint32_t code, int32_t decodeType,
                       int32_t pipelineVersion, float kelvin, float tint);

}  // namespace V3DSDK
