// A task that polls the card's playback stream `rate` times per second and reports shown and
// dropped frames (and the frames dropped since the last report) to a callback. A rate of 0
// means no polling: Run answers true at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "reelgate/v3dsdk/odorir/Task.h"

namespace V3DSDK {

class OdorirDecoderImpl;

using OdorirStatusCallback = void (*)(void* context, uint32_t shown, uint32_t dropped, int32_t newlyDropped);

class OdorirStatusMonitor : public Task {
public:
    OdorirStatusMonitor(OdorirDecoderImpl* decoder, OdorirStatusCallback callback, void* context);
    // Ends the loop after its current sleep and poll.
    void Stop() { running_ = false; }
    bool Run(void* context, void* item) override;

    float rate = 0.0f;

private:
    OdorirDecoderImpl* decoder_;
    OdorirStatusCallback callback_;
    void* context_;
    std::atomic<bool> running_{true};
};

}  // namespace V3DSDK
