// The drop shadow as a compound filter: the input's alpha blurred by a horizontal and a
// vertical pass of the single-direction Gaussian, then offset by "Distance" along "Direction",
// coloured with "Shadow_Color" at "Opacity" and composited behind the unblurred input (or
// alone with "Shadow_Only"). The input reaches both branches through a tee joint. The filter
// sets the inner compute regions itself: the blurs work only where the shadow lands in the
// region of interest.
#pragma once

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

class CompoundDropShadow : public ImageFilter, public CompoundFilterBase {
public:
    CompoundDropShadow();
    ~CompoundDropShadow() override;

    void setController(Tidewire::Controller& controller) override;
    // (region widened by the blur margin, moved back by the offset) joined with the region.
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    // (region widened by the blur margin, moved by the offset) joined with the region.
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override;

    // The shadow's offset in world units: Distance x (cos t, -sin t), t = 90 - Direction degrees.
    float2 shadowOffset() const;
    // The blur's half-width in pixels for "Softness" (the Gaussian support, at least 2).
    int blurMargin() const;

protected:
    void preProcess() override;
    // The inner graph's run (internalProcess of a region) stays in view beside the override.
    using CompoundFilterBase::internalProcess;
    void internalProcess() override;

private:
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> apHorizGauss_;
    ScopedPtr<ImageFilter> apVertGauss_;
    ScopedPtr<ImageFilter> apCompositeShadow_;
    ConstTeeJointGPU teeJoint_;
    std::shared_ptr<Tidewire::IntervalParameter<float3>> spShadowColor_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spOpacity_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spDirection_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spDistance_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spSoftness_;
    std::shared_ptr<Tidewire::Parameter<bool>> spShadowOnly_;
};

}  // namespace Qor
