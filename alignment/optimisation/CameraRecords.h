// The camera and plane records that take part in a bundle adjustment, and what the adjuster
// asks of each: how many of its values are free (`parameter_count`), writing them into and
// reading them back from the flat parameter vector (`get_parameters`, `set_parameters`),
// applying a step to its block (`plus`), projecting a point (`project`) and the analytic
// derivatives of that projection (`derivatives`).
//
// Which values are free is chosen by the motion-control type (0-29): focal pair or common
// focal, principal point, distortion pair, either per frame or shared by all frames through
// the shared `camera_intrinsics` record. Blocks list focal values, then the principal point,
// then distortion; camera frames append a 3-value rotation vector when `rotation_enabled` is
// set, homography frames the 9 homography entries when `homography_enabled` is set.
//
// Spherical kinds project a direction on the unit sphere; the adjuster hands them the ray
// (and its derivatives by longitude and latitude). Planar kinds project a point of the common
// plane. Derivative outputs are two rows each with a caller-given row stride: shared columns
// (js), the frame's own columns (jf) and the 2 x 2 point block (jp, stride 2); null outputs are
// skipped.
#pragma once

#include <cstdint>

namespace panora {

// Camera values shared by all frames of an adjustment.
struct camera_intrinsics {
  double fx = 0, fy = 0, cx = 0, cy = 0, k1 = 0, k2 = 0;
  std::int32_t type = 0;  // motion-control type 0-29

  std::uint64_t parameter_count() const;
  void get_parameters(double* out) const;
  // A common focal is stored into both fx and fy; types without a shared order (12-15, 24,
  // 25) and types without shared values change nothing.
  void set_parameters(const double* values);
  // out = x + delta over parameter_count() values.
  void plus(const double* x, const double* delta, double* out) const;
  // True when get_parameters writes exactly parameter_count() values for this type.
  bool packing_defined() const;
};

// The planar kinds have no shared record; this empty record stands in its place.
struct no_shared_camera {
  std::uint64_t parameter_count() const { return 0; }
  void get_parameters(double*) const {}
  void set_parameters(const double*) {}
  void plus(const double*, const double*, double*) const {}
  bool packing_defined() const { return true; }
};

// Pinhole camera of motion-control types 0-9 with a rotation that carries world directions
// into camera coordinates.
struct camera_model {
  static constexpr bool spherical = true;
  static constexpr bool robust = false;
  using shared_type = camera_intrinsics;

  // The camera's own values (types 0-9; k1 and k2 play no part here).
  camera_intrinsics intrinsics{1, 1, 0, 0, 0, 0, 0};
  double rotation_vector[3] = {0, 0, 0};
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // d rotation[e] / d parameter k at [3 e + k] (9 rows of 3): the Rodrigues derivatives at
  // rotation_vector, or, with incremental_rotation, those of R(delta) rotation at delta = 0.
  double rotation_jacobian[27] = {};
  // Steps are composed in front of the rotation rather than added to the rotation vector.
  bool incremental_rotation = false;
  // Kept with the record; no operation here reads it.
  bool reserved_flag = false;
  std::uint64_t rotation_enabled = 0;

  // Loads rotation_vector, rotation and rotation_jacobian from a rotation vector.
  void set_rotation_vector(const double* v);

  std::uint64_t parameter_count() const;
  void get_parameters(double* out) const;
  void set_parameters(const camera_intrinsics& shared, const double* values);
  void plus(const double* x, const double* delta, double* out) const;
  // The type is one of this record's and the shared record either has the same type or
  // neither has shared values.
  bool supports(const camera_intrinsics& shared) const;
  // as_reference: the ray is already in camera coordinates (the reference frame of the
  // reference-relative adjuster); the rotation is not applied and its columns are 0.
  void project(const double* ray, double* uv, bool as_reference = false) const;
  void derivatives(const double* ray, const double* ray_dlon, const double* ray_dlat, double* js,
                   std::uint64_t js_stride, double* jf, std::uint64_t jf_stride, double* jp,
                   bool as_reference = false) const;
};

// Camera with two-coefficient radial distortion (motion-control types 10, 11, 16, 17, 26-29).
// Its rotation steps are always composed in front; it keeps no rotation vector.
struct camera_model_rd2 {
  static constexpr bool spherical = true;
  static constexpr bool robust = false;
  using shared_type = camera_intrinsics;

  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  camera_intrinsics intrinsics{1, 1, 0, 0, 0, 0, 10};
  std::uint64_t rotation_enabled = 0;

  std::uint64_t parameter_count() const;
  // Throws std::runtime_error from rodrigues_inv when rotation is not a rotation.
  void get_parameters(double* out) const;
  void set_parameters(const camera_intrinsics& shared, const double* values);
  void plus(const double* x, const double* delta, double* out) const;
  bool supports(const camera_intrinsics& shared) const;
  void project(const double* ray, double* uv) const;
  void derivatives(const double* ray, const double* ray_dlon, const double* ray_dlat, double* js,
                   std::uint64_t js_stride, double* jf, std::uint64_t jf_stride,
                   double* jp) const;
};

// A plane mapped into the image by a 3 x 3 homography.
struct homography_frame {
  static constexpr bool spherical = false;
  static constexpr bool robust = false;
  using shared_type = no_shared_camera;

  double homography[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::uint64_t homography_enabled = 0;

  std::uint64_t parameter_count() const { return homography_enabled ? 9 : 0; }
  void get_parameters(double* out) const;
  void set_parameters(const no_shared_camera& shared, const double* values);
  void set_parameters(const double* values) { set_parameters(no_shared_camera{}, values); }
  void plus(const double* x, const double* delta, double* out) const;
  bool supports(const no_shared_camera&) const { return true; }
  void project(const double* point, double* uv) const;
  void derivatives(const double* point, double* jf, std::uint64_t jf_stride, double* jp) const;
};

// A plane mapped by a homography, then distorted radially about (cx, cy) (types 22, 23).
struct homography_frame_rd2 {
  static constexpr bool spherical = false;
  static constexpr bool robust = false;
  using shared_type = no_shared_camera;

  double homography[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double cx = 0, cy = 0, k1 = 0, k2 = 0;
  std::int32_t type = 22;
  std::uint64_t homography_enabled = 0;

  std::uint64_t parameter_count() const;
  void get_parameters(double* out) const;
  void set_parameters(const no_shared_camera& shared, const double* values);
  void set_parameters(const double* values) { set_parameters(no_shared_camera{}, values); }
  void plus(const double* x, const double* delta, double* out) const;
  bool supports(const no_shared_camera&) const { return type == 22 || type == 23; }
  void project(const double* point, double* uv) const;
  void derivatives(const double* point, double* jf, std::uint64_t jf_stride, double* jp) const;
};

// A frame record of a robust family: the record followed by its Huber threshold.
template <class Record> struct huber_frame : Record {
  static constexpr bool robust = true;
  double huber_threshold = 1;
};

}  // namespace panora
