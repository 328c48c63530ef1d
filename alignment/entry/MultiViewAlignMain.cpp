#include "alignment/entry/MultiViewAlignMain.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "alignment/aligner/MultiViewAligner.h"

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
}

}  // namespace

std::int32_t MultiViewAlignMain(std::span<alignment_image> images, alignment_options& options,
                                std::string* message, std::vector<left_out_image>* left_out) {
  const auto fail = [&](std::int32_t code, const std::string& text) {
    if (message) *message = text;
    return code;
  };
  try {
    run(images, options, left_out);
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
