// Detection and matching of a photograph pair through the host stand-in: two views of 480 x 384
// cut from graf1.png, the second turned by 0.15 rad and scaled by 0.9.
#include <benchmark/benchmark.h>

#include <memory>

#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/aligner/tests/PhotoViews.h"

namespace panora::test {
namespace {

struct pair_fixture {
  // The images hold raw pointers into the pixels of views, so the views must stay in place and
  // unchanged for as long as an aligner uses the images.
  pair_fixture() {
    install_stand_in(4);
    const gray_photo photo = load_photo();
    const view_mapping maps[2] = {{{400, 320}, 1.0, 0.0, 480, 384}, {{410, 312}, 0.9, 0.15, 480, 384}};
    for (int i = 0; i < 2; ++i) {
      views[i] = maps[i].cut(photo);
      images.push_back(alignment_image{views[i].pixels.data(), i, 0, 0, views[i].width,
                                       views[i].height, views[i].width});
    }
  }
  view views[2];
  std::vector<alignment_image> images;
  alignment_options options;
};

// Built on first use and shared by both benchmarks, so the photograph is loaded and cut once,
// outside the timed loops.
pair_fixture& fixture() {
  static pair_fixture f;
  return f;
}

void BM_DetectPhotoPair(benchmark::State& state) {
  pair_fixture& f = fixture();
  std::uint64_t features = 0;
  for (auto _ : state) {
    // A fresh aligner for each iteration means that its construction and destruction are timed
    // along with the detection. The counter reports the sum over both frames from the last
    // iteration.
    MultiViewAligner a(MultiViewAligner::Settings{}, IntRect{0, 0, 384, 480}, &f.options);
    a.DetectFeatures(f.images);
    features = a.frames[0]->feature_count() + a.frames[1]->feature_count();
  }
  state.counters["features"] = double(features);
}

void BM_MatchPhotoPair(benchmark::State& state) {
  pair_fixture& f = fixture();
  MultiViewAligner a(MultiViewAligner::Settings{}, IntRect{0, 0, 384, 480}, &f.options);
  // Detection runs once before the loop, so its cost stays out of the matching time.
  a.DetectFeatures(f.images);
  std::uint64_t matches = 0;
  for (auto _ : state) {
    // Drops the pairs of the previous iteration so that each MatchFeatures call starts from an
    // empty list; the clearing itself is timed.
    a.pairs.clear();
    a.MatchFeatures();
    matches = a.pairs[0][0]->match_count();
  }
  state.counters["matches"] = double(matches);
}

BENCHMARK(BM_DetectPhotoPair)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchPhotoPair)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace panora::test

BENCHMARK_MAIN();
