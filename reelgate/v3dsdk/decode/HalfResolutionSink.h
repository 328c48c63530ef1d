// The frame sink of high-quality half-resolution decodes: one output pixel per sensor cell,
// the four component planes re-sampled to a common site (the green sharpened by the request's
// sharpness) and converted to the output format.
#pragma once

#include "reelgate/v3dsdk/decode/BayerPlaneSink.h"

namespace V3DSDK {

class HalfResolutionSink : public BayerPlaneSink {
public:
    explicit HalfResolutionSink(DecodeRequest& request);
    ~HalfResolutionSink() override = default;

    // Phases 3 (reconstruction) and 4 (output, never sharpened).
    void Finish() override;
    void Run(int32_t index, int32_t count) override;

    // 6 × the request's sharpness code.
    int32_t Sharpening() const { return sharpening_; }

private:
    int32_t sharpening_ = 0;
};

}  // namespace V3DSDK
