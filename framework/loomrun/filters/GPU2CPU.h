// Reads the compute region of the ImageGPU on its input back into an ImageCPU: a new one of the
// input's rectangle per run, or the image the host bound to the output. Only the compute region
// is transferred, straight into its place in the CPU image.
//
// Runs with the graph's OpenGL context current (it reads through a framebuffer object of that
// context).
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class GPU2CPU : public ImageFilter {
public:
    GPU2CPU();
    ~GPU2CPU() override;
    bool isReady() const override { return Node::isReady(); }

protected:
    // Allocates the CPU image, reads the compute region into it, and hands it to a linked
    // output (an unlinked output drops it after the read).
    void internalProcess() override;

private:
    void allocateOutputImageCPU();
    void convert();

    Tidewire::ConstInput<ImageGPU> o_InputImage;
    Tidewire::ConstOutput<ImageCPU> o_OutputImage;
};

}  // namespace Qor
