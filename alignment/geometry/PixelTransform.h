// The per-image transforms of an alignment result: each maps an image's own pixel rectangle
// into the common output frame of its group. They are created on the heap by the group
// solvers, owned by the result's transform list and deleted through `PixelTransform`; they do
// not change after construction. `kind` identifies the class: 2 distort (projective, given by
// the four mapped corners), 7 cylindrical (camera and rotation), 11 distort with radial terms,
// 14 the base and the spherical tags.
//
// The debug prints are diagnostics for a developer. `debugPrint` of the distort and
// cylindrical transforms writes to standard error, as a developer calls it; everything else
// (the base's and the radial transform's prints, the distort transform's destructor) goes to
// the debugger channel, which a program's user never sees on standard error.
#pragma once

#include <cstdint>

#include "alignment/geometry/Rectangles.h"

namespace panora {

// The debugger channel: by default each text goes to the system log at debug priority.
// A developer (or a test) may route it elsewhere; the previous sink is returned.
using debugger_sink = void (*)(const char* text);
debugger_sink set_debugger_sink(debugger_sink sink);

class PixelTransform {
public:
  PixelTransform() = default;
  virtual ~PixelTransform() = default;
  PixelTransform(const PixelTransform&) = delete;
  PixelTransform& operator=(const PixelTransform&) = delete;

  // Writes "No debug print\n" to the debugger channel.
  virtual void debugPrint() const;
  // Prints "Transform kind: <kind> has no getOffset\n" to standard output; x and y stay.
  virtual void getOffset(double& x, double& y) const;

  std::int32_t kind = 14;

protected:
  explicit PixelTransform(std::int32_t k) : kind(k) {}
};

class DistortTransform : public PixelTransform {
public:
  // The source rectangle and where its top-left, top-right, bottom-right and bottom-left
  // corners land: (x0, y0) .. (x3, y3).
  DistortTransform(const RealRect& source, double x0, double y0, double x1, double y1, double x2,
                   double y2, double x3, double y3);
  // Writes "Nuke distort\n" to the debugger channel.
  ~DistortTransform() override;

  void debugPrint() const override;
  // Leaves both outputs unwritten.
  void getOffset(double& x, double& y) const override;
  // The output-frame rectangle covering the image rectangle r, by the projective map that
  // takes the source rectangle onto the corner quadrilateral, rounded outward at the extreme
  // corners.
  virtual IntRect transformRect(const IntRect& r) const;

  RealRect sourceRect;
  RealPoint corners[4];
};

class SimpleCameraParameters {
public:
  SimpleCameraParameters(double focal_x, double focal_y, double center_x, double center_y,
                         double k1, double k2)
      : focal_length{focal_x, focal_y}, image_center{center_x, center_y}, distortion{k1, k2} {}
  SimpleCameraParameters(const SimpleCameraParameters&) = default;
  SimpleCameraParameters& operator=(const SimpleCameraParameters&) = default;
  virtual ~SimpleCameraParameters() = default;

  double focal_length[2];
  double image_center[2];
  double distortion[2];
};

class CylindricalTransform : public PixelTransform {
public:
  CylindricalTransform(const SimpleCameraParameters& camera, const double* rotation,
                       double scale_x, double scale_y, double phase_range, double shift_x,
                       double shift_y);

  void debugPrint() const override;
  // (sin(alpha) focal x, sin(beta) focal y) from the Euler angles of the rotation.
  void getOffset(double& x, double& y) const override;
  // The output rectangle of the image rectangle r: its cylinder bounds, angles wrapped to
  // within pi of phase_range, scaled and shifted; left and top ceiled, right and bottom
  // floored plus one (exclusive). A camera with distortion maps every rectangle as the single
  // point (0, 0). When the cylinder's axis projects into the rectangle there are no bounds:
  // the result is then the empty rectangle (0, 0, 0, 0).
  virtual IntRect transformRect(const IntRect& r) const;
  virtual double focalLength() const;

  double scale[2];
  double phase_range;
  double pixel_shift[2];
  SimpleCameraParameters camera;
  double rotation[9];
  double rotation_copy[9];
};

class DistortRd2Transform : public PixelTransform {
public:
  // The nine matrix values, then height, width, the distortion centre and the two radial
  // terms.
  DistortRd2Transform(const double* matrix, const double* xform);
  void debugPrint() const override;

  double rd2_mat[9];
  double rd2_xform[6];
};

// Marks an image placed on the sphere by the rotation group solver (plain or fisheye camera).
class SphericalTransform : public PixelTransform {};
class SphericalFisheyeTransform : public PixelTransform {};

// The projective map of the unit square onto a quadrilateral: (0, 0) -> corner 0, (1, 0) ->
// corner 1, (1, 1) -> corner 2, (0, 1) -> corner 3. A degenerate quadrilateral (D = 0) maps
// everything to (0, 0).
RealPoint mapSquareToQuad(const RealPoint* corners, double u, double v);

}  // namespace panora
