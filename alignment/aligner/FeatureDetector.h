// `FeatureDetector`: everything the scale-space feature search of one image needs, laid out to
// the byte for the host's detection and description entries (376 bytes): the image size, the
// octave layout, the Gaussian levels of every octave, three work images, the detector
// parameters, the keypoint budgets and the lists the host fills. The aligner sizes the
// pyramid, loads the image into the base level and blurs the levels; the host finds the
// keypoints in them.
//
// Images are dense_matrix<float> with rows = the image width and columns = its height, pixel
// (x, y) at element x + y * width.
#pragma once

#include <cstdint>

#include "alignment/aligner/HostList.h"
#include "alignment/features/ImageConversion.h"
#include "alignment/linalg/DenseMatrix.h"

namespace panora {

// A keypoint as the host writes it: position in its octave's pixels, sigma, orientation.
struct detector_keypoint {
  float x = 0, y = 0, sigma = 0, angle = 0;
};
static_assert(sizeof(detector_keypoint) == 16);

// A candidate entry of the host's own (16 bytes); the aligner only reserves room for them.
struct detector_candidate {
  std::uint64_t words[2] = {0, 0};
};

class FeatureDetector {
public:
  // The three sizes, 3 scales per octave, no doubled base, empty lists and images, the default
  // parameters and the budgets of the size.
  FeatureDetector(std::uint64_t image_width, std::uint64_t image_height, std::uint64_t octaves);

  // initial_sigma 0.5, base_sigma 0.8, contrast 0.02, edge (10 + 1)^2 / 10, orientation
  // factors 1.5 and 3.0, descriptor limit 0.2.
  void SetDefaultParameters();
  // keypoint_budget = pixels (x 4 with a doubled base) / 512 within 128-8192; candidates twice.
  void UpdateKeypointBudget();
  // At most 1024 candidates (1024 when it was 0), 512 keypoints.
  void LimitKeypointBudget();
  // Sizes the work images, the pixel marks, the candidate capacities and every octave's levels
  // and keypoint capacity (each octave halves the size, rounding up).
  void AllocatePyramid();
  std::uint64_t KeypointCount() const;

  // Loads the 8-bit image (width x height of the detector) into the base level, as it is or
  // doubled, divided by 255, and blurs it from initial_sigma to base_sigma (both doubled with
  // a doubled base). Needs AllocatePyramid; an image of another size throws
  // std::invalid_argument.
  void SetImage(const gray_image_view& image);
  // Fills the other levels: level i of an octave is level i - 1 blurred by
  // sigma0 k^(i-1) sqrt(k^2 - 1), k = 2^(1/scales_per_octave); an octave starts from level
  // scales_per_octave of the one before, every second pixel.
  void BuildScaleSpace();

  // The base size: the image's, or 2 x size - 1 with a doubled base.
  std::uint64_t base_width() const { return double_base ? 2 * width - 1 : width; }
  std::uint64_t base_height() const { return double_base ? 2 * height - 1 : height; }
  dense_matrix<float>& level(std::uint64_t octave, std::uint64_t index) {
    return octave_levels[octave][index];
  }

  std::uint64_t width;
  std::uint64_t height;
  std::uint64_t octave_count;
  std::uint64_t scales_per_octave = 3;
  bool double_base = false;
  host_list<host_list<dense_matrix<float>>> octave_levels;
  dense_matrix<float> work_image_a;
  dense_matrix<float> work_image_b;
  dense_matrix<float> work_image_c;
  float initial_sigma = 0;
  float base_sigma = 0;
  float contrast_threshold = 0;
  float edge_threshold = 0;
  float orientation_sigma_factor = 0;
  float orientation_radius_factor = 0;
  float descriptor_limit = 0;
  std::uint64_t candidate_budget = 0;
  std::uint64_t keypoint_budget = 0;
  host_list<std::uint8_t> pixel_marks;
  host_list<std::uint64_t> candidate_positions;
  host_list<detector_candidate> candidate_points_a;
  host_list<detector_candidate> candidate_points_b;
  host_list<host_list<detector_keypoint>> octave_keypoints;
};

}  // namespace panora
