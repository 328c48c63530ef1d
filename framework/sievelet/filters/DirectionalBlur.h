// The directional (motion) blur as a compound filter: premultiply, then one pass of the
// motion-blur kernel along "Direction" (degrees) over "Blur_Length"; the kernel unpremultiplies.
// Its regions are the kernel's own.
#pragma once

#include <memory>

#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/Parameter.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

class DirectionalBlur : public ImageFilter, public CompoundFilterBase {
public:
    DirectionalBlur();
    ~DirectionalBlur() override;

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
    // Gives the blur node this filter's "Direction" and "Blur_Length"; InternalException
    // "pParam != NULL" when the node lacks either as a float parameter.
    void forwardParameters() const;

    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
    ScopedPtr<ImageFilter> apPremultiply_;
    ScopedPtr<ImageFilter> apDirectionalBlur_;
    std::shared_ptr<Tidewire::Parameter<float>> spDirection_;
    std::shared_ptr<Tidewire::Parameter<float>> spBlurLength_;
};

}  // namespace Qor
