// Hands one GPU image to two consumers without copying it: a data-flow output links to exactly
// one input, so the joint carries the image on its main output "OutputImageA" and on a cloned
// second output of the same name (`imageOutput()` and `clonedImageOutput(0)`). It keeps nothing
// between runs.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class ConstTeeJointGPU : public ImageFilter {
public:
    ConstTeeJointGPU();
    ~ConstTeeJointGPU() override;
    bool willRunInHardware() override { return true; }

protected:
    // Both outputs share the input's image.
    void internalProcess() override;

private:
    Tidewire::ConstInput<ImageGPU> o_InputImage;
    Tidewire::ConstOutput<ImageGPU> o_OutputImageA;
    // Made and owned by the image filter (a clone of the main output).
    Tidewire::ConstOutput<ImageGPU>* pOutputB_ = nullptr;
};

}  // namespace Qor
