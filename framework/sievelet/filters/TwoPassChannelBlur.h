// The channel blur as a compound filter: every channel blurred with its own horizontal and
// vertical radius (the components of "HorizontalRadius" and "VerticalRadius" are the radii of
// red, green, blue and alpha). Inner chain of five GPU kernel nodes: a horizontal and a vertical
// pass over alpha, premultiply by the blurred alpha, a horizontal and a vertical pass over the
// colour; the last pass clamps the colour to its alpha and unpremultiplies. With
// "repeatEdgePixels" the passes repeat the edge pixels of "boundary" and every region stays in it.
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

// The support of one pass for a four-channel radius: from the largest component m,
// 2.5 * (0.541231 * sqrt(m) + 0.304012 * m), at least 2 (neither rounded nor limited above).
float channelBlurSupport(const float4& radius);

class TwoPassChannelBlur : public ImageFilter, public CompoundFilterBase {
public:
    TwoPassChannelBlur();
    ~TwoPassChannelBlur() override;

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
    void computeRegionsandProcess(const PositionExtentInWorldSpace& roi);

private:
    // `r` intersected with the boundary rectangle when edge pixels repeat, else `r` itself.
    PositionExtentInWorldSpace limited(PositionExtentInWorldSpace r) const;

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> apHorizBlurAlpha_;
    ScopedPtr<ImageFilter> apVertBlurAlpha_;
    ScopedPtr<ImageFilter> apPremultiply_;
    ScopedPtr<ImageFilter> apHorizBlur_;
    ScopedPtr<ImageFilter> apVertBlur_;
    std::shared_ptr<Tidewire::IntervalParameter<float4>> spHorizontalRadius_;
    std::shared_ptr<Tidewire::IntervalParameter<float4>> spVerticalRadius_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spBlurDimensions_;
    std::shared_ptr<Tidewire::IntervalParameter<float4>> spBoundary_;
    std::shared_ptr<Tidewire::Parameter<bool>> spRepeatEdgePixels_;
};

}  // namespace Qor
