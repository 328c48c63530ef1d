/*
 * Supplies the small matrix arithmetic of the colour code and chooses the XYZ-to-RGB matrix and
 * white point of an output space. The matrix products, the inverse and the vector transform
 * collect their result in a local and assign it last, so an output may be the same object as an
 * input. MultiplyChain depends on this when it folds its list into one matrix. ColourSpaceMatrix
 * returns a constant, a camera matrix, or one of these with a saturation step multiplied on the
 * left.
 */
#include "reelgate/v3dsdk/colour/ColourMatrix.h"

#include <cmath>

#include "reelgate/v3dsdk/colour/WhiteBalance.h"

namespace V3DSDK {

namespace SpaceMatrices {
const Matrix3 kRec709{{3.240479f, -1.53715f, -0.498535f, -0.969256f, 1.875992f, 0.041556f,
                       0.055648f, -0.204043f, 1.057311f}};
// Each row sums to 1, so equal-energy white, XYZ (1, 1, 1), gives RGB (1, 1, 1).
const Matrix3 kRec709E{{3.146504f, -1.66633f, -0.480174f, -0.995502f, 1.955734f, 0.039768f,
                        0.063598f, -0.214597f, 1.150999f}};
// Close to kRec709 but not equal to it, so exchanging the two changes the output of colour space
// 1.
const Matrix3 kRec709Short{{3.24071f, -1.5372f, -0.4986f, -0.9689f, 1.87599f, 0.0415f, 0.0557f,
                            -0.204f, 1.05707f}};
const Matrix3 kWideD65{{2.04159f, -0.56501f, -0.34473f, -0.96924f, 1.87597f, 0.04156f, 0.01344f,
                        -0.11836f, 1.01517f}};
const Matrix3 kWideGamutD65{{2.151054f, -0.818824f, -0.207379f, -0.536487f, 1.360392f,
                             0.137404f, 0.154984f, -0.042982f, 0.823121f}};
}  // namespace SpaceMatrices

// Expands along the first row. The products are formed in long double because they can nearly
// cancel, and only the final result is rounded to float.
float Determinant(const Matrix3& a) {
    const long double m[9] = {a.m[0], a.m[1], a.m[2], a.m[3], a.m[4],
                              a.m[5], a.m[6], a.m[7], a.m[8]};
    const long double d = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                          m[2] * (m[3] * m[7] - m[4] * m[6]);
    return static_cast<float>(d);
}

bool Invert(Matrix3& out, const Matrix3& a) {
    const float det = Determinant(a);
    // The limit is absolute, not relative to the size of the entries: 0.05 times the identity has
    // determinant 0.000125 and is refused. Callers must check the result or preset the output.
    if (std::fabs(det) < 0.0005f) return false;
    const float* m = a.m;
    Matrix3 r;
    // Cofactors in transposed order, each divided by the determinant.
    r.m[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    r.m[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    r.m[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    r.m[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    r.m[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    r.m[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    r.m[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    r.m[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    r.m[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    out = r;
    return true;
}

void CopyMatrix(const Matrix3& m, Matrix3& out) { out = m; }

// Applied to a column vector, the product lets b act first and a second.
void Multiply(Matrix3& out, const Matrix3& a, const Matrix3& b) {
    Matrix3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] +
                             a.m[3 * i + 2] * b.m[6 + j];
    out = r;
}

void Multiply3(Matrix3& out, const Matrix3& a, const Matrix3& b, const Matrix3& c) {
    Matrix3 ab;
    Multiply(ab, a, b);
    Multiply(out, ab, c);
}

// The first matrix is copied and the rest are multiplied on from the right, so the last one in the
// list is the first to act on a colour. The first n pointers must be valid.
void MultiplyChain(Matrix3& out, const Matrix3* const* list, uint32_t n) {
    Matrix3 r;
    Identity(r);
    for (uint32_t i = 0; i < n; ++i) {
        if (i == 0)
            r = *list[0];
        else
            Multiply(r, r, *list[i]);
    }
    out = r;
}

void Multiply8(Matrix3& out, const Matrix3& m1, const Matrix3& m2, const Matrix3& m3,
               const Matrix3& m4, const Matrix3& m5, const Matrix3& m6, const Matrix3& m7,
               const Matrix3& m8) {
    const Matrix3* list[] = {&m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8};
    MultiplyChain(out, list, 8);
}

// Same row-by-column rule and same freedom to reuse an input as output as the 3 × 3 product.
void Multiply4x4(Matrix4& out, const Matrix4& a, const Matrix4& b) {
    Matrix4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[4 * i + k] * b.m[4 * k + j];
            r.m[4 * i + j] = s;
        }
    out = r;
}

void ScaleMatrix(Matrix3& m, float s) {
    for (float& v : m.m) v *= s;
}

void Transform(Vector3& out, const Vector3& v, const Matrix3& m) {
    const Vector3 r{m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z,
                    m.m[3] * v.x + m.m[4] * v.y + m.m[5] * v.z,
                    m.m[6] * v.x + m.m[7] * v.y + m.m[8] * v.z};
    out = r;
}

void Identity(Matrix3& out) { out = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }

// Each output channel is (1 + s) × v − s × luma. With s = -0.1 and weights of one third, the
// diagonal is about 0.9333 and the other entries 0.0333. If the weights sum to 1, so does each row
// and greys stay as they are; s = -1 puts the luma in all three channels.
void SaturationMatrix(Matrix3& out, float s, float l0, float l1, float l2) {
    const float l[3] = {l0, l1, l2};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const float delta = i == j ? 1.0f : 0.0f;
            out.m[3 * i + j] = delta + s * (delta - l[j]);
        }
}

void UniformSaturationMatrix(Matrix3& out, float s) {
    const float third = 1.0f / 3.0f;
    SaturationMatrix(out, s, third, third, third);
}

// The second row of the inverse tells how much Y each RGB channel contributes, which is what the
// luma weights need to be.
void SaturationMatrixFor(Matrix3& out, const Matrix3& m, float s) {
    Matrix3 inverse;
    if (!Invert(inverse, m)) {
        Identity(out);
        return;
    }
    SaturationMatrix(out, s, inverse.m[3], inverse.m[4], inverse.m[5]);
}

// Each element depends only on the same element of the inputs, so blending in place works. t is
// not limited, and values outside 0..1 extrapolate.
void BlendMatrices(float t, Matrix3& out, const Matrix3& a, const Matrix3& b) {
    for (int i = 0; i < 9; ++i) out.m[i] = t * a.m[i] + (1 - t) * b.m[i];
}

void BlendVectors(float t, Vector3& out, const Vector3& a, const Vector3& b) {
    const Vector3 r{t * a.x + (1 - t) * b.x, t * a.y + (1 - t) * b.y, t * a.z + (1 - t) * b.z};
    out = r;
}

// Scales the white to Y = 1; y must not be zero. kD65 gives about (0.9504, 1, 1.0889).
void ChromaticityToXYZ(Vector3& out, float x, float y) {
    out = Vector3{x / y, 1.0f, (1 - x - y) / y};
}

// Kelvin and tint matter only for code 9, and for code 11 in pipeline version 1, where the matrix
// comes from the camera.
void ColourSpaceMatrix(Matrix3& out, WhitePoint& white, uint32_t code, int32_t decodeType,
                       int32_t pipelineVersion, float kelvin, float tint) {
    switch (code) {
    case 0:
        Identity(out);
        white = WhitePoints::kD50;
        break;
    case 1:
        out = SpaceMatrices::kRec709Short;
        white = WhitePoints::kD65;
        break;
    case 2:
        out = SpaceMatrices::kWideD65;
        white = WhitePoints::kD65;
        break;
    case 3:
        // Matrix and white must switch together, because the caller derives its chromatic
        // adaptation from the returned white.
        out = pipelineVersion == 3 ? SpaceMatrices::kRec709E : SpaceMatrices::kRec709;
        white = pipelineVersion == 3 ? WhitePoints::kE : WhitePoints::kD65;
        break;
    case 9:
        XYZToCamera(out, decodeType, pipelineVersion, kelvin, tint);
        white = WhitePoints::kE;
        break;
    case 11:
        if (pipelineVersion == 1) {
            Matrix3 n, s;
            XYZToCamera(n, decodeType, 1, kelvin, tint);
            // The saturation matrix goes on the left, so it acts on camera RGB after the
            // conversion and widens differences from the luma by 1.2.
            SaturationMatrixFor(s, n, 0.2f);
            Multiply(out, s, n);
            white = WhitePoints::kE;
        } else {
            out = SpaceMatrices::kWideGamutD65;
            white = WhitePoints::kD65;
        }
        break;
    case 14:
    case 19: {
        Matrix3 s;
        // Differences from the channel mean shrink to 0.9 for code 14 and to 0.72 for code 19.
        UniformSaturationMatrix(s, code == 14 ? -0.1f : -0.28f);
        Multiply(out, s, SpaceMatrices::kRec709E);
        white = WhitePoints::kE;
        break;
    }
    default:
        break;
    }
}

}  // namespace V3DSDK
