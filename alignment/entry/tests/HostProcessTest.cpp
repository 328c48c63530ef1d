// The library inside a host's process: alignments started from the host's own parallel loops
// (oneTBB, OpenCV on top of it, OpenMP, plain threads) give the answers of one thread; a host's
// own OpenBLAS runs its threaded products beside the library's starts, alignments and ends,
// its thread count untouched; and a host that bounds its address space before it loads the
// library has every alignment succeed or name its cause.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alignment/aligner/tests/PhotoViews.h"
#include "alignment/entry/Align.h"
#include "alignment/entry/tests/ProgramRuns.h"

// The host's own OpenBLAS (the test program links it; the library has a LAPACK of its own).
extern "C" {
void openblas_set_num_threads(int);
int openblas_get_num_threads();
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

constexpr const char* kHostBlasMark = "PANORA_HOST_BLAS_CHILD";

// One of the host's own threads multiplies 256 x 256 matrices on 8 OpenBLAS threads, product
// after product, while another starts the library, aligns a pair and ends the library, round
// after round, each round begun as a product ends and the next one is under way: every
// alignment gives the answer it gives alone, every product is right, and the host's thread
// count stays 8 throughout. The library used to put OpenBLAS on one thread at its start,
// ending the idle workers, and give the count back at its end: with a product of the host's
// under way the start waited for good on workers that the product was waiting on (this test
// hung in 3 runs of 3). A process of its own, for the host's thread count and so that a hang
// ends in the deadline instead of holding up the tests.
TEST(HostBlas, TheHostsThreadedProductsRunBesideTheLibrarysStartsAlignmentsAndEnds) {
  if (!in_fresh_process(kHostBlasMark)) {
    run_in_fresh_process(
        "HostBlas.TheHostsThreadedProductsRunBesideTheLibrarysStartsAlignmentsAndEnds",
        kHostBlasMark);
    return;
  }
  const std::vector<std::pair<view, view>> pairs = small_pairs();
  ASSERT_EQ(start_alignment_library(), kAlignSucceeded);
  std::vector<std::string> alone;
  for (const auto& pair : pairs) alone.push_back(align_pair(pair));
  end_alignment_library();
  ASSERT_NE(alone[0].find("\"groupCount\":[2]"), std::string::npos) << alone[0];

  openblas_set_num_threads(8);
  std::atomic<bool> stop{false};
  std::atomic<int> products{0}, wrong{0};
  std::thread host([&] {
    const int n = 256;
    std::vector<double> a(std::size_t(n) * n, 1.0), b(a), c(a.size());
    const double one = 1, zero = 0;
    while (!stop.load()) {
      dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c.data(), &n, 1, 1);
      if (c.front() != n || c.back() != n) ++wrong;
      ++products;
    }
  });
  constexpr int kRounds = 30;
  int rounds = 0;
  for (; rounds < kRounds && !testing::Test::HasFailure(); ++rounds) {
    SCOPED_TRACE(rounds);
    const int seen = products.load();
    while (products.load() == seen) std::this_thread::yield();
    EXPECT_EQ(start_alignment_library(), kAlignSucceeded);
    EXPECT_EQ(openblas_get_num_threads(), 8);
    EXPECT_EQ(align_pair(pairs[std::size_t(rounds) % 4]), alone[std::size_t(rounds) % 4]);
    end_alignment_library();
    EXPECT_EQ(openblas_get_num_threads(), 8);
  }
  stop = true;
  host.join();
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(products.load(), kRounds);
}

// ---- a host that bounds its address space ---------------------------------------------------

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A host (tests/BoundedHost.cpp) whose address space is bounded to 300 MB, 500 MB, 1 GB and
// 2 GB before it starts, and so before it loads the library, aligns graf1.png with graf3.png
// from one caller and from two at once: each alignment gives the unbounded answer or names its
// cause (code -28, "out of memory"), and the host ends by itself within seconds; from 1 GB on
// every alignment succeeds. With OpenBLAS inside the library such hosts hung for good (its
// workers retrying their 128 MB work buffers) or were stopped by OpenBLAS ("pthread_create
// failed", status 130) at each of these bounds, with one caller or with two.
TEST(HostUnderBound, EachAlignmentSucceedsOrNamesItsCause) {
  const std::string graf3 = "/usr/share/doc/opencv-doc/examples/data/graf3.png";
  const run_result unbounded =
      run_program_in_child({PANORA_BOUNDED_HOST_PROGRAM, "1", kPhotoPath, graf3});
  ASSERT_EQ(unbounded.status, 0) << unbounded.err;
  const std::vector<std::string> answer = lines_of(unbounded.out);
  ASSERT_EQ(answer.size(), 1u);
  ASSERT_EQ(answer[0].rfind("0 {", 0), 0u) << answer[0];
  for (const std::uint64_t megabytes : {300, 500, 1000, 2000}) {
    for (const int callers : {1, 2}) {
      SCOPED_TRACE(std::to_string(callers) + " callers within " + std::to_string(megabytes) +
                   " MB");
      const run_result run = run_program_in_child(
          {PANORA_BOUNDED_HOST_PROGRAM, std::to_string(callers), kPhotoPath, graf3},
          {megabytes, {}});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      const std::vector<std::string> lines = lines_of(run.out);
      ASSERT_EQ(lines.size(), std::size_t(callers)) << run.out;
      for (const std::string& line : lines) {
        if (line == answer[0]) continue;
        EXPECT_EQ(line.rfind("-28 out of memory", 0), 0u) << line;
        EXPECT_LT(megabytes, 1000u) << line;
      }
    }
  }
}

}  // namespace
}  // namespace panora::test
