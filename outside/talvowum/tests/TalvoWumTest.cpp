// The stand-in's suites through their C interface: the tables, the histogram, the
// transposition's refusals, and the batch matcher's rule, capacity and scratch bounds, on one
// thread and on many.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "outside/talvowum/TalvoWum.h"

namespace {

struct suites {
  suites() {
    std::uint32_t n = 0;
    EXPECT_EQ(TwAcquireSuite(TW_SUITE_CORE, TW_CORE_VERSION, &core, &n), TW_OK);
    EXPECT_EQ(n, 15u);
    EXPECT_EQ(TwAcquireSuite(TW_SUITE_FILT, TW_FILT_VERSION, &filt, &n), TW_OK);
    EXPECT_EQ(n, 310u);
  }
  template <class F> F get(const TwEntry* t, int k) { return reinterpret_cast<F>(t[k]); }
  const TwEntry* core = nullptr;
  const TwEntry* filt = nullptr;
};

TEST(TalvoWumSuites, TablesByIdAndVersion) {
  suites s;
  const TwEntry* t = nullptr;
  std::uint32_t n = 0;
  EXPECT_EQ(TwAcquireSuite(TW_SUITE_FILT, 8, &t, &n), TW_BAD_ARGUMENT);
  EXPECT_EQ(TwAcquireSuite(0x72736D70u /* 'rsmp' */, 1, &t, &n), TW_BAD_ARGUMENT);
  EXPECT_EQ(s.core[0], nullptr);
  EXPECT_EQ(s.filt[197], nullptr);
  for (int k : {130, 188, 191, 192, 193, 194, 195, 196, 198, 199}) EXPECT_NE(s.filt[k], nullptr) << k;
  const std::int32_t before = TwSetBatchSize(3);
  EXPECT_EQ(s.get<TwBatchSizeProc>(s.core, 14)(), 3);
  TwSetBatchSize(before);
}

TEST(TalvoWumSuites, HistogramAndTranspose) {
  suites s;
  const std::uint8_t pixels[2 * 4] = {0, 5, 5, 99 /* past the width */, 255, 5, 0, 99};
  std::uint64_t bins[256] = {};
  s.get<TwHistogramProc>(s.filt, 130)(pixels, 2, 3, 4, bins);
  EXPECT_EQ(bins[0], 2u);
  EXPECT_EQ(bins[5], 3u);
  EXPECT_EQ(bins[255], 1u);
  EXPECT_EQ(bins[99], 0u);
  float in_data[6] = {1, 2, 3, 4, 5, 6}, out_data[6] = {};
  TwFloatMatrix in{3, 2, in_data, 0}, out{2, 3, out_data, 0}, wrong{3, 2, out_data, 0};
  auto transpose = s.get<TwTransposeProc>(s.filt, 195);
  EXPECT_EQ(transpose(&in, &wrong), TW_BAD_ARGUMENT);
  ASSERT_EQ(transpose(&in, &out), TW_OK);
  const float expect[6] = {1, 4, 2, 5, 3, 6};  // pixel (y, x) of the 2-wide image at y + 2 x
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out_data[k], expect[k]);
}

// Descriptors that differ in their first byte only.
std::vector<std::uint8_t> descriptors(std::initializer_list<int> first) {
  std::vector<std::uint8_t> d(128 * first.size() + 16, 0);
  std::size_t k = 0;
  for (int v : first) d[128 * k++] = std::uint8_t(v);
  return d;
}

std::vector<std::vector<std::uint64_t>> pairs_of(const std::vector<TwRawMatch>& room,
                                                 const TwList& out) {
  std::vector<std::vector<std::uint64_t>> found;
  for (auto* m = room.data(); m != static_cast<const TwRawMatch*>(out.last); ++m)
    found.push_back({m->index_a, m->index_b, m->value});
  return found;
}

TEST(TalvoWumSuites, BatchMatcherRuleCapacityAndScratch) {
  suites s;
  auto match = s.get<TwMatchBatchProc>(s.filt, 196);
  // A: 10, 50, 52, 120; B: 200, 121, 51, 125, 12 (distances are the differences). Pairs are
  // each other's nearest, at least one of them distinct (second beyond 1.35 x the nearest):
  // A0-B4 (2; 41 and 38 beyond), A1-B2 (1; A1's second 38 beyond, B2's second, A2 at 1,
  // not), A3-B1 (1; 5 and 69 beyond). A2's nearest is B2 too, but B2's is A1; B0 and B3 are
  // nobody's nearest.
  const auto a = descriptors({10, 50, 52, 120}), b = descriptors({200, 121, 51, 125, 12});
  std::vector<TwRawMatch> room(8);
  TwList out{room.data(), room.data(), room.data() + 8, 0};
  // Scratch of 5 words for this request, fenced by words it must not touch.
  std::vector<std::uint64_t> scratch(7, 0xFEEDu);
  TwMatchRequest requests[2] = {
      {a.data(), b.data(), 4, 5, &out, scratch.data() + 1, 1.35f, 0},
      {a.data(), b.data(), 4, 5, nullptr, scratch.data() + 1, 1.35f, 0}};  // a filler
  TwList list{requests, requests + 2, requests + 2, 0};
  ASSERT_EQ(match(&list), TW_OK);
  using found = std::vector<std::vector<std::uint64_t>>;
  EXPECT_EQ(pairs_of(room, out), (found{{0, 4, 2}, {1, 2, 1}, {3, 1, 1}}));
  EXPECT_EQ(scratch.front(), 0xFEEDu);
  EXPECT_EQ(scratch.back(), 0xFEEDu);
  // The sets the other way round: the same pairs, listed by the features of B.
  out.last = room.data();
  requests[0] = {b.data(), a.data(), 5, 4, &out, scratch.data() + 1, 1.35f, 0};
  ASSERT_EQ(match(&list), TW_OK);
  EXPECT_EQ(pairs_of(room, out), (found{{1, 3, 1}, {2, 1, 1}, {4, 0, 2}}));
  // Ratio: A 50, 50 against B 51, 51: the nearest are the first of each, neither distinct.
  const auto a2 = descriptors({50, 50}), b2 = descriptors({51, 51});
  out.last = room.data();
  requests[0] = {a2.data(), b2.data(), 2, 2, &out, scratch.data() + 1, 1.35f, 0};
  ASSERT_EQ(match(&list), TW_OK);
  EXPECT_EQ(out.last, room.data());
  // Capacity: with room for one match only one is written.
  out.last = room.data();
  out.end = room.data() + 1;
  requests[0] = {a.data(), b.data(), 4, 5, &out, scratch.data() + 1, 1.35f, 0};
  ASSERT_EQ(match(&list), TW_OK);
  EXPECT_EQ(out.last, room.data() + 1);
}

// The matcher's rule written out plainly: for each feature its nearest in the other set (the
// lower index on a tie) and the second-nearest distance; a pair matches when each is the
// other's nearest and one of them is distinct by the ratio.
std::vector<std::vector<std::uint64_t>> reference_matches(const std::vector<std::uint8_t>& a,
                                                          std::uint32_t na,
                                                          const std::vector<std::uint8_t>& b,
                                                          std::uint32_t nb, double ratio) {
  const auto distance = [&](std::uint32_t i, std::uint32_t j) {
    std::uint32_t d = 0;
    for (int k = 0; k < 128; ++k)
      d += std::uint32_t(std::abs(int(a[128 * i + k]) - int(b[128 * j + k])));
    return d;
  };
  struct near {
    std::uint32_t index = 0, best = std::numeric_limits<std::uint32_t>::max(),
                  second = std::numeric_limits<std::uint32_t>::max();
  };
  std::vector<near> of_a(na), of_b(nb);
  for (std::uint32_t i = 0; i < na; ++i)
    for (std::uint32_t j = 0; j < nb; ++j) {
      const std::uint32_t d = distance(i, j);
      for (auto [n, other] : {std::pair{&of_a[i], j}, std::pair{&of_b[j], i}}) {
        if (d < n->best) {
          n->second = n->best;
          n->best = d;
          n->index = other;
        } else if (d < n->second) {
          n->second = d;
        }
      }
    }
  const auto distinct = [&](const near& n) {
    return n.second == std::numeric_limits<std::uint32_t>::max() || n.second > ratio * n.best;
  };
  std::vector<std::vector<std::uint64_t>> out;
  for (std::uint32_t i = 0; i < na; ++i) {
    const near& n = of_a[i];
    if (of_b[n.index].index == i && (distinct(n) || distinct(of_b[n.index])))
      out.push_back({i, n.index, n.best});
  }
  return out;
}

// Sets of 300 and 200 descriptors of few distinct bytes (so that distances tie often), three
// requests in one call: whatever the threads, each request's matches are the rule's.
TEST(TalvoWumSuites, BatchMatcherOnManyThreadsFollowsTheRule) {
  suites s;
  auto match = s.get<TwMatchBatchProc>(s.filt, 196);
  std::mt19937 random(11);
  const auto set = [&](std::uint32_t n) {
    std::vector<std::uint8_t> d(128 * n);
    for (std::uint8_t& v : d) v = std::uint8_t(random() % 4);
    return d;
  };
  const std::uint32_t counts[3][2] = {{300, 200}, {200, 300}, {65, 1}};
  std::vector<std::vector<std::uint8_t>> a, b;
  for (const auto& c : counts) {
    a.push_back(set(c[0]));
    b.push_back(set(c[1]));
  }
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(threads);
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                    std::size_t(threads));
    std::vector<std::vector<TwRawMatch>> room(3, std::vector<TwRawMatch>(300));
    std::vector<TwList> outs(3);
    std::vector<TwMatchRequest> requests(3);
    for (int k = 0; k < 3; ++k) {
      outs[k] = TwList{room[k].data(), room[k].data(), room[k].data() + 300, 0};
      requests[k] = {a[k].data(), b[k].data(), counts[k][0], counts[k][1],
                     &outs[k],    nullptr,     1.05f,        0};
    }
    TwList list{requests.data(), requests.data() + 3, requests.data() + 3, 0};
    ASSERT_EQ(match(&list), TW_OK);
    for (int k = 0; k < 3; ++k) {
      const auto want = reference_matches(a[k], counts[k][0], b[k], counts[k][1], double(1.05f));
      EXPECT_FALSE(want.empty());
      EXPECT_EQ(pairs_of(room[k], outs[k]), want) << k;
    }
  }
}

}  // namespace
