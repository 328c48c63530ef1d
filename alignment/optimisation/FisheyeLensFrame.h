// The frame record of the fisheye families: an equidistant-style lens whose image radius is a
// cubic without constant term of the incidence angle, ((c0 t + c1) t + c2) t, about the
// principal point (cx, cy), and a rotation. Lens group A (c0, c1, c2) and group B (cx, cy) are
// each estimated per frame, shared by all frames, or held, by lens type 0-4:
//   type 0: A per frame, B held;    type 1: A and B per frame;  type 2: A per frame, B shared;
//   type 3: A shared, B held;       type 4: A and B shared.
// Rotation steps are composed in front of the rotation.
#pragma once

#include <cstdint>

namespace panora {

// The lens values shared by the frames of a fisheye adjustment.
struct fisheye_lens {
  double lens[5] = {0, 0, 1, 0, 0};  // c0, c1, c2, cx, cy
  std::int32_t lens_type = 0;

  std::uint64_t parameter_count() const;
  // Group A when the type shares it (3, 4), then group B when the type shares it (2, 4).
  void get_parameters(double* out) const;
  void set_parameters(const double* values);
  void plus(const double* x, const double* delta, double* out) const;
  bool packing_defined() const { return lens_type >= 0 && lens_type <= 4; }
};

// Image point of the camera-space ray X: (cx, cy) when |X1| and |X2| are both below 0.001,
// else the point at radius ((c0 t + c1) t + c2) t along the direction of (X1, X2), with
// t = atan2(sqrt(X1^2 + X2^2), X3). Callers pass only rays with X3 > 0.
void lens_project(const double* lens, const double* ray, double* uv);

struct fisheye_lens_frame {
  static constexpr bool spherical = true;
  static constexpr bool robust = false;
  using shared_type = fisheye_lens;

  double lens[5] = {0, 0, 1, 0, 0};
  std::int32_t lens_type = 0;
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::uint64_t rotation_enabled = 0;

  std::uint64_t parameter_count() const;
  // Group A when per frame (types 0-2), group B after it when per frame (type 1), then the
  // rotation vector when estimated. Throws std::runtime_error from rodrigues_inv when rotation
  // is not a rotation.
  void get_parameters(double* out) const;
  void set_parameters(const fisheye_lens& shared, const double* values);
  void plus(const double* x, const double* delta, double* out) const;
  bool supports(const fisheye_lens& shared) const {
    return lens_type >= 0 && lens_type <= 4 && shared.lens_type == lens_type;
  }
  // False (and nothing written) when the ray does not lie in front of the camera (X3 <= 0 or
  // not a number): such an observation's residual is (0, 0).
  bool project(const double* ray, double* uv) const;
  // Derivatives by the shared lens values, the frame's block and the point; all zero for a
  // ray that does not lie in front of the camera.
  void derivatives(const double* ray, const double* ray_dlon, const double* ray_dlat, double* js,
                   std::uint64_t js_stride, double* jf, std::uint64_t jf_stride,
                   double* jp) const;
};

}  // namespace panora
