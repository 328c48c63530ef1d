// `image_pair`: two frames of an alignment (A the lower index) with the matches of their
// features, a lookup of those matches by the feature of B, and the inlier count of the pair's
// estimate. `match_work_item` matches one pair with the aligner's own descriptor matcher.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "alignment/aligner/FeatureMatch.h"
#include "alignment/aligner/ImageFrame.h"
#include "alignment/features/DescriptorMatcher.h"

namespace panora {

// The matched features of a pair as two address lists, entry k of each from match k.
struct matched_point_lists {
  matched_point_lists(std::vector<const feature_position*> a_side,
                      std::vector<const feature_position*> b_side)
      : a(std::move(a_side)), b(std::move(b_side)) {}
  std::vector<const feature_position*> a;
  std::vector<const feature_position*> b;
};

class image_pair {
public:
  image_pair(std::shared_ptr<image_frame> a, std::shared_ptr<image_frame> b)
      : frame_a(std::move(a)), frame_b(std::move(b)) {}

  // Appends one feature_match (inlier flag 0) per match, sorts the appended ones by the
  // feature of A (then of B), and adds their (feature of B, position) entries to the lookup,
  // which stays sorted by the feature of B. The host's raw value becomes the score; a match
  // naming a feature the frames do not have throws std::out_of_range and appends nothing.
  void append_matches(std::span<const raw_match> raw);
  void append_matches(std::span<const FeatureMatch> matches);

  std::uint64_t match_count() const { return matches.size(); }
  matched_point_lists matched_points() const;

  std::shared_ptr<image_frame> frame_a;
  std::shared_ptr<image_frame> frame_b;
  std::vector<feature_match> matches;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> lookup;  // (feature of B, match position)
  std::uint64_t inlier_count = 0;

private:
  void append(std::vector<feature_match> fresh);
};

// One pair to match with the aligner's own matcher (both-ways ratio test, scored matches).
struct match_work_item {
  std::shared_ptr<image_frame> frame_a;
  std::shared_ptr<image_frame> frame_b;
  std::vector<FeatureMatch> result;
  float ratio = 1.35f;

  void run();
};

}  // namespace panora
