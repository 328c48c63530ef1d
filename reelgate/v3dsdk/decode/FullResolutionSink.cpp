/*
 * Turns the collected component planes into the finished picture through a fixed series of phases.
 * Finish prepares the shared weight tables and starts the phases in order, and Run does one band
 * of rows of the current phase. Each phase reads buffers that an earlier one filled, so the order
 * matters: guide, optional noise reduction, colour upsampling, optional blur, then output. The
 * work buffers and tables are process-wide and outlive a single sink.
 */
#include "reelgate/v3dsdk/decode/FullResolutionSink.h"

#include <algorithm>

#include "reelgate/v3dsdk/decode/ColourNoise.h"
#include "reelgate/v3dsdk/decode/DecodeStages.h"
#include "reelgate/v3dsdk/decode/Demosaic.h"
#include "reelgate/v3dsdk/decode/FilterWeights.h"

namespace V3DSDK {

namespace {

// Created on first use and shared by the sinks of this class, so its planes hold one frame's data
// at a time.
BayerWorkBlock& Work() {
    static BayerWorkBlock block;
    return block;
}

// The process-wide weight tables of full-resolution decodes.
struct WeightTables {
    bool built = false;
    float detail = 0;
    float spatial[25];          // T1: demosaic spatial kernel
    float blur[25];             // T2: sharpening blur
    float range[kRangeTableSize];  // T3: demosaic range table
};
WeightTables weights;

struct NoiseTables {
    float strength = 0;         // 0: never built
    float spatial[9];           // N1
    float range[kRangeTableSize];  // N2
};
NoiseTables noise;

}  // namespace

float FullResolutionSink::KeptNoiseStrength() { return noise.strength; }

namespace {

// The picture's size along one side: twice the planes', or one more for an odd size.
int32_t PictureSide(int32_t wanted, int32_t picture) {
    // A wanted side of 960 gives 1920, or 1921 when the picture's own side is 1921; any other
    // picture side is ignored.
    const int32_t twice = 2 * std::max(wanted, 0);
    return picture == twice + 1 ? picture : twice;
}

}  // namespace

FullResolutionSink::FullResolutionSink(DecodeRequest& r)
    : BayerPlaneSink(r, Work(), 2 * std::max(r.wantedWidth, 0), 2 * std::max(r.wantedHeight, 0), true,
                     PictureSide(r.wantedWidth, r.pictureWidth), PictureSide(r.wantedHeight, r.pictureHeight)) {
    detail_ = r.detail == 1 ? 5.0f : r.detail == 2 ? 10.0f : 1.0f;
    sharpness_ = r.sharpness;
}

void FullResolutionSink::Finish() {
    if (!work_.ready) return;
    // The range table depends on the detail factor, so a frame with another factor rebuilds the
    // set, while frames with the same one reuse it.
    if (!weights.built || weights.detail != detail_) {
        FillNormalizedGaussian5x5(weights.spatial, 0.9f);
        FillNormalizedGaussian5x5(weights.blur, 0.6f);
        // The squared factor gives a falloff of 1, 25 or 100, so a higher detail mixes less across
        // green edges.
        FillRangeWeightTable(weights.range, detail_ * detail_, 10.0f);
        weights.detail = detail_;
        weights.built = true;
    }
    if (request_->denoise != 0 && noise.strength == 0) {
        const float S = NoiseStrength(request_->denoise);
        // Builds nine taps from −4 to 4, of which ReduceColourNoise reads the first eight.
        FillGaussian1D(noise.spatial, 9, 2.0f);
        FillRangeWeightTable(noise.range, S * S, 1000.0f);
        noise.strength = S;
    }
    {
        // The inner scope ends this timer before the colour stage starts its own, so no time is
        // counted twice.
        StageTimer timer(DecodeStage::kDemosaic);
        FillVerticalBorders();
        const bool precise = Precise();
        PrepareDemosaic(w_ + 4, h_ + 4, work_.guide, precise);
        RunPhase(0);
        // Needs the complete guide, and must come before phase 1 reads the colour differences it
        // changes in place. The plane lent as scratch is free here, since phase 1 overwrites it
        // later with the red output.
        if (request_->denoise != 0)
            ReduceColourNoise(w_ + 4, h_ + 4, work_.component[2], work_.component[1], work_.guide,
                              work_.work[0], precise ? 65535 : 4095, noise.spatial, noise.range);
        RunPhase(1);
    }
    if (!request_->colorTables || !request_->outputBuffer) return;
    StageTimer timer(DecodeStage::kColour);
    // The blur overwrites the guide, so it can run only after phase 1 has used it.
    if (sharpness_ >= 1) RunPhase(kBlurPhase);
    RunPhase(2);
    RepeatLastColumnAndRow();
}

void FullResolutionSink::Run(int32_t index, int32_t count) {
    int32_t first, last;
    const bool precise = Precise();
    switch (phase_) {
    case 0:
        // Bands are counted in padded half-resolution rows, where the picture starts at row 2
        // after the border.
        BandOf(index, count, 2, h_ + 2, first, last);
        InterpolateGreen(w_ + 4, h_ + 4, work_.component[0], work_.component[3], work_.guide,
                         first, last, precise ? 65535 : 4095);
        break;
    case 1:
        BandOf(index, count, 2, h_ + 2, first, last);
        UpsampleColour(w_ + 4, h_ + 4, weights.spatial, weights.range, work_.component[2],
                       work_.component[0], work_.component[1], work_.component[3], work_.guide,
                       work_.work[0], work_.work[1], work_.work[2], first, last, precise);
        break;
    case kBlurPhase:
        // The guide is no longer needed: it holds the blur of the whole green plane.
        BandOf(index, count, 0, outHeight_, first, last);
        BlurGreen5x5(outWidth_, outHeight_, weights.blur, work_.work[1], work_.guide, first, last);
        break;
    case 2: {
        // From the blur on, bands count output rows rather than half-resolution rows.
        BandOf(index, count, 0, outHeight_, first, last);
        const KernelInputs in = OutputInputs();
        if (sharpness_ >= 1) {
            SharpenInputs s;
            s.amount = sharpness_;
            s.thresholdFactor = 1.0f;
            s.green = work_.work[1];
            // This buffer now holds the blurred green from kBlurPhase, which has to be complete
            // before any band gets here.
            s.scratch = work_.guide;
            SharpenAndConvertRows(in, s, first, last);
        } else {
            ConvertRows(in, first, last);
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace V3DSDK
