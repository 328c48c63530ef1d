// The library's C++ entry: start and end (the host's analysis suites), an image list that
// takes gray copies of the caller's images (halved until they fit), and the alignment of the
// list into the result text. Calls return on the caller's thread, their parallel work kept
// apart from the caller's own (ThreadBudget.h); no exception leaves these functions.
//
// Codes: kAlignSucceeded (0), kAlignTooFewImages (32, fewer than two images in the list),
// kAlignOutOfMemory (-28, memory ran out or the text exceeds the caller's capacity),
// kAlignFailed (-1, any other failure, with its message).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "alignment/entry/AlignmentRecords.h"
#include "alignment/entry/MultiViewAlignMain.h"

namespace panora {

// Copies the host's 'core' (version 3) and 'filt' (version 9) suite tables into the library's.
// kAlignFailed with a message when the host offers the tables not. The library's linear algebra
// is its own (linalg/CMakeLists.txt): starting and ending it leaves a host's BLAS as it was.
std::int32_t start_alignment_library(std::string* message = nullptr);
// Drops the tables (later alignments fail until the library is started again).
void end_alignment_library();

struct align_request {
  std::int32_t transformation_type = -1;  // -1 homographies, 1 rotations
  bool distortion = false;                // also estimate lens distortion
  // The longest result text the caller takes, in bytes.
  std::uint64_t capacity = std::numeric_limits<std::uint64_t>::max();
};

struct align_outcome {
  std::int32_t code = kAlignSucceeded;
  std::string text;     // the result text; empty when it would exceed the capacity
  std::string message;  // why, for kAlignFailed and kAlignOutOfMemory
  // The images the alignment left out (the result text does not show them), and why.
  std::vector<left_out_image> left_out;
  // At least two images were aligned into one group.
  bool aligned = false;
};

class alignment_session {
public:
  // Empties the list.
  void reset_images();
  // Appends a gray copy of an 8-bit gray image (rows row_bytes apart, 0 meaning width),
  // halved while a side exceeds 760 pixels. A bad image is refused with kAlignFailed and its
  // message; the list stays as it was.
  std::int32_t add_image(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                         std::int32_t row_bytes = 0, std::string* message = nullptr);
  // Aligns the list (MultiViewAlignMain) and writes the result text. With fewer than two
  // images nothing is aligned: kAlignTooFewImages with the text of an empty result.
  align_outcome align_images(const align_request& request);

  std::uint64_t image_count() const { return images_.size(); }
  const alignment_image& image(std::uint64_t k) const { return images_[k].record; }

private:
  struct stored_image {
    std::vector<std::uint8_t> pixels;
    alignment_image record;
  };
  std::vector<stored_image> images_;
};

}  // namespace panora
