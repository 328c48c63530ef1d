// Ready camera records from a rotation and intrinsic values, the averaging of two cameras'
// shared values, and the mapping of image points to sphere positions relative to a reference
// camera that starts the structure of rotation groups.
//
// Sphere positions are (azimuth, elevation) in radians; an angle accumulator holds the sums of
// both and is kept with a count.
#pragma once

#include <cstdint>

#include "alignment/optimisation/CameraRecords.h"

namespace panora {

// A camera_model of the given type with the six values of `intrinsics` (its own type is not
// used), rotation_vector = omega, rotation = rodrigues(omega), the incremental rotation
// Jacobian, incremental_rotation true and reserved_flag false.
void camera_model_from_rotation_vector(camera_model& out, const double* omega,
                                       const camera_intrinsics& intrinsics, std::int32_t type,
                                       bool rotation_enabled);
// The same from a rotation matrix kept as given; rotation_vector = rodrigues_inv(R) (which
// throws std::runtime_error when R is not a rotation).
void camera_model_from_rotation(camera_model& out, const double* rotation,
                                const camera_intrinsics& intrinsics, std::int32_t type,
                                bool rotation_enabled);
// camera_model_from_rotation of rodrigues(omega), with a Huber threshold.
void camera_model_via_rotation(huber_frame<camera_model>& out, const double* omega,
                               const camera_intrinsics& intrinsics, std::int32_t type,
                               bool rotation_enabled, double threshold);
void camera_model_rd2_from_rotation(camera_model_rd2& out, const double* rotation,
                                    const camera_intrinsics& intrinsics, std::int32_t type,
                                    bool rotation_enabled);
void camera_model_rd2_from_rotation(huber_frame<camera_model_rd2>& out, const double* rotation,
                                    const camera_intrinsics& intrinsics, std::int32_t type,
                                    bool rotation_enabled, double threshold);

// out.type = type; then the mean of a and b for each value the type shares (fx and fy apart
// even where the type has one focal length); other fields of out stay as they were.
void average_shared_intrinsics(camera_intrinsics& out, const camera_intrinsics& a,
                               const camera_intrinsics& b, std::int32_t type);

// The viewing direction of image point (x, y) through the camera (distortion not applied),
// carried into the reference camera's frame, as (azimuth, elevation) into out. Returns the
// elevation. The principal point through the reference camera itself is the pole.
double image_to_sphere(const camera_model& camera, double x, double y, double* out,
                       const camera_model& reference);
double image_to_sphere(const camera_model_rd2& camera, double x, double y, double* out,
                       const camera_model_rd2& reference);

// Adds a sphere position to an accumulator of count positions: the first is taken as it is;
// later azimuths are moved by a whole turn towards the running mean (ties towards + 2 pi, then
// no move). The elevation is added as it is.
void circular_mean_add(double* sums, std::uint64_t& count, const double* angles);
// The same for count >= 1 (std::invalid_argument otherwise); returns the new elevation sum.
double circular_mean_add_more(double* sums, std::uint64_t& count, const double* angles);

// sum += point, ++count; returns the new x sum.
double point_sum_add(double* sum, const double* point, std::uint64_t& count);

// atan2(v.x, v.z) (the azimuth about the y axis) moved by whole turns into [a - pi, a + pi).
double unwrapped_azimuth(const double* v, double a);

// The 2 x 2 rotation by alpha, row-major.
void rotation_2d(double alpha, double* out);

}  // namespace panora
