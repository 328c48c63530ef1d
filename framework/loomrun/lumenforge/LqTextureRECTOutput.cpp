/*
 * Ends a display chain whose target is a rectangle texture: a run checks that a target was set,
 * then passes the input image, the compute region and the target to the same drawing helper as the
 * 2D sink.
 */
#include "framework/loomrun/lumenforge/LqTextureRECTOutput.h"

#include "framework/loomrun/lumenforge/HostTextureDraw.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Framebuffer.h"

namespace Qor {

LqTextureRECTOutput::LqTextureRECTOutput()
    : ImageFilter("LqTextureRECTOutput", OUTPUT_PRECISION_UNSPECIFIED), o_InputImage(QorString("InputImage"), this) {
    addImageInput(&o_InputImage);
}

LqTextureRECTOutput::~LqTextureRECTOutput() = default;

bool LqTextureRECTOutput::willRunInHardware() { return OGL::Framebuffer::isSupported() && OGL::TextureRECT::isSupported(); }

void LqTextureRECTOutput::internalProcess() {
    // Without this check a missing target would be a null dereference in the next statement.
    QOR_ENFORCE_NOT_NULL(outputTexture_);
    detail::drawIntoHostTexture(o_InputImage.dataReference(), computeRegionParameter()->value(), *outputTexture_);
}

}  // namespace Qor
