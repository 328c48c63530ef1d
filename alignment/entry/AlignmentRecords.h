// The records the entry layer hands the aligner: one per added image, and the caller's
// options-and-result record, whose result lists the group steps fill and which owns the
// transforms in them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "alignment/geometry/PixelTransform.h"
#include "alignment/linalg/DenseMatrix.h"

namespace panora {

// An 8-bit gray image of the entry layer's list (the pixels stay the list's; rows are
// row_bytes apart, 0 meaning width).
struct alignment_image {
  std::uint8_t* pixels = nullptr;
  std::int32_t list_index = 0;
  std::int16_t single_octave = 0;  // 1 asks for a single octave
  std::int16_t scale_level = 0;    // the power of two the image was reduced by
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t row_bytes = 0;
  // The image's size as it was added, before any reduction (0: width and height).
  std::int32_t full_width = 0;
  std::int32_t full_height = 0;
};

struct alignment_options {
  // -1 homography mode, 1 rotation mode, 11 chooses the larger inlier distance.
  std::int32_t transformation_type = -1;
  std::uint8_t distortion = 0;
  bool several_preferred_in_group = false;
  // Result lists: the transforms (owned here, null allowed) and the lists the result text
  // shows as "sheetID", "renderable", "groupCount", "refSheetID", "transformType" and
  // "connectivity".
  std::vector<std::unique_ptr<PixelTransform>> transforms;
  std::vector<std::int32_t> sheet_ids;
  std::vector<bool> renderable;
  std::vector<std::int32_t> group_counts;
  std::vector<std::int32_t> reference_sheet_ids;
  std::vector<std::int32_t> transform_types;
  std::vector<dense_matrix<std::int32_t>> connectivity;
};

}  // namespace panora
