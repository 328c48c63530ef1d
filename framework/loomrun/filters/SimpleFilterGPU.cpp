/*
 * Draws a one-pass GPU filter in two halves that a subclass calls in order, with its own texture
 * and program set-up in between. preRender picks or makes the output image, attaches it to the
 * controller's framebuffer and lays out the quad; renderAndTearDown draws, detaches and publishes;
 * abortRender cleans up after an exception. They share pFramebuffer_, which is non-null while an
 * attachment may still need undoing, and pUnpublished_, which is non-null while this object still
 * owns the new image.
 */
#include "framework/loomrun/filters/SimpleFilterGPU.h"

#include <epoxy/gl.h>

#include <cmath>
#include <string>

#include "framework/loomrun/controllers/LoomrunController.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/ExceptionOGL.h"
#include "outside/qor_ogl/Framebuffer.h"
#include "outside/qor_ogl/Texture.h"
#include "outside/qor_ogl/TokenName.h"

namespace Qor {

SimpleFilterGPU::SimpleFilterGPU(const char* name)
    : ImageFilter(name, OUTPUT_PRECISION_UNSPECIFIED),
      o_InputImage(QorString("InputImage"), this),
      o_OutputImage(QorString("OutputImage"), this),
      o_Rectangle(PositionInWorldSpace(0.0f, 0.0f), ExtentInWorldSpace(0.0f, 0.0f)) {
    // preRender only overwrites texture coordinates, so they have to exist before the first run;
    // the size of 0 by 0 is replaced there too.
    o_Rectangle.createTextureCoordinates();
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
    addImageInput(&o_InputImage);
    setImageOutput(&o_OutputImage);
}

SimpleFilterGPU::~SimpleFilterGPU() { deleteTagged(pUnpublished_); }

ImageGPU::tePixelFormat SimpleFilterGPU::outputPixelFormat(ImageGPU::tePixelFormat input, teOutputPrecisionHint hint) {
    switch (hint) {
    case OUTPUT_PRECISION_8: return ImageGPU::PIXEL_FORMAT_RGBA8;
    case OUTPUT_PRECISION_16: return ImageGPU::PIXEL_FORMAT_RGBA16;
    case OUTPUT_PRECISION_16F: return ImageGPU::PIXEL_FORMAT_RGBA16F;
    case OUTPUT_PRECISION_UNSPECIFIED:
        return input == ImageGPU::PIXEL_FORMAT_UNDEFINED ? ImageGPU::PIXEL_FORMAT_RGBA8 : input;
    default: QOR_THROW(std::string("Not implemented: ") + "Unknown outputPrecisionHint");
    }
}

std::string SimpleFilterGPU::framebufferStatusText(GLenum status, const OGL::Texture& texture) {
    if (status == GL_FRAMEBUFFER_UNSUPPORTED)
        return "Unsupported format (" + TokenName(texture.target()) + "," +
               TokenName(OGL::Texture::InternalFormat2GL(texture.format())) + ") for framebuffer object rendering.";
    return "Framebuffer attachment error: " + TokenName(status);
}

void SimpleFilterGPU::preRender() {
    // The input and the format first: nothing changes before these checks.
    ImageGPU& input = o_InputImage.dataReference();
    const PositionExtentInWorldSpace region = computeRegionParameter()->value();
    // Worked out even when a bound output makes the result unneeded, so a hint without a format
    // fails the run for a bound image too.
    const ImageGPU::tePixelFormat format = outputPixelFormat(input.pixelFormat(), outputPrecisionHintParameter()->value());

    // An image still held here was never published by the run that made it. Clearing both pointers
    // keeps abortRender from acting on that run's state.
    deleteTagged(pUnpublished_);
    pUnpublished_ = nullptr;
    pFramebuffer_ = nullptr;
    const PixelExtentInWorldSpace unitPixels(1.0f, 1.0f);
    if (o_OutputImage.bound()) {
        pOutputImage_ = static_cast<ImageGPU*>(o_OutputImage.data());
        QOR_ENFORCE_NOT_NULL(pOutputImage_);
    } else if (region.extent().isDefined()) {
        // Converting a non-finite float to int32_t is undefined in C++, so such a region is
        // refused before the casts below.
        QOR_CHECK(!region.isInfinite() && std::isfinite(region.position().x) && std::isfinite(region.position().y),
                  "the compute region is finite");
        const PositionInPixelSpace position(int32_t(std::floor(region.position().x)),
                                            int32_t(std::floor(region.position().y)));
        const ExtentInPixelSpace extent(int32_t(std::ceil(region.extent().width)),
                                        int32_t(std::ceil(region.extent().height)));
        pUnpublished_ = QOR_NEW ImageGPU(PositionExtentInPixelSpace(position, extent), format, unitPixels, false);
        pOutputImage_ = pUnpublished_;
    } else {
        pUnpublished_ = QOR_NEW ImageGPU(PositionExtentInPixelSpace({0, 0}, {0, 0}), format, unitPixels, true);
        pOutputImage_ = pUnpublished_;
    }
    // An empty output needs no framebuffer: pFramebuffer_ stays null, and renderAndTearDown skips
    // the draw but still publishes a new image.
    if (pOutputImage_->numberOfPixels() == 0) return;

    LoomrunController* controller = loomrunController();
    QOR_ENFORCE_NOT_NULL(controller);
    pFramebuffer_ = controller->framebuffer();
    QOR_ENFORCE_NOT_NULL(pFramebuffer_);
    pFramebuffer_->bind();
    pFramebuffer_->attach(*pOutputImage_->texture());
    pOutputImage_->initializeToTransparentBlack();

    const ExtentInPixelSpace capacity = pOutputImage_->capacityExtent();
    // One unit is one texel of the whole texture, which can be larger than the image. With a
    // capacity of 128 by 64 and an image of 100 by 50, the quad covers 100 by 50 texels from the
    // origin and leaves the rest alone.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, double(capacity.width), 0.0, double(capacity.height), -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, capacity.width, capacity.height);

    const float w = float(pOutputImage_->extent().width), h = float(pOutputImage_->extent().height);
    o_Rectangle.set(PositionInWorldSpace(0.0f, 0.0f), ExtentInWorldSpace(w, h));

    const ExtentInPixelSpace inputCapacity = input.capacityExtent();
    const float icw = float(inputCapacity.width), ich = float(inputCapacity.height);
    const float dx = float(pOutputImage_->position().x - input.position().x);
    const float dy = float(pOutputImage_->position().y - input.position().y);
    // Divided by the capacity, since normalized coordinates span the whole texture and not just
    // the image. Output x 10 and width 50 over input x 4 and capacity 128 give dx 6, left 6/128 =
    // 0.046875 and right 56/128 = 0.4375. An output that starts left of the input gets a negative
    // left, where the input's wrap mode decides what is read.
    const float left = dx / icw, right = (dx + w) / icw, bottom = dy / ich, top = (dy + h) / ich;
    const float2 coordinates[4] = {float2(left, bottom), float2(right, bottom), float2(right, top), float2(left, top)};
    auto iTextureCoordinate = o_Rectangle.textureCoordinatesBegin();
    for (const float2& c : coordinates) {
        if (iTextureCoordinate == o_Rectangle.textureCoordinatesEnd()) break;
        *iTextureCoordinate++ = c;
    }
    QOR_CHECK(iTextureCoordinate == o_Rectangle.textureCoordinatesEnd(),
              "iTextureCoordinate == o_Rectangle.textureCoordinatesEnd()");
}

void SimpleFilterGPU::renderAndTearDown() {
    QOR_ENFORCE_NOT_NULL(pOutputImage_);
    if (pOutputImage_->numberOfPixels() != 0) {
        const GLenum status = pFramebuffer_->status();
        if (status != GL_FRAMEBUFFER_COMPLETE)
            throw OGL::ExceptionOGL(__FILE__, __LINE__, framebufferStatusText(status, *pOutputImage_->texture()), status);
        o_Rectangle.render();
        pFramebuffer_->detach();
        pFramebuffer_->unbind();
        pFramebuffer_ = nullptr;
    }
    if (!o_OutputImage.bound()) {
        ImageGPU* image = pUnpublished_;
        // Cleared before the hand-over, so that neither abortRender nor the destructor deletes an
        // image given to the output.
        pUnpublished_ = nullptr;
        o_OutputImage.setData(image);
    }
    OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));
    o_InputImage.dataReference().bindDefault();
}

void SimpleFilterGPU::abortRender() noexcept {
    try {
        if (pFramebuffer_ != nullptr) {
            pFramebuffer_->bind();
            pFramebuffer_->detach();
            pFramebuffer_->unbind();
            pFramebuffer_ = nullptr;
        }
        OGL::TextureState::setActiveTextureUnit(OGL::TextureUnit::Unit(0));
        if (ImageGPU* input = o_InputImage.dataPointer()) input->bindDefault();
    } catch (...) {
        // Best effort: the run already fails with the first error.
    }
    // Stands outside the try, so the image is deleted even when the GL clean-up throws, and after
    // the detach, so the framebuffer is released from the texture first.
    deleteTagged(pUnpublished_);
    pUnpublished_ = nullptr;
}

}  // namespace Qor
