// The small routines: point normalisation and fisheye unprojection, the fixed-size vector
// operations, spherical angles, the binomial coefficient and lens counts, and the homography
// normalisation and identities. Expected values are worked out by hand or by brute force here.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "alignment/linalg/HomographyNormalisation.h"
#include "alignment/linalg/PointNormalisation.h"
#include "alignment/linalg/SmallNumerics.h"
#include "alignment/linalg/SmallVectors.h"
#include "alignment/linalg/SphericalAngles.h"

namespace panora {
namespace {

constexpr double kPi = 3.141592653589793;

// The result points into the caller's arrays, so the vector passed in must outlive it and must not
// be resized meanwhile; the tests therefore keep their points in named locals.
std::vector<const double*> refs(const std::vector<std::array<double, 2>>& points) {
  std::vector<const double*> out;
  for (const auto& p : points) out.push_back(p.data());
  return out;
}

// The three refusals differ in what they write. An empty list leaves the outputs at their starting
// 7, while a single point still stores its centroid, together with scale 0, before false is
// returned.
TEST(NormalizePoints, EmptyAndCoincidentPointsAreRefused) {
  double cx = 7, cy = 7, scale = 7;
  EXPECT_FALSE(normalize_points({}, cx, cy, scale));
  EXPECT_EQ(cx, 7);
  EXPECT_EQ(scale, 7);

  const std::vector<std::array<double, 2>> one = {{3, -4}};
  const auto one_refs = refs(one);
  EXPECT_FALSE(normalize_points(one_refs, cx, cy, scale));
  EXPECT_EQ(cx, 3);
  EXPECT_EQ(cy, -4);
  EXPECT_EQ(scale, 0);

  // Three equal points have a mean distance of 0 from their centroid, so no finite scale could
  // bring that mean to the square root of 2.
  const std::vector<std::array<double, 2>> same = {{1, 1}, {1, 1}, {1, 1}};
  const auto same_refs = refs(same);
  EXPECT_FALSE(normalize_point_list(same_refs, cx, cy, scale));
}

// The centroid is (2, 5) and both points lie 1 away from it, so the mean distance is 1 and the
// scale is sqrt(2) / 1.
TEST(NormalizePoints, TwoPointsTwoApart) {
  const std::vector<std::array<double, 2>> points = {{1, 5}, {3, 5}};
  const auto r = refs(points);
  double cx, cy, scale;
  ASSERT_TRUE(normalize_points(r, cx, cy, scale));
  EXPECT_EQ(cx, 2);
  EXPECT_EQ(cy, 5);
  EXPECT_DOUBLE_EQ(scale, std::sqrt(2.0));
}

TEST(NormalizePoints, NormalisedPointsHaveMeanDistanceRootTwo) {
  const std::vector<std::array<double, 2>> points = {{10, 3}, {-4, 8}, {0, 0}, {250, 99}, {7, -60}};
  const auto r = refs(points);
  double cx, cy, scale;
  ASSERT_TRUE(normalize_points(r, cx, cy, scale));
  double sx = 0, sy = 0, mean_distance = 0;
  for (const auto& p : points) {
    const double x = scale * (p[0] - cx), y = scale * (p[1] - cy);
    sx += x;
    sy += y;
    // Each distance is divided by the point count before it is added, so the finished sum is
    // already the mean.
    mean_distance += std::hypot(x, y) / points.size();
  }
  EXPECT_NEAR(sx, 0, 1e-12);
  EXPECT_NEAR(sy, 0, 1e-12);
  EXPECT_NEAR(mean_distance, std::sqrt(2.0), 1e-14);
}

TEST(FisheyeUnproject, CentreNeighbourhoodMapsToTheAxis) {
  const double lens[3] = {0, 0, 300};
  const double centre[2] = {100, 50};
  double x = 9, y = 9;
  // Both offsets are 0.0009, which makes the radial distance about 0.00127. Getting the axis here
  // shows that 0.001 is compared with each coordinate and not with the radius. The starting 9s
  // prove that the zeros are really written.
  fisheye_unproject(100.0009, 50.0009, lens, centre, x, y, 1.4);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // At 0.001 in one coordinate the point is mapped.
  fisheye_unproject(100.001, 50, lens, centre, x, y, 1.4);
  EXPECT_GT(x, 0);
  EXPECT_EQ(y, 0);
}

TEST(FisheyeUnproject, EquidistantLensAndAngleLimit) {
  // r = 300 t: a point at radius 150 has t = 0.5 and lands at tan(0.5) along its direction.
  const double lens[3] = {0, 0, 300};
  const double centre[2] = {0, 0};
  double x, y;
  // The offset (90, 120) has length 150 and direction (0.6, 0.8), which gives the two factors in
  // the expected values.
  fisheye_unproject(90, 120, lens, centre, x, y, 1.4);
  EXPECT_NEAR(x, 0.6 * std::tan(0.5), 1e-15);
  EXPECT_NEAR(y, 0.8 * std::tan(0.5), 1e-15);
  // Radius 600 would be t = 2; the limit 1.2 takes over, in the same direction.
  fisheye_unproject(-600, 0, lens, centre, x, y, 1.2);
  // The limit must stay below a quarter turn: tan(2) is negative, so an unlimited angle would put
  // this point on the positive x side, opposite to where it was seen.
  EXPECT_NEAR(x, -std::tan(1.2), 1e-14);
  EXPECT_EQ(y, 0);
}

TEST(SmallVectors, ThreeVectorAndMatrixOperations) {
  const double a[3] = {1, 2, 3}, b[3] = {-2, 0.5, 4};
  double out[3];
  cross_product(a, b, out);
  EXPECT_EQ(out[0], 2 * 4 - 3 * 0.5);
  EXPECT_EQ(out[1], 3 * -2 - 1 * 4);
  EXPECT_EQ(out[2], 1 * 0.5 - 2 * -2);
  // The cross product is (6.5, -10, 4.5), and 6.5 - 20 + 13.5 cancels to 0. All of these values
  // are exact in binary, so exact comparison is fine.
  EXPECT_EQ(dot3(out, a), 0);
  EXPECT_EQ(squared_length(a), 14);
  EXPECT_EQ(length3(a), std::sqrt(14.0));
  scale_vector(a, -2, out);
  EXPECT_EQ(out[2], -6);

  // The matrix is row-major and the vector multiplies from the left, so each result runs down a
  // column: the first is 1*1 + 2*4 + 3*7 = 30.
  const double m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  vector_times_matrix3(a, m, out);
  EXPECT_EQ(out[0], 1 + 8 + 21);
  EXPECT_EQ(out[1], 2 + 10 + 24);
  EXPECT_EQ(out[2], 3 + 12 + 27);
  double rows[3];
  vector_times_matrix_rows(a, m, 3, 3, rows);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i], out[i]);
  // The last argument is added to the dot product: column 1 is (2, 5, 8), which gives 36, plus
  // 0.5.
  EXPECT_EQ(column_dot3(m, 1, a, 0.5), 2 + 10 + 24 + 0.5);
  first_column3(m, out);
  EXPECT_EQ(out[2], 7);
  negated_column3(m, 2, out);
  EXPECT_EQ(out[1], -6);

  double t[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  transpose3x3_in_place(t);
  EXPECT_EQ(t[1], 4);
  EXPECT_EQ(t[5], 8);
}

TEST(SmallVectors, SixByThreeTransposesAndNorms) {
  double in[18], out[18];
  // Each entry holds its own index, so a wrong value in the output tells which element was copied
  // instead.
  for (int i = 0; i < 18; ++i) in[i] = i;
  transpose_3x6(in, out);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out[3 * i + j], in[6 * j + i]);
  double sq[36];
  for (int i = 0; i < 36; ++i) sq[i] = i;
  transpose6x6_in_place(sq);
  EXPECT_EQ(sq[1], 6);
  EXPECT_EQ(sq[35], 35);

  const double values[4] = {3, 4, 12, 0};
  EXPECT_EQ(euclidean_norm(0, values), 0);
  EXPECT_EQ(euclidean_norm(3, values), 13);
  const double six_a[6] = {1, 1, 1, 1, 1, 1}, six_b[6] = {1, 2, 3, 4, 5, 6};
  // The products add up to 21, and the trailing -1 is an offset added to them.
  EXPECT_EQ(dot6(six_a, six_b, -1), 20);

  // Two columns of three rows into a leading dimension of 5.
  const double col[6] = {1, 2, 3, 4, 5, 6};
  double wide[10] = {};
  copy_column_major(col, 3, 2, wide, 5);
  // The second column starts at index 5, the leading dimension, and not at 3. Index 3 lies in the
  // gap below the first column and keeps its 0.
  EXPECT_EQ(wide[2], 3);
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(wide[5], 4);
}

TEST(SmallVectors, TwoVectorOperations) {
  double p[2] = {6, -3};
  const double q[2] = {2, 3};
  double out[2];
  divide2(p, q, out);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], -1);
  divide2(p, 3.0, out);
  EXPECT_EQ(out[1], -1);
  difference2(p, q, out);
  EXPECT_EQ(out[0], 4);
  sum2(p, q, out);
  EXPECT_EQ(out[1], 0);
  // From here p itself changes, first to (8, 0) and then to (4, 0), so the checks that need the
  // original (6, -3) have to come before this call.
  add_assign2(p, q);
  EXPECT_EQ(p[0], 8);
  divide_point2(p, 2);
  EXPECT_EQ(p[0], 4);
  // The same four numbers are read in both storage orders. By rows the first result is 1*2 + 2*3 =
  // 8, by columns it is 1*2 + 3*3 = 11, so a mix-up of the two functions shows.
  const double m[4] = {1, 2, 3, 4};
  matrix2_times_vector2(m, q, out);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 18);
  matrix2_column_major_times_vector2(m, q, out);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], 16);
  negated2(q, out);
  EXPECT_EQ(out[1], -3);
  float f[3] = {2, 4, 6};
  divide_in_place(f, 3, 2.0f);
  EXPECT_EQ(f[2], 3.0f);
}

// Angles are in radians, with elevation measured from the xy plane and azimuth from the +x axis:
// (-1, 0, 1) has radius sqrt(2), elevation pi/4 and azimuth pi.
struct SphericalCase {
  double x, y, z;
  double radius, elevation, azimuth;
};

void PrintTo(const SphericalCase& c, std::ostream* os) {
  *os << "(" << c.x << ", " << c.y << ", " << c.z << ")";
}

class CartesianToSpherical : public ::testing::TestWithParam<SphericalCase> {};

TEST_P(CartesianToSpherical, RadiusAndAngles) {
  const SphericalCase c = GetParam();
  double elevation = 9, azimuth = 9;
  EXPECT_DOUBLE_EQ(cartesian_to_spherical(c.x, c.y, c.z, elevation, azimuth), c.radius);
  // The pole cases expect the literal 1.5707963267949, which differs from kPi / 2 by more than the
  // 4 units in the last place allowed here. Replacing it with kPi / 2 in the table or in the
  // routine alone would fail this check.
  EXPECT_DOUBLE_EQ(elevation, c.elevation);
  EXPECT_DOUBLE_EQ(azimuth, c.azimuth);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CartesianToSpherical,
    ::testing::Values(SphericalCase{0, 0, 1, 1, 1.5707963267949, 0},
                      SphericalCase{0, 0, -2, 2, -1.5707963267949, 0},
                      SphericalCase{1e-7, 0, 1, std::sqrt(1 + 1e-14), 1.5707963267949, 0},  // within the pole test
                      SphericalCase{1, 1, 0, std::sqrt(2.0), 0, kPi / 4},
                      SphericalCase{-1, 0, 1, std::sqrt(2.0), kPi / 4, kPi}));

TEST(CartesianToSphericalEdges, OriginGivesNanElevationWithoutError) {
  double elevation, azimuth;
  EXPECT_EQ(cartesian_to_spherical(0, 0, 0, elevation, azimuth), 0);
  EXPECT_TRUE(std::isnan(elevation));
  EXPECT_EQ(azimuth, 0);
}

// The window is [centre - pi, centre + pi), so with centre 0 both -pi and pi come out as -pi.
// Around 10 it starts near 6.86; 0.25 plus one turn is 6.53 and still too low, so two turns are
// added.
TEST(WrapAngleNear, FoldsIntoTheHalfOpenWindow) {
  EXPECT_DOUBLE_EQ(wrap_angle_near(3.5, 0), 3.5 - 2 * kPi);
  EXPECT_EQ(wrap_angle_near(-kPi, 0), -kPi);
  EXPECT_EQ(wrap_angle_near(kPi, 0), -kPi);
  EXPECT_DOUBLE_EQ(wrap_angle_near(0.25, 10), 0.25 + 4 * kPi);
  EXPECT_NEAR(wrap_angle_near(1000.0, 0), 1000.0 - 159 * 2 * kPi, 1e-10);
}

// Near 1e300 neighbouring doubles are much further apart than 2 pi, so subtracting one turn at a
// time would never change the value and a loop doing so would not end. For the same reason a
// centre of 1e300 is only required to give a finite result.
TEST(WrapAngleNear, ExtremeInputsReturnInsteadOfLooping) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(wrap_angle_near(inf, 0), inf);
  EXPECT_TRUE(std::isnan(wrap_angle_near(std::nan(""), 0)));
  const double folded = wrap_angle_near(1e300, 0);
  EXPECT_GE(folded, -kPi);
  EXPECT_LT(folded, kPi);
  EXPECT_TRUE(std::isfinite(wrap_angle_near(0, 1e300)));
}

// The new longitude is folded to within half a turn of the current mean before it is added. Here
// -3.1 becomes about 3.183 and the mean is pi; averaging the raw values would give 0, on the
// opposite side of the sphere.
TEST(AccumulateSphericalMean, LongitudesStayTogetherAcrossTheSeam) {
  double sum[2] = {3.1, 0.2};
  std::uint64_t count = 1;
  const double pair[2] = {-3.1, 0.4};
  accumulate_spherical_mean(sum, pair, count);
  EXPECT_EQ(count, 2u);
  EXPECT_DOUBLE_EQ(sum[0], 3.1 + (-3.1 + 2 * kPi));
  EXPECT_DOUBLE_EQ(sum[1], 0.6);
  EXPECT_NEAR(sum[0] / count, kPi, 1e-12);

  // This is the mirrored case: the running mean is negative, so 3.1 is moved down by a turn to
  // about -3.183.
  double other[2] = {-3.1, 0};
  std::uint64_t n = 1;
  const double near_seam[2] = {3.1, 0};
  accumulate_spherical_mean(other, near_seam, n);
  EXPECT_DOUBLE_EQ(other[0], -3.1 + 3.1 - 2 * kPi);

  double plain[2] = {0.5, 0};
  std::uint64_t m = 1;
  const double close[2] = {0.7, 0};
  accumulate_spherical_mean(plain, close, m);
  EXPECT_DOUBLE_EQ(plain[0], 1.2);

  // An empty sum takes the first pair as it is (no mean to divide by zero for).
  double empty[2] = {0, 0};
  std::uint64_t none = 0;
  const double first[2] = {-3.0, 0.1};
  accumulate_spherical_mean(empty, first, none);
  EXPECT_EQ(empty[0], -3.0);
  EXPECT_EQ(empty[1], 0.1);
  EXPECT_EQ(none, 1u);
}

TEST(BinomialCoefficient, TableAndLimits) {
  struct Case {
    std::uint64_t n, k, expected;
  };
  // 67 choose 33 still fits in 64 bits, but multiplying up to it before dividing does not, so this
  // row catches overflow in an intermediate product. With k greater than n the result is 0.
  const Case cases[] = {{0, 0, 1},   {7, 0, 1},     {7, 7, 1},   {5, 2, 10},  {5, 3, 10},
                        {10, 4, 210}, {52, 5, 2598960}, {3, 5, 0}, {1000, 3, 166167000},
                        {62, 31, 465428353255261088ull}, {67, 33, 14226520737620288370ull}};
  for (const Case& c : cases)
    EXPECT_EQ(binomial_coefficient(c.n, c.k), c.expected) << c.n << " choose " << c.k;
  // Too large for 64 bits: saturates instead of wrapping.
  EXPECT_EQ(binomial_coefficient(100, 50), std::numeric_limits<std::uint64_t>::max());
}

TEST(LensParameterCounts, PerLensType) {
  struct Case {
    int type, a_frame, a_shared, b_frame, b_shared, per_frame, shared;
  };
  // The last two columns are the sums of the group columns, per frame and shared: type 1 has 3 + 2
  // = 5 per frame. Types outside 0 to 4, such as 5 and -1, count as 0 and raise no error.
  const Case cases[] = {{0, 3, 0, 0, 0, 3, 0}, {1, 3, 0, 2, 0, 5, 0}, {2, 3, 0, 0, 2, 3, 2},
                        {3, 0, 3, 0, 0, 0, 3}, {4, 0, 3, 0, 2, 0, 5}, {5, 0, 0, 0, 0, 0, 0},
                        {-1, 0, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(lens_group_a_per_frame(c.type), c.a_frame) << c.type;
    EXPECT_EQ(lens_group_a_shared(c.type), c.a_shared) << c.type;
    EXPECT_EQ(lens_group_b_per_frame(c.type), c.b_frame) << c.type;
    EXPECT_EQ(lens_group_b_shared(c.type), c.b_shared) << c.type;
    EXPECT_EQ(lens_per_frame_parameter_count(c.type), c.per_frame) << c.type;
    EXPECT_EQ(lens_shared_parameter_count(c.type), c.shared) << c.type;
  }
}

TEST(Align16, RoundsUpToSixteen) {
  EXPECT_EQ(align16(0), 0u);
  EXPECT_EQ(align16(1), 16u);
  EXPECT_EQ(align16(16), 16u);
  EXPECT_EQ(align16(17), 32u);
}

// Cofactor expansion along the first row of a row-major 3 x 3 matrix.
double determinant(const double* h) {
  return h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
         h[2] * (h[3] * h[7] - h[4] * h[6]);
}

TEST(HomographyNormalisation, ProjectiveMatricesEndWithDeterminantOne) {
  double eight[9] = {2, 0, 0, 0, 2, 0, 0, 0, 2};
  normalize_homography_parameters(7, eight);
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(eight[i], i % 4 == 0 ? 1 : 0);

  // The determinant is -8 and its real cube root -2, so dividing by it also flips the signs and
  // gives the identity. A cube root of the absolute value would leave a determinant of -1.
  double minus_eight[9] = {-2, 0, 0, 0, -2, 0, 0, 0, -2};
  normalize_homography_parameters(7, minus_eight);
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(minus_eight[i], i % 4 == 0 ? 1 : 0);

  double general[9] = {1.2, 0.3, 40, -0.1, 0.8, -7, 1e-4, 2e-4, 1.1};
  const double before[9] = {1.2, 0.3, 40, -0.1, 0.8, -7, 1e-4, 2e-4, 1.1};
  normalize_homography_parameters(7, general);
  EXPECT_NEAR(determinant(general), 1, 1e-12);
  // Same projective map: every entry scaled by one factor.
  for (int i = 1; i < 9; ++i) EXPECT_NEAR(general[i] / general[0], before[i] / before[0], 1e-12);
}

TEST(HomographyNormalisation, SingularAndSimplerTypesStayUnchanged) {
  // The second row is twice the first, so the determinant is 0 and no factor can bring it to 1.
  double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  const double copy[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  normalize_homography_parameters(7, singular);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(singular[i], copy[i]);

  for (int type = 1; type <= 6; ++type) {
    double p[9] = {0, 0, 0, 5, 6, 7, 8, 9, 10};  // a scale of 0 included
    normalize_homography_parameters(type, p);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[3], 5);
  }
}

TEST(HomographyNormalisation, UnknownTypesThrowTheirTexts) {
  double p[9] = {};
  // The values 0 and 8 lie just outside the valid range 1 to 7. Each call has its own try block,
  // so a missing exception from the first does not keep the second from being checked.
  for (int type : {0, 8, -3}) {
    try {
      normalize_homography_parameters(type, p);
      ADD_FAILURE() << type;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "h_matrix_2d::normalize(): Un-recognized homography type");
    }
    try {
      identity_homography_parameters(type, p);
      ADD_FAILURE() << type;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "h_matrix_2d::identity(): Un-recognized homography type");
    }
  }
}

TEST(HomographyNormalisation, IdentityPerTypeWritesOnlyItsParameters) {
  const std::vector<std::vector<double>> expected = {
      {0, 0}, {1}, {0}, {0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (int type = 1; type <= 7; ++type) {
    double p[9];
    // The -5 fill marks untouched entries: any slot past the end of the type's expected list must
    // still hold it, which catches a write beyond that type's parameters.
    for (double& v : p) v = -5;
    identity_homography_parameters(type, p);
    const auto& e = expected[type - 1];
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(p[i], i < e.size() ? e[i] : -5) << type << " " << i;
  }
}

}  // namespace
}  // namespace panora
