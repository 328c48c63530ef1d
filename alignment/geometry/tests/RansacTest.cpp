/*
 * Exercises the robust estimation engine, first with a scripted problem over plain numbers, then
 * by fitting a great circle to directions and by recovering two focal lengths and a rotation from
 * image points. An engine constructed with a problem runs at once and leaves its model, inlier
 * bits, counts and failed flag to be read afterwards. During a run, samples go to the problem's
 * fit(), and score() rates a model and fills its inlier mask. Small item sets are enumerated
 * sample by sample, larger ones are drawn at random from a seed.
 */
#include "alignment/geometry/Ransac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <stdexcept>

#include "alignment/geometry/RobustProblems.h"
#include "alignment/geometry/RotationMath.h"

namespace panora {
namespace {

// A scripted problem over values: a sample's model is its first value; an item is an inlier
// of model m when |item - m| <= 0.5. Counts fits and can refuse or throw.
template <std::uint64_t K> struct scripted_problem {
  using item_type = double;
  using model_type = double;
  static constexpr std::uint64_t sample_size = K;
  static constexpr std::uint64_t max_models = 1;
  std::vector<double> values;
  bool degenerate = false;
  bool throw_on_fit = false;
  // fit() is const, so the records it keeps for the tests have to be mutable.
  mutable std::uint64_t fits = 0;
  mutable std::vector<std::vector<double>> samples;

  std::uint64_t size() const { return values.size(); }
  const double& item(std::uint64_t i) const { return values[i]; }
  std::uint64_t fit(const double* sample, double* models) const {
    // Recorded before the throw and the refusal below, so that unsuccessful fits are counted and
    // listed too.
    ++fits;
    samples.emplace_back(sample, sample + K);
    if (throw_on_fit) throw std::runtime_error("fit");
    if (degenerate) return 0;
    models[0] = sample[0];
    return 1;
  }
  double score(const double& m, std::uint32_t* mask) const {
    double sum = 0;
    for (std::uint64_t i = 0; i < values.size(); ++i) {
      const double r = std::fabs(values[i] - m);
      // The bit is written for outliers as well, so a mask still holding an earlier model's bits
      // ends up correct.
      assign_bit(mask, i, r <= 0.5);
      // An outlier adds a flat 0.5 however far away it is: distances of 0.2 and 50 add 0.2 and
      // 0.5.
      sum += r <= 0.5 ? r : 0.5;
    }
    return sum;
  }
};

template <std::uint64_t K> scripted_problem<K> values_problem(std::vector<double> v) {
  scripted_problem<K> p;
  p.values = std::move(v);
  return p;
}

TEST(Ransac, FewerItemsThanASampleFailsAndTouchesNothing) {
  auto problem = values_problem<3>({1, 2});
  ransac<scripted_problem<3>> engine;
  engine.iterations = 77;
  engine.model = 5;
  engine.inlier_count = 9;
  engine.inliers = {0xabcu};
  // run() returns true for failure. The values set above are markers that show an earlier result
  // is left in place when there are too few items to start.
  EXPECT_TRUE(engine.run(problem));
  EXPECT_EQ(77u, engine.iterations);
  EXPECT_EQ(5, engine.model);
  EXPECT_EQ(9u, engine.inlier_count);
  EXPECT_EQ(0xabcu, engine.inliers[0]);
  EXPECT_EQ(0u, problem.fits);
}

TEST(Ransac, ExactlyASampleIsOneExhaustiveIteration) {
  auto problem = values_problem<2>({1, 1.2});
  ransac<scripted_problem<2>> engine(problem, 0.99);
  EXPECT_FALSE(engine.failed);  // w = 1: the stop test passes at once
  EXPECT_EQ(1u, engine.iterations);
  EXPECT_EQ(1u, problem.fits);
  // The model is the first value, 1, and 1.2 lies 0.2 away, so both items are inliers.
  EXPECT_EQ(2u, engine.inlier_count);
}

TEST(Ransac, EnumeratesUpToTheCapAndSamplesBeyondIt) {
  struct Case { std::uint64_t n; std::uint64_t k; std::uint64_t budget; bool exhaustive; };
  // The cap is 1000 samples. 45 items have 45 * 44 / 2 = 990 pairs and 19 have 969 triples, so
  // both are enumerated; 46 items have 1035 pairs and 20 have 1140 triples, so 1000 random samples
  // are drawn.
  const Case cases[] = {{45, 2, 990, true}, {46, 2, 1000, false}, {19, 3, 969, true},
                        {20, 3, 1000, false}};
  for (const Case& c : cases) {
    std::vector<double> values(c.n);
    for (std::uint64_t i = 0; i < c.n; ++i) values[i] = static_cast<double>(i);
    std::uint64_t iterations = 0, fits = 0;
    std::set<std::vector<double>> distinct;
    bool lexicographic = true;
    // Generic because the problem type depends on the sample size; the results leave through the
    // captured variables.
    auto check = [&](auto& problem) {
      problem.degenerate = true;  // never accepts: the whole budget is spent
      ransac<std::decay_t<decltype(problem)>> engine(problem, 0.99);
      EXPECT_TRUE(engine.failed);
      iterations = engine.iterations;
      fits = problem.fits;
      for (std::uint64_t i = 0; i < problem.samples.size(); ++i) {
        distinct.insert(problem.samples[i]);
        // Each value equals its index, so comparing samples compares index tuples. Strictly rising
        // order means an enumeration without repeats, which 1000 random draws will practically not
        // produce.
        if (i > 0 && !(problem.samples[i - 1] < problem.samples[i])) lexicographic = false;
      }
    };
    if (c.k == 2) {
      auto problem = values_problem<2>(values);
      check(problem);
    } else {
      auto problem = values_problem<3>(values);
      check(problem);
    }
    // When the budget runs out without a stop, iterations ends one past the last sample tried.
    EXPECT_EQ(c.budget + 1, iterations) << c.n;
    EXPECT_EQ(c.budget, fits) << c.n;
    EXPECT_EQ(c.exhaustive, lexicographic) << c.n;
    if (c.exhaustive) {
      EXPECT_EQ(c.budget, distinct.size()) << c.n;
    }
  }
}

TEST(Ransac, LowInlierRatioInExhaustiveModeTriesEveryPairAndFails) {
  // Three inliers near 0 and two far outliers; k = 2: 10 pairs, bound about 11.9.
  auto problem = values_problem<2>({0, 0.1, -0.1, 50, 90});
  // With w = 3/5 the bound is ln(0.005) / ln(1 - 0.36), about 11.9. That is more than the 10 pairs
  // available, so the stop test cannot pass even with the best model.
  ransac<scripted_problem<2>> engine(problem, 0.995);
  EXPECT_TRUE(engine.failed);
  EXPECT_EQ(10u, problem.fits);
  EXPECT_EQ(11u, engine.iterations);
  EXPECT_EQ(3u, engine.inlier_count);  // the best model stays readable
  EXPECT_EQ(0b00111u, engine.inliers[0]);
}

TEST(Ransac, ConfidenceBoundsAndTooFewInliers) {
  std::vector<double> values(60);
  // The first 40 values span 0.39, so a model taken from one of them has all 40 as inliers. The
  // other 20 are 10 apart and each stands alone.
  for (int i = 0; i < 60; ++i) values[i] = i < 40 ? 0.01 * i : 100 + 10 * i;
  {
    auto problem = values_problem<2>(values);
    ransac<scripted_problem<2>> engine(problem, 1.0);  // h = -inf: never stops early
    EXPECT_TRUE(engine.failed);
    EXPECT_EQ(1001u, engine.iterations);
  }
  {
    auto problem = values_problem<2>(values);
    ransac<scripted_problem<2>> engine(problem, 0.0);  // stops at the first acceptance
    EXPECT_FALSE(engine.failed);
    // A run that stops early leaves iterations at the number of fits made, not one past it.
    EXPECT_EQ(problem.fits, engine.iterations);
  }
  {
    // Every model has a single inlier (itself): never accepted with k = 2.
    std::vector<double> spread(30);
    for (int i = 0; i < 30; ++i) spread[i] = 10.0 * i;
    auto problem = values_problem<2>(spread);
    ransac<scripted_problem<2>> engine(problem, 0.5);
    EXPECT_TRUE(engine.failed);
    // A lone inlier is fewer than a sample needs, so no model is kept and the count stays 0.
    EXPECT_EQ(0u, engine.inlier_count);
  }
  {
    auto problem = values_problem<2>(values);
    problem.throw_on_fit = true;  // swallowed, iteration by iteration
    ransac<scripted_problem<2>> engine(problem, 0.9);
    EXPECT_TRUE(engine.failed);
    // 60 items have 1770 pairs, so the cap of 1000 applies, and the whole budget is tried although
    // each fit throws.
    EXPECT_EQ(1000u, problem.fits);
  }
}

TEST(Ransac, SeededRunsRepeat) {
  std::vector<double> values(200);
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(0, 100);
  // About two thirds of the values lie within 0.2 of each other and the rest are scattered from 0
  // to 100, which gives the run a clear model to accept.
  for (int i = 0; i < 200; ++i) values[i] = i % 3 ? 50 + 0.001 * i : u(rng);
  auto a = values_problem<2>(values), b = values_problem<2>(values), c = values_problem<2>(values);
  // The third argument is the seed: equal seeds must draw the same samples, and a different seed
  // must draw others.
  ransac<scripted_problem<2>> ea(a, 0.99, 42), eb(b, 0.99, 42), ec(c, 0.99, 43);
  EXPECT_FALSE(ea.failed);
  EXPECT_EQ(a.samples, b.samples);
  EXPECT_EQ(ea.iterations, eb.iterations);
  EXPECT_EQ(ea.model, eb.model);
  EXPECT_NE(a.samples, c.samples);
}

TEST(Ransac, SelectionSampleAndInlierIterator) {
  std::mt19937_64 g(9);
  std::vector<int> all(50);
  for (int i = 0; i < 50; ++i) all[i] = i;
  std::vector<int> histogram(50);
  for (int trial = 0; trial < 4000; ++trial) {
    std::vector<int> out(3, -1);
    auto end = selection_sample(all.begin(), all.end(), out.begin(), 3, g);
    ASSERT_EQ(out.end(), end);
    // Picks keep the order of the input, so from a rising list they come out strictly rising,
    // which also rules out taking one element twice.
    ASSERT_LT(out[0], out[1]);
    ASSERT_LT(out[1], out[2]);
    for (int v : out) ++histogram[v];
  }
  // An element is picked with chance 3 / 50 per trial, so its count has a deviation of about 15,
  // and a margin of 80 is more than five of those.
  for (int count : histogram) EXPECT_NEAR(240, count, 80);  // 4000 * 3 / 50 each
  std::vector<int> few(2);
  // Asking for 5 out of 2 copies the two and returns the end of what was written.
  EXPECT_EQ(few.begin() + 2, selection_sample(all.begin(), all.begin() + 2, few.begin(), 5, g));

  const std::uint64_t items[40] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                   20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
  // Bits 0, 2 and 31 of the first word and 0 and 7 of the second, that is items 0, 2, 31, 32 and
  // 39. They cover both sides of the word boundary and the last item.
  const std::uint32_t bits[2] = {0x80000005u, 0x81u};
  std::vector<std::uint64_t> seen;
  for (auto it = inlier_iterator<std::uint64_t>(items, bits, 40),
            end = inlier_iterator<std::uint64_t>::end(items, bits, 40);
       it != end; ++it)
    seen.push_back(*it);
  EXPECT_EQ((std::vector<std::uint64_t>{0, 2, 31, 32, 39}), seen);
  EXPECT_EQ(5u, count_bits(bits, 40));
  // A limit of 39 leaves out item 39, although its bit is set in the same word.
  EXPECT_EQ(4u, count_bits(bits, 39));
}

TEST(GreatCircleProblem, DegenerateSamplesAndTheStrictThreshold) {
  great_circle_problem problem;
  problem.threshold = 0.1;
  problem.directions = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 0.1}, {0, 0.5, 0.0999}};
  great_circle_problem::model_type models[1];
  EXPECT_EQ(0u, problem.fit(problem.directions.data(), models));  // anti-parallel
  EXPECT_EQ(1u, problem.fit(problem.directions.data() + 1, models));
  std::uint32_t mask[1] = {0};
  const double score = problem.score({0, 0, 1}, mask);
  EXPECT_EQ(0b10111u, mask[0]);  // |n . v| = 0.1 exactly is an outlier
  // The outlier adds the threshold 0.1, the last item its own 0.0999, and the first three add 0.
  EXPECT_NEAR(0.1 + 0.0999, score, 1e-15);
}

TEST(GreatCircleProblem, RobustFitFindsTheTiltedHorizon) {
  // Camera x axes on the great circle of normal n, with noise and a quarter of outliers.
  const double n[3] = {0.1, 0.98, 0.17};
  const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const double normal[3] = {n[0] / nl, n[1] / nl, n[2] / nl};
  // e1 is perpendicular to the normal and e2 is the cross product of the two, so cos(a) * e1 +
  // sin(a) * e2 walks along the great circle.
  double e1[3] = {normal[1], -normal[0], 0};
  const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1]);
  e1[0] /= l1, e1[1] /= l1;
  const double e2[3] = {normal[1] * e1[2] - normal[2] * e1[1], normal[2] * e1[0] - normal[0] * e1[2],
                        normal[0] * e1[1] - normal[1] * e1[0]};
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 0.01);
  std::uniform_real_distribution<double> any(-1, 1);
  great_circle_problem problem;
  problem.threshold = 0.1;
  for (int i = 0; i < 80; ++i) {
    std::array<double, 3> v;
    if (i % 4 == 3) {
      v = {any(rng), any(rng), any(rng)};
    } else {
      const double a = 0.1 * i;
      for (int k = 0; k < 3; ++k) v[k] = std::cos(a) * e1[k] + std::sin(a) * e2[k] + noise(rng);
    }
    // Noise moves the vectors off the unit sphere. Back at length 1, |n . v| is the sine of the
    // angle away from the circle, whatever length was drawn.
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& x : v) x /= l;
    problem.directions.push_back(v);
  }
  ransac<great_circle_problem> engine(problem, 0.995, 7);
  ASSERT_FALSE(engine.failed);
  // A normal and its negative describe the same circle, so the sign is dropped.
  const double dot = std::fabs(engine.model[0] * normal[0] + engine.model[1] * normal[1] +
                               engine.model[2] * normal[2]);
  EXPECT_GT(dot, 0.995);
  // Only the true members are checked, since a random direction can fall within the threshold by
  // chance.
  for (int i = 0; i < 80; ++i)
    if (i % 4 != 3) {
      EXPECT_TRUE(test_bit(engine.inliers.data(), i)) << i;
    }
}

// Correspondences of two cameras at one centre: image-1 points of random rays, image-2 points
// of the same rays turned by R.
struct pair_scene {
  double f1 = 900, f2 = 1100;
  double rv[3] = {0.04, 0.3, -0.03};
  // Holds no values until rodrigues fills it from rv, which must happen before the scene is used.
  double r[9];
  double c1[2] = {512, 384}, c2[2] = {480, 360};
};

TEST(RotationPairProblem, RobustEstimateRecoversFocalLengthsAndRotationDespiteOutliers) {
  pair_scene scene;
  rodrigues(scene.rv, scene.r);
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(-0.35, 0.35), pixel(0, 1000);
  std::normal_distribution<double> noise(0, 0.3);
  rotation_pair_problem problem;
  problem.centre1[0] = scene.c1[0], problem.centre1[1] = scene.c1[1];
  problem.centre2[0] = scene.c2[0], problem.centre2[1] = scene.c2[1];
  problem.length1 = scene.c1[0] + scene.c1[1];
  problem.length2 = scene.c2[0] + scene.c2[1];
  problem.threshold = 2 * 2.0 * 2.0;  // tolerance of 2 pixels
  const int count = 120;
  for (int i = 0; i < count; ++i) {
    if (i % 5 == 4) {
      problem.correspondences.push_back({pixel(rng), pixel(rng), pixel(rng), pixel(rng)});
      continue;
    }
    // A ray of depth 1 with components up to 0.35 lands at most 900 * 0.35 = 315 pixels from the
    // centre of image 1 along each axis, before noise.
    const double ray[3] = {u(rng), u(rng), 1};
    double t[3];
    for (int k = 0; k < 3; ++k)
      t[k] = scene.r[3 * k] * ray[0] + scene.r[3 * k + 1] * ray[1] + scene.r[3 * k + 2] * ray[2];
    problem.correspondences.push_back(
        {scene.c1[0] + scene.f1 * ray[0] + noise(rng), scene.c1[1] + scene.f1 * ray[1] + noise(rng),
         scene.c2[0] + scene.f2 * t[0] / t[2] + noise(rng),
         scene.c2[1] + scene.f2 * t[1] / t[2] + noise(rng)});
  }
  ransac<rotation_pair_problem> engine(problem, 0.99, 11);
  ASSERT_FALSE(engine.failed);
  EXPECT_NEAR(scene.f1, engine.model.f1, 0.03 * scene.f1);
  EXPECT_NEAR(scene.f2, engine.model.f2, 0.03 * scene.f2);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(scene.r[i], engine.model.rotation[i], 0.02) << i;
  int outliers_taken = 0, inliers_missed = 0;
  for (int i = 0; i < count; ++i) {
    const bool bit = test_bit(engine.inliers.data(), i);
    if (i % 5 == 4) outliers_taken += bit;
    else inliers_missed += !bit;
  }
  EXPECT_EQ(0, outliers_taken);
  // Noise in the points and in the fitted model can push a few true pairs over the threshold, so
  // up to 3 of the 96 may be missing.
  EXPECT_LE(inliers_missed, 3);
  EXPECT_EQ(engine.inlier_count, count_bits(engine.inliers.data(), count));
}

TEST(RotationPairProblem, ResidualIsTheSymmetricTransferErrorAndTheThresholdIsInclusive) {
  rotation_pair_problem problem;
  problem.threshold = 8;
  rotation_pair_model identity;
  identity.f1 = identity.f2 = 100;
  // Same focal lengths, identity rotation, centres 0: the error is twice the offset squared.
  problem.correspondences = {{10, 10, 12, 10}, {10, 10, 10, 10}, {0, 0, 3, 0}};
  // An offset of 2 pixels in both directions gives 4 + 4 = 8, exactly the threshold.
  EXPECT_DOUBLE_EQ(8, problem.residual(identity, problem.correspondences[0]));
  std::uint32_t mask[1] = {0};
  const double score = problem.score(identity, mask);
  EXPECT_EQ(0b011u, mask[0]);  // exactly at the threshold is an inlier
  // The third pair is 3 pixels off, which would be 2 * 9 = 18, but an outlier adds only the
  // threshold 8.
  EXPECT_DOUBLE_EQ(8 + 0 + 8, score);
  // A model whose projection divides by zero makes an outlier, not a crash.
  rotation_pair_model turned;
  turned.f1 = turned.f2 = 100;
  // A quarter turn about y brings the centre ray (0, 0, 1) to a depth of about 0, the divisor of
  // the projection.
  const double quarter[3] = {0, 1.5707963267948966, 0};
  rodrigues(quarter, turned.rotation);
  problem.correspondences = {{0, 0, 0, 0}};
  // Bit 0 is still set from the earlier call, so the check below passes only if score() clears it.
  problem.score(turned, mask);
  EXPECT_EQ(0u, mask[0] & 1u);
}

}  // namespace
}  // namespace panora
