/*
 * Checks the 3 × 3 and 4 × 4 matrix helpers against small matrices whose results can be worked out
 * by hand, then the output colour spaces built on them. Matrices are stored row by row and
 * multiply column vectors from the left. The later tests rely on the earlier operations: the
 * colour space checks use Multiply, Transform and Identity to show that a matrix undoes the camera
 * matrix or keeps luma. Exact comparisons mark entries expected to come straight from a table,
 * tolerances those that are calculated.
 */
#include "reelgate/v3dsdk/colour/ColourMatrix.h"

#include <gtest/gtest.h>

#include "reelgate/v3dsdk/colour/WhiteBalance.h"

using namespace V3DSDK;

namespace {
// Expanded along the first row: 2 × (3×4 - 1×0) - 1 × (0×4 - 1×1) = 24 + 1 = 25.
const Matrix3 kA{{2, 1, 0, 0, 3, 1, 1, 0, 4}};  // determinant 25
// With determinant 1 and whole entries, the inverse has whole entries as well and equals the
// adjugate.
const Matrix3 kB{{1, 2, 3, 0, 1, 4, 5, 6, 0}};  // determinant 1

// A tolerance of 0 demands equal values.
void ExpectNear(const Matrix3& a, const Matrix3& b, float tolerance) {
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "entry " << i;
}
}  // namespace

TEST(ColourMatrix, DeterminantAndInverse) {
    EXPECT_FLOAT_EQ(Determinant(kA), 25.0f);
    Matrix3 inverse, product, identity;
    Identity(identity);
    ASSERT_TRUE(Invert(inverse, identity));
    ExpectNear(inverse, identity, 0);
    ASSERT_TRUE(Invert(inverse, kB));
    // The inverse of kB, worked out by hand from its adjugate.
    ExpectNear(inverse, Matrix3{{-24, 18, 5, 20, -15, -4, -5, 4, 1}}, 1e-4f);
    // No expected inverse is written out for kA; multiplying back must give the identity instead.
    ASSERT_TRUE(Invert(inverse, kA));
    Multiply(product, inverse, kA);
    ExpectNear(product, identity, 1e-6f);

    // Determinant 0.0004: refused, output untouched.
    const Matrix3 small{{0.0004f, 0, 0, 0, 1, 0, 0, 0, 1}};
    // Filled with kA beforehand so that any write by the refused call would show.
    Matrix3 out = kA;
    EXPECT_FALSE(Invert(out, small));
    ExpectNear(out, kA, 0);
}

TEST(ColourMatrix, ProductsKeepTheirOrder) {
    Matrix3 ab;
    Multiply(ab, kA, kB);
    // Row 1 of A × B: 2·(1,2,3) + 1·(0,1,4) = (2, 5, 10).
    EXPECT_FLOAT_EQ(ab.m[0], 2);
    EXPECT_FLOAT_EQ(ab.m[1], 5);
    EXPECT_FLOAT_EQ(ab.m[2], 10);
    const Matrix3* list[] = {&kA, &kB};
    Matrix3 chain;
    MultiplyChain(chain, list, 2);
    ExpectNear(chain, ab, 0);
    // A chain of one matrix is that matrix.
    MultiplyChain(chain, list, 1);
    ExpectNear(chain, kA, 0);
    Matrix3 ba;
    Multiply(ba, kB, kA);
    // Entry 0 of B × A is 1×2 + 2×0 + 3×1 = 5, against 2 for A × B, so swapped operands cannot go
    // unnoticed.
    EXPECT_NE(ba.m[0], ab.m[0]);

    Matrix3 i, eight;
    Identity(i);
    // The six identities between the factors change nothing, so the result has to be A × B again.
    Multiply8(eight, kA, i, i, i, i, i, i, kB);
    ExpectNear(eight, ab, 0);
    Matrix3 three;
    Multiply3(three, kA, kB, i);
    ExpectNear(three, ab, 0);

    Matrix4 a4, b4, c4;
    for (int k = 0; k < 16; ++k) a4.m[k] = static_cast<float>(k);
    for (int k = 0; k < 16; ++k) b4.m[k] = k % 5 == 0 ? 1.0f : 0.0f;  // identity
    Multiply4x4(c4, a4, b4);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(c4.m[k], a4.m[k]);

    Vector3 v;
    Transform(v, Vector3{1, 2, 3}, kA);
    // Each component is a row times the vector: 2×1 + 1×2 + 0×3 = 4, then 3×2 + 1×3 = 9, then 1×1
    // + 4×3 = 13.
    EXPECT_FLOAT_EQ(v.x, 4);
    EXPECT_FLOAT_EQ(v.y, 9);
    EXPECT_FLOAT_EQ(v.z, 13);
}

TEST(ColourMatrix, SaturationKeepsLuma) {
    Matrix3 s, identity;
    Identity(identity);
    // The second argument is an offset from normal saturation: 0 gives the identity, and -1 puts
    // the luma weights in every row.
    SaturationMatrix(s, 0, 0.2f, 0.7f, 0.1f);
    ExpectNear(s, identity, 0);
    SaturationMatrix(s, -1, 0.2f, 0.7f, 0.1f);
    for (int r = 0; r < 3; ++r) {
        EXPECT_FLOAT_EQ(s.m[3 * r], 0.2f);
        EXPECT_FLOAT_EQ(s.m[3 * r + 1], 0.7f);
        EXPECT_FLOAT_EQ(s.m[3 * r + 2], 0.1f);
    }
    // Any saturation keeps the luma l·v of a colour.
    SaturationMatrix(s, 0.6f, 0.2f, 0.7f, 0.1f);
    Vector3 out;
    Transform(out, Vector3{0.9f, 0.3f, 0.5f}, s);
    EXPECT_NEAR(0.2f * out.x + 0.7f * out.y + 0.1f * out.z, 0.2f * 0.9f + 0.7f * 0.3f + 0.1f * 0.5f,
                1e-6f);
    UniformSaturationMatrix(s, -0.1f);
    // The three weights are 1/3 each. The offset -0.1 leaves 0.9 on the diagonal and adds 0.1 / 3
    // everywhere, so the diagonal becomes 0.933333 and the rest 0.033333.
    EXPECT_NEAR(s.m[0], 0.933333f, 1e-6f);
    EXPECT_NEAR(s.m[1], 0.033333f, 1e-6f);
}

TEST(ColourMatrix, BlendsAndChromaticity) {
    Matrix3 out;
    BlendMatrices(0.25f, out, kA, kB);
    // The weight belongs to the first matrix: 0.25 × 2 + 0.75 × 1 = 1.25.
    EXPECT_FLOAT_EQ(out.m[0], 0.25f * 2 + 0.75f * 1);
    Vector3 v;
    BlendVectors(1.0f, v, Vector3{1, 2, 3}, Vector3{4, 5, 6});
    EXPECT_EQ(v.z, 3);
    // Y is fixed at 1, so X = 0.25 / 0.5 and Z = (1 - 0.25 - 0.5) / 0.5, both 0.5.
    ChromaticityToXYZ(v, 0.25f, 0.5f);
    EXPECT_FLOAT_EQ(v.x, 0.5f);
    EXPECT_FLOAT_EQ(v.y, 1.0f);
    EXPECT_FLOAT_EQ(v.z, 0.5f);
}

TEST(ColourMatrix, OutputColourSpaces) {
    Matrix3 out = kA;
    WhitePoint white{0.5f, 0.5f};
    // Code 5 writes neither the matrix nor the white point.
    ColourSpaceMatrix(out, white, 5, 0, 3, 5600, 0);
    ExpectNear(out, kA, 0);
    EXPECT_EQ(white.x, 0.5f);

    ColourSpaceMatrix(out, white, 0, 0, 3, 5600, 0);
    EXPECT_EQ(out.m[0], 1.0f);
    EXPECT_EQ(white.x, 0.34567f);
    ColourSpaceMatrix(out, white, 3, 0, 3, 5600, 0);
    EXPECT_EQ(out.m[0], 3.146504f);
    EXPECT_EQ(white.y, 0.33333f);
    // The same code 3 gives another matrix and another white point under pipeline version 1.
    ColourSpaceMatrix(out, white, 3, 0, 1, 5600, 0);
    EXPECT_EQ(out.m[0], 3.240479f);
    EXPECT_EQ(white.x, 0.312713f);
    ColourSpaceMatrix(out, white, 14, 0, 3, 5600, 0);
    // Code 14 is code 3 followed by the uniform saturation of -0.1: the first row of that matrix
    // times the first column of code 3's, about 2.9057.
    EXPECT_NEAR(out.m[0], 0.933333f * 3.146504f + 0.033333f * -0.995502f + 0.033333f * 0.063598f,
                1e-5f);
    ColourSpaceMatrix(out, white, 11, 0, 2, 5600, 0);
    EXPECT_EQ(out.m[0], 2.151054f);

    // Code 9 undoes the camera matrix.
    ColourSpaceMatrix(out, white, 9, 2, 3, 4300, 0);
    Matrix3 camera, product, identity;
    CameraToXYZ(camera, 2, 3, 4300, 0);
    Multiply(product, out, camera);
    Identity(identity);
    ExpectNear(product, identity, 1e-5f);
    EXPECT_EQ(white.x, 0.33333f);

    // Code 11 in pipeline version 1 keeps the camera-space luma of XYZ white's Y row.
    ColourSpaceMatrix(out, white, 11, 0, 1, 5600, 0);
    Matrix3 n;
    XYZToCamera(n, 0, 1, 0, 0);
    Vector3 xyz{0.3f, 0.6f, 0.2f}, viaSpace, viaCamera;
    Transform(viaSpace, xyz, out);
    Transform(viaCamera, xyz, n);
    // Skips the first row to reach the Y row, whose entries serve as luma weights. Only the
    // weighted sums must agree; the single channels may differ.
    const float* y = kDefaultCameraToXYZ.m + 3;
    EXPECT_NEAR(y[0] * viaSpace.x + y[1] * viaSpace.y + y[2] * viaSpace.z,
                y[0] * viaCamera.x + y[1] * viaCamera.y + y[2] * viaCamera.z, 1e-5f);
}
