// What the full- and half-resolution sinks share: the decoded component rows collected into
// padded 16-bit planes (the samples at columns 2..w+1 and rows 2..h+1 of (w + 4) × (h + 4),
// two border rows and columns on each side), the output planes and row bytes, and the job phases
// run on the threading engine once the decode has finished.
#pragma once

#include <cstdint>
#include <memory>

#include "reelgate/v3dsdk/decode/OutputKernels.h"
#include "reelgate/v3dsdk/decode/ThreadingEngine.h"
#include "reelgate/v3dsdk/decode/VedcodeDecoder.h"

namespace V3DSDK {

// The work block of one sink class: one allocation of 16-bit samples holding the work planes
// R0, R1, R2, the full-resolution guide (full-resolution sink only) and the padded planes of
// components 0, 3, 2, 1. Process-wide per class: one sink of each class exists at a time (the
// decode mutex serialises decodes); each construction replaces it and destruction frees it.
struct BayerWorkBlock {
    std::unique_ptr<uint16_t[]> block;
    uint16_t* work[3] = {};
    uint16_t* guide = nullptr;
    uint16_t* component[4] = {};  // by wavelet component: green 1, blue diff, red diff, green 2
    bool ready = false;
};

class BayerPlaneSink : public FrameSink, public ThreadedJob {
public:
    // Frees the work block.
    ~BayerPlaneSink() override;
    // Four components of 12 bits, and a work block.
    bool AcceptFormat(uint32_t components, uint32_t bitDepth) override;
    // Stores the row's used samples (width − left − right from index `left`) in padded row
    // (row − top + 2); rows above the top margin or below the plane are skipped, and nothing
    // is written outside a padded row. The first piece of a row repeats its first sample into
    // the two columns before it, the last piece its last sample into the two after it. Always
    // true.
    bool PutLine(const void* const lines[4], uint32_t width, uint32_t row, uint32_t margins,
                 uint32_t column, uint32_t piece, uint32_t pieces) override;

    uint64_t RowBytes() const { return rowBytes_; }
    uint8_t* OutputPlane(int k) const { return planes_[k]; }
    int32_t Phase() const { return phase_; }
    bool Ready() const { return work_.ready; }
    // The padded plane of a wavelet component, (w + 4) × (h + 4).
    uint16_t* ComponentPlane(int c) const { return work_.component[c]; }
    uint16_t* WorkPlane(int k) const { return work_.work[k]; }
    uint16_t* GuidePlane() const { return work_.guide; }
    int32_t PlaneWidth() const { return w_; }
    int32_t PlaneHeight() const { return h_; }

protected:
    // outWidth × outHeight is what the kernels make (2w × 2h or w × h); the guide, when asked
    // for, is (2w + 8) × (2h + 8). The picture in the output is pictureWidth × pictureHeight:
    // the same, or a column or row more (see RepeatLastColumnAndRow).
    BayerPlaneSink(DecodeRequest& request, BayerWorkBlock& work, int32_t outWidth,
                   int32_t outHeight, bool withGuide, int32_t pictureWidth, int32_t pictureHeight);

    // Copies padded row 2 into rows 0 and 1, and row h + 1 into rows h + 2 and h + 3.
    void FillVerticalBorders();
    // The output kernel's inputs for the three work planes.
    KernelInputs OutputInputs() const;
    // The picture's columns and rows beyond what the kernels made, filled with the column or
    // row beside them.
    void RepeatLastColumnAndRow();
    bool Precise() const { return request_->pipelineVersion > 2; }
    // Runs one phase on every engine thread.
    void RunPhase(int32_t phase);

    DecodeRequest* request_;
    BayerWorkBlock& work_;
    uint64_t rowBytes_ = 0;
    uint8_t* planes_[3] = {};
    int32_t w_ = 0, h_ = 0;
    int32_t outWidth_ = 0, outHeight_ = 0;
    int32_t pictureWidth_ = 0, pictureHeight_ = 0;
    int32_t phase_ = -1;
};

}  // namespace V3DSDK
