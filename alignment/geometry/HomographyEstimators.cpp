/*
 * Fits the parameters of a homography record to point pairs, with the model chosen by the record's
 * type, and scores a record by mapping the points both ways. The minimal solvers work from the
 * first few pairs, while the least-squares fit sums over the masked ones and needs a singular
 * value decomposition only for type 7. Both projective solvers centre and scale the two lists,
 * solve in those coordinates and carry the matrix back with denormalise. Parameters are written
 * only after the last rejection test, which keeps a refused record unchanged.
 */
#include "alignment/geometry/HomographyEstimators.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "alignment/linalg/DenseMatrix.h"
#include "alignment/linalg/Svd.h"

namespace panora {
namespace {

double determinant3(const double* m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[3] * (m[1] * m[8] - m[2] * m[7]) +
         m[6] * (m[1] * m[5] - m[2] * m[4]);
}

// Computes out = a b for row-major matrices. Entries of out are written while a and b are still
// being read, so out must be a separate array.
void multiply3(const double* a, const double* b, double* out) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
}

// H = T_d^-1 H' T_s for the normalising similarities T = [[k, 0, -k mx], [0, k, -k my], [0, 0, 1]].
void denormalise(const double* h, double kd, double mdx, double mdy, double ks, double msx,
                 double msy, double* out) {
  // c is the bottom right entry of the result; the translation entries need it because T_d^-1 adds
  // the destination mean times the bottom row. With H' the identity, both scales 1, msx = 2 and
  // mdx = 5, c is 1 and out[2] is -2 + 5 = 3.
  const double c = h[8] - ks * (h[6] * msx + h[7] * msy);
  out[0] = ks * (h[0] / kd + h[6] * mdx);
  out[1] = ks * (h[1] / kd + h[7] * mdx);
  out[2] = (h[2] - ks * (h[0] * msx + h[1] * msy)) / kd + c * mdx;
  out[3] = ks * (h[3] / kd + h[6] * mdy);
  out[4] = ks * (h[4] / kd + h[7] * mdy);
  out[5] = (h[5] - ks * (h[3] * msx + h[4] * msy)) / kd + c * mdy;
  out[6] = ks * h[6];
  out[7] = ks * h[7];
  out[8] = c;
}

// Each word holds 32 bits, so 32 points need one word and 33 need two. Callers test this before
// mask_bit, which does no bounds check of its own.
bool mask_covers(inlier_mask mask, std::uint64_t n) { return mask.size() * 32 >= n; }

std::uint64_t count_inliers(inlier_mask mask, std::uint64_t n) {
  std::uint64_t m = 0;
  for (std::uint64_t i = 0; i < n; ++i) m += mask_bit(mask, i);
  return m;
}

// The projective map of the plane that takes (1,0,0), (0,1,0), (0,0,1) and (1,1,1) onto four
// normalised points (up to scale), or false when the first three are (near) collinear.
bool basis_to_points(const double (*p)[2], double* a) {
  // The first three points become the columns, in homogeneous form, so the determinant is twice
  // the signed area of their triangle and vanishes when they are collinear.
  double m[9] = {p[0][0], p[1][0], p[2][0], p[0][1], p[1][1], p[2][1], 1, 1, 1};
  const double det = determinant3(m);
  if (det > -1e-7 && det < 1e-7) return false;
  double adj[9];
  adjugate_3x3(m, adj);
  const double fourth[3] = {p[3][0], p[3][1], 1};
  double lambda[3];
  // lambda weights the columns so that their sum hits the fourth point. Using the adjugate in
  // place of the inverse multiplies all weights by det, which changes only the overall scale of
  // the map.
  for (int i = 0; i < 3; ++i)
    lambda[i] = adj[3 * i] * fourth[0] + adj[3 * i + 1] * fourth[1] + adj[3 * i + 2] * fourth[2];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a[3 * i + j] = m[3 * i + j] * lambda[j];
  return true;
}

}  // namespace

bool normalize_point_list(point_list points, inlier_mask mask, double& mean_x, double& mean_y,
                          double& scale) {
  const std::uint64_t n = points.size();
  if (!mask_covers(mask, n))
    throw std::invalid_argument("normalize_point_list(): inlier mask shorter than the point list");
  double sx = 0, sy = 0;
  std::uint64_t m = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!mask_bit(mask, i)) continue;
    sx += points[i][0];
    sy += points[i][1];
    ++m;
  }
  if (m == 0) {
    mean_x = mean_y = 0;
    return false;
  }
  mean_x = sx / static_cast<double>(m);
  mean_y = sy / static_cast<double>(m);
  double d = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!mask_bit(mask, i)) continue;
    const double dx = points[i][0] - mean_x, dy = points[i][1] - mean_y;
    d += std::sqrt(dx * dx + dy * dy);
  }
  // The raw sum is handed back as the scale so that a caller that ignores the return value can
  // still detect coincident points by comparing the scale with 1e-8.
  if (d < 1e-8) {
    scale = d;
    return false;
  }
  // Scaling by this makes the mean distance from the centroid sqrt(2). For the points (0, 0) and
  // (2, 0), m = 2 and d = 2, so the scale is sqrt(2).
  scale = static_cast<double>(m) * std::sqrt(2.0) / d;
  return true;
}

bool estimate_h_matrix_minimal(point_list destination, point_list source, h_matrix_2d& h) {
  // The choice rests on the number of points, not on the type, so each solver checks h.type again
  // and refuses a type whose parameters it does not write.
  switch (h_matrix_2d_base::number_of_minimum_points(h.type)) {
    case 1: return estimate_translation_minimal(destination, source, h);
    case 2: return estimate_rigid_similarity_minimal(destination, source, h);
    case 3: return estimate_affine_minimal(destination, source, h);
    case 4: return estimate_projective_minimal(destination, source, h);
    default: return false;
  }
}

bool estimate_translation_minimal(point_list destination, point_list source, h_matrix_2d& h) {
  if (h.type != 1 || destination.size() < 1 || source.size() < 1) return false;
  h.params[0] = destination[0][0] - source[0][0];
  h.params[1] = destination[0][1] - source[0][1];
  return true;
}

bool estimate_rigid_similarity_minimal(point_list destination, point_list source, h_matrix_2d& h) {
  if ((h.type != 4 && h.type != 5) || destination.size() < 2 || source.size() < 2) return false;
  // Subtracting the two points of each list removes the translation; the angle then comes from the
  // cross and dot products of the edges u and v.
  const double ux = source[0][0] - source[1][0], uy = source[0][1] - source[1][1];
  const double vx = destination[0][0] - destination[1][0],
               vy = destination[0][1] - destination[1][1];
  // Adding 0 turns a negative zero into +0, so that coincident points give the angle 0
  // rather than atan2(0, -0) = pi.
  const double theta = std::atan2(ux * vy - uy * vx + 0.0, ux * vx + uy * vy + 0.0);
  const double c = std::cos(theta), s = std::sin(theta);
  double k = 1;
  if (h.type == 5) {
    const double u2 = ux * ux + uy * uy;
    if (u2 < 1e-8) return false;
    // The rotated source edge is projected onto the destination edge. For u = (1, 0) and v = (0,
    // 2), theta is 90 degrees, the rotated edge is (0, 1) and k = 2.
    k = ((c * ux - s * uy) * vx + (s * ux + c * uy) * vy) / u2;
  }
  // Matching midpoints shares the misfit of type 4, which cannot change length: a source edge of
  // length 2 laid on a destination edge of length 4 misses by 1 at each end.
  const double msx = (source[0][0] + source[1][0]) / 2, msy = (source[0][1] + source[1][1]) / 2;
  const double mdx = (destination[0][0] + destination[1][0]) / 2,
               mdy = (destination[0][1] + destination[1][1]) / 2;
  h.params[0] = mdx - k * (c * msx - s * msy);
  h.params[1] = mdy - k * (s * msx + c * msy);
  h.params[2] = theta;
  if (h.type == 5) h.params[3] = k;
  return true;
}

bool estimate_affine_minimal(point_list destination, point_list source, h_matrix_2d& h) {
  if (h.type != 6 || destination.size() < 3 || source.size() < 3) return false;
  const double* s0 = source[0];
  const double* s1 = source[1];
  const double* s2 = source[2];
  const double* d0 = destination[0];
  const double* d1 = destination[1];
  const double* d2 = destination[2];
  const double s00 = s0[0] - s2[0], s01 = s0[1] - s2[1];  // first column
  const double s10 = s1[0] - s2[0], s11 = s1[1] - s2[1];  // second column
  // Twice the signed area of the source triangle in input units, since these points are not
  // normalised; collinear source points give 0 and leave the matrix undetermined.
  const double det = s00 * s11 - s10 * s01;
  if (std::fabs(det) < 1e-8) return false;
  // S^-1 rows.
  const double i00 = s11 / det, i01 = -s10 / det, i10 = -s01 / det, i11 = s00 / det;
  const double dx0 = d0[0] - d2[0], dx1 = d1[0] - d2[0];
  const double dy0 = d0[1] - d2[1], dy1 = d1[1] - d2[1];
  const double a00 = dx0 * i00 + dx1 * i10, a01 = dx0 * i01 + dx1 * i11;
  const double a10 = dy0 * i00 + dy1 * i10, a11 = dy0 * i01 + dy1 * i11;
  // The translation follows from pair 0 alone; the linear part reproduces the differences exactly,
  // so the other two pairs would give the same value.
  h.params[0] = d0[0] - (a00 * s0[0] + a01 * s0[1]);
  h.params[1] = d0[1] - (a10 * s0[0] + a11 * s0[1]);
  h.params[2] = a00;
  h.params[3] = a01;
  h.params[4] = a10;
  h.params[5] = a11;
  return true;
}

bool estimate_projective_minimal(point_list destination, point_list source, h_matrix_2d& h) {
  if (h.type != 7 || destination.size() < 4 || source.size() < 4) return false;
  double mdx, mdy, kd = 0, msx, msy, ks = 0;
  normalize_point_list(destination.first(4), mdx, mdy, kd);
  normalize_point_list(source.first(4), msx, msy, ks);
  // Tests the scales instead of the return values; they start at 0, so a scale that was never set
  // is refused as well.
  if (kd < 1e-8 || ks < 1e-8) return false;
  double pd[4][2], ps[4][2];
  for (int i = 0; i < 4; ++i) {
    pd[i][0] = (destination[i][0] - mdx) * kd;
    pd[i][1] = (destination[i][1] - mdy) * kd;
    ps[i][0] = (source[i][0] - msx) * ks;
    ps[i][1] = (source[i][1] - msy) * ks;
  }
  double ad[9], as[9];
  if (!basis_to_points(pd, ad)) return false;
  if (!basis_to_points(ps, as)) return false;
  double adj_s[9], hn[9];
  // Source points go back to the basis through adj(as), then on to the destination through ad. The
  // adjugate replaces the inverse because a projective matrix is defined only up to a factor;
  // params[8] is therefore not brought to 1.
  adjugate_3x3(as, adj_s);
  multiply3(ad, adj_s, hn);
  denormalise(hn, kd, mdx, mdy, ks, msx, msy, h.params);
  return true;
}

bool estimate_h_matrix_least_squares(point_list destination, point_list source, inlier_mask mask,
                                     h_matrix_2d& h) {
  const std::uint64_t n = destination.size();
  if (source.size() < n || !mask_covers(mask, n)) return false;
  std::uint64_t needed;
  switch (h.type) {
    case 1: needed = 1; break;
    case 4: case 5: needed = 2; break;
    case 6: needed = 3; break;
    case 7: needed = 4; break;
    default: return false;
  }
  // Counting first guarantees at least one inlier, so the division by count and the means below
  // are well defined.
  const std::uint64_t m = count_inliers(mask, n);
  if (m < needed) return false;
  const double count = static_cast<double>(m);

  if (h.type == 1) {
    double sx = 0, sy = 0;
    for (std::uint64_t i = 0; i < n; ++i)
      if (mask_bit(mask, i)) {
        sx += destination[i][0] - source[i][0];
        sy += destination[i][1] - source[i][1];
      }
    h.params[0] = sx / count;
    h.params[1] = sy / count;
    return true;
  }

  double mdx, mdy, kd = 0, msx, msy, ks = 0;
  // The results are ignored on purpose: types 4 to 6 use only the means, and type 7 checks the
  // scales itself. The source is cut to n so that both lists and the mask share the same indices.
  normalize_point_list(destination, mask, mdx, mdy, kd);
  normalize_point_list(source.first(n), mask, msx, msy, ks);

  if (h.type == 4 || h.type == 5) {
    double a = 0, b = 0, q = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!mask_bit(mask, i)) continue;
      const double x = source[i][0] - msx, y = source[i][1] - msy;
      const double X = destination[i][0] - mdx, Y = destination[i][1] - mdy;
      a += x * X + y * Y;
      b += x * Y - y * X;
      q += x * x + y * y;
    }
    // This angle maximises c a + s b, the only part of the squared error that depends on the
    // rotation. Sources (1, 0), (-1, 0) and destinations (0, 2), (0, -2) give a = 0, b = 4, q = 2,
    // hence 90 degrees and k = 2.
    const double theta = std::atan2(b, a);
    const double c = std::cos(theta), s = std::sin(theta);
    double k = 1;
    if (h.type == 5) {
      if (q < 1e-8) return false;
      k = (c * a + s * b) / q;
    }
    h.params[0] = mdx - k * (c * msx - s * msy);
    h.params[1] = mdy - k * (s * msx + c * msy);
    h.params[2] = theta;
    if (h.type == 5) h.params[3] = k;
    return true;
  }

  if (h.type == 6) {
    double sxx = 0, sxy = 0, syy = 0, sxX = 0, syX = 0, sxY = 0, syY = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!mask_bit(mask, i)) continue;
      const double x = source[i][0] - msx, y = source[i][1] - msy;
      const double X = destination[i][0] - mdx, Y = destination[i][1] - mdy;
      sxx += x * x;
      sxy += x * y;
      syy += y * y;
      sxX += x * X;
      syX += y * X;
      sxY += x * Y;
      syY += y * Y;
    }
    // Determinant of the normal equations, which both rows of the linear part share. Centred
    // sources on the line y = x have sxx = sxy = syy, so it is 0 and the fit is refused.
    const double det = sxx * syy - sxy * sxy;
    if (std::fabs(det) < 1e-8) return false;
    const double i00 = syy / det, i01 = -sxy / det, i11 = sxx / det;
    const double a00 = i00 * sxX + i01 * syX, a01 = i01 * sxX + i11 * syX;
    const double a10 = i00 * sxY + i01 * syY, a11 = i01 * sxY + i11 * syY;
    h.params[0] = mdx - (a00 * msx + a01 * msy);
    h.params[1] = mdy - (a10 * msx + a11 * msy);
    h.params[2] = a00;
    h.params[3] = a01;
    h.params[4] = a10;
    h.params[5] = a11;
    return true;
  }

  // Type 7: the normalised direct linear transform. Coincident inliers on one side leave no
  // usable scale (the design matrix would be built from infinities): refuse them.
  if (!(kd >= 1e-8) || !(ks >= 1e-8) || !std::isfinite(kd) || !std::isfinite(ks)) return false;
  // Each pair gives three rows, the cross product of (X, Y, 1) with H (x, y, 1). The third is Y
  // times the first minus X times the second, so it adds no rank, but four pairs then fill 12 rows
  // for 9 columns rather than 8.
  dense_matrix<double> design(3 * m, 9);
  std::uint64_t row = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!mask_bit(mask, i)) continue;
    const double x = (source[i][0] - msx) * ks, y = (source[i][1] - msy) * ks;
    const double X = (destination[i][0] - mdx) * kd, Y = (destination[i][1] - mdy) * kd;
    const double r0[9] = {x, y, 1, 0, 0, 0, -x * X, -y * X, -X};
    const double r1[9] = {0, 0, 0, x, y, 1, -x * Y, -y * Y, -Y};
    const double r2[9] = {x * Y, y * Y, Y, -x * X, -y * X, -X, 0, 0, 0};
    for (int j = 0; j < 9; ++j) {
      design(row, j) = r0[j];
      design(row + 1, j) = r1[j];
      design(row + 2, j) = r2[j];
    }
    row += 3;
  }
  svd<double> decomposition(design);
  // A solution is unique only if a single singular value is near zero. When s[7] is tiny beside
  // s[6], a second direction fits almost equally well, as with s[6] = 0.5 and s[7] = 0.00001,
  // below the limit of 0.00005.
  if (decomposition.failed || decomposition.s[7] < 1e-4 * decomposition.s[6]) return false;
  double hn[9];
  // The last right singular vector minimises the residual among unit vectors, so the trivial zero
  // matrix cannot be returned; its overall sign is arbitrary.
  for (int j = 0; j < 9; ++j) hn[j] = decomposition.vt(8, j);
  denormalise(hn, kd, mdx, mdy, ks, msx, msy, h.params);
  return true;
}

void symmetric_transfer_errors(point_list destination, point_list source, const h_matrix_2d& h,
                               double fill, std::span<double> errors) {
  const std::uint64_t n = destination.size();
  if (source.size() < n || errors.size() < n)
    throw std::invalid_argument(
        "symmetric_transfer_errors(): source list or error array shorter than the destination list");
  if (!h.is_invertible()) {
    for (std::uint64_t i = 0; i < n; ++i) errors[i] = fill;
    return;
  }
  h_matrix_2d inverse = h;
  h_matrix_2d::inverse(inverse, h);
  for (std::uint64_t i = 0; i < n; ++i) {
    double forward[2], backward[2];
    h(source[i], forward);
    inverse(destination[i], backward);
    const double fx = forward[0] - destination[i][0], fy = forward[1] - destination[i][1];
    const double bx = backward[0] - source[i][0], by = backward[1] - source[i][1];
    // Sums squared distances without a root, forward in destination units and backward in source
    // units. A translation that is off by (3, 4) gives 25 each way, so 50.
    errors[i] = fx * fx + fy * fy + bx * bx + by * by;
  }
}

void adjugate_3x3(const double* m, double* out) {
  // The local array lets out be the same array as m, since nothing is written to out before the
  // last read of m. The cofactor signs are contained in the order of the products.
  double a[9];
  a[0] = m[4] * m[8] - m[5] * m[7];
  a[1] = m[2] * m[7] - m[1] * m[8];
  a[2] = m[1] * m[5] - m[2] * m[4];
  a[3] = m[5] * m[6] - m[3] * m[8];
  a[4] = m[0] * m[8] - m[2] * m[6];
  a[5] = m[2] * m[3] - m[0] * m[5];
  a[6] = m[3] * m[7] - m[4] * m[6];
  a[7] = m[1] * m[6] - m[0] * m[7];
  a[8] = m[0] * m[4] - m[1] * m[3];
  for (int i = 0; i < 9; ++i) out[i] = a[i];
}

void divide_matrix2x2(double* m, double s) {
  for (int i = 0; i < 4; ++i) m[i] /= s;
}

// s is passed by value, so dividing by an element of the matrix itself, such as m[8], uses its old
// value throughout. It must not be zero.
void divide_matrix3x3(double* m, double s) {
  for (int i = 0; i < 9; ++i) m[i] /= s;
}

}  // namespace panora
