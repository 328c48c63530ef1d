// The library's alignment of image pairs with a known answer, beside an OpenCV 4.6 pipeline on
// the same pair in the same run (SIFT features and descriptors at full size, ratio-test
// matching, findHomography with RANSAC). OpenCV is a peer to compare with, nothing more.
//
// Pairs: graf1.png with each of its perfect pairs (PerfectPairs.h: views warped by known
// homographies), and graf1.png with graf3.png (the painted wall photographed from another
// side; the homography that opencv-doc gives with them). Each pair runs in both orders:
// "photo first" and "view first". Counters: each pipeline's wall time per alignment (_s), the
// processor time of the whole process meanwhile (_cpu_s: both use every core they are given),
// the ratio of the wall times (wall_ratio, ours over OpenCV's), and the mean distance in pixels
// between where its answer and the exact homography put the view's corners on the photo (_px)
// and the photo's corners on the view (_back_px). BM_AlignAllKnownPairs times every pair in
// both orders as one run, the sums and their ratio; its argument 1 holds the process to one
// oneTBB thread, which, as Debian's OpenCV runs on oneTBB too, puts both pipelines on one
// thread: what the threads give, and the two pipelines' work side by side.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <tbb/global_control.h>

#include "alignment/entry/Align.h"
#include "alignment/entry/ResultText.h"
#include "alignment/entry/tests/PerfectPairs.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace panora;
using namespace panora::test;

const char* kSecondPhotoPath = "/usr/share/doc/opencv-doc/examples/data/graf3.png";
const char* kPhotoHomographyPath = "/usr/share/doc/opencv-doc/examples/data/H1to3p.xml";

struct known_pair {
  std::string name;
  gray_photo photo, view;
  homography3 view_to_photo;  // from the view's pixels to the photo's, corners at integers
};

// The homography of H1to3p.xml (graf1 to graf3, pixel centres at integers), inverted and moved
// to coordinates counted from the images' top-left corners.
homography3 graf3_to_graf1() {
  std::ifstream in(kPhotoHomographyPath);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::size_t at = s.find("<data>");
  if (at == std::string::npos) throw std::runtime_error("no homography in H1to3p.xml");
  std::istringstream numbers(s.substr(at + 6));
  homography3 h;
  for (double& v : h.m)
    if (!(numbers >> v)) throw std::runtime_error("a short homography in H1to3p.xml");
  const homography3 to_centres{{1, 0, -0.5, 0, 1, -0.5, 0, 0, 1}};
  const homography3 to_corners{{1, 0, 0.5, 0, 1, 0.5, 0, 0, 1}};
  return (to_corners * h * to_centres).inverse();
}

const std::vector<known_pair>& known_pairs() {
  static const std::vector<known_pair> pairs = [] {
    std::vector<known_pair> out;
    const gray_photo photo = load_photo();
    for (const perfect_pair& p : perfect_pairs())
      out.push_back({p.name, photo, gray_photo{p.width, p.height, p.render(photo)},
                     p.view_to_photo});
    out.push_back({"graf1 and graf3", photo, load_photo(kSecondPhotoPath), graf3_to_graf1()});
    return out;
  }();
  return pairs;
}

// The library's answer: the second image's pixels into the first's.
bool library_answer(const align_outcome& out, const gray_photo& second, homography3& h) {
  if (out.code != kAlignSucceeded) return false;
  return second_image_homography(read_result_text(out.text), second.width, second.height, h);
}

cv::Mat as_mat(const gray_photo& p) {
  return cv::Mat(p.height, p.width, CV_8UC1, const_cast<std::uint8_t*>(p.pixels.data()));
}

// OpenCV's answer, the second image's pixels into the first's; its keypoints count from pixel
// centres, ours from the top-left corner.
bool opencv_answer(const cv::Mat& first, const cv::Mat& second, cv::SIFT& sift, homography3& h) {
  std::vector<cv::KeyPoint> k1, k2;
  cv::Mat d1, d2;
  sift.detectAndCompute(first, cv::noArray(), k1, d1);
  sift.detectAndCompute(second, cv::noArray(), k2, d2);
  std::vector<std::vector<cv::DMatch>> knn;
  cv::BFMatcher(cv::NORM_L2).knnMatch(d2, d1, knn, 2);
  std::vector<cv::Point2f> on_first, on_second;
  const cv::Point2f half(0.5f, 0.5f);
  for (const auto& m : knn)
    if (m.size() == 2 && m[0].distance < 0.75f * m[1].distance) {
      on_second.push_back(k2[std::size_t(m[0].queryIdx)].pt + half);
      on_first.push_back(k1[std::size_t(m[0].trainIdx)].pt + half);
    }
  if (on_first.size() < 4) return false;
  const cv::Mat found = cv::findHomography(on_second, on_first, cv::RANSAC, 3.0);
  if (found.empty()) return false;
  for (int k = 0; k < 9; ++k) h.m[k] = found.ptr<double>()[k];
  return true;
}

// Wall and processor time of the process, in seconds.
struct times {
  double wall = 0, cpu = 0;
  static times now() {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return {std::chrono::duration<double>(clock_type::now().time_since_epoch()).count(),
            double(cpu.tv_sec) + 1e-9 * double(cpu.tv_nsec)};
  }
  times operator-(const times& o) const { return {wall - o.wall, cpu - o.cpu}; }
  times& operator+=(const times& o) {
    wall += o.wall;
    cpu += o.cpu;
    return *this;
  }
};

// One alignment of a pair in one order by both pipelines: their times and answers (the second
// image's pixels into the first's); false when either found none.
struct pair_run {
  times ours, theirs;
  homography3 ours_h, theirs_h;
};

bool run_pair(const known_pair& pair, bool view_first, cv::SIFT& sift, pair_run& run) {
  const gray_photo& first = view_first ? pair.view : pair.photo;
  const gray_photo& second = view_first ? pair.photo : pair.view;
  const times t0 = times::now();
  alignment_session session;
  session.add_image(first.pixels.data(), first.width, first.height);
  session.add_image(second.pixels.data(), second.width, second.height);
  const align_outcome out = session.align_images({});
  const times t1 = times::now();
  const bool opencv_found = opencv_answer(as_mat(first), as_mat(second), sift, run.theirs_h);
  const times t2 = times::now();
  run.ours = t1 - t0;
  run.theirs = t2 - t1;
  return library_answer(out, second, run.ours_h) && opencv_found;
}

void report_times(benchmark::State& state, const times& ours, const times& theirs, double n) {
  state.counters["panora_s"] = ours.wall / n;
  state.counters["panora_cpu_s"] = ours.cpu / n;
  state.counters["opencv_s"] = theirs.wall / n;
  state.counters["opencv_cpu_s"] = theirs.cpu / n;
  state.counters["wall_ratio"] = ours.wall / theirs.wall;
}

// Arguments: the pair, and 0 for the photo first or 1 for the view first.
void BM_AlignKnownPair(benchmark::State& state) {
  if (start_alignment_library() != kAlignSucceeded) {
    state.SkipWithError("the host offers no suites");
    return;
  }
  const known_pair& pair = known_pairs().at(std::size_t(state.range(0)));
  const bool view_first = state.range(1) != 0;
  state.SetLabel(pair.name + (view_first ? ", view first" : ", photo first"));
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();

  times ours, theirs;
  pair_run run;
  for (auto _ : state) {
    if (!run_pair(pair, view_first, *sift, run)) {
      state.SkipWithError("a pipeline found no homography");
      break;
    }
    ours += run.ours;
    theirs += run.theirs;
  }
  const double n = double(state.iterations());
  if (n > 0) {
    // Both answers as the view's pixels into the photo's.
    homography3 ours_h = run.ours_h, theirs_h = run.theirs_h;
    if (view_first) {
      ours_h = ours_h.inverse();
      theirs_h = theirs_h.inverse();
    }
    const homography3 back = pair.view_to_photo.inverse();
    const double vw = pair.view.width, vh = pair.view.height;
    const double pw = pair.photo.width, ph = pair.photo.height;
    report_times(state, ours, theirs, n);
    state.counters["panora_px"] = mean_corner_distance(ours_h, pair.view_to_photo, vw, vh);
    state.counters["opencv_px"] = mean_corner_distance(theirs_h, pair.view_to_photo, vw, vh);
    state.counters["panora_back_px"] = mean_corner_distance(ours_h.inverse(), back, pw, ph);
    state.counters["opencv_back_px"] = mean_corner_distance(theirs_h.inverse(), back, pw, ph);
  }
  end_alignment_library();
}
BENCHMARK(BM_AlignKnownPair)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every pair in both orders as one run: the sums of the times per run. Argument: 0 for every
// core, 1 for one thread.
void BM_AlignAllKnownPairs(benchmark::State& state) {
  if (start_alignment_library() != kAlignSucceeded) {
    state.SkipWithError("the host offers no suites");
    return;
  }
  std::unique_ptr<tbb::global_control> one_thread;
  if (state.range(0) == 1)
    one_thread =
        std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
  state.SetLabel(state.range(0) == 1 ? "every pair, one thread" : "every pair, every core");
  cv::Ptr<cv::SIFT> sift = cv::SIFT::create();
  times ours, theirs;
  for (auto _ : state) {
    for (const known_pair& pair : known_pairs())
      for (const bool view_first : {false, true}) {
        pair_run run;
        if (!run_pair(pair, view_first, *sift, run)) {
          state.SkipWithError("a pipeline found no homography");
          end_alignment_library();
          return;
        }
        ours += run.ours;
        theirs += run.theirs;
      }
  }
  if (state.iterations() > 0) report_times(state, ours, theirs, double(state.iterations()));
  end_alignment_library();
}
BENCHMARK(BM_AlignAllKnownPairs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
