/*
 * Collects the matches of a frame pair and runs the aligner's own matcher on one pair. Both
 * append_matches overloads convert their input to feature_match and share append, which keeps
 * matches and lookup consistent.
 */
#include "alignment/aligner/ImagePair.h"

#include <algorithm>
#include <stdexcept>

namespace panora {

void image_pair::append(std::vector<feature_match> fresh) {
  const std::uint64_t na = frame_a ? frame_a->feature_count() : 0;
  const std::uint64_t nb = frame_b ? frame_b->feature_count() : 0;
  // Everything is checked before the pair is changed. A missing frame counts as having no
  // features, so any match then throws.
  for (const feature_match& m : fresh)
    if (m.index_a >= na || m.index_b >= nb)
      throw std::out_of_range("image_pair::append_matches(): no such feature");
  std::stable_sort(fresh.begin(), fresh.end(), [](const feature_match& x, const feature_match& y) {
    return x.index_a != y.index_a ? x.index_a < y.index_a : x.index_b < y.index_b;
  });
  // Only the new matches are sorted, because lookup stores positions and moving older matches
  // would break it. With two matches present, new pairs (5,1) and (3,7) land at 3 and 2, adding
  // lookup entries (1,3) and (7,2).
  const std::uint64_t start = matches.size();
  matches.insert(matches.end(), fresh.begin(), fresh.end());
  for (std::uint64_t k = start; k < matches.size(); ++k) lookup.emplace_back(matches[k].index_b, k);
  std::stable_sort(lookup.begin(), lookup.end());
}

void image_pair::append_matches(std::span<const raw_match> raw) {
  std::vector<feature_match> fresh;
  fresh.reserve(raw.size());
  for (const raw_match& r : raw) fresh.push_back({r.index_a, r.index_b, float(r.value), 0});
  append(std::move(fresh));
}

void image_pair::append_matches(std::span<const FeatureMatch> found) {
  std::vector<feature_match> fresh;
  fresh.reserve(found.size());
  for (const FeatureMatch& m : found) fresh.push_back({m.index_a, m.index_b, m.score, 0});
  append(std::move(fresh));
}

matched_point_lists image_pair::matched_points() const {
  std::vector<const feature_position*> a, b;
  a.reserve(matches.size());
  b.reserve(matches.size());
  for (const feature_match& m : matches) {
    // The checked access throws if build_feature_pointers has not covered this feature. The
    // addresses point into the frames' own lists and go stale when those are resized.
    a.push_back(frame_a->feature_pointers.at(m.index_a));
    b.push_back(frame_b->feature_pointers.at(m.index_b));
  }
  return matched_point_lists(a, b);
}

void match_work_item::run() {
  result.clear();
  if (!frame_a || !frame_b || frame_a->feature_count() == 0 || frame_b->feature_count() == 0)
    return;
  descriptor_match_job job;
  job.descriptors_a = {frame_a->packed_descriptors(), 128 * frame_a->feature_count()};
  job.descriptors_b = {frame_b->packed_descriptors(), 128 * frame_b->feature_count()};
  // pack_descriptors must have run on both frames, as packed_descriptors returns null otherwise.
  if (!job.descriptors_a.data() || !job.descriptors_b.data())
    throw std::logic_error("match_work_item::run(): descriptors not packed");
  job.output = &result;
  job.ratio = ratio;
  match_descriptors(job);
}

}  // namespace panora
