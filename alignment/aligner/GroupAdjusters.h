// The group adjusters: bundle adjustment of a whole group over its correspondences, for
// rotation groups (a camera and a rotation per frame) and homography groups (a projective
// homography per frame), each robust (Huber), with lens distortion, or plain.
//
// Every adjuster takes the group's correspondences, the working motions in group order and the
// position of the reference frame, whose rotation or homography is held. It returns a failure
// flag and, on success, one result record per frame, laid out as the group refinement reads
// it; the slots it does not name are 0:
//
//   adjuster                              doubles  slots
//   adjust_rotation_group_robust             49    0-5 camera (fx fy cx cy k1 k2), 10-18 rotation
//   adjust_rotation_group_distortion         18    0-8 rotation, 9-14 camera
//   adjust_rotation_group                    48    0-5 camera, 10-18 rotation
//   adjust_homography_group_robust           11    0-8 matrix
//   adjust_homography_group_distortion       16    0-8 matrix, 9-10 centre, 11-12 terms
//   adjust_homography_group                  10    0-8 matrix
//
// Rotations carry common directions into the camera's (the convention of the view graph's
// motions); matrices map the common plane into the frame's pixels, the distortion kind's
// into pixels relative to the frame's distortion centre. Nothing is thrown: input that does
// not fit, a run without enough observations, a solver failure and a camera that ends without
// a positive focal length are all reported as failure.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "alignment/aligner/CameraParameters.h"
#include "alignment/aligner/GroupCorrespondences.h"

namespace panora {

template <std::size_t N> struct group_adjustment {
  bool failed = true;
  std::vector<std::array<double, N>> records;  // one per frame on success
};

using matrix3x3 = std::array<double, 9>;
using point2 = std::array<double, 2>;

// Cameras of motion-control type 7 (one focal length per frame), Huber threshold `threshold`.
group_adjustment<49> adjust_rotation_group_robust(const group_correspondences& group,
                                                  std::span<const camera_pose> motions,
                                                  std::uint64_t reference, double threshold);
// Cameras with radial distortion of the given motion-control type (11, 17, 27 or 29); the
// shared values start at the frames' mean for the type.
group_adjustment<18> adjust_rotation_group_distortion(const group_correspondences& group,
                                                      std::span<const camera_pose> motions,
                                                      std::int32_t type, std::uint64_t reference,
                                                      double threshold);
// Cameras of type 7, the points relative to the reference camera.
group_adjustment<48> adjust_rotation_group(const group_correspondences& group,
                                           std::span<const camera_pose> motions,
                                           std::uint64_t reference);

group_adjustment<11> adjust_homography_group_robust(const group_correspondences& group,
                                                    std::span<const matrix3x3> matrices,
                                                    std::uint64_t reference, double threshold);
// Type 22 refines the distortion terms, 23 the centres as well.
group_adjustment<16> adjust_homography_group_distortion(
    const group_correspondences& group, std::span<const matrix3x3> matrices,
    std::span<const point2> centres, std::span<const point2> terms, std::int32_t type,
    std::uint64_t reference, double threshold);
group_adjustment<10> adjust_homography_group(const group_correspondences& group,
                                             std::span<const matrix3x3> matrices,
                                             std::uint64_t reference);

}  // namespace panora
