/*
 * Builds homographies from known focal lengths and a known rotation, then checks that the
 * decomposition functions give those values back. A helper composes the matrix, rodrigues supplies
 * the rotation, and the linear and closed forms each start from focal lengths of 1000 that they
 * should replace on success. Other cases fix which inputs must be refused, with the caller's focal
 * length left as it was, and check the shift of a homography to centred coordinates.
 */
#include "alignment/geometry/HomographyDecomposition.h"

#include <gtest/gtest.h>

#include <cmath>

#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

// H = K_a R K_b^-1 (K = diag(f, f, 1)), scaled to determinant 1.
h_matrix_2d camera_homography(double f_a, double f_b, const double* r) {
  h_matrix_2d h(7);
  const double ka[3] = {f_a, f_a, 1}, kb[3] = {1 / f_b, 1 / f_b, 1};
  // Both K matrices are diagonal, so the product needs no full matrix multiply: entry (0, 2) is
  // f_a * r[2] and entry (2, 0) is r[6] / f_b.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) h.params[3 * i + j] = ka[i] * r[3 * i + j] * kb[j];
  h.normalize();
  return h;
}

double largest_gap(const double* a, const double* b) {
  double g = 0;
  for (int i = 0; i < 9; ++i) g = std::max(g, std::fabs(a[i] - b[i]));
  return g;
}

TEST(CentreHMatrix2d, TranslatesBothSidesAndMayWorkInPlace) {
  h_matrix_2d h(7);
  const double m[9] = {1.2, 0.1, 5, -0.3, 0.9, -2, 1e-3, 2e-3, 1.1};
  h.from_parameters(7, m);
  const double ca[2] = {319.5, 239.5}, cb[2] = {100, 50};
  h_matrix_2d c;
  centre_h_matrix_2d(c, h, ca, cb);
  EXPECT_EQ(7, c.type);
  // out maps a centred point of B to the centred point of A.
  const double p[2] = {37, -12};
  // The same point before centring: (37, -12) becomes (137, 38). Mapping it with h and subtracting
  // ca must agree with mapping p directly with c.
  const double pb[2] = {p[0] + cb[0], p[1] + cb[1]};
  double qa[2], qc[2];
  h(pb, qa);
  c(p, qc);
  EXPECT_NEAR(qa[0] - ca[0], qc[0], 1e-9);
  EXPECT_NEAR(qa[1] - ca[1], qc[1], 1e-9);
  // Output and input are one object here, so values still needed must be read before they are
  // overwritten.
  centre_h_matrix_2d(h, h, ca, cb);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(c.params[i], h.params[i]);
}

TEST(FocalRotationFromHomography, BothFormsRecoverCamerasFromWrongStarts) {
  const double vectors[3][3] = {{0.05, 0.35, -0.02}, {-0.2, 0.1, 0.3}, {0.3, -0.25, 0.0}};
  const double focal[3][2] = {{1200, 950}, {700, 700}, {500, 820}};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    double r[9];
    rodrigues(vectors[c], r);
    const h_matrix_2d h = camera_homography(focal[c][0], focal[c][1], r);
    for (bool closed : {false, true}) {
      // The start of 1000 matches none of the true focal lengths, so outputs left unchanged cannot
      // pass.
      double fa = 1000, fb = 1000, out[9];
      const bool ok = closed ? focal_rotation_from_homography_closed_form(h.params, fa, fb, out)
                             : focal_rotation_from_homography(h.params, fa, fb, out);
      ASSERT_TRUE(ok) << closed;
      EXPECT_NEAR(focal[c][0], fa, 1e-6 * focal[c][0]) << closed;
      EXPECT_NEAR(focal[c][1], fb, 1e-6 * focal[c][1]) << closed;
      EXPECT_LT(largest_gap(r, out), 1e-9) << closed;
    }
  }
}

TEST(FocalRotationFromHomography, SymmetricColumnsDefeatTheLinearFormButNotTheClosedOne) {
  // A turn about the image diagonal gives the first two columns of G equal lengths and equal
  // perspective terms: the linear system loses its rank, the closed forms still apply.
  const double axis[3] = {0.25 / std::sqrt(2.0), -0.25 / std::sqrt(2.0), 0};
  double r[9];
  rodrigues(axis, r);
  const h_matrix_2d h = camera_homography(1300, 1100, r);
  double fa = 1000, fb = 1000, out[9] = {};
  EXPECT_FALSE(focal_rotation_from_homography(h.params, fa, fb, out));
  EXPECT_EQ(1000, fa);
  EXPECT_EQ(1000, fb);
  ASSERT_TRUE(focal_rotation_from_homography_closed_form(h.params, fa, fb, out));
  EXPECT_NEAR(1300, fa, 1e-6);
  EXPECT_NEAR(1100, fb, 1e-6);
  EXPECT_LT(largest_gap(r, out), 1e-9);
}

TEST(FocalRotationFromHomography, ARotationAboutTheOpticalAxisHasNoFocalLength) {
  const double axis[3] = {0, 0, 0.4};
  double r[9];
  rodrigues(axis, r);
  // With equal focal lengths, K R K^-1 for a turn about z is R itself whatever f is, so the matrix
  // says nothing about the focal length and both forms must refuse.
  const h_matrix_2d h = camera_homography(900, 900, r);
  double fa = 1000, fb = 1000, out[9];
  EXPECT_FALSE(focal_rotation_from_homography(h.params, fa, fb, out));
  EXPECT_FALSE(focal_rotation_from_homography_closed_form(h.params, fa, fb, out));
  EXPECT_EQ(1000, fa);
}

}  // namespace
}  // namespace panora
