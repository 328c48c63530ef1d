// The alignment of graf1.png with each of its perfect pairs (PerfectPairs.h: views warped by
// known homographies) through the library's entry, beside an OpenCV 4.6 pipeline on the same
// pair in the same run (SIFT features and descriptors at full size, ratio-test matching,
// findHomography with RANSAC). OpenCV is a peer to compare with, nothing more. Counters per
// pair: the seconds per alignment of each, and the mean distance in pixels between where each
// answer and the exact homography put the view's corners.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "alignment/entry/Align.h"
#include "alignment/entry/ResultText.h"
#include "alignment/entry/tests/PerfectPairs.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace panora;
using namespace panora::test;

// The view-to-photograph homography of the library's answer (the photograph first), or
// nothing when the answer holds no transform for the view.
bool library_answer(const align_outcome& out, const perfect_pair& pair, homography3& h) {
  if (out.code != kAlignSucceeded) return false;
  return second_image_homography(read_result_text(out.text), pair.width, pair.height, h);
}

// OpenCV's answer; its keypoints count from pixel centres, ours from the top-left corner.
bool opencv_answer(const cv::Mat& photo, const cv::Mat& view, cv::SIFT& sift, homography3& h) {
  std::vector<cv::KeyPoint> kp, kv;
  cv::Mat dp, dv;
  sift.detectAndCompute(photo, cv::noArray(), kp, dp);
  sift.detectAndCompute(view, cv::noArray(), kv, dv);
  std::vector<std::vector<cv::DMatch>> knn;
  cv::BFMatcher(cv::NORM_L2).knnMatch(dv, dp, knn, 2);
  std::vector<cv::Point2f> on_photo, on_view;
  const cv::Point2f half(0.5f, 0.5f);
  for (const auto& m : knn)
    if (m.size() == 2 && m[0].distance < 0.75f * m[1].distance) {
      on_view.push_back(kv[std::size_t(m[0].queryIdx)].pt + half);
      on_photo.push_back(kp[std::size_t(m[0].trainIdx)].pt + half);
    }
  if (on_photo.size() < 4) return false;
  const cv::Mat found = cv::findHomography(on_view, on_photo, cv::RANSAC, 3.0);
  if (found.empty()) return false;
  for (int k = 0; k < 9; ++k) h.m[k] = found.ptr<double>()[k];
  return true;
}

void BM_AlignPerfectPair(benchmark::State& state) {
  if (start_alignment_library() != kAlignSucceeded) {
    state.SkipWithError("the host offers no suites");
    return;
  }
  const gray_photo photo = load_photo();
  const perfect_pair pair = perfect_pairs().at(std::size_t(state.range(0)));
  state.SetLabel(pair.name);
  std::vector<std::uint8_t> view = pair.render(photo);
  cv::Mat a(photo.height, photo.width, CV_8UC1, const_cast<std::uint8_t*>(photo.pixels.data()));
  cv::Mat b(pair.height, pair.width, CV_8UC1, view.data());
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();

  double ours = 0, theirs = 0, our_error = 0, their_error = 0;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    alignment_session session;
    session.add_image(photo.pixels.data(), photo.width, photo.height);
    session.add_image(view.data(), pair.width, pair.height);
    const align_outcome out = session.align_images({});
    const auto t1 = clock_type::now();
    homography3 theirs_h;
    const bool opencv_found = opencv_answer(a, b, *sift, theirs_h);
    const auto t2 = clock_type::now();

    homography3 ours_h;
    if (!library_answer(out, pair, ours_h) || !opencv_found) {
      state.SkipWithError("a pipeline found no homography");
      break;
    }
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    our_error = mean_corner_distance(ours_h, pair.view_to_photo, pair.width, pair.height);
    their_error = mean_corner_distance(theirs_h, pair.view_to_photo, pair.width, pair.height);
  }
  const double n = double(state.iterations());
  if (n > 0) {
    state.counters["panora_s"] = ours / n;
    state.counters["opencv_s"] = theirs / n;
    state.counters["panora_px"] = our_error;
    state.counters["opencv_px"] = their_error;
  }
  end_alignment_library();
}
BENCHMARK(BM_AlignPerfectPair)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
