// The hue/saturation/lightness adjustment as a compound filter. Normal mode: an entry kernel
// encodes each pixel's hue and the master adjustment, six repeat kernels add the adjustment of
// one colour range each (reds, yellows, greens, cyans, blues, magentas), and an exit kernel
// applies the sum to the unchanged input (the 32-bit exit, chosen by "deep32", without the
// saturation cap). Colourise mode: one colourise kernel replaces the chain. The inner graph is
// rewired when "deep32" or "colorize" change; the chain's intermediate images are half floats.
#pragma once

#include <array>
#include <memory>

#include "framework/loomrun/filters/ConstTeeJointGPU.h"
#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/IntervalParameter.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

// The repeats' "masterSat" for a master saturation in percent: s = saturation / 100;
// min(255 / (255 - 254 s), 127) for s > 0, else s + 1.
float hueSatMasterFactor(float saturationPercent);

class ChainHueSat : public ImageFilter, public CompoundFilterBase {
public:
    ChainHueSat();
    ~ChainHueSat() override;

    void setController(Tidewire::Controller& controller) override;
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override;

protected:
    void preProcess() override;
    // The inner graph's run (internalProcess of a region) stays in view beside the override.
    using CompoundFilterBase::internalProcess;
    void internalProcess() override;

private:
    // Rewires the inner graph for the current "deep32" and "colorize".
    void reconfigure();

    bool bColorize_ = false;
    bool bDeep32_ = false;
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> apEntry_;
    ScopedPtr<ImageFilter> apColEntry_;
    std::array<ScopedPtr<ImageFilter>, 6> apRepeat_;
    std::array<std::shared_ptr<Tidewire::IntervalParameter<float3>>, 6> spLevels_;
    std::array<std::shared_ptr<Tidewire::IntervalParameter<float4>>, 6> spRanges_;
    ScopedPtr<ImageFilter> apExit_;
    ScopedPtr<ImageFilter> apExitDeep32_;
    ConstTeeJointGPU teeJoint_;
    ImageFilter* pCurrentExit_ = nullptr;
    std::shared_ptr<Tidewire::Parameter<bool>> spDeep32_;
    std::shared_ptr<Tidewire::Parameter<bool>> spColorize_;
    std::shared_ptr<Tidewire::IntervalParameter<float3>> spColLevel_;
    std::shared_ptr<Tidewire::IntervalParameter<float3>> spMasterLevel_;
};

}  // namespace Qor
