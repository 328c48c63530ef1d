// The frame sink of full-resolution decodes: the four component planes are demosaiced into a
// picture of twice their size in both directions (green interpolation, optional colour noise
// reduction, colour upsampling), optionally sharpened, and converted to the output format.
#pragma once

#include "reelgate/v3dsdk/decode/BayerPlaneSink.h"

namespace V3DSDK {

class FullResolutionSink : public BayerPlaneSink {
public:
    explicit FullResolutionSink(DecodeRequest& request);
    ~FullResolutionSink() override = default;

    // Phases 0 (green), 1 (colour), 2 (output, sharpened when the code is 1 or more).
    void Finish() override;
    void Run(int32_t index, int32_t count) override;

    // 1, 5 or 10 by the debayer detail.
    float DetailFactor() const { return detail_; }
    // The strength the process-wide noise tables were built with (0: never built). They are
    // built by the first frame with noise reduction and kept for every later level.
    static float KeptNoiseStrength();

    // The blur of the green plane before a sharpened output.
    static constexpr int32_t kBlurPhase = 5;

private:
    float detail_ = 1.0f;
    int32_t sharpness_ = 0;
};

}  // namespace V3DSDK
