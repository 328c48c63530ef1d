// `MultiViewAlignMain`: one alignment over the entry layer's image list, from the options to
// the result lists.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "alignment/entry/AlignmentRecords.h"

namespace panora {

inline constexpr std::int32_t kAlignSucceeded = 0;
inline constexpr std::int32_t kAlignTooFewImages = 32;
inline constexpr std::int32_t kAlignOutOfMemory = -28;
inline constexpr std::int32_t kAlignFailed = -1;

// An image of the list that was aligned with no other, and why: "every pixel is black" or
// "every pixel is white" (the usability test kept it out), "no other image to align it with"
// (the only usable one), "too small or too plain to align: N features found in its W x
// H pixels, M needed" (fewer features than any accepted pair has matches; "(halved from W x H)"
// after the pixels when it was halved), "the same view as another image: with no turn of the
// camera between them there is no rotation to align them by" (rotation mode only),
// "no other image shares enough features with it".
struct left_out_image {
  std::int32_t list_index = 0;
  std::string reason;
};

// Builds the aligner's settings from the options (the homography type of the transformation
// type, group refinement, robust refinement, distortion from the options' byte) and the
// aligner, whose run rectangle is the first image's full-size one; keeps the images the
// usability test accepts (it may even out their gray levels in place), each with its own
// full-size rectangle; detects and matches features; then for transformation type -1
// estimates pairwise homographies and solves homography groups, for 1 pairwise rotations and
// rotation groups (any other type: no groups). The result lists are appended to `options`.
//
// Nothing is thrown: answers kAlignSucceeded, kAlignOutOfMemory when memory ran out, or
// kAlignFailed with the failure's text in `message` (when given). After a failure the result
// lists hold what the groups appended before it. For transformation types -1 and 1 every image
// aligned with no other is appended to `left_out` (when given) with its reason, in list order:
// the result lists do not show those the usability test refused, and show the others each in
// a group of its own (when there were two usable images or more).
std::int32_t MultiViewAlignMain(std::span<alignment_image> images, alignment_options& options,
                                std::string* message = nullptr,
                                std::vector<left_out_image>* left_out = nullptr);

}  // namespace panora
