// The GPU sink of an image graph: takes the finished ImageGPU from its input for itself and
// keeps it until the host reads it or takes it over.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class ImageGPUOutput : public ImageFilter {
public:
    ImageGPUOutput();
    ImageGPUOutput(const char* name, const char* inputName);
    // Lets go of the result (deleted when unreleased and held nowhere else).
    ~ImageGPUOutput() override;
    bool willRunInHardware() override { return true; }

    // The result of the last run, or null; the node keeps it.
    ImageGPU* getImageGPU() const;
    // Hands the result to the caller, who then owns it; null when there is none.
    ImageGPU* releaseImageGPU();

protected:
    // The input's image becomes the result: released from the input's holder, held here with a
    // fresh releasable deleter. An input without an image empties the result.
    void internalProcess() override;

private:
    // An Input, not a ConstInput: the sink receives the image for itself.
    Tidewire::Input<ImageGPU> o_InputImage;
    Tidewire::ConstDataPointer<ImageGPU> resultDataPtr_;
};

}  // namespace Qor
