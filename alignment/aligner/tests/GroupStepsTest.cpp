// The grouping steps on synthetic runs made here: reference choice, the way each component
// takes, group refinement on exact feature tracks of known homographies and rotations
// (distortion included), the transforms and result lists of homography groups at several
// scale levels, rotation re-referencing, the fisheye lens factory and the feature positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "alignment/aligner/FisheyeLensFactory.h"
#include "alignment/aligner/GroupSolvers.h"
#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;

// Writes a row-major rotation about the vertical (y) axis; r must have room for nine doubles. It
// carries the direction (0, 0, 1) to (sin, 0, cos), so a positive angle moves a point straight
// ahead towards positive x.
void yaw(double angle, double* r) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  std::copy_n(m, 9, r);
}

// The list must hold nine values in row-major order, since only its start is passed on and its
// length is not checked. Entries 2 and 5 are the x and y shift.
h_matrix_2d projective(std::initializer_list<double> m) {
  h_matrix_2d h;
  return h.from_parameters(7, m.begin());
}

// An aligner holding n frames (sheet ids 10 + k) with their pairs table and empty pairwise
// tables of the right shape; sizes and scale levels per frame.
struct synthetic_run {
  // The aligner is given this member's address and the tests read its results here, so a run has
  // to stay where it was built: moving it would leave the aligner writing into the old object.
  // Declared before the aligner, it is also destroyed after it.
  alignment_options options;
  std::unique_ptr<MultiViewAligner> aligner;
  std::vector<IntRect> rects;  // full resolution
  // The pair tables are upper triangular: row i has n - 1 - i entries and the pair (i, j), i < j,
  // sits in column j - i - 1. With four frames, pair (1, 3) is h[1][1].
  homography_table h;
  acceptance_table ha, ra;
  rotation_table r;

  // Sizes are given as width, height, and missing entries are filled with 320 x 240 at level 0. n
  // must be at least 1, because the first entry is read for the aligner's own rectangle.
  synthetic_run(std::uint64_t n, MultiViewAligner::Settings settings = {},
                std::vector<std::array<std::int32_t, 2>> sizes = {},
                std::vector<std::int16_t> levels = {}) {
    sizes.resize(n, {320, 240});
    levels.resize(n, 0);
    // The rectangle takes height before width. Shifting left by the level undoes the halvings, and
    // a negative level counts as no reduction.
    aligner = std::make_unique<MultiViewAligner>(
        settings, IntRect{0, 0, sizes[0][1] << std::max<int>(levels[0], 0), sizes[0][0] << std::max<int>(levels[0], 0)},
        &options);
    MultiViewAligner& a = *aligner;
    for (std::uint64_t k = 0; k < n; ++k) {
      auto f = std::make_shared<image_frame>(k);
      f->width = sizes[k][0];
      f->height = sizes[k][1];
      // The centre lies midway between the first and last pixel, so 320 x 240 gives 159.5, 119.5,
      // the numbers that the refinement and transform tests write out.
      f->centre[0] = (f->width - 1) / 2;
      f->centre[1] = (f->height - 1) / 2;
      a.frames.push_back(f);
      // Ids start at 10 so that they differ from the indices; a result list holding indices
      // instead of sheet ids would not match the expected values.
      a.frame_sheet_ids.push_back(std::int32_t(10 + k));
      a.frame_scale_levels.push_back(levels[k]);
      a.frame_rects.push_back(IntRect{0, 0, sizes[k][1], sizes[k][0]});
      // The full-resolution rectangle is recovered from the working size: 320 wide at level 2
      // becomes 1280.
      const int s = std::max<int>(levels[k], 0);
      rects.push_back(IntRect{0, 0, sizes[k][1] << s, sizes[k][0] << s});
    }
    a.frame_count = n;
    // The last frame has no row of its own, as its pairs are stored in earlier rows. A single
    // frame therefore leaves the tables empty.
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
      a.pairs.emplace_back();
      for (std::uint64_t j = i + 1; j < n; ++j) {
        a.pairs[i].push_back(std::make_shared<image_pair>(a.frames[i], a.frames[j]));
        // The same count for each pair, so that it favours no edge over another.
        a.pairs[i].back()->inlier_count = 20;
      }
      // Entries begin as not accepted; the matrices and rotations beside them are placeholders
      // until one of the accept methods below fills them.
      h.emplace_back(n - 1 - i, h_matrix_2d(7));
      ha.emplace_back(n - 1 - i, false);
      r.emplace_back(n - 1 - i, pairwise_rotation());
      ra.emplace_back(n - 1 - i, false);
    }
  }

  camera_parameters camera(std::uint64_t k) const {
    const double f[2] = {300, 300};
    return camera_parameters(f, aligner->frames[k]->centre);
  }
  // Requires i < j: the indices are unsigned, so j - i - 1 would wrap round otherwise. m takes
  // pixels of frame j onto frame i.
  void accept_homography(std::uint64_t i, std::uint64_t j, const h_matrix_2d& m) {
    h[i][j - i - 1] = m;
    ha[i][j - i - 1] = true;
  }
  // Cameras i and j turned about the vertical by yaw_i and yaw_j.
  void accept_rotation(std::uint64_t i, std::uint64_t j, double yaw_i, double yaw_j) {
    // The stored rotation is M_i times the transpose of M_j, which takes camera j's coordinates to
    // camera i's. For two yaws this is a yaw by yaw_i - yaw_j, so only the difference counts:
    // (-0.3, 0) stores a yaw of -0.3.
    double mi[9], mj[9], mjt[9], rij[9];
    yaw(yaw_i, mi);
    yaw(yaw_j, mj);
    matrix3x3_transpose(mj, mjt);
    matrix3x3_multiply(mi, mjt, rij);
    r[i][j - i - 1] = pairwise_rotation(camera(i), camera(j), rij);
    ra[i][j - i - 1] = true;
  }
  std::vector<bool> no_marks() const { return std::vector<bool>(aligner->frames.size(), false); }
};

// ---- reference choice and grouping ---------------------------------------------------------

TEST(Grouping, ChooseReferenceFrameTakesTheFirstMarkedFrameUnlessTheCurrentIsMarked) {
  struct row {
    std::vector<bool> marks;  // by frame index
    // current and chosen are positions in the component's list of frames, while the marks go by
    // frame index. With the list below, a mark on frame 5 gives position 2.
    std::uint64_t current;
    std::uint64_t chosen;
    bool several;
  };
  // The gaps in this list keep position and frame index apart, so that mixing the two up changes
  // the result.
  const std::vector<std::uint64_t> frames = {2, 4, 5, 7};
  const std::vector<row> rows = {
      {{}, 1, 1, false},                                            // no marks
      {{0, 0, 0, 0, 0, 1, 0, 0}, 1, 2, false},                      // one mark
      {{0, 0, 0, 0, 1, 0, 0, 1}, 0, 1, true},                       // two: the first is taken
      {{0, 0, 0, 0, 1, 0, 0, 1}, 3, 3, true},                       // the current one is marked
      {{1, 1, 0, 1, 0, 0, 1, 0, 1}, 2, 2, false},                   // marks outside the component
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.chosen);
    // A fresh run for each row, because the flag checked below is not reset by later calls.
    synthetic_run run(1);
    EXPECT_EQ(run.aligner->ChooseReferenceFrame(r.marks, r.current, frames), r.chosen);
    EXPECT_EQ(run.options.several_preferred_in_group, r.several);
  }
  // Once set, the flag stays.
  synthetic_run run(1);
  // Frames 2 and 4 are both marked and both belong to the component, which raises the flag; the
  // call without marks that follows must leave it raised.
  run.aligner->ChooseReferenceFrame({0, 0, 1, 0, 1}, 0, frames);
  run.aligner->ChooseReferenceFrame({}, 0, frames);
  EXPECT_TRUE(run.options.several_preferred_in_group);
}

TEST(Grouping, EachComponentTakesTheWayItsRotationsAllow) {
  // Frames 0-1-2 in a chain turned by `step` each, frame 3 alone. The rotation graph either
  // splits the chain (the homography way) or holds it whole: within 40 degrees of the
  // reference (frame 1) the homography way, beyond it a rotation group.
  struct row {
    // Yaw between neighbours in the chain. The middle frame is the reference, so this is also the
    // largest turn away from it.
    double step_degrees;
    bool split;
    std::int32_t type;
  };
  // 39 and 41 degrees lie on either side of the 40 degree limit. The split row also uses 41, which
  // shows that an incomplete rotation graph leads to the homography way whatever the angle.
  for (const row w : {row{41, true, 0}, row{15, false, 0}, row{39, false, 0}, row{41, false, 1}}) {
    SCOPED_TRACE(testing::Message() << w.step_degrees << (w.split ? " split" : ""));
    synthetic_run run(4);
    const double step = w.step_degrees / 180 * kPi;
    // The homographies link 0-1-2 in each row, so the component has three frames even where the
    // rotation graph is cut.
    run.accept_homography(0, 1, projective({1, 0, 40, 0, 1, 0, 0, 0, 1}));
    run.accept_homography(1, 2, projective({1, 0, 40, 0, 1, 0, 0, 0, 1}));
    run.accept_rotation(0, 1, -step, 0);
    // Without this edge frame 2 is not connected in the rotation graph, although the homographies
    // still join it to the chain.
    if (!w.split) run.accept_rotation(1, 2, 0, step);
    run.aligner->SolveHomographyGroups(run.rects, run.no_marks(), run.h, run.ha, run.r, run.ra);
    const alignment_options& o = run.options;
    ASSERT_EQ(o.group_counts, (std::vector<std::int32_t>{3, 1}));
    EXPECT_EQ(o.transform_types, (std::vector<std::int32_t>{w.type, 0}));
    // Sheet 11 is the middle of the chain, and the lone frame 3 is the reference of its own group.
    EXPECT_EQ(o.reference_sheet_ids, (std::vector<std::int32_t>{11, 13}));
    EXPECT_EQ(o.sheet_ids, (std::vector<std::int32_t>{10, 11, 12, 13}));
    ASSERT_EQ(o.transforms.size(), 4u);
    // A homography group stores no transform for its reference, while a rotation group stores one
    // for each of its three frames, the reference included.
    if (w.type == 0) {
      EXPECT_EQ(o.transforms[1], nullptr);
      // Frame 0 lies 40 pixels left of frame 1 (H_01 takes frame 1's pixels onto frame 0's).
      const auto& t = static_cast<const DistortTransform&>(*o.transforms[0]);
      // Frame 1's x lands on x + 40 in frame 0. The transform goes the other way, from frame 0
      // into the reference, so its first corner moves from 0 to -40.
      EXPECT_NEAR(t.corners[0].x, -40, 1e-9);
    } else {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(o.transforms[std::size_t(k)]->kind, 7);
    }
    EXPECT_EQ(o.transforms[3], nullptr);
    EXPECT_FALSE(o.renderable[3]);

    // The group solvers' variant takes the same ways.
    synthetic_run again(4);
    again.h = run.h;
    again.ha = run.ha;
    again.r = run.r;
    again.ra = run.ra;
    again.aligner->SolveHomographyGroupsWithMode(again.rects, again.no_marks(), again.h, again.ha,
                                                 again.r, again.ra, 2);
    EXPECT_EQ(again.options.transform_types, o.transform_types);
    EXPECT_EQ(again.options.group_counts, o.group_counts);
  }
}

TEST(Grouping, LoneFramesFormGroupsOfTheirOwnInBothModes) {
  // Nothing is accepted in either run, so each of the two frames is a component by itself.
  synthetic_run h(2);
  h.aligner->SolveHomographyGroups(h.rects, h.no_marks(), h.h, h.ha, h.r, h.ra);
  synthetic_run r(2);
  r.aligner->SolveRotationGroups(r.rects, r.no_marks(), r.r, r.ra);
  for (const alignment_options* o : {&h.options, &r.options}) {
    EXPECT_EQ(o->group_counts, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(o->reference_sheet_ids, (std::vector<std::int32_t>{10, 11}));
    ASSERT_EQ(o->connectivity.size(), 2u);
    EXPECT_EQ(o->connectivity[1].rows(), 1u);
    // A frame counts as connected to itself: the one-image matrix holds a single 1.
    EXPECT_EQ(o->connectivity[1](0, 0), 1);
    EXPECT_EQ(o->transforms[0], nullptr);
    EXPECT_EQ(o->renderable, (std::vector<bool>{false, false}));
  }
  EXPECT_EQ(h.options.transform_types, (std::vector<std::int32_t>{0, 0}));

  // Homography groups only: the rotation graph plays no part.
  synthetic_run only(3);
  // Joining frames 0 and 2 past frame 1 separates group order from frame order: the sheet ids come
  // out group by group, as 10, 12 and then 11.
  only.accept_homography(0, 2, projective({1, 0, 5, 0, 1, 0, 0, 0, 1}));
  only.aligner->SolveHomographyGroupsOnly(only.rects, only.no_marks(), only.h, only.ha);
  EXPECT_EQ(only.options.group_counts, (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(only.options.sheet_ids, (std::vector<std::int32_t>{10, 12, 11}));
  // Rows and columns go by position within the group, so (0, 1) is the pair of frames 0 and 2.
  EXPECT_EQ(only.options.connectivity[0](0, 1), 1);
}

TEST(Grouping, RotationGroupsOnTheSphereAndAnUnknownMode) {
  synthetic_run run(3);
  run.accept_rotation(0, 1, -0.3, 0);
  run.accept_rotation(1, 2, 0, 0.3);
  // The group is prepared by hand: the accepted edges make the graph, the pairwise rotations are
  // chained into one pose per frame, and component 0 is then taken out with its poses.
  // AlignGroupRotation can so be called directly with a chosen mode.
  nview_manager graph(run.aligner->frames, run.aligner->pairs, run.ra);
  std::vector<camera_pose> motions;
  nview_manager::compute_motion(graph, motions, run.r, camera_pose());
  component_motion<camera_pose> group;
  nview_manager::component_with_motion<camera_pose>(graph, 0, motions, group);
  try {
    // Mode 3 must be refused before anything is appended. The lists are checked for that below,
    // and the same run is then used for a valid call.
    run.aligner->AlignGroupRotation(graph.get_component_graph(0), run.rects, group, 3);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "MultiViewAligner::AlignGroupRotation(): unknown input mode");
  }
  EXPECT_TRUE(run.options.group_counts.empty());
  EXPECT_TRUE(run.options.connectivity.empty());

  // No extent is narrow enough: spherical transforms, every image reached.
  run.aligner->projection_extent_limit = 0;
  run.aligner->AlignGroupRotation(graph.get_component_graph(0), run.rects, group, 1);
  EXPECT_EQ(run.options.transform_types, (std::vector<std::int32_t>{2}));
  ASSERT_EQ(run.options.transforms.size(), 3u);
  for (const auto& t : run.options.transforms) EXPECT_EQ(t->kind, 14);
  EXPECT_EQ(run.options.renderable, (std::vector<bool>{true, true, true}));

  // Through a fisheye lens.
  synthetic_run fish(3);
  fish.accept_rotation(0, 1, -0.3, 0);
  fish.accept_rotation(1, 2, 0, 0.3);
  const auto lens = construct_fisheye_projection(4, 320, 1);
  // The fisheye route yields the spherical type while the extent limit keeps its default. It takes
  // no rectangles, only the marks, the rotation tables and the lens.
  fish.aligner->SolveFisheyeRotationGroups(fish.no_marks(), fish.r, fish.ra, *lens);
  EXPECT_EQ(fish.options.group_counts, (std::vector<std::int32_t>{3}));
  EXPECT_EQ(fish.options.transform_types, (std::vector<std::int32_t>{2}));
  for (const auto& t : fish.options.transforms) EXPECT_EQ(t->kind, 14);
  EXPECT_EQ(fish.options.renderable, (std::vector<bool>{true, true, true}));
}

// ---- refinement on exact tracks ------------------------------------------------------------

// Every frame sees every point: the features of frame k are its pixels of the points, and
// every pair of frames is accepted with all its matches inliers.
void give_features(MultiViewAligner& a, const std::vector<std::vector<point2>>& pixels) {
  for (std::uint64_t k = 0; k < pixels.size(); ++k) {
    image_frame& f = *a.frames[k];
    // The features are sized first, then filled, and the pointers to them are built last, so that
    // they refer to the final storage.
    f.resize_features(pixels[k].size());
    for (std::uint64_t p = 0; p < pixels[k].size(); ++p) {
      f.features[p].position.x = pixels[k][p][0];
      f.features[p].position.y = pixels[k][p][1];
    }
    f.build_feature_pointers();
  }
  for (auto& row : a.pairs)
    for (auto& pair : row) {
      // Feature p shows the same point in each frame, so matching p with p is exact. This needs as
      // many pixels in each frame as in frame 0. Clearing first makes a second call replace the
      // matches and not add to them.
      pair->matches.clear();
      for (std::uint64_t p = 0; p < pixels[0].size(); ++p)
        pair->matches.push_back(feature_match{p, p, 0, 1});
    }
}

// Builds the correspondences of a group holding all the frames with each pair connected. The rows
// have the triangular shape of the pair tables. Without a prior give_features there are no
// matches, and the problem has no tracks.
group_correspondences whole_group(const MultiViewAligner& a) {
  const std::uint64_t n = a.frames.size();
  std::vector<std::uint64_t> indices;
  std::vector<std::vector<bool>> rows;
  for (std::uint64_t k = 0; k < n; ++k) indices.push_back(k);
  for (std::uint64_t k = 0; k + 1 < n; ++k) rows.emplace_back(n - 1 - k, true);
  return build_group_correspondences(a.frames, indices, rows, a.pairs);
}

// Plane points and three homographies (frame 0 the plane itself); k1 distorts each frame's
// pixels radially about its centre.
struct plane_group {
  std::vector<point2> points;
  // Each matrix takes plane points to undistorted pixels of its frame. The first is the identity,
  // so the plane's coordinates are the pixels of frame 0.
  std::vector<h_matrix_2d> truth = {projective({1, 0, 0, 0, 1, 0, 0, 0, 1}),
                                    projective({0.98, 0.04, 25, -0.03, 1.01, -12, 1e-4, -5e-5, 1}),
                                    projective({1.02, -0.05, -20, 0.02, 0.97, 15, -8e-5, 1e-4, 1})};
  double k1 = 0;

  // A 9 by 7 grid, 63 points, with x from 40 to 280 and y from 30 to 210, which keeps it inside a
  // 320 x 240 frame.
  plane_group() {
    for (int x = 0; x < 9; ++x)
      for (int y = 0; y < 7; ++y) points.push_back({40.0 + 30 * x, 30.0 + 30 * y});
  }
  // Projects the point and then stretches its offset from the centre by 1 + k1 r^2, with r in
  // pixels. For k1 = 4e-7 and r = 100 the factor is 1.004, a shift of 0.4 pixels.
  point2 pixel(std::uint64_t k, const point2& p, const double* centre) const {
    double q[2];
    truth[k](p.data(), q);
    const double dx = q[0] - centre[0], dy = q[1] - centre[1];
    const double g = 1 + k1 * (dx * dx + dy * dy);
    return {centre[0] + g * dx, centre[1] + g * dy};
  }
  std::vector<std::vector<point2>> pixels(const MultiViewAligner& a) const {
    std::vector<std::vector<point2>> out(3);
    for (std::uint64_t k = 0; k < 3; ++k)
      for (const point2& p : points) out[k].push_back(pixel(k, p, a.frames[k]->centre));
    return out;
  }
  // The truth with frames 1 and 2 put off by about 3 and -2 pixels and 0.4 percent in one scale
  // entry. Frame 0 stays exact, since it is the reference of the refinement.
  std::vector<h_matrix_2d> start() const {
    std::vector<h_matrix_2d> h = truth;
    for (std::uint64_t k = 1; k < 3; ++k) {
      h[k].params[2] += 3;
      h[k].params[5] -= 2;
      h[k].params[0] *= 1.004;
    }
    return h;
  }
  // Largest distance between where h and the truth put the plane points.
  double error(const std::vector<h_matrix_2d>& h) const {
    // The points are compared before distortion, so k1 does not enter. Frame 0 is included, which
    // means that a refinement that moved its reference would show up as an error.
    double worst = 0;
    for (std::uint64_t k = 0; k < 3; ++k)
      for (const point2& p : points) {
        double a[2], b[2];
        h[k](p.data(), a);
        truth[k](p.data(), b);
        worst = std::max(worst, std::hypot(a[0] - b[0], a[1] - b[1]));
      }
    return worst;
  }
};

TEST(GroupRefinement, HomographyGroupsRobustlyAndWithDistortion) {
  for (const bool distortion : {false, true}) {
    SCOPED_TRACE(distortion);
    MultiViewAligner::Settings s;
    s.robust_refinement = true;
    s.estimate_distortion = distortion;
    synthetic_run run(3, s);
    plane_group plane;
    // k1 has to be set before the pixels are made, as it is applied while they are computed.
    plane.k1 = distortion ? 4e-7 : 0;
    give_features(*run.aligner, plane.pixels(*run.aligner));
    const group_correspondences problem = whole_group(*run.aligner);
    // The same centres as those the pixels were distorted about; with others the recovered term
    // could not equal k1.
    const std::vector<point2> centres = {{159.5, 119.5}, {159.5, 119.5}, {159.5, 119.5}};
    std::vector<h_matrix_2d> out;
    std::vector<point2> c, terms;
    const std::vector<h_matrix_2d> start = plane.start();
    run.aligner->RefineHomographyGroup(problem, start, centres, 0, out, c, terms);
    ASSERT_EQ(out.size(), 3u);
    // Makes sure that the start really is wrong by more than 3 pixels, so the small error
    // afterwards comes from the refinement.
    EXPECT_GT(plane.error(start), 3);
    EXPECT_LT(plane.error(out), 1e-4);
    ASSERT_EQ(c.size(), distortion ? 3u : 0u);
    for (std::uint64_t k = 0; k < c.size(); ++k) {
      EXPECT_EQ(c[k], centres[k]);  // type 22 keeps the centres
      // The term multiplies squared pixels, hence the tiny tolerance: an error of 1e-11 moves a
      // point 200 pixels from the centre by 1e-11 * 200^3, or 8e-5 pixels.
      EXPECT_NEAR(terms[k][0], plane.k1, 1e-11);
      EXPECT_NEAR(terms[k][1], 0, 1e-15);
    }
  }
}

TEST(GroupRefinement, HomographyStagesThatDoNotRun) {
  const plane_group plane;
  const std::vector<h_matrix_2d> start = plane.start();
  // Six different numbers, unrelated to the frames' real centres, so that returned centres can be
  // recognised as copies of these.
  const std::vector<point2> centres = {{1, 2}, {3, 4}, {5, 6}};
  struct row {
    bool refine, robust, distortion, features;
    std::uint64_t distortion_entries;
  };
  // Refinement off; distortion without the robust refinement; a robust adjustment that fails
  // (no tracks): the copies of the homographies stand, distortion entries only where both
  // flags are set (the centres as given, no terms).
  for (const row w : {row{false, true, true, true, 3}, row{true, false, true, false, 0},
                      row{true, true, true, false, 3}, row{true, true, false, false, 0}}) {
    SCOPED_TRACE(testing::Message() << w.refine << w.robust << w.distortion);
    MultiViewAligner::Settings s;
    s.refine_groups = w.refine;
    s.robust_refinement = w.robust;
    s.estimate_distortion = w.distortion;
    synthetic_run run(3, s);
    if (w.features) give_features(*run.aligner, plane.pixels(*run.aligner));
    const group_correspondences problem = whole_group(*run.aligner);
    // One matrix is already in the list. The results must follow it, which is why four are
    // expected and frame k is read at k + 1.
    std::vector<h_matrix_2d> out = {h_matrix_2d(1)};  // appended to
    std::vector<point2> c, terms;
    run.aligner->RefineHomographyGroup(problem, start, centres, 0, out, c, terms);
    ASSERT_EQ(out.size(), 4u);
    // Exact equality is right here, because the starting matrices are to be copied without any
    // arithmetic.
    for (std::uint64_t k = 0; k < 3; ++k)
      for (int e = 0; e < 9; ++e) EXPECT_EQ(out[k + 1].params[e], start[k].params[e]);
    ASSERT_EQ(c.size(), w.distortion_entries);
    ASSERT_EQ(terms.size(), w.distortion_entries);
    for (std::uint64_t k = 0; k < c.size(); ++k) {
      EXPECT_EQ(c[k], centres[k]);
      EXPECT_EQ(terms[k], (point2{0, 0}));
    }
  }
}

// Directions seen by three cameras of focal length 300 turned about a reference (frame 1)
// that is itself turned away from the common axes; k1 distorts normalised coordinates.
struct sphere_group {
  std::vector<std::array<double, 3>> directions;
  // Row-major matrices that take a direction in the common axes to camera k's coordinates.
  double motions[3][9];
  double k1 = 0;

  sphere_group() {
    double base[9], turn[9];
    const double tilt[3] = {0.2, 0.3, 0.05};
    rodrigues(tilt, base);
    for (int k = 0; k < 3; ++k) {
      // The cameras are turned by -0.12, 0 and 0.12 from the tilted base, so frame 1 has the base
      // orientation itself.
      yaw(0.12 * (k - 1), turn);
      matrix3x3_multiply(turn, base, motions[k]);
    }
    // Directions in front of the reference camera, within about 20 degrees of its axis.
    std::mt19937_64 rng(5);
    // At focal length 300 a slope of 0.35 lies 105 pixels from the centre. The further turn of
    // 0.12 in the outer frames brings this to about 148 pixels, still within the half width of
    // 159.5.
    std::uniform_real_distribution<double> u(-0.35, 0.35);
    for (int p = 0; p < 60; ++p) {
      // The two random calls run in the written order because they stand in a braced list. The
      // factor 0.7 fits the vertical spread to the lower frame height.
      const double in_camera[3] = {u(rng), 0.7 * u(rng), 1};
      // Multiplies by the transpose of frame 1's matrix, which takes the ray from the camera back
      // to the common axes. The length is left as it is, since projection divides by depth.
      std::array<double, 3> d;
      for (int a = 0; a < 3; ++a)
        d[std::size_t(a)] = motions[1][a] * in_camera[0] + motions[1][3 + a] * in_camera[1] +
                            motions[1][6 + a] * in_camera[2];
      directions.push_back(d);
    }
  }
  std::vector<std::vector<point2>> pixels() const {
    std::vector<std::vector<point2>> out(3);
    for (int k = 0; k < 3; ++k)
      for (const auto& d : directions) {
        double x[3];
        for (int a = 0; a < 3; ++a)
          x[a] = motions[k][3 * a] * d[0] + motions[k][3 * a + 1] * d[1] + motions[k][3 * a + 2] * d[2];
        // The division needs a positive depth, which the small turns between the cameras ensure.
        const double px = x[0] / x[2], py = x[1] / x[2], r2 = px * px + py * py;
        // The radius is in normalised units, unlike in plane_group: k1 = 0.06 at a radius of 0.5
        // gives a factor of 1.015.
        const double g = 1 + k1 * r2;
        out[std::size_t(k)].push_back({300 * g * px + 159.5, 300 * g * py + 119.5});
      }
    return out;
  }
};

TEST(GroupRefinement, RotationGroupsRobustlyThenWithDistortionWithinTheBounds) {
  for (const bool distortion : {false, true}) {
    SCOPED_TRACE(distortion);
    MultiViewAligner::Settings s;
    s.robust_refinement = true;
    s.estimate_distortion = distortion;
    synthetic_run run(3, s);
    sphere_group scene;
    scene.k1 = distortion ? 0.06 : 0;
    give_features(*run.aligner, scene.pixels());
    const group_correspondences problem = whole_group(*run.aligner);
    std::vector<camera_pose> motions(3);
    for (int k = 0; k < 3; ++k) {
      // The reference, frame 1, starts with its true focal length; the other two start 2 percent
      // too long.
      const double f[2] = {k == 1 ? 300.0 : 306.0, k == 1 ? 300.0 : 306.0}, c[2] = {159.5, 119.5};
      double error[9];
      // A rotation error of a few thousandths of a radian for frames 0 and 2. The value computed
      // for frame 1 is not used, as its true orientation is passed in below.
      const double small[3] = {0.004 * (k - 1), -0.003, 0.002 * k};
      rodrigues(small, error);
      double start[9];
      // With the error on the left, the disturbance is a turn in the camera's own axes.
      matrix3x3_multiply(error, scene.motions[k], start);
      motions[std::size_t(k)] = camera_pose(camera_parameters(f, c), k == 1 ? scene.motions[1] : start);
    }
    std::vector<double> rotations;
    std::vector<camera_parameters> cameras;
    run.aligner->RefineRotationGroup(problem, motions, 1, rotations, cameras);
    // Nine numbers per frame, one matrix after another in group order.
    ASSERT_EQ(rotations.size(), 27u);
    ASSERT_EQ(cameras.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      double truth[9];
      matrix3x3_transpose(scene.motions[k], truth);  // the outputs carry camera rays out
      // The comparison is with the absolute orientations, so the refinement has to keep the tilt
      // of the reference and may not turn it to the identity.
      for (int e = 0; e < 9; ++e) EXPECT_NEAR(rotations[std::size_t(9 * k + e)], truth[e], 1e-6);
      EXPECT_NEAR(cameras[std::size_t(k)].fx, 300, 1e-3);
      EXPECT_NEAR(cameras[std::size_t(k)].k1, scene.k1, 1e-6);
    }
  }
}

TEST(GroupRefinement, RotationOutputsWithoutRefinementAndTheDistortionBounds) {
  MultiViewAligner::Settings s;
  s.refine_groups = false;
  synthetic_run run(2, s);
  sphere_group scene;
  std::vector<camera_pose> motions;
  for (int k = 0; k < 2; ++k) motions.emplace_back(run.camera(std::uint64_t(k)), scene.motions[k]);
  std::vector<double> rotations;
  std::vector<camera_parameters> cameras;
  // Refinement is off and no features were given; the poses still have to be turned into output
  // rotations and cameras.
  run.aligner->RefineRotationGroup(whole_group(*run.aligner), motions, 0, rotations, cameras);
  ASSERT_EQ(rotations.size(), 18u);
  for (int k = 0; k < 2; ++k) {
    double t[9];
    matrix3x3_transpose(scene.motions[k], t);
    // Transposing only moves numbers about, so the result has to agree exactly.
    for (int e = 0; e < 9; ++e) EXPECT_EQ(rotations[std::size_t(9 * k + e)], t[e]);
    EXPECT_EQ(cameras[std::size_t(k)].fx, 300);
  }

  // |k1| (slot 13) up to 0.8 and |k2| (slot 14) up to 1.5 pass, for every frame.
  struct row {
    double k1, k2;
    bool within;
  };
  // Both limits belong to the allowed range and apply to either sign. NaN compares false with
  // anything, so a check that merely looked for values above the limit would let it through.
  for (const row w : {row{0.8, 1.5, true}, row{-0.8, -1.5, true}, row{0.8000001, 0, false},
                      row{0, 1.5000001, false}, row{NAN, 0, false}}) {
    // The records start as zeros and only the last one is changed, so a check that stopped at the
    // first frame would miss it.
    std::vector<std::array<double, 18>> records(3);
    records[2][13] = w.k1;
    records[2][14] = w.k2;
    EXPECT_EQ(MultiViewAligner::DistortionWithinBounds(records, 0.8, 1.5), w.within)
        << w.k1 << " " << w.k2;
  }
}

// ---- transforms and result lists -----------------------------------------------------------

component_motion<h_matrix_2d> group_of(synthetic_run& run, std::vector<h_matrix_2d> motions,
                                       std::uint64_t reference) {
  // Builds a group of the first frames of the run, connected as a chain: entry 0 of row k is the
  // edge from k to k + 1. The reference is a position in the group.
  component_motion<h_matrix_2d> g;
  for (std::uint64_t k = 0; k < motions.size(); ++k) {
    g.frames.push_back(run.aligner->frames[k]);
    g.frame_indices.push_back(k);
  }
  for (std::uint64_t k = 0; k + 1 < motions.size(); ++k) {
    g.edge_rows.emplace_back(motions.size() - 1 - k, false);
    g.edge_rows[k][0] = true;
  }
  // Moved last, because the loops above still read the size of the list.
  g.motions = std::move(motions);
  g.reference = reference;
  return g;
}

TEST(GroupTransformResults, AOneImageGroupAndTheReferenceWithAndWithoutDistortion) {
  synthetic_run one(1);
  one.aligner->BuildGroupTransforms(one.rects, group_of(one, {h_matrix_2d(7)}, 0));
  const alignment_options& o = one.options;
  EXPECT_EQ(o.group_counts, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(o.reference_sheet_ids, (std::vector<std::int32_t>{10}));
  EXPECT_EQ(o.transform_types, (std::vector<std::int32_t>{0}));
  ASSERT_EQ(o.connectivity.size(), 1u);
  EXPECT_EQ(o.connectivity[0].rows(), 1u);
  EXPECT_EQ(o.connectivity[0](0, 0), 1);
  ASSERT_EQ(o.transforms.size(), 1u);
  EXPECT_EQ(o.transforms[0], nullptr);
  EXPECT_EQ(o.renderable, (std::vector<bool>{false}));

  for (const bool distortion : {false, true}) {
    SCOPED_TRACE(distortion);
    MultiViewAligner::Settings s;
    s.refine_groups = false;
    s.estimate_distortion = distortion;
    synthetic_run run(3, s);
    const h_matrix_2d shift = projective({1, 0, -30, 0, 1, 4, 0, 0, 1});
    // The reference carries a motion of its own, so frame 0 has to be expressed relative to it:
    // undoing frame 0's motion and applying the shift takes (0, 0) to (-30, 4).
    run.aligner->BuildGroupTransforms(
        run.rects, group_of(run, {h_matrix_2d(7), shift, h_matrix_2d(7)}, 1));
    const alignment_options& r = run.options;
    EXPECT_EQ(r.transform_types, (std::vector<std::int32_t>{distortion ? 10 : 0}));
    ASSERT_EQ(r.connectivity[0].rows(), 3u);
    EXPECT_EQ(r.connectivity[0](0, 1), 1);
    EXPECT_EQ(r.connectivity[0](2, 1), 1);
    // Frames 0 and 2 are linked only through frame 1, and the matrix records direct edges alone,
    // in both directions.
    EXPECT_EQ(r.connectivity[0](0, 2), 0);
    EXPECT_EQ(r.connectivity[0](2, 0), 0);
    EXPECT_EQ(r.renderable, (std::vector<bool>{true, true, true}));
    if (!distortion) {
      EXPECT_EQ(r.transforms[1], nullptr);
      // Frame 0's pixels sit 30 to the left and 4 down in frame 1's.
      const auto& t = static_cast<const DistortTransform&>(*r.transforms[0]);
      // Corner 2 is the bottom right one: (320, 240) becomes (290, 244).
      EXPECT_NEAR(t.corners[2].x, 290, 1e-9);
      EXPECT_NEAR(t.corners[2].y, 244, 1e-9);
      continue;
    }
    // With distortion the reference needs a transform as well, so none of the three entries may be
    // null.
    for (const auto& t : r.transforms) ASSERT_EQ(t->kind, 11);
    const auto& ref = static_cast<const DistortRd2Transform&>(*r.transforms[1]);
    // e % 4 == 0 picks the diagonal of the 3 x 3 matrix: the reference maps onto itself.
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(ref.rd2_mat[e], e % 4 == 0 ? 1 : 0, 1e-12);
    // Height, width, the frame's centre (no distortion was estimated) and no terms.
    const double xform[6] = {240, 320, 159.5, 119.5, 0, 0};
    for (int e = 0; e < 6; ++e) EXPECT_EQ(ref.rd2_xform[e], xform[e]);
  }
}

TEST(GroupTransformResults, RenderableBelowSixteenTimesTheArea) {
  const struct {
    double scale;
    bool renderable;
  } rows[] = {{3.99, true}, {4.0, false}, {1.0, true}};
  for (const auto& r : rows) {
    // The area grows with the square of the scale: 3.99 gives 15.92 times and passes, while 4.0
    // gives exactly 16 and does not. The shift plays no part.
    const h_matrix_2d t = projective({r.scale, 0, 7, 0, r.scale, -3, 0, 0, 1});
    EXPECT_EQ(MultiViewAligner::IsTransformRenderable(200, 100, t), r.renderable) << r.scale;
  }
  // A corner sent to infinity leaves no box.
  EXPECT_FALSE(MultiViewAligner::IsTransformRenderable(
      200, 100, projective({1, 0, 0, 0, 1, 0, -0.005, 0, 1})));
  synthetic_run run(2);
  MultiViewAligner::Settings s;
  s.refine_groups = false;
  synthetic_run big(2, s);
  // The motion goes from the reference to the image, so a scale of 0.25 means that image 1 is
  // enlarged 4 times in the reference, 16 times in area.
  big.aligner->BuildGroupTransforms(
      big.rects, group_of(big, {h_matrix_2d(7), projective({0.25, 0, 0, 0, 0.25, 0, 0, 0, 1})}, 0));
  EXPECT_EQ(big.options.renderable, (std::vector<bool>{true, false}));
}

TEST(GroupTransformResults, ScaleLevelsAndSizesGiveEachImageItsOwnFullResolutionOutline) {
  // Full-resolution truth: image k's pixels onto the reference's (image 1's) by F_k. Image 0
  // is 320 x 240 as it is; image 1 was 1280 x 960, reduced twice; image 2 was 640 x 480,
  // reduced once, so its working rectangle equals the run's. The working motions take the
  // reference's working pixels to each image's working pixels.
  MultiViewAligner::Settings s;
  s.refine_groups = false;
  synthetic_run run(3, s, {{320, 240}, {320, 240}, {320, 240}}, {0, 2, 1});
  const std::vector<h_matrix_2d> full = {
      projective({1.9, 0.1, 400, -0.05, 2.1, 300, 1e-5, 2e-5, 1}),
      projective({1, 0, 0, 0, 1, 0, 0, 0, 1}),
      projective({0.97, -0.04, 500, 0.03, 1.02, 260, -2e-5, 1e-5, 1})};
  // The reduction factors, 2 to the power of each image's scale level.
  const double levels[3] = {1, 4, 2};
  std::vector<h_matrix_2d> motions;
  for (int k = 0; k < 3; ++k) {
    // working_k <- full_k <- full_ref <- working_ref: diag(1/J) F_k^-1 diag(K).
    h_matrix_2d inv(full[std::size_t(k)]);
    h_matrix_2d::inverse(inv, full[std::size_t(k)]);
    double m[9];
    std::copy_n(inv.params, 9, m);
    // Dividing the first two rows is the product with diag(1/J, 1/J, 1) on the left and brings the
    // resulting pixels down to the image's working size.
    for (int c = 0; c < 3; ++c) {
      m[c] /= levels[k];
      m[3 + c] /= levels[k];
    }
    // Multiplying the first two columns is the product with diag(K, K, 1) on the right, which
    // accepts working pixels of the reference. For the reference itself the factors 1/4 and 4
    // cancel and its motion is the identity.
    for (int row = 0; row < 3; ++row) {
      m[3 * row] *= levels[1];
      m[3 * row + 1] *= levels[1];
    }
    h_matrix_2d h;
    motions.push_back(h.from_parameters(7, m));
  }
  run.aligner->BuildGroupTransforms(run.rects, group_of(run, motions, 1));
  const alignment_options& o = run.options;
  ASSERT_EQ(o.transforms.size(), 3u);
  EXPECT_EQ(o.transforms[1], nullptr);
  // Image 1 is left out because the reference has no transform to look at.
  for (std::size_t k : {0u, 2u}) {
    SCOPED_TRACE(k);
    const auto& t = static_cast<const DistortTransform&>(*o.transforms[k]);
    const double w = run.rects[k].right, h = run.rects[k].bottom;
    EXPECT_EQ(t.sourceRect.right, w);
    EXPECT_EQ(t.sourceRect.bottom, h);
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    for (int c = 0; c < 4; ++c) {
      double want[2];
      // The expected corners come straight from the full-resolution truth, so a scale factor that
      // was forgotten or applied twice on the way would show here.
      full[k](corners[c], want);
      EXPECT_NEAR(t.corners[c].x, want[0], 1e-6) << c;
      EXPECT_NEAR(t.corners[c].y, want[1], 1e-6) << c;
    }
  }
}

TEST(GroupTransformResults, AGroupThatDoesNotFitAppendsNothing) {
  synthetic_run run(2);
  component_motion<h_matrix_2d> g = group_of(run, {h_matrix_2d(7), h_matrix_2d(7)}, 0);
  // There are only two frames, so index 5 refers to none of them.
  g.frame_indices[1] = 5;
  EXPECT_THROW(run.aligner->BuildGroupTransforms(run.rects, g), std::invalid_argument);
  // The group is rebuilt before each case so that it has a single fault; here the reference lies
  // one past the last of two images.
  g = group_of(run, {h_matrix_2d(7), h_matrix_2d(7)}, 2);
  EXPECT_THROW(run.aligner->BuildGroupTransforms(run.rects, g), std::invalid_argument);
  g = group_of(run, {h_matrix_2d(7), h_matrix_2d(7)}, 0);
  // One rectangle for two images.
  EXPECT_THROW(run.aligner->BuildGroupTransforms(std::span<const IntRect>(run.rects.data(), 1), g),
               std::invalid_argument);
  // The three failed calls must leave the result lists untouched, without entries for half a
  // group.
  EXPECT_TRUE(run.options.group_counts.empty());
  EXPECT_TRUE(run.options.connectivity.empty());
  EXPECT_TRUE(run.options.sheet_ids.empty());
}

// ---- re-referencing, the fisheye lenses and feature positions ------------------------------

TEST(RotationReReferencing, TheReferenceBecomesTheIdentityAndRelativeRotationsStay) {
  synthetic_run run(1);
  double one[9];
  const double v[3] = {0.3, -0.2, 0.9};
  rodrigues(v, one);
  // A lone rotation is its own reference and has to become the identity.
  run.aligner->ReReferenceRotations(0, std::span<double>(one, 9));
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(one[e], e % 4 == 0 ? 1 : 0, 1e-15);

  std::vector<double> three(27);
  for (int k = 0; k < 3; ++k) {
    const double w[3] = {0.1 * k, 0.2, -0.3 * k};
    rodrigues(w, &three[std::size_t(9 * k)]);
  }
  std::vector<double> once = three;
  run.aligner->ReReferenceRotations(2, once);
  // Once the reference is the identity, a second pass multiplies by the identity and changes
  // nothing beyond rounding.
  std::vector<double> twice = once;
  run.aligner->ReReferenceRotations(2, twice);
  for (int e = 0; e < 27; ++e) EXPECT_NEAR(twice[std::size_t(e)], once[std::size_t(e)], 1e-15);
  double at[9], want[9];
  // Each rotation is multiplied on the left by the transpose of the reference's, here R_2^T R_0
  // for frame 0. The common factor cancels in R_i^T R_j, which is why relative rotations stay as
  // they were.
  matrix3x3_transpose(&three[18], at);
  matrix3x3_multiply(at, &three[0], want);
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(once[std::size_t(e)], want[e], 1e-15);
  // Three rotations have indices 0 to 2.
  EXPECT_THROW(run.aligner->ReReferenceRotations(3, once), std::invalid_argument);
}

TEST(FisheyeLenses, CalibratedTypesAtTheirSizesAndUnknownTypes) {
  const auto four = construct_fisheye_projection(4, 4256, 1);
  const double c4[5] = {-16.09, 38.77, -41.91, -50.4, 1863.21};
  // Exact equality shows that at this width the table values are used unscaled.
  for (int k = 0; k < 5; ++k) EXPECT_EQ(four->coefficients[k], c4[k]);
  const auto two = construct_fisheye_projection(2, 4368, 1.005586592178771);
  const double c2[5] = {-6.660657106582126, 17.472355261385218, -20.27454098406905,
                        -45.87847066483317, 1888.443270075339};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(two->coefficients[k], c2[k]);
  // Half the calibration width halves every coefficient.
  const auto ten = construct_fisheye_projection(10, 2808, 1);
  EXPECT_DOUBLE_EQ(ten->coefficients[4], 2454.1331 / 2);
  // The focal length agrees with the last coefficient and so scales with the width in the same
  // way.
  EXPECT_DOUBLE_EQ(ten->focal_length(), 2454.1331 / 2);
  for (std::uint32_t type : {0u, 1u, 11u}) {
    try {
      construct_fisheye_projection(type, 100, 1);
      ADD_FAILURE() << type;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "construct_fisheye_projection(): Unknown fisheye lens type");
    }
  }
}

TEST(FeaturePositions, CollectSetAndUndistort) {
  synthetic_run run(3);
  MultiViewAligner& a = *run.aligner;
  // The empty frame in the middle checks that collecting runs on from frame 0 to frame 2 without a
  // gap.
  a.frames[0]->resize_features(2);
  a.frames[2]->resize_features(1);  // frame 1 has none
  int next = 1;
  for (const auto& f : a.frames)
    for (image_feature& feature : f->features) {
      feature.position = {double(next), double(10 * next)};
      const double other[2] = {-1, -2};
      // host_data holds a second copy of the position as two raw doubles. It is given different
      // values first, so the check after SetFeaturePoints proves that both copies are written.
      std::memcpy(feature.host_data, other, sizeof other);
      ++next;
    }
  std::vector<point2> points;
  a.CollectFeaturePoints(points);
  EXPECT_EQ(points, (std::vector<point2>{{1, 10}, {2, 20}, {3, 30}}));
  a.SetFeaturePoints(points);
  for (const auto& f : a.frames)
    for (const image_feature& feature : f->features) {
      double second[2];
      std::memcpy(second, feature.host_data, sizeof second);
      EXPECT_EQ(second[0], feature.position.x);
      EXPECT_EQ(second[1], feature.position.y);
    }
  // Two points for three features: the list has to match the total number of features.
  EXPECT_THROW(a.SetFeaturePoints(std::span<const point2>(points.data(), 2)), std::invalid_argument);

  auto lens = construct_fisheye_projection(4, 640, 1);
  // The lens centre is moved near the small test coordinates, which keeps the points within a few
  // tens of pixels of it.
  lens->center[0] = 2;
  lens->center[1] = 5;
  a.UndistortFeatures(*lens);
  for (std::size_t k = 0; k < 3; ++k) {
    // Points 0 and 1 belong to frame 0 and point 2 is the single feature of frame 2, the same
    // order as in the collected list.
    const image_feature& f = k < 2 ? a.frames[0]->features[k] : a.frames[2]->features[0];
    double x, y;
    // Projecting the undistorted position at depth 1 must lead back to the original pixel, so the
    // test needs no expected values of its own.
    lens->project(f.position.x, f.position.y, 1, x, y);
    EXPECT_NEAR(x, points[k][0], 1e-6);
    EXPECT_NEAR(y, points[k][1], 1e-6);
    double second[2];
    std::memcpy(second, f.host_data, sizeof second);
    // Undistorting has to update the second copy along with the position.
    EXPECT_EQ(second[1], f.position.y);
  }
}

}  // namespace
}  // namespace panora
