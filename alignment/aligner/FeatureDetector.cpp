/*
 * Prepares the Gaussian pyramid in which keypoints are later searched. A detector is built for a
 * fixed image size; AllocatePyramid then sizes the levels, SetImage loads and blurs the base
 * level, and BuildScaleSpace derives the other levels from it, in that order. The blurs share two
 * work images sized for the largest octave. A change of double_base or of a budget has to come
 * before AllocatePyramid, which sizes from them.
 */
#include "alignment/aligner/FeatureDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "alignment/aligner/SeparableConvolution.h"
#include "alignment/features/GaussianKernel.h"

namespace panora {

static_assert(sizeof(FeatureDetector) == 376);
// Three sizes and scales_per_octave fill the first 32 bytes; the bool at 32 is padded to 40.
// Moving or adding a member would break the layout the host relies on, and these checks stop the
// build.
static_assert(offsetof(FeatureDetector, double_base) == 32);
static_assert(offsetof(FeatureDetector, octave_levels) == 40);
static_assert(offsetof(FeatureDetector, work_image_a) == 72);
static_assert(offsetof(FeatureDetector, work_image_b) == 104);
static_assert(offsetof(FeatureDetector, work_image_c) == 136);
static_assert(offsetof(FeatureDetector, initial_sigma) == 168);
static_assert(offsetof(FeatureDetector, descriptor_limit) == 192);
static_assert(offsetof(FeatureDetector, candidate_budget) == 200);
static_assert(offsetof(FeatureDetector, keypoint_budget) == 208);
static_assert(offsetof(FeatureDetector, pixel_marks) == 216);
static_assert(offsetof(FeatureDetector, candidate_positions) == 248);
static_assert(offsetof(FeatureDetector, candidate_points_a) == 280);
static_assert(offsetof(FeatureDetector, candidate_points_b) == 312);
static_assert(offsetof(FeatureDetector, octave_keypoints) == 344);

namespace {

// Blurs an image (rows = width, columns = height) by a Gaussian of sigma into another of the
// same size (or in place), the convolution's intermediate images in the two work images.
void blur(const dense_matrix<float>& from, dense_matrix<float>& to, float sigma,
          dense_matrix<float>& work_a, dense_matrix<float>& work_b) {
  gaussian_kernel kernel;
  make_gaussian_kernel(kernel, sigma);
  const std::uint64_t w = from.rows(), h = from.cols();
  const convolution_scratch scratch{work_a.data(), work_b.data(),
                                    std::min(work_a.element_count(), work_b.element_count())};
  // Strides are in bytes, and tap_count / 2 is the middle tap of an odd kernel, index 3 of 7.
  separable_convolve(from.data(), w, h, w * sizeof(float), kernel.taps.get(), kernel.tap_count,
                     kernel.tap_count / 2, to.data(), w * sizeof(float), scratch);
}

}  // namespace

FeatureDetector::FeatureDetector(std::uint64_t image_width, std::uint64_t image_height,
                                 std::uint64_t octaves)
    : width(image_width), height(image_height), octave_count(octaves) {
  SetDefaultParameters();
  // double_base is still false here, so a caller that sets it has to update the budget again.
  UpdateKeypointBudget();
}

void FeatureDetector::SetDefaultParameters() {
  initial_sigma = 0.5f;
  base_sigma = 0.8f;
  contrast_threshold = 0.02f;
  edge_threshold = 12.1f;  // (10 + 1)^2 / 10
  orientation_sigma_factor = 1.5f;
  orientation_radius_factor = 3.0f;
  descriptor_limit = 0.2f;
}

void FeatureDetector::UpdateKeypointBudget() {
  std::uint64_t pixels = width * height;
  if (double_base) pixels *= 4;
  // 1000 x 800 pixels give 800000 / 512 = 1562 keypoints and 3124 candidates; 4000 x 3000 would
  // give 23437 and is held at 8192.
  keypoint_budget = pixels / 512;
  if (keypoint_budget < 128) keypoint_budget = 128;
  if (keypoint_budget > 8192) keypoint_budget = 8192;
  candidate_budget = 2 * keypoint_budget;
}

void FeatureDetector::LimitKeypointBudget() {
  if (candidate_budget == 0 || candidate_budget > 1024) candidate_budget = 1024;
  keypoint_budget = 512;
}

void FeatureDetector::AllocatePyramid() {
  std::uint64_t w = base_width(), h = base_height();
  const std::uint64_t p = w * h;
  work_image_a.resize(w, h);
  work_image_b.resize(w, h);
  work_image_c.resize(w, h);
  pixel_marks.reset();
  pixel_marks.resize(p);
  candidate_positions.reserve(p / 9 * 2);
  candidate_points_a.reserve(p * scales_per_octave / 9);
  candidate_points_b.reserve(p * scales_per_octave / 9);
  octave_levels.resize(octave_count);
  octave_keypoints.resize(octave_count);
  std::uint64_t e = candidate_budget;
  for (std::uint64_t i = 0; i < octave_count; ++i) {
    octave_levels[i].resize(scales_per_octave + 3);
    for (dense_matrix<float>& level : octave_levels[i]) level.resize(w, h);
    octave_keypoints[i].reserve(e * scales_per_octave);
    // The capacity falls by four as the pixel count does. With a candidate budget of 3124 and 3
    // scales, the first octaves reserve 9372, 2343 and 585 entries.
    e /= 4;
    // Rounding up keeps the last even column and row: 1001 becomes 501, whose last sample reads
    // column 1000.
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
}

std::uint64_t FeatureDetector::KeypointCount() const {
  std::uint64_t n = 0;
  for (const host_list<detector_keypoint>& l : octave_keypoints) n += l.size();
  return n;
}

void FeatureDetector::SetImage(const gray_image_view& image) {
  if (image.width != width || image.height != height)
    throw std::invalid_argument("FeatureDetector::SetImage(): image size differs from the detector's");
  // Also catches double_base being changed after AllocatePyramid, since the base size then
  // differs.
  if (octave_levels.empty() || octave_levels[0].empty() ||
      octave_levels[0][0].rows() != base_width() || octave_levels[0][0].cols() != base_height())
    throw std::invalid_argument("FeatureDetector::SetImage(): pyramid not allocated");
  dense_matrix<float>& base = octave_levels[0][0];
  // The same pixels seen as base-height rows of base-width values.
  dense_matrix<float> rows = dense_matrix<float>::view(base.data(), base_height(), base_width());
  if (double_base)
    double_gray_to_float(image, rows);
  else
    gray_to_float(image, rows);
  for (std::uint64_t k = 0; k < base.element_count(); ++k) base.data()[k] /= 255.0f;
  const float scale = double_base ? 2.0f : 1.0f;
  const float from = initial_sigma * scale, to = base_sigma * scale;
  // Variances of successive Gaussian blurs add, so the missing blur is sqrt(0.64 - 0.25) = 0.62
  // for the defaults. When the target is not above the starting sigma nothing is blurred, which
  // also keeps the root real.
  if (to > from) blur(base, base, std::sqrt(to * to - from * from), work_image_a, work_image_b);
}

void FeatureDetector::BuildScaleSpace() {
  if (octave_levels.size() != octave_count)
    throw std::invalid_argument("FeatureDetector::BuildScaleSpace(): pyramid not allocated");
  const double s = double(scales_per_octave);
  const double k = std::exp2(1.0 / s);
  const double sigma0 = double(base_sigma) * (double_base ? 2.0 : 1.0);
  for (std::uint64_t o = 0; o < octave_count; ++o) {
    host_list<dense_matrix<float>>& levels = octave_levels[o];
    if (o > 0) {
      // Level scales_per_octave carries sigma0 k^s = 2 sigma0; taking every second pixel makes
      // that sigma0 in the new octave's pixels, so the same increments serve all octaves.
      const dense_matrix<float>& from = octave_levels[o - 1][scales_per_octave];
      dense_matrix<float>& to = levels[0];
      const std::uint64_t fw = from.rows(), tw = to.rows(), th = to.cols();
      for (std::uint64_t y = 0; y < th; ++y)
        for (std::uint64_t x = 0; x < tw; ++x) to.data()[x + y * tw] = from.data()[2 * x + 2 * y * fw];
    }
    // Each level is the one before it blurred on; the shapes were made equal by
    // AllocatePyramid.
    for (std::uint64_t i = 1; i < levels.size(); ++i) {
      if (levels[i].rows() != levels[i - 1].rows() || levels[i].cols() != levels[i - 1].cols())
        levels[i] = levels[i - 1];
      // For i = 1 with 3 scales and sigma0 = 0.8 the added blur is 0.613, and sqrt(0.64 + 0.376) =
      // 1.008 = 0.8 k.
      blur(levels[i - 1], levels[i],
           float(sigma0 * std::pow(k, double(i - 1)) * std::sqrt(k * k - 1)), work_image_a,
           work_image_b);
    }
  }
}

}  // namespace panora
