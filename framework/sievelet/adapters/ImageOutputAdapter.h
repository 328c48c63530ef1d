// The host-facing exit of a pipeline: the pipeline connects to the adapter's input node, the
// host takes the result from its output node as a CPU or GPU image. The base refuses every
// image call a concrete adapter does not support.
#pragma once

#include <ostream>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"

namespace Qor {

class ImageOutputAdapter {
public:
    ImageOutputAdapter() = default;
    virtual ~ImageOutputAdapter() = default;

    virtual const ImageCPU* getImageCPU() const;
    // Ownership of the result passes to the caller.
    virtual ImageCPU* releaseImageCPU();
    virtual const ImageGPU* getImageGPU() const;
    virtual ImageGPU* releaseImageGPU();
    virtual ImageFilter* inputNode() = 0;
    virtual ImageFilter* outputNode() = 0;
    // A debug description.
    virtual void doWrite(std::ostream& os) const;
};

inline std::ostream& operator<<(std::ostream& os, const ImageOutputAdapter& adapter) {
    adapter.doWrite(os);
    return os;
}

}  // namespace Qor
