/*
 * Forwards a host's region calls to the pipeline's input node and its precision calls to the
 * output node, and gives the image calls default bodies that throw. The nodes come from the
 * virtual inputNode() and outputNode(), which the two require helpers query and check on each
 * call, so this base stores no node itself. A concrete adapter names the nodes and overrides just
 * the image calls it can serve.
 */
#include "framework/sievelet/adapters/ImageInputAdapter.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor {

// Asks the virtual accessor anew each time, so a node exchanged between calls is picked up. Don't
// reach this from the base's constructor or destructor, where inputNode() is still pure virtual.
ImageFilter& ImageInputAdapter::requireInputNode() const {
    ImageFilter* node = inputNode();
    if (node == nullptr) QOR_THROW("Input node not set!");
    return *node;
}

ImageFilter& ImageInputAdapter::requireOutputNode() const {
    ImageFilter* node = outputNode();
    if (node == nullptr) QOR_THROW("Output node not set!");
    return *node;
}

// Hands on a reference obtained from the input node, so don't keep it longer than that node.
const PositionExtentInWorldSpace& ImageInputAdapter::regionOfInterest() const {
    return requireInputNode().regionOfInterest();
}

const ImageFilter::OutputPrecisionParameter& ImageInputAdapter::outputPrecisionHintParameter() const {
    return *requireOutputNode().outputPrecisionHintParameter();
}

// Reads the same output node as the const overload, but lets the caller change the parameter.
ImageFilter::OutputPrecisionParameter& ImageInputAdapter::outputPrecisionHintParameter() {
    return *requireOutputNode().outputPrecisionHintParameter();
}

// These texts name the image kind and not the method, so the four CPU calls share one message and
// the four GPU calls another. The const and non-const getters are separate virtuals: an adapter
// that overrides one still refuses the other.
void ImageInputAdapter::setImageCPU(ImageCPU*) { QOR_THROW("ImageCPU not supported for the input connector"); }
ImageCPU* ImageInputAdapter::releaseImageCPU() { QOR_THROW("ImageCPU not supported for the input connector"); }
ImageCPU* ImageInputAdapter::getImageCPU() { QOR_THROW("ImageCPU not supported for the input connector"); }
const ImageCPU* ImageInputAdapter::getImageCPU() const { QOR_THROW("ImageCPU not supported for the input connector"); }
void ImageInputAdapter::setImageGPU(ImageGPU*) { QOR_THROW("ImageGPU not supported for the input connector"); }
ImageGPU* ImageInputAdapter::releaseImageGPU() { QOR_THROW("ImageGPU not supported for the input connector"); }
ImageGPU* ImageInputAdapter::getImageGPU() { QOR_THROW("ImageGPU not supported for the input connector"); }
const ImageGPU* ImageInputAdapter::getImageGPU() const { QOR_THROW("ImageGPU not supported for the input connector"); }

// The arguments are ignored, so the refusal is the same for null data or an empty region. Unlike
// the calls above, each load message names its method.
void ImageInputAdapter::load8BitUnsignedImageData(const uint8_t*, const PositionExtentInPixelSpace&,
                                                  const PixelExtentInWorldSpace&, tePixelFormat, std::size_t) {
    QOR_THROW("load8BitUnsignedImageData not supported for the input connector");
}
void ImageInputAdapter::load16BitUnsignedImageData(const uint16_t*, const PositionExtentInPixelSpace&,
                                                   const PixelExtentInWorldSpace&, tePixelFormat, std::size_t) {
    QOR_THROW("load16BitUnsignedImageData not supported for the input connector");
}
// Has the same parameter types as load16BitUnsignedImageData, so only the method name tells float
// samples from integer ones.
void ImageInputAdapter::load16BitFloatImageData(const uint16_t*, const PositionExtentInPixelSpace&,
                                                const PixelExtentInWorldSpace&, tePixelFormat, std::size_t) {
    QOR_THROW("load16BitFloatImageData not supported for the input connector");
}
void ImageInputAdapter::load32BitFloatImageData(const float*, const PositionExtentInPixelSpace&,
                                                const PixelExtentInWorldSpace&, tePixelFormat, std::size_t) {
    QOR_THROW("load32BitFloatImageData not supported for the input connector");
}

void ImageInputAdapter::setGeneratedRegion(const PositionExtentInWorldSpace& region,
                                           const PixelExtentInWorldSpace& pixelExtent) {
    // Fetched once, so both settings land on the same node, and a missing node throws before
    // either is changed.
    ImageFilter& node = requireInputNode();
    node.setGeneratedRegion(region);
    node.setOutputPixelExtent(pixelExtent);
}

void ImageInputAdapter::setDOD_DEPRECATED_1_0(const PositionExtentInWorldSpace& region) {
    requireInputNode().setDomainOfDefinition(region);
}

// The empty map stands for a node without inputs, which suits a source at the pipeline's entrance.
PositionExtentInWorldSpace ImageInputAdapter::generatedRegion() const {
    return requireInputNode().generated(ImageFilter::InputDODMap());
}

}  // namespace Qor
