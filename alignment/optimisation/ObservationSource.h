// Where a bundle adjuster reads its observations from: per frame a list of slots, each tied to
// a structure point (or to none) and holding a measured image position, plus the initial
// values of the points (two per point).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "alignment/optimisation/FeatureTracks.h"

namespace panora {

class observation_source {
public:
  virtual ~observation_source() = default;
  virtual std::uint64_t frame_count() const = 0;
  // Number of slots of the frame (the length of its feature list).
  virtual std::uint64_t observation_count(std::uint64_t frame) const = 0;
  // False when slot j belongs to no point; otherwise the point index and the slot's measured
  // position (two doubles).
  virtual bool observation(std::uint64_t frame, std::uint64_t j, std::uint64_t& point,
                           double* position) const = 0;
  virtual std::uint64_t point_count() const = 0;
  // Two initial values per point.
  virtual const double* initial_points() const = 0;
};

// Slots of all frames in one flat table: frame f owns the slots from offsets[f] up to
// offsets[f + 1]; point_index[s] is the 32-bit point of slot s (-1: none) and positions holds
// two doubles per slot. The spans must outlive the source. Tables that do not fit together
// (offsets falling or running past the slots, too few positions, an odd number of point
// values) throw std::invalid_argument.
class indexed_observations : public observation_source {
public:
  indexed_observations(std::span<const std::uint64_t> offsets,
                       std::span<const std::int32_t> point_index,
                       std::span<const double> positions, std::span<const double> points)
      : offsets_(offsets), index_(point_index), positions_(positions), points_(points) {
    for (std::size_t f = 1; f < offsets.size(); ++f)
      if (offsets[f] < offsets[f - 1])
        throw std::invalid_argument("indexed_observations: offsets must not fall");
    if (!offsets.empty() && (offsets.back() > point_index.size() ||
                             positions.size() / 2 < offsets.back()))
      throw std::invalid_argument("indexed_observations: slots beyond the tables");
    if (points.size() % 2 != 0)
      throw std::invalid_argument("indexed_observations: two values per point");
  }

  std::uint64_t frame_count() const override { return offsets_.empty() ? 0 : offsets_.size() - 1; }
  std::uint64_t observation_count(std::uint64_t frame) const override {
    return offsets_[frame + 1] - offsets_[frame];
  }
  bool observation(std::uint64_t frame, std::uint64_t j, std::uint64_t& point,
                   double* position) const override {
    const std::uint64_t s = offsets_[frame] + j;
    if (index_[s] < 0) return false;
    point = static_cast<std::uint64_t>(index_[s]);
    position[0] = positions_[2 * s];
    position[1] = positions_[2 * s + 1];
    return true;
  }
  std::uint64_t point_count() const override { return points_.size() / 2; }
  const double* initial_points() const override { return points_.data(); }

private:
  std::span<const std::uint64_t> offsets_;
  std::span<const std::int32_t> index_;
  std::span<const double> positions_;
  std::span<const double> points_;
};

// Two views of count point pairs: slot j of either view observes point j; positions holds the
// first view's count points, then the second view's (x, y each). Shorter tables throw
// std::invalid_argument.
class two_view_observations : public observation_source {
public:
  two_view_observations(std::uint64_t count, std::span<const double> positions,
                        std::span<const double> points)
      : count_(count), positions_(positions), points_(points) {
    if (positions.size() / 4 < count || points.size() / 2 < count)
      throw std::invalid_argument("two_view_observations: tables shorter than the count");
  }

  std::uint64_t frame_count() const override { return 2; }
  std::uint64_t observation_count(std::uint64_t) const override { return count_; }
  bool observation(std::uint64_t frame, std::uint64_t j, std::uint64_t& point,
                   double* position) const override {
    point = j;
    const std::uint64_t s = frame == 0 ? j : j + count_;
    position[0] = positions_[2 * s];
    position[1] = positions_[2 * s + 1];
    return true;
  }
  std::uint64_t point_count() const override { return count_; }
  const double* initial_points() const override { return points_.data(); }

private:
  std::uint64_t count_;
  std::span<const double> positions_;
  std::span<const double> points_;
};

// The observations of a group through its feature tracks: every feature of image i is a slot,
// tied to its track (features without one to no point); the points are the tracks. The
// initial points (two per track) may be null for adjusters that compute their own.
class track_observations : public observation_source {
public:
  track_observations(const feature_tracks& tracks, const double* points)
      : tracks_(tracks), points_(points) {}

  std::uint64_t frame_count() const override { return tracks_.image_count; }
  std::uint64_t observation_count(std::uint64_t frame) const override {
    return tracks_.feature_count(frame);
  }
  bool observation(std::uint64_t frame, std::uint64_t j, std::uint64_t& point,
                   double* position) const override {
    return tracks_.track_of(frame, j, point, position);
  }
  std::uint64_t point_count() const override { return tracks_.track_count; }
  const double* initial_points() const override { return points_; }

private:
  const feature_tracks& tracks_;
  const double* points_;
};

}  // namespace panora
