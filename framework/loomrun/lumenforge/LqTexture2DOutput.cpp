/*
 * Ends a display chain: the node has one image input and no image output, and a run passes that
 * input, the compute region and the host's texture to detail::drawIntoHostTexture, which the
 * rectangle sink calls too.
 */
#include "framework/loomrun/lumenforge/LqTexture2DOutput.h"

#include "framework/loomrun/lumenforge/HostTextureDraw.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Framebuffer.h"

namespace Qor {

LqTexture2DOutput::LqTexture2DOutput()
    : ImageFilter("LqTexture2DOutput", OUTPUT_PRECISION_UNSPECIFIED), o_InputImage(QorString("InputImage"), this) {
    addImageInput(&o_InputImage);
}

LqTexture2DOutput::~LqTexture2DOutput() = default;

bool LqTexture2DOutput::willRunInHardware() { return OGL::Framebuffer::isSupported() && OGL::Texture2D::isSupported(); }

void LqTexture2DOutput::internalProcess() {
    // Comes first because the call below dereferences the pointer.
    QOR_ENFORCE_NOT_NULL(outputTexture_);
    detail::drawIntoHostTexture(o_InputImage.dataReference(), computeRegionParameter()->value(), *outputTexture_);
}

}  // namespace Qor
