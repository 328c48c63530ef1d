// The correspondence problem of one group: the features of its frames tied into tracks by the
// inlier matches of the group's accepted pairs. The group adjusters (GroupAdjusters.h) read
// their observations through it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "alignment/aligner/ImageFrame.h"
#include "alignment/aligner/ImagePair.h"
#include "alignment/aligner/NViewManager.h"
#include "alignment/optimisation/FeatureTracks.h"

namespace panora {

struct group_correspondences {
  // The group's frames in group order; held so that the features the tracks point at stay.
  std::vector<std::shared_ptr<image_frame>> frames;
  feature_tracks tracks{{}};

  std::uint64_t frame_count() const { return frames.size(); }
};

// The tracks of a group: image k is frames[k] (global index frame_indices[k]); the pair of
// positions r < s takes part when bit s - r - 1 of edge row r is set, with the inlier matches
// of the pairs table's pair (frame_indices[r], frame_indices[s]). Records that do not fit each
// other (counts, a pair the table lacks, a match naming a missing feature) throw
// std::invalid_argument.
group_correspondences build_group_correspondences(
    std::span<const std::shared_ptr<image_frame>> frames,
    std::span<const std::uint64_t> frame_indices, const std::vector<std::vector<bool>>& edge_rows,
    const nview_manager::pair_table& pairs);

template <class Motion>
group_correspondences build_group_correspondences(const component_motion<Motion>& group,
                                                  const nview_manager::pair_table& pairs) {
  return build_group_correspondences(group.frames, group.frame_indices, group.edge_rows, pairs);
}

}  // namespace panora
