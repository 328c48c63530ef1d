// filt 198 and 199: keypoints and descriptors over the Gaussian levels the aligner built.
//
// Keypoints are the extrema of the differences of neighbouring Gaussian levels across space and
// scale, refined to sub-pixel and sub-level position by a quadratic fit, kept when their
// contrast reaches the detector's contrast threshold and their principal curvature ratio stays
// below its edge threshold, and given one orientation per strong peak of a gradient histogram.
// Descriptors are 4 x 4 cells of 8-bin gradient-orientation histograms around the keypoint,
// turned with it, clamped at the detector's descriptor limit and stored as bytes.
//
// The aligner's levels hold scales of 0.8 to 1.6 of their own pixels per octave, too coarse a
// grid for a quadratic fit to place an extremum well. Search and descriptors therefore work on
// each octave sampled twice as finely: octave o > 0 on the grid of octave o - 1, whose levels
// s .. s + 2 are exactly octave o's first three there, and octave 0 on its base level
// interpolated (cubic) to twice the size; the further levels are blurred on. Keypoints are
// stored in their octave's own units all the same.
//
// Feature positions are image pixels counted from the image's top-left corner: pixel (x, y)
// covers [x, x + 1) x [y, y + 1). An octave's sample k lies on the centre of base pixel
// k 2^o, so a position is the octave's sample coordinate times 2^o (halved for a doubled
// base) plus one half.
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "outside/talvowum/Entries.h"

namespace talvowum {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::int64_t kBorder = 5;
constexpr int kOrientationBins = 36;

struct image {
  const float* p = nullptr;
  std::int64_t w = 0, h = 0;
  float at(std::int64_t x, std::int64_t y) const { return p[x + y * w]; }
};

struct found {
  std::uint64_t octave;
  TwKeypoint keypoint;
  double response;
};

const TwList* element_list(const TwList& outer, std::uint64_t i) {
  return static_cast<const TwList*>(outer.first) + i;
}

// The Gaussian levels of octave o, or false when the record does not hold them.
bool octave_levels(const TwFeatureDetector& d, std::uint64_t o, std::vector<image>& out) {
  out.clear();
  if (list_size<TwList>(d.octave_levels) < std::int64_t(d.octave_count) || o >= d.octave_count)
    return false;
  const TwList& levels = *element_list(d.octave_levels, o);
  const std::int64_t n = list_size<TwFloatMatrix>(levels);
  if (n < std::int64_t(d.scales_per_octave) + 3) return false;
  const auto* m = static_cast<const TwFloatMatrix*>(levels.first);
  for (std::int64_t i = 0; i < n; ++i) {
    if (m[i].rows != m[0].rows || m[i].columns != m[0].columns) return false;
    if (m[i].rows != 0 && m[i].columns != 0 && !m[i].elements) return false;
    out.push_back(image{m[i].elements, std::int64_t(m[i].rows), std::int64_t(m[i].columns)});
  }
  return true;
}

double base_sigma(const TwFeatureDetector& d) {
  return double(d.base_sigma) * (d.double_base ? 2.0 : 1.0);
}

// Dominant gradient orientations around (x, y) of level g.
std::vector<float> orientations(const TwFeatureDetector& d, const image& g, std::int64_t x,
                                std::int64_t y, double sigma) {
  const double sw = double(d.orientation_sigma_factor) * sigma;
  const std::int64_t radius = std::llround(double(d.orientation_radius_factor) * sw);
  double hist[kOrientationBins] = {};
  for (std::int64_t dy = -radius; dy <= radius; ++dy)
    for (std::int64_t dx = -radius; dx <= radius; ++dx) {
      const std::int64_t px = x + dx, py = y + dy;
      if (px <= 0 || py <= 0 || px >= g.w - 1 || py >= g.h - 1) continue;
      const double gx = g.at(px + 1, py) - g.at(px - 1, py);
      const double gy = g.at(px, py + 1) - g.at(px, py - 1);
      const double weight = std::exp(-double(dx * dx + dy * dy) / (2 * sw * sw));
      double a = std::atan2(gy, gx);
      if (a < 0) a += kTwoPi;
      const int bin = int(std::lround(a * kOrientationBins / kTwoPi)) % kOrientationBins;
      hist[bin] += weight * std::hypot(gx, gy);
    }
  double smooth[kOrientationBins];
  const auto at = [&](int k) { return hist[(k + kOrientationBins) % kOrientationBins]; };
  for (int k = 0; k < kOrientationBins; ++k)
    smooth[k] = (at(k - 2) + at(k + 2)) / 16 + (at(k - 1) + at(k + 1)) * 4 / 16 + at(k) * 6 / 16;
  const double top = *std::max_element(smooth, smooth + kOrientationBins);
  std::vector<float> out;
  if (!(top > 0)) return out;
  for (int k = 0; k < kOrientationBins; ++k) {
    const double l = smooth[(k + kOrientationBins - 1) % kOrientationBins];
    const double r = smooth[(k + 1) % kOrientationBins];
    const double c = smooth[k];
    if (!(c > l && c > r && c >= 0.8 * top)) continue;
    const double bin = k + 0.5 * (l - r) / (l - 2 * c + r);
    double a = bin * kTwoPi / kOrientationBins;
    if (a < 0) a += kTwoPi;
    if (a >= kTwoPi) a -= kTwoPi;
    out.push_back(float(a));
  }
  return out;
}

// A float buffer that only grows; its contents are not kept when it does (nor set: every user
// writes before it reads). Its memory is asked for in huge pages where the kernel gives them
// on request: the detector's levels are tens of megabytes written once, and faulting them in
// 4 kB at a time cost more than blurring them.
class float_buffer {
public:
  float* ensure(std::size_t n) {
    if (n > size_) {
      constexpr std::size_t huge = std::size_t(2) << 20;
      const std::size_t bytes = (n * sizeof(float) + huge - 1) / huge * huge;
      std::unique_ptr<float, void (*)(float*)> fresh(
          static_cast<float*>(std::aligned_alloc(huge, bytes)), [](float* p) { std::free(p); });
      if (!fresh) throw std::bad_alloc();
      madvise(fresh.get(), bytes, MADV_HUGEPAGE);  // a hint; refused, small pages serve
      data_ = std::move(fresh);
      size_ = bytes / sizeof(float);
    }
    return data_.get();
  }
  float* data() const { return data_.get(); }

private:
  std::unique_ptr<float, void (*)(float*)> data_{nullptr, [](float* p) { std::free(p); }};
  std::size_t size_ = 0;
};

// The buffers of one batch, made at its first need and reused for every detector in it: the
// levels made on the finer grid for every octave of one detector (octave 0's s + 3 levels, then
// the s each further octave makes, one after another) and the blur's image blurred along its
// rows. They only grow.
struct workspace {
  float_buffer made, across;
  std::vector<image> coarse;
  std::vector<std::vector<image>> fine;  // per octave, its levels on the finer grid
};

// The features a detection call described, kept for the description call of the same batch:
// per detector its address, the keypoints it was given and the features made of them.
struct described {
  const TwFeatureDetector* detector = nullptr;
  std::vector<std::vector<TwKeypoint>> keypoints;  // per octave
  std::vector<const float*> levels;                // the record's level arrays, as checked
  std::vector<TwFeature> features;
};

// A detection call leaves its buffers and the features it described to the description call
// that follows it on the same thread (the aligner describes every batch right after detecting
// it), which releases them: the levels are made and their pages touched once per batch.
struct batch_state {
  workspace work;
  std::vector<described> features;
};
thread_local std::unique_ptr<batch_state> batch;

batch_state& current_batch() {
  if (!batch) batch = std::make_unique<batch_state>();
  return *batch;
}

// The floats the made levels of all octaves of a detector take on the finer grid (0 when the
// record holds no levels).
std::size_t made_floats(const TwFeatureDetector& d, std::vector<image>& scratch) {
  std::size_t total = 0;
  for (std::uint64_t o = 0; o < d.octave_count; ++o) {
    if (!octave_levels(d, o == 0 ? 0 : o - 1, scratch) || scratch[0].w < 1) break;
    const std::size_t w = std::size_t(scratch[0].w), h = std::size_t(scratch[0].h);
    total += o == 0 ? (d.scales_per_octave + 3) * (2 * w - 1) * (2 * h - 1)
                    : d.scales_per_octave * w * h;
  }
  return total;
}

// Sizes the workspace for every detector of a batch at once, so that a later, larger detector
// does not make it start afresh.
void prepare(workspace& work, const TwFeatureDetector* const* d, std::int64_t n) {
  std::size_t made = 0, level = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    if (!d[k]) continue;
    made = std::max(made, made_floats(*d[k], work.coarse));
    if (octave_levels(*d[k], 0, work.coarse) && work.coarse[0].w >= 1)
      level = std::max(level, std::size_t((2 * work.coarse[0].w - 1) * (2 * work.coarse[0].h - 1)));
  }
  if (made == 0) return;
  work.made.ensure(made);
  work.across.ensure(level);
}

// Rows y0 .. y1 - 1 of the w-wide image from blurred along their rows by the 2r + 1 taps into
// across (edges replicated), each through the padded row `line` of w + 2r floats. Each value
// sums its taps in kernel order; the loops run over whole rows, so that the compiler keeps
// several pixels in one register (eight where the processor has AVX2: a second copy of the
// function is made for it, chosen when the library loads; each value is the same sum of the
// same products either way).
__attribute__((target_clones("avx2", "default"))) void blur_rows(
    const float* from, float* across, std::int64_t w, std::int64_t y0, std::int64_t y1,
    const float* taps, std::int64_t r, float* line) {
  for (std::int64_t y = y0; y < y1; ++y) {
    const float* row = from + y * w;
    for (std::int64_t i = 0; i < r; ++i) line[i] = row[0];
    std::memcpy(line + r, row, std::size_t(w) * sizeof(float));
    for (std::int64_t i = 0; i < r; ++i) line[r + w + i] = row[w - 1];
    float* out = across + y * w;
    for (std::int64_t x = 0; x < w; ++x) out[x] = taps[0] * line[x];
    for (std::int64_t t = 1; t <= 2 * r; ++t) {
      const float c = taps[t];
      const float* in = line + t;
      for (std::int64_t x = 0; x < w; ++x) out[x] += c * in[x];
    }
  }
}

// Rows y0 .. y1 - 1 of `to`: the w x h image across blurred down its columns, in the same way.
__attribute__((target_clones("avx2", "default"))) void blur_columns(
    const float* across, float* to, std::int64_t w, std::int64_t h, std::int64_t y0,
    std::int64_t y1, const float* taps, std::int64_t r) {
  const auto source_row = [&](std::int64_t y) {
    return across + std::clamp<std::int64_t>(y, 0, h - 1) * w;
  };
  for (std::int64_t y = y0; y < y1; ++y) {
    float* out = to + y * w;
    const float* first = source_row(y - r);
    for (std::int64_t x = 0; x < w; ++x) out[x] = taps[0] * first[x];
    for (std::int64_t t = 1; t <= 2 * r; ++t) {
      const float c = taps[t];
      const float* in = source_row(y + t - r);
      for (std::int64_t x = 0; x < w; ++x) out[x] += c * in[x];
    }
  }
}

// Rows of an image shared out over the machine's threads, a few at a time: every row is
// computed as it would be alone, so the result does not depend on how they are shared.
template <class F> void for_rows(std::int64_t rows, std::int64_t grain, const F& f) {
  const tbb::blocked_range<std::int64_t> all(0, rows, std::max<std::int64_t>(1, grain));
  tbb::parallel_for(all, [&](const tbb::blocked_range<std::int64_t>& range) {
    f(range.begin(), range.end());
  });
}

// Rows of about this many floats of work make one share.
constexpr std::int64_t kShareFloats = 1 << 15;

std::int64_t row_grain(std::int64_t w, std::int64_t cost) {
  return kShareFloats / std::max<std::int64_t>(1, w * cost);
}

// Blurs the w x h image from into to by a sampled Gaussian of sigma (edges replicated), along
// rows first and then down columns.
void blur(workspace& work, const float* from, float* to, std::int64_t w, std::int64_t h,
          double sigma) {
  const std::int64_t r = std::max<std::int64_t>(1, std::int64_t(std::ceil(4 * sigma)));
  std::vector<float> taps(std::size_t(2 * r + 1));
  double sum = 0;
  for (std::int64_t i = -r; i <= r; ++i)
    sum += taps[std::size_t(i + r)] = float(std::exp(-double(i * i) / (2 * sigma * sigma)));
  for (float& t : taps) t = float(t / sum);
  float* const across = work.across.ensure(std::size_t(w * h));
  const std::int64_t grain = row_grain(w, 2 * r + 1);
  for_rows(h, grain, [&](std::int64_t y0, std::int64_t y1) {
    std::vector<float> line(std::size_t(w + 2 * r));
    blur_rows(from, across, w, y0, y1, taps.data(), r, line.data());
  });
  for_rows(h, grain, [&](std::int64_t y0, std::int64_t y1) {
    blur_columns(across, to, w, h, y0, y1, taps.data(), r);
  });
}

// The Catmull-Rom weights of the four samples around a point that lies on a sample (phase 0:
// 0, 1, 0, 0) or halfway between two (phase 1).
constexpr double kHalfWeights[2][4] = {{0, 1, 0, 0}, {-0.0625, 0.5625, 0.5625, -0.0625}};

// g interpolated (Catmull-Rom, edges replicated) to the grid twice as fine: sample (x, y) of
// the (2w - 1) x (2h - 1) result is g at (x / 2, y / 2). Terms of weight 0 are left out; the
// others are summed as a full 4 x 4 sum would, rows in order and within a row the columns.
void upsample(const image& g, float* to) {
  const std::int64_t w = 2 * g.w - 1, h = 2 * g.h - 1;
  for_rows(h, row_grain(w, 4), [&](std::int64_t y0, std::int64_t y1) {
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t iy = y / 2, py = y % 2;
      float* out = to + y * w;
      for (std::int64_t x = 0; x < w; ++x) {
        const std::int64_t ix = x / 2, px = x % 2;
        double sum = 0;
        for (std::int64_t j = 0; j < 4; ++j) {
          const double wy = kHalfWeights[py][j];
          if (wy == 0) continue;
          const float* row = g.p + std::clamp<std::int64_t>(iy - 1 + j, 0, g.h - 1) * g.w;
          for (std::int64_t i = 0; i < 4; ++i) {
            const double wx = kHalfWeights[px][i];
            if (wx == 0) continue;
            sum += wx * wy * row[std::clamp<std::int64_t>(ix - 1 + i, 0, g.w - 1)];
          }
        }
        out[x] = float(sum);
      }
    }
  });
}

// The levels of every octave of d on the grid twice as fine as its own (see the top of the
// file) in work.fine, as far as the record holds the levels needed (the octaves after a
// missing one are left empty). The levels made here lie in the workspace; those the record
// already holds are read where they lie.
void fine_levels(const TwFeatureDetector& d, workspace& work) {
  const std::uint64_t s = d.scales_per_octave;
  const std::size_t count = s + 3;
  work.fine.assign(d.octave_count, {});
  float* next = work.made.ensure(made_floats(d, work.coarse));
  const double k = std::exp2(1.0 / double(s)), sigma0 = 2 * base_sigma(d);
  for (std::uint64_t o = 0; o < d.octave_count; ++o) {
    std::vector<image>& g = work.coarse;
    if (!octave_levels(d, o == 0 ? 0 : o - 1, g) || g[0].w < 1 || g[0].h < 1) return;
    std::int64_t w = g[0].w, h = g[0].h;
    std::vector<image>& fine = work.fine[o];
    fine.assign(count, image{});
    std::size_t made = 0;
    if (o == 0) {
      // Octave 0 makes every level, the others all but the three they take from the record.
      w = 2 * g[0].w - 1;
      h = 2 * g[0].h - 1;
      upsample(g[0], next);
      fine[0] = image{next, w, h};
      next += w * h;
      made = 1;
    } else {
      for (; made < 3; ++made) fine[made] = g[s + made];
    }
    for (std::size_t i = made; i < count; ++i) {
      blur(work, fine[i - 1].p, next, w, h,
           sigma0 * std::pow(k, double(i - 1)) * std::sqrt(k * k - 1));
      fine[i] = image{next, w, h};
      next += w * h;
    }
  }
}

// Keypoints of octave o from its levels g on the twice finer grid; they are stored in the
// octave's own units.
void detect_octave(const TwFeatureDetector& d, std::uint64_t o, const std::vector<image>& g,
                   std::vector<found>& out) {
  const std::int64_t s = std::int64_t(d.scales_per_octave), w = g[0].w, h = g[0].h;
  if (s < 1 || w <= 2 * kBorder || h <= 2 * kBorder) return;
  // The difference of levels i + 1 and i at (x, y), taken in single precision as stored.
  const auto D = [&](std::int64_t i, std::int64_t x, std::int64_t y) -> double {
    const std::int64_t k = x + y * w;
    return double(g[std::size_t(i) + 1].p[k] - g[std::size_t(i)].p[k]);
  };
  const double contrast = d.contrast_threshold, prefilter = 0.5 * contrast / double(s);
  const double sigma0 = 2 * base_sigma(d);
  // The search compares the same single-precision differences, its 26 neighbours those of its
  // own level first: most points fail there.
  std::vector<const float*> level(g.size());
  for (std::size_t i = 0; i < g.size(); ++i) level[i] = g[i].p;
  std::int64_t neighbours[26][2];  // level step, index step
  int count = 0;
  for (std::int64_t di : {0, -1, 1})
    for (std::int64_t dy = -1; dy <= 1; ++dy)
      for (std::int64_t dx = -1; dx <= 1; ++dx)
        if (di || dy || dx) {
          neighbours[count][0] = di;
          neighbours[count++][1] = dx + dy * w;
        }
  // Each row of each level searched is searched on its own (the rows are shared out over the
  // threads); their keypoints are then put together in the order of a search level by level,
  // row by row.
  const std::int64_t rows = h - 2 * kBorder;
  std::vector<std::vector<found>> per_row(std::size_t(s * rows));
  const auto search_row = [&](std::int64_t i, std::int64_t y, std::vector<found>& row_out) {
    for (std::int64_t x = kBorder; x < w - kBorder; ++x) {
      const std::int64_t k = x + y * w;
      const float v = level[std::size_t(i) + 1][k] - level[std::size_t(i)][k];
      if (!(std::fabs(double(v)) > prefilter)) continue;
      bool extremum = true;
      for (const auto& n : neighbours) {
        const std::size_t j = std::size_t(i + n[0]);
        const float u = level[j + 1][k + n[1]] - level[j][k + n[1]];
        if (v > 0 ? u >= v : u <= v) {
          extremum = false;
          break;
        }
      }
      if (!extremum) continue;
      // Quadratic refinement in (x, y, level).
      std::int64_t xi = x, yi = y, li = i;
      double off[3] = {0, 0, 0}, grad[3] = {0, 0, 0}, dxx = 0, dyy = 0, dxy = 0;
      bool converged = false;
      for (int iteration = 0; iteration < 5; ++iteration) {
        const double c = D(li, xi, yi);
        grad[0] = (D(li, xi + 1, yi) - D(li, xi - 1, yi)) / 2;
        grad[1] = (D(li, xi, yi + 1) - D(li, xi, yi - 1)) / 2;
        grad[2] = (D(li + 1, xi, yi) - D(li - 1, xi, yi)) / 2;
        dxx = D(li, xi + 1, yi) + D(li, xi - 1, yi) - 2 * c;
        dyy = D(li, xi, yi + 1) + D(li, xi, yi - 1) - 2 * c;
        const double dss = D(li + 1, xi, yi) + D(li - 1, xi, yi) - 2 * c;
        dxy = (D(li, xi + 1, yi + 1) - D(li, xi - 1, yi + 1) - D(li, xi + 1, yi - 1) +
               D(li, xi - 1, yi - 1)) / 4;
        const double dxs = (D(li + 1, xi + 1, yi) - D(li + 1, xi - 1, yi) -
                            D(li - 1, xi + 1, yi) + D(li - 1, xi - 1, yi)) / 4;
        const double dys = (D(li + 1, xi, yi + 1) - D(li + 1, xi, yi - 1) -
                            D(li - 1, xi, yi + 1) + D(li - 1, xi, yi - 1)) / 4;
        const double H[9] = {dxx, dxy, dxs, dxy, dyy, dys, dxs, dys, dss};
        const double det = H[0] * (H[4] * H[8] - H[5] * H[7]) - H[1] * (H[3] * H[8] - H[5] * H[6]) +
                           H[2] * (H[3] * H[7] - H[4] * H[6]);
        if (!(std::fabs(det) > 1e-18)) break;
        // off = -H^-1 grad by cofactors (H is symmetric).
        const double inv[9] = {H[4] * H[8] - H[5] * H[7], H[2] * H[7] - H[1] * H[8],
                               H[1] * H[5] - H[2] * H[4], H[5] * H[6] - H[3] * H[8],
                               H[0] * H[8] - H[2] * H[6], H[2] * H[3] - H[0] * H[5],
                               H[3] * H[7] - H[4] * H[6], H[1] * H[6] - H[0] * H[7],
                               H[0] * H[4] - H[1] * H[3]};
        for (int r = 0; r < 3; ++r)
          off[r] = -(inv[3 * r] * grad[0] + inv[3 * r + 1] * grad[1] + inv[3 * r + 2] * grad[2]) / det;
        if (std::fabs(off[0]) < 0.5 && std::fabs(off[1]) < 0.5 && std::fabs(off[2]) < 0.5) {
          converged = true;
          break;
        }
        if (std::fabs(off[0]) > 1e3 || std::fabs(off[1]) > 1e3 || std::fabs(off[2]) > 1e3) break;
        xi += std::llround(off[0]);
        yi += std::llround(off[1]);
        li += std::llround(off[2]);
        if (li < 1 || li > s || xi < kBorder || xi >= w - kBorder || yi < kBorder ||
            yi >= h - kBorder)
          break;
      }
      if (!converged) continue;
      const double value =
          D(li, xi, yi) + 0.5 * (grad[0] * off[0] + grad[1] * off[1] + grad[2] * off[2]);
      if (std::fabs(value) * double(s) < contrast) continue;
      const double trace = dxx + dyy, det2 = dxx * dyy - dxy * dxy;
      if (!(det2 > 0) || trace * trace >= double(d.edge_threshold) * det2) continue;
      const double sigma = sigma0 * std::exp2((double(li) + off[2]) / double(s));
      for (float angle : orientations(d, g[std::size_t(li)], xi, yi, sigma))
        row_out.push_back(found{o,
                                TwKeypoint{float((double(xi) + off[0]) / 2),
                                           float((double(yi) + off[1]) / 2), float(sigma / 2),
                                           angle},
                                std::fabs(value)});
    }
  };
  for_rows(s * rows, row_grain(w, 4), [&](std::int64_t t0, std::int64_t t1) {
    for (std::int64_t t = t0; t < t1; ++t)
      search_row(1 + t / rows, kBorder + t % rows, per_row[std::size_t(t)]);
  });
  for (const std::vector<found>& row : per_row) out.insert(out.end(), row.begin(), row.end());
}

// The features of octave o's m keypoints kp from the octave's levels on the finer grid.
void describe_octave(const TwFeatureDetector& d, std::uint64_t o, const std::vector<image>& levels,
                     const TwKeypoint* kp, std::int64_t m, TwFeature* feature);

// The record's level arrays, in order: what the features were made from.
std::vector<const float*> level_arrays(const TwFeatureDetector& d, std::vector<image>& scratch) {
  std::vector<const float*> out;
  for (std::uint64_t o = 0; o < d.octave_count; ++o) {
    if (!octave_levels(d, o, scratch)) break;
    for (const image& g : scratch) out.push_back(g.p);
  }
  return out;
}

// Finds, keeps and describes the keypoints of one detector: its levels on the finer grid are
// made once for both.
void detect_one(const TwFeatureDetector& d, batch_state& state) {
  if (list_size<TwList>(d.octave_keypoints) < std::int64_t(d.octave_count)) return;
  workspace& work = state.work;
  fine_levels(d, work);
  std::vector<found> all;
  for (std::uint64_t o = 0; o < d.octave_count; ++o)
    if (!work.fine[o].empty()) detect_octave(d, o, work.fine[o], all);
  // The strongest keypoints within the budget and each octave list's reserved capacity; they
  // are written in the order they were found.
  std::vector<std::size_t> order(all.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return all[a].response > all[b].response; });
  std::vector<std::int64_t> room(d.octave_count);
  auto* lists = static_cast<TwList*>(d.octave_keypoints.first);
  for (std::uint64_t o = 0; o < d.octave_count; ++o) {
    room[o] = std::max<std::int64_t>(0, list_capacity<TwKeypoint>(lists[o]));
    lists[o].last = lists[o].first;
  }
  std::vector<bool> keep(all.size(), false);
  std::uint64_t kept = 0;
  for (std::size_t k : order) {
    if (kept >= d.keypoint_budget) break;
    if (room[all[k].octave] == 0) continue;
    --room[all[k].octave];
    keep[k] = true;
    ++kept;
  }
  described out;
  out.detector = &d;
  out.keypoints.resize(d.octave_count);
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (!keep[k]) continue;
    TwList& l = lists[all[k].octave];
    std::memcpy(l.last, &all[k].keypoint, sizeof(TwKeypoint));
    l.last = static_cast<char*>(l.last) + sizeof(TwKeypoint);
    out.keypoints[all[k].octave].push_back(all[k].keypoint);
  }
  // The features of the kept keypoints, while their levels are at hand, for the description
  // call to hand out.
  out.features.resize(kept);
  TwFeature* feature = out.features.data();
  for (std::uint64_t o = 0; o < d.octave_count; ++o) {
    const std::vector<TwKeypoint>& kp = out.keypoints[o];
    describe_octave(d, o, work.fine[o], kp.data(), std::int64_t(kp.size()), feature);
    feature += kp.size();
  }
  out.levels = level_arrays(d, work.coarse);
  state.features.push_back(std::move(out));
}

// The features detection made of exactly these keypoints of this record, or null.
const described* features_made(const batch_state& state, const TwFeatureDetector& d,
                               std::vector<image>& scratch) {
  for (const described& f : state.features) {
    if (f.detector != &d || f.keypoints.size() != d.octave_count) continue;
    const auto* lists = static_cast<const TwList*>(d.octave_keypoints.first);
    bool same = true;
    for (std::uint64_t o = 0; same && o < d.octave_count; ++o) {
      const std::vector<TwKeypoint>& kp = f.keypoints[o];
      same = list_size<TwKeypoint>(lists[o]) == std::int64_t(kp.size()) &&
             (kp.empty() || std::memcmp(lists[o].first, kp.data(), kp.size() * sizeof(TwKeypoint)) == 0);
    }
    if (same && f.levels == level_arrays(d, scratch)) return &f;
  }
  return nullptr;
}

void descriptor(const TwFeatureDetector& d, const image& g, const TwKeypoint& kp,
                std::uint8_t* out) {
  constexpr int n = 8, cells = 4;
  const double hw = 3 * double(kp.sigma);
  const std::int64_t radius = std::min<std::int64_t>(
      std::llround(hw * std::sqrt(2.0) * (cells + 1) * 0.5), std::max(g.w, g.h));
  const double ca = std::cos(kp.angle) / hw, sa = std::sin(kp.angle) / hw;
  double hist[(cells + 2) * (cells + 2) * (n + 2)] = {};
  const std::int64_t cx = std::llround(kp.x), cy = std::llround(kp.y);
  for (std::int64_t dy = -radius; dy <= radius; ++dy)
    for (std::int64_t dx = -radius; dx <= radius; ++dx) {
      const double c_rot = double(dx) * ca + double(dy) * sa;
      const double r_rot = -double(dx) * sa + double(dy) * ca;
      const double rbin = r_rot + cells / 2.0 - 0.5, cbin = c_rot + cells / 2.0 - 0.5;
      if (!(rbin > -1 && rbin < cells && cbin > -1 && cbin < cells)) continue;
      const std::int64_t px = cx + dx, py = cy + dy;
      if (px <= 0 || py <= 0 || px >= g.w - 1 || py >= g.h - 1) continue;
      const double gx = g.at(px + 1, py) - g.at(px - 1, py);
      const double gy = g.at(px, py + 1) - g.at(px, py - 1);
      double ori = std::atan2(gy, gx) - kp.angle;
      while (ori < 0) ori += kTwoPi;
      while (ori >= kTwoPi) ori -= kTwoPi;
      const double obin = ori * n / kTwoPi;
      const double weight = std::exp(-(c_rot * c_rot + r_rot * r_rot) / (2 * 2.0 * 2.0));
      const double mag = std::hypot(gx, gy) * weight;
      const int r0 = int(std::floor(rbin)), c0 = int(std::floor(cbin)), o0 = int(std::floor(obin));
      const double fr = rbin - r0, fc = cbin - c0, fo = obin - o0;
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          for (int e = 0; e < 2; ++e) {
            const double part = mag * (a ? fr : 1 - fr) * (b ? fc : 1 - fc) * (e ? fo : 1 - fo);
            hist[((r0 + 1 + a) * (cells + 2) + c0 + 1 + b) * (n + 2) + o0 + e] += part;
          }
    }
  double v[128];
  for (int r = 0; r < cells; ++r)
    for (int c = 0; c < cells; ++c) {
      double* cell = &hist[((r + 1) * (cells + 2) + c + 1) * (n + 2)];
      cell[0] += cell[n];
      cell[1] += cell[n + 1];
      for (int o = 0; o < n; ++o) v[(r * cells + c) * n + o] = cell[o];
    }
  double norm = 0;
  for (double x : v) norm += x * x;
  norm = std::sqrt(norm);
  const double limit = double(d.descriptor_limit) * norm;
  double norm2 = 0;
  for (double& x : v) {
    x = std::min(x, limit);
    norm2 += x * x;
  }
  const double scale = norm2 > 0 ? 512.0 / std::sqrt(norm2) : 0;
  for (int k = 0; k < 128; ++k) out[k] = std::uint8_t(std::min(255.0, std::round(v[k] * scale)));
}

void describe_octave(const TwFeatureDetector& d, std::uint64_t o, const std::vector<image>& levels,
                     const TwKeypoint* kp, std::int64_t m, TwFeature* first) {
  const double sigma0 = base_sigma(d);
  const std::int64_t s = std::int64_t(d.scales_per_octave);
  const double scale = std::exp2(double(o)) * (d.double_base ? 0.5 : 1.0);
  // Each keypoint is described on its own, the keypoints shared out over the threads.
  tbb::parallel_for(std::int64_t(0), m, [&](std::int64_t j) {
    TwFeature* const feature = first + j;
    const std::int64_t level = std::clamp<std::int64_t>(
        std::llround(double(s) * std::log2(double(kp[j].sigma) / sigma0)), 0,
        std::int64_t(levels.size()) - 2);
    const image& g = levels[std::size_t(level)];
    // The keypoint on the finer grid of the levels.
    const TwKeypoint fine{2 * kp[j].x, 2 * kp[j].y, 2 * kp[j].sigma, kp[j].angle};
    std::memset(feature, 0, sizeof *feature);
    feature->x = feature->keypoint_x = double(kp[j].x) * scale + 0.5;
    feature->y = feature->keypoint_y = double(kp[j].y) * scale + 0.5;
    feature->sigma = float(double(kp[j].sigma) * scale);
    feature->angle = kp[j].angle;
    feature->octave = std::int32_t(o);
    feature->octave_sigma = kp[j].sigma;
    feature->level = std::int32_t(level);
    const std::int64_t x = std::clamp<std::int64_t>(std::llround(fine.x), 0, g.w - 1);
    const std::int64_t y = std::clamp<std::int64_t>(std::llround(fine.y), 0, g.h - 1);
    feature->response = levels[std::size_t(level) + 1].at(x, y) - g.at(x, y);
    descriptor(d, g, fine, feature->descriptor);
  });
}

}  // namespace

std::int32_t detect(const TwList* detectors) {
  if (!detectors) return TW_BAD_ARGUMENT;
  const std::int64_t n = list_size<TwFeatureDetector*>(*detectors);
  if (n < 0) return TW_BAD_ARGUMENT;
  auto* const* d = static_cast<TwFeatureDetector* const*>(detectors->first);
  batch_state& state = current_batch();
  state.features.clear();
  prepare(state.work, d, n);
  for (std::int64_t k = 0; k < n; ++k)
    if (d[k]) detect_one(*d[k], state);
  return TW_OK;
}

std::int32_t describe(const TwList* detectors, const TwList* slots) {
  if (!detectors || !slots) return TW_BAD_ARGUMENT;
  const std::int64_t n = list_size<TwFeatureDetector*>(*detectors);
  if (n < 0 || list_size<TwList*>(*slots) != n) return TW_BAD_ARGUMENT;
  auto* const* dets = static_cast<TwFeatureDetector* const*>(detectors->first);
  auto* const* outs = static_cast<TwList* const*>(slots->first);
  std::int32_t result = TW_OK;
  batch_state& state = current_batch();
  workspace& work = state.work;
  for (std::int64_t k = 0; k < n; ++k) {
    if (!dets[k] || !outs[k]) continue;
    const TwFeatureDetector& d = *dets[k];
    if (list_size<TwList>(d.octave_keypoints) < std::int64_t(d.octave_count)) {
      result = TW_BAD_ARGUMENT;
      continue;
    }
    const auto* lists = static_cast<const TwList*>(d.octave_keypoints.first);
    std::int64_t count = 0;
    for (std::uint64_t o = 0; o < d.octave_count; ++o) count += list_size<TwKeypoint>(lists[o]);
    if (list_size<TwFeature>(*outs[k]) != count) {
      result = TW_BAD_ARGUMENT;  // the slot must be sized to the keypoint count
      continue;
    }
    auto* feature = static_cast<TwFeature*>(outs[k]->first);
    // Detection described these very keypoints already; other keypoints (or levels) are
    // described here from the levels made again.
    if (const described* made = features_made(state, d, work.coarse)) {
      if (count > 0) std::memcpy(feature, made->features.data(), std::size_t(count) * sizeof(TwFeature));
      continue;
    }
    fine_levels(d, work);
    for (std::uint64_t o = 0; o < d.octave_count; ++o) {
      const std::int64_t m = list_size<TwKeypoint>(lists[o]);
      if (m == 0) continue;
      if (work.fine[o].empty()) {
        result = TW_BAD_ARGUMENT;
        break;
      }
      describe_octave(d, o, work.fine[o], static_cast<const TwKeypoint*>(lists[o].first), m,
                      feature);
      feature += m;
    }
  }
  batch.reset();
  return result;
}

}  // namespace talvowum
