// The fast blur as a compound filter: premultiply, then a horizontal and a vertical pass of the
// single-pass fast-blur kernel (piecewise-quadratic weights; the vertical pass unpremultiplies).
// Each direction has its own radius; "Blur_Dimensions" picks both (0), horizontal (1) or
// vertical (2); with "repeatEdgePixels" the passes repeat the edge pixels of "boundary" and
// every inner region stays within that rectangle.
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

// The half-width, in pixels, that the fast-blur kernel reaches for a radius: three times its
// sigma (0 for radius <= 0; 0.247394 r + 0.660132 up to r = 1.7114047; 0.373737 r + 0.443908
// above), at most 57.
float fastBlurMargin(float radius);

class TwoPassFastBlur : public ImageFilter, public CompoundFilterBase {
public:
    TwoPassFastBlur();
    ~TwoPassFastBlur() override;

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
    // The region widened by (dx, dy), then limited to the boundary when edges repeat.
    PositionExtentInWorldSpace widened(PositionExtentInWorldSpace region, float dx, float dy) const;

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> apPremultiply_;
    ScopedPtr<ImageFilter> apHorizBlur_;
    ScopedPtr<ImageFilter> apVertBlur_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spHorizontalRadius_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spVerticalRadius_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spBlurDimensions_;
    std::shared_ptr<Tidewire::IntervalParameter<float4>> spBoundary_;
    std::shared_ptr<Tidewire::Parameter<bool>> spRepeatEdgePixels_;
};

}  // namespace Qor
