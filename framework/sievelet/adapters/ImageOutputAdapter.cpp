/*
 * Gives the pipeline's exit its default behaviour: the image getters and releases throw a message
 * naming the method, for concrete adapters to override where they can deliver, and doWrite
 * supplies the text that operator<< prints.
 */
#include "framework/sievelet/adapters/ImageOutputAdapter.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor {

const ImageCPU* ImageOutputAdapter::getImageCPU() const {
    QOR_THROW("getImageCPU not supported for the output connector");
}
ImageCPU* ImageOutputAdapter::releaseImageCPU() { QOR_THROW("releaseImageCPU not supported for the output connector"); }
const ImageGPU* ImageOutputAdapter::getImageGPU() const {
    QOR_THROW("getImageGPU not supported for the output connector");
}
ImageGPU* ImageOutputAdapter::releaseImageGPU() { QOR_THROW("releaseImageGPU not supported for the output connector"); }
void ImageOutputAdapter::doWrite(std::ostream& os) const { os << "ImageOutputAdapter"; }

}  // namespace Qor
