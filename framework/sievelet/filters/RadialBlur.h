// The radial blur as a compound filter: premultiply, then one of two radial kernel nodes, the
// spin (blur along circles around "center", "blur_type" 0) or the zoom (along rays, 1). Only
// the node of the current type is in the inner graph; a change of type relinks the chain at the
// start of the next run. The inner regions come from the inner nodes' own region functions,
// and the compound's `needed` and `changed` are those of the active radial kernel ("changed"
// gives the kernel the incoming domain as its "boundary").
#pragma once

#include <memory>

#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/IntervalParameter.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/ValueTypes.h"

namespace Qor {

class RadialBlur : public ImageFilter, public CompoundFilterBase {
public:
    RadialBlur();
    ~RadialBlur() override;

    void setController(Tidewire::Controller& controller) override;
    PositionExtentInWorldSpace needed(const PositionExtentInWorldSpace& region, std::string inputName,
                                      const InputDODMap& inputDODs) const override;
    PositionExtentInWorldSpace changed(const PositionExtentInWorldSpace& region, std::string inputName,
                                       const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override;

    // The blur type whose radial node is linked in now.
    int currentBlurType() const { return currentBlurType_; }
    // The radial node of a type (InternalException "pFilter" for a type other than 0 and 1).
    ImageFilter* blurFilter(int blurType) const;

protected:
    void preProcess() override;
    // The inner graph's run (internalProcess of a region) stays in view beside the override.
    using CompoundFilterBase::internalProcess;
    void internalProcess() override;

private:
    void validateDependents() const;
    void connectGraph();
    void disconnectGraph();

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> apPremultiply_;
    ScopedPtr<ImageFilter> apSpin_;
    ScopedPtr<ImageFilter> apZoom_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spAmount_;
    std::shared_ptr<Tidewire::IntervalParameter<float2>> spCenter_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> pBlurType_;
    std::shared_ptr<Tidewire::IntervalParameter<float4>> spBoundary_;
    int currentBlurType_ = 0;
};

}  // namespace Qor
