// The aligner's steps from end to end on real photographs: views cut from graf1.png with
// known mappings form one homography group whose transforms put every view where the mapping
// does; views of a camera turning about one centre form one rotation group whose rotations
// are the camera's; an unrelated photograph (box.png) forms a group of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/aligner/tests/PhotoViews.h"

namespace panora::test {
namespace {

inline const char* kUnrelatedPath = "/usr/share/doc/opencv-doc/examples/data/box.png";

// Collects the views and then describes them to the aligner in two parallel lists, so index i
// means the same view in all three vectors. The images borrow the pixel buffers of `views`, so the
// set has to stay alive and unchanged for as long as its images are in use.
struct image_set {
  std::vector<view> views;
  std::vector<alignment_image> images;
  std::vector<IntRect> rects;

  void add(view v) { views.push_back(std::move(v)); }
  // Call once, after the last add(): a second call would append every image and rectangle again.
  // Ids start at 10 so that an id can't pass for an index; view 2 becomes sheet 12.
  void finish() {
    for (std::size_t i = 0; i < views.size(); ++i) {
      images.push_back(alignment_image{views[i].pixels.data(), std::int32_t(10 + i), 0, 0,
                                       views[i].width, views[i].height, views[i].width});
      // The order is top, left, bottom, right, so height comes before width.
      rects.push_back(IntRect{0, 0, views[i].height, views[i].width});
    }
  }
};

view unrelated_photo() {
  const gray_photo p = load_photo(kUnrelatedPath);
  return view{p.width, p.height, p.pixels};
}

// `group` indexes the per-group lists and `entry` the flat per-image lists, in which the groups
// follow one another. A lone image is its own reference and is connected only to itself; it has no
// transform and isn't renderable.
void expect_single_image_group(const alignment_options& o, std::size_t group, std::size_t entry,
                               std::int32_t sheet) {
  EXPECT_EQ(o.group_counts[group], 1);
  EXPECT_EQ(o.reference_sheet_ids[group], sheet);
  ASSERT_EQ(o.connectivity[group].rows(), 1u);
  EXPECT_EQ(o.connectivity[group](0, 0), 1);
  EXPECT_EQ(o.sheet_ids[entry], sheet);
  EXPECT_EQ(o.transforms[entry], nullptr);
  EXPECT_FALSE(o.renderable[entry]);
}

class PhotoGroups : public testing::Test {
protected:
  void SetUp() override {
    install_stand_in(4);
    photo_ = load_photo();
  }
  gray_photo photo_;
  alignment_options options_;
};

TEST_F(PhotoGroups, ViewsOfOnePlaneFormAHomographyGroupThatMatchesTheMappings) {
  // The three cuts centre within a few pixels of each other, so they overlap widely while
  // differing in scale, angle and, for the second, size.
  const std::vector<view_mapping> maps = {view_mapping{{400, 320}, 1.0, 0.0, 320, 256},
                                          view_mapping{{412, 311}, 0.9, 0.15, 300, 240},
                                          view_mapping{{390, 330}, 1.1, -0.1, 320, 256}};
  image_set set;
  for (const view_mapping& m : maps) set.add(m.cut(photo_));
  set.add(unrelated_photo());
  set.finish();

  MultiViewAligner::Settings settings;
  settings.robust_refinement = true;
  MultiViewAligner a(settings, set.rects[0], &options_);
  a.DetectFeatures(set.images);
  a.MatchFeatures();
  homography_table h;
  acceptance_table ha, ra;
  rotation_table r;
  a.EstimatePairwiseHomographies(h, ha, r, ra);
  a.SolveHomographyGroups(set.rects, std::vector<bool>(4, false), h, ha, r, ra);

  const alignment_options& o = options_;
  // The flat lists are checked first because the rest depends on their order: with ids 10, 11, 12,
  // 13 in sequence, entry k is view k and can be compared with maps[k].
  ASSERT_EQ(o.group_counts, (std::vector<std::int32_t>{3, 1}));
  ASSERT_EQ(o.sheet_ids, (std::vector<std::int32_t>{10, 11, 12, 13}));
  EXPECT_EQ(o.transform_types, (std::vector<std::int32_t>{0, 0}));
  EXPECT_FALSE(o.several_preferred_in_group);
  // Every pair of views is accepted: the triangle's centre is its first view unless the
  // inlier counts say otherwise; whichever it is holds the common coordinates.
  ASSERT_EQ(o.connectivity[0].rows(), 3u);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(o.connectivity[0](i, j), 1);
  // Which view becomes the reference isn't fixed, so its index is recovered from its id, and the
  // expected corners are computed relative to it.
  const std::int32_t q = o.reference_sheet_ids[0] - 10;
  ASSERT_TRUE(q >= 0 && q < 3);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The reference already lies in the common coordinates, so it carries no transform. Unlike the
    // lone photograph, which has none either, it's still renderable.
    if (k == std::size_t(q)) {
      EXPECT_EQ(o.transforms[k], nullptr);
      EXPECT_TRUE(o.renderable[k]);
      continue;
    }
    ASSERT_NE(o.transforms[k], nullptr);
    // static_cast checks nothing at run time, so the kind must be confirmed before the cast.
    ASSERT_EQ(o.transforms[k]->kind, 2);
    const auto& t = static_cast<const DistortTransform&>(*o.transforms[k]);
    EXPECT_TRUE(o.renderable[k]);
    const double w = maps[k].width, hh = maps[k].height;
    EXPECT_EQ(t.sourceRect.bottom, hh);
    EXPECT_EQ(t.sourceRect.right, w);
    // Corners run from the top left through top right and bottom right to bottom left. They may
    // fall outside the reference: with view 0 as reference, corner (0, 0) of view 2 shows photo
    // point (234.2, 229.1) and so lands near (-6.3, 36.6).
    const double corners[4][2] = {{0, 0}, {w, 0}, {w, hh}, {0, hh}};
    for (int c = 0; c < 4; ++c) {
      double want[2];
      map_between(maps[k], maps[std::size_t(q)], corners[c], want);
      EXPECT_NEAR(t.corners[c].x, want[0], 1.0) << c;
      EXPECT_NEAR(t.corners[c].y, want[1], 1.0) << c;
    }
  }
  // The three views fill entries 0 to 2, which puts the unrelated photograph at entry 3 of the
  // flat lists.
  expect_single_image_group(o, 1, 3, 13);
}

TEST_F(PhotoGroups, ViewsOfATurningCameraFormARotationGroupWithTheCamerasRotations) {
  // Rotation vectors in radians. The widest pair, views 1 and 2, differs by about 0.28 about the
  // vertical axis, roughly 420 * tan(0.28) = 121 pixels, so 320-pixel views still overlap. No view
  // is unturned, so the expected rotations have to be taken relative to the reference.
  const double turns[3][3] = {{0.02, 0.0, 0.0}, {-0.03, 0.16, 0.02}, {0.1, -0.12, -0.03}};
  std::vector<camera_view> cams;
  image_set set;
  for (const auto& turn : turns) {
    camera_view c;
    c.origin[0] = 400;
    c.origin[1] = 320;
    c.focal = 420;
    for (int i = 0; i < 3; ++i) c.rotation_vector[i] = turn[i];
    c.width = 320;
    c.height = 256;
    cams.push_back(c);
    set.add(c.cut(photo_));
  }
  set.add(unrelated_photo());
  set.finish();

  MultiViewAligner::Settings settings;
  settings.robust_refinement = true;
  MultiViewAligner a(settings, set.rects[0], &options_);
  a.DetectFeatures(set.images);
  a.MatchFeatures();
  rotation_table r;
  acceptance_table ra;
  a.EstimatePairwiseRotations(r, ra);
  a.SolveRotationGroups(set.rects, std::vector<bool>(4, false), r, ra);

  const alignment_options& o = options_;
  ASSERT_EQ(o.group_counts, (std::vector<std::int32_t>{3, 1}));
  ASSERT_EQ(o.sheet_ids, (std::vector<std::int32_t>{10, 11, 12, 13}));
  EXPECT_EQ(o.transform_types[0], 1);  // cylindrical
  const std::int32_t q = o.reference_sheet_ids[0] - 10;
  ASSERT_TRUE(q >= 0 && q < 3);
  double rq[9];
  cams[std::size_t(q)].rotation(rq);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // In a rotation group the reference has a transform too, since it needs a camera like the
    // others; its expected rotation is the identity.
    ASSERT_NE(o.transforms[k], nullptr);
    ASSERT_EQ(o.transforms[k]->kind, 7);
    EXPECT_TRUE(o.renderable[k]);
    const auto& t = static_cast<const CylindricalTransform&>(*o.transforms[k]);
    EXPECT_NEAR(t.camera.focal_length[0], 420, 8);
    // Camera k's rays into the reference camera's: R_q^T R_k.
    double rk[9], truth[9] = {};
    cams[k].rotation(rk);
    // Indexing rq as [3 * z + x] reads it transposed, which for a rotation is its inverse. The sum
    // accumulates, so `truth` has to start at zero.
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        for (int z = 0; z < 3; ++z) truth[3 * x + y] += rq[3 * z + x] * rk[3 * z + y];
    // An error of 0.005 in an entry corresponds to about 0.3 degrees, or some 2 pixels at this
    // focal length.
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(t.rotation[e], truth[e], 0.005) << e;
  }
  expect_single_image_group(o, 1, 3, 13);
}

}  // namespace
}  // namespace panora::test
