// The CPU sink of an image graph: its input receives the finished ImageCPU for the sink alone
// (taken over, or copied when another holder shares it) and keeps it after the run, until the
// host takes it or the next run or a flush replaces it.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class ImageCPUOutput : public ImageFilter {
public:
    ImageCPUOutput();
    ImageCPUOutput(const char* name, const char* inputName);
    ~ImageCPUOutput() override;

    bool isReady() const override { return Node::isReady(); }

    // The image in the input, or null; the node keeps it.
    ImageCPU* getImageCPU() const;
    // Hands that image to the caller, who then owns it; null when there is none.
    // InternalException "Enforce deleter != NULL" for an image that arrived without a
    // releasable deleter (it stays).
    ImageCPU* releaseImageCPU();

protected:
    // The image stays in the input: no run step, no clearing after it.
    void internalProcess() override {}
    void postProcess() override {}

private:
    Tidewire::Input<ImageCPU> o_InputImage;
};

}  // namespace Qor
