/*
 * Evaluates, differentiates, inverts, converts and composes plane transforms whose parameter
 * layout depends on a type code. The small tables drive the type logic: compose_with_promotion
 * looks up a common type, converts both operands to it and hands them to compose_h_matrix_2d,
 * which expects matching layouts. Inversion, conversion and composition build their result in a
 * local array and copy it out last, so the output may be one of the inputs. Where such a routine
 * has no result to give, its count stays zero and just the type is written.
 */
#include "alignment/geometry/HMatrix2d.h"

#include <cmath>
#include <stdexcept>

#include "alignment/linalg/HomographyNormalisation.h"

namespace panora {
namespace {

// Indexed by type - 1, like the other tables here, so the type has to be range-checked before the
// lookup.
constexpr int kParameterCount[7] = {2, 1, 1, 3, 4, 6, 9};
// A point pair gives two equations, so this is half the degrees of freedom, rounded up: rigid has
// 3 and needs 2 points; projective has 9 parameters but, scale being free, 8 degrees of freedom
// and needs 4.
constexpr unsigned kMinimumPoints[7] = {1, 1, 1, 2, 2, 3, 4};

// The table is symmetric and not simply the larger code: scale (2) with rotation (3) needs a
// similarity (5). Each entry must also be set in the kConvertibleTo masks of both its types;
// otherwise the conversion returns a plain copy and compose_with_promotion would combine two
// different layouts.
constexpr std::int32_t kCommonType[7][7] = {
    {1, 5, 4, 4, 5, 6, 7}, {5, 2, 5, 5, 5, 6, 7}, {4, 5, 3, 4, 5, 6, 7}, {4, 5, 4, 4, 5, 6, 7},
    {5, 5, 5, 5, 5, 6, 7}, {6, 6, 6, 6, 6, 6, 7}, {7, 7, 7, 7, 7, 7, 7},
};

// Bit t set when a record converts into type t.
constexpr unsigned kConvertibleTo[7] = {
    (1u << 1) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7),
    (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7),
    (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7),
    (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7),
    (1u << 5) | (1u << 6) | (1u << 7),
    (1u << 6) | (1u << 7),
    (1u << 7),
};

bool valid_type(std::int32_t type) { return type >= 1 && type <= 7; }

void copy_parameters(h_matrix_2d& out, const h_matrix_2d& in) {
  // The type is written before the count is checked, so an unknown type throws with out.type
  // already changed; the assignment operator does its own copying to avoid that.
  out.type = in.type;
  const int n = h_matrix_2d_base::parameter_count(out.type);
  for (int i = 0; i < n; ++i) out.params[i] = in.params[i];
}

double determinant3(const double* h) {
  return h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
         h[2] * (h[3] * h[7] - h[4] * h[6]);
}

// The point map of a record as a linear part L (2 x 2 row-major) and translation t, for the
// types 1-6; every one of them is affine.
void affine_parts(const h_matrix_2d& h, double* l, double* t) {
  const double* p = h.params;
  // Starts from the identity, so each case sets just what its type stores. The affine case returns
  // early because its linear part is stored directly and not as scale times rotation.
  double c = 1, s = 0, k = 1;
  t[0] = t[1] = 0;
  switch (h.type) {
    case 1: t[0] = p[0]; t[1] = p[1]; break;
    case 2: k = p[0]; break;
    case 3: c = std::cos(p[0]); s = std::sin(p[0]); break;
    case 4: t[0] = p[0]; t[1] = p[1]; c = std::cos(p[2]); s = std::sin(p[2]); break;
    case 5:
      t[0] = p[0]; t[1] = p[1]; c = std::cos(p[2]); s = std::sin(p[2]); k = p[3];
      break;
    case 6:
      t[0] = p[0]; t[1] = p[1];
      l[0] = p[2]; l[1] = p[3]; l[2] = p[4]; l[3] = p[5];
      return;
    default: break;
  }
  l[0] = k * c; l[1] = -k * s; l[2] = k * s; l[3] = k * c;
}

}  // namespace

// params{} zeroes the slots that the type does not use; without it the default member initialiser
// would leave ones from the projective identity in them.
h_matrix_2d::h_matrix_2d(const h_matrix_2d& other) : type(other.type), params{} {
  copy_parameters(*this, other);
}

h_matrix_2d& h_matrix_2d::operator=(const h_matrix_2d& other) {
  if (this != &other) {
    // Check before writing, so a failed copy leaves the destination as it was.
    const int n = h_matrix_2d_base::parameter_count(other.type);
    type = other.type;
    for (int i = 0; i < n; ++i) params[i] = other.params[i];
  } else {
    // Called for its exception alone, so self-assignment of a record with an unknown type fails
    // like any other copy.
    h_matrix_2d_base::parameter_count(type);
  }
  return *this;
}

h_matrix_2d& h_matrix_2d::identity(std::int32_t type_code) {
  // Runs before the type is set, so a throw on an unknown code cannot leave a new type beside old
  // parameters.
  identity_homography_parameters(type_code, params);
  type = type_code;
  return *this;
}

h_matrix_2d& h_matrix_2d::from_parameters(std::int32_t type_code, const double* values) {
  const int n = h_matrix_2d_base::parameter_count(type_code);
  type = type_code;
  for (int i = 0; i < n; ++i) params[i] = values[i];
  return *this;
}

void h_matrix_2d::operator()(const double* point, double* jp, std::uint64_t ldp, double* jx,
                             std::uint64_t ldx) const {
  if (!valid_type(type))
    throw std::invalid_argument("h_matrix_2d::operator(): Un-recognized homography type");
  const double x = point[0], y = point[1];
  const double* p = params;
  double* p0 = jp;
  // The second row pointer is formed only when the parameter Jacobian is wanted, which avoids
  // arithmetic on a null pointer.
  double* p1 = jp ? jp + ldp : nullptr;
  // The point Jacobian [a, b], [c, d].
  double a = 1, b = 0, c = 0, d = 1;
  switch (type) {
    case 1:
      if (jp) { p0[0] = 1; p0[1] = 0; p1[0] = 0; p1[1] = 1; }
      break;
    case 2:
      // The mapped point is linear in the scale, so its derivative is the input point itself.
      if (jp) { p0[0] = x; p1[0] = y; }
      a = d = p[0];
      break;
    case 3: case 4: {
      // The angle is slot 0 of a rotation but slot 2 of a rigid transform, after the translation.
      const double cs = std::cos(p[type == 3 ? 0 : 2]), sn = std::sin(p[type == 3 ? 0 : 2]);
      if (jp) {
        double* r0 = p0;
        double* r1 = p1;
        if (type == 4) {
          r0[0] = 1; r0[1] = 0; r1[0] = 0; r1[1] = 1;
          // Steps over the two translation columns, so that the angle column below is written by
          // the same code for both types; a pure rotation has that column alone.
          r0 += 2;
          r1 += 2;
        }
        // Derivative of the rotated point by the angle: at angle 0 the point (1, 0) gives the
        // column (0, 1).
        r0[0] = -sn * x - cs * y;
        r1[0] = cs * x - sn * y;
      }
      a = cs; b = -sn; c = sn; d = cs;
      break;
    }
    case 5: {
      const double cs = std::cos(p[2]), sn = std::sin(p[2]), k = p[3];
      if (jp) {
        // The angle column carries the factor k, while the scale column is the rotated point
        // without it, since k is the variable there.
        p0[0] = 1; p0[1] = 0; p0[2] = k * (-sn * x - cs * y); p0[3] = cs * x - sn * y;
        p1[0] = 0; p1[1] = 1; p1[2] = k * (cs * x - sn * y);  p1[3] = sn * x + cs * y;
      }
      a = k * cs; b = -k * sn; c = k * sn; d = k * cs;
      break;
    }
    case 6:
      if (jp) {
        p0[0] = 1; p0[1] = 0; p0[2] = x; p0[3] = y; p0[4] = 0; p0[5] = 0;
        p1[0] = 0; p1[1] = 1; p1[2] = 0; p1[3] = 0; p1[4] = x; p1[5] = y;
      }
      a = p[2]; b = p[3]; c = p[4]; d = p[5];
      break;
    default: {  // 7
      const double w = p[6] * x + p[7] * y + p[8];
      const double u = (p[0] * x + p[1] * y + p[2]) / w;
      const double v = (p[3] * x + p[4] * y + p[5]) / w;
      if (jp) {
        p0[0] = x / w; p0[1] = y / w; p0[2] = 1 / w; p0[3] = 0; p0[4] = 0; p0[5] = 0;
        // Quotient rule: the last matrix row acts through w alone, which brings in the mapped
        // coordinate with a minus sign. For the identity matrix and the point (2, 3), w = 1 and u
        // = 2, so this row ends in -4, -6, -2.
        p0[6] = -u * x / w; p0[7] = -u * y / w; p0[8] = -u / w;
        p1[0] = 0; p1[1] = 0; p1[2] = 0; p1[3] = x / w; p1[4] = y / w; p1[5] = 1 / w;
        p1[6] = -v * x / w; p1[7] = -v * y / w; p1[8] = -v / w;
      }
      // The same rule applied to x and y; with p[6] = p[7] = 0 it reduces to the upper left 2 x 2
      // block divided by w.
      a = (p[0] - u * p[6]) / w; b = (p[1] - u * p[7]) / w;
      c = (p[3] - v * p[6]) / w; d = (p[4] - v * p[7]) / w;
      break;
    }
  }
  if (jx) {
    jx[0] = a; jx[1] = b;
    jx[ldx] = c; jx[ldx + 1] = d;
  }
}

void h_matrix_2d::normalize() { normalize_homography_parameters(type, params); }

void h_matrix_2d::operator()(const double* in, double* out) const {
  // Both coordinates are read before anything is written, which is what lets out be the same array
  // as in.
  const double x = in[0], y = in[1];
  const double* p = params;
  switch (type) {
    case 1: out[0] = x + p[0]; out[1] = y + p[1]; return;
    case 2: out[0] = p[0] * x; out[1] = p[0] * y; return;
    case 3: {
      const double c = std::cos(p[0]), s = std::sin(p[0]);
      out[0] = c * x - s * y;
      out[1] = s * x + c * y;
      return;
    }
    case 4: {
      const double c = std::cos(p[2]), s = std::sin(p[2]);
      out[0] = c * x - s * y + p[0];
      out[1] = s * x + c * y + p[1];
      return;
    }
    case 5: {
      const double c = std::cos(p[2]), s = std::sin(p[2]);
      out[0] = p[3] * (c * x - s * y) + p[0];
      out[1] = p[3] * (s * x + c * y) + p[1];
      return;
    }
    case 6:
      out[0] = p[2] * x + p[3] * y + p[0];
      out[1] = p[4] * x + p[5] * y + p[1];
      return;
    case 7: apply_projective_matrix(p, in, out); return;
    default:
      throw std::invalid_argument("h_matrix_2d::operator(): Un-recognized homography type");
  }
}

void h_matrix_2d::inverse(h_matrix_2d& out, const h_matrix_2d& h) {
  const double* p = h.params;
  double q[9];
  // Stays 0 when a case finds the transform singular or the type is unknown; the copy loop at the
  // end then leaves the parameters of out alone.
  int n = 0;
  switch (h.type) {
    case 1: q[0] = -p[0]; q[1] = -p[1]; n = 2; break;
    case 2:
      if (p[0] == 0) break;
      q[0] = 1 / p[0]; n = 1;
      break;
    case 3: q[0] = -p[0]; n = 1; break;
    case 4: {
      // x = R(-t)(x' - t): translation -R(-t) t.
      const double c = std::cos(-p[2]), s = std::sin(-p[2]);
      // For t = (1, 0) and an angle of pi/2, c = 0 and s = -1, giving the translation (0, 1): the
      // origin maps to (1, 0), is turned back to (0, -1) and shifted to the origin again.
      q[0] = -(c * p[0] - s * p[1]);
      q[1] = -(s * p[0] + c * p[1]);
      q[2] = -p[2];
      n = 3;
      break;
    }
    case 5: {
      if (p[3] == 0) break;
      const double c = std::cos(-p[2]), s = std::sin(-p[2]);
      // Undoing the scale also shrinks the translation, since the inverse is R(-t)(x' - t) / s.
      q[0] = -(c * p[0] - s * p[1]) / p[3];
      q[1] = -(s * p[0] + c * p[1]) / p[3];
      q[2] = -p[2];
      q[3] = 1 / p[3];
      n = 4;
      break;
    }
    case 6: {
      const double det = p[2] * p[5] - p[3] * p[4];
      // Written as a negated comparison so that a determinant that is not a number also counts as
      // singular.
      if (!(std::fabs(det) > 1e-8)) break;
      const double a = p[5] / det, b = -p[3] / det, c = -p[4] / det, d = p[2] / det;
      q[2] = a; q[3] = b; q[4] = c; q[5] = d;
      // Uses the inverted linear part just computed, as the inverse translation is minus that part
      // applied to the old translation.
      q[0] = -(a * p[0] + b * p[1]);
      q[1] = -(c * p[0] + d * p[1]);
      n = 6;
      break;
    }
    case 7: {
      const double det = determinant3(p);
      if (!(std::fabs(det) > 1e-8)) break;
      // The inverse is the adjugate over the determinant, so the cofactors appear transposed: q[1]
      // is built from the column 1 and 2 entries of rows 0 and 2.
      q[0] = (p[4] * p[8] - p[5] * p[7]) / det;
      q[1] = (p[2] * p[7] - p[1] * p[8]) / det;
      q[2] = (p[1] * p[5] - p[2] * p[4]) / det;
      q[3] = (p[5] * p[6] - p[3] * p[8]) / det;
      q[4] = (p[0] * p[8] - p[2] * p[6]) / det;
      q[5] = (p[2] * p[3] - p[0] * p[5]) / det;
      q[6] = (p[3] * p[7] - p[4] * p[6]) / det;
      q[7] = (p[1] * p[6] - p[0] * p[7]) / det;
      q[8] = (p[0] * p[4] - p[1] * p[3]) / det;
      normalize_homography_parameters(7, q);
      n = 9;
      break;
    }
    default: break;
  }
  out.type = h.type;
  for (int i = 0; i < n; ++i) out.params[i] = q[i];
}

// These tests mirror those in inverse, thresholds included; change both together, or a true result
// no longer means that inverse writes parameters.
bool h_matrix_2d::is_invertible() const {
  const double* p = params;
  switch (type) {
    case 1: case 3: case 4: return true;
    case 2: return p[0] != 0;
    case 5: return p[3] != 0;
    case 6: return std::fabs(p[2] * p[5] - p[3] * p[4]) > 1e-8;
    case 7: return std::fabs(determinant3(p)) > 1e-8;
    default: return false;
  }
}

int h_matrix_2d_base::parameter_count(std::int32_t type) {
  if (!valid_type(type))
    throw std::invalid_argument("h_matrix_2d_base::parameter_count(): Un-recognized homography type");
  return kParameterCount[type - 1];
}

unsigned h_matrix_2d_base::number_of_minimum_points(std::int32_t type) {
  if (!valid_type(type))
    throw std::invalid_argument(
        "h_matrix_2d_base::number_of_minimum_points(): Un-recognized homography type");
  return kMinimumPoints[type - 1];
}

bool h_matrix_2d_base::need_nonlinear_estimator(std::int32_t type) {
  if (!valid_type(type))
    throw std::invalid_argument(
        "h_matrix_2d_base::need_nonlinear_estimator(): Un-recognized homography type");
  // Relies on the numbering of the codes: affine and projective are the two highest.
  return type >= 6;
}

std::int32_t h_matrix_2d_base::common_type(std::int32_t a, std::int32_t b) {
  if (a == b) return a;
  if (valid_type(a) && valid_type(b)) return kCommonType[a - 1][b - 1];
  return 7;
}

bool h_matrix_2d_base::is_convertible_to(std::int32_t type, std::int32_t target) {
  // Checking both codes first also keeps the shift count below within the width of the mask.
  if (!valid_type(type) || !valid_type(target)) return false;
  return (kConvertibleTo[type - 1] >> target) & 1u;
}

h_matrix_2d& convert_h_matrix_2d(h_matrix_2d& out, const h_matrix_2d& h, std::int32_t target) {
  // Past this test the type is valid and differs from the target, and the masks leave 4, 5, 6 and
  // 7 as possible targets; the branches below depend on that.
  if (target == h.type || !h_matrix_2d_base::is_convertible_to(h.type, target)) {
    copy_parameters(out, h);
    return out;
  }
  double q[9];
  const double* p = h.params;
  if (target == 4) {
    // From translation or rotation.
    q[0] = h.type == 1 ? p[0] : 0;
    q[1] = h.type == 1 ? p[1] : 0;
    q[2] = h.type == 3 ? p[0] : 0;
  } else if (target == 5) {
    // Begins as the identity similarity, so a source type fills in the parts it has and the rest
    // stays neutral.
    q[0] = q[1] = q[2] = 0;
    q[3] = 1;
    switch (h.type) {
      case 1: q[0] = p[0]; q[1] = p[1]; break;
      case 2: q[3] = p[0]; break;
      case 3: q[2] = p[0]; break;
      case 4: q[0] = p[0]; q[1] = p[1]; q[2] = p[2]; break;
    }
  } else {
    // Targets 6 and 7 take the linear part and the translation.
    double l[4], t[2];
    // A projective source cannot get here, because its mask holds only its own type; affine_parts
    // has no case for it.
    affine_parts(h, l, t);
    if (target == 6) {
      q[0] = t[0]; q[1] = t[1];
      q[2] = l[0]; q[3] = l[1]; q[4] = l[2]; q[5] = l[3];
    } else {
      // The translation moves from the first two slots to the third column: a similarity with tx =
      // 5, ty = 6, angle 0 and scale 2 becomes 2, 0, 5, 0, 2, 6, 0, 0, 1.
      q[0] = l[0]; q[1] = l[1]; q[2] = t[0];
      q[3] = l[2]; q[4] = l[3]; q[5] = t[1];
      q[6] = 0; q[7] = 0; q[8] = 1;
    }
  }
  out.type = target;
  const int n = h_matrix_2d_base::parameter_count(target);
  for (int i = 0; i < n; ++i) out.params[i] = q[i];
  return out;
}

h_matrix_2d& compose_h_matrix_2d(h_matrix_2d& out, const h_matrix_2d& a, const h_matrix_2d& b) {
  const double* pa = a.params;
  const double* pb = b.params;
  double q[9];
  int n = 0;
  // b.type is not consulted, so operands of different types must go through
  // compose_with_promotion.
  switch (a.type) {
    case 1: q[0] = pa[0] + pb[0]; q[1] = pa[1] + pb[1]; n = 2; break;
    case 2: q[0] = pa[0] * pb[0]; n = 1; break;
    case 3: q[0] = pa[0] + pb[0]; n = 1; break;
    case 4: {
      const double c = std::cos(pa[2]), s = std::sin(pa[2]);
      // The translation of b is rotated by a before a's own is added: a = (1, 0, pi/2) with b =
      // (2, 0, 0) gives (1, 2, pi/2).
      q[0] = c * pb[0] - s * pb[1] + pa[0];
      q[1] = s * pb[0] + c * pb[1] + pa[1];
      q[2] = pa[2] + pb[2];
      n = 3;
      break;
    }
    case 5: {
      const double c = std::cos(pa[2]), s = std::sin(pa[2]);
      // Because a acts last, its scale multiplies b's translation as well as b's scale.
      q[0] = pa[3] * (c * pb[0] - s * pb[1]) + pa[0];
      q[1] = pa[3] * (s * pb[0] + c * pb[1]) + pa[1];
      q[2] = pa[2] + pb[2];
      q[3] = pa[3] * pb[3];
      n = 4;
      break;
    }
    case 6: {
      const double *la = pa + 2, *lb = pb + 2;
      // The linear parts multiply as 2 x 2 row-major matrices, a on the left; swapping the
      // operands changes the result.
      q[2] = la[0] * lb[0] + la[1] * lb[2];
      q[3] = la[0] * lb[1] + la[1] * lb[3];
      q[4] = la[2] * lb[0] + la[3] * lb[2];
      q[5] = la[2] * lb[1] + la[3] * lb[3];
      q[0] = la[0] * pb[0] + la[1] * pb[1] + pa[0];
      q[1] = la[2] * pb[0] + la[3] * pb[1] + pa[1];
      n = 6;
      break;
    }
    case 7:
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          q[3 * i + j] = pa[3 * i] * pb[j] + pa[3 * i + 1] * pb[3 + j] + pa[3 * i + 2] * pb[6 + j];
      n = 9;
      break;
    default: break;
  }
  out.type = a.type;
  for (int i = 0; i < n; ++i) out.params[i] = q[i];
  return out;
}

h_matrix_2d& compose_with_promotion(h_matrix_2d& out, const h_matrix_2d& a, const h_matrix_2d& b) {
  // Equal types skip the conversion, so two records sharing an unknown type do not throw here,
  // whereas one unknown type among two different ones throws while being converted, before out is
  // touched.
  if (a.type == b.type) return compose_h_matrix_2d(out, a, b);
  const std::int32_t common = h_matrix_2d_base::common_type(a, b);
  // Local copies keep a and b intact and let out alias either. A scale of 2 with a rotation by
  // pi/2 becomes two similarities and composes to (0, 0, pi/2, 2).
  h_matrix_2d ca, cb;
  convert_h_matrix_2d(ca, a, common);
  convert_h_matrix_2d(cb, b, common);
  return compose_h_matrix_2d(out, ca, cb);
}

void apply_projective_matrix(const double* m, const double* in, double* out) {
  const double x = in[0], y = in[1];
  const double w = m[6] * x + m[7] * y + m[8];
  out[0] = (m[0] * x + m[1] * y + m[2]) / w;
  out[1] = (m[3] * x + m[4] * y + m[5]) / w;
}

std::int32_t HomographyTypeToTransformationType(std::int32_t type, bool flag) {
  // Pure scale and pure rotation have no counterpart in the result codes and fall to the throw.
  switch (type) {
    case 1: return 3;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    // Only the 0 converts back to 7; the 10 is refused by the reverse map.
    case 7: return flag ? 10 : 0;
    default:
      throw std::invalid_argument("HomographyTypeToTransformationType(): unknown input type");
  }
}

std::int32_t TransformationTypeToHomographyType(std::int32_t transformation_type) {
  switch (transformation_type) {
    case 3: return 1;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    // Several codes fold into projective here, so the original code cannot be recovered from the
    // homography type.
    case -1: case 0: case 1: case 2: case 7: case 8: case 9: case 11: return 7;
    default:
      throw std::invalid_argument("TransformationTypeToHomographyType(): unknown input type");
  }
}

}  // namespace panora
