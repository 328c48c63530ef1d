/*
 * Keeps the inlier matches of each image pair in two sort orders and walks them as a graph to
 * number the tracks. matched_feature looks a feature up from either side of a pair by binary
 * search, and build_track_ids runs visit twice per seed, first to find images with conflicting
 * features, then to write ids. Pairs must be set before build_track_ids runs, as later matches do
 * not alter ids already written. Ids lie in one flat array at feature_offset[image] + feature.
 */
#include "alignment/optimisation/FeatureTracks.h"

#include <algorithm>
#include <stdexcept>

namespace panora {

namespace {

// States of an image in visit's marker array, negative so that values from 0 up can hold the
// feature reached there.
constexpr std::int64_t kUnmarked = -1;
constexpr std::int64_t kExcluded = -2;
constexpr std::int64_t kAssigned = -3;

}  // namespace

// image_count is declared before feature_sets, so the size is read before the move empties the
// list.
feature_tracks::feature_tracks(std::vector<const feature_pointer_list*> sets)
    : image_count(sets.size()), feature_sets(std::move(sets)) {
  pair_matches.resize(image_count < 2 ? 0 : image_count * (image_count - 1) / 2);
  feature_offset.resize(image_count);
  // Running sum: lists of 3, 0 and 2 features give offsets 0, 3, 3 and a total of 5.
  for (std::uint64_t i = 0; i < image_count; ++i) {
    feature_offset[i] = feature_total;
    feature_total += feature_count(i);
  }
  track_ids.assign(feature_total, -1);
}

std::uint64_t feature_tracks::feature_count(std::uint64_t image) const {
  const feature_pointer_list* set = feature_sets[image];
  return set ? set->size() : 0;
}

const feature_position& feature_tracks::position(std::uint64_t image,
                                                 std::uint64_t feature) const {
  return *(*feature_sets[image])[feature];
}

void feature_tracks::set_pair_matches(std::uint64_t i, std::uint64_t k,
                                      std::span<const feature_match> matches) {
  if (i >= k || k >= image_count)
    throw std::invalid_argument("feature_tracks::set_pair_matches(): no such pair of images");
  const std::uint64_t na = feature_count(i), nb = feature_count(k);
  pair_record record;
  for (const feature_match& m : matches) {
    // Outliers are dropped before the range check, so a bad index in one does not throw.
    if (!m.inlier) continue;
    if (m.index_a >= na || m.index_b >= nb)
      throw std::invalid_argument("feature_tracks::set_pair_matches(): feature out of range");
    record.matches.push_back(m);
  }
  std::stable_sort(record.matches.begin(), record.matches.end(),
                   [](const feature_match& a, const feature_match& b) {
                     return a.index_a < b.index_a;
                   });
  record.by_second.reserve(record.matches.size());
  // Holds positions in the sorted matches, so it must be built after that sort.
  for (std::uint64_t p = 0; p < record.matches.size(); ++p)
    record.by_second.emplace_back(record.matches[p].index_b, p);
  std::stable_sort(record.by_second.begin(), record.by_second.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Stored last, so a throw above keeps the pair's former record. With 4 images, pair (1, 3) goes
  // to 1 * 6 / 2 + 1 = 4.
  pair_matches[pair_index(i, k)] = std::move(record);
}

// Among matches that share feature f, the first in sorted order wins; a == c finds nothing.
std::pair<bool, std::uint64_t> feature_tracks::matched_feature(std::uint64_t a, std::uint64_t f,
                                                               std::uint64_t c) const {
  if (a < c) {
    const auto& m = pair_matches[pair_index(a, c)].matches;
    const auto it = std::lower_bound(m.begin(), m.end(), f, [](const feature_match& x,
                                                                std::uint64_t v) {
      return x.index_a < v;
    });
    if (it != m.end() && it->index_a == f) return {true, it->index_b};
  } else if (a > c) {
    const pair_record& r = pair_matches[pair_index(c, a)];
    const auto it = std::lower_bound(r.by_second.begin(), r.by_second.end(), f,
                                     [](const auto& x, std::uint64_t v) { return x.first < v; });
    if (it != r.by_second.end() && it->first == f) return {true, r.matches[it->second].index_a};
  }
  return {false, 0};
}

// Depth-first walk that expands an image at most once per pass, so the recursion depth is bounded
// by the image count. If 0:f0 matches 1:f3 and 2:f1, and 2:f1 matches 1:f4, the marking pass
// excludes image 1 and the assigning pass returns 2, for images 0 and 2.
std::uint64_t feature_tracks::visit(std::uint64_t n, std::uint64_t f, bool assigning,
                                    std::vector<std::int64_t>& marker) {
  const std::int64_t m = marker[n];
  std::uint64_t count = 0;
  if (!assigning) {
    if (m == kExcluded) return 0;
    if (m >= 0 && static_cast<std::uint64_t>(m) != f) {
      marker[n] = kExcluded;  // a second feature of this component in image n
      return 0;
    }
    if (m >= 0) return 0;
    marker[n] = static_cast<std::int64_t>(f);
  } else {
    if (m == kExcluded || m == kAssigned) return 0;
    marker[n] = kAssigned;
    track_ids[feature_offset[n] + f] = static_cast<std::int32_t>(track_count);
    count = 1;
  }
  for (std::uint64_t i = 0; i < image_count; ++i) {
    if (i == n) continue;
    const auto [found, g] = matched_feature(n, f, i);
    // Features that already have a track are not entered, so an earlier track is never extended or
    // renumbered.
    if (found && track_ids[feature_offset[i] + g] == -1) count += visit(i, g, assigning, marker);
  }
  return count;
}

void feature_tracks::build_track_ids() {
  std::fill(track_ids.begin(), track_ids.end(), -1);
  std::vector<std::int64_t> marker(image_count);
  track_count = 0;
  for (std::uint64_t i = 0; i < image_count; ++i) {
    for (std::uint64_t j = 0; j < feature_count(i); ++j) {
      if (track_ids[feature_offset[i] + j] != -1) continue;
      std::fill(marker.begin(), marker.end(), kUnmarked);
      visit(i, j, false, marker);
      const std::uint64_t a = visit(i, j, true, marker);
      // The id is taken back and track_count stays, so the next seed reuses the number and ids
      // stay dense. A count of 0 means the seed's own image was excluded and nothing was written.
      if (a == 1)
        track_ids[feature_offset[i] + j] = -1;  // a single feature is no track
      else if (a > 1)
        ++track_count;
    }
  }
  tracked_count = static_cast<std::uint64_t>(
      std::count_if(track_ids.begin(), track_ids.end(), [](std::int32_t t) { return t >= 0; }));
}

bool feature_tracks::track_of(std::uint64_t image, std::uint64_t feature, std::uint64_t& track,
                              double* pos) const {
  const std::int32_t t = track_id(image, feature);
  if (t < 0) return false;
  track = static_cast<std::uint64_t>(t);
  const feature_position& p = position(image, feature);
  pos[0] = p.x;
  pos[1] = p.y;
  return true;
}

std::int32_t feature_tracks::track_id(std::uint64_t image, std::uint64_t feature) const {
  return track_ids[feature_offset[image] + feature];
}

// Writes the id alone; track_count and tracked_count keep their values.
void feature_tracks::set_track_id(std::uint64_t image, std::uint64_t feature, std::int32_t id) {
  track_ids[feature_offset[image] + feature] = id;
}

}  // namespace panora
