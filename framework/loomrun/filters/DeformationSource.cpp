/*
 * Uploads a host's displacement samples into a float texture and hands that texture to the output
 * once per arming. The constructor runs setDeformationMap, so a texture is held from the start and
 * the size queries read it without a test. isReady and internalProcess share the emitted flag: it
 * starts set, so nothing leaves until emit clears it, and processing sets it again.
 */
#include "framework/loomrun/filters/DeformationSource.h"

#include <epoxy/gl.h>

#include "outside/qor_core/Exceptions.h"

namespace Qor {

DeformationSource::DeformationSource(const std::string& name, const DeformationMap* map)
    : ImageFilter(name.c_str()), o_OutputImage(QorString("OutputImage"), this) {
    setImageOutput(&o_OutputImage);
    setDeformationMap(map);
}

DeformationSource::~DeformationSource() = default;

void DeformationSource::setDeformationMap(const DeformationMap* map) {
    const int32_t width = map != nullptr ? map->width : 0;
    const int32_t height = map != nullptr ? map->height : 0;
    const float* samples = map != nullptr ? map->samples : nullptr;
    const PixelExtentInWorldSpace unit(1.0f, 1.0f);
    const PositionExtentInPixelSpace rect(ExtentInPixelSpace(width, height));
    ScopedPtr<ImageGPU> image(QOR_NEW ImageGPU(rect, ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F, unit, true));
    // A map with a size but null samples still gives a texture of that size, just without data
    // copied into it.
    if (samples != nullptr && image->numberOfPixels() != 0) {
        image->copyImageData(reinterpret_cast<const uint8_t*>(samples), rect, unit, GL_LUMINANCE_ALPHA, GL_FLOAT, 0);
        image->bind(0);
        image->setWrap(GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE);
        image->bindDefault();
    }
    // The held texture is replaced last, so an exception in the steps above leaves it untouched.
    imageDataPtr_.reset(image.release());
}

bool DeformationSource::isReady() const { return Node::isReady() && !imageDataPtr_.empty() && !bEmitted_; }

void DeformationSource::internalProcess() {
    o_OutputImage.setData(imageDataPtr_.sharedPointer());
    bEmitted_ = true;
}

PositionExtentInWorldSpace DeformationSource::generated(const InputDODMap&) const {
    return PositionExtentInWorldSpace(ExtentInWorldSpace(float(width()), float(height())));
}

uint64_t DeformationSource::width() const { return uint64_t(imageDataPtr_->extent().width); }
uint64_t DeformationSource::height() const { return uint64_t(imageDataPtr_->extent().height); }
ExtentInPixelSpace DeformationSource::size() const { return imageDataPtr_->extent(); }

}  // namespace Qor
