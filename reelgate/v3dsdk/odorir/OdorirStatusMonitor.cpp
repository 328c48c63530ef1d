/*
 * Polls the decoder's playback counters at a set rate and passes them to a callback, with the
 * change in dropped frames since the last successful poll. A failed poll is skipped, so its drops
 * count in the next report.
 */
#include "reelgate/v3dsdk/odorir/OdorirStatusMonitor.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "reelgate/v3dsdk/odorir/OdorirDecoderImpl.h"

namespace V3DSDK {

OdorirStatusMonitor::OdorirStatusMonitor(OdorirDecoderImpl* decoder, OdorirStatusCallback callback,
                                         void* context)
    : decoder_(decoder), callback_(callback), context_(context) {}

bool OdorirStatusMonitor::Run(void*, void*) {
    if (!decoder_ || !callback_) return false;
    // No rate, no polling (a period worked out from it would be infinite).
    if (!(rate > 0.0f) || !std::isfinite(rate)) return true;
    // The cast truncates: a rate of 24 gives 41.17, so 41 ms. Rates of 2000 and above give 0.
    const double period = 1000.0 / rate - 0.5;
    const uint32_t ms = period > 0 ? static_cast<uint32_t>(static_cast<int64_t>(period)) : 0;
    uint32_t last = 0;
    while (running_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        uint32_t shown = 0, queued = 0, dropped = 0;
        if (decoder_->PlaybackStatus(&shown, &queued, &dropped, false) == 0) {
            callback_(context_, shown, dropped, static_cast<int32_t>(dropped - last));
            last = dropped;
        }
    }
    return true;
}

}  // namespace V3DSDK
