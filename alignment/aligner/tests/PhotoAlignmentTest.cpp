// Detection, matching and pairwise estimation end to end on views cut from a real photograph
// with known mappings (a crop, the same region turned and scaled, a third view turned the
// other way, and a flat image), and on views of a camera turning about one centre, through
// the host stand-in's detector, descriptor and matcher.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/aligner/tests/PhotoViews.h"

namespace panora::test {
namespace {

struct photo_views {
  std::vector<view_mapping> maps;
  std::vector<view> views;
  std::vector<alignment_image> images;

  explicit photo_views(const gray_photo& photo) {
    maps.push_back(view_mapping{{400, 320}, 1.0, 0.0, 320, 256});
    maps.push_back(view_mapping{{412, 311}, 0.9, 0.15, 300, 240});
    maps.push_back(view_mapping{{390, 330}, 1.1, -0.1, 320, 256});
    for (const view_mapping& m : maps) views.push_back(m.cut(photo));
    views.push_back(view{160, 120, std::vector<std::uint8_t>(160 * 120, 128)});  // flat
    for (std::size_t i = 0; i < views.size(); ++i)
      images.push_back(alignment_image{views[i].pixels.data(), std::int32_t(10 + i), 0,
                                       std::int16_t(i), views[i].width, views[i].height,
                                       views[i].width});
  }
};

class PhotoAlignment : public testing::Test {
protected:
  void SetUp() override {
    install_stand_in(2);
    photo_ = load_photo();
    set_ = std::make_unique<photo_views>(photo_);
  }
  // A fresh aligner with the frames of every view.
  std::unique_ptr<MultiViewAligner> detected() {
    auto a = std::make_unique<MultiViewAligner>(MultiViewAligner::Settings{}, IntRect{0, 0, 256, 320},
                                                &options_);
    a->DetectFeatures(set_->images);
    return a;
  }

  gray_photo photo_;
  std::unique_ptr<photo_views> set_;
  alignment_options options_;
};

// Of a pair's matches, how many put the feature of B within tolerance of where the known
// mapping takes the feature of A.
std::uint64_t consistent_matches(const image_pair& pair, const view_mapping& a,
                                 const view_mapping& b, double tolerance) {
  std::uint64_t good = 0;
  for (const feature_match& m : pair.matches) {
    const feature_position& pa = pair.frame_a->features[m.index_a].position;
    const feature_position& pb = pair.frame_b->features[m.index_b].position;
    const double p[2] = {pa.x, pa.y};
    double q[2];
    map_between(a, b, p, q);
    if (std::hypot(q[0] - pb.x, q[1] - pb.y) <= tolerance) ++good;
  }
  return good;
}

using match_table = std::vector<std::vector<std::vector<feature_match>>>;

match_table table_of(const MultiViewAligner& a) {
  match_table t;
  for (const auto& row : a.pairs) {
    t.emplace_back();
    for (const auto& p : row) t.back().push_back(p->matches);
  }
  return t;
}

bool same(const match_table& x, const match_table& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].size() != y[i].size()) return false;
    for (std::size_t j = 0; j < x[i].size(); ++j) {
      if (x[i][j].size() != y[i][j].size()) return false;
      for (std::size_t k = 0; k < x[i][j].size(); ++k)
        if (std::memcmp(&x[i][j][k], &y[i][j][k], sizeof(feature_match)) != 0) return false;
    }
  }
  return true;
}

TEST_F(PhotoAlignment, FramesHoldOrderedPointersAndAlignedPackedDescriptors) {
  const auto a = detected();  // batch size 2: two batches
  ASSERT_EQ(a->frame_count, 4u);
  ASSERT_EQ(a->frames.size(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) {
    const image_frame& f = *a->frames[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(f.frame_index, i);
    EXPECT_EQ(a->frame_sheet_ids[i], std::int32_t(10 + i));
    EXPECT_EQ(a->frame_scale_levels[i], std::int16_t(i));
    EXPECT_EQ(a->frame_rects[i].bottom, set_->views[i].height);
    EXPECT_EQ(a->frame_rects[i].right, set_->views[i].width);
    EXPECT_EQ(f.width, set_->views[i].width);
    EXPECT_EQ(f.centre[1], (set_->views[i].height - 1) * 0.5);
    ASSERT_EQ(f.feature_pointers.size(), f.feature_count());
    if (i == 3) {
      // The flat image: an empty frame.
      EXPECT_EQ(f.feature_count(), 0u);
      EXPECT_EQ(f.packed_descriptors(), nullptr);
      continue;
    }
    EXPECT_GT(f.feature_count(), 100u);
    const std::uint8_t* packed = f.packed_descriptors();
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(packed) % 16, 0u);
    for (std::uint64_t k = 0; k < f.feature_count(); ++k) {
      ASSERT_EQ(f.feature_pointers[k], &f.features[k].position);
      ASSERT_EQ(std::memcmp(packed + 128 * k, f.features[k].descriptor, 128), 0);
      const feature_position& p = f.features[k].position;
      ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < f.width && p.y < f.height) << k;
    }
  }
  // Rows stored further apart than the width give the same features.
  std::vector<std::uint8_t> padded(std::size_t(set_->views[0].height) * 333, 7);
  for (std::int32_t y = 0; y < set_->views[0].height; ++y)
    std::memcpy(&padded[std::size_t(y) * 333], &set_->views[0].pixels[std::size_t(y) * 320], 320);
  std::vector<alignment_image> two = {set_->images[0], set_->images[0]};
  two[1].pixels = padded.data();
  two[1].row_bytes = 333;
  MultiViewAligner again(MultiViewAligner::Settings{}, IntRect{}, &options_);
  again.DetectFeatures(two);
  ASSERT_EQ(again.frames[1]->feature_count(), a->frames[0]->feature_count());
  for (std::uint64_t k = 0; k < a->frames[0]->feature_count(); ++k)
    ASSERT_EQ(std::memcmp(&again.frames[1]->features[k], &a->frames[0]->features[k],
                          sizeof(image_feature)), 0);
  // An image without pixels is refused before any frame is made.
  two[1].pixels = nullptr;
  MultiViewAligner refused(MultiViewAligner::Settings{}, IntRect{}, &options_);
  EXPECT_THROW(refused.DetectFeatures(two), std::invalid_argument);
  EXPECT_EQ(refused.frame_count, 0u);
  // One image makes no frame.
  MultiViewAligner single(MultiViewAligner::Settings{}, IntRect{}, &options_);
  single.DetectFeatures(std::span<const alignment_image>(set_->images.data(), 1));
  EXPECT_EQ(single.frame_count, 0u);
  EXPECT_TRUE(single.frames.empty());
}

// The pairs table of the four views: every pair at its column, nothing matching the flat view,
// and of the other pairs' matches at least `least` and three quarters where the known mappings
// put them.
void expect_matches_fit(const MultiViewAligner& a, const photo_views& set, std::uint64_t least) {
  ASSERT_EQ(a.pairs.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(a.pairs[i].size(), 3 - i);
    for (std::uint64_t j = i + 1; j < 4; ++j) {
      const image_pair& p = *a.pairs[i][j - i - 1];
      EXPECT_EQ(p.frame_a, a.frames[i]);
      EXPECT_EQ(p.frame_b, a.frames[j]);
      if (j == 3) {
        EXPECT_EQ(p.match_count(), 0u);  // nothing matches the flat image
        continue;
      }
      SCOPED_TRACE(testing::Message() << "pair " << i << "," << j);
      const std::uint64_t good = consistent_matches(p, set.maps[i], set.maps[j], 2.0);
      EXPECT_GE(good, least);
      EXPECT_GE(double(good), 0.75 * double(p.match_count()));
      EXPECT_EQ(p.lookup.size(), p.match_count());
    }
  }
}

TEST_F(PhotoAlignment, MatchesFitTheKnownMappingsAndPairsSitAtTheirColumns) {
  const auto a = detected();
  a->MatchFeatures();
  expect_matches_fit(*a, *set_, 40);
}

TEST_F(PhotoAlignment, BatchSizesBelowAndAboveThePairCountGiveTheSameTable) {
  const auto a = detected();
  match_table first;
  for (std::int32_t b : {1, 2, 4, 6, 7}) {
    SCOPED_TRACE(b);
    TwSetBatchSize(b);
    a->pairs.clear();
    a->MatchFeatures();
    const match_table t = table_of(*a);
    if (first.empty())
      first = t;
    else
      EXPECT_TRUE(same(t, first));
  }
  // Detection does not depend on the batch size either.
  TwSetBatchSize(5);
  const auto b = detected();
  for (std::uint64_t i = 0; i < 4; ++i) {
    ASSERT_EQ(b->frames[i]->feature_count(), a->frames[i]->feature_count());
    for (std::uint64_t k = 0; k < a->frames[i]->feature_count(); ++k)
      ASSERT_EQ(std::memcmp(&b->frames[i]->features[k], &a->frames[i]->features[k],
                            sizeof(image_feature)),
                0);
  }
}

TEST_F(PhotoAlignment, TheThreeMatchingOperationsAgreeInShape) {
  const auto a = detected();
  // The host's batch matcher (each other's nearest), the frames' one-pair matcher (the
  // greedy ratio test over the features of B not yet used) and the aligner's own matcher (the
  // ratio test both ways) differ in their rules, not in what they build: the same table, every
  // pair at its column, most matches where the known mappings put them.
  for (int operation = 0; operation < 3; ++operation) {
    SCOPED_TRACE(operation);
    a->pairs.clear();
    if (operation == 0) a->MatchFeatures();
    if (operation == 1) a->MatchFeaturesEachPair();
    if (operation == 2) a->MatchFeaturesByWorkItems();
    expect_matches_fit(*a, *set_, 30);
  }
}

// The batch matcher pairs the same features whichever of two images comes first, so that the
// order of the images does not change what the estimation starts from.
TEST_F(PhotoAlignment, TheBatchMatcherPairsTheSameFeaturesInEitherOrder) {
  const auto matched = [&](std::vector<alignment_image> images) {
    MultiViewAligner a(MultiViewAligner::Settings{}, IntRect{}, &options_);
    a.DetectFeatures(images);
    a.MatchFeatures();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
    for (const feature_match& m : a.pairs.at(0).at(0)->matches) found.emplace_back(m.index_a, m.index_b);
    return found;
  };
  auto forward = matched({set_->images[0], set_->images[1]});
  auto reversed = matched({set_->images[1], set_->images[0]});
  for (auto& m : reversed) std::swap(m.first, m.second);
  std::sort(reversed.begin(), reversed.end());
  std::sort(forward.begin(), forward.end());
  EXPECT_GE(forward.size(), 40u);
  EXPECT_EQ(forward, reversed);
}

TEST_F(PhotoAlignment, UsableViewsAndARejectedBlackOne) {
  MultiViewAligner a(MultiViewAligner::Settings{}, IntRect{}, &options_);
  for (view& v : set_->views) EXPECT_TRUE(a.IsImageUsable(v.height, v.width, v.pixels.data()));
  std::vector<std::uint8_t> black(64 * 48, 0);
  EXPECT_FALSE(a.IsImageUsable(48, 64, black.data()));
}

// Pairwise homographies of the views: the three views of the photo's region pair up with
// homographies that put every point where the known mappings do; the flat view pairs with
// nothing and gets placeholders.
TEST_F(PhotoAlignment, PairwiseHomographiesFollowTheKnownMappings) {
  const auto a = detected();
  a->MatchFeatures();
  homography_table h;
  acceptance_table ha, ra;
  rotation_table r;
  a->EstimatePairwiseHomographies(h, ha, r, ra);
  ASSERT_EQ(h.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i)
    for (std::uint64_t j = i + 1; j < 4; ++j) {
      SCOPED_TRACE(testing::Message() << "pair " << i << "," << j);
      const std::uint64_t c = j - i - 1;
      const image_pair& p = *a->pairs[i][c];
      if (j == 3) {
        EXPECT_FALSE(ha[i][c]);
        EXPECT_FALSE(ra[i][c]);
        continue;
      }
      ASSERT_TRUE(ha[i][c]);
      EXPECT_GE(double(p.inlier_count), 0.75 * double(p.match_count()));
      const view_mapping& mi = set_->maps[i];
      const view_mapping& mj = set_->maps[j];
      for (double u = 40; u < mj.width - 40; u += 55)
        for (double v = 40; v < mj.height - 40; v += 45) {
          const double pb[2] = {u, v};
          double want[2], got[2];
          map_between(mj, mi, pb, want);
          h[i][c](pb, got);
          EXPECT_NEAR(want[0], got[0], 1.5);
          EXPECT_NEAR(want[1], got[1], 1.5);
        }
    }
}

// Views of a camera turning about one centre, rendered from the photograph: both rotation
// steps and the camera pairs of the homography step give back the focal length and the
// relative rotations (within about three times the errors seen: 5 pixels, 0.003).
TEST_F(PhotoAlignment, PairwiseRotationsOfATurningCamera) {
  const double turns[3][3] = {{0.02, 0.0, 0.0}, {-0.03, 0.16, 0.02}, {0.1, -0.12, -0.03}};
  std::vector<camera_view> cams;
  std::vector<view> views;
  std::vector<alignment_image> images;
  for (int k = 0; k < 3; ++k) {
    camera_view c;
    c.origin[0] = 400;
    c.origin[1] = 320;
    c.focal = 420;
    for (int i = 0; i < 3; ++i) c.rotation_vector[i] = turns[k][i];
    c.width = 320;
    c.height = 256;
    cams.push_back(c);
    views.push_back(c.cut(photo_));
  }
  for (int k = 0; k < 3; ++k)
    images.push_back(alignment_image{views[k].pixels.data(), k, 0, 0, 320, 256, 320});

  auto check = [&](const rotation_table& r, const acceptance_table& ra, const char* step) {
    SCOPED_TRACE(step);
    ASSERT_EQ(r.size(), 2u);
    for (std::uint64_t i = 0; i < 2; ++i)
      for (std::uint64_t j = i + 1; j < 3; ++j) {
        SCOPED_TRACE(testing::Message() << "pair " << i << "," << j);
        const std::uint64_t c = j - i - 1;
        ASSERT_TRUE(ra[i][c]);
        const pairwise_rotation& pr = r[i][c];
        EXPECT_NEAR(pr.first.fx, 420, 15);
        EXPECT_NEAR(pr.second.fx, 420, 15);
        // R_ij = R_i^T R_j carries rays of view j into rays of view i.
        double ri[9], rj[9], truth[9] = {};
        cams[i].rotation(ri);
        cams[j].rotation(rj);
        for (int x = 0; x < 3; ++x)
          for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 3; ++z) truth[3 * x + y] += ri[3 * z + x] * rj[3 * z + y];
        for (int e = 0; e < 9; ++e) EXPECT_NEAR(truth[e], pr.rotation[e], 0.01) << e;
      }
  };

  MultiViewAligner::Settings settings;
  settings.robust_refinement = true;
  MultiViewAligner a(settings, IntRect{0, 0, 256, 320}, &options_);
  a.DetectFeatures(images);
  a.MatchFeatures();
  rotation_table r;
  acceptance_table ra;
  a.EstimatePairwiseRotations(r, ra);
  check(r, ra, "EstimatePairwiseRotations");
  a.EstimatePairwiseRotationsWithCameras(r, ra);
  check(r, ra, "EstimatePairwiseRotationsWithCameras");
  homography_table h;
  acceptance_table ha;
  a.EstimatePairwiseHomographies(h, ha, r, ra);
  check(r, ra, "EstimatePairwiseHomographies");
}

template <class T> std::string bytes_of(const T* items, std::size_t count) {
  return std::string(reinterpret_cast<const char*>(items), count * sizeof(T));
}

// Everything the steps made, byte for byte: every frame's features, every pair's matches with
// their inlier flags after each estimation step, and the pairwise tables.
std::string step_answers(MultiViewAligner& a) {
  std::string out;
  for (const auto& f : a.frames) out += bytes_of(f->features.data(), f->features.size());
  const auto matches = [&] {
    for (const auto& row : a.pairs)
      for (const auto& p : row) out += bytes_of(p->matches.data(), p->matches.size());
  };
  a.MatchFeatures();
  homography_table h;
  acceptance_table ha, ra;
  rotation_table r;
  a.EstimatePairwiseHomographies(h, ha, r, ra);
  matches();
  for (std::size_t i = 0; i < h.size(); ++i)
    for (std::size_t j = 0; j < h[i].size(); ++j)
      out += std::to_string(h[i][j].type) + bytes_of(h[i][j].params, 9) + bytes_of(&r[i][j], 1) +
             (ha[i][j] ? "a" : "r") + (ra[i][j] ? "a" : "r");
  a.EstimatePairwiseRotationsWithCameras(r, ra);
  matches();
  for (std::size_t i = 0; i < r.size(); ++i)
    for (std::size_t j = 0; j < r[i].size(); ++j)
      out += bytes_of(&r[i][j], 1) + (ra[i][j] ? "a" : "r");
  return out;
}

// The work shared out over threads (the batches' scale spaces and their rows, the host's
// detection, description and matching, every pair's estimate) gives every byte that one
// thread gives: features, matches, inlier flags and the pairwise tables.
TEST_F(PhotoAlignment, TheAnswersOfManyThreadsAreThoseOfOne) {
  const auto answers = [&](int threads) {
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                    std::size_t(threads));
    MultiViewAligner::Settings settings;
    settings.robust_refinement = true;
    MultiViewAligner a(settings, IntRect{0, 0, 256, 320}, &options_);
    a.DetectFeatures(set_->images);  // batch size 2: two batches
    return step_answers(a);
  };
  const std::string one = answers(1);
  EXPECT_GT(one.size(), 4 * 100 * sizeof(image_feature));
  for (const int threads : {3, 8}) EXPECT_TRUE(answers(threads) == one) << threads << " threads";
}

}  // namespace
}  // namespace panora::test
