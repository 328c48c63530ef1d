// The box blur as a compound filter: premultiply, a horizontal and a vertical pass of the
// single-direction box blur kernel (iterated box filters; the vertical pass unpremultiplies),
// run as an inner graph on the host's GL context. With "repeatEdgePixels" the passes repeat
// the edge pixels of "boundary" outwards and the regions stay within it.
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

class TwoPassBoxBlur : public ImageFilter, public CompoundFilterBase {
public:
    TwoPassBoxBlur();
    ~TwoPassBoxBlur() override;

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
    // The support of one pass of radius r for the current "Iterations".
    float setSupport(float radius) const;
    void computeRegionsandProcess(const PositionExtentInWorldSpace& roi);

private:
    void propagateExternalToInternalParameters();
    static Tidewire::IntervalParameter<int>* BlurDirection(ImageFilter* node);
    static Tidewire::IntervalParameter<float>* BlurRadius(ImageFilter* node);
    static Tidewire::Parameter<bool>* DoUnpremultiply(ImageFilter* node);
    static Tidewire::IntervalParameter<int>* Iterations(ImageFilter* node);
    static Tidewire::Parameter<float4>* Boundary(ImageFilter* node);
    static Tidewire::Parameter<bool>* RepeatEdgePixels(ImageFilter* node);

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> apPremultiply;
    ScopedPtr<ImageFilter> apHorizontalBlur;
    ScopedPtr<ImageFilter> apVerticalBlur;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spHorizontalRadius_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spVerticalRadius_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spIterations_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spBlurDimensions_;
    std::shared_ptr<Tidewire::IntervalParameter<float4>> spBoundary_;
    std::shared_ptr<Tidewire::Parameter<bool>> spRepeatEdgePixels_;
};

}  // namespace Qor
