// `h_matrix_2d`: the plane transform record of the aligner, a type code (1 translation,
// 2 scale, 3 rotation, 4 rigid, 5 similarity, 6 affine, 7 projective) and nine parameter slots
// of which the type uses the first `h_matrix_2d_base::parameter_count`. Beside it: the type
// tables, promotion to a common type, exact conversion to a more general type, composition,
// and the maps between homography types and the transformation types of the script result.
//
// Parameter order by type (R(t) the rotation by t radians):
//   1 tx, ty                 x' = x + t
//   2 s                      x' = s x
//   3 t                      x' = R(t) x
//   4 tx, ty, t              x' = R(t) x + t
//   5 tx, ty, t, s           x' = s R(t) x + t
//   6 tx, ty, a, b, c, d     x' = a x + b y + tx, y' = c x + d y + ty
//   7 h00 .. h22 row-major   x' = (h00 x + h01 y + h02) / w, w = h20 x + h21 y + h22
#pragma once

#include <cstdint>

namespace panora {

struct h_matrix_2d {
  std::int32_t type = 7;
  double params[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  // The projective identity.
  h_matrix_2d() = default;
  // A record of the given type holding that type's identity; throws as `identity` does.
  explicit h_matrix_2d(std::int32_t type_code) { identity(type_code); }

  // Copies the type and the type's count of parameters; the other slots of the destination
  // keep what they held (zero for a fresh record). A type outside 1-7 throws
  // std::invalid_argument "h_matrix_2d_base::parameter_count(): Un-recognized homography type".
  h_matrix_2d(const h_matrix_2d& other);
  h_matrix_2d& operator=(const h_matrix_2d& other);

  double* parameters() { return params; }
  const double* parameters() const { return params; }

  // Sets the type and writes its identity parameters; other slots stay. A type outside 1-7
  // throws std::invalid_argument "h_matrix_2d::identity(): Un-recognized homography type"
  // and leaves the record unchanged.
  h_matrix_2d& identity(std::int32_t type_code);

  // Type 7: scales the matrix to determinant 1 (a singular matrix stays); types 1-6 unchanged;
  // other types throw std::invalid_argument "h_matrix_2d::normalize(): Un-recognized homography
  // type".
  void normalize();

  // Maps the point in (x, y) into out (may be in). A type outside 1-7 throws
  // std::invalid_argument "h_matrix_2d::operator(): Un-recognized homography type". The
  // projective division is not guarded.
  void operator()(const double* in, double* out) const;

  // The derivatives of the mapped point at (x, y) = point: j_params receives the 2 x
  // parameter_count Jacobian by the parameters (second row ld_params doubles after the first),
  // j_point the 2 x 2 Jacobian by the point (row stride ld_point). Either may be null; every
  // entry of a requested output is written, the slots between its rows are left alone. The
  // type is checked first: outside 1-7 throws std::invalid_argument "h_matrix_2d::operator():
  // Un-recognized homography type" before anything is written.
  void operator()(const double* point, double* j_params, std::uint64_t ld_params, double* j_point,
                  std::uint64_t ld_point) const;

  // Sets the type and copies that type's parameter count of values into the first slots; the
  // other slots stay. A type outside 1-7 throws the parameter-count error and changes nothing.
  h_matrix_2d& from_parameters(std::int32_t type_code, const double* values);

  // Writes the inverse of h, of h's type, into out (out may be h). When h is singular (scale 0
  // for types 2 and 5, |determinant| <= 1e-8 for types 6 and 7) or its type is outside 1-7,
  // only out's type is written. The projective inverse is scaled to determinant 1. Never throws.
  static void inverse(h_matrix_2d& out, const h_matrix_2d& h);

  // False for a type outside 1-7, for a scale of exactly 0 (types 2 and 5), and for an affine
  // or projective determinant of magnitude at most 1e-8 (or not a number).
  bool is_invertible() const;
};

// The type tables. Each reads only the type and throws std::invalid_argument
// "h_matrix_2d_base::<operation>(): Un-recognized homography type" for a type outside 1-7.
struct h_matrix_2d_base {
  static int parameter_count(std::int32_t type);
  static int parameter_count(const h_matrix_2d& h) { return parameter_count(h.type); }
  static unsigned number_of_minimum_points(std::int32_t type);
  static unsigned number_of_minimum_points(const h_matrix_2d& h) {
    return number_of_minimum_points(h.type);
  }
  static bool need_nonlinear_estimator(std::int32_t type);
  static bool need_nonlinear_estimator(const h_matrix_2d& h) {
    return need_nonlinear_estimator(h.type);
  }

  // The most specific type that holds both; equal types give themselves, any other pair that
  // involves a type outside 1-7 gives 7. Never throws.
  static std::int32_t common_type(std::int32_t a, std::int32_t b);
  static std::int32_t common_type(const h_matrix_2d& a, const h_matrix_2d& b) {
    return common_type(a.type, b.type);
  }

  // Whether a record of the given type converts exactly into the target type.
  static bool is_convertible_to(std::int32_t type, std::int32_t target);
  static bool is_convertible_to(const h_matrix_2d& h, std::int32_t target) {
    return is_convertible_to(h.type, target);
  }
};

// out = h rewritten as the target type when the target differs and can hold it exactly, else
// a copy of h (whose type then shows that nothing was converted). Copying a record of a type
// outside 1-7 throws the parameter-count error after out's type has been written.
h_matrix_2d& convert_h_matrix_2d(h_matrix_2d& out, const h_matrix_2d& h, std::int32_t target);

// out = a o b (b first), both read as a's type; angles are summed without wrapping, the
// projective product is not normalised. A type outside 1-7 writes only out's type. out may
// alias a or b.
h_matrix_2d& compose_h_matrix_2d(h_matrix_2d& out, const h_matrix_2d& a, const h_matrix_2d& b);

// As compose_h_matrix_2d, after converting both operands to their common type when the types
// differ.
h_matrix_2d& compose_with_promotion(h_matrix_2d& out, const h_matrix_2d& a, const h_matrix_2d& b);

// Maps a point (x, y) with a plain row-major 3 x 3 matrix by the projective formula.
void apply_projective_matrix(const double* m, const double* in, double* out);

// Homography type -> transformation type of the script result: 1 -> 3, 4 -> 4, 5 -> 5, 6 -> 6,
// 7 -> 10 with the flag set and 0 with it clear. Others throw std::invalid_argument
// "HomographyTypeToTransformationType(): unknown input type".
std::int32_t HomographyTypeToTransformationType(std::int32_t type, bool flag);

// Transformation type -> homography type: 3 -> 1, 4 -> 4, 5 -> 5, 6 -> 6; -1, 0, 1, 2, 7, 8, 9
// and 11 -> 7. Others (10 included) throw std::invalid_argument
// "TransformationTypeToHomographyType(): unknown input type".
std::int32_t TransformationTypeToHomographyType(std::int32_t transformation_type);

}  // namespace panora
