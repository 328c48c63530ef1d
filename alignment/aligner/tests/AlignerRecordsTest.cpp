// The aligner's records: the byte layout shared with the host, the aligner's thresholds, the
// usability test, the feature detector's budgets and pyramid, frames, pairs and camera records.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "alignment/aligner/CameraParameters.h"
#include "alignment/aligner/FeatureDetector.h"
#include "alignment/aligner/MultiViewAligner.h"
#include "alignment/aligner/tests/PhotoViews.h"

namespace panora::test {
namespace {

// ---- the boundary with the host, to the byte ---------------------------------------------

#define SAME_OFFSET(ours, theirs, field) \
  static_assert(offsetof(ours, field) == offsetof(theirs, field), #field)
// Each use is checked at compile time, with the field name as the message. Both sides read the
// same bytes, so a member moved in one record alone stops the build here.
SAME_OFFSET(FeatureDetector, TwFeatureDetector, width);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, height);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, octave_count);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, scales_per_octave);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, double_base);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, octave_levels);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, work_image_a);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, work_image_b);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, work_image_c);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, initial_sigma);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, base_sigma);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, contrast_threshold);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, edge_threshold);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, orientation_sigma_factor);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, orientation_radius_factor);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, descriptor_limit);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, candidate_budget);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, keypoint_budget);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, pixel_marks);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, candidate_positions);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, candidate_points_a);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, candidate_points_b);
SAME_OFFSET(FeatureDetector, TwFeatureDetector, octave_keypoints);
SAME_OFFSET(match_request, TwMatchRequest, descriptors_a);
SAME_OFFSET(match_request, TwMatchRequest, descriptors_b);
SAME_OFFSET(match_request, TwMatchRequest, count_a);
SAME_OFFSET(match_request, TwMatchRequest, count_b);
SAME_OFFSET(match_request, TwMatchRequest, output);
SAME_OFFSET(match_request, TwMatchRequest, scratch);
SAME_OFFSET(match_request, TwMatchRequest, ratio);
SAME_OFFSET(raw_match, TwRawMatch, index_a);
SAME_OFFSET(raw_match, TwRawMatch, index_b);
SAME_OFFSET(raw_match, TwRawMatch, value);
// Equal offsets say nothing of members after the last one compared. Equal sizes cover that tail,
// and they also keep the stride the same when records lie in an array.
static_assert(sizeof(FeatureDetector) == sizeof(TwFeatureDetector));
static_assert(sizeof(image_feature) == sizeof(TwFeature));
static_assert(offsetof(image_feature, descriptor) == offsetof(TwFeature, descriptor));
static_assert(sizeof(host_list<image_feature>) == sizeof(TwList));
static_assert(sizeof(dense_matrix<float>) == sizeof(TwFloatMatrix));
static_assert(sizeof(detector_keypoint) == sizeof(TwKeypoint));

// Size alone cannot tell two pointers apart, so this test fills the containers and compares the
// values seen through the host's types. Size 3 and capacity 10 differ on purpose: with equal
// numbers, last and end could be swapped unnoticed.
TEST(HostBoundary, ListsAndImagesReadTheSameThroughTheHostsView) {
  host_list<int> list;
  list.reserve(10);
  list.resize(3);
  const auto* as_host = reinterpret_cast<const TwList*>(&list);
  EXPECT_EQ(as_host->first, list.data());
  EXPECT_EQ(as_host->last, list.data() + 3);
  EXPECT_EQ(as_host->end, list.data() + 10);
  // The first dimension is the width, and the host calls it rows. Unequal sides make a swap of the
  // two visible.
  dense_matrix<float> image(7, 5);  // 7 wide, 5 high
  const auto* m = reinterpret_cast<const TwFloatMatrix*>(&image);
  EXPECT_EQ(m->rows, 7u);
  EXPECT_EQ(m->columns, 5u);
  EXPECT_EQ(m->elements, image.data());
  // One element past the maximum has to be refused with a length error.
  EXPECT_THROW(list.resize(host_list<int>::max_size() + 1), std::length_error);
}

TEST(HostBoundary, SuiteTablesAreCopiedWholeOrNotAtAll) {
  install_stand_in();
  // The tables are shared by the whole process and this test damages one entry, so it keeps a copy
  // to put back.
  const host_suite_tables saved = host_suites();
  // Fourteen entries end at index 13, so entry 14 has no source. The refusal must leave the
  // installed entry 14 as it was, not cleared or half replaced.
  std::vector<host_entry> short_table(14);
  EXPECT_THROW(install_host_suites(short_table, std::vector<host_entry>(310)),
               std::invalid_argument);
  EXPECT_EQ(host_suites().core[14], saved.core[14]);
  // A missing entry is reported when it is needed, by an exception that names the table and index,
  // and not by a call through null.
  host_suites().core[14] = nullptr;
  try {
    host_batch_size();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "host_suites: core entry 14 is missing");
  }
  // Without this the next host_batch_size would throw again, and so would later tests that need
  // the entry.
  host_suites() = saved;
  // The setter returns the size in force. Setting 0 therefore returns 6, the value set before, and
  // the getter still agrees.
  TwSetBatchSize(6);
  EXPECT_EQ(host_batch_size(), 6);
  EXPECT_EQ(TwSetBatchSize(0), 6);  // refused
  EXPECT_EQ(host_batch_size(), 6);
}

// ---- the aligner's record ----------------------------------------------------------------

TEST(AlignerRecord, InlierDistancesAndThresholds) {
  struct row {
    bool robust, distortion;
    std::int32_t transformation;
    double distance;
  };
  // Without robust refinement the distance is 2, whatever the other fields say. With it,
  // transformation 11 gives 7 with or without distortion, and -1 gives 3, or 5 when distortion is
  // estimated too.
  for (const row r : {row{true, false, -1, 3}, row{true, true, -1, 5}, row{true, false, 11, 7},
                      row{true, true, 11, 7}, row{false, true, 11, 2}, row{false, false, 1, 2}}) {
    alignment_options options;
    options.transformation_type = r.transformation;
    MultiViewAligner::Settings s;
    s.robust_refinement = r.robust;
    s.estimate_distortion = r.distortion;
    const MultiViewAligner a(s, IntRect{0, 0, 480, 640}, &options);
    EXPECT_EQ(a.homography_inlier_distance, r.distance);
    EXPECT_EQ(a.rotation_inlier_distance, r.distance);
    // The robust thresholds are compared only for rows that use robust refinement; the other rows
    // make no promise about them.
    if (r.robust) {
      EXPECT_EQ(a.homography_robust_threshold, 2.0);
      EXPECT_EQ(a.rotation_robust_threshold, 2.0);
    }
    EXPECT_EQ(a.projection_extent_limit, 2.0);
    EXPECT_EQ(a.distortion_bound_first, 0.8);
    EXPECT_EQ(a.distortion_bound_second, 1.5);
    EXPECT_EQ(a.max_planar_angle_degrees, 40.0);
    EXPECT_EQ(a.frame_count, 0u);
    // The fourth initialiser of the rectangle is its right edge, so 640 belongs to the horizontal
    // direction although it is written last.
    EXPECT_EQ(a.reference_rect.right, 640);
  }
  // The options are required: a null pointer is refused in the constructor.
  EXPECT_THROW(MultiViewAligner(MultiViewAligner::Settings{}, IntRect{}, nullptr),
               std::invalid_argument);
}

// ---- usability -----------------------------------------------------------------------------

TEST(ImageUsability, RejectsUniformImagesAndEvensOutDarkOrBrightOnes) {
  install_stand_in();
  alignment_options options;
  const MultiViewAligner a(MultiViewAligner::Settings{}, IntRect{}, &options);
  // 100 pixels built from (level, count) runs; expect usable and the value each level becomes.
  struct run {
    std::uint8_t level;
    int count;
  };
  struct row {
    const char* name;
    std::vector<run> runs;
    bool usable;
    // One expected level for each run, in the same order as runs. For unusable images it equals
    // the input, as they are left unchanged.
    std::vector<std::uint8_t> after;  // per run
  };
  // Changed levels are multiplied by 127 / median, cut to whole numbers and limited to 255. With
  // median 30, 30 becomes 127 and 120 would become 508, so 255. With median 200, 220 gives 139.7,
  // stored as 139, and 100 gives 63.5, stored as 63.
  const std::vector<row> table = {
      {"black", {{0, 100}}, false, {0}},
      {"white", {{255, 100}}, false, {255}},
      {"black with one grey pixel", {{0, 99}, {90, 1}}, true, {0, 127}},
      // 60 dark pixels are not more than 60 %: unchanged.
      {"exactly 60 % dark", {{20, 60}, {150, 40}}, true, {20, 150}},
      // Dark: black left out of the half count (40 pixels from level 1, half 20): level 30.
      {"dark, black left out", {{0, 60}, {30, 21}, {120, 19}}, true, {0, 127, 255}},
      // Bright, counted down from 255: half 50 is passed at 200: pixels times 127/200.
      {"bright", {{220, 45}, {200, 20}, {100, 35}}, true, {139, 127, 63}},
      {"median 127", {{127, 70}, {200, 30}}, true, {127, 200}},
      // Dark, and the median of the non-black pixels is 127: unchanged.
      {"dark median 127", {{0, 62}, {10, 18}, {127, 20}}, true, {0, 10, 127}},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    std::vector<std::uint8_t> pixels;
    for (const run& x : r.runs) pixels.insert(pixels.end(), std::size_t(x.count), x.level);
    ASSERT_EQ(pixels.size(), 100u);
    // The call rewrites the pixels in place, so the levels are compared only after it.
    EXPECT_EQ(a.IsImageUsable(10, 10, pixels.data()), r.usable);
    std::size_t at = 0;
    for (std::size_t k = 0; k < r.runs.size(); ++k) {
      // The first pixel speaks for its run. Runs lie one after another, so run k starts at the sum
      // of the counts before it.
      EXPECT_EQ(pixels[at], r.after[k]) << "run " << k;
      at += std::size_t(r.runs[k].count);
    }
  }
}

// ---- the feature detector record ---------------------------------------------------------

TEST(FeatureDetectorRecord, BudgetsFollowTheImageSize) {
  struct row {
    std::uint64_t w, h, budget;
  };
  // The budget is the pixel count / 512, held between 128 and 8192: 10000 / 512 = 19 is raised to
  // 128, 12000000 / 512 = 23437 is cut to 8192, and 786432 / 512 = 1536 stays.
  for (const row r : {row{100, 100, 128}, row{4000, 3000, 8192}, row{1024, 768, 1536}}) {
    const FeatureDetector d(r.w, r.h, 5);
    EXPECT_EQ(d.keypoint_budget, r.budget);
    EXPECT_EQ(d.candidate_budget, 2 * r.budget);
  }
  FeatureDetector doubled(100, 100, 5);
  doubled.double_base = true;
  // Setting double_base is a plain field write, so the budget is worked out again by this call.
  // Doubling both sides makes 200 x 200 = 40000 pixels.
  doubled.UpdateKeypointBudget();
  EXPECT_EQ(doubled.keypoint_budget, 128u);  // 40000 / 512 = 78, raised
  FeatureDetector big(1024, 768, 5);
  // The candidate budget was 2 * 1536 = 3072 and is cut to 1024; the keypoint budget becomes half
  // of that.
  big.LimitKeypointBudget();
  EXPECT_EQ(big.candidate_budget, 1024u);
  EXPECT_EQ(big.keypoint_budget, 512u);
  // A candidate budget already below 1024 is kept, but 0 counts as not set and becomes 1024.
  big.candidate_budget = 300;
  big.LimitKeypointBudget();
  EXPECT_EQ(big.candidate_budget, 300u);
  big.candidate_budget = 0;
  big.LimitKeypointBudget();
  EXPECT_EQ(big.candidate_budget, 1024u);
  const FeatureDetector d(64, 48, 5);
  EXPECT_EQ(d.scales_per_octave, 3u);
  EXPECT_FALSE(d.double_base);
  EXPECT_EQ(d.initial_sigma, 0.5f);
  EXPECT_EQ(d.base_sigma, 0.8f);
  EXPECT_EQ(d.contrast_threshold, 0.02f);
  EXPECT_EQ(d.edge_threshold, 12.1f);
  EXPECT_EQ(d.orientation_sigma_factor, 1.5f);
  EXPECT_EQ(d.orientation_radius_factor, 3.0f);
  EXPECT_EQ(d.descriptor_limit, 0.2f);
}

TEST(FeatureDetectorRecord, PyramidSizesAndCapacities) {
  FeatureDetector d(1000, 700, 5);
  d.AllocatePyramid();
  // Each octave halves the sides and rounds up: 175 gives 88 and 125 gives 63. Rounding down would
  // lose the last column or row of an odd size.
  const std::uint64_t sizes[5][2] = {{1000, 700}, {500, 350}, {250, 175}, {125, 88}, {63, 44}};
  ASSERT_EQ(d.octave_levels.size(), 5u);
  ASSERT_EQ(d.octave_keypoints.size(), 5u);
  std::uint64_t e = d.candidate_budget;
  for (std::uint64_t o = 0; o < 5; ++o) {
    // Three scales per octave need six levels, three more than the scales.
    ASSERT_EQ(d.octave_levels[o].size(), 6u);
    for (const auto& level : d.octave_levels[o]) {
      EXPECT_EQ(level.rows(), sizes[o][0]);
      EXPECT_EQ(level.cols(), sizes[o][1]);
    }
    // The lists are reserved but empty. The reserve shrinks by four from octave to octave, as the
    // area does, and the test accepts a larger capacity.
    EXPECT_GE(d.octave_keypoints[o].capacity(), e * 3);
    EXPECT_EQ(d.octave_keypoints[o].size(), 0u);
    e /= 4;
  }
  const std::uint64_t p = 700000;
  // The marks have one element for each base pixel and are sized at once, while the candidate
  // lists only get capacity.
  EXPECT_EQ(d.pixel_marks.size(), p);
  EXPECT_EQ(d.candidate_positions.size(), 0u);
  // The order of the integer operations matters: 700000 / 9 * 2 is 155554, because the division is
  // cut to 77777 first.
  EXPECT_GE(d.candidate_positions.capacity(), p / 9 * 2);
  EXPECT_GE(d.candidate_points_a.capacity(), p * 3 / 9);
  EXPECT_GE(d.candidate_points_b.capacity(), p * 3 / 9);
  EXPECT_EQ(d.work_image_a.rows(), 1000u);
  EXPECT_EQ(d.work_image_c.cols(), 700u);
  EXPECT_EQ(d.KeypointCount(), 0u);

  FeatureDetector odd(4, 3, 3);
  // This must be set before AllocatePyramid, which takes the base size from it. A doubled side of
  // n pixels has 2n - 1, so 4 gives 7 and 3 gives 5.
  odd.double_base = true;  // base 7 x 5, then 4 x 3, then 2 x 2
  odd.AllocatePyramid();
  EXPECT_EQ(odd.octave_levels[0][0].rows(), 7u);
  EXPECT_EQ(odd.octave_levels[0][0].cols(), 5u);
  EXPECT_EQ(odd.octave_levels[1][0].rows(), 4u);
  EXPECT_EQ(odd.octave_levels[1][0].cols(), 3u);
  EXPECT_EQ(odd.octave_levels[2][5].rows(), 2u);
  EXPECT_EQ(odd.octave_levels[2][5].cols(), 2u);

  // With a single octave there is no next one to feed, yet all six levels are still made.
  FeatureDetector single(30, 20, 1);
  single.AllocatePyramid();
  ASSERT_EQ(single.octave_levels.size(), 1u);
  ASSERT_EQ(single.octave_levels[0].size(), 6u);
  for (const auto& level : single.octave_levels[0]) EXPECT_EQ(level.element_count(), 600u);
}

TEST(FeatureDetectorRecord, ResizeKeepsTheArrayOnlyForTheSameShape) {
  dense_matrix<float> m(5, 4);
  const float* first = m.data();
  m.resize(5, 4);
  EXPECT_EQ(m.data(), first);
  // The new shape needs fewer elements than the old one, and the count must follow the shape, not
  // the former storage.
  m.resize(5, 3);
  EXPECT_EQ(m.rows(), 5u);
  EXPECT_EQ(m.cols(), 3u);
  EXPECT_EQ(m.element_count(), 15u);
  m.resize(0, 3);
  EXPECT_EQ(m.data(), nullptr);
  // The product is 2^80, which wraps to 0 in 64 bits. An unchecked multiplication would take this
  // for an empty matrix instead of refusing it.
  EXPECT_THROW(m.resize(std::uint64_t(1) << 40, std::uint64_t(1) << 40), std::bad_alloc);
  EXPECT_EQ(m.rows(), 0u);  // unchanged by the refusal
  float storage[4];
  dense_matrix<float> view = dense_matrix<float>::view(storage, 2, 2);
  // A view borrows its storage and cannot change shape, not even to 4 x 1, which has the same four
  // elements.
  EXPECT_THROW(view.resize(4, 1), std::invalid_argument);
  view.release();
}

TEST(FeatureDetectorRecord, LoadingAndBlurringTheBase) {
  install_stand_in();
  // A vertical step: the base is the image / 255 blurred by sqrt(0.8^2 - 0.5^2); the levels
  // of an octave blur it further, and octave 1 starts from level 3 every second pixel.
  std::vector<std::uint8_t> pixels(40 * 30);
  for (std::size_t y = 0; y < 30; ++y)
    for (std::size_t x = 0; x < 40; ++x) pixels[y * 40 + x] = x < 20 ? 51 : 204;
  FeatureDetector d(40, 30, 2);
  // The order is fixed: the pyramid must exist before SetImage writes its base level, and the base
  // must be filled before BuildScaleSpace derives the other levels.
  d.AllocatePyramid();
  d.SetImage({40, 30, pixels.data()});
  const dense_matrix<float>& base = d.octave_levels[0][0];
  // 51 / 255 = 0.2 and 204 / 255 = 0.8. Columns 0 and 39 are far from the step, so they also show
  // that the blur does not darken the image border.
  EXPECT_NEAR(base.data()[0 + 5 * 40], 0.2f, 1e-6);
  EXPECT_NEAR(base.data()[39 + 5 * 40], 0.8f, 1e-6);
  EXPECT_GT(base.data()[19 + 5 * 40], 0.2f + 0.01f);  // the step is blurred
  EXPECT_LT(base.data()[19 + 5 * 40], 0.5f);
  EXPECT_FLOAT_EQ(base.data()[19 + 5 * 40] + base.data()[20 + 5 * 40], 1.0f);  // symmetric
  d.BuildScaleSpace();
  const auto& l0 = d.octave_levels[0];
  // Column 19 is the last dark one. Each stronger blur brings in more of the bright side, so its
  // value must rise from level to level.
  for (std::uint64_t i = 1; i < 6; ++i)
    EXPECT_GT(l0[i].data()[19 + 5 * 40], l0[i - 1].data()[19 + 5 * 40]);
  // Equality is exact because the pixels are picked, not filtered. The row stride is the width: 20
  // here and 40 in octave 0.
  const auto& next = d.octave_levels[1][0];
  EXPECT_EQ(next.rows(), 20u);
  for (std::uint64_t y = 0; y < 15; ++y)
    for (std::uint64_t x = 0; x < 20; ++x)
      ASSERT_EQ(next.data()[x + y * 20], l0[3].data()[2 * x + 2 * y * 40]);
  // The image must have the size the pyramid was allocated for; one extra column is refused.
  EXPECT_THROW(d.SetImage({41, 30, pixels.data()}), std::invalid_argument);
}

// The host describes the keypoints its detection just found with the levels it made for the
// detection; any other keypoints (or a second call) it describes from the levels made again.
// Both ways give the same features.
TEST(FeatureDetectorRecord, TheHostDescribesWhatItFoundAsItDescribesAnyKeypoints) {
  install_stand_in();
  const view v = view_mapping{{400, 320}, 1.0, 0.0, 240, 200}.cut(load_photo());
  FeatureDetector d(240, 200, 5);
  d.AllocatePyramid();
  d.SetImage({240, 200, v.pixels.data()});
  d.BuildScaleSpace();
  host_list<FeatureDetector*> detectors;
  detectors.push_back(&d);
  ASSERT_EQ(host_detect(detectors), 0);
  const std::uint64_t k = d.KeypointCount();
  ASSERT_GT(k, 50u);
  // The output list must already hold one feature for each keypoint, and the slots run parallel to
  // the detectors. A count other than KeypointCount() would not fit what the host writes.
  const auto describe = [&](std::uint64_t count) {
    host_list<image_feature> features;
    features.resize(count);
    host_list<host_list<image_feature>*> slots;
    slots.push_back(&features);
    EXPECT_EQ(host_describe(detectors, slots), 0);
    return std::vector<image_feature>(features.begin(), features.end());
  };
  const std::vector<image_feature> found = describe(k);  // with the detection's levels
  const std::vector<image_feature> again = describe(k);  // levels made again
  ASSERT_EQ(std::memcmp(found.data(), again.data(), k * sizeof(image_feature)), 0);
  // Octave 0 without its last keypoint: the others' features as before.
  auto& first = d.octave_keypoints[0];
  ASSERT_GT(first.size(), 1u);
  // Detecting again gives the host fresh levels, and the next line then changes the keypoints
  // behind them. The host must notice that they are no longer the ones it found.
  ASSERT_EQ(host_detect(detectors), 0);
  first.resize(first.size() - 1);
  const std::vector<image_feature> fewer = describe(k - 1);
  // Features come octave by octave, so the dropped one is found[cut] and all later ones move down
  // by one. With 30 of 100 keypoints in octave 0, cut is 29, and 99 - 29 = 70 features are
  // compared after the gap.
  const std::uint64_t cut = first.size();
  EXPECT_EQ(std::memcmp(fewer.data(), found.data(), cut * sizeof(image_feature)), 0);
  EXPECT_EQ(std::memcmp(fewer.data() + cut, found.data() + cut + 1,
                        (k - 1 - cut) * sizeof(image_feature)),
            0);
}

// ---- frames, pairs and camera records ------------------------------------------------------

TEST(FrameRecords, PointersAndPackedDescriptorsFollowTheFeatures) {
  image_frame empty(0);
  EXPECT_EQ(empty.feature_count(), 0u);
  empty.build_feature_pointers();
  EXPECT_TRUE(empty.feature_pointers.empty());
  EXPECT_EQ(empty.pack_descriptors(), nullptr);
  EXPECT_EQ(empty.packed_descriptors(), nullptr);
  // The buffer holds 16 bytes even without features, so an empty frame is told by the null pointer
  // and not by an empty buffer.
  EXPECT_EQ(empty.descriptor_buffer.size(), 16u);

  image_frame f(3);
  f.resize_features(5);
  for (std::uint64_t k = 0; k < 5; ++k) {
    f.features[k].position = {double(k), 2.0 * double(k)};
    // Every descriptor gets its own non-zero byte. Checking bytes 0 and 127 of each packed block
    // then shows a wrong stride or a block cut short.
    std::memset(f.features[k].descriptor, int(k + 1), 128);
  }
  // The pointers lead into the features' own storage, so they are built after the resize, which
  // may move it.
  f.build_feature_pointers();
  const std::uint8_t* packed = f.pack_descriptors();
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(packed) % 16, 0u);
  EXPECT_EQ(f.packed_descriptors(), packed);
  for (std::uint64_t k = 0; k < 5; ++k) {
    EXPECT_EQ(f.feature_pointers[k], &f.features[k].position);
    EXPECT_EQ(f.feature_pointers[k]->y, 2.0 * double(k));
    EXPECT_EQ(packed[128 * k], k + 1);
    EXPECT_EQ(packed[128 * k + 127], k + 1);
  }
  f.resize_features(2);
  // Shrinking keeps the leading features with their contents.
  EXPECT_EQ(f.feature_count(), 2u);
  EXPECT_EQ(f.features[1].position.x, 1.0);
}

TEST(FrameRecords, PairMatchesSortAndLookUpByTheSecondFeature) {
  auto a = std::make_shared<image_frame>(0), b = std::make_shared<image_frame>(1);
  a->resize_features(4);
  b->resize_features(3);
  a->build_feature_pointers();
  b->build_feature_pointers();
  image_pair pair(a, b);
  EXPECT_TRUE(pair.matched_points().a.empty());
  EXPECT_TRUE(pair.matched_points().b.empty());
  const raw_match raw[3] = {{3, 0, 40, 0}, {1, 2, 10, 0}, {2, 2, 30, 0}};
  // The matches are stored by the feature of A, so the raw pairs (3,0), (1,2), (2,2) become (1,2),
  // (2,2), (3,0) at positions 0, 1 and 2. Inlier flags start at 0.
  pair.append_matches(raw);
  ASSERT_EQ(pair.match_count(), 3u);
  EXPECT_EQ(pair.matches[0].index_a, 1u);
  EXPECT_EQ(pair.matches[0].score, 10.0f);
  EXPECT_EQ(pair.matches[2].index_a, 3u);
  EXPECT_EQ(pair.matches[2].inlier, 0);
  // Lookup (feature of B, position) sorted by the feature of B.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> lookup = {{0, 2}, {2, 0}, {2, 1}};
  EXPECT_EQ(pair.lookup, lookup);
  // Feature 2 of B matched twice is listed twice, at the positions of its matches.
  const matched_point_lists points = pair.matched_points();
  ASSERT_EQ(points.b.size(), 3u);
  EXPECT_EQ(points.b[0], &b->features[2].position);
  EXPECT_EQ(points.b[1], &b->features[2].position);
  EXPECT_EQ(points.a[2], &a->features[3].position);
  // Frame A has four features, so index 4 is one past the end. The exception must leave the three
  // stored matches alone.
  const raw_match bad[1] = {{4, 0, 1, 0}};
  EXPECT_THROW(pair.append_matches(bad), std::out_of_range);
  EXPECT_EQ(pair.match_count(), 3u);
}

TEST(FrameRecords, CameraRecords) {
  const double focal[2] = {800, 810}, principal[2] = {320, 240};
  const camera_parameters c(focal, principal);
  EXPECT_EQ(c.fx, 800);
  EXPECT_EQ(c.cy, 240);
  EXPECT_EQ(c.distortion()[0], 0);
  EXPECT_EQ(c.distortion()[1], 0);
  double r[9];
  const double v[3] = {0, 0, 1.5707963267948966};
  rotation_matrix_from_vector(v, r);
  // A quarter turn about z has -sin(90 degrees) = -1 in row 0, column 1. The sign tells the
  // row-major matrix from its transpose.
  EXPECT_NEAR(r[1], -1, 1e-15);
  // The second camera swaps the two arrays, so its fx is 320 and cannot be mistaken for the first
  // camera's 800.
  const pairwise_rotation p(c, camera_parameters(principal, focal), r);
  const pairwise_rotation copy = p;
  EXPECT_EQ(std::memcmp(&copy, &p, sizeof p), 0);
  EXPECT_EQ(copy.second.fx, 320);
  camera_pose pose(c, r);
  EXPECT_EQ(pose.rotation_data()[1], r[1]);
  rotation_matrix_identity(r);
  EXPECT_EQ(r[0] + r[4] + r[8], 3);
}

}  // namespace
}  // namespace panora::test
