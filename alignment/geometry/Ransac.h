// `ransac`: the reusable robust estimator, a template over an estimation problem. It draws
// minimal samples (or enumerates every one when there are no more of them than the iteration
// cap), fits candidate models, scores each over all data with a residual sum truncated at the
// problem's threshold (MSAC), keeps the best model with its inliers and stops once the
// requested confidence is reached. The run fails unless that happens within the budget.
//
// A problem offers:
//   using item_type = ...;  using model_type = ...;
//   static constexpr std::uint64_t sample_size;   // k
//   static constexpr std::uint64_t max_models;    // models one sample can yield
//   std::uint64_t size() const;                   // data count n
//   const item_type& item(std::uint64_t i) const;
//   std::uint64_t fit(const item_type* sample, model_type* models) const;   // 0 = degenerate
//   double score(const model_type& m, std::uint32_t* mask) const;           // sets n bits
//
// Random samples come from a generator the engine owns, seeded by the caller (a fixed default
// otherwise), so that runs repeat exactly.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace panora {

// Packed inlier bits: bit i in word i / 32 at position i mod 32.
inline std::uint64_t bit_words(std::uint64_t bits) { return (bits + 31) / 32; }
inline bool test_bit(const std::uint32_t* words, std::uint64_t i) {
  return (words[i / 32] >> (i % 32)) & 1u;
}
inline void assign_bit(std::uint32_t* words, std::uint64_t i, bool value) {
  const std::uint32_t bit = 1u << (i % 32);
  if (value)
    words[i / 32] |= bit;
  else
    words[i / 32] &= ~bit;
}
// Set bits among the first n.
inline std::uint64_t count_bits(const std::uint32_t* words, std::uint64_t n) {
  std::uint64_t count = 0;
  for (std::uint64_t w = 0; w < n / 32; ++w) count += std::popcount(words[w]);
  if (n % 32) count += std::popcount(words[n / 32] & ((1u << (n % 32)) - 1u));
  return count;
}

// Walks items together with their inlier bits and stops only at items whose bit is set.
template <class T> class inlier_iterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = const T&;

  inlier_iterator() = default;
  // Starts at the first inlier at or after position among count items.
  inlier_iterator(const T* items, const std::uint32_t* bits, std::uint64_t count,
                  std::uint64_t position = 0)
      : items_(items), bits_(bits), count_(count), position_(position) {
    skip();
  }
  // The end of count items.
  static inlier_iterator end(const T* items, const std::uint32_t* bits, std::uint64_t count) {
    return inlier_iterator(items, bits, count, count);
  }

  reference operator*() const { return items_[position_]; }
  pointer operator->() const { return items_ + position_; }
  std::uint64_t index() const { return position_; }
  inlier_iterator& operator++() {
    ++position_;
    skip();
    return *this;
  }
  inlier_iterator operator++(int) {
    inlier_iterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const inlier_iterator& other) const { return position_ == other.position_; }

private:
  void skip() {
    while (position_ < count_ && !test_bit(bits_, position_)) ++position_;
  }
  const T* items_ = nullptr;
  const std::uint32_t* bits_ = nullptr;
  std::uint64_t count_ = 0;
  std::uint64_t position_ = 0;
};

// Selection sampling: copies min(k, count) elements of [first, last) to out in their order,
// each element taken when a uniform draw from [0, remaining) falls below the number still
// needed. Returns the end of the output.
template <class InputIt, class OutputIt, class Generator>
OutputIt selection_sample(InputIt first, InputIt last, OutputIt out, std::uint64_t k,
                          Generator& generator) {
  std::uint64_t remaining = static_cast<std::uint64_t>(std::distance(first, last));
  std::uint64_t needed = k < remaining ? k : remaining;
  for (; first != last && needed > 0; ++first, --remaining) {
    std::uniform_int_distribution<std::uint64_t> draw(0, remaining - 1);
    if (draw(generator) < needed) {
      *out++ = *first;
      --needed;
    }
  }
  return out;
}

// C(n, k) for k <= n in unsigned 64-bit arithmetic, by the exact product formula over
// j = min(k, n - k); the partial products of the cases the engine meets stay far below 2^64,
// and larger ones saturate, which only means random mode.
inline std::uint64_t subset_count(std::uint64_t n, std::uint64_t k) {
  const std::uint64_t j = k < n - k ? k : n - k;
  if (j == 0) return 1;
  std::uint64_t c = n;
  for (std::uint64_t i = 2; i <= j; ++i) {
    const std::uint64_t factor = n - i + 1;
    if (c > UINT64_MAX / factor) return UINT64_MAX;
    c = c * factor / i;
  }
  return c;
}

template <class Problem> class ransac {
public:
  using model_type = typename Problem::model_type;
  using item_type = typename Problem::item_type;
  static constexpr std::uint64_t kDefaultSeed = 5489u;

  std::uint64_t max_iterations = 1000;
  std::uint64_t iterations = 0;
  double confidence = 0;
  std::vector<std::uint32_t> inliers;
  bool failed = true;
  model_type model{};
  std::uint64_t inlier_count = 0;
  double score = 0;  // meaningful once a model has been accepted
  std::mt19937_64 generator{kDefaultSeed};

  ransac() = default;

  // Sets the cap to 1000, stores the confidence, sizes the inliers to the problem's data count
  // (all clear), seeds the generator and runs.
  ransac(const Problem& problem, double p, std::uint64_t seed = kDefaultSeed)
      : confidence(p), generator(seed) {
    inliers.assign(bit_words(problem.size()), 0);
    run(problem);
  }

  // The algorithm; returns and stores failed. Never throws.
  bool run(const Problem& problem) {
    constexpr std::uint64_t k = Problem::sample_size;
    const std::uint64_t n = problem.size();
    if (n < k) return failed = true;
    try {
      const std::uint64_t total = subset_count(n, k);
      const bool random_mode = total > max_iterations;
      const std::uint64_t budget = random_mode ? max_iterations : total;

      std::vector<std::uint64_t> all(n), subset(k);
      for (std::uint64_t i = 0; i < n; ++i) all[i] = i;
      bool have_next = true;
      if (random_mode)
        selection_sample(all.begin(), all.end(), subset.begin(), k, generator);
      else
        for (std::uint64_t i = 0; i < k; ++i) subset[i] = i;

      inlier_count = 0;
      bool first = true;
      std::vector<model_type> models(Problem::max_models);
      std::vector<item_type> sample(k);
      std::vector<std::uint32_t> scratch(bit_words(n), 0);
      if (inliers.size() < bit_words(n)) inliers.resize(bit_words(n), 0);
      const double h = std::log(1 - confidence);
      double t = 0;

      for (iterations = 1; iterations <= budget; ++iterations) {
        for (std::uint64_t i = 0; i < k; ++i) sample[i] = problem.item(subset[i]);
        if (random_mode) {
          selection_sample(all.begin(), all.end(), subset.begin(), k, generator);
        } else if (have_next) {
          have_next = next_subset(subset, n);
        }
        try {
          const std::uint64_t m = problem.fit(sample.data(), models.data());
          for (std::uint64_t j = 0; j < m && j < Problem::max_models; ++j) {
            const double s = problem.score(models[j], scratch.data());
            const std::uint64_t c = count_bits(scratch.data(), n);
            if (c >= k && (first || s <= score)) {
              first = false;
              std::copy(scratch.begin(), scratch.end(), inliers.begin());
              model = models[j];
              score = s;
              inlier_count = c;
              const double w = static_cast<double>(c) / static_cast<double>(n);
              t = std::log(1 - power(w, k));
            }
          }
        } catch (...) {
          continue;  // a failed fit or score skips this iteration's stop test
        }
        if (h > static_cast<double>(iterations) * t) return failed = inlier_count < k;
      }
      return failed = true;
    } catch (...) {
      return failed = true;
    }
  }

private:
  static double power(double w, std::uint64_t k) {
    double result = 1;
    while (k) {
      if (k & 1) result *= w;
      w *= w;
      k >>= 1;
    }
    return result;
  }

  // The next k-subset of 0 .. n-1 in lexicographic order; false after the last one.
  static bool next_subset(std::vector<std::uint64_t>& s, std::uint64_t n) {
    const std::uint64_t k = s.size();
    for (std::uint64_t i = k; i-- > 0;) {
      if (s[i] < n - k + i) {
        ++s[i];
        for (std::uint64_t j = i + 1; j < k; ++j) s[j] = s[j - 1] + 1;
        return true;
      }
    }
    return false;
  }
};

}  // namespace panora
