#include "alignment/entry/MultiViewAlignMain.h"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/entry/ThreadBudget.h"

namespace panora {
namespace {

IntRect full_rect(const alignment_image& image) {
  return IntRect{0, 0, image.full_height > 0 ? image.full_height : image.height,
                 image.full_width > 0 ? image.full_width : image.width};
}

// Why the usability test refuses an image: it refuses only images of one level, 0 or 255.
std::string refusal(const alignment_image& image) {
  return image.pixels[0] == 0 ? "every pixel is black" : "every pixel is white";
}

std::string size_text(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// Whether frame k shows the same view as another frame: of the matches of one of its pairs,
// at least as many as an accepted pair needs, and at least half, join features that lie at the
// same place in both (within the inlier distance of the rotation estimate).
bool same_view_as_another(const MultiViewAligner& aligner, std::uint64_t k) {
  const double d = aligner.rotation_inlier_distance;
  const auto same_view = [&](const image_pair& pair) {
    const matched_point_lists points = pair.matched_points();
    std::uint64_t together = 0;
    for (std::size_t m = 0; m < points.a.size(); ++m) {
      const double dx = points.a[m]->x - points.b[m]->x, dy = points.a[m]->y - points.b[m]->y;
      if (dx * dx + dy * dy <= d * d) ++together;
    }
    return together >= MultiViewAligner::FewestMatchesAccepted() && 2 * together >= points.a.size();
  };
  // Pair (i, j), i < j, is at column j - i - 1 of row i.
  for (std::uint64_t i = 0; i < aligner.pairs.size(); ++i)
    for (std::uint64_t c = 0; c < aligner.pairs[i].size(); ++c)
      if ((i == k || i + c + 1 == k) && aligner.pairs[i][c] && same_view(*aligner.pairs[i][c]))
        return true;
  return false;
}

// Why an image that took part ended in a group of its own. In rotation mode a pair of the
// same view is rejected: views the camera did not turn between tell neither a rotation nor the
// focal lengths it needs.
std::string alone(const MultiViewAligner& aligner, std::uint64_t k, const alignment_image& image,
                  std::int32_t transformation_type) {
  const std::uint64_t fewest = MultiViewAligner::FewestMatchesAccepted();
  const std::uint64_t features = aligner.frames[k]->feature_count();
  if (features >= fewest && transformation_type == 1 && same_view_as_another(aligner, k))
    return "the same view as another image: with no turn of the camera between them there is "
           "no rotation to align them by";
  if (features >= fewest) return "no other image shares enough features with it";
  std::string pixels = size_text(image.width, image.height) + " pixels";
  if (image.full_width > 0 && image.full_height > 0 &&
      (image.full_width != image.width || image.full_height != image.height))
    pixels += " (halved from " + size_text(image.full_width, image.full_height) + ")";
  return "too small or too plain to align: " + std::to_string(features) +
         (features == 1 ? " feature" : " features") + " found in its " + pixels + ", " +
         std::to_string(fewest) + " needed";
}

// The images that took part but were aligned with no other: each in a group of its own, or,
// with only one image usable, not aligned at all.
void name_unaligned(const MultiViewAligner& aligner, std::span<const alignment_image> usable,
                    const alignment_options& options, std::vector<left_out_image>& left_out) {
  if (usable.size() == 1) {
    left_out.push_back({usable[0].list_index, "no other image to align it with"});
    return;
  }
  // The result lists hold the groups one after another, each image by its list index (its
  // frame's sheet id).
  std::uint64_t at = 0;
  for (const std::int32_t count : options.group_counts) {
    if (count == 1 && at < options.sheet_ids.size())
      for (std::uint64_t k = 0; k < aligner.frames.size() && k < usable.size(); ++k)
        if (aligner.frame_sheet_ids[k] == options.sheet_ids[at])
          left_out.push_back({usable[k].list_index,
                              alone(aligner, k, usable[k], options.transformation_type)});
    at += std::uint64_t(std::max(count, 0));
  }
}

void run(std::span<alignment_image> images, alignment_options& options,
         std::vector<left_out_image>* left_out) {
  MultiViewAligner::Settings settings;
  settings.homography_type = TransformationTypeToHomographyType(options.transformation_type);
  settings.refine_groups = true;
  settings.straighten_rotations = false;
  settings.robust_refinement = true;
  settings.estimate_distortion = options.distortion != 0;
  settings.per_frame_distortion_pair = false;
  settings.shared_camera_parameters = false;
  MultiViewAligner aligner(settings, images.empty() ? IntRect{} : full_rect(images[0]), &options);

  const std::uint64_t first_left_out = left_out ? left_out->size() : 0;
  std::vector<alignment_image> usable;
  std::vector<IntRect> rects;
  std::vector<bool> marks;
  // The usability test reads packed rows, as the entry layer's list holds them.
  for (const alignment_image& image : images)
    if (!image.pixels || image.width <= 0 || image.height <= 0 ||
        (image.row_bytes != 0 && image.row_bytes != image.width))
      throw std::invalid_argument(
          "MultiViewAlignMain(): every image needs packed pixels and a positive size");
  for (alignment_image& image : images) {
    if (!aligner.IsImageUsable(image.height, image.width, image.pixels)) {
      if (left_out) left_out->push_back({image.list_index, refusal(image)});
      continue;
    }
    usable.push_back(image);
    // Each image's own rectangle, so that its transform outlines it and not the first image.
    rects.push_back(full_rect(image));
    marks.push_back(false);
  }
  aligner.DetectFeatures(usable);
  if (aligner.frame_count != 0) aligner.MatchFeatures();
  if (options.transformation_type == -1) {
    homography_table homographies;
    acceptance_table homography_accepted, rotation_accepted;
    rotation_table rotations;
    aligner.EstimatePairwiseHomographies(homographies, homography_accepted, rotations,
                                         rotation_accepted);
    aligner.SolveHomographyGroups(rects, marks, homographies, homography_accepted, rotations,
                                  rotation_accepted);
  } else if (options.transformation_type == 1) {
    rotation_table rotations;
    acceptance_table rotation_accepted;
    aligner.EstimatePairwiseRotations(rotations, rotation_accepted);
    aligner.SolveRotationGroups(rects, marks, rotations, rotation_accepted);
  }
  if (left_out && (options.transformation_type == -1 || options.transformation_type == 1)) {
    name_unaligned(aligner, usable, options, *left_out);
    std::stable_sort(left_out->begin() + std::ptrdiff_t(first_left_out), left_out->end(),
                     [](const left_out_image& a, const left_out_image& b) {
                       return a.list_index < b.list_index;
                     });
  }
}

}  // namespace

std::int32_t MultiViewAlignMain(std::span<alignment_image> images, alignment_options& options,
                                std::string* message, std::vector<left_out_image>* left_out) {
  const auto fail = [&](std::int32_t code, const std::string& text) {
    if (message) *message = text;
    return code;
  };
  try {
    run_within_thread_budget([&] { run(images, options, left_out); });
    return kAlignSucceeded;
  } catch (const std::bad_alloc&) {
    return fail(kAlignOutOfMemory, "out of memory");
  } catch (const std::exception& e) {
    return fail(kAlignFailed, e.what());
  } catch (const char* text) {
    // The view graph's queries throw plain character strings.
    return fail(kAlignFailed, text ? text : "unknown failure");
  } catch (...) {
    return fail(kAlignFailed, "unknown failure");
  }
}

}  // namespace panora
