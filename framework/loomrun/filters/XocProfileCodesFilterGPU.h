// Converts a GPU image from one of the colour engine's built-in profiles to another, named by
// their engine codes in "srcProfile" and "dstProfile" (both 'sRGB' at first). A compound
// filter: the inner graph input proxy -> XocFilterGPU (made through the node registry under
// "XocTransformGPU2") -> output proxy runs inside the outer run with the outer context. The
// transform between the two profiles is rebuilt at the pre-process after either code changed.
#pragma once

#include "framework/loomrun/nodes/CompoundFilterBase.h"
#include "framework/loomrun/nodes/ConstImageInputProxy.h"
#include "framework/loomrun/nodes/ConstImageOutputProxy.h"
#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/Parameter.h"
#include "outside/xoc/XocTypes.h"

namespace Qor {

class XocProfileCodesFilterGPU : public ImageFilter, public CompoundFilterBase {
public:
    using CodeParameter = Tidewire::Parameter<Xoc_ProfileCode>;

    // Builds the transform for ('sRGB', 'sRGB') and the inner graph; InternalException
    // "Enforce node != NULL" when the registry has no colour-transform node for the GPU,
    // "Enforce apTransformNode.get() != NULL" when what it makes is no image filter.
    XocProfileCodesFilterGPU();
    // Gives back the held transform, deletes the inner filter and the parameters.
    ~XocProfileCodesFilterGPU() override;

    CodeParameter* srcProfile() { return pSrcProfile_; }
    const CodeParameter* srcProfile() const { return pSrcProfile_; }
    CodeParameter* dstProfile() { return pDstProfile_; }
    const CodeParameter* dstProfile() const { return pDstProfile_; }

    // The optimised transform from `source` to `destination` with one reference for the
    // caller; null when the engine knows either code not. Engine binding failures propagate.
    static XocTransform* buildXocTransformFromCodes(Xoc_ProfileCode source, Xoc_ProfileCode destination);

    // The outer controller must be an image-graph controller (InternalException
    // "pControllerGPU"); its context becomes the inner graph's.
    void setController(Tidewire::Controller& controller) override;
    // The inner filter's answer.
    bool willRunInHardware() override;

    // The transform held for the current codes (null when the engine made none).
    XocTransform* heldTransform() const { return pXocTransform_; }
    ImageFilter* innerFilter() const { return xocTransformFilter_; }

protected:
    // Rebuilds the transform when a code differs from the codes it was built for, and hands it
    // to the inner filter; then takes arriving parameter values.
    void preProcess() override;
    // Runs the inner graph for the filter's region of interest.
    // The inner graph's run (internalProcess of a region) stays in view beside the override.
    using CompoundFilterBase::internalProcess;
    void internalProcess() override;

private:
    CodeParameter* pSrcProfile_ = nullptr;
    CodeParameter* pDstProfile_ = nullptr;
    XocTransform* pXocTransform_ = nullptr;
    Xoc_ProfileCode builtSrcCode_ = 0;
    Xoc_ProfileCode builtDstCode_ = 0;
    bool bBuilt_ = false;
    ImageFilter* xocTransformFilter_ = nullptr;
    ConstImageInputProxy<ImageGPU> inputProxy_;
    ConstImageOutputProxy<ImageGPU> outputProxy_;
};

}  // namespace Qor
