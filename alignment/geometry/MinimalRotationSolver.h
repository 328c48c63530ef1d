// `minimal_rotation_solver`: every focal length of each image and rotation consistent with
// three point correspondences between two images taken from one centre. A rotation keeps the
// angle between any two viewing rays; with the two squared focal lengths as unknowns the three
// angle equations reduce to a quintic in the second image's squared focal length, each real
// root gives the first image's through a quadratic, and each focal pair gives the rotation by
// an orthogonal Procrustes fit of the three ray pairs.
#pragma once

#include <cstdint>

namespace panora {

struct rotation_focal_solution {
  double a[6] = {};               // normalised image-1 points (p_i - e) / c, x then y
  double b[6] = {};               // normalised image-2 points (q_i - f) / d
  double focal1[10] = {};         // pixels
  double focal2[10] = {};         // pixels
  double rotation[10][9] = {};    // row-major; R u1 ~ u2 for rays u of image 1 and 2
  double coefficients[6] = {};    // the quintic, constant term first
  double root_real[5] = {};
  double root_imag[5] = {};
  std::uint64_t count = 0;        // solutions 0-10
};

// p1..p3 image-1 points, q1..q3 the image-2 points (two doubles each); c, d the normalising
// lengths of images 1 and 2 (positive); e, f the principal points of images 1 and 2. Never
// throws: any failure inside leaves count 0.
void minimal_rotation_solver(rotation_focal_solution& result, const double* p1, const double* p2,
                             const double* p3, const double* q1, const double* q2,
                             const double* q3, double c, double d, const double* e,
                             const double* f);

}  // namespace panora
