/*
 * Collects decoded component rows into padded 16-bit planes and prepares what the later kernel
 * phases need to fill the request's output buffer. The constructor carves the shared work block
 * into planes, PutLine fills them while the decode runs, and FillVerticalBorders then completes
 * the padding, so it has to wait until the rows have arrived. If the block could not be set up,
 * the planes stay null, AcceptFormat refuses the stream and PutLine ignores its rows.
 */
#include "reelgate/v3dsdk/decode/BayerPlaneSink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "reelgate/v3dsdk/colour/CurveTableCache.h"
#include "reelgate/v3dsdk/decode/OutputFormat.h"

namespace V3DSDK {

BayerPlaneSink::BayerPlaneSink(DecodeRequest& r, BayerWorkBlock& work, int32_t outWidth,
                               int32_t outHeight, bool withGuide, int32_t pictureWidth, int32_t pictureHeight)
    : request_(&r), work_(work), outWidth_(outWidth), outHeight_(outHeight),
      pictureWidth_(std::max(pictureWidth, outWidth)), pictureHeight_(std::max(pictureHeight, outHeight)) {
    w_ = std::max(r.wantedWidth, 0);
    h_ = std::max(r.wantedHeight, 0);
    // Warm the decode curve of the request's precision.
    const uint8_t key = r.pipelineVersion > 2 ? 1 : 0;
    if (const float* curve = CurveTableCache::Acquire(&key)) CurveTableCache::Release(curve);

    // The casts widen before multiplying, so the product is not cut to 32 bits.
    const uint64_t pixels = uint64_t(uint32_t(outWidth_)) * uint32_t(outHeight_);
    // Rows go the request's stride apart (a packed row when it is smaller); format 10's planes
    // follow each other, each as many such rows as the picture has.
    rowBytes_ = OutputRowBytes(r.outputFormat, uint32_t(pictureWidth_), r.rowStride);
    const uint64_t plane = rowBytes_ * uint32_t(pictureHeight_);
    planes_[0] = r.outputBuffer;
    // With no output buffer the plane pointers stay null instead of becoming offsets from null.
    planes_[1] = r.outputBuffer ? r.outputBuffer + plane : nullptr;
    planes_[2] = r.outputBuffer ? r.outputBuffer + 2 * plane : nullptr;

    // The old block goes before the new one is allocated, and the fresh struct clears its pointers
    // and ready flag, so an early return below leaves nothing stale behind.
    work_.block.reset();
    work_ = BayerWorkBlock{};
    const uint64_t outSamples = pixels;
    const uint64_t guideSamples =
        withGuide ? (uint64_t(uint32_t(outWidth_)) + 8) * (uint64_t(uint32_t(outHeight_)) + 8) : 0;
    const uint64_t paddedSamples = (uint64_t(uint32_t(w_)) + 4) * (uint64_t(uint32_t(h_)) + 4);
    // For w = 100, h = 50 and a 200 × 100 output with guide: 3 × 20000 + 208 × 108 + 4 × 104 × 54
    // = 104928 samples, or 209856 bytes.
    const uint64_t samples = 3 * outSamples + guideSamples + 4 * paddedSamples;
    // A block whose size in bytes does not fit 32 bits is not allocated.
    if (w_ == 0 || h_ == 0 || samples * 2 > UINT32_MAX) return;
    work_.block.reset(new (std::nothrow) uint16_t[samples]);
    if (!work_.block) return;
    uint16_t* p = work_.block.get();
    for (int k = 0; k < 3; ++k, p += outSamples) work_.work[k] = p;
    if (withGuide) {
        work_.guide = p;
        p += guideSamples;
    }
    // The padded planes in the block's order: components 0, 3, 2, 1.
    for (int c : {0, 3, 2, 1}) {
        // Component 0 comes first of the four, so the memset from its start covers them all.
        work_.component[c] = p;
        p += paddedSamples;
    }
    // Rows a damaged stream never delivers read as 0, not as what the block held before.
    std::memset(work_.component[0], 0, 4 * paddedSamples * sizeof(uint16_t));
    work_.ready = true;
}

BayerPlaneSink::~BayerPlaneSink() {
    work_.block.reset();
    work_ = BayerWorkBlock{};
}

bool BayerPlaneSink::AcceptFormat(uint32_t components, uint32_t bitDepth) {
    return components == 4 && bitDepth == 12 && work_.ready;
}

bool BayerPlaneSink::PutLine(const void* const lines[4], uint32_t width, uint32_t row,
                             uint32_t margins, uint32_t column, uint32_t piece, uint32_t pieces) {
    if (!work_.ready) return true;
    // The margins are packed by byte: 0x08000A04 means top 8, left 10, right 4. Bits 16 to 23 are
    // not read.
    const uint32_t top = margins >> 24, left = (margins >> 8) & 0xFF, right = margins & 0xFF;
    // Testing row < top first keeps the unsigned subtraction from wrapping.
    if (row < top || row - top >= static_cast<uint32_t>(h_)) return true;
    const int64_t n = int64_t{width} - left - right;
    if (n <= 0) return true;
    const int64_t pw = int64_t{w_} + 4;
    // Used samples of the first piece begin at plane column 2 whatever its left margin; a later
    // piece at column 990 with left 8 begins at 1000.
    const int64_t start = column == 0 ? 2 : int64_t{column} + left + 2;
    // The used samples stay inside the plane's columns 2..w+1.
    const int64_t count = std::min<int64_t>(n, int64_t{w_} + 2 - start);
    if (count <= 0) return true;
    const bool precise = Precise();
    const int64_t at = int64_t{row - top + 2} * pw;
    for (int c = 0; c < 4; ++c) {
        // A component without a line keeps the zeros from the constructor in this row.
        if (!lines[c]) continue;
        uint16_t* d = work_.component[c] + at;
        for (int64_t i = 0; i < count; ++i) {
            int32_t v;
            if (precise) {
                const float s = static_cast<const float*>(lines[c])[left + i];
                const double t = (double{s} + 0.5) * 65535.0;
                // Maps -0.5..0.5 to 0..65535, so 0.0 becomes 32767. A NaN fails t > 0.0 and
                // becomes 0 without reaching the integer cast.
                v = t > 0.0 ? (t >= 65535.0 ? 65535 : static_cast<int32_t>(t)) : 0;
            } else {
                const int32_t s = static_cast<const int16_t*>(lines[c])[left + i];
                // Maps -4096..4095 to 0..4095: 0 becomes 2048, and 5000 gives 4548, which is
                // clamped to 4095.
                v = std::clamp((s + 4096) >> 1, 0, 4095);
            }
            d[start + i] = static_cast<uint16_t>(v);
        }
        if (piece == 1) d[start - 1] = d[start - 2] = d[start];
        // A row delivered as one piece takes this branch as well as the one above.
        if (piece == pieces) {
            const int64_t end = start + count;  // at most w + 2
            d[end] = d[end + 1] = d[end - 1];
        }
    }
    return true;
}

// Whole padded rows are copied, so the corners take the side borders PutLine has already written.
// With h = 50, row 51 goes into rows 52 and 53. The component planes must exist, so this needs
// Ready().
void BayerPlaneSink::FillVerticalBorders() {
    const size_t pw = static_cast<size_t>(w_) + 4;
    for (int c = 0; c < 4; ++c) {
        uint16_t* p = work_.component[c];
        const uint16_t* topRow = p + 2 * pw;
        const uint16_t* bottomRow = p + (static_cast<size_t>(h_) + 1) * pw;
        std::memcpy(p, topRow, pw * 2);
        std::memcpy(p + pw, topRow, pw * 2);
        std::memcpy(p + (static_cast<size_t>(h_) + 2) * pw, bottomRow, pw * 2);
        std::memcpy(p + (static_cast<size_t>(h_) + 3) * pw, bottomRow, pw * 2);
    }
}

KernelInputs BayerPlaneSink::OutputInputs() const {
    KernelInputs in;
    in.output = request_->outputBuffer;
    for (int k = 0; k < 3; ++k) in.planes[k] = planes_[k];
    in.width = outWidth_;
    in.height = outHeight_;
    in.pictureHeight = pictureHeight_;
    in.redDiff = work_.work[0];
    in.green = work_.work[1];
    in.blueDiff = work_.work[2];
    in.rowBytes = rowBytes_;
    in.format = request_->outputFormat;
    if (request_->colorTables) in.TakeTables(*request_->colorTables);
    in.amount = request_->drx;
    // Must follow the same switch as PutLine, which stores 0..65535 when precise and 0..4095
    // otherwise.
    in.sixteenBit = Precise();
    return in;
}

void BayerPlaneSink::RepeatLastColumnAndRow() {
    // The constructor never lets the picture be smaller than the kernels' output, so a difference
    // here means extra columns or rows. For a 201 × 101 picture and a 200 × 100 output, column 200
    // and row 100 get filled.
    if (!request_->outputBuffer || (pictureWidth_ == outWidth_ && pictureHeight_ == outHeight_)) return;
    OutputPlacement place;
    place.format = request_->outputFormat;
    place.base = request_->outputBuffer;
    place.width = uint32_t(pictureWidth_);
    place.height = uint32_t(pictureHeight_);
    place.rowBytes = rowBytes_;
    for (int k = 0; k < 3; ++k) place.planes[k] = planes_[k];
    RepeatOutputEdges(place, uint32_t(outWidth_), uint32_t(outHeight_));
}

void BayerPlaneSink::RunPhase(int32_t phase) {
    // Stored before Execute, which takes no argument; the job can learn its phase only from this
    // member.
    phase_ = phase;
    Execute();
}

}  // namespace V3DSDK
