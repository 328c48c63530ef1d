/*
 * Runs the last two phases of a half-resolution decode once the base sink has gathered the
 * component planes. Finish starts them in order, and Run does one band of the current phase,
 * choosing by phase_. Without colour tables or an output buffer, it stops after reconstruction.
 */
#include "reelgate/v3dsdk/decode/HalfResolutionSink.h"

#include <algorithm>

#include "reelgate/v3dsdk/decode/DecodeStages.h"
#include "reelgate/v3dsdk/decode/HalfResolution.h"

namespace V3DSDK {

namespace {

// Each sink built here gets this same static block, so it holds the planes of one decode at a
// time.
BayerWorkBlock& Work() {
    static BayerWorkBlock block;
    return block;
}

}  // namespace

HalfResolutionSink::HalfResolutionSink(DecodeRequest& r)
    : BayerPlaneSink(r, Work(), std::max(r.wantedWidth, 0), std::max(r.wantedHeight, 0), false, 0, 0),
      sharpening_(6 * r.sharpness) {}

void HalfResolutionSink::Finish() {
    if (!work_.ready) return;
    {
        StageTimer timer(DecodeStage::kDemosaic);
        // Phase 3 works on planes padded to h_ + 4 rows, so the borders are filled first.
        FillVerticalBorders();
        RunPhase(3);
    }
    if (!request_->colorTables || !request_->outputBuffer) return;
    StageTimer timer(DecodeStage::kColour);
    RunPhase(4);
}

void HalfResolutionSink::Run(int32_t index, int32_t count) {
    int32_t first, last;
    switch (phase_) {
    case 3:
        BandOf(index, count, 2, h_ + 2, first, last);
        ReconstructHalfResolution(w_ + 4, h_ + 4, 1.5f, 0.1f, sharpening_, work_.component[2],
                                  work_.component[0], work_.component[3], work_.component[1],
                                  work_.work[0], work_.work[1], work_.work[2], first, last,
                                  Precise() ? 1.0f : 16.0f);
        break;
    case 4:
        BandOf(index, count, 0, outHeight_, first, last);
        ConvertRows(OutputInputs(), first, last);
        break;
    default:
        break;
    }
}

}  // namespace V3DSDK
