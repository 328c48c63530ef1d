// The result text of an alignment: one script object literal with the result lists and the
// transforms of every image, and a reader that turns such a text back into records.
//
//   {"sheetID":[0,1],"renderable":[true,true],"groupCount":[2],"refSheetID":[0],
//    "transformType":[0],"connectivity":[[[1,1],[1,1]]],
//    "transforms":[null,{"kind":2,"rect":[0,0,640,800],"corners":[[x,y],[x,y],[x,y],[x,y]]}]}
//
// One entry per image in "sheetID" (its index in the image list), "renderable" and
// "transforms"; one per group in "groupCount", "refSheetID", "transformType" and
// "connectivity" (an n x n matrix of the group's accepted pairs, 1 on the diagonal). A
// transform is null or an object with its "kind" and the kind's values:
//   2  "rect" [top, left, bottom, right] and "corners" (the rectangle's top-left, top-right,
//      bottom-right and bottom-left corners in the reference image's pixels);
//   7  "camera" [fx, fy, cx, cy, k1, k2], "rotation" (3 x 3 by rows, camera rays into the
//      cylinder's frame), "scale" [x, y], "phaseRange" and "shift" [x, y];
//   11 "matrix" (3 x 3 by rows, image pixels into the reference's) and "terms" [height,
//      width, centre x, centre y, k1, k2];
//   14 the kind alone.
// Numbers are written in their shortest form that reads back to the same double; values that
// are not finite as NaN, Infinity and -Infinity. The text is also valid JSON whenever every
// number is finite.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alignment/entry/AlignmentRecords.h"

namespace panora {

std::string result_text(const alignment_options& options);

// One transform as the text holds it; only the kind's own values are set.
struct result_transform {
  std::int32_t kind = 0;
  std::array<double, 4> rect{};
  std::array<double, 8> corners{};  // x0, y0 .. x3, y3
  std::array<double, 6> camera{};
  std::array<double, 9> rotation{};
  std::array<double, 2> scale{};
  double phase_range = 0;
  std::array<double, 2> shift{};
  std::array<double, 9> matrix{};
  std::array<double, 6> terms{};
};

struct alignment_result {
  std::vector<std::int32_t> sheet_ids;
  std::vector<bool> renderable;
  std::vector<std::int32_t> group_counts;
  std::vector<std::int32_t> reference_sheet_ids;
  std::vector<std::int32_t> transform_types;
  std::vector<std::vector<std::vector<std::int32_t>>> connectivity;
  std::vector<std::optional<result_transform>> transforms;
};

// Reads a result text. Anything else (bad syntax, a missing, repeated or unknown key, a value
// of the wrong type or count, per-image or per-group lists of different lengths, group counts
// that do not add up to the images) throws std::invalid_argument naming what and where.
alignment_result read_result_text(std::string_view text);

}  // namespace panora
