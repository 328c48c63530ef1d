// Time of one Levenberg-Marquardt iteration of a rotation-group bundle adjustment (robust
// pinhole cameras, one focal length and a rotation per frame) against the number of points, at
// 4 and at 16 frames: Jacobian and normal equations, scaling and gradient, the damping search
// with its Schur-complement solves, and one trial evaluation. Each family ends with the fit of
// the times to a line through 0 in the points ("_BigO", with its relative deviation "_RMS"): an
// iteration costs time in proportion to the points, beyond a part that depends on the frames
// only (the reduced camera system). The library's LAPACK is its own, on the caller's thread
// (linalg/CMakeLists.txt).
#include <benchmark/benchmark.h>

#include <string>

#include "alignment/optimisation/tests/BundleTestSupport.h"

namespace panora::test {
namespace {

void BM_BundleIteration(benchmark::State& state, std::uint64_t frames) {
  const std::uint64_t points = std::uint64_t(state.range(0));
  sparse_bundle_adjuster2<huber_frame<camera_model>> a;
  scene_observations obs;
  build_sphere_problem(a, 7, frames, points, true, 0.5, true, obs);
  const std::uint64_t n = a.parameter_count(), m = a.residual_count();
  dense_vector<double> x = parameters_of(a.parameters, n), f(m), norms(n), g(n), step(n),
      trial(n), trial_f(m), diag(n);
  a.evaluate(x, f);
  for (auto _ : state) {
    a.compute_jacobian(x, f);
    a.column_norms(norms);
    for (std::uint64_t k = 0; k < n; ++k) diag[k] = norms[k] == 0 ? 1 : norms[k];
    a.gradient(f, g);
    double par = 0;
    a.lm_parameter(diag, g, 1.0, par, step);
    for (std::uint64_t k = 0; k < n; ++k) step[k] = -step[k];
    a.plus(x, step, trial);
    a.evaluate(trial, trial_f);
    benchmark::DoNotOptimize(trial_f.data());
  }
  state.SetComplexityN(std::int64_t(points));
  state.counters["frames"] = double(frames);
  state.counters["observations"] = double(a.observation_total);
  state.counters["parameters"] = double(n);
}

}  // namespace
}  // namespace panora::test

int main(int argc, char** argv) {
  for (std::uint64_t frames : {4, 16})
    benchmark::RegisterBenchmark(("BM_BundleIteration/frames:" + std::to_string(frames)).c_str(),
                                 panora::test::BM_BundleIteration, frames)
        ->ArgName("points")
        ->Arg(400)
        ->Arg(1600)
        ->Arg(6400)
        ->Arg(25600)
        ->Complexity(benchmark::oN)
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
