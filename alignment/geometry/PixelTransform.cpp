/*
 * Maps image rectangles into the output frame and prints the state of the transforms. The
 * projective path turns a rectangle into fractions of the source rectangle, sends its four corners
 * through mapSquareToQuad and bounds the rounded results. The cylindrical path obtains bounds in
 * angle and height, wraps the angles, then scales and shifts them to pixels. Debugger text passes
 * through one process-wide sink, which may be replaced while transforms are in use.
 */
#include "alignment/geometry/PixelTransform.h"

#include <syslog.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "alignment/geometry/CylinderMapping.h"

namespace panora {
namespace {

// The fixed "%s" format keeps percent signs in the text from being read as conversions.
void system_log_debug(const char* text) { syslog(LOG_USER | LOG_DEBUG, "%s", text); }

// Atomic, so one thread may replace the sink while another prints. It never holds null, which lets
// debugger_print call it unchecked.
std::atomic<debugger_sink> current_sink{system_log_debug};

// Diagnostics for a developer watching the process, never on standard error.
void debugger_print(const char* text) { current_sink.load()(text); }

// Right and bottom edges are exclusive: one past the floored coordinate, kept within 32 bits.
std::int32_t exclusive_edge(double x) {
  // Both 10.0 and 10.7 give 11. The largest 32-bit value is returned as it is, because adding one
  // would overflow.
  const std::int32_t v = saturating_floor(x);
  return v == std::numeric_limits<std::int32_t>::max() ? v : v + 1;
}

}  // namespace

debugger_sink set_debugger_sink(debugger_sink sink) {
  // Passing null restores the system log. A print that has already loaded the old sink may still
  // be calling it after this returns.
  return current_sink.exchange(sink ? sink : system_log_debug);
}

void PixelTransform::debugPrint() const { debugger_print("No debug print\n"); }

void PixelTransform::getOffset(double&, double&) const {
  std::printf("Transform kind: %d has no getOffset\n", kind);
}

DistortTransform::DistortTransform(const RealRect& source, double x0, double y0, double x1,
                                   double y1, double x2, double y2, double x3, double y3)
    : PixelTransform(2), sourceRect(source), corners{{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}} {}

// Deleting a transform calls the sink, so an installed sink must stay callable until the last of
// these objects is gone.
DistortTransform::~DistortTransform() { debugger_print("Nuke distort\n"); }

// Prints the four corners as a matrix, one x y pair per row.
void DistortTransform::debugPrint() const {
  std::fprintf(stderr, "rd2_mat = [%5.3f %5.3f; %5.3f %5.3f; %5.3f %5.3f; %5.3f %5.3f];\n",
               corners[0].x, corners[0].y, corners[1].x, corners[1].y, corners[2].x,
               corners[2].y, corners[3].x, corners[3].y);
}

// Overriding with an empty body suppresses the message the base would print to standard output.
void DistortTransform::getOffset(double&, double&) const {}

RealPoint mapSquareToQuad(const RealPoint* c, double u, double v) {
  // Both sums are zero exactly when the corners form a parallelogram. The map is then affine and
  // needs no division.
  const double sx = c[0].x - c[1].x + c[2].x - c[3].x;
  const double sy = c[0].y - c[1].y + c[2].y - c[3].y;
  if (sx == 0 && sy == 0) {
    return {c[0].x + (c[1].x - c[0].x) * u + (c[2].x - c[1].x) * v,
            c[0].y + (c[1].y - c[0].y) * u + (c[2].y - c[1].y) * v};
  }
  const double dx1 = c[1].x - c[2].x, dx2 = c[3].x - c[2].x;
  const double dy1 = c[1].y - c[2].y, dy2 = c[3].y - c[2].y;
  // Cross product of the two edges meeting at corner 2; it is zero when corners 1, 2 and 3 lie on
  // one line, and g and k could not be computed.
  const double d = dx1 * dy2 - dx2 * dy1;
  if (d == 0) return {0, 0};
  // g and k set how the divisor w changes along u and v. For corners (0, 0), (4, 0), (3, 2), (1,
  // 2), g = 0 and k = 1, so (1, 1) gives (6 / 2, 4 / 2) = (3, 2), which is corner 2.
  const double g = (sx * dy2 - dx2 * sy) / d;
  const double k = (dx1 * sy - dy1 * sx) / d;
  const double a = c[1].x - c[0].x + g * c[1].x, b = c[3].x - c[0].x + k * c[3].x;
  const double dd = c[1].y - c[0].y + g * c[1].y, e = c[3].y - c[0].y + k * c[3].y;
  const double w = g * u + k * v + 1;
  return {(a * u + b * v + c[0].x) / w, (dd * u + e * v + c[0].y) / w};
}

IntRect DistortTransform::transformRect(const IntRect& r) const {
  const IntRect ref = outward_int_rect(sourceRect);
  // Widening to 64 bits before subtracting keeps edges far apart from overflowing 32 bits.
  const double height = static_cast<double>(static_cast<std::int64_t>(ref.bottom) - ref.top);
  const double width = static_cast<double>(static_cast<std::int64_t>(ref.right) - ref.left);
  const double ih = 1 / height, iw = 1 / width;
  // Edges become fractions of the source rectangle: with ref from 0 to 200, a left edge of 50
  // gives 0.25. Edges outside ref give values below 0 or above 1, which extrapolate the map.
  const double v0 = static_cast<double>(static_cast<std::int64_t>(r.top) - ref.top) * ih;
  const double v1 = static_cast<double>(static_cast<std::int64_t>(r.bottom) - ref.top) * ih;
  const double u0 = static_cast<double>(static_cast<std::int64_t>(r.left) - ref.left) * iw;
  const double u1 = static_cast<double>(static_cast<std::int64_t>(r.right) - ref.left) * iw;
  // Keeps the corner order of the constructor: top-left, top-right, bottom-right, bottom-left.
  const RealPoint mapped[4] = {mapSquareToQuad(corners, u0, v0), mapSquareToQuad(corners, u1, v0),
                               mapSquareToQuad(corners, u1, v1), mapSquareToQuad(corners, u0, v1)};
  return bounding_rect(roundPolygonCorner(mapped, 0), roundPolygonCorner(mapped, 1),
                       roundPolygonCorner(mapped, 2), roundPolygonCorner(mapped, 3));
}

CylindricalTransform::CylindricalTransform(const SimpleCameraParameters& cam, const double* r,
                                           double scale_x, double scale_y, double phase,
                                           double shift_x, double shift_y)
    : PixelTransform(7), scale{scale_x, scale_y}, phase_range(phase),
      pixel_shift{shift_x, shift_y}, camera(cam) {
  // Two copies are kept: transformRect reads rotation, while getOffset and debugPrint read
  // rotation_copy. Code that changes one must change the other to keep them in agreement.
  for (int i = 0; i < 9; ++i) rotation[i] = rotation_copy[i] = r[i];
}

void CylindricalTransform::getOffset(double& x, double& y) const {
  double angles[3];
  rotation_to_euler_angles(rotation_copy, angles);
  // Angles are in radians: 0.1 with a focal length of 1000 gives about 99.8.
  x = std::sin(angles[0]) * camera.focal_length[0];
  y = std::sin(angles[1]) * camera.focal_length[1];
}

double CylindricalTransform::focalLength() const { return camera.focal_length[0]; }

IntRect CylindricalTransform::transformRect(const IntRect& rect) const {
  IntRect r = rect;
  // Either coefficient reaching 1e-6 in magnitude counts as distortion; smaller values are treated
  // as none.
  if (std::fabs(camera.distortion[0]) >= 1e-6 || std::fabs(camera.distortion[1]) >= 1e-6)
    r = IntRect{0, 0, 0, 0};
  const double far = std::numeric_limits<double>::max();
  const CylinderBounds b = image_rect_to_cylinder_bounds(
      r.left, r.top, r.right, r.bottom, rotation, camera.focal_length[0], camera.focal_length[1],
      camera.image_center[0], camera.image_center[1], -far, far);
  if (!b.ok) return IntRect{0, 0, 0, 0};
  // Wrapping comes before scaling because the period is 2 pi in angle, not in pixels. With
  // phase_range 3, an angle of -3 becomes about 3.283.
  const double tmin = wrap_angle_within_pi(b.theta_min, phase_range);
  const double tmax = wrap_angle_within_pi(b.theta_max, phase_range);
  IntRect out;
  // Keeps the whole pixel coordinates inside the bounds: 12.3 to 20.7 gives left 13 and right 21,
  // so pixels 13 to 20.
  out.left = saturating_ceil(tmin * scale[0] + pixel_shift[0]);
  out.top = saturating_ceil(b.h_min * scale[1] + pixel_shift[1]);
  out.right = exclusive_edge(tmax * scale[0] + pixel_shift[0]);
  out.bottom = exclusive_edge(b.h_max * scale[1] + pixel_shift[1]);
  return out;
}

void CylindricalTransform::debugPrint() const {
  double angles[3];
  rotation_to_euler_angles(rotation_copy, angles);
  std::fprintf(stderr, "-------\nangles = [%5.3f %5.3f %5.3f];\n", angles[0], angles[1], angles[2]);
  double ox = 0, oy = 0;
  getOffset(ox, oy);
  std::fprintf(stderr, "overlap_offsets = [%5.3f %5.3f];\n", ox, oy);
  std::fprintf(stderr, "focal_length = [%3.5f %3.5f];\n", camera.focal_length[0],
               camera.focal_length[1]);
  std::fprintf(stderr, "image_center = [%3.5f %3.5f];\n", camera.image_center[0],
               camera.image_center[1]);
  std::fprintf(stderr, "scale = [%5.3f %5.3f];\n", scale[0], scale[1]);
  std::fprintf(stderr, "phase_range = %5.3f\n", phase_range);
  std::fprintf(stderr, "pixel_shift = [%5.3f %5.3f];\n", pixel_shift[0], pixel_shift[1]);
  // Runs the real mapping on a fixed sample rectangle, so the printed result reflects all the
  // parameters above it.
  const IntRect test = transformRect(IntRect{0, 0, 680, 1024});
  std::fprintf(stderr, "xform_rect = [%4d, %4d, %4d, %4d]\n", test.left, test.top, test.right,
               test.bottom);
}

DistortRd2Transform::DistortRd2Transform(const double* matrix, const double* xform)
    : PixelTransform(11) {
  // Reads exactly nine and six values and copies them, so the caller's arrays need not outlive the
  // call.
  for (int i = 0; i < 9; ++i) rd2_mat[i] = matrix[i];
  for (int i = 0; i < 6; ++i) rd2_xform[i] = xform[i];
}

void DistortRd2Transform::debugPrint() const {
  char line[512];
  // The sink accepts only finished text, so each line is formatted first; output too long for the
  // buffer is cut, not overrun. The buffer is reused and local, so a sink that keeps the text must
  // copy it.
  std::snprintf(line, sizeof line,
                "rd2_mat = [%5.3f %5.3f %5.3f; %5.3f %5.3f %5.3f; %5.3f %5.3f %5.3f];\n",
                rd2_mat[0], rd2_mat[1], rd2_mat[2], rd2_mat[3], rd2_mat[4], rd2_mat[5],
                rd2_mat[6], rd2_mat[7], rd2_mat[8]);
  debugger_print(line);
  std::snprintf(line, sizeof line, "rd2_xform = [ %5.3f %5.3f;  %5.3f %3.5f; %3.5f %3.5f];\n",
                rd2_xform[0], rd2_xform[1], rd2_xform[2], rd2_xform[3], rd2_xform[4],
                rd2_xform[5]);
  debugger_print(line);
}

}  // namespace panora
