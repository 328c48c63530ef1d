// The host-facing entrance of a pipeline: a concrete adapter names the input node that takes
// the host's image and the output node that feeds the pipeline; the base forwards the region
// calls to the input node and the precision call to the output node, and refuses every image
// call a concrete adapter does not support.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/loomrun/sources/PixelFormat.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "outside/qor_core/Geometry.h"

namespace Qor {

class LoomrunController;

class ImageInputAdapter {
public:
    ImageInputAdapter() = default;
    virtual ~ImageInputAdapter() = default;

    // The input node's region of interest; "Input node not set!" without one.
    virtual const PositionExtentInWorldSpace& regionOfInterest() const;
    // The output node's "OutputPrecisionHint"; "Output node not set!" without one.
    virtual const ImageFilter::OutputPrecisionParameter& outputPrecisionHintParameter() const;
    virtual ImageFilter::OutputPrecisionParameter& outputPrecisionHintParameter();
    virtual ImageFilter* inputNode() const = 0;
    virtual ImageFilter* outputNode() const = 0;

    virtual void setImageCPU(ImageCPU* image);
    virtual ImageCPU* releaseImageCPU();
    virtual ImageCPU* getImageCPU();
    virtual const ImageCPU* getImageCPU() const;
    virtual void setImageGPU(ImageGPU* image);
    virtual ImageGPU* releaseImageGPU();
    virtual ImageGPU* getImageGPU();
    virtual const ImageGPU* getImageGPU() const;
    virtual void setController(LoomrunController& controller) = 0;
    virtual void load8BitUnsignedImageData(const uint8_t* data, const PositionExtentInPixelSpace& region,
                                           const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                           std::size_t rowLength);
    virtual void load16BitUnsignedImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                            const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                            std::size_t rowLength);
    virtual void load16BitFloatImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                         const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                         std::size_t rowLength);
    virtual void load32BitFloatImageData(const float* data, const PositionExtentInPixelSpace& region,
                                         const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                         std::size_t rowLength);

    // The input node's generated region, then its output pixel extent. Without an input node:
    // "Input node not set!", as the sibling calls.
    void setGeneratedRegion(const PositionExtentInWorldSpace& region, const PixelExtentInWorldSpace& pixelExtent);
    void setDOD_DEPRECATED_1_0(const PositionExtentInWorldSpace& region);

protected:
    // The input node's generated region for no input domains.
    PositionExtentInWorldSpace generatedRegion() const;

private:
    ImageFilter& requireInputNode() const;
    ImageFilter& requireOutputNode() const;
};

}  // namespace Qor
