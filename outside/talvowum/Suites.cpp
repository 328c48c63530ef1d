// The suite tables and the small entries: batch size, histogram, descriptor distance, row
// filters and transposition.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <tbb/parallel_for.h>

#include "outside/talvowum/Entries.h"

namespace talvowum {

namespace {

// Atomic because TwSetBatchSize can replace the value on one thread while another reads it through
// the core table.
std::atomic<std::int32_t> g_batch_size{4};

// Drops the signature so that functions of different types fit in one table. A caller must cast
// the entry back to its exact type before the call; calling it as a plain TwEntry is undefined.
template <class F> TwEntry entry(F f) { return reinterpret_cast<TwEntry>(f); }

// Built on the first call, which C++ makes safe between threads, and kept until the program ends,
// so the address TwAcquireSuite hands out stays valid.
const std::array<TwEntry, TW_CORE_ENTRY_COUNT>& core_table() {
  static const std::array<TwEntry, TW_CORE_ENTRY_COUNT> table = [] {
    std::array<TwEntry, TW_CORE_ENTRY_COUNT> t{};
    t[TW_CORE_BATCH_SIZE] = entry(&batch_size);
    return t;
  }();
  return table;
}

const std::array<TwEntry, TW_FILT_ENTRY_COUNT>& filt_table() {
  static const std::array<TwEntry, TW_FILT_ENTRY_COUNT> table = [] {
    // The empty braces set every entry to null; numbers not assigned below stay that way.
    std::array<TwEntry, TW_FILT_ENTRY_COUNT> t{};
    t[TW_FILT_HISTOGRAM] = entry(&histogram);
    t[TW_FILT_DESCRIPTOR_DISTANCE] = entry(&descriptor_distance);
    // One routine serves every table width: it reads the kernel from row 0.
    t[TW_FILT_ROW_FILTER_8] = entry(&row_filter);
    t[TW_FILT_ROW_FILTER_12] = entry(&row_filter);
    t[TW_FILT_ROW_FILTER_16] = entry(&row_filter);
    t[TW_FILT_ROW_FILTER_20] = entry(&row_filter);
    t[TW_FILT_TRANSPOSE] = entry(&transpose);
    t[TW_FILT_MATCH_BATCH] = entry(&match_batch);
    t[TW_FILT_DETECT] = entry(&detect);
    t[TW_FILT_DESCRIBE] = entry(&describe);
    return t;
  }();
  return table;
}

}  // namespace

std::int32_t batch_size() { return g_batch_size.load(); }

// Adds to whatever bins holds, so the caller clears it first, or leaves it to accumulate several
// images.
void histogram(const std::uint8_t* pixels, std::int32_t height, std::int32_t width,
               std::int32_t row_bytes, std::uint64_t* bins) {
  if (!bins || height <= 0 || width <= 0 || row_bytes < width || !pixels) return;
  for (std::int32_t y = 0; y < height; ++y) {
    // Widened before the multiplication: row 50000 of 50000 bytes starts at 2.5e9, beyond 32 bits
    // signed.
    const std::uint8_t* row = pixels + std::int64_t(y) * row_bytes;
    for (std::int32_t x = 0; x < width; ++x) ++bins[row[x]];
  }
}

std::uint32_t descriptor_distance(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint32_t d = 0;
  // The sum is at most 128 x 255 = 32640, so it cannot overflow.
  for (int i = 0; i < 128; ++i) d += std::uint32_t(std::abs(int(a[i]) - int(b[i])));
  return d;
}

std::int32_t row_filter(const float* row, std::int64_t length, const float* table,
                        std::int64_t kernel_length, std::int64_t anchor, float* out) {
  if (!row || !table || !out || kernel_length < 1 || kernel_length > 17 || anchor < 0 ||
      anchor >= kernel_length || length < kernel_length)
    return TW_BAD_ARGUMENT;
  // Writes length - kernel_length + 1 values: length 10 with a kernel of 4 gives x = 0 .. 6.
  for (std::int64_t x = 0; x + kernel_length <= length; ++x) {
    float s = 0;
    for (std::int64_t k = 0; k < kernel_length; ++k) s += table[k] * row[x + k];
    out[x] = s;
  }
  return TW_OK;
}

std::int32_t transpose(const TwFloatMatrix* in, TwFloatMatrix* out) {
  // Shapes are compared before the empty case, so a mismatched empty pair is still refused, while
  // a matching one passes even with null elements.
  if (!in || !out || out->rows != in->columns || out->columns != in->rows) return TW_BAD_ARGUMENT;
  const std::uint64_t w = in->rows, h = in->columns;
  if (w * h == 0) return TW_OK;
  if (!in->elements || !out->elements) return TW_BAD_ARGUMENT;
  // in: pixel (x, y) at x + y w; out: pixel (y, x) at y + x h. Columns of in, a block at a
  // time, shared out over the machine's threads.
  constexpr std::uint64_t block = 64;
  const float* from = in->elements;
  float* to = out->elements;
  // Rounded up: w = 130 gives 3 blocks, the last holding columns 128 and 129. Each block writes
  // its own range of out, x0 * h up to x1 * h, so the threads need no lock.
  tbb::parallel_for(std::uint64_t(0), (w + block - 1) / block, [&](std::uint64_t b) {
    const std::uint64_t x0 = b * block, x1 = std::min(w, x0 + block);
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = x0; x < x1; ++x) to[y + x * h] = from[x + y * w];
  });
  return TW_OK;
}

}  // namespace talvowum

extern "C" int32_t TwAcquireSuite(uint32_t suite_id, int32_t version, const TwEntry** entries,
                                  uint32_t* entry_count) {
  // On any refusal the caller's two outputs are left unwritten.
  if (!entries || !entry_count) return TW_BAD_ARGUMENT;
  if (suite_id == TW_SUITE_CORE && version == TW_CORE_VERSION) {
    *entries = talvowum::core_table().data();
    *entry_count = TW_CORE_ENTRY_COUNT;
    return TW_OK;
  }
  if (suite_id == TW_SUITE_FILT && version == TW_FILT_VERSION) {
    *entries = talvowum::filt_table().data();
    *entry_count = TW_FILT_ENTRY_COUNT;
    return TW_OK;
  }
  return TW_BAD_ARGUMENT;
}

extern "C" int32_t TwSetBatchSize(int32_t batch_size) {
  if (batch_size < 1) return talvowum::g_batch_size.load();
  // One atomic step, so two concurrent setters cannot both get the same previous value back unless
  // it was really set twice.
  return talvowum::g_batch_size.exchange(batch_size);
}
