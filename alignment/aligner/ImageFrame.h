// `image_frame`: one usable image of an alignment with its features as the host's description
// entry wrote them, the address of every feature in order, and the features' descriptors
// packed one after another for the matchers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "alignment/aligner/HostList.h"
#include "alignment/aligner/HostSuites.h"
#include "alignment/optimisation/FeatureTracks.h"

namespace panora {

// One feature (184 bytes): its position in image pixels, 40 bytes of the host's own keypoint
// data, and its 128-byte descriptor.
struct image_feature {
  feature_position position;
  std::uint8_t host_data[40];
  std::uint8_t descriptor[128];
};
static_assert(sizeof(image_feature) == 184);
static_assert(offsetof(image_feature, host_data) == 16 && offsetof(image_feature, descriptor) == 56);

class image_frame {
public:
  explicit image_frame(std::uint64_t index) : frame_index(index) {}

  // Exactly n features (new ones zero-filled, extra ones dropped). The pointers and packed
  // descriptors must be rebuilt afterwards.
  void resize_features(std::uint64_t n) { features.resize(n); }
  std::uint64_t feature_count() const { return features.size(); }

  // feature_pointers = the address of every feature, in order.
  void build_feature_pointers();

  // Sizes descriptor_buffer to n x 128 + 16 bytes and copies each feature's descriptor to the
  // first 16-byte boundary + 128 k. Returns that start, or null without features.
  const std::uint8_t* pack_descriptors();
  const std::uint8_t* packed_descriptors() const;

  const double* size() const { return &width; }
  const double* centre_point() const { return centre; }
  const image_feature* features_begin() const { return features.begin(); }
  const image_feature* features_end() const { return features.end(); }

  // The one-pair matcher: for each feature of a, in order, the best and second-best host
  // descriptor distance (filt 188) over the features of b not yet used; when the second
  // exceeds ratio x best (or there is no second) the match (a, b, best) is appended to out
  // and that feature of b is used up. Frames without features give no matches.
  static void match_pair(const image_frame& a, const image_frame& b, std::vector<raw_match>& out,
                         float ratio);

  std::uint64_t frame_index = 0;
  host_list<image_feature> features;
  feature_pointer_list feature_pointers;
  double width = 0;
  double height = 0;
  double centre[2] = {0, 0};
  std::vector<std::uint8_t> descriptor_buffer;
};

}  // namespace panora
