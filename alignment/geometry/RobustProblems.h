// The estimation problems that the robust engine `ransac` runs on:
// - `great_circle_problem` (samples of 2): a plane through the origin fitted to unit
//   directions, as the levelling of rotation groups uses it on the cameras' first axes;
// - `rotation_pair_problem` (samples of 3): the rotation and the two focal lengths that relate
//   two photographs taken from one centre, fitted to point correspondences.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace panora {

struct great_circle_problem {
  using item_type = std::array<double, 3>;
  using model_type = std::array<double, 3>;  // unit normal
  static constexpr std::uint64_t sample_size = 2;
  static constexpr std::uint64_t max_models = 1;

  std::vector<item_type> directions;
  double threshold = 0;
  // Filled by the callers from the engine's result.
  std::vector<std::uint32_t> inliers;
  model_type normal{};
  bool failed = true;

  std::uint64_t size() const { return directions.size(); }
  const item_type& item(std::uint64_t i) const { return directions[i]; }
  // n = a x b; none when |n| < 1e-6 (the unnormalised product is left in models[0]).
  std::uint64_t fit(const item_type* sample, model_type* models) const;
  // Residual |n . v|, inlier when strictly below the threshold; the sum adds the residual of
  // an inlier and the threshold for an outlier.
  double score(const model_type& n, std::uint32_t* mask) const;
};

struct rotation_pair_model {
  double f1 = 0;
  double f2 = 0;
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // carries image-1 rays onto image-2 rays
};

struct rotation_pair_problem {
  struct correspondence {
    double x1, y1, x2, y2;
  };
  using item_type = correspondence;
  using model_type = rotation_pair_model;
  static constexpr std::uint64_t sample_size = 3;
  static constexpr std::uint64_t max_models = 10;

  std::vector<correspondence> correspondences;
  double length1 = 1;  // normalising lengths of images 1 and 2, handed to the minimal solver
  double length2 = 1;
  double centre1[2] = {0, 0};
  double centre2[2] = {0, 0};
  double threshold = 0;  // on the sum of four squared pixel errors: 2 t^2 for a tolerance t
  // Filled by the callers from the engine's result.
  std::vector<std::uint32_t> inliers;
  std::uint64_t iterations = 0;
  rotation_pair_model model;
  bool failed = true;

  std::uint64_t size() const { return correspondences.size(); }
  const item_type& item(std::uint64_t i) const { return correspondences[i]; }
  // One model per solution of the three-correspondence solver, in its order.
  std::uint64_t fit(const item_type* sample, model_type* models) const;
  // The symmetric transfer error of every correspondence: both points projected through the
  // model into the other image; inlier when at most the threshold.
  double score(const model_type& m, std::uint32_t* mask) const;
  // The error of one correspondence.
  double residual(const model_type& m, const correspondence& c) const;
};

}  // namespace panora
