// Where the software decodes' time goes: the wall time spent in each stage, added up over the
// process's decodes. The frame benchmark reads it for its breakdown.
#pragma once

#include <array>
#include <chrono>

namespace V3DSDK {

enum class DecodeStage : int {
    kEntropy,   // code-blocks decoded by the engine's own decoder
    kWavelet,   // its wavelet synthesis and the samples' conversion
    kCodec,     // everything else of the engine's tile decodes (OpenJPEG does both stages in one call)
    kDemosaic,  // the mosaic made into full colour planes (full and premium half resolution)
    kColour,    // colour transform and output pixels
    kCount
};

class DecodeStageTimes {
public:
    static void Add(DecodeStage stage, double seconds);
    static std::array<double, static_cast<int>(DecodeStage::kCount)> Read();
    static void Reset();
};

// Adds the time from its construction to its end to one stage.
class StageTimer {
public:
    explicit StageTimer(DecodeStage stage) : stage_(stage), start_(std::chrono::steady_clock::now()) {}
    ~StageTimer() {
        DecodeStageTimes::Add(stage_, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    }
    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

private:
    DecodeStage stage_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace V3DSDK
