// Time of one alignment of graf1.png with its second view (ProjectiveView.h), through the
// library's entry, beside an OpenCV 4.6 pipeline on the same pair (SIFT features and
// descriptors, ratio-test matching, findHomography with RANSAC) in the same run. OpenCV is a
// peer for timing only; nothing here compares results. Counters: the seconds per alignment of
// each and their ratio (panora / OpenCV).
#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "alignment/entry/Align.h"
#include "alignment/entry/tests/ProjectiveView.h"

namespace {

using clock_type = std::chrono::steady_clock;

void BM_AlignGraf1Pair(benchmark::State& state) {
  using namespace panora;
  if (start_alignment_library() != kAlignSucceeded) {
    state.SkipWithError("the host offers no suites");
    return;
  }
  const test::gray_photo photo = test::load_photo();
  const test::projective_view view = test::graf1_second_view();
  std::vector<std::uint8_t> second = view.render(photo);

  cv::Mat a(photo.height, photo.width, CV_8UC1, const_cast<std::uint8_t*>(photo.pixels.data()));
  cv::Mat b(view.height, view.width, CV_8UC1, second.data());
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  cv::BFMatcher matcher(cv::NORM_L2);

  // Both pipelines once before timing (first-use set-up of either library stays out).
  bool warm = false;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      alignment_session s;
      s.add_image(photo.pixels.data(), photo.width, photo.height);
      s.add_image(second.data(), view.width, view.height);
      benchmark::DoNotOptimize(s.align_images({}).code);
      std::vector<cv::KeyPoint> k;
      cv::Mat d;
      sift->detectAndCompute(a, cv::noArray(), k, d);
      warm = true;
      state.ResumeTiming();
    }
    const auto t0 = clock_type::now();
    alignment_session session;
    session.add_image(photo.pixels.data(), photo.width, photo.height);
    session.add_image(second.data(), view.width, view.height);
    const align_outcome out = session.align_images({});
    benchmark::DoNotOptimize(out.text.data());
    const auto t1 = clock_type::now();

    std::vector<cv::KeyPoint> ka, kb;
    cv::Mat da, db;
    sift->detectAndCompute(a, cv::noArray(), ka, da);
    sift->detectAndCompute(b, cv::noArray(), kb, db);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(db, da, knn, 2);
    std::vector<cv::Point2f> pa, pb;
    for (const auto& m : knn)
      if (m.size() == 2 && m[0].distance < 0.75f * m[1].distance) {
        pb.push_back(kb[std::size_t(m[0].queryIdx)].pt);
        pa.push_back(ka[std::size_t(m[0].trainIdx)].pt);
      }
    cv::Mat h = pa.size() >= 4 ? cv::findHomography(pb, pa, cv::RANSAC, 3.0) : cv::Mat();
    benchmark::DoNotOptimize(h.data);
    const auto t2 = clock_type::now();

    if (out.code != kAlignSucceeded) {
      state.SkipWithError("the alignment failed");
      break;
    }
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  if (n > 0) {
    state.counters["panora_s"] = ours / n;
    state.counters["opencv_s"] = theirs / n;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  }
  end_alignment_library();
}
BENCHMARK(BM_AlignGraf1Pair)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
