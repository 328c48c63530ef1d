// The orientation of rotation groups: placement on the output cylinder, the two levelling
// hypotheses and the choice between them, azimuths along the view graph and the widest angle,
// on groups of cameras panning about a known axis.
#include "alignment/aligner/GroupOrientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;

// A chain graph 0-1-...-(n-1) as the single component of a view graph.
struct chain {
  nview_manager::frame_list frames;
  std::vector<std::vector<bool>> accepted;
  std::unique_ptr<nview_manager> manager;

  explicit chain(std::uint64_t n) {
    for (std::uint64_t k = 0; k < n; ++k) frames.push_back(std::make_shared<image_frame>(k));
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
      accepted.emplace_back(n - 1 - i, false);
      accepted[i][0] = true;
    }
    manager = std::make_unique<nview_manager>(frames, nview_manager::pair_table{}, accepted);
  }
  const view_graph_type& graph() const { return manager->get_component_graph(0); }
};

void rotation_about(int axis, double angle, double* r) {
  double v[3] = {0, 0, 0};
  v[axis] = angle;
  rodrigues(v, r);
}

// Camera k turned by yaw_k about the pan axis, all seen from a reference camera whose frame is
// the group's: R_k = P^T Ry(yaw_k) P, P the camera's pitch and roll on the tripod.
std::vector<double> panning_group(const std::vector<double>& yaws, double pitch, double roll) {
  double px[9], pz[9], p[9], pt[9];
  rotation_about(0, pitch, px);
  rotation_about(2, roll, pz);
  matrix3x3_multiply(px, pz, p);
  matrix3x3_transpose(p, pt);
  std::vector<double> out;
  for (double yaw : yaws) {
    double ry[9], a[9], r[9];
    rotation_about(1, yaw, ry);
    matrix3x3_multiply(pt, ry, a);
    matrix3x3_multiply(a, p, r);
    out.insert(out.end(), r, r + 9);
  }
  return out;
}

struct group_images {
  std::vector<camera_parameters> intrinsics;
  std::vector<image_extent> sizes;
  explicit group_images(std::uint64_t n) {
    for (std::uint64_t k = 0; k < n; ++k) {
      camera_parameters c;
      c.fx = c.fy = 500;
      c.cx = 319.5;
      c.cy = 239.5;
      intrinsics.push_back(c);
      sizes.push_back({640, 480});
    }
  }
};

TEST(GroupOrientation, TheTieRules) {
  struct row {
    std::uint64_t unlevelled;
    std::int64_t first, second;
    int choice;
  };
  const row rows[] = {
      {5, 5, -1, 1},  // hypothesis 1 tying the unlevelled count replaces it
      {5, 4, -1, 0},
      {5, 5, 5, 1},   // hypothesis 2 tying an adopted hypothesis 1 does not
      {5, 5, 6, 2},
      {5, -1, 5, 2},  // hypothesis 2 tying the unlevelled count does
      {5, 4, 5, 2},
      {5, -1, 4, 0},
      {0, -1, -1, 0},
  };
  for (const row& r : rows)
    EXPECT_EQ(r.choice, choose_orientation(r.unlevelled, r.first, r.second))
        << r.unlevelled << " " << r.first << " " << r.second;
}

TEST(GroupOrientation, APanningGroupPlacesEveryImageInOrder) {
  const std::vector<double> yaws = {-0.6, -0.3, 0, 0.3, 0.6};
  const std::vector<double> r = panning_group(yaws, 0, 0);
  const chain g(5);
  const group_images images(5);
  std::vector<placement_bounds> bounds(5);
  std::vector<bool> placed;
  EXPECT_EQ(5u, count_placed_images(g.graph(), 2, images.sizes, r, images.intrinsics, bounds,
                                    placed));
  for (std::uint64_t k = 0; k < 5; ++k) {
    EXPECT_TRUE(placed[k]);
    // The image centre lies at the camera's yaw; the angle is continuous along the chain.
    EXPECT_NEAR(yaws[k], (bounds[k][0] + bounds[k][2]) / 2, 1e-3) << k;
  }
  const placement_bounds u = union_bounds(bounds[0], bounds[4]);
  EXPECT_EQ(bounds[0][0], u[0]);
  EXPECT_EQ(bounds[4][2], u[2]);
}

TEST(GroupOrientation, AReferenceThatSeesTheCylindersAxisPlacesNothing) {
  std::vector<double> r = panning_group({0, 0.3}, 0, 0);
  rotation_about(0, -kPi / 2, r.data());  // the reference looks along the axis
  const chain g(2);
  const group_images images(2);
  std::vector<placement_bounds> bounds(2);
  std::vector<bool> placed(2, true);
  EXPECT_EQ(0u, count_placed_images(g.graph(), 0, images.sizes, r, images.intrinsics, bounds,
                                    placed));
  EXPECT_FALSE(placed[0]);
  EXPECT_FALSE(placed[1]);
}

// The cylinder's axis seen from every camera (row 1 of its rotation) is the same: the cameras
// turn about it, R_k = Ry(yaw_k) Q.
void expect_level(const std::vector<double>& r) {
  for (std::size_t k = 1; k < r.size() / 9; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(r[3 + c], r[9 * k + 3 + c], 1e-9) << k;
}

TEST(GroupOrientation, ATiltedPanningGroupComesOutLevel) {
  const std::vector<double> yaws = {-0.9, -0.45, 0, 0.45, 0.9, 1.35};
  // Pitched on the tripod (x axes perpendicular to the pan axis), panning over 2.25 radians.
  const std::vector<double> tilted = panning_group(yaws, 0.3, 0);
  const chain g(6);
  const group_images images(6);
  alignment_options options;
  for (bool straighten : {false, true}) {
    SCOPED_TRACE(straighten);
    MultiViewAligner::Settings settings;
    settings.straighten_rotations = straighten;
    const MultiViewAligner aligner(settings, IntRect{0, 0, 480, 640}, &options);
    std::vector<double> out = tilted;  // input and output the same array
    std::vector<placement_bounds> bounds(6);
    std::vector<bool> placed;
    aligner.ChooseGroupOrientation(g.graph(), 6, 2, images.intrinsics, images.sizes, out, out,
                                   bounds, placed);
    for (bool p : placed) EXPECT_TRUE(p);
    if (!straighten) {
      EXPECT_EQ(tilted, out);
      continue;
    }
    expect_level(out);
    // One rotation turns the whole group: relative rotations stay.
    double a[9], at[9], rel_in[9], rel_out[9];
    matrix3x3_transpose(&tilted[0], at);
    matrix3x3_multiply(at, &tilted[45], rel_in);
    matrix3x3_transpose(&out[0], a);
    matrix3x3_multiply(a, &out[45], rel_out);
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(rel_in[e], rel_out[e], 1e-12);
  }
}

TEST(GroupOrientation, TheHypothesesAndTheirFailures) {
  const std::vector<double> tilted = panning_group({-0.5, 0, 0.5, 1.0}, 0.25, 0);
  const levelling_result first = level_by_x_axes(tilted, 1, 0.1);
  ASSERT_FALSE(first.failed);
  EXPECT_EQ(0.1, first.threshold);
  expect_level(first.rotations);
  const levelled_rotations second = level_by_viewing_directions(tilted, 1);
  ASSERT_FALSE(second.failed);
  expect_level(second.rotations);

  // Two images: only the x axes can be levelled.
  const std::vector<double> two(tilted.begin(), tilted.begin() + 18);
  EXPECT_FALSE(level_by_x_axes(two, 0, 0.1).failed);
  EXPECT_TRUE(level_by_viewing_directions(two, 0).failed);
  // One image, or every x axis the same: no circle.
  EXPECT_TRUE(level_by_x_axes(std::vector<double>(tilted.begin(), tilted.begin() + 9), 0, 0.1).failed);
  const std::vector<double> same = panning_group({0, 0, 0}, 0.2, 0);
  EXPECT_TRUE(level_by_x_axes(same, 0, 0.1).failed);
}

TEST(GroupOrientation, AzimuthsFollowTheChainAroundTheCircle) {
  // Ten cameras half a radian apart: 4.5 radians in all, continuous along the chain.
  std::vector<double> yaws;
  for (int k = 0; k < 10; ++k) yaws.push_back(0.5 * k);
  const std::vector<double> r = panning_group(yaws, 0, 0);
  const chain g(10);
  const group_images images(10);
  std::vector<double> az(10, 99);
  unwrap_group_azimuths(g.graph(), 0, images.sizes, r, images.intrinsics, az);
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(0.5 * k, az[k], 1e-12) << k;

  std::vector<fisheye_lens> lenses(10);
  for (fisheye_lens& l : lenses) {
    l.lens[0] = 0;
    l.lens[1] = 0;
    l.lens[2] = 300;
    l.lens[3] = 319.5;
    l.lens[4] = 239.5;
  }
  std::vector<double> fisheye(10, 99);
  unwrap_fisheye_group_azimuths(g.graph(), 4, images.sizes, r, lenses, fisheye);
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(0.5 * k, fisheye[k], 1e-12) << k;

  // Reference azimuths: looking along z gives 0, against it -pi.
  std::vector<double> one(9);
  rotation_matrix_identity(one.data());
  const chain single(1);
  const group_images im(1);
  std::vector<double> a(1);
  unwrap_group_azimuths(single.graph(), 0, im.sizes, one, im.intrinsics, a);
  EXPECT_EQ(0, a[0]);
  const double half_turn[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
  std::copy(half_turn, half_turn + 9, one.begin());
  unwrap_group_azimuths(single.graph(), 0, im.sizes, one, im.intrinsics, a);
  EXPECT_EQ(-kPi, a[0]);
}

TEST(GroupOrientation, WidestViewAngle) {
  const std::vector<double> r = panning_group({-0.2, 0.1, 0.5}, 0, 0);
  EXPECT_NEAR(0.7, widest_view_angle(r, 0), 1e-12);
  EXPECT_NEAR(0.4, widest_view_angle(r, 1), 1e-12);
  EXPECT_EQ(0, widest_view_angle(std::vector<double>(r.begin(), r.begin() + 9), 0));
}

}  // namespace
}  // namespace panora
