// Fisheye lens models: the distance of an image point from the image centre as a function of
// the ray's angle of incidence. `fisheye_equidist5` is the one model, a fifth-degree polynomial
// without constant term whose linear coefficient is the focal length of the ideal equidistant
// lens. All coordinates are pixels of the image the model was made for.
#pragma once

#include <memory>

namespace talvo_vxt::mvg {

class fisheye_projection_base {
public:
  virtual ~fisheye_projection_base() = default;
  // A new heap copy of the same concrete model.
  virtual std::unique_ptr<fisheye_projection_base> clone() const = 0;
  // The ray through image point (x, y) as (X, Y) of the ray (X, Y, 1), its angle limited to
  // max_angle; (0, 0) within 0.001 pixel of the centre.
  virtual void unproject(double x, double y, double& X, double& Y, double max_angle) const = 0;
  // The image point of the ray (X, Y, Z), Z along the optical axis; the centre for rays
  // within 1e-6 of the axis in X and Y. The angle is atan(rho / Z): a ray with Z < 0 is taken
  // at a negative angle, Z = 0 at pi/2.
  virtual void project(double X, double Y, double Z, double& x, double& y) const = 0;
  virtual double incidence_angle(double x, double y) const = 0;
  virtual double focal_length() const = 0;

  double center[2] = {0, 0};  // set by the creator

protected:
  fisheye_projection_base() = default;
  fisheye_projection_base(const fisheye_projection_base&) = default;
  fisheye_projection_base& operator=(const fisheye_projection_base&) = default;
};

// r(t) = c0 t^5 + c1 t^4 + c2 t^3 + c3 t^2 + c4 t.
class fisheye_equidist5 : public fisheye_projection_base {
public:
  fisheye_equidist5(double c0, double c1, double c2, double c3, double c4)
      : coefficients{c0, c1, c2, c3, c4} {}
  fisheye_equidist5(const fisheye_equidist5&) = default;
  fisheye_equidist5& operator=(const fisheye_equidist5&) = default;

  std::unique_ptr<fisheye_projection_base> clone() const override;
  void unproject(double x, double y, double& X, double& Y, double max_angle) const override;
  void project(double X, double Y, double Z, double& x, double& y) const override;
  double incidence_angle(double x, double y) const override;
  double focal_length() const override { return coefficients[4]; }

  // The radius of incidence angle t, and the angle of radius r by five fixed-point steps from
  // r / c4 (no convergence test).
  double radius(double t) const;
  double angle(double r) const;

  double coefficients[5];
};

}  // namespace talvo_vxt::mvg
