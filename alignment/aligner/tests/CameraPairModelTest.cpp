// The camera pair of a projective homography: the classification of homographies, both
// decompositions, the refinement as a driver problem, and round trips through homographies
// made from known cameras.
#include "alignment/aligner/CameraPairModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

const double kCentreA[2] = {319.5, 239.5};
const double kCentreB[2] = {299.5, 199.5};

// T(c_a) K_a R K_b^-1 T(-c_b): the pixel homography of two cameras turning about one centre.
h_matrix_2d pixel_homography(double f_a, double f_b, const double* rv,
                             const double* ca = kCentreA, const double* cb = kCentreB) {
  double r[9];
  rodrigues(rv, r);
  double k[9];
  const double ka[3] = {f_a, f_a, 1}, kb[3] = {1 / f_b, 1 / f_b, 1};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) k[3 * i + j] = ka[i] * r[3 * i + j] * kb[j];
  const double ta[9] = {1, 0, ca[0], 0, 1, ca[1], 0, 0, 1};
  const double tb[9] = {1, 0, -cb[0], 0, 1, -cb[1], 0, 0, 1};
  h_matrix_2d h(7);
  matrix3x3_multiply(ta, k, h.params);
  matrix3x3_multiply(h.params, tb, h.params);
  return h;
}

// A similarity of pixels (rotation a, scale s) taking the point q of image B onto the point t
// of image A.
h_matrix_2d similarity_about(double a, double s, const double* q, const double* t) {
  const double c = s * std::cos(a), n = s * std::sin(a);
  h_matrix_2d h(7);
  const double m[9] = {c, -n, t[0] - (c * q[0] - n * q[1]),
                       n, c,  t[1] - (n * q[0] + c * q[1]),
                       0, 0,  1};
  h.from_parameters(7, m);
  return h;
}

double largest_gap(const double* a, const double* b) {
  double g = 0;
  for (int i = 0; i < 9; ++i) g = std::max(g, std::fabs(a[i] - b[i]));
  return g;
}

TEST(CameraPairModel, HomographiesOfKnownCamerasGiveBackFocalLengthsAndRotation) {
  const double vectors[4][3] = {
      {0.05, 0.35, -0.02}, {-0.2, 0.1, 0.3}, {0.3, -0.25, 0.0}, {0.0, 0.45, 0.0}};
  const double focal[4][2] = {{1200, 950}, {700, 700}, {500, 820}, {900, 1000}};
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    camera_pair_model model;
    camera_pair_model::from_h_matrix_2d(model, pixel_homography(focal[c][0], focal[c][1], vectors[c]),
                                        kCentreA, kCentreB);
    ASSERT_FALSE(model.is_failed());
    EXPECT_NEAR(focal[c][0], model.camera_a().fx, 1e-4 * focal[c][0]);
    EXPECT_EQ(model.camera_a().fx, model.camera_a().fy);
    EXPECT_NEAR(focal[c][1], model.camera_b().fx, 1e-4 * focal[c][1]);
    EXPECT_EQ(kCentreA[0], model.camera_a().cx);
    EXPECT_EQ(kCentreB[1], model.camera_b().cy);
    EXPECT_EQ(0, model.camera_b().k1);
    double r[9];
    rodrigues(vectors[c], r);
    EXPECT_LT(largest_gap(r, model.rotation_matrix()), 1e-6);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(vectors[c][i], model.rotation_vector[i], 1e-6);
  }
}

TEST(CameraPairModel, HomographiesWithoutMovementOrPerspectiveFail) {
  const double zero[3] = {0, 0, 0}, spin[3] = {0, 0, 0.3};
  const h_matrix_2d cases[] = {
      pixel_homography(800, 800, zero),              // the identity of centred pixels
      pixel_homography(800, 800, spin),              // a turn about the exact centre
      pixel_homography(1000, 800, zero),             // a zoom about the exact centre
      similarity_about(0.2, 1.1, kCentreB, kCentreA),
  };
  for (const h_matrix_2d& h : cases) {
    camera_pair_model model;
    camera_pair_model::from_h_matrix_2d(model, h, kCentreA, kCentreB);
    EXPECT_TRUE(model.is_failed());
  }
  camera_pair_model affine;
  camera_pair_model::from_h_matrix_2d(affine, h_matrix_2d(6), kCentreA, kCentreB);
  EXPECT_TRUE(affine.failed);
}

TEST(CameraPairModel, NearAffineSimilarityTurnsAboutTheOpticalAxis) {
  // The centre of B lands half a pixel and 0.3 pixels off the centre of A: between 0.1 and 1
  // of |h8| in both coordinates.
  const double a = 0.2, s = 1.25;
  const double target[2] = {kCentreA[0] + 0.5, kCentreA[1] - 0.3};
  h_matrix_2d h = similarity_about(a, s, kCentreB, target);
  for (double& v : h.params) v /= 150;  // the ratio tests do not depend on the scale
  camera_pair_model model;
  ASSERT_TRUE(model.decompose(h, kCentreA, kCentreB));
  EXPECT_DOUBLE_EQ(1, model.homography.params[8]);
  EXPECT_DOUBLE_EQ(kCentreB[0] + kCentreB[1], model.camera_b().fx);
  EXPECT_NEAR(s * (kCentreB[0] + kCentreB[1]), model.camera_a().fx, 1e-9);
  const double axis[3] = {0, 0, a};
  double r[9];
  rodrigues(axis, r);
  EXPECT_LT(largest_gap(r, model.rotation), 1e-12);
  EXPECT_NEAR(a, model.rotation_vector[2], 1e-12);
  EXPECT_TRUE(model.refine());

  // Sheared instead of turned: not a camera pair.
  h_matrix_2d sheared = h;
  sheared.params[1] += 0.1 * sheared.params[8];
  camera_pair_model shear;
  camera_pair_model::from_h_matrix_2d(shear, sheared, kCentreA, kCentreB);
  EXPECT_TRUE(shear.failed);

  // A vanishing 2 x 2 part makes f_a = 0, which no refinement can move.
  h_matrix_2d flat(7);
  const double m[9] = {0, 0, kCentreA[0] + 0.5, 0, 0, kCentreA[1], 0, 0, 1};
  flat.from_parameters(7, m);
  camera_pair_model zero;
  ASSERT_TRUE(zero.decompose(flat, kCentreA, kCentreB));
  EXPECT_EQ(0, zero.camera_a().fx);
  camera_pair_model::from_h_matrix_2d(zero, flat, kCentreA, kCentreB);
  EXPECT_TRUE(zero.failed);
}

TEST(CameraPairModel, ALastEntryOfZeroTakesTheGeneralDecomposition) {
  // A quarter turn about the x axis: the centred homography has h8 = 0 exactly.
  const double rv[3] = {std::atan(1.0) * 2, 0, 0};
  const h_matrix_2d h = pixel_homography(800, 900, rv);
  camera_pair_model model;
  model.decompose(h, kCentreA, kCentreB);
  EXPECT_NEAR(0, model.homography.params[8], 1e-12);
  // Determinant 1: the general path normalised it (the near-affine one would divide by 0).
  const double* e = model.homography.params;
  const double det = e[0] * (e[4] * e[8] - e[5] * e[7]) - e[1] * (e[3] * e[8] - e[5] * e[6]) +
                     e[2] * (e[3] * e[7] - e[4] * e[6]);
  EXPECT_NEAR(1, det, 1e-9);
}

TEST(CameraPairModel, TheClosedFormStartsAgainFromTheSameGuesses) {
  // A turn about the image diagonal defeats the linear decomposition; the closed form, started
  // from 2 (cx + cy) again, still finds the cameras.
  const double rv[3] = {0.25 / std::sqrt(2.0), -0.25 / std::sqrt(2.0), 0};
  const double c[2] = {300, 300};
  camera_pair_model model;
  ASSERT_TRUE(model.decompose(pixel_homography(1300, 1100, rv, c, c), c, c));
  EXPECT_NEAR(1300, model.camera_a().fx, 1e-6);
  EXPECT_NEAR(1100, model.camera_b().fx, 1e-6);
}

TEST(CameraPairModel, ResidualsVanishAtTheGeneratingCameras) {
  const double rv[3] = {0.1, -0.3, 0.05};
  const double zero[2] = {0, 0};
  for (auto [fa, fb] : {std::pair{800.0, 650.0}, {1.0, 3.0}, {2500.0, 2500.0}}) {
    camera_pair_model model;
    model.homography = pixel_homography(fa, fb, rv, zero, zero);
    model.homography.normalize();
    const double x[5] = {rv[0], rv[1], rv[2], fa, fb};
    double f[9];
    model.evaluate(x, f);
    for (double v : f) EXPECT_NEAR(0, v, 1e-12);
  }
}

TEST(CameraPairModel, AnalyticJacobianMatchesForwardDifferencesInBothModes) {
  const double rv[3] = {0.2, 0.1, -0.4};
  const double zero[2] = {0, 0};
  camera_pair_model model;
  model.homography = pixel_homography(900, 700, rv, zero, zero);
  model.homography.normalize();
  const double x[5] = {0.25, 0.05, -0.35, 850, 760};
  double f[9], analytic[45], numeric[45];
  for (bool incremental : {true, false}) {
    model.incremental_rotation = incremental;
    model.evaluate(x, f);
    model.jacobian(x, analytic, 9);
    model.forward_difference_jacobian(x, f, numeric, 9, 1e-7);
    // Both step the focal lengths in log f, so the columns compare directly.
    for (int c = 0; c < 5; ++c)
      for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(analytic[9 * c + i], numeric[9 * c + i], 2e-5)
            << incremental << " column " << c << " row " << i;
  }
}

TEST(CameraPairModel, TheDriverConvergesFromAPerturbedStartWithEitherJacobian) {
  const double rv[3] = {0.05, 0.35, -0.02};
  const double zero[2] = {0, 0};
  for (bool analytic : {true, false}) {
    camera_pair_model model;
    model.homography = pixel_homography(1200, 950, rv, zero, zero);
    model.homography.normalize();
    model.use_analytic_jacobian = analytic;
    dense_vector<double> x(5), f(9);
    x[1] = 0.2;
    x[3] = x[4] = 1000;
    lm_control control;
    control.maxfev = 2000;
    levenberg_marquardt_camera_pair(control, model, x, f);
    EXPECT_GE(control.info, 1) << analytic;
    EXPECT_LE(control.info, 8) << analytic;
    EXPECT_GT(control.iter, 0u);
    EXPECT_NEAR(1200, x[3], 1e-3) << analytic;
    EXPECT_NEAR(950, x[4], 1e-3) << analytic;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rv[i], x[i], 1e-7) << analytic;
  }
}

}  // namespace
}  // namespace panora
