// Time of one Levenberg-Marquardt iteration of a rotation-group bundle adjustment (robust
// pinhole cameras, one focal length and a rotation per frame) as the numbers of frames and
// points grow: Jacobian and normal equations, scaling and gradient, the damping search with
// its Schur-complement solves, and one trial evaluation.
#include <benchmark/benchmark.h>

#include "alignment/optimisation/tests/BundleTestSupport.h"

namespace panora::test {
namespace {

void BM_BundleIteration(benchmark::State& state) {
  const std::uint64_t frames = std::uint64_t(state.range(0));
  const std::uint64_t points = std::uint64_t(state.range(1));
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
  state.counters["frames"] = double(frames);
  state.counters["points"] = double(points);
  state.counters["observations"] = double(a.observation_total);
  state.counters["parameters"] = double(n);
}

BENCHMARK(BM_BundleIteration)
    ->ArgsProduct({{4, 8, 16, 32}, {100, 400, 1600}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace panora::test

BENCHMARK_MAIN();
