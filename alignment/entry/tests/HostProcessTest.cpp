// The library inside a host's process: alignments started from the host's own parallel loops
// (oneTBB, OpenCV on top of it, OpenMP, plain threads) give the answers of one thread, and the
// host's OpenBLAS gets its thread count back when the library ends.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alignment/aligner/tests/PhotoViews.h"
#include "alignment/entry/Align.h"
#include "alignment/linalg/tests/FreshProcess.h"

extern "C" {
void openblas_set_num_threads(int) __attribute__((weak));
int openblas_get_num_threads() __attribute__((weak));
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b,
            const int* ldb, const double* beta, double* c, const int* ldc, std::size_t,
            std::size_t);
}

namespace panora::test {
namespace {

class HostProcess : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(start_alignment_library(), kAlignSucceeded); }
  void TearDown() override { end_alignment_library(); }
};

// Four small pairs: a 128 x 96 cut of the photograph and one moved, turned and scaled.
std::vector<std::pair<view, view>> small_pairs() {
  const gray_photo photo = load_photo();
  const view_mapping second[] = {{{420, 330}, 1.0, 0.05, 128, 96},
                                 {{380, 300}, 0.9, -0.08, 128, 96},
                                 {{300, 350}, 1.1, 0.0, 128, 96},
                                 {{450, 280}, 1.0, 0.12, 128, 96}};
  std::vector<std::pair<view, view>> out;
  for (const view_mapping& m : second) {
    view_mapping first = m;
    first.origin[0] -= 16;
    first.origin[1] -= 12;
    first.scale = 1;
    first.angle = 0;
    out.emplace_back(first.cut(photo), m.cut(photo));
  }
  return out;
}

std::string align_pair(const std::pair<view, view>& pair) {
  alignment_session session;
  for (const view* v : {&pair.first, &pair.second})
    if (session.add_image(v->pixels.data(), v->width, v->height) != kAlignSucceeded) return "";
  const align_outcome out = session.align_images({});
  return out.code == kAlignSucceeded ? out.text : "failed: " + out.message;
}

using host_loop = std::function<void(int items, const std::function<void(int)>& item)>;

// The host's detection calls keep state per thread from one call to the next: a thread that
// waited inside one alignment for its parts and meanwhile started another of the host's items
// on itself broke the first (it crashed in 5 runs of 5 under oneTBB).
TEST_F(HostProcess, AlignmentsFromTheHostsOwnParallelLoopsGiveTheAnswersOfOneThread) {
  const std::vector<std::pair<view, view>> pairs = small_pairs();
  std::vector<std::string> one;
  {
    const tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
    for (const auto& pair : pairs) {
      one.push_back(align_pair(pair));
      ASSERT_NE(one.back().find("\"groupCount\":[2]"), std::string::npos) << one.back();
    }
  }
  const struct {
    const char* name;
    host_loop loop;
  } hosts[] = {
      {"oneTBB", [](int n, const std::function<void(int)>& item) { tbb::parallel_for(0, n, item); }},
      {"OpenCV",
       [](int n, const std::function<void(int)>& item) {
         cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
           for (int k = r.start; k < r.end; ++k) item(k);
         });
       }},
      {"OpenMP",
       [](int n, const std::function<void(int)>& item) {
#pragma omp parallel for schedule(dynamic)
         for (int k = 0; k < n; ++k) item(k);
       }},
      {"threads",
       [](int n, const std::function<void(int)>& item) {
         std::vector<std::thread> threads;
         for (int k = 0; k < n; ++k) threads.emplace_back(item, k);
         for (std::thread& t : threads) t.join();
       }},
  };
  constexpr int kItems = 24, kRounds = 3;
  for (const auto& host : hosts) {
    SCOPED_TRACE(host.name);
    for (int round = 0; round < kRounds; ++round) {
      std::vector<std::string> got(kItems);
      host.loop(kItems, [&](int k) { got[std::size_t(k)] = align_pair(pairs[std::size_t(k) % 4]); });
      for (int k = 0; k < kItems; ++k) EXPECT_EQ(got[std::size_t(k)], one[std::size_t(k) % 4]) << k;
    }
  }
}

// ---- the host's OpenBLAS --------------------------------------------------------------------

constexpr const char* kChildMark = "PANORA_HOST_BLAS_CHILD";

int live_threads() {
  int n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A product large enough that OpenBLAS shares it out over its threads.
void host_product() {
  const int n = 512;
  std::vector<double> a(std::size_t(n) * n, 1.0), b(a), c(a.size());
  const double one = 1, zero = 0;
  dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c.data(), &n, 1, 1);
  ASSERT_EQ(c[0], double(n));
}

// The library puts OpenBLAS on one thread while it is started; the host's own count, and its
// threads, come back when it ends. A process of its own, so that the count is the host's.
TEST(HostBlas, TheHostsThreadCountComesBackWhenTheLibraryEnds) {
  ASSERT_NE(openblas_set_num_threads, nullptr)
      << "LAPACK is not OpenBLAS (scripts/setup-deps.sh installs libopenblas-dev)";
  if (in_fresh_process(kChildMark)) {
    openblas_set_num_threads(4);
    host_product();
    ASSERT_EQ(start_alignment_library(), kAlignSucceeded);
    EXPECT_EQ(openblas_get_num_threads(), 1);
    const int held = live_threads();  // OpenBLAS's workers ended
    end_alignment_library();
    EXPECT_EQ(openblas_get_num_threads(), 4);
    host_product();
    EXPECT_GT(live_threads(), held);  // and back
    // A count the host sets while the library is started is the host's and stays.
    ASSERT_EQ(start_alignment_library(), kAlignSucceeded);
    openblas_set_num_threads(2);
    end_alignment_library();
    EXPECT_EQ(openblas_get_num_threads(), 2);
    return;
  }
  run_in_fresh_process("HostBlas.TheHostsThreadCountComesBackWhenTheLibraryEnds", kChildMark);
}

}  // namespace
}  // namespace panora::test
