// Feature tracks from the inlier matches of accepted pairs: components with at most one
// feature per image, exclusions, single features and lookups in both directions.
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "alignment/optimisation/FeatureTracks.h"

namespace panora {
namespace {

// n images with the given feature counts; feature j of image i sits at (100 i + j, -j).
struct group {
  std::vector<std::vector<feature_position>> features;
  std::vector<feature_pointer_list> lists;

  explicit group(std::vector<std::uint64_t> counts) : features(counts.size()), lists(counts.size()) {
    for (std::size_t i = 0; i < counts.size(); ++i) {
      for (std::uint64_t j = 0; j < counts[i]; ++j)
        features[i].push_back({100.0 * double(i) + double(j), -double(j)});
      for (const feature_position& p : features[i]) lists[i].push_back(&p);
    }
  }
  feature_tracks tracks() const {
    std::vector<const feature_pointer_list*> sets;
    for (const auto& l : lists) sets.push_back(&l);
    return feature_tracks(sets);
  }
};

feature_match m(std::uint64_t a, std::uint64_t b, bool inlier = true) {
  return {a, b, 0.5f, inlier ? 1 : 0};
}

TEST(FeatureTracks, OneImageAndOneMatch) {
  {
    group g({3});
    feature_tracks t = g.tracks();
    t.build_track_ids();
    EXPECT_EQ(t.pair_matches.size(), 0u);
    EXPECT_EQ(t.track_count, 0u);
    EXPECT_EQ(t.tracked_count, 0u);
  }
  group g({3, 2});
  feature_tracks t = g.tracks();
  const feature_match ms[] = {m(2, 1), m(0, 0, false)};
  t.set_pair_matches(0, 1, ms);
  t.build_track_ids();
  EXPECT_EQ(t.track_count, 1u);
  EXPECT_EQ(t.tracked_count, 2u);
  EXPECT_EQ(t.track_id(0, 2), 0);
  EXPECT_EQ(t.track_id(1, 1), 0);
  EXPECT_EQ(t.track_id(0, 0), -1);  // an outlier match makes no track
  EXPECT_EQ(t.track_id(1, 0), -1);
  std::uint64_t track = 9;
  double pos[2];
  ASSERT_TRUE(t.track_of(1, 1, track, pos));
  EXPECT_EQ(track, 0u);
  EXPECT_EQ(pos[0], 101);
  EXPECT_EQ(pos[1], -1);
  EXPECT_FALSE(t.track_of(0, 0, track, pos));
  EXPECT_EQ(t.feature_total, 5u);
  EXPECT_EQ(t.feature_offset[1], 3u);
}

TEST(FeatureTracks, ImageWithTwoFeaturesOfAComponentIsLeftOut) {
  // a0 - b0, b0 - c0, a1 - c0: image 0 holds a0 and a1 of one component.
  group g({2, 1, 1});
  feature_tracks t = g.tracks();
  const feature_match ab[] = {m(0, 0)}, ac[] = {m(1, 0)}, bc[] = {m(0, 0)};
  t.set_pair_matches(0, 1, ab);
  t.set_pair_matches(0, 2, ac);
  t.set_pair_matches(1, 2, bc);
  t.build_track_ids();
  EXPECT_EQ(t.track_count, 1u);
  EXPECT_EQ(t.track_id(0, 0), -1);
  EXPECT_EQ(t.track_id(0, 1), -1);
  EXPECT_EQ(t.track_id(1, 0), 0);
  EXPECT_EQ(t.track_id(2, 0), 0);
  EXPECT_EQ(t.tracked_count, 2u);
}

TEST(FeatureTracks, ALoneFeatureKeepsMinusOneAndItsIdIsReused) {
  // a0 - b0 - c0 - d0 - b1: image 1 is left out; a0 is then alone, and the next track
  // {c0, d0} takes id 0.
  group g({1, 2, 1, 1});
  feature_tracks t = g.tracks();
  const feature_match ab[] = {m(0, 0)}, bc[] = {m(0, 0)}, cd[] = {m(0, 0)}, bd[] = {m(1, 0)};
  t.set_pair_matches(0, 1, ab);
  t.set_pair_matches(1, 2, bc);
  t.set_pair_matches(2, 3, cd);
  t.set_pair_matches(1, 3, bd);
  t.build_track_ids();
  EXPECT_EQ(t.track_id(0, 0), -1);
  EXPECT_EQ(t.track_id(1, 0), -1);
  EXPECT_EQ(t.track_id(1, 1), -1);
  EXPECT_EQ(t.track_id(2, 0), 0);
  EXPECT_EQ(t.track_id(3, 0), 0);
  EXPECT_EQ(t.track_count, 1u);
}

TEST(FeatureTracks, LookupsAndRejectedPairs) {
  // Matches given out of order are sorted by the first image's feature, stably.
  group g({5, 5, 4});
  feature_tracks t = g.tracks();
  const feature_match ab[] = {m(4, 0), m(1, 3), m(2, 2), m(1, 4)};
  t.set_pair_matches(0, 1, ab);
  ASSERT_EQ(t.pair_matches[0].matches.size(), 4u);
  EXPECT_EQ(t.pair_matches[0].matches[0].index_b, 3u);  // (1, 3) before (1, 4)
  EXPECT_EQ(t.matched_feature(0, 1, 1), std::make_pair(true, std::uint64_t{3}));
  EXPECT_EQ(t.matched_feature(0, 4, 1), std::make_pair(true, std::uint64_t{0}));
  EXPECT_EQ(t.matched_feature(1, 2, 0), std::make_pair(true, std::uint64_t{2}));
  EXPECT_EQ(t.matched_feature(1, 4, 0), std::make_pair(true, std::uint64_t{1}));
  EXPECT_FALSE(t.matched_feature(0, 0, 1).first);
  EXPECT_FALSE(t.matched_feature(1, 1, 0).first);
  EXPECT_FALSE(t.matched_feature(0, 1, 0).first);  // the same image
  EXPECT_FALSE(t.matched_feature(0, 1, 2).first);  // pair (0, 2) was rejected: empty
  EXPECT_FALSE(t.matched_feature(2, 0, 1).first);

  const feature_match bad[] = {m(5, 0)};
  EXPECT_THROW(t.set_pair_matches(0, 2, bad), std::invalid_argument);
  EXPECT_THROW(t.set_pair_matches(1, 0, ab), std::invalid_argument);
  EXPECT_THROW(t.set_pair_matches(1, 3, ab), std::invalid_argument);

  t.build_track_ids();
  // (1, 3) and (1, 4) share feature 1 of image 0; the walk from it reaches b3 only (the first
  // match), and b4's walk finds a1 taken: b4 stays alone.
  EXPECT_EQ(t.track_id(0, 1), t.track_id(1, 3));
  EXPECT_EQ(t.track_id(1, 4), -1);
  EXPECT_EQ(t.track_count, 3u);
  EXPECT_EQ(t.tracked_count, 6u);
  t.set_track_id(2, 3, 7);
  EXPECT_EQ(t.track_id(2, 3), 7);
}

}  // namespace
}  // namespace panora
