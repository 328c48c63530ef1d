// The glow as a compound filter: what lies above a threshold is extracted, blurred with a
// separable Gaussian, coloured, and blended back over the input by a selectable blend
// operation. The inner graph: input proxy -> tee joint -> channel threshold -> premultiply ->
// horizontal and vertical Gaussian -> unpremultiply -> glow colouring -> blend-mode filter
// ("SourceImage") -> output proxy; the tee joint's cloned output is the blend's backdrop.
// "Glow_Operation" is a position in the 25-entry blend list the filter gives the blend node.
#pragma once

#include <memory>

#include "framework/loomrun/filters/ConstTeeJointGPU.h"
#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/sievelet/filters/BlendModeFilter.h"
#include "framework/tidewire/IntervalParameter.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

class CompoundGlow2 : public ImageFilter, public CompoundFilterBase {
public:
    CompoundGlow2();
    ~CompoundGlow2() override;

    // The blend codes "Glow_Operation" selects from, by position.
    static BlendModeVector glowBlendModes();

    void setController(Tidewire::Controller& controller) override;
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override;

    // 1 for each axis the glow blurs along, as the last `changed` found it.
    float2 dimensionScale() const { return dimensionScale_; }
    bool blendNodeAdded() const { return blendNodeAdded_; }
    ImageFilter& blendNode() const { return *pBlendNode_; }

protected:
    void preProcess() override;
    // The inner graph's run (internalProcess of a region) stays in view beside the override.
    using CompoundFilterBase::internalProcess;
    void internalProcess() override;
    void computeRegionsandProcess(const PositionExtentInWorldSpace& roi);

private:
    float2 offsets() const;

    mutable float2 dimensionScale_{0.0f, 0.0f};
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ConstTeeJointGPU teeJoint_;
    ScopedPtr<ImageFilter> pPremultiply_;
    ScopedPtr<ImageFilter> pUnpremultiply_;
    ScopedPtr<ImageFilter> pHorizGauss_;
    ScopedPtr<ImageFilter> pVertGauss_;
    ScopedPtr<ImageFilter> pCompositeGlow_;
    ScopedPtr<ImageFilter> pChannelThreshold_;
    ScopedPtr<ImageFilter> pBlendNode_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spGlowIntensity_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spGlowThreshold_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spGlowRadius_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spGlowBasedOn_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spMidpoint_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spColorPhase_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spColorLoops_;
    std::shared_ptr<Tidewire::IntervalParameter<float3>> spColorA_;
    std::shared_ptr<Tidewire::IntervalParameter<float3>> spColorB_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spColorLooping_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spGlowColors_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spGlowDimensions_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spCompositeOriginal_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spGlowOperation_;
    std::shared_ptr<Tidewire::Parameter<bool>> spDeep32_;
    bool blendNodeAdded_ = false;
};

}  // namespace Qor
