// HDRv jobs on the card: a blend job is split into its A (track 0) and X (track 1) decodes,
// and the compositing task, on a thread of its own, blends each job once both have come back
// and calls the caller's callback.
#pragma once

#include <cstdint>
#include <list>

#include "reelgate/v3dsdk/colour/ColorPipeline.h"
#include "reelgate/v3dsdk/odorir/OdorirDecoder.h"
#include "reelgate/v3dsdk/odorir/Task.h"

namespace V3DSDK {

class HdrvCompositingTask;

inline constexpr int32_t kHdrvPending = 2;

struct HdrvJob {
    int32_t statusA = kHdrvPending;
    int32_t statusX = kHdrvPending;
    OdorirDecodeJob subA, subX;
    ImageProcessingSettings settings;
    ColorPipelineParams record;
    float bias = 0;
    float stopsOver = 0;
    uint32_t algorithm = 0;
    int32_t blendFormat = 0;
    HdrvCompositingTask* compositor = nullptr;
    uint8_t* intermediateA = nullptr;  // null when A decodes into the caller's buffer
    uint8_t* intermediateX = nullptr;
    OdorirDecodeJob* caller = nullptr;

    ~HdrvJob();
};

class HdrvCompositingTask : public Task {
public:
    // False for a null job or a task that no longer runs.
    bool Register(HdrvJob* job);
    bool Unregister(HdrvJob* job);
    // Writes the track's result into the job (track 0 its A status, else its X status) and
    // wakes the task; whether the job was registered.
    bool RecordTrackResult(HdrvJob* job, uint32_t track, int32_t result);
    // Clears the running flag, wakes the task and waits until it has completed every
    // registered job (each with RSResourceNotOpened once both its decodes came back).
    void Stop();
    bool Running();

    bool Run(void* context, void* item) override;

private:
    void Finish(HdrvJob* job, bool blend);

    bool running_ = true;
    Event wake_;
    CriticalSection lock_;
    std::list<HdrvJob*> jobs_;
    Event finished_;
};

class OdorirDecoderImpl;
// The card submission of a job with blend settings.
int32_t SubmitHdrvJob(OdorirDecoderImpl* impl, OdorirDecodeJob* job);

}  // namespace V3DSDK
