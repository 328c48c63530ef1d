/*
 * Checks that a group's frames, global indices and edge rows fit each other, then ties the frames'
 * features into tracks. The order matters: the feature lists go in first, then the matches of each
 * accepted pair, and the track ids are built last from both. A mismatch throws on the way, so the
 * caller gets a finished result or none.
 */
#include "alignment/aligner/GroupCorrespondences.h"

#include <stdexcept>

namespace panora {

group_correspondences build_group_correspondences(
    std::span<const std::shared_ptr<image_frame>> frames,
    std::span<const std::uint64_t> frame_indices, const std::vector<std::vector<bool>>& edge_rows,
    const nview_manager::pair_table& pairs) {
  const std::uint64_t m = frames.size();
  const auto refuse = [](const char* why) {
    throw std::invalid_argument(std::string("build_group_correspondences(): ") + why);
  };
  if (frame_indices.size() != m) refuse("one index per frame");
  if (edge_rows.size() != (m > 0 ? m - 1 : 0)) refuse("the edge rows do not match the frames");
  // Row r has one bit for each later position: four frames need rows of 3, 2 and 1 bits.
  for (std::uint64_t r = 0; r + 1 < m; ++r)
    if (edge_rows[r].size() != m - 1 - r) refuse("the edge rows do not match the frames");
  for (const auto& f : frames)
    if (!f) refuse("a frame is missing");

  group_correspondences out;
  out.frames.assign(frames.begin(), frames.end());
  std::vector<const feature_pointer_list*> sets;
  for (const auto& f : out.frames) sets.push_back(&f->feature_pointers);
  out.tracks = feature_tracks(std::move(sets));
  for (std::uint64_t r = 0; r + 1 < m; ++r)
    for (std::uint64_t s = r + 1; s < m; ++s) {
      if (!edge_rows[r][s - r - 1]) continue;
      std::uint64_t i = frame_indices[r], k = frame_indices[s];
      if (i >= k) refuse("the frames are not in increasing order");
      // The table is triangular like the edge rows: global indices 2 and 5 are found at
      // pairs[2][2]. The order check above keeps k - i - 1 from wrapping.
      if (i >= pairs.size() || k - i - 1 >= pairs[i].size() || !pairs[i][k - i - 1])
        refuse("the pairs table lacks a pair of the group");
      out.tracks.set_pair_matches(r, s, pairs[i][k - i - 1]->matches);
    }
  out.tracks.build_track_ids();
  return out;
}

}  // namespace panora
