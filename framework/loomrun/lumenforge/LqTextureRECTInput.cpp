/*
 * Draws the host's rectangle texture into a pooled image and hands that image on as the node's
 * output. Before a run the caller sets the texture and the domain of definition, then calls
 * emit(). The flag bEmitted_ ties these together: emit() clears it, isReady() needs it clear, and
 * internalProcess() sets it as its last step, so one emit() allows one completed run. A run that
 * throws leaves the flag clear, and the source stays armed.
 */
#include "framework/loomrun/lumenforge/LqTextureRECTInput.h"

#include <epoxy/gl.h>

#include <cmath>

#include "framework/loomrun/filters/GLStateUtils.h"
#include "framework/loomrun/geometry/ImageQuad.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Framebuffer.h"

namespace Qor {

LqTextureRECTInput::LqTextureRECTInput()
    : ImageFilter("LqTextureInput", OUTPUT_PRECISION_UNSPECIFIED), o_OutputImage(QorString("OutputImage"), this) {
    setImageOutput(&o_OutputImage);
}

LqTextureRECTInput::~LqTextureRECTInput() = default;

bool LqTextureRECTInput::isReady() const { return Node::isReady() && pInputTexture_ != nullptr && !bEmitted_; }

PositionExtentInWorldSpace LqTextureRECTInput::generated(const InputDODMap&) const { return domainOfDefinition(); }

// Stores the pointer only, so the texture must outlive the runs that read it. Null also sets the
// flag, but isReady() then stays false.
void LqTextureRECTInput::setInputTexture(OGL::TextureRECT* texture) {
    pInputTexture_ = texture;
    bBufferChanged_ = true;
}

ImageGPU::tePixelFormat LqTextureRECTInput::imageFormatOf(OGL::Texture::InternalFormat format) {
    switch (format) {
    case OGL::Texture::INTERNALFORMAT_RGB8: return ImageGPU::PIXEL_FORMAT_RGB8;
    case OGL::Texture::INTERNALFORMAT_RGBA8: return ImageGPU::PIXEL_FORMAT_RGBA8;
    case OGL::Texture::INTERNALFORMAT_RGB16F_ARB: return ImageGPU::PIXEL_FORMAT_RGB16F;
    case OGL::Texture::INTERNALFORMAT_RGBA16F_ARB: return ImageGPU::PIXEL_FORMAT_RGBA16F;
    case OGL::Texture::INTERNALFORMAT_RGB32F_ARB: return ImageGPU::PIXEL_FORMAT_RGB32F;
    case OGL::Texture::INTERNALFORMAT_RGBA32F_ARB: return ImageGPU::PIXEL_FORMAT_RGBA32F;
    default: QOR_THROW("Unsupported texture format for the blitpipe");
    }
}

void LqTextureRECTInput::internalProcess() {
    QOR_ENFORCE_NOT_NULL(pInputTexture_);
    const PositionExtentInWorldSpace dod = domainOfDefinition();
    QOR_CHECK(!dod.isInfinite() && std::isfinite(dod.position().x) && std::isfinite(dod.position().y),
              "the domain of definition is finite");
    // The casts cut towards zero: a domain at (10.7, 5.2) gives position (10, 5). A negative
    // extent becomes 0.
    const PositionInPixelSpace position(int32_t(dod.position().x), int32_t(dod.position().y));
    const ExtentInPixelSpace extent(int32_t(std::max(0.0f, dod.extent().width)),
                                    int32_t(std::max(0.0f, dod.extent().height)));
    // Looked up before the image is allocated and before GL state changes, so an unsupported
    // format throws with nothing to undo.
    const ImageGPU::tePixelFormat format = imageFormatOf(pInputTexture_->format());
    ScopedPtr<ImageGPU> image(
        QOR_NEW ImageGPU(PositionExtentInPixelSpace(position, extent), format, PixelExtentInWorldSpace(1.0f, 1.0f), false));

    GLStateStack stack;
    stack.push(QOR_NEW ScopedTextureRECTEnabler(0));
    stack.push(QOR_NEW ScopedTextureRECTBind(0, *pInputTexture_));
    // Nearest filtering copies texels unblended, and clamping repeats the host's edge where the
    // pooled texture reaches past it.
    pInputTexture_->setFilter(OGL::Texture::FILTER_NEAREST, OGL::Texture::FILTER_NEAREST);
    pInputTexture_->setWrap(OGL::Texture::WRAP_CLAMP_TO_EDGE, OGL::Texture::WRAP_CLAMP_TO_EDGE);
    const float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    pInputTexture_->setBorderColor(border);

    // An empty domain skips the drawing but still emits an image, one without pixels.
    if (image->numberOfPixels() != 0) {
        OGL::Framebuffer framebuffer;
        framebuffer.bind();
        framebuffer.attach(*image->texture());
        image->initializeToTransparentBlack();
        const GLsizei w = image->texture()->width(0), h = image->texture()->height(0);
        glViewport(0, 0, w, h);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0.0, double(w), 0.0, double(h), -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0.0f, 1.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);

        // Rectangle textures are addressed in texels: pooled texel (x, y) reads the host texel at
        // the domain's position plus (x, y).
        ImageQuad quad(PositionInWorldSpace(0.0f, 0.0f), ExtentInWorldSpace(float(w), float(h)));
        quad.createTextureCoordinates();
        // The quad spans the whole pooled texture, not just the extent. With position (10, 5) and
        // a 32 x 16 pooled texture the coordinates run from (10, 5) to (42, 21).
        const float x0 = float(position.x), y0 = float(position.y);
        const float2 coordinates[4] = {float2(x0, y0), float2(x0 + float(w), y0), float2(x0 + float(w), y0 + float(h)),
                                       float2(x0, y0 + float(h))};
        std::copy(coordinates, coordinates + 4, quad.textureCoordinatesBegin());
        quad.render();
        framebuffer.detach();
        framebuffer.unbind();
    }
    // The scoped pointer gives the image up only here, so an exception earlier in the run still
    // frees it.
    o_OutputImage.setData(image.release());
    bEmitted_ = true;
}

}  // namespace Qor
