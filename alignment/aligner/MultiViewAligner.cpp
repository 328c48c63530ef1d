/*
 * Turns grey images into frames with features, matches every pair of frames, estimates a
 * homography or a rotation per pair, and writes a group's result entries to the caller's options
 * record. The steps depend on that order: detection fills `frames` and the per-frame lists beside
 * it, one of the three matching methods fills `pairs` from the frames, and the estimators throw
 * when the two do not fit together. Pair estimates are computed in parallel but stored one by one
 * in pair order, which keeps output columns in step with the pairs table. The group methods take a
 * view graph and transforms from outside and join them with the sizes, scale levels and sheet ids
 * recorded at detection.
 */
#include "alignment/aligner/MultiViewAligner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <tbb/parallel_for.h>

#include "alignment/aligner/CameraPairModel.h"
#include "alignment/aligner/FeatureDetector.h"
#include "alignment/aligner/GroupTransforms.h"
#include "alignment/aligner/HostSuites.h"
#include "alignment/aligner/PairwiseEstimators.h"
#include "alignment/geometry/HomographyDistortion.h"
#include "alignment/geometry/Ransac.h"
#include "alignment/optimisation/HomographyRefinement.h"

namespace panora {

namespace {

// Shared by all three matching methods, so that they differ in the route and not in the ratio.
constexpr float kMatchRatio = 1.35f;

// Only reports: control goes back to the caller, which carries on with the data it has.
void require_failed(int line) { std::fprintf(stderr, "REQUIRE failed %s %d\n", "MultiViewAligner", line); }

// Prints on a null pointer and returns; it neither throws nor stops the step that called it.
template <class P> void check_stored(const P& p) {
  if (!p) std::fprintf(stderr, "NULL Pointer!\n");
}

// Reads the host's batch size once per step. The callers advance their loops by this value and
// take remainders by it, so 0 would hang or divide by zero, and a negative number would become
// huge once converted to unsigned.
std::uint64_t batch_size(const char* step) {
  const std::int32_t b = host_batch_size();
  if (b < 1)
    throw std::runtime_error(std::string("MultiViewAligner::") + step +
                             "(): the host's batch size is below 1");
  return std::uint64_t(b);
}

// A pair is accepted when its inliers exceed 0.22 m + 5.9 of its m matches.
bool enough_inliers(std::uint64_t inliers, std::uint64_t matches) {
  // With 100 matches the bound is 27.9, so 28 inliers are the least that pass. The constant term
  // rules out small sets: 7 matches give 7.44, which even 7 inliers do not exceed. The comparison
  // is strict.
  return double(inliers) > 0.22 * double(matches) + 5.9;
}

// Bit k belongs to match k, so the bits must come from an estimate over this pair's matches in
// their stored order. The count is taken as given and not recounted from the bits.
void set_inlier_flags(image_pair& pair, const std::vector<std::uint32_t>& bits,
                      std::uint64_t count) {
  for (std::uint64_t k = 0; k < pair.matches.size(); ++k)
    pair.matches[k].inlier = test_bit(bits.data(), k) ? 1 : 0;
  pair.inlier_count = count;
}

// The entry of a pair without a rotation: zero cameras and a zero matrix.
pairwise_rotation rotation_placeholder() {
  // The zero matrix is no rotation at all, so a reader must go by the acceptance bit and not use
  // this entry as an identity.
  pairwise_rotation r;
  std::fill(r.rotation, r.rotation + 9, 0.0);
  return r;
}

// Level 3 gives 2^3 = 8; level 0 and negative levels give 1, so an image is never scaled down
// here.
double scale_of_level(std::int16_t level) { return level < 1 ? 1.0 : std::ldexp(1.0, level); }

bool same_rect(const IntRect& a, const IntRect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// `assign` drops whatever the table held, so running an estimator again replaces its earlier
// output instead of adding to it.
template <class Row> void reset_rows(std::vector<Row>& table, std::uint64_t rows) {
  table.assign(rows, Row{});
}

using frame_index_pair = std::pair<std::uint64_t, std::uint64_t>;

// The pairs (i, j), i < j, of n frames in the order of the pairs table.
std::vector<frame_index_pair> pair_order(std::uint64_t n) {
  // For n = 3 the order is (0,1), (0,2), (1,2). Appending results in this order puts pair (i, j)
  // at column j - i - 1 of row i.
  std::vector<frame_index_pair> order;
  // Written as i + 1 < n because n - 1 would wrap round for n = 0; with 0 or 1 frames the list
  // stays empty.
  for (std::uint64_t i = 0; i + 1 < n; ++i)
    for (std::uint64_t j = i + 1; j < n; ++j) order.emplace_back(i, j);
  return order;
}

// Every pair's estimate is made on its own, the pairs shared out over the machine's threads
// (each draws its random samples from a generator of its own, so none depends on another or on
// the threads), and then taken in the pairs' order: as a run pair after pair, up to the first
// pair whose estimate threw, whose exception is passed on.
template <class Result, class Estimate, class Take>
void for_each_pair_in_order(std::uint64_t count, const Estimate& estimate, const Take& take) {
  // Each task writes only its own slot k, so no lock is needed. The optional wrapper lets a Result
  // exist without a default constructor.
  std::vector<std::optional<Result>> results(count);
  std::vector<std::exception_ptr> failures(count);
  // `estimate` runs on several threads at once and so must only read shared state; changes to
  // pairs and tables belong in `take`, which runs on the calling thread.
  tbb::parallel_for(std::uint64_t(0), count, [&](std::uint64_t k) {
    try {
      results[k].emplace(estimate(k));
    } catch (...) {
      // Held back instead of escaping: an exception leaving the loop body would make TBB cancel
      // the remaining work, and which pair's error came out would then depend on timing.
      failures[k] = std::current_exception();
    }
  });
  for (std::uint64_t k = 0; k < count; ++k) {
    // The pairs before k have already been taken at this point, so after a throw the output tables
    // and inlier flags hold the results up to pair k - 1.
    if (failures[k]) std::rethrow_exception(failures[k]);
    take(k, *results[k]);
  }
}

}  // namespace

MultiViewAligner::MultiViewAligner(const Settings& s, const IntRect& rect,
                                   alignment_options* caller_options)
    : settings(s), reference_rect(rect), options(caller_options) {
  // Must come before the robust branch below, which reads the transformation type through this
  // pointer.
  if (!options)
    throw std::invalid_argument("MultiViewAligner::MultiViewAligner(): no options record");
  if (settings.robust_refinement) {
    const double d = options->transformation_type == 11 ? 7.0
                     : settings.estimate_distortion     ? 5.0
                                                        : 3.0;
    homography_inlier_distance = rotation_inlier_distance = d;
    homography_robust_threshold = rotation_robust_threshold = 2.0;
  } else {
    // The two robust thresholds are not set on this path and keep their in-class value of 2.
    homography_inlier_distance = rotation_inlier_distance = 2.0;
  }
  // These four assignments override the in-class initialisers, so a new default has to be entered
  // here; changing it in the header alone has no effect.
  projection_extent_limit = 2.0;
  distortion_bound_first = 0.8;
  max_planar_angle_degrees = 40.0;
  distortion_bound_second = 1.5;
}

// Gives 8 with the present rule: 7 matches need more than 7.44 inliers, 8 need more than 7.66. The
// search ends because the bound grows by only 0.22 per match.
std::uint64_t MultiViewAligner::FewestMatchesAccepted() {
  std::uint64_t m = 1;
  while (!enough_inliers(m, m)) ++m;
  return m;
}

// Works from the grey-level histogram: an all-black or all-white image is refused, a mostly dark
// or bright one has its pixels multiplied by one factor, and others pass untouched. The pixels can
// change even though the method is const, so call it before the features are computed.
bool MultiViewAligner::IsImageUsable(std::int32_t height, std::int32_t width,
                                     std::uint8_t* pixels) const {
  if (height <= 0 || width <= 0 || !pixels) return false;
  std::uint64_t bins[256] = {};
  host_histogram(pixels, height, width, width, bins);
  const std::uint64_t n = std::uint64_t(width) * std::uint64_t(height);
  // Only levels 0 and 255 are tested, so a uniform image of another grey is still accepted.
  if (bins[0] == n || bins[255] == n) return false;
  // Dark means levels 0 to 69 and bright 186 to 255. Both cannot exceed 60 percent of the pixels
  // at once, so the order of the two branches below does not matter.
  std::uint64_t dark = 0, bright = 0;
  for (int i = 0; i < 70; ++i) dark += bins[i];
  for (int i = 186; i < 256; ++i) bright += bins[i];
  // The median is taken over the non-black pixels. With 1000 pixels of which 200 are black, more
  // than 600 must be dark (or bright) to trigger rescaling, and the walk stops once it has passed
  // 400 pixels.
  const std::uint64_t limit = n * 60 / 100, half = (n - bins[0]) * 50 / 100;
  int level = -1;
  std::uint64_t sum = 0;
  if (dark > limit) {
    // Starts at level 1 to match `half`, which leaves out black. At least one pixel is not black
    // here, so the walk always finds a level.
    for (int i = 1; i <= 255 && level < 0; ++i)
      if ((sum += bins[i]) > half) level = i;
  } else if (bright > limit) {
    for (int i = 255; i >= 1 && level < 0; --i)
      if ((sum += bins[i]) > half) level = i;
  }
  // Level -1 means that neither branch was taken; at 127 the factor would be 1 and change nothing.
  // A median of 255 is left alone too.
  if (level <= 0 || level == 127 || level == 255) return true;
  // A median of 64 gives 127 / 64 = 1.984375: level 64 becomes 127, level 30 becomes 59 after
  // truncation, and level 200 would reach 396.9 and is held at 255.
  const double f = 127.0 / double(level);
  for (std::uint64_t k = 0; k < n; ++k) {
    const double v = double(pixels[k]) * f;
    // The clamp has to precede the cast, since converting a double outside 0 to 255 to an 8-bit
    // integer is undefined.
    pixels[k] = std::uint8_t(std::clamp(v, 0.0, 255.0));
  }
  return true;
}

// Handles images in batches: scale spaces in parallel, then one host call to detect, then frames
// sized from the keypoint counts, then one host call to describe. The new frames go after those
// already held, and the batch size is read first, so a bad one throws even for fewer than two
// images.
void MultiViewAligner::DetectFeatures(std::span<const alignment_image> images) {
  const std::uint64_t b = batch_size("DetectFeatures");
  const std::uint64_t n = images.size();
  if (n < 2) return;
  // Every image is checked before anything is made, so a bad one leaves the aligner as it was.
  for (const alignment_image& image : images)
    if (image.width <= 0 || image.height <= 0 || !image.pixels ||
        (image.row_bytes != 0 && image.row_bytes < image.width))
      throw std::invalid_argument("MultiViewAligner::DetectFeatures(): an image without pixels");
  // Ten images with a batch size of 4 are taken as 4, 4 and 2.
  for (std::uint64_t start = 0; start < n; start += b) {
    const std::uint64_t count = std::min(n - start, b);
    std::vector<std::unique_ptr<FeatureDetector>> detectors(count);
    // The batch's scale spaces are built side by side, each image's on its own.
    tbb::parallel_for(std::uint64_t(0), count, [&](std::uint64_t k) {
      const alignment_image& image = images[start + k];
      const bool single = image.single_octave == 1;
      auto d = std::make_unique<FeatureDetector>(std::uint64_t(image.width),
                                                 std::uint64_t(image.height), single ? 1 : 5);
      if (single) d->LimitKeypointBudget();
      d->AllocatePyramid();
      // Rows further apart than the width are packed first (0 means packed already).
      std::vector<std::uint8_t> packed;
      const std::uint8_t* pixels = image.pixels;
      if (image.row_bytes > image.width) {
        // The sizes are widened before multiplying, so a large image does not overflow 32 bits.
        packed.resize(std::size_t(image.width) * std::size_t(image.height));
        for (std::int32_t y = 0; y < image.height; ++y)
          std::memcpy(&packed[std::size_t(y) * std::size_t(image.width)],
                      image.pixels + std::size_t(y) * std::size_t(image.row_bytes),
                      std::size_t(image.width));
        pixels = packed.data();
      }
      // The view refers either to the caller's pixels or to `packed`, which is destroyed when this
      // task ends; nothing may read `packed` through the view after that.
      d->SetImage(gray_image_view{std::uint64_t(image.width), std::uint64_t(image.height), pixels});
      d->BuildScaleSpace();
      detectors[k] = std::move(d);
    });
    // The list holds plain pointers; `detectors` owns the objects and must outlive both host calls
    // that receive the list.
    host_list<FeatureDetector*> detector_list;
    for (const auto& d : detectors) detector_list.push_back(d.get());
    host_detect(detector_list);
    host_list<host_list<image_feature>*> slots;
    std::vector<std::shared_ptr<image_frame>> batch;
    for (std::uint64_t k = 0; k < count; ++k) {
      const alignment_image& image = images[start + k];
      // The frame gets the count before it is raised below, so its number equals its position when
      // frames and count start out in step.
      auto frame = std::make_shared<image_frame>(frame_count);
      frames.push_back(frame);
      check_stored(frames.back());
      frame->width = double(image.width);
      frame->height = double(image.height);
      // The centre is measured between pixel centres: columns 0 to 639 have their middle at 319.5,
      // not at 320.
      frame->centre[0] = (double(image.width) - 1) * 0.5;
      frame->centre[1] = (double(image.height) - 1) * 0.5;
      const std::uint64_t keypoints = detectors[k]->KeypointCount();
      // The feature list must have its final size before its address is handed out, because the
      // host's describe call is given that list to fill.
      frame->resize_features(keypoints);
      // An image without keypoints gets a null slot, which keeps slots and detectors at equal
      // positions.
      slots.push_back(keypoints ? &frame->features : nullptr);
      // These lists run parallel to `frames`: entry f describes frame f. Every new frame must add
      // one entry to each, or later lookups by frame index go wrong.
      frame_sheet_ids.push_back(image.list_index);
      frame_scale_levels.push_back(image.scale_level);
      frame_rects.push_back(IntRect{0, 0, image.height, image.width});
      ++frame_count;
      batch.push_back(std::move(frame));
    }
    host_describe(detector_list, slots);
    // Runs only after the describe call, since the pointers and packed descriptors are made from
    // the features it provides; matching then reads the packed form.
    for (const auto& frame : batch) {
      frame->build_feature_pointers();
      frame->pack_descriptors();
    }
  }
}

std::shared_ptr<image_pair> MultiViewAligner::store_pair(std::uint64_t i, std::uint64_t j) {
  // The column is not stored but follows from the order of the calls: callers must create row i
  // first and then pass j in ascending order.
  pairs[i].push_back(std::make_shared<image_pair>(frames[i], frames[j]));
  check_stored(pairs[i].back());
  return pairs[i].back();
}

// Matches all pairs through the host, b requests per call. The result lists and scratch memory are
// made once, sized for the largest frame, and reused from batch to batch.
void MultiViewAligner::MatchFeatures() {
  const std::uint64_t n = frame_count;
  const std::uint64_t expected = n * (n - 1) / 2;
  const std::uint64_t b = batch_size("MatchFeatures");
  std::uint64_t m = 0;
  // No pair can involve a frame with more features than this, so one size serves every slot.
  for (const auto& f : frames) m = std::max(m, f->feature_count());
  // B lists with room for M matches each, and B x M x 8 bytes of scratch: slot k owns the 8 M
  // bytes from 8 M k on.
  std::vector<host_list<raw_match>> lists(b);
  for (auto& l : lists) l.reserve(m);
  std::vector<std::uint64_t> scratch(b * m);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pair_list;
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    pairs.emplace_back();
    for (std::uint64_t j = i + 1; j < n; ++j) pair_list.emplace_back(i, j);
  }
  if (pair_list.size() != expected) require_failed(390);
  const std::uint64_t first_row = pairs.size() - (n > 0 ? n - 1 : 0);
  host_list<match_request> requests;
  requests.resize(b);
  for (std::uint64_t start = 0;; start += b) {
    // Strictly greater, so a pair count that is an exact multiple of b brings one more call with
    // fillers only: 6 pairs with b = 3 run at 0, 3 and 6, while b = 4 runs at 0 and 4 with two
    // fillers at the end.
    const bool last_batch = start + b > pair_list.size();
    for (std::uint64_t k = 0; k < b; ++k) {
      match_request& r = requests[k];
      if (start + k < pair_list.size()) {
        const image_frame& fa = *frames[pair_list[start + k].first];
        const image_frame& fb = *frames[pair_list[start + k].second];
        r.descriptors_a = fa.packed_descriptors();
        r.descriptors_b = fb.packed_descriptors();
        r.count_a = std::uint32_t(fa.feature_count());
        r.count_b = std::uint32_t(fb.feature_count());
        r.output = &lists[k];
        r.scratch = scratch.data() + m * k;
        r.ratio = kMatchRatio;
      } else {
        // The index wraps, so slot 0 copies the last slot, which still holds a request of the
        // batch before. Clearing the output then keeps a real pair's list from being written
        // twice.
        r = requests[(k + b - 1) % b];  // a filler: the previous request without output
        r.output = nullptr;
      }
    }
    host_match_batch(requests);
    // Stops at the last real pair; filler slots have no output to store.
    for (std::uint64_t k = 0; k < b && start + k < pair_list.size(); ++k) {
      const auto [i, j] = pair_list[start + k];
      const std::shared_ptr<image_pair> pair = store_pair(first_row + i, j);
      pair->append_matches(std::span<const raw_match>(lists[k].data(), lists[k].size()));
      // The slot's list serves another pair in the next batch and must not carry these matches
      // over.
      lists[k].clear();
    }
    if (last_batch) break;
  }
}

void MultiViewAligner::MatchFeaturesEachPair() {
  const std::uint64_t n = frame_count;
  if (n < 2) return;
  const std::uint64_t first_row = pairs.size();
  // Here j is the lower frame and i the higher one, the reverse of the other methods; the table
  // still gets one row per lower frame.
  for (std::uint64_t j = 0; j + 1 < n; ++j) {
    pairs.emplace_back();
    for (std::uint64_t i = j + 1; i < n; ++i) {
      std::vector<raw_match> found;
      image_frame::match_pair(*frames[j], *frames[i], found, kMatchRatio);
      store_pair(first_row + j, i)->append_matches(found);
    }
  }
}

// Works in three passes: make one item per pair, run them all, then store the results. The table
// is touched only in the last pass, so an exception while an item runs leaves it unchanged.
void MultiViewAligner::MatchFeaturesByWorkItems() {
  const std::uint64_t n = frame_count;
  std::vector<match_work_item> items;
  for (std::uint64_t i = 0; i + 1 < n; ++i)
    for (std::uint64_t j = i + 1; j < n; ++j)
      items.push_back(match_work_item{frames[i], frames[j], {}, kMatchRatio});
  if (items.size() != n * (n - 1) / 2) require_failed(478);
  for (match_work_item& item : items) item.run();
  const std::uint64_t first_row = pairs.size();
  std::uint64_t next = 0;
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    pairs.emplace_back();
    // `next` walks the items in the order in which they were made, so these two loops must mirror
    // the ones that filled the list.
    for (std::uint64_t j = i + 1; j < n; ++j)
      store_pair(first_row + i, j)->append_matches(items[next++].result);
  }
}

// Four frames need rows of 3, 2 and 1 pairs, each with both frames set. The estimators index
// pairs[i][j - i - 1] without further checks and rely on this call coming first.
void MultiViewAligner::check_pairs_table(const char* step) const {
  const std::uint64_t n = frame_count;
  const std::uint64_t rows = n > 0 ? n - 1 : 0;
  bool ok = frames.size() == n && pairs.size() == rows;
  for (std::uint64_t i = 0; ok && i < rows; ++i) {
    ok = pairs[i].size() == n - 1 - i;
    for (const auto& p : pairs[i]) ok = ok && p && p->frame_a && p->frame_b;
  }
  if (!ok)
    throw std::logic_error(std::string("MultiViewAligner::") + step +
                           "(): the pairs table does not match the frames");
}

// Shared body of both homography estimators. The two rotation outputs must be given together or
// both be null, because only `rotations` is tested.
void MultiViewAligner::estimate_homographies(std::int32_t type, homography_table& homographies,
                                             acceptance_table& homography_accepted,
                                             rotation_table* rotations,
                                             acceptance_table* rotation_accepted) {
  const std::uint64_t n = frame_count;
  const std::uint64_t rows = n > 0 ? n - 1 : 0;
  reset_rows(homographies, rows);
  reset_rows(homography_accepted, rows);
  if (rotations) {
    reset_rows(*rotations, rows);
    reset_rows(*rotation_accepted, rows);
  }
  // This local hides the `options` member, so the caller's record cannot be reached by that name
  // in this method.
  const ransac_options options(homography_inlier_distance);
  // What one pair's estimate gives: its homography (the identity of the type when rejected),
  // its inlier bits and count when accepted, and its rotation.
  struct pair_estimate {
    h_matrix_2d homography;
    bool accepted = false;
    std::vector<std::uint32_t> bits;
    std::uint64_t inliers = 0;
    bool rotation_accepted = false;
    pairwise_rotation rotation = rotation_placeholder();
  };
  const std::vector<frame_index_pair> order = pair_order(n);
  // Runs on worker threads and therefore touches only its own `out`; it reads frames and pairs,
  // and leaves every change to `take`.
  const auto estimate = [&](std::uint64_t k) {
    const auto [i, j] = order[k];
    const pair_points points(pairs[i][j - i - 1]->matched_points());
    const std::uint64_t m = points.size();
    pair_estimate out;
    out.homography = h_matrix_2d(type);
    h_matrix_2d h(type);
    const bool estimated = estimate_homography_ransac(options, points.a, points.b, out.bits, h);
    out.inliers = estimated ? count_bits(out.bits.data(), m) : 0;
    // The bits may already be filled for a rejected pair; `take` ignores them unless `accepted` is
    // set.
    if (!estimated || !enough_inliers(out.inliers, m)) return out;
    out.accepted = true;
    if (h_matrix_2d_base::need_nonlinear_estimator(h)) {
      h.normalize();
      // The refinement's first image is the one the homography maps from: B.
      const homography_refinement_result refined =
          refine_homography(points.b, points.a, out.bits, h);
      // A failed refinement does not reject the pair: the RANSAC homography stays in use and the
      // pair stays accepted.
      if (!refined.failed) {
        h = refined.homography;
        h.normalize();
      }
    }
    out.homography = h;
    if (!rotations) return out;
    camera_pair_model model;
    camera_pair_model::from_h_matrix_2d(model, h, frames[i]->centre, frames[j]->centre);
    // From here on a failure costs the pair only its rotation; the homography and its acceptance
    // are already settled.
    if (model.is_failed()) return out;
    const camera_pair_refinement refined =
        refine_pairwise_rotation(points.a, points.b, out.bits, model.rotation_matrix(),
                                 model.camera_a(), model.camera_b(), 7);
    if (refined.failed) return out;
    out.rotation_accepted = true;
    out.rotation = pairwise_rotation(refined.first, refined.second, refined.rotation);
    return out;
  };
  // The inlier flags come from the RANSAC bits and are not recomputed after refinement. Each pair
  // appends one entry to every table, accepted or not, because a skipped entry would shift the
  // columns after it.
  const auto take = [&](std::uint64_t k, pair_estimate& e) {
    const auto [i, j] = order[k];
    if (e.accepted) set_inlier_flags(*pairs[i][j - i - 1], e.bits, e.inliers);
    homographies[i].push_back(e.homography);
    homography_accepted[i].push_back(e.accepted);
    if (rotations) {
      (*rotations)[i].push_back(e.rotation);
      (*rotation_accepted)[i].push_back(e.rotation_accepted);
    }
  };
  for_each_pair_in_order<pair_estimate>(order.size(), estimate, take);
}

void MultiViewAligner::EstimatePairwiseHomographies(homography_table& homographies,
                                                    acceptance_table& homography_accepted,
                                                    rotation_table& rotations,
                                                    acceptance_table& rotation_accepted) {
  check_pairs_table("EstimatePairwiseHomographies");
  estimate_homographies(7, homographies, homography_accepted, &rotations, &rotation_accepted);
}

void MultiViewAligner::EstimatePairwiseHomographiesOfType(std::int32_t type,
                                                          homography_table& homographies,
                                                          acceptance_table& homography_accepted) {
  h_matrix_2d_base::need_nonlinear_estimator(type);  // the type's error before anything changes
  check_pairs_table("EstimatePairwiseHomographiesOfType");
  estimate_homographies(type, homographies, homography_accepted, nullptr, nullptr);
}

// Shared body of both rotation estimators: RANSAC over the pair's matches, the inlier test, then a
// refinement chosen by `with_cameras`.
void MultiViewAligner::estimate_rotations(bool with_cameras, rotation_table& rotations,
                                          acceptance_table& rotation_accepted) {
  const std::uint64_t n = frame_count;
  const std::uint64_t rows = n > 0 ? n - 1 : 0;
  reset_rows(rotations, rows);
  reset_rows(rotation_accepted, rows);
  struct pair_estimate {
    bool accepted = false;
    pairwise_rotation rotation = rotation_placeholder();
    rotation_estimate found;
  };
  const std::vector<frame_index_pair> order = pair_order(n);
  const auto estimate = [&](std::uint64_t k) {
    const auto [i, j] = order[k];
    const double* ci = frames[i]->centre;
    const double* cj = frames[j]->centre;
    const pair_points points(pairs[i][j - i - 1]->matched_points());
    const std::uint64_t m = points.size();
    // The starting focal length is the sum of the centre coordinates: a 641 x 481 frame has its
    // centre at (320, 240) and starts from 560.
    const double guess_i = ci[0] + ci[1];
    const double guess_j = with_cameras ? guess_i : cj[0] + cj[1];
    pair_estimate out;
    out.found = estimate_rotation_ransac(points.a, points.b, guess_i, guess_j, cj,
                                         rotation_inlier_distance, 0.99);
    const rotation_estimate& estimate = out.found;
    if (estimate.failure != 0 || !enough_inliers(estimate.inlier_count, m)) return out;
    if (!with_cameras) {
      const rotation_pair_refinement refined =
          refine_rotation_pair(points.a, points.b, estimate.inliers, estimate.rotation,
                               estimate.focal_a, estimate.focal_b, ci, cj);
      // Unlike in the homography step, a failed refinement rejects the pair, and its matches then
      // keep the inlier flags they had.
      out.accepted = refined.succeeded;
      if (out.accepted) out.rotation = refined.rotation;
    } else {
      // The estimate has one focal length per camera, used here for both axes.
      const double fa[2] = {estimate.focal_a, estimate.focal_a};
      const double fb[2] = {estimate.focal_b, estimate.focal_b};
      const camera_parameters first(fa, ci), second(fb, cj);
      const camera_pair_refinement refined =
          settings.robust_refinement
              ? refine_camera_pair_robust(points.a, points.b, estimate.inliers, first, second,
                                          estimate.rotation, 7, rotation_robust_threshold)
              : refine_camera_pair(points.a, points.b, estimate.inliers, first, second,
                                   estimate.rotation, 7);
      out.accepted = !refined.failed;
      if (out.accepted)
        out.rotation = pairwise_rotation(refined.first, refined.second, refined.rotation);
    }
    return out;
  };
  const auto take = [&](std::uint64_t k, pair_estimate& e) {
    const auto [i, j] = order[k];
    if (e.accepted) set_inlier_flags(*pairs[i][j - i - 1], e.found.inliers, e.found.inlier_count);
    rotations[i].push_back(e.rotation);
    rotation_accepted[i].push_back(e.accepted);
  };
  for_each_pair_in_order<pair_estimate>(order.size(), estimate, take);
}

void MultiViewAligner::EstimatePairwiseRotations(rotation_table& rotations,
                                                 acceptance_table& rotation_accepted) {
  check_pairs_table("EstimatePairwiseRotations");
  estimate_rotations(false, rotations, rotation_accepted);
}

void MultiViewAligner::EstimatePairwiseRotationsWithCameras(rotation_table& rotations,
                                                            acceptance_table& rotation_accepted) {
  check_pairs_table("EstimatePairwiseRotationsWithCameras");
  estimate_rotations(true, rotations, rotation_accepted);
}

// Counts how many images can be placed with the rotations as given and, if straightening is on,
// with two levelled variants, then keeps the one `choose_orientation` picks. The unlevelled result
// is written to the outputs first, so every early return leaves them complete.
void MultiViewAligner::ChooseGroupOrientation(
    const view_graph_type& graph, std::uint64_t count, std::uint64_t reference,
    std::span<const camera_parameters> intrinsics, std::span<const image_extent> sizes,
    std::span<const double> rotations, std::span<double> output_rotations,
    std::span<placement_bounds> bounds, std::vector<bool>& placed) const {
  if (rotations.size() < 9 * count || output_rotations.size() < 9 * count || bounds.size() < count)
    throw std::invalid_argument(
        "MultiViewAligner::ChooseGroupOrientation(): fewer records than images");
  // The output may be the input array, so the levelling below must work from this copy.
  const std::vector<double> input(rotations.begin(), rotations.begin() + 9 * count);
  std::copy(input.begin(), input.end(), output_rotations.begin());
  const std::uint64_t unlevelled =
      count_placed_images(graph, reference, sizes, input, intrinsics, bounds, placed);
  if (!settings.straighten_rotations) return;

  // Each variant gets its own bounds and flags; writing straight to the outputs would lose the
  // unlevelled result, which may still win.
  std::vector<placement_bounds> bounds1(count), bounds2(count);
  std::vector<bool> placed1(count, false), placed2(count, false);
  const levelling_result first = level_by_x_axes(input, reference, 0.1);
  const levelled_rotations second = level_by_viewing_directions(input, reference);
  // A count of -1 stands for a variant that could not be made, which keeps it apart from one that
  // placed 0 images.
  std::int64_t s1 = -1, s2 = -1;
  if (!first.failed)
    s1 = std::int64_t(
        count_placed_images(graph, reference, sizes, first.rotations, intrinsics, bounds1, placed1));
  if (!second.failed)
    s2 = std::int64_t(count_placed_images(graph, reference, sizes, second.rotations, intrinsics,
                                          bounds2, placed2));
  const int choice = choose_orientation(unlevelled, s1, s2);
  if (choice == 0) return;
  const std::vector<double>& chosen = choice == 1 ? first.rotations : second.rotations;
  std::copy(chosen.begin(), chosen.end(), output_rotations.begin());
  const std::vector<placement_bounds>& b = choice == 1 ? bounds1 : bounds2;
  std::copy(b.begin(), b.end(), bounds.begin());
  placed = choice == 1 ? placed1 : placed2;
}

void MultiViewAligner::BuildHomographyGroupTransforms(const view_graph_type& graph,
                                                      std::span<const IntRect> image_rects,
                                                      std::span<const std::uint64_t> images,
                                                      std::uint64_t reference,
                                                      std::vector<h_matrix_2d>& homographies) {
  build_group_transforms(false, graph, image_rects, images, reference, homographies);
}

void MultiViewAligner::BuildTranslationGroupTransforms(const view_graph_type& graph,
                                                       std::span<const IntRect> image_rects,
                                                       std::span<const std::uint64_t> images,
                                                       std::uint64_t reference,
                                                       std::vector<h_matrix_2d>& homographies) {
  build_group_transforms(true, graph, image_rects, images, reference, homographies);
}

// Works in three stages: homographies relative to the reference, chains from the reference over
// the graph, and result entries. The `translation` flag matters only in the last, where it selects
// offsets instead of chained homographies.
void MultiViewAligner::build_group_transforms(bool translation, const view_graph_type& graph,
                                              std::span<const IntRect> image_rects,
                                              std::span<const std::uint64_t> images,
                                              std::uint64_t reference,
                                              std::vector<h_matrix_2d>& homographies) {
  const std::uint64_t n = images.size();
  if (homographies.size() != n || (n > 0 && reference >= n))
    throw std::invalid_argument(
        "MultiViewAligner::BuildHomographyGroupTransforms(): the group's records do not match");
  // Every per-frame list is checked before any work, since the code below indexes them all with
  // these values.
  for (std::uint64_t index : images)
    if (index >= frames.size() || index >= image_rects.size() || index >= frame_scale_levels.size() ||
        index >= frame_rects.size() || index >= frame_sheet_ids.size())
      throw std::invalid_argument(
          "MultiViewAligner::BuildHomographyGroupTransforms(): an image the aligner does not hold");

  // First pass: relative to the reference, at full resolution.
  std::vector<h_matrix_2d> h = homographies;
  std::vector<image_extent> full(n);
  if (n > 0) {
    h_matrix_2d reference_inverse(h[reference]);
    // Taken before the loop, which overwrites the reference's own entry with the identity.
    h_matrix_2d::inverse(reference_inverse, h[reference]);
    const double c = scale_of_level(frame_scale_levels[images[reference]]);
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t index = images[i];
      const double g = scale_of_level(frame_scale_levels[index]);
      // A 500 x 400 frame at level 2 counts as 2000 x 1600 here.
      full[i] = {g * frames[index]->width, g * frames[index]->height};
      if (i == reference) {
        h[i].identity(7);
        continue;
      }
      h_matrix_2d relative;
      // H_ref^-1 o H_i takes image i's pixels to the reference's pixels.
      compose_with_promotion(relative, reference_inverse, h[i]);
      h[i] = relative;
      if (!same_rect(frame_rects[index], reference_rect)) h[i] = rescale_homography(h[i], c, g);
    }
  }

  // Chaining from the reference along the least distorted pairs. chained[i] takes the
  // reference's pixels to image i's; offset[i] is image i's shift from the reference.
  std::vector<h_matrix_2d> chained(n, h_matrix_2d(7));
  // Images that the graph does not connect to the reference keep the identity and a zero offset.
  std::vector<std::array<double, 2>> offset(n, {0.0, 0.0});
  if (n > 0 && boost::num_vertices(graph) > 0) {
    using weighted_graph =
        boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                              boost::property<boost::edge_weight_t, double>>;
    weighted_graph copy(n);
    for (auto [e, end] = boost::edges(graph); e != end; ++e) {
      const std::uint64_t u = boost::source(*e, graph), v = boost::target(*e, graph);
      if (u >= n || v >= n)
        throw std::invalid_argument(
            "MultiViewAligner::BuildHomographyGroupTransforms(): the graph has more images than "
            "the group");
      const double ru[4] = {0, 0, full[u].width, full[u].height};
      const double rv[4] = {0, 0, full[v].width, full[v].height};
      const double d = two_way_distortion(h[u], ru, h[v], rv);
      // Dijkstra needs weights that are not negative, so negative and oversized values become 40.
      // NaN is tested by name because every comparison with it is false. Such an edge remains
      // usable but is a costly choice.
      boost::add_edge(u, v, d < 0 || d > 40 || std::isnan(d) ? 40.0 : d, copy);
    }
    std::vector<std::uint64_t> parent(n);
    std::vector<double> distance(n);
    boost::dijkstra_shortest_paths(
        copy, reference,
        boost::predecessor_map(parent.data())
            .distance_map(distance.data())
            .distance_inf(std::numeric_limits<double>::max()));
    std::vector<std::uint64_t> order;
    // Dijkstra leaves a vertex it cannot reach as its own parent. The reference is its own parent
    // as well, hence the separate test for it.
    for (std::uint64_t v = 0; v < n; ++v)
      if (v == reference || parent[v] != v) order.push_back(v);
    // Building v's chain reads the chain of its parent, so images are taken by distance, which
    // never falls from parent to child.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return distance[a] < distance[b]; });
    for (std::uint64_t v : order) {
      if (v == reference) continue;
      const std::uint64_t u = parent[v];
      // The pixels of u onto those of v: H_v^-1 o H_u.
      h_matrix_2d inverse(h[v]), step, next;
      h_matrix_2d::inverse(inverse, h[v]);
      compose_with_promotion(step, inverse, h[u]);
      compose_with_promotion(next, step, chained[u]);
      chained[v] = next;
      // The shift is measured at the centre of u. If u has offset (100, 0) and its centre (500,
      // 400) lands on (380, 410) in v, then v gets (100 + 380 - 500, 0 + 410 - 400) = (-20, 10).
      const double centre[2] = {full[u].width / 2, full[u].height / 2};
      double moved[2];
      step(centre, moved);
      offset[v] = {offset[u][0] + moved[0] - centre[0], offset[u][1] + moved[1] - centre[1]};
    }
  }

  // Output pass: the entries are made first, then appended.
  std::vector<std::unique_ptr<PixelTransform>> transforms(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    // The reference's slot stays null, and the null pointer is appended in its place below.
    if (i == reference) continue;
    const IntRect& source = image_rects[images[i]];
    RealRect rect{double(source.top), double(source.left), double(source.bottom),
                  double(source.right)};
    // Moves the rectangle to the origin: top 10, left 20, bottom 110, right 220 become 0, 0, 100,
    // 200. Each far side must be reduced before the near side is zeroed. An inverted rectangle is
    // left as it is.
    if (rect.top <= rect.bottom && rect.left <= rect.right) {
      rect.bottom -= rect.top;
      rect.top = 0;
      rect.right -= rect.left;
      rect.left = 0;
    }
    // Points are (x, y), clockwise on screen from the top left; the transform below receives them
    // in this order.
    double corners[4][2] = {{0, 0}, {rect.right, 0}, {rect.right, rect.bottom}, {0, rect.bottom}};
    if (translation) {
      for (auto& c : corners) {
        // The offset leads from reference pixels to image i's pixels, so it is subtracted to go
        // back.
        c[0] -= offset[i][0];
        c[1] -= offset[i][1];
      }
    } else {
      // `chained` leads from the reference to image i, while the corners have to be carried the
      // other way.
      h_matrix_2d back(chained[i]);
      h_matrix_2d::inverse(back, chained[i]);
      for (auto& c : corners) back(c, c);
    }
    transforms[i] = std::make_unique<DistortTransform>(rect, corners[0][0], corners[0][1],
                                                       corners[1][0], corners[1][1], corners[2][0],
                                                       corners[2][1], corners[3][0], corners[3][1]);
  }
  // The caller receives the first pass's relative homographies, not the chained ones.
  homographies = h;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The three lists grow together, one entry per image including the reference, so equal
    // positions in them describe the same image.
    options->sheet_ids.push_back(frame_sheet_ids[images[i]]);
    options->transforms.push_back(std::move(transforms[i]));
    options->renderable.push_back(true);
  }
}

}  // namespace panora
