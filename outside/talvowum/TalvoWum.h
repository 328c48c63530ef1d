/* The host scripting layer's analysis suites as the image aligner calls them: a plain C
 * interface. A suite is a table of entry addresses acquired by its four-letter id and version;
 * an entry is called by its number in the suite. Every record that crosses this boundary is
 * laid out here to the byte (little-endian, x86-64) and checked by static assertions; the
 * aligner's own records assert the same offsets.
 *
 * Lists are the caller's: the host writes only into elements that already exist or into
 * capacity the caller reserved (advancing `last`), and never allocates into them. */
#ifndef TALVOWUM_TALVOWUM_H
#define TALVOWUM_TALVOWUM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TW_STATIC_ASSERT(e, m) static_assert(e, m)
extern "C" {
#else
#define TW_STATIC_ASSERT(e, m) _Static_assert(e, m)
#endif

#define TW_SUITE_CORE 0x636F7265u /* 'core' */
#define TW_SUITE_FILT 0x66696C74u /* 'filt' */
#define TW_CORE_VERSION 3
#define TW_CORE_ENTRY_COUNT 15
#define TW_FILT_VERSION 9
#define TW_FILT_ENTRY_COUNT 310

/* Entry numbers the aligner calls. */
#define TW_CORE_BATCH_SIZE 14
#define TW_FILT_HISTOGRAM 130
#define TW_FILT_DESCRIPTOR_DISTANCE 188
#define TW_FILT_ROW_FILTER_8 191
#define TW_FILT_ROW_FILTER_12 192
#define TW_FILT_ROW_FILTER_16 193
#define TW_FILT_ROW_FILTER_20 194
#define TW_FILT_TRANSPOSE 195
#define TW_FILT_MATCH_BATCH 196
#define TW_FILT_DETECT 198
#define TW_FILT_DESCRIBE 199

/* Results of the entries that report one. */
#define TW_OK 0
#define TW_BAD_ARGUMENT (-1)

/* A list: first element, one past the last element, end of the reserved capacity, a word the
 * host leaves alone. */
typedef struct TwList {
  void* first;
  void* last;
  void* end;
  uint64_t reserved;
} TwList;
TW_STATIC_ASSERT(sizeof(TwList) == 32, "TwList is 32 bytes");

/* A float image: rows = the image width, columns = its height, pixel (x, y) at element
 * x + y * width; the fourth word is the owner's. */
typedef struct TwFloatMatrix {
  uint64_t rows;
  uint64_t columns;
  float* elements;
  uint64_t reserved;
} TwFloatMatrix;
TW_STATIC_ASSERT(sizeof(TwFloatMatrix) == 32, "TwFloatMatrix is 32 bytes");

/* A keypoint of an octave's list: position in that octave's pixels, scale (sigma in the
 * octave's pixels) and orientation in radians. */
typedef struct TwKeypoint {
  float x;
  float y;
  float sigma;
  float angle;
} TwKeypoint;
TW_STATIC_ASSERT(sizeof(TwKeypoint) == 16, "TwKeypoint is 16 bytes");

/* The feature detector record the aligner hands over. octave_levels is a list of
 * octave_count lists of (scales_per_octave + 3) TwFloatMatrix; octave_keypoints a list of
 * octave_count lists of TwKeypoint. */
typedef struct TwFeatureDetector {
  uint64_t width;
  uint64_t height;
  uint64_t octave_count;
  uint64_t scales_per_octave;
  uint8_t double_base;
  uint8_t padding0[7];
  TwList octave_levels;
  TwFloatMatrix work_image_a;
  TwFloatMatrix work_image_b;
  TwFloatMatrix work_image_c;
  float initial_sigma;
  float base_sigma;
  float contrast_threshold;
  float edge_threshold;
  float orientation_sigma_factor;
  float orientation_radius_factor;
  float descriptor_limit;
  uint8_t padding1[4];
  uint64_t candidate_budget;
  uint64_t keypoint_budget;
  TwList pixel_marks;
  TwList candidate_positions;
  TwList candidate_points_a;
  TwList candidate_points_b;
  TwList octave_keypoints;
} TwFeatureDetector;
TW_STATIC_ASSERT(sizeof(TwFeatureDetector) == 376, "TwFeatureDetector is 376 bytes");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, double_base) == 32, "double_base at 32");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, octave_levels) == 40, "octave_levels at 40");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, work_image_a) == 72, "work_image_a at 72");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, initial_sigma) == 168, "initial_sigma at 168");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, descriptor_limit) == 192, "descriptor_limit at 192");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, candidate_budget) == 200, "candidate_budget at 200");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, pixel_marks) == 216, "pixel_marks at 216");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, candidate_positions) == 248, "at 248");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, candidate_points_a) == 280, "at 280");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, candidate_points_b) == 312, "at 312");
TW_STATIC_ASSERT(offsetof(TwFeatureDetector, octave_keypoints) == 344, "at 344");

/* One feature as the description entry writes it: the position in image pixels (twice: the
 * second copy is the one the host keeps for itself), the host's keypoint data, and the
 * 128-byte descriptor (4 x 4 cells of 8 orientation bins). */
typedef struct TwFeature {
  double x;
  double y;
  double keypoint_x;
  double keypoint_y;
  float sigma;        /* in image pixels */
  float angle;        /* radians */
  float response;     /* the difference-of-Gaussian value at the extremum */
  int32_t octave;
  float octave_sigma; /* in the octave's pixels */
  int32_t level;      /* the Gaussian level the descriptor was taken from */
  uint8_t descriptor[128];
} TwFeature;
TW_STATIC_ASSERT(sizeof(TwFeature) == 184, "TwFeature is 184 bytes");
TW_STATIC_ASSERT(offsetof(TwFeature, sigma) == 32, "host data at 32");
TW_STATIC_ASSERT(offsetof(TwFeature, descriptor) == 56, "descriptor at 56");

/* One request of the batch matcher. */
typedef struct TwMatchRequest {
  const uint8_t* descriptors_a; /* count_a x 128 bytes, 16-byte aligned; null when none */
  const uint8_t* descriptors_b;
  uint32_t count_a;
  uint32_t count_b;
  TwList* output; /* TwRawMatch list with reserved capacity; null in a filler request */
  void* scratch;  /* 8 x count_b bytes owned by this request's slot */
  float ratio;
  uint32_t unused;
} TwMatchRequest;
TW_STATIC_ASSERT(sizeof(TwMatchRequest) == 48, "TwMatchRequest is 48 bytes");
TW_STATIC_ASSERT(offsetof(TwMatchRequest, output) == 24, "output at 24");
TW_STATIC_ASSERT(offsetof(TwMatchRequest, ratio) == 40, "ratio at 40");

/* One accepted match: feature indices in A and B and the best distance. */
typedef struct TwRawMatch {
  uint64_t index_a;
  uint64_t index_b;
  uint32_t value;
  uint32_t unused;
} TwRawMatch;
TW_STATIC_ASSERT(sizeof(TwRawMatch) == 24, "TwRawMatch is 24 bytes");

typedef void (*TwEntry)(void);

/* core 14: the number of items the batch entries take per call (at least 1). */
typedef int32_t (*TwBatchSizeProc)(void);
/* filt 130: adds the pixel count of every gray level to histogram[256]. */
typedef void (*TwHistogramProc)(const uint8_t* pixels, int32_t height, int32_t width,
                                int32_t row_bytes, uint64_t* histogram);
/* filt 188: L1 distance of two 128-byte descriptors. */
typedef uint32_t (*TwDescriptorDistanceProc)(const uint8_t* a, const uint8_t* b);
/* filt 191-194: out[x] = sum over k of table[k] * row[x + k] for x = 0 .. length -
 * kernel_length, with the kernel in row 0 of the shifted table (rows of 8, 12, 16 or 20
 * floats); the row is already padded, so the anchor is not needed to place the output. */
typedef int32_t (*TwRowFilterProc)(const float* row, int64_t length, const float* table,
                                   int64_t kernel_length, int64_t anchor, float* out);
/* filt 195: out (rows = in's columns, columns = in's rows, already allocated) = transpose. */
typedef int32_t (*TwTransposeProc)(const TwFloatMatrix* in, TwFloatMatrix* out);
/* filt 196: matches every request of a TwMatchRequest list that has an output. */
typedef int32_t (*TwMatchBatchProc)(const TwList* requests);
/* filt 198: keypoints of every detector of a list of TwFeatureDetector addresses. */
typedef int32_t (*TwDetectProc)(const TwList* detectors);
/* filt 199: features of every detector into its slot (a list of TwList addresses, each a
 * TwFeature list sized to the detector's keypoint count, or null). */
typedef int32_t (*TwDescribeProc)(const TwList* detectors, const TwList* slots);

/* The entry table of a suite: TW_OK with *entries and *entry_count set, or TW_BAD_ARGUMENT for
 * an unknown id or version. Unused entries are null. */
int32_t TwAcquireSuite(uint32_t suite_id, int32_t version, const TwEntry** entries,
                       uint32_t* entry_count);

/* Sets the batch size core 14 reports (values below 1 are refused and change nothing);
 * returns the previous one. The default is 4. */
int32_t TwSetBatchSize(int32_t batch_size);

#ifdef __cplusplus
}
#endif

#endif /* TALVOWUM_TALVOWUM_H */
