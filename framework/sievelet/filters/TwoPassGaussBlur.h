// The Gaussian blur as a compound filter: premultiply, a horizontal and a vertical pass of the
// single-direction blur kernel (the vertical one unpremultiplies), run as an inner graph on
// the host's GL context. The compound grows each pass's regions by that pass's support itself.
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

class TwoPassGaussBlur : public ImageFilter, public CompoundFilterBase {
public:
    TwoPassGaussBlur();
    ~TwoPassGaussBlur() override;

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
    void validateDeps() const;
    PositionExtentInWorldSpace grown(const PositionExtentInWorldSpace& region) const;

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> apPremultiply_;
    ScopedPtr<ImageFilter> apHorizBlur_;
    ScopedPtr<ImageFilter> apVertBlur_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spRadiusX_;
    std::shared_ptr<Tidewire::IntervalParameter<float>> spRadiusY_;
    std::shared_ptr<Tidewire::IntervalParameter<int>> spBlurDimensions_;
    mutable float2 dimensionScale_{1.0f, 1.0f};
};

}  // namespace Qor
