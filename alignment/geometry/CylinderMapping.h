// Rotation-aligned images laid out on a vertical cylinder around the camera: the map from an
// image pixel to cylinder coordinates (angle, height), the range a whole image rectangle
// covers (coping with the angle's wrap-around and with the cylinder's axis, which has no
// angle), and the three angles of a rotation matrix. All functions are pure.
//
// A pixel (x, y) of a camera with focal lengths (fx, fy) and centre (cx, cy) has the ray
// R ((x - cx) / fx, (y - cy) / fy, 1) = (X, Y, Z); its angle is atan2(X, Z) and its height
// Y / sqrt(X^2 + Z^2). The cylinder's axis is the Y axis of the rotated frame.
#pragma once

namespace panora {

struct CylinderBounds {
  bool ok = false;
  double theta_min = 0;
  double h_min = 0;
  double theta_max = 0;
  double h_max = 0;

  CylinderBounds() = default;
  CylinderBounds(bool flag, double t0, double h0, double t1, double h1)
      : ok(flag), theta_min(t0), h_min(h0), theta_max(t1), h_max(h1) {}
};

// out = r v for a row-major 3 x 3 r.
void matrix3x3_times_vector(const double* r, const double* v, double* out);
// (theta, h) of a ray.
void ray_to_cylinder(double x, double y, double z, double& theta, double& h);
void image_to_cylinder(const double* rotation, double x, double y, double fx, double fy, double cx,
                       double cy, double& theta, double& h);

// The angle moved by whole turns to within pi of the centre: while centre - angle > pi add
// 2 pi, then while angle - centre > pi subtract 2 pi (both ends of the window included). The
// linear-algebra helper wrap_angle_near folds into the half-open [centre - pi, centre + pi)
// instead; the cylinder keeps its own closed window.
double wrap_angle_within_pi(double angle, double centre);

// The range of angles and heights that the rectangle from corner (x0, y0) to (x1, y1) covers,
// x0 <= x1, y0 <= y1; the top-left corner's angle is brought into the window [a0, a1] and the
// other corners follow it continuously. ok is false when the cylinder's axis projects into
// the rectangle grown by a margin of max(50, larger side / 10): the angles would then span
// every direction.
CylinderBounds image_rect_to_cylinder_bounds(double x0, double y0, double x1, double y1,
                                             const double* rotation, double fx, double fy,
                                             double cx, double cy, double a0, double a1);

// (alpha, beta, gamma) of a rotation: alpha = atan2(r02, r22), gamma = atan2(-r10, r11),
// beta = atan2(r12, (r22 + r02) / (sin alpha + cos alpha)), folded so that |beta| stays
// within 1.5707963267949.
void rotation_to_euler_angles(const double* rotation, double* angles);

}  // namespace panora
