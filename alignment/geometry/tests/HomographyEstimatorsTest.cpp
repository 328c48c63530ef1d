/*
 * Tests the fitting of 2D homographies of several types to point pairs, from minimal samples and
 * by least squares over a bit mask of inliers. Most cases take known parameters, map random points
 * through them, add noise or outliers where wanted, and compare the fitted map with the known one.
 * Small hand-computed cases cover degenerate input, and further tests cover the helpers: point
 * normalisation, symmetric transfer errors, the adjugate and the hand-over to the refinement
 * driver. Destination points come before source points in the estimator calls.
 */
#include "alignment/geometry/HomographyEstimators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;

// Owns points and hands out the pointer lists the estimators take.
struct Points {
  std::vector<std::array<double, 2>> xy;
  // Pointers into xy, rebuilt by list(). Growing xy can move its storage, so a list taken earlier
  // must not be used after another add().
  std::vector<const double*> refs;
  void add(double x, double y) { xy.push_back({x, y}); }
  point_list list() {
    refs.clear();
    for (auto& p : xy) refs.push_back(p.data());
    return point_list(refs);
  }
};

h_matrix_2d truth(std::int32_t type) {
  h_matrix_2d h(type);
  // Translation comes first, then the angle, then the scale, for types 4 and 5; type 7 fills a 3x3
  // matrix row by row. A type without a case keeps the constructor's values.
  double* p = h.params;
  switch (type) {
    case 1: p[0] = 12; p[1] = -7; break;
    case 4: p[0] = 12; p[1] = -7; p[2] = 0.4; break;
    case 5: p[0] = 12; p[1] = -7; p[2] = -0.7; p[3] = 1.3; break;
    case 6: p[0] = 12; p[1] = -7; p[2] = 1.1; p[3] = 0.2; p[4] = -0.15; p[5] = 0.9; break;
    case 7: {
      const double m[9] = {1.05, 0.1, 20, -0.08, 0.95, -15, 1e-4, -2e-4, 1};
      for (int i = 0; i < 9; ++i) p[i] = m[i];
      break;
    }
  }
  return h;
}

// Mapped points of a grid plus optional noise; source and destination lists.
void make_correspondences(const h_matrix_2d& h, int count, double noise, Points& src, Points& dst,
                          unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-300, 300);
  // std::normal_distribution requires a positive deviation, so 1 is passed for noiseless data and
  // the draw is skipped below.
  std::normal_distribution<double> n(0, noise > 0 ? noise : 1);
  for (int i = 0; i < count; ++i) {
    const double s[2] = {u(rng), u(rng)};
    double d[2];
    h(s, d);
    src.add(s[0], s[1]);
    dst.add(d[0] + (noise > 0 ? n(rng) : 0), d[1] + (noise > 0 ? n(rng) : 0));
  }
}

// Compares where the two maps send a few points, not their parameters, because a projective matrix
// is defined only up to a factor and an angle only up to full turns.
void expect_maps_like(const h_matrix_2d& expected, const h_matrix_2d& actual, double tolerance) {
  const double probes[3][2] = {{0, 0}, {200, -150}, {-250, 250}};
  for (const auto& p : probes) {
    double a[2], b[2];
    expected(p, a);
    actual(p, b);
    EXPECT_NEAR(a[0], b[0], tolerance);
    EXPECT_NEAR(a[1], b[1], tolerance);
  }
}

// The parameter is the homography type. The suite below runs with 1, 4, 5, 6 and 7; types 2 and 3
// have no estimator and get a test of their own.
class EstimatorByType : public ::testing::TestWithParam<int> {};

TEST_P(EstimatorByType, MinimalSampleRecoversTheExactModel) {
  const h_matrix_2d h = truth(GetParam());
  Points src, dst;
  // Exactly as many pairs as the type needs and no noise, so the fit has to reproduce the model up
  // to rounding.
  make_correspondences(h, h_matrix_2d_base::number_of_minimum_points(h), 0, src, dst);
  h_matrix_2d estimate(GetParam());
  ASSERT_TRUE(estimate_h_matrix_minimal(dst.list(), src.list(), estimate));
  expect_maps_like(h, estimate, 1e-7);
}

TEST_P(EstimatorByType, LeastSquaresOverInliersIgnoresMaskedOutliersAndAveragesNoise) {
  const h_matrix_2d h = truth(GetParam());
  Points src, dst;
  make_correspondences(h, 60, 0.5, src, dst);
  // One bit per pair, 32 to a word, lowest bit first: 60 pairs need two words, and pair 37 is bit
  // 5 of word 1.
  std::vector<std::uint32_t> mask(2, 0);
  for (int i = 0; i < 60; ++i)
    if (i % 6 == 0) {
      dst.xy[i][0] += 80;  // outliers, masked out
    } else {
      mask[i / 32] |= 1u << (i % 32);
    }
  h_matrix_2d estimate(GetParam());
  ASSERT_TRUE(estimate_h_matrix_least_squares(dst.list(), src.list(), mask, estimate));
  // Averaging 50 inliers with a deviation of 0.5 leaves a mean off by about 0.07, while outliers
  // let in by mistake would shift the x mean by 80 * 10 / 60, about 13. A tolerance of 0.6
  // separates the two.
  expect_maps_like(h, estimate, 0.6);
}

// The pattern of the robust homography estimation: minimal fits on random samples scored by
// the symmetric transfer error, then a least-squares refit over the best model's inliers.
TEST_P(EstimatorByType, SampledFitsAndARefitRecoverTheModelFromNoisyDataWithOutliers) {
  const h_matrix_2d h = truth(GetParam());
  Points src, dst;
  make_correspondences(h, 100, 0.4, src, dst, 5);
  // The seeds make a run repeatable with one standard library. The standard fixes the output of
  // the engine but not of the distributions, so the points can differ with another library.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> wild(-400, 400);
  for (int i = 0; i < 100; i += 4) dst.xy[i] = {wild(rng), wild(rng)};  // a quarter outliers
  const point_list all_src = src.list(), all_dst = dst.list();
  const unsigned k = h_matrix_2d_base::number_of_minimum_points(h);
  // The error adds the squared distances of both transfer directions, so 2 pixels each way give 2
  // * 4 = 8.
  const double threshold = 2 * 2.0 * 2.0;
  std::vector<double> errors(100);
  std::vector<std::uint32_t> best_mask(4, 0);
  std::uint64_t best_count = 0;
  std::uniform_int_distribution<int> pick(0, 99);
  for (int iteration = 0; iteration < 300; ++iteration) {
    std::vector<const double*> s, d;
    for (unsigned j = 0; j < k; ++j) {
      // Drawn with replacement, so a sample can hold one pair twice. A fit that reports failure is
      // skipped; one that succeeds on such a sample still has to win on inlier count.
      const int i = pick(rng);
      s.push_back(all_src[i]);
      d.push_back(all_dst[i]);
    }
    h_matrix_2d candidate(GetParam());
    if (!estimate_h_matrix_minimal(d, s, candidate)) continue;
    // For a candidate that cannot be inverted the errors are set to the value passed here. The
    // strict comparison below then counts no inliers for it, so the fallback and the threshold
    // must stay equal.
    symmetric_transfer_errors(all_dst, all_src, candidate, threshold, errors);
    std::vector<std::uint32_t> mask(4, 0);
    std::uint64_t count = 0;
    for (int i = 0; i < 100; ++i)
      if (errors[i] < threshold) mask[i / 32] |= 1u << (i % 32), ++count;
    if (count > best_count) best_count = count, best_mask = mask;
  }
  // 75 pairs follow the model. A fit to a minimal noisy sample can miss some of them, which is why
  // fewer are required.
  EXPECT_GE(best_count, 65u);
  h_matrix_2d refit(GetParam());
  ASSERT_TRUE(estimate_h_matrix_least_squares(all_dst, all_src, best_mask, refit));
  expect_maps_like(h, refit, 0.6);
  for (int i = 0; i < 100; i += 4) EXPECT_FALSE(mask_bit(best_mask, i)) << i;
}

INSTANTIATE_TEST_SUITE_P(Types, EstimatorByType, ::testing::Values(1, 4, 5, 6, 7));

TEST(HomographyEstimators, ScaleAndRotationHaveNoEstimator) {
  Points src, dst;
  for (int i = 0; i < 5; ++i) src.add(i, i * i), dst.add(2 * i, i);
  std::vector<std::uint32_t> all{0xffffffffu};
  for (int type : {2, 3}) {
    h_matrix_2d h(type);
    const h_matrix_2d before = h;
    EXPECT_FALSE(estimate_h_matrix_minimal(dst.list(), src.list(), h));
    EXPECT_FALSE(estimate_h_matrix_least_squares(dst.list(), src.list(), all, h));
    EXPECT_EQ(before.params[0], h.params[0]);
  }
  h_matrix_2d bad;
  // An unknown type is refused in two ways: least squares returns false, while the minimal
  // estimator throws because it asks for the type's minimum number of points.
  bad.type = 0;
  EXPECT_FALSE(estimate_h_matrix_least_squares(dst.list(), src.list(), all, bad));
  try {
    estimate_h_matrix_minimal(dst.list(), src.list(), bad);
    // Reached only when nothing was thrown. The try block is written out so that the message can
    // be compared as well.
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("h_matrix_2d_base::number_of_minimum_points(): Un-recognized homography type",
                 e.what());
  }
}

TEST(HomographyEstimators, EmptyMaskFailsEveryType) {
  Points src, dst;
  make_correspondences(truth(7), 10, 0, src, dst);
  std::vector<std::uint32_t> none{0};
  for (int type : {1, 4, 5, 6, 7}) {
    h_matrix_2d h(type);
    EXPECT_FALSE(estimate_h_matrix_least_squares(dst.list(), src.list(), none, h)) << type;
  }
}

TEST(HomographyEstimators, HandComputedCases) {
  // Two-point similarity: (0,0),(1,0) onto (0,0),(0,3).
  Points src, dst;
  src.add(0, 0), src.add(1, 0);
  dst.add(0, 0), dst.add(0, 3);
  h_matrix_2d s(5);
  ASSERT_TRUE(estimate_rigid_similarity_minimal(dst.list(), src.list(), s));
  // The source step (1, 0) becomes (0, 3): a quarter turn at three times the length.
  EXPECT_NEAR(kPi / 2, s.params[2], 1e-12);
  EXPECT_NEAR(3, s.params[3], 1e-12);
  EXPECT_NEAR(0, s.params[0], 1e-12);
  EXPECT_NEAR(0, s.params[1], 1e-12);

  // Coincident sources: rigid gives angle 0, similarity fails.
  Points same, target;
  same.add(2, 2), same.add(2, 2);
  target.add(5, 5), target.add(6, 6);
  h_matrix_2d rigid(4), similarity(5);
  EXPECT_TRUE(estimate_rigid_similarity_minimal(target.list(), same.list(), rigid));
  EXPECT_EQ(0, rigid.params[2]);
  // The scale would be the target length divided by a source length of 0, whereas the rigid model
  // has no scale to find.
  EXPECT_FALSE(estimate_rigid_similarity_minimal(target.list(), same.list(), similarity));

  // Affine: collinear sources fail; a pure shift gives the identity linear part.
  Points a, b;
  a.add(0, 0), a.add(1, 1), a.add(2, 2);
  b.add(1, 0), b.add(0, 1), b.add(3, 3);
  h_matrix_2d affine(6);
  EXPECT_FALSE(estimate_affine_minimal(b.list(), a.list(), affine));
  Points c, d;
  c.add(0, 0), c.add(10, 0), c.add(0, 10);
  d.add(5, -2), d.add(15, -2), d.add(5, 8);
  ASSERT_TRUE(estimate_affine_minimal(d.list(), c.list(), affine));
  const double expected[6] = {5, -2, 1, 0, 0, 1};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(expected[i], affine.params[i], 1e-12);

  // Projective: the unit square onto itself is a multiple of the identity.
  Points sq, sq2;
  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) sq.add(x, y), sq2.add(x, y);
  h_matrix_2d p(7);
  ASSERT_TRUE(estimate_projective_minimal(sq2.list(), sq.list(), p));
  // The diagonal entries 0, 4 and 8 are the indices divisible by 4. They are compared with the
  // first entry because the overall factor is free.
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(i % 4 == 0 ? p.params[0] : 0, p.params[i], 1e-12 * std::fabs(p.params[0]));
  // An all-zero matrix would pass the loop above, so it is ruled out here.
  EXPECT_NE(0, p.params[0]);
  // Three collinear among the first three entries fail; with the fourth they are not tested.
  Points col, other;
  col.add(0, 0), col.add(1, 1), col.add(2, 2), col.add(0, 1);
  other.add(0, 0), other.add(1, 0), other.add(1, 1), other.add(0, 1);
  // Collinear points are refused on the source side and, in the next call, on the destination
  // side.
  EXPECT_FALSE(estimate_projective_minimal(other.list(), col.list(), p));
  EXPECT_FALSE(estimate_projective_minimal(col.list(), other.list(), p));
}

TEST(HomographyEstimators, LeastSquaresSpecialConfigurations) {
  // Similarity of points turned by 90 degrees and doubled.
  Points src, dst;
  for (auto [x, y] : {std::pair{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {2.0, 3.0}}) {
    src.add(x, y);
    dst.add(-2 * y + 4, 2 * x - 1);
  }
  std::vector<std::uint32_t> all{0xfu};
  h_matrix_2d s(5);
  ASSERT_TRUE(estimate_h_matrix_least_squares(dst.list(), src.list(), all, s));
  EXPECT_NEAR(kPi / 2, s.params[2], 1e-12);
  EXPECT_NEAR(2, s.params[3], 1e-12);

  // Rigid fit on coincident inliers: angle 0, mean translation.
  Points same, target;
  same.add(1, 1), same.add(1, 1);
  target.add(3, 4), target.add(5, 6);
  std::vector<std::uint32_t> two{0x3u};
  h_matrix_2d r(4);
  ASSERT_TRUE(estimate_h_matrix_least_squares(target.list(), same.list(), two, r));
  EXPECT_EQ(0, r.params[2]);
  // The target mean (4, 5) minus the source mean (1, 1) gives (3, 4).
  EXPECT_DOUBLE_EQ(3, r.params[0]);
  EXPECT_DOUBLE_EQ(4, r.params[1]);

  // Projective with every source inlier at one point: refused, record untouched.
  Points one, spread;
  for (int i = 0; i < 5; ++i) one.add(7, 7), spread.add(i, i * i);
  h_matrix_2d p(7);
  const double before = p.params[2];
  // The mask has its low four bits set, so four of the five pairs count. Their sources all lie at
  // (7, 7), which leaves no spread to fit a map to.
  EXPECT_FALSE(estimate_h_matrix_least_squares(spread.list(), one.list(), {all.data(), 1}, p));
  EXPECT_EQ(before, p.params[2]);

  // A mask shorter than the list is refused.
  Points many, many2;
  make_correspondences(truth(1), 40, 0, many, many2);
  h_matrix_2d t(1);
  // 40 pairs need two mask words and all holds one, so reading from bit 32 on would run past its
  // end.
  EXPECT_FALSE(estimate_h_matrix_least_squares(many2.list(), many.list(), all, t));
}

TEST(HomographyEstimators, NormalisationOverTheMask) {
  Points pts;
  pts.add(0, 0), pts.add(2, 0), pts.add(100, 100), pts.add(1, 3);
  std::vector<std::uint32_t> mask{0x3u};  // the first two
  double mx, my, scale = -1;
  ASSERT_TRUE(normalize_point_list(pts.list(), mask, mx, my, scale));
  EXPECT_EQ(1, mx);
  EXPECT_EQ(0, my);
  EXPECT_DOUBLE_EQ(std::sqrt(2.0), scale);  // mean distance 1 becomes sqrt 2
  std::vector<std::uint32_t> none{0};
  scale = -1;
  // A false return still changes outputs. With an empty mask the means become 0 and scale is left
  // alone; with one point, below, the mean is that point and scale becomes 0.
  EXPECT_FALSE(normalize_point_list(pts.list(), none, mx, my, scale));
  EXPECT_EQ(0, mx);
  EXPECT_EQ(-1, scale);
  std::vector<std::uint32_t> single{0x4u};
  EXPECT_FALSE(normalize_point_list(pts.list(), single, mx, my, scale));
  EXPECT_EQ(100, mx);
  EXPECT_EQ(0, scale);
}

TEST(HomographyEstimators, SymmetricTransferErrors) {
  h_matrix_2d t(1);
  t.params[0] = 1;
  t.params[1] = 0;
  Points src, dst;
  src.add(0, 0), src.add(5, 5);
  dst.add(1, 0), dst.add(6, 8);  // exact, and 3 pixels off in y both ways
  std::vector<double> errors(2);
  symmetric_transfer_errors(dst.list(), src.list(), t, 99, errors);
  EXPECT_EQ(0, errors[0]);
  // Forward, (5, 5) goes to (6, 5), 3 away from (6, 8); backward, (6, 8) goes to (5, 8), 3 away
  // from (5, 5). The sum is 9 + 9 = 18.
  EXPECT_EQ(18, errors[1]);
  h_matrix_2d singular(6);
  // A linear part of all ones has determinant 1 * 1 - 1 * 1 = 0, so there is no backward map and
  // each error takes the fallback value 99.
  singular.params[2] = singular.params[3] = singular.params[4] = singular.params[5] = 1;
  EXPECT_FALSE(singular.is_invertible());
  symmetric_transfer_errors(dst.list(), src.list(), singular, 99, errors);
  EXPECT_EQ(99, errors[0]);
  EXPECT_EQ(99, errors[1]);
  std::vector<double> short_errors(1);
  EXPECT_THROW(symmetric_transfer_errors(dst.list(), src.list(), t, 0, short_errors),
               std::invalid_argument);
}

TEST(HomographyEstimators, AdjugateGivesDeterminantTimesIdentity) {
  const double m[9] = {2, -1, 3, 0.5, 4, 1, -2, 0, 5};
  double adj[9];
  adjugate_3x3(m, adj);
  // Expansion along the first row: 40 + 4.5 + 24 = 68.5.
  const double det = 2 * (20 - 0) + 1 * (2.5 + 2) + 3 * (0 + 8);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += m[3 * i + k] * adj[3 * k + j];
      EXPECT_NEAR(i == j ? det : 0, s, 1e-12);
    }
  double a2[4] = {2, 4, 6, 8};
  divide_matrix2x2(a2, 2);
  EXPECT_EQ(4, a2[3]);
}

// A stand-in refinement problem and driver, found by argument-dependent lookup, to check
// what refine_h_matrix hands over and when it refuses to run.
namespace fake {
struct options {
  double xtol = 0, ftol = 0, gtol = 0;
  std::uint64_t maxfev = 0;
};
struct problem {
  std::uint64_t parameter_count = 0, residual_count = 0;
  bool failed = false;
  bool fail_in_run = false;
  int runs = 0;
};
// Returns nothing, so the failed flag of the problem is the only way to report that a run went
// wrong.
void levenberg_marquardt(options&, problem& p, std::vector<double>&, std::vector<double>&) {
  ++p.runs;
  if (p.fail_in_run) p.failed = true;
}
}  // namespace fake

TEST(HomographyEstimators, RefinementRunsOnlyOnMatchingSizes) {
  fake::options o;
  fake::problem p{.parameter_count = 13, .residual_count = 16};
  std::vector<double> x(13), f(16);
  EXPECT_TRUE(refine_h_matrix(o, p, x, f));
  EXPECT_EQ(1, p.runs);
  // The zeros in o are filled in with defaults; the evaluation limit grows with the problem, 400
  // for each of the 13 parameters, or 5200.
  EXPECT_EQ(1e-8, o.xtol);
  EXPECT_EQ(400u * 13, o.maxfev);
  EXPECT_EQ(1e-10, o.ftol);
  EXPECT_EQ(1e-5, o.gtol);
  std::vector<double> short_f(15);
  EXPECT_FALSE(refine_h_matrix(o, p, x, short_f));
  // Both vectors match the declared sizes here, but 12 residuals cannot determine 13 parameters,
  // so the call is refused before the driver runs.
  fake::problem wide{.parameter_count = 13, .residual_count = 12};
  std::vector<double> f12(12);
  EXPECT_FALSE(refine_h_matrix(o, wide, x, f12));
  EXPECT_EQ(0, wide.runs);
  // The sizes are fine this time: the driver runs, sets the flag, and that must come back as
  // false.
  p.fail_in_run = true;
  EXPECT_FALSE(refine_h_matrix(o, p, x, f));
}

}  // namespace
}  // namespace panora
