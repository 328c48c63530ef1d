// The descriptor matcher on hand-made cases and, on random descriptors, against a plain matcher
// written here step by step.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "alignment/features/DescriptorMatcher.h"

namespace panora {
namespace {

using Descriptors = std::vector<std::uint8_t>;

// A feature set of n descriptors, all zero.
Descriptors zeros(std::size_t n) { return Descriptors(n * kDescriptorSize, 0); }

// Sets descriptor k of the set to zeros with `distance` spread over bytes from `first` on, so
// two such descriptors built over disjoint bytes lie at the sum of their distances.
void place(Descriptors& set, std::size_t k, std::size_t first, std::uint32_t distance) {
  std::uint8_t* d = set.data() + k * kDescriptorSize;
  for (std::size_t i = first; distance > 0; ++i) {
    const std::uint32_t v = distance > 255 ? 255 : distance;
    d[i] = static_cast<std::uint8_t>(v);
    distance -= v;
  }
}

std::uint32_t plain_distance(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint32_t s = 0;
  for (std::size_t i = 0; i < kDescriptorSize; ++i) s += std::uint32_t(std::abs(int(a[i]) - int(b[i])));
  return s;
}

std::vector<FeatureMatch> run(const Descriptors& a, const Descriptors& b, float ratio = 1.35f,
                              std::uint32_t* count = nullptr) {
  std::vector<FeatureMatch> out;
  descriptor_match_job job{a, b, &out, ratio};
  match_descriptors(job);
  EXPECT_EQ(job.match_count, out.size());
  if (count) *count = job.match_count;
  return out;
}

// The steps as stated, with nothing shared with the code under test.
std::vector<FeatureMatch> reference_match(const Descriptors& a, const Descriptors& b, float ratio) {
  const std::size_t na = a.size() / kDescriptorSize, nb = b.size() / kDescriptorSize;
  std::vector<FeatureMatch> out;
  if (na == 0 || nb == 0) return out;
  if (na == 1 && nb == 1) return {{0, 0, 0.0f}};
  const auto dist = [&](std::size_t i, const Descriptors& other, std::size_t j) {
    return plain_distance(a.data() + i * kDescriptorSize, other.data() + j * kDescriptorSize);
  };
  std::vector<int> mark_a(na, 0), mark_b(nb, 0);
  for (std::size_t i = 0; i < na; ++i) {
    std::uint64_t best = 0xFFFFFFFF, second = 0xFFFFFFFF;
    long c = -1;
    for (std::size_t j = 0; j < nb; ++j) {
      if (mark_b[j]) continue;
      const std::uint64_t h = dist(i, b, j);
      if (h < best) {
        second = best;
        best = h;
        c = long(j);
      } else if (h < second) {
        second = h;
      }
    }
    if (c < 0 || !(float(second) > float(best) * ratio)) continue;
    mark_a[i] = 1;
    std::uint64_t g = 0xFFFFFFFF;
    bool rejected = false;
    for (std::size_t k = 0; k < na; ++k) {
      if (mark_a[k]) continue;
      const std::uint64_t h = plain_distance(a.data() + k * kDescriptorSize,
                                             b.data() + std::size_t(c) * kDescriptorSize);
      if (h < best) rejected = true;
      g = std::min(g, h);
    }
    if (rejected || !(float(g) > float(best) * ratio)) {
      mark_a[i] = 0;
      continue;
    }
    out.push_back({i, std::uint64_t(c), 2.0f * float(best) / float(second + g)});
    mark_b[std::size_t(c)] = 1;
  }
  return out;
}

void expect_matches(const std::vector<FeatureMatch>& got,
                    const std::vector<FeatureMatch>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(got[k].index_a, expected[k].index_a);
    EXPECT_EQ(got[k].index_b, expected[k].index_b);
    EXPECT_EQ(got[k].score, expected[k].score);
  }
}

TEST(DescriptorMatcher, L1DistanceOfRandomDescriptors) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> byte(0, 255);
  Descriptors a(kDescriptorSize), b(kDescriptorSize);
  for (int round = 0; round < 50; ++round) {
    for (std::size_t i = 0; i < kDescriptorSize; ++i) {
      a[i] = std::uint8_t(byte(rng));
      b[i] = std::uint8_t(byte(rng));
    }
    EXPECT_EQ(descriptor_l1_distance(a.data(), b.data()), plain_distance(a.data(), b.data()));
  }
  Descriptors white(kDescriptorSize, 255), black(kDescriptorSize, 0);
  EXPECT_EQ(descriptor_l1_distance(white.data(), black.data()), 128u * 255u);
}

TEST(DescriptorMatcher, Cases) {
  {
    SCOPED_TRACE("identical sets of distinct descriptors");
    Descriptors a = zeros(4);
    for (std::size_t k = 0; k < 4; ++k) place(a, k, 32 * k, 1000);
    expect_matches(run(a, a), {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}});
  }
  {
    SCOPED_TRACE("best 100, second 130 at ratio 1.35");
    Descriptors a = zeros(2), b = zeros(2);
    place(a, 1, 64, 2000);  // far from everything
    place(b, 0, 0, 100);
    place(b, 1, 32, 130);
    EXPECT_TRUE(run(a, b).empty());  // 130 is not above 135
    // At ratio 1.25 it is (g = d(A1, B0) = 2100; d + g = 130 + 2100). A1 then takes B1, the
    // only feature of B left, with no second candidate on either side.
    expect_matches(run(a, b, 1.25f),
                   {{0, 0, 2.0f * 100 / 2230}, {1, 1, 2.0f * 2130 / float(2 * 4294967295.0)}});
  }
  {
    SCOPED_TRACE("a free feature of A strictly closer to the candidate");
    // d(A0, B0) = 100, d(A1, B0) = 50, B1 far from both: A0 is rejected and stays free, A1
    // takes B0 with g = d(A0, B0) = 100 and d = d(A1, B1).
    Descriptors a = zeros(2), b = zeros(2);
    place(a, 0, 0, 100);
    place(a, 1, 32, 50);
    place(b, 1, 64, 3000);
    const float d = float(3000 + 50);
    expect_matches(run(a, b), {{1, 0, 2.0f * 50 / (d + 100)}});
  }
  {
    SCOPED_TRACE("equal best distances do not reject");
    // d(A0, B0) = d(A1, B0) = 100; at ratio 0.9 the reverse check passes with g = 100 > 90.
    Descriptors a = zeros(2), b = zeros(2);
    place(a, 0, 0, 100);
    place(a, 1, 32, 100);
    place(b, 1, 64, 3000);
    const std::vector<FeatureMatch> m = run(a, b, 0.9f);
    ASSERT_GE(m.size(), 1u);
    EXPECT_EQ(m[0].index_a, 0u);
    EXPECT_EQ(m[0].index_b, 0u);
    // One step closer and A1 rejects A0.
    place(a, 1, 32, 99);
    const std::vector<FeatureMatch> n = run(a, b, 0.9f);
    ASSERT_GE(n.size(), 1u);
    EXPECT_EQ(n[0].index_a, 1u);
  }
  {
    SCOPED_TRACE("one feature each");
    Descriptors a = zeros(1), b = zeros(1);
    place(b, 0, 0, 20000);
    expect_matches(run(a, b), {{0, 0, 0}});
  }
  {
    SCOPED_TRACE("empty sets");
    std::uint32_t count = 7;
    EXPECT_TRUE(run(zeros(0), zeros(3), 1.35f, &count).empty());
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(run(zeros(3), zeros(0)).empty());
    EXPECT_TRUE(run(zeros(0), zeros(0)).empty());
  }
  {
    SCOPED_TRACE("a single candidate left in B");
    // B0 alone: d is "none"; the score stays tiny instead of the two second-best distances
    // wrapping round in 32 bits (which would score 20 / 499).
    Descriptors a = zeros(2), b = zeros(1);
    place(a, 0, 0, 10);
    place(a, 1, 32, 500);
    const std::vector<FeatureMatch> m = run(a, b);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].index_a, 0u);
    EXPECT_LT(m[0].score, 1e-8f);
  }
}

TEST(DescriptorMatcher, AppendsToTheOutputAndRefusesBrokenArrays) {
  Descriptors a = zeros(1);
  std::vector<FeatureMatch> out = {{5, 6, 7.0f}};
  descriptor_match_job job{a, a, &out, 1.35f};
  match_descriptors(job);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].index_a, 5u);
  EXPECT_EQ(job.match_count, 1u);

  Descriptors partial(kDescriptorSize + 1);
  descriptor_match_job bad{partial, a, &out, 1.35f};
  EXPECT_THROW(match_descriptors(bad), std::invalid_argument);
  descriptor_match_job no_output{a, a, nullptr, 1.35f};
  EXPECT_THROW(match_descriptors(no_output), std::invalid_argument);
  EXPECT_EQ(out.size(), 2u);
}

TEST(DescriptorMatcher, AgreesWithThePlainMatcherOnRandomSets) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255), noise(-6, 6);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::size_t na = 20 + round, nb = 25 + 2 * round;
    Descriptors a(na * kDescriptorSize), b(nb * kDescriptorSize);
    for (auto& v : a) v = std::uint8_t(byte(rng));
    for (auto& v : b) v = std::uint8_t(byte(rng));
    // Every other feature of B is a noisy copy of a feature of A; every fifth copy repeats the
    // previous one's source, so some features have two close candidates.
    std::vector<std::size_t> source(na);
    for (std::size_t i = 0; i < na; ++i) source[i] = i;
    std::shuffle(source.begin(), source.end(), rng);
    for (std::size_t j = 0; j < nb; j += 2) {
      const std::size_t copy = j / 2 % na;
      const std::size_t i = source[copy % 5 == 4 ? copy - 1 : copy];
      for (std::size_t k = 0; k < kDescriptorSize; ++k)
        b[j * kDescriptorSize + k] =
            std::uint8_t(std::clamp(int(a[i * kDescriptorSize + k]) + noise(rng), 0, 255));
    }
    const float ratio = round % 2 ? 1.35f : 1.1f;
    const std::vector<FeatureMatch> got = run(a, b, ratio);
    EXPECT_GT(got.size(), 3u);
    expect_matches(got, reference_match(a, b, ratio));
  }
}

}  // namespace
}  // namespace panora
