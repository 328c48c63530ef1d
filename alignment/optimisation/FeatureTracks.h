// Feature tracks of a group of images: features that the inlier matches of the accepted image
// pairs chain together, at most one per image, get one track id; every other feature gets -1.
// The group bundle adjustments read their observations through it.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "alignment/aligner/FeatureMatch.h"

namespace panora {

// A feature record as the tracks read it: it begins with its position in pixels.
struct feature_position {
  double x = 0, y = 0;
};

// One image's features: pointers to their records, in feature order. The tracks keep a pointer
// to each image's list and own neither.
using feature_pointer_list = std::vector<const feature_position*>;

class feature_tracks {
public:
  // One pair of images i < k: its inlier matches ordered by the feature in i, and their
  // positions ordered by the feature in k.
  struct pair_record {
    std::vector<feature_match> matches;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> by_second;  // (feature in k, position)
  };

  // Every list must outlive the tracks (null counts as an image without features).
  explicit feature_tracks(std::vector<const feature_pointer_list*> feature_sets);

  // Copies the inlier matches of the accepted pair (i, k), i < k, in their order and sorted
  // stably by the feature in i, and enters each into by_second (stably sorted by the feature
  // in k). Feature indices beyond either image's features throw std::invalid_argument; a
  // pair index out of range too.
  void set_pair_matches(std::uint64_t i, std::uint64_t k, std::span<const feature_match> matches);

  // Gives every feature of a component that holds at most one feature per image the
  // component's track id (dense, from 0); components with two features in one image leave that
  // image out, single features stay -1.
  void build_track_ids();

  // The feature of image c that an accepted pair's match pairs with feature f of image a.
  std::pair<bool, std::uint64_t> matched_feature(std::uint64_t a, std::uint64_t f,
                                                 std::uint64_t c) const;
  std::uint64_t feature_count(std::uint64_t image) const;
  // False when the feature has no track; otherwise its track and position.
  bool track_of(std::uint64_t image, std::uint64_t feature, std::uint64_t& track,
                double* position) const;
  std::int32_t track_id(std::uint64_t image, std::uint64_t feature) const;
  void set_track_id(std::uint64_t image, std::uint64_t feature, std::int32_t id);
  const feature_position& position(std::uint64_t image, std::uint64_t feature) const;

  std::uint64_t image_count = 0;
  std::vector<const feature_pointer_list*> feature_sets;
  std::vector<pair_record> pair_matches;  // (0,1), (0,2), ..., (0,N-1), (1,2), ...
  std::uint64_t track_count = 0;
  std::uint64_t feature_total = 0;
  std::uint64_t tracked_count = 0;
  std::vector<std::int32_t> track_ids;
  std::vector<std::uint64_t> feature_offset;

private:
  std::uint64_t pair_index(std::uint64_t i, std::uint64_t k) const {
    return i * (2 * image_count - i - 1) / 2 + (k - i - 1);
  }
  std::uint64_t visit(std::uint64_t image, std::uint64_t feature, bool assigning,
                      std::vector<std::int64_t>& marker);
};

}  // namespace panora
