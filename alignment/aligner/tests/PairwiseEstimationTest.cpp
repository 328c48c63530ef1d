// The pairwise steps of the aligner on synthetic frames whose features are known scene points
// (known homographies or cameras turning about one centre), with outliers: acceptance bounds,
// thresholds by the settings, placeholders, inlier flags, and the estimated homographies,
// rotations and focal lengths against the truth. The estimators and refinements beneath them
// are tested through the same scenes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/aligner/PairwiseEstimators.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

using point = std::array<double, 2>;
using point_set = std::vector<point>;

// An aligner over frames whose features are given positions; every pair starts without
// matches, and `match` gives pair (i, j) the matches k <-> k for k < count.
struct synthetic_run {
  alignment_options options;
  std::unique_ptr<MultiViewAligner> aligner;

  synthetic_run(const std::vector<point_set>& features, const std::vector<point>& sizes,
                MultiViewAligner::Settings settings = {}) {
    aligner = std::make_unique<MultiViewAligner>(settings, IntRect{0, 0, 480, 640}, &options);
    for (std::size_t k = 0; k < features.size(); ++k) {
      auto frame = std::make_shared<image_frame>(k);
      frame->width = sizes[k][0];
      frame->height = sizes[k][1];
      frame->centre[0] = (sizes[k][0] - 1) / 2;
      frame->centre[1] = (sizes[k][1] - 1) / 2;
      frame->resize_features(features[k].size());
      for (std::size_t f = 0; f < features[k].size(); ++f)
        frame->features[f].position = {features[k][f][0], features[k][f][1]};
      frame->build_feature_pointers();
      aligner->frames.push_back(frame);
      ++aligner->frame_count;
    }
    const std::size_t n = features.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
      aligner->pairs.emplace_back();
      for (std::size_t j = i + 1; j < n; ++j)
        aligner->pairs[i].push_back(
            std::make_shared<image_pair>(aligner->frames[i], aligner->frames[j]));
    }
  }

  image_pair& pair(std::size_t i, std::size_t j) { return *aligner->pairs[i][j - i - 1]; }

  void match(std::size_t i, std::size_t j, std::size_t count) {
    std::vector<FeatureMatch> m;
    for (std::size_t k = 0; k < count; ++k) m.push_back({k, k, 1.0f});
    pair(i, j).append_matches(m);
  }
};

// T(c_a) K_a R K_b^-1 T(-c_b): pixels of camera B onto pixels of camera A.
h_matrix_2d camera_homography(double f_a, double f_b, const double* r, const point& ca,
                              const point& cb) {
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

// count points of image B (640 x 480) and their images under h in A with Gaussian noise; the
// points at positions listed as outliers are moved to random places in A instead.
std::array<point_set, 2> mapped_points(const h_matrix_2d& h, std::size_t count,
                                       std::size_t inliers, std::uint32_t seed,
                                       double noise = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(20, 620), y(20, 460);
  std::normal_distribution<double> e(0, noise > 0 ? noise : 1);
  std::array<point_set, 2> out;  // A, B
  for (std::size_t k = 0; k < count; ++k) {
    const point b{x(rng), y(rng)};
    point a;
    if (k < inliers) {
      h(b.data(), a.data());
      if (noise > 0) {
        a[0] += e(rng);
        a[1] += e(rng);
      }
    } else {
      a = {x(rng), y(rng)};
    }
    out[0].push_back(a);
    out[1].push_back(b);
  }
  return out;
}

const point kSize{640, 480};
const point kCentre{319.5, 239.5};

double rotation_gap(const double* a, const double* b) {
  double g = 0;
  for (int i = 0; i < 9; ++i) g = std::max(g, std::fabs(a[i] - b[i]));
  return g;
}

TEST(PairwiseEstimators, OptionsScoreAndCount) {
  const ransac_options two(2.0), three(3.0);
  EXPECT_EQ(8.0, two.residual_threshold);
  EXPECT_EQ(18.0, three.residual_threshold);
  EXPECT_EQ(1500u, two.max_iterations);
  EXPECT_EQ(0.99, two.confidence);
  EXPECT_TRUE(two.weighted_score);

  const double residuals[5] = {0, 4, 8, 7.9, 100};
  std::uint32_t bits = 0xFFFFFFFFu;
  std::uint64_t count = 0;
  EXPECT_DOUBLE_EQ(0 + 0.5 + 1 + 7.9 / 8 + 1, score_residuals(two, residuals, &bits, count));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(0b01011u, bits & 0x1Fu);
  ransac_options plain(2.0);
  plain.weighted_score = false;
  EXPECT_DOUBLE_EQ(2, score_residuals(plain, residuals, &bits, count));

  robust_estimate e;
  e.inliers = {0xFFFFFFFFu, 0x5u};
  e.point_count = 34;
  count_inliers(e);
  EXPECT_EQ(33u, e.inlier_count);
}

// The homography step's acceptance bound: m = 5 never passes (bound 7.0); of m = 50 (bound
// 16.9), 16 inliers reject and 17 accept.
TEST(PairwiseHomographies, TheAcceptanceBoundCountsInliersAgainstMatches) {
  const double rv[3] = {0.05, -0.2, 0.02};
  double r[9];
  rodrigues(rv, r);
  const h_matrix_2d truth = camera_homography(900, 800, r, kCentre, kCentre);
  struct row {
    std::size_t matches, inliers;
    bool accepted;
  };
  for (const row& c : {row{5, 5, false}, row{50, 16, false}, row{50, 17, true}}) {
    SCOPED_TRACE(testing::Message() << c.matches << " " << c.inliers);
    const auto pts = mapped_points(truth, c.matches, c.inliers, 7);
    synthetic_run run({pts[0], pts[1]}, {kSize, kSize});
    run.match(0, 1, c.matches);
    homography_table h;
    acceptance_table ha, ra;
    rotation_table r;
    run.aligner->EstimatePairwiseHomographies(h, ha, r, ra);
    ASSERT_EQ(1u, ha.size());
    ASSERT_EQ(1u, ha[0].size());
    EXPECT_EQ(c.accepted, bool(ha[0][0]));
    const image_pair& pair = run.pair(0, 1);
    EXPECT_EQ(c.accepted ? c.inliers : 0u, pair.inlier_count);
    for (std::size_t k = 0; k < c.matches; ++k)
      EXPECT_EQ(c.accepted && k < c.inliers ? 1 : 0, pair.matches[k].inlier) << k;
  }
}

TEST(PairwiseHomographies, EveryPairGetsAnEntryAndAcceptedOnesTheirCameras) {
  // Three frames of one rotating camera (B smaller, so the centres differ); pair (0, 2) has
  // no matches.
  const double rv01[3] = {0.03, 0.25, -0.01}, rv12[3] = {-0.02, 0.2, 0.04};
  double r01[9], r12[9];
  rodrigues(rv01, r01);
  rodrigues(rv12, r12);
  const point small{560, 420}, small_centre{279.5, 209.5};
  const h_matrix_2d h01 = camera_homography(900, 750, r01, kCentre, small_centre);
  const h_matrix_2d h12 = camera_homography(750, 820, r12, small_centre, kCentre);
  const auto p01 = mapped_points(h01, 80, 70, 3, 0.3);
  const auto p12 = mapped_points(h12, 80, 70, 4, 0.3);
  // Frame 1 carries the B points of pair (0, 1) first, then the A points of pair (1, 2).
  point_set frame1 = p01[1];
  point_set frame2(80, point{0, 0});
  // Pair (1, 2) matches feature 80 + k of frame 1 with feature k of frame 2.
  frame1.insert(frame1.end(), p12[0].begin(), p12[0].end());
  frame2 = p12[1];
  synthetic_run run({p01[0], frame1, frame2}, {kSize, small, kSize});
  run.match(0, 1, 80);
  std::vector<FeatureMatch> m12;
  for (std::uint64_t k = 0; k < 80; ++k) m12.push_back({80 + k, k, 1.0f});
  run.pair(1, 2).append_matches(m12);
  run.pair(0, 2).inlier_count = 99;

  homography_table h;
  acceptance_table ha, ra;
  rotation_table r;
  run.aligner->EstimatePairwiseHomographies(h, ha, r, ra);
  ASSERT_EQ(2u, h.size());
  for (const auto* table : {&ha, &ra}) {
    ASSERT_EQ(2u, (*table)[0].size());
    ASSERT_EQ(1u, (*table)[1].size());
  }
  ASSERT_EQ(2u, r[0].size());
  ASSERT_EQ(1u, r[1].size());

  // Pair (0, 2): placeholders everywhere, its record untouched.
  EXPECT_FALSE(ha[0][1]);
  EXPECT_FALSE(ra[0][1]);
  EXPECT_EQ(7, h[0][1].type);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(k % 4 == 0 ? 1.0 : 0.0, h[0][1].params[k]);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(0.0, r[0][1].rotation[k]);
  EXPECT_EQ(0.0, r[0][1].first.fx);
  EXPECT_EQ(99u, run.pair(0, 2).inlier_count);

  struct expected {
    std::size_t i, column;
    const h_matrix_2d* truth;
    const double* rotation;
    double f_a, f_b;
    point centre_b;
  };
  for (const expected& e : {expected{0, 0, &h01, r01, 900, 750, small_centre},
                            expected{1, 0, &h12, r12, 750, 820, kCentre}}) {
    SCOPED_TRACE(e.i);
    ASSERT_TRUE(ha[e.i][e.column]);
    const h_matrix_2d& est = h[e.i][e.column];
    EXPECT_EQ(7, est.type);
    for (const point& b : {point{100, 100}, point{300, 200}, point{500, 400}}) {
      double want[2], got[2];
      (*e.truth)(b.data(), want);
      est(b.data(), got);
      EXPECT_NEAR(want[0], got[0], 0.5);
      EXPECT_NEAR(want[1], got[1], 0.5);
    }
    ASSERT_TRUE(ra[e.i][e.column]);
    const pairwise_rotation& pr = r[e.i][e.column];
    EXPECT_NEAR(e.f_a, pr.first.fx, 0.02 * e.f_a);
    EXPECT_NEAR(e.f_b, pr.second.fx, 0.02 * e.f_b);
    EXPECT_EQ(e.centre_b[0], pr.second.cx);
    EXPECT_LT(rotation_gap(e.rotation, pr.rotation), 2e-3);
  }
  EXPECT_EQ(70u, run.pair(0, 1).inlier_count);
}

TEST(PairwiseHomographies, TheInlierDistanceFollowsTheSettings) {
  // 20 exact matches of a rigid motion and 10 whose A point lies sqrt(7) pixels off: their
  // symmetric transfer error is 14, outside 2 x 2^2 = 8 and inside 2 x 3^2 = 18.
  h_matrix_2d truth(7);
  const double c = std::cos(0.1), s = std::sin(0.1);
  const double m[9] = {c, -s, 40, s, c, -25, 0, 0, 1};
  truth.from_parameters(7, m);
  auto pts = mapped_points(truth, 30, 30, 11);
  for (std::size_t k = 20; k < 30; ++k) {
    const double a = 0.7 * double(k);
    pts[0][k][0] += std::sqrt(7.0) * std::cos(a);
    pts[0][k][1] += std::sqrt(7.0) * std::sin(a);
  }
  for (bool robust : {false, true}) {
    MultiViewAligner::Settings settings;
    settings.robust_refinement = robust;
    synthetic_run run({pts[0], pts[1]}, {kSize, kSize}, settings);
    EXPECT_EQ(robust ? 3.0 : 2.0, run.aligner->homography_inlier_distance);
    run.match(0, 1, 30);
    homography_table h;
    acceptance_table ha;
    run.aligner->EstimatePairwiseHomographiesOfType(7, h, ha);
    ASSERT_TRUE(ha[0][0]);
    // The best model need not pass through the exact matches when the wider threshold lets
    // it lean on the moved ones; most of those count either way.
    if (robust)
      EXPECT_GE(run.pair(0, 1).inlier_count, 27u);
    else
      EXPECT_EQ(20u, run.pair(0, 1).inlier_count);
  }
}

TEST(PairwiseHomographies, AFailedDecompositionClearsOnlyTheRotationBit) {
  // A zoom about the image centre between two frames of one size: no camera pair explains it.
  h_matrix_2d truth(7);
  const double m[9] = {1.2, 0, -0.2 * kCentre[0], 0, 1.2, -0.2 * kCentre[1], 0, 0, 1};
  truth.from_parameters(7, m);
  const auto pts = mapped_points(truth, 60, 50, 5);
  synthetic_run run({pts[0], pts[1]}, {kSize, kSize});
  run.match(0, 1, 60);
  homography_table h;
  acceptance_table ha, ra;
  rotation_table r;
  run.aligner->EstimatePairwiseHomographies(h, ha, r, ra);
  EXPECT_TRUE(ha[0][0]);
  EXPECT_FALSE(ra[0][0]);
  EXPECT_EQ(0.0, r[0][0].rotation[0]);
  EXPECT_EQ(50u, run.pair(0, 1).inlier_count);
  EXPECT_NEAR(1.2, h[0][0].params[0] / h[0][0].params[8], 1e-9);
}

TEST(PairwiseHomographies, RejectedPairsKeepTheirMatchFlags) {
  h_matrix_2d truth(7);
  const auto pts = mapped_points(truth, 30, 0, 8);  // nothing but outliers
  synthetic_run run({pts[0], pts[1]}, {kSize, kSize});
  run.match(0, 1, 30);
  for (feature_match& fm : run.pair(0, 1).matches) fm.inlier = 5;
  run.pair(0, 1).inlier_count = 12;
  homography_table h;
  acceptance_table ha, ra;
  rotation_table r;
  run.aligner->EstimatePairwiseHomographies(h, ha, r, ra);
  EXPECT_FALSE(ha[0][0]);
  for (const feature_match& fm : run.pair(0, 1).matches) EXPECT_EQ(5, fm.inlier);
  EXPECT_EQ(12u, run.pair(0, 1).inlier_count);
}

TEST(PairwiseHomographies, OtherTypesAndBadInput) {
  // A similarity, estimated as type 5 (not refined) and as type 6 (refined).
  h_matrix_2d truth(7);
  const double c = 1.1 * std::cos(-0.2), s = 1.1 * std::sin(-0.2);
  const double m[9] = {c, -s, 12, s, c, 30, 0, 0, 1};
  truth.from_parameters(7, m);
  const auto pts = mapped_points(truth, 40, 32, 9, 0.2);
  synthetic_run run({pts[0], pts[1]}, {kSize, kSize});
  run.match(0, 1, 40);
  for (std::int32_t type : {5, 6}) {
    homography_table h;
    acceptance_table ha;
    run.aligner->EstimatePairwiseHomographiesOfType(type, h, ha);
    ASSERT_TRUE(ha[0][0]);
    EXPECT_EQ(type, h[0][0].type);
    const point b{200, 300};
    double want[2], got[2];
    truth(b.data(), want);
    h[0][0](b.data(), got);
    EXPECT_NEAR(want[0], got[0], 0.3);
    EXPECT_NEAR(want[1], got[1], 0.3);
  }

  homography_table h(3);
  acceptance_table ha;
  try {
    run.aligner->EstimatePairwiseHomographiesOfType(8, h, ha);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string("h_matrix_2d_base::need_nonlinear_estimator(): Un-recognized homography type"),
              e.what());
  }
  EXPECT_EQ(3u, h.size());  // untouched

  synthetic_run unmatched({pts[0], pts[1]}, {kSize, kSize});
  unmatched.aligner->pairs.clear();
  rotation_table r;
  acceptance_table ra;
  EXPECT_THROW(unmatched.aligner->EstimatePairwiseRotations(r, ra), std::logic_error);
}

// Points seen by two cameras of focal lengths f_a, f_b turning about one centre (R carries rays
// of B into rays of A), with noise, and outliers after `inliers`.
std::array<point_set, 2> rotation_points(double f_a, double f_b, const double* r,
                                         const point& ca, const point& cb, std::size_t count,
                                         std::size_t inliers, std::uint32_t seed) {
  return mapped_points(camera_homography(f_a, f_b, r, ca, cb), count, inliers, seed, 0.3);
}

TEST(PairwiseRotations, BothFormsRecoverTheCamerasOfARotatingPair) {
  const double rv[3] = {0.04, -0.3, 0.05};
  double r[9];
  rodrigues(rv, r);
  const point small{560, 420}, small_centre{279.5, 209.5};
  const auto pts = rotation_points(700, 760, r, kCentre, small_centre, 90, 75, 21);
  struct mode {
    bool with_cameras, robust;
  };
  for (const mode md : {mode{false, false}, mode{true, false}, mode{true, true}}) {
    SCOPED_TRACE(testing::Message() << md.with_cameras << md.robust);
    MultiViewAligner::Settings settings;
    settings.robust_refinement = md.robust;
    synthetic_run run({pts[0], pts[1]}, {kSize, small}, settings);
    run.match(0, 1, 90);
    rotation_table rot;
    acceptance_table ra;
    if (md.with_cameras)
      run.aligner->EstimatePairwiseRotationsWithCameras(rot, ra);
    else
      run.aligner->EstimatePairwiseRotations(rot, ra);
    ASSERT_EQ(1u, ra.size());
    ASSERT_TRUE(ra[0][0]);
    const pairwise_rotation& pr = rot[0][0];
    EXPECT_NEAR(700, pr.first.fx, 10);
    EXPECT_NEAR(760, pr.second.fx, 10);
    EXPECT_EQ(kCentre[0], pr.first.cx);
    EXPECT_EQ(small_centre[1], pr.second.cy);
    EXPECT_LT(rotation_gap(r, pr.rotation), 2e-3);
    // The estimate gives both cameras the centre of B (40 and 30 pixels from A's), so fewer
    // matches than the true 75 may count; the flags follow its count, outliers excluded.
    const image_pair& pair = run.pair(0, 1);
    EXPECT_GT(double(pair.inlier_count), 0.22 * 90 + 5.9);
    std::uint64_t flagged = 0;
    for (std::size_t k = 0; k < 90; ++k) {
      flagged += pair.matches[k].inlier;
      if (k >= 75) {
        EXPECT_EQ(0, pair.matches[k].inlier) << k;
      }
    }
    EXPECT_EQ(pair.inlier_count, flagged);
  }
}

TEST(PairwiseRotations, RejectedPairsGetPlaceholdersAndKeepTheirFlags) {
  const double rv[3] = {0.0, 0.2, 0.0};
  double r[9];
  rodrigues(rv, r);
  // 30 matches with 12 inliers: the bound is 12.5.
  const auto pts = rotation_points(700, 700, r, kCentre, kCentre, 30, 12, 4);
  synthetic_run run({pts[0], pts[1], pts[1]}, {kSize, kSize, kSize});
  run.match(0, 1, 30);
  for (feature_match& fm : run.pair(0, 1).matches) fm.inlier = 3;
  rotation_table rot;
  acceptance_table ra;
  run.aligner->EstimatePairwiseRotations(rot, ra);
  ASSERT_EQ(2u, rot.size());
  ASSERT_EQ(2u, rot[0].size());
  ASSERT_EQ(1u, rot[1].size());
  for (const auto& row : ra)
    for (bool b : row) EXPECT_FALSE(b);
  EXPECT_EQ(0.0, rot[0][0].rotation[4]);
  for (const feature_match& fm : run.pair(0, 1).matches) EXPECT_EQ(3, fm.inlier);

  synthetic_run single({pts[0]}, {kSize});
  single.aligner->EstimatePairwiseRotations(rot, ra);
  EXPECT_TRUE(rot.empty());
  EXPECT_TRUE(ra.empty());
}

}  // namespace
}  // namespace panora
