// Group transforms from homographies: the first pass (relative to the reference, full
// resolution), the chaining over the view graph and the entries appended to the result, in
// both variants, against homographies known per image; and homographies of rotation pairs.
#include "alignment/aligner/GroupTransforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

// An aligner holding n frames of 320 x 240 (sheet ids 10 + k, the given scale levels) and a
// chain graph over them.
struct group_case {
  // The aligner is given this member's address and appends its results here. It is declared before
  // the aligner so that it is destroyed after it, and a group_case must stay where it was built.
  alignment_options options;
  std::unique_ptr<MultiViewAligner> aligner;
  std::vector<std::vector<bool>> accepted;
  std::unique_ptr<nview_manager> manager;
  std::vector<IntRect> rects;
  std::vector<std::uint64_t> images;

  explicit group_case(std::uint64_t n, std::vector<std::int16_t> levels = {}) {
    aligner = std::make_unique<MultiViewAligner>(MultiViewAligner::Settings{},
                                                 IntRect{0, 0, 240, 320}, &options);
    // Pads a short list with level 0, so a test names only the levels it cares about. A list
    // longer than n would be cut.
    levels.resize(n, 0);
    for (std::uint64_t k = 0; k < n; ++k) {
      auto f = std::make_shared<image_frame>(k);
      f->width = 320;
      f->height = 240;
      aligner->frames.push_back(f);
      aligner->frame_sheet_ids.push_back(std::int32_t(10 + k));
      aligner->frame_scale_levels.push_back(levels[k]);
      // A reduced image's rectangle differs from the run's.
      aligner->frame_rects.push_back(levels[k] > 0 ? IntRect{0, 0, 240 >> levels[k], 320 >> levels[k]}
                                                   : IntRect{0, 0, 240, 320});
      rects.push_back(IntRect{0, 0, 240, 320});
      images.push_back(k);
    }
    aligner->frame_count = n;
    // Written as i + 1 < n because n is unsigned and n - 1 would wrap at zero. Row i holds the
    // pairs (i, j) with j > i at column j - i - 1, so column 0 is the next image. For n = 3 the
    // pairs (0, 1) and (1, 2) are accepted and (0, 2) is not, which forces a path through image 1.
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
      accepted.emplace_back(n - 1 - i, false);
      accepted[i][0] = true;
    }
    manager = std::make_unique<nview_manager>(aligner->frames, nview_manager::pair_table{},
                                              accepted);
  }
  // The chain joins all the images, so component 0 is the whole group.
  const view_graph_type& graph() const { return manager->get_component_graph(0); }
};

// The list holds the nine entries row by row, with the translation at indices 2 and 5. Its length
// is not checked here, so a caller must pass all nine.
h_matrix_2d projective(std::initializer_list<double> m) {
  h_matrix_2d h;
  return h.from_parameters(7, m.begin());
}

// Image pixels onto reference pixels for images 0-2 (image 1 the identity).
std::vector<h_matrix_2d> truth() {
  // The last row makes the divisor vary over the image. Corner (320, 240) has divisor 1 + 0.0032 +
  // 0.0048 = 1.008 and x = 483.6 / 1.008, about 479.76.
  return {projective({1.02, 0.03, 150, -0.02, 0.99, 12, 1e-5, 2e-5, 1}),
          projective({1, 0, 0, 0, 1, 0, 0, 0, 1}),
          projective({0.97, -0.05, -160, 0.04, 1.01, -8, -2e-5, 1e-5, 1})};
}

// The corners run top left, top right, bottom right, bottom left, the order in which the transform
// stores them. This only suits rectangles that start at (0, 0).
void expect_corners(const DistortTransform& t, const h_matrix_2d& h, double w, double hh) {
  const double corners[4][2] = {{0, 0}, {w, 0}, {w, hh}, {0, hh}};
  for (int k = 0; k < 4; ++k) {
    double q[2];
    h(corners[k], q);
    EXPECT_NEAR(q[0], t.corners[k].x, 1e-6) << k;
    EXPECT_NEAR(q[1], t.corners[k].y, 1e-6) << k;
  }
}

TEST(GroupTransforms, TheCornersOfAChainMatchTheComposedTruth) {
  group_case g(3);
  std::vector<h_matrix_2d> h = truth();
  g.aligner->BuildHomographyGroupTransforms(g.graph(), g.rects, g.images, 1, h);
  const alignment_options& o = g.options;
  ASSERT_EQ(3u, o.transforms.size());
  EXPECT_EQ((std::vector<std::int32_t>{10, 11, 12}), o.sheet_ids);
  EXPECT_EQ((std::vector<bool>{true, true, true}), o.renderable);
  // The reference needs no warp: its entry is null but still present, so the three result lists
  // stay parallel.
  EXPECT_EQ(nullptr, o.transforms[1]);
  for (std::uint64_t i : {0u, 2u}) {
    SCOPED_TRACE(i);
    const auto* t = dynamic_cast<const DistortTransform*>(o.transforms[i].get());
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(240, t->sourceRect.bottom);
    EXPECT_EQ(320, t->sourceRect.right);
    // Compared with a new truth(), since the call rewrites the records in h.
    expect_corners(*t, truth()[i], 320, 240);
  }
}

TEST(GroupTransforms, TheTranslationVariantChainsTheShifts) {
  group_case g(3);
  std::vector<h_matrix_2d> h = {projective({1, 0, 150, 0, 1, 12, 0, 0, 1}),
                                projective({1, 0, 0, 0, 1, 0, 0, 0, 1}),
                                projective({1, 0, -160, 0, 1, -8, 0, 0, 1})};
  // Copied before the call, so the expected corners do not depend on what it leaves in h.
  const std::vector<h_matrix_2d> known = h;
  g.aligner->BuildTranslationGroupTransforms(g.graph(), g.rects, g.images, 1, h);
  for (std::uint64_t i : {0u, 2u}) {
    const auto* t = dynamic_cast<const DistortTransform*>(g.options.transforms[i].get());
    ASSERT_NE(nullptr, t);
    expect_corners(*t, known[i], 320, 240);
  }
}

TEST(GroupTransforms, AReferenceThatIsNotTheIdentityIsRemovedFromTheOthers) {
  group_case g(3);
  const h_matrix_2d shift = projective({1, 0, 40, 0, 1, -25, 0, 0, 1});
  std::vector<h_matrix_2d> h = truth();
  // Each record becomes shift * H_i, the reference included. The temporary copy keeps the input
  // apart from the output being written.
  for (h_matrix_2d& x : h) compose_h_matrix_2d(x, shift, h_matrix_2d(x));
  g.aligner->BuildHomographyGroupTransforms(g.graph(), g.rects, g.images, 1, h);
  // Indices 0, 4 and 8 are the diagonal. The comparison is exact, so rounding left over from an
  // inversion would fail.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(k % 4 == 0 ? 1.0 : 0.0, h[1].params[k]);
  const auto* t = dynamic_cast<const DistortTransform*>(g.options.transforms[2].get());
  ASSERT_NE(nullptr, t);
  expect_corners(*t, truth()[2], 320, 240);
  // The pass left H_ref^-1 H_i (here the truth again) in the caller's records.
  const double p[2] = {17, 33};
  double a[2], b[2];
  // Mapped points are compared because a homography's entries are fixed only up to a common
  // factor.
  truth()[0](p, a);
  h[0](p, b);
  EXPECT_NEAR(a[0], b[0], 1e-9);
  EXPECT_NEAR(a[1], b[1], 1e-9);
}

TEST(GroupTransforms, ReducedImagesAreTakenToFullResolution) {
  // Image 0 was halved once: its homography from working pixels becomes one from full-size
  // pixels, diag(1, 1, 1) H diag(1/2, 1/2, 1), and its rectangle stays the caller's.
  group_case g(2, {1, 0});
  std::vector<h_matrix_2d> h = {projective({1, 0, 100, 0, 1, 5, 0, 0, 1}),
                                projective({1, 0, 0, 0, 1, 0, 0, 0, 1})};
  g.aligner->BuildHomographyGroupTransforms(g.graph(), g.rects, g.images, 1, h);
  EXPECT_DOUBLE_EQ(0.5, h[0].params[0]);
  // The scaling acts on the source side, so the translation column keeps its value. Full-size x =
  // 320 gives 0.5 * 320 + 100 = 260, as working x = 160 did.
  EXPECT_DOUBLE_EQ(100, h[0].params[2]);
  // With equal rectangles (level 0), no rescaling at all.
  group_case same(2);
  std::vector<h_matrix_2d> k = {projective({1, 0, 100, 0, 1, 5, 0, 0, 1}),
                                projective({1, 0, 0, 0, 1, 0, 0, 0, 1})};
  same.aligner->BuildHomographyGroupTransforms(same.graph(), same.rects, same.images, 1, k);
  EXPECT_DOUBLE_EQ(1, k[0].params[0]);
}

TEST(GroupTransforms, OneImageAndAnEmptyRectangle) {
  group_case one(1);
  // Even a reference record that doubles the size yields a null transform.
  std::vector<h_matrix_2d> h = {projective({2, 0, 0, 0, 2, 0, 0, 0, 1})};
  one.aligner->BuildHomographyGroupTransforms(one.graph(), one.rects, one.images, 0, h);
  EXPECT_EQ((std::vector<std::int32_t>{10}), one.options.sheet_ids);
  ASSERT_EQ(1u, one.options.transforms.size());
  EXPECT_EQ(nullptr, one.options.transforms[0]);
  EXPECT_EQ((std::vector<bool>{true}), one.options.renderable);

  group_case g(2);
  g.rects[0] = IntRect{50, 20, 10, 300};  // top > bottom: empty, used as it is
  std::vector<h_matrix_2d> k = {projective({1, 0, 0, 0, 1, 0, 0, 0, 1}),
                                projective({1, 0, 0, 0, 1, 0, 0, 0, 1})};
  g.aligner->BuildHomographyGroupTransforms(g.graph(), g.rects, g.images, 1, k);
  const auto* t = dynamic_cast<const DistortTransform*>(g.options.transforms[0].get());
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(50, t->sourceRect.top);
  // Under the identity the corners are the rectangle's own edges, right 300 and bottom 10, neither
  // swapped nor rescaled.
  EXPECT_NEAR(300, t->corners[1].x, 1e-12);
  EXPECT_NEAR(10, t->corners[2].y, 1e-12);

  // Records that do not fit the group change nothing.
  std::vector<h_matrix_2d> wrong(3);
  EXPECT_THROW(g.aligner->BuildHomographyGroupTransforms(g.graph(), g.rects, g.images, 1, wrong),
               std::invalid_argument);
  // The two entries come from the successful call above. The size check has to precede the first
  // append for this to hold.
  EXPECT_EQ(2u, g.options.sheet_ids.size());
}

TEST(GroupTransforms, HomographyFromRotationsIsKRefRRefTRjKjInverse) {
  const double vr[3] = {0.1, -0.2, 0.05}, vj[3] = {-0.15, 0.3, 0.02};
  double rr[9], rj[9];
  rodrigues(vr, rr);
  rodrigues(vj, rj);
  // All focal lengths and centre coordinates of the two cameras differ between x and y, so a
  // swapped axis or camera changes the result.
  const double fj[2] = {800, 790}, cj[2] = {320, 240}, fr[2] = {900, 910}, cr[2] = {300, 200};
  double out[9];
  homography_from_rotations(out, rr, rj, fj, cj, fr, cr);
  const double kr[9] = {fr[0], 0, cr[0], 0, fr[1], cr[1], 0, 0, 1};
  // The inverse in closed form takes x to (x - cx) / fx, so pixel (320, 240) becomes the ray (0,
  // 0, 1).
  const double kj_inverse[9] = {1 / fj[0], 0, -cj[0] / fj[0], 0, 1 / fj[1], -cj[1] / fj[1], 0, 0, 1};
  double rt[9], a[9], b[9], expected[9];
  // For a rotation the transpose is the inverse.
  matrix3x3_transpose(rr, rt);
  matrix3x3_multiply(kr, rt, a);
  matrix3x3_multiply(a, rj, b);
  matrix3x3_multiply(b, kj_inverse, expected);
  // The tolerance is relative for large entries and absolute near zero: about 9e-7 for an entry of
  // 900, 1e-9 for 0. Entries are compared directly, so out must keep the product's own scale.
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(expected[e], out[e], 1e-9 * (1 + std::fabs(expected[e])));
}

}  // namespace
}  // namespace panora
