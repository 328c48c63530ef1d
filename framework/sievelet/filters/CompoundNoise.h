// Noise added to an image on the GPU as a compound filter: a 257 x 257 noise table made on the
// CPU from the frame time and the amount (rebuilt and uploaded only when one of them changes)
// sits in a GPU source inside the inner graph, and the table-based noise kernel adds the value
// it looks up for each pixel, centred on zero, to the colour. "clip_noise" holds results in
// range (for 8-bit or unspecified output by imitating 8-bit wrap-around when it is off).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/sources/ImageGPUInput.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/IntervalParameter.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

class CompoundNoise;

// Fills the filter's noise table for the frame time and amount; returns the table's width and
// height, 257. The same frame time and amount always give the same table.
int generateNoiseTable(CompoundNoise& filter, int frameTime, float amount);

class CompoundNoise : public ImageFilter, public CompoundFilterBase {
public:
    static constexpr int kTableSize = 257;
    static constexpr std::size_t kRowBytes = 4 * kTableSize;

    CompoundNoise();
    ~CompoundNoise() override;

    void setController(Tidewire::Controller& controller) override;
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override;

    // The table as last built: 257 rows of 257 texels of four equal bytes.
    const uint8_t* noiseTable() const { return noiseTable_.data(); }
    // How often a table was uploaded (construction included).
    uint64_t tableUploads() const { return tableUploads_; }
    // The inner noise kernel node (its flags are set in preProcess).
    ImageFilter& noiseKernelNode() const { return *tableBasedNoiseGlintworkNode_; }
    // The inner table source.
    ImageGPUInput& noiseTableNode() const { return *noiseTableInputNode_; }

protected:
    void preProcess() override;
    // The inner graph's run (internalProcess of a region) stays in view beside the override.
    using CompoundFilterBase::internalProcess;
    void internalProcess() override;

private:
    friend int generateNoiseTable(CompoundNoise& filter, int frameTime, float amount);
    void upload();

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> tableBasedNoiseGlintworkNode_;
    ScopedPtr<ImageGPUInput> noiseTableInputNode_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spColorNoise_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spClipNoise_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spAmount_;
    std::shared_ptr<Tidewire::Parameter<int>> spInputFrameTime_;
    int cachedFrameTime_ = -1;
    float cachedAmount_ = -1.0f;
    uint64_t tableUploads_ = 0;
    std::array<uint8_t, kRowBytes * kTableSize> noiseTable_{};
};

}  // namespace Qor
