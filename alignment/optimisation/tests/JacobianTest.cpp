// The analytic Jacobian of every frame kind against central differences of the residuals, and
// the adjuster's own forward differences against both.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "alignment/optimisation/tests/BundleTestSupport.h"

namespace panora::test {
namespace {

// Builds small synthetic adjustment problems, one for each listed combination of frame class, type
// number and build option, and reduces each to error figures that a single parameterised test
// bounds. Every case is stored as a closure, so listing the cases constructs no adjuster; running
// the closure builds a fresh one and passes it to compare. There the central differences act as
// the reference, and the Jacobian read back from the adjuster is measured against them, first in
// its default mode and then with the analytic path switched off where the adjuster has that
// switch.
struct jacobian_errors {
  double analytic = 0;  // analytic vs central differences
  // Stays 0 for an adjuster without use_analytic_jacobian, and the test's upper bound then holds
  // trivially.
  double forward = 0;   // the adjuster's forward differences vs central differences
  std::uint64_t columns = 0;
};

template <class Adjuster> jacobian_errors compare(Adjuster& a) {
  jacobian_errors e;
  const std::uint64_t n = a.parameter_count(), m = a.residual_count();
  dense_vector<double> x = parameters_of(a.parameters, n), f(m);
  dense_matrix<double> oracle = central_differences(a, x);
  // compute_jacobian takes the residuals that belong to x, so evaluate has to fill f at x first.
  a.evaluate(x, f);
  a.compute_jacobian(x, f);
  e.analytic = relative_difference(jacobian_rows(a), oracle);
  // Decided at compile time, so an adjuster type without the switch still compiles and skips this
  // pass. The oracle is reused because x has not moved.
  if constexpr (requires { a.use_analytic_jacobian; }) {
    a.use_analytic_jacobian = false;
    a.evaluate(x, f);
    a.compute_jacobian(x, f);
    e.forward = relative_difference(jacobian_rows(a), oracle);
  }
  e.columns = n;
  return e;
}

template <class Frame> std::function<jacobian_errors()> sphere(std::int32_t type, bool incremental) {
  // The arguments are captured by value since the closure runs long after this call has returned.
  return [=] {
    sparse_bundle_adjuster2<Frame> a;
    scene_observations obs;
    build_sphere_problem(a, type, 3, 14, incremental, 3.0, false, obs);
    return compare(a);
  };
}

template <class Frame> std::function<jacobian_errors()> plane(std::int32_t type) {
  return [=] {
    sparse_bundle_adjuster2<Frame> a;
    scene_observations obs;
    build_plane_problem(a, type, 3, 10, 3.0, obs);
    return compare(a);
  };
}

std::function<jacobian_errors()> reference_relative(std::int32_t type, bool incremental,
                                                    std::uint64_t reference) {
  return [=] {
    sparse_bundle_adjuster a;
    // Set before the build, so that the problem is set up with the chosen reference already in
    // place.
    a.reference_frame = reference;
    scene_observations obs;
    build_sphere_problem(a, type, 3, 14, incremental, 3.0, false, obs);
    return compare(a);
  };
}

struct kind_case {
  std::string name;
  std::function<jacobian_errors()> run;
};

using robust_pinhole = huber_frame<camera_model>;
using robust_radial = huber_frame<camera_model_rd2>;

std::vector<kind_case> cases() {
  std::vector<kind_case> c;
  for (int t = 0; t <= 9; ++t) {
    c.push_back({"pinhole_type" + std::to_string(t), sphere<camera_model>(t, false)});
    c.push_back({"pinhole_incremental_type" + std::to_string(t), sphere<camera_model>(t, true)});
    c.push_back({"robust_pinhole_type" + std::to_string(t), sphere<robust_pinhole>(t, true)});
  }
  for (int t : {10, 11, 16, 17, 26, 27, 28, 29}) {
    c.push_back({"radial_type" + std::to_string(t), sphere<camera_model_rd2>(t, true)});
    c.push_back({"robust_radial_type" + std::to_string(t), sphere<robust_radial>(t, true)});
  }
  for (int t = 0; t <= 4; ++t) {
    c.push_back({"fisheye_lens_type" + std::to_string(t), sphere<fisheye_lens_frame>(t, true)});
    c.push_back({"robust_fisheye_lens_type" + std::to_string(t),
                 sphere<huber_frame<fisheye_lens_frame>>(t, true)});
  }
  c.push_back({"planar", plane<homography_frame>(0)});
  c.push_back({"robust_planar", plane<huber_frame<homography_frame>>(0)});
  c.push_back({"robust_planar_radial_type22", plane<huber_frame<homography_frame_rd2>>(22)});
  c.push_back({"robust_planar_radial_type23", plane<huber_frame<homography_frame_rd2>>(23)});
  c.push_back({"planar_radial_type23", plane<homography_frame_rd2>(23)});
  for (int t : {0, 3, 4, 7, 9}) {
    c.push_back({"reference_relative_type" + std::to_string(t), reference_relative(t, true, 1)});
    c.push_back({"reference_relative_rodrigues_type" + std::to_string(t),
                 reference_relative(t, false, 0)});
  }
  return c;
}

class FrameKindJacobian : public ::testing::TestWithParam<kind_case> {};

TEST_P(FrameKindJacobian, AnalyticMatchesFiniteDifferences) {
  const jacobian_errors e = GetParam().run();
  // With no columns there would be nothing to compare and both error bounds would pass.
  EXPECT_GT(e.columns, 0u);
  EXPECT_LT(e.analytic, 1e-5);
  // The looser bound reflects the method: a one-sided difference has an error proportional to the
  // step, a central one to its square.
  EXPECT_LT(e.forward, 2e-2);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(EveryFrameKind, FrameKindJacobian, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace panora::test
