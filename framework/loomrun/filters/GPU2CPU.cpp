/*
 * Copies pixels from a GPU texture into CPU memory as one step of the filter graph. A run first
 * settles the destination in resultCPU_, either the image bound to the output or a fresh one
 * shaped like the input, then converts, publishes and lets go of it. The conversion validates the
 * geometry before it touches OpenGL, then attaches the input texture to a framebuffer and lets
 * glReadPixels place the rows through the pack settings. resultCPU_ carries the image between
 * these steps, so allocation has to come before conversion.
 */
#include "framework/loomrun/filters/GPU2CPU.h"

#include <epoxy/gl.h>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Framebuffer.h"

namespace Qor {

namespace {

// Maps each format to its CPU namesake, so a freshly allocated image keeps the input's channels
// and component type.
ImageCPU::tePixelFormat cpuFormatOf(ImageGPU::tePixelFormat format) {
    switch (format) {
    case ImageGPU::PIXEL_FORMAT_RGBA8: return ImageCPU::PIXEL_FORMAT_RGBA8;
    case ImageGPU::PIXEL_FORMAT_RGBA16F: return ImageCPU::PIXEL_FORMAT_RGBA16F;
    case ImageGPU::PIXEL_FORMAT_RGBA32F: return ImageCPU::PIXEL_FORMAT_RGBA32F;
    case ImageGPU::PIXEL_FORMAT_RGB8: return ImageCPU::PIXEL_FORMAT_RGB8;
    case ImageGPU::PIXEL_FORMAT_RGB16F: return ImageCPU::PIXEL_FORMAT_RGB16F;
    case ImageGPU::PIXEL_FORMAT_RGB32F: return ImageCPU::PIXEL_FORMAT_RGB32F;
    case ImageGPU::PIXEL_FORMAT_LUMINANCE8: return ImageCPU::PIXEL_FORMAT_LUMINANCE8;
    case ImageGPU::PIXEL_FORMAT_LUMINANCE16F: return ImageCPU::PIXEL_FORMAT_LUMINANCE16F;
    case ImageGPU::PIXEL_FORMAT_LUMINANCE32F: return ImageCPU::PIXEL_FORMAT_LUMINANCE32F;
    case ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA8: return ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8;
    case ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F: return ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F;
    case ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F: return ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F;
    case ImageGPU::PIXEL_FORMAT_UNDEFINED: QOR_THROW("!\"PIXEL_FORMAT_UNDEFINED\"");
    default: break;
    }
    // Reached by any value without a case above; the undefined format has its own message.
    QOR_THROW("Not implemented: pixelFormat in GPU2CPU::internalProcess()");
}

// The pixel transfer of a read into a CPU image of that format.
void readTransferOf(ImageCPU::tePixelFormat format, GLenum& glFormat, GLenum& glType) {
    // Chosen from the CPU image's format, not the texture's: a bound RGB8 image is read as GL_RGB
    // bytes even from an RGBA16F input, and OpenGL converts during the read.
    switch (format) {
    case ImageCPU::PIXEL_FORMAT_RGB8: glFormat = GL_RGB; glType = GL_UNSIGNED_BYTE; return;
    case ImageCPU::PIXEL_FORMAT_RGBA8: glFormat = GL_RGBA; glType = GL_UNSIGNED_BYTE; return;
    case ImageCPU::PIXEL_FORMAT_RGB32F: glFormat = GL_RGB; glType = GL_FLOAT; return;
    case ImageCPU::PIXEL_FORMAT_RGBA32F: glFormat = GL_RGBA; glType = GL_FLOAT; return;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE8: glFormat = GL_LUMINANCE; glType = GL_UNSIGNED_BYTE; return;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE32F: glFormat = GL_LUMINANCE; glType = GL_FLOAT; return;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8: glFormat = GL_LUMINANCE_ALPHA; glType = GL_UNSIGNED_BYTE; return;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F: glFormat = GL_LUMINANCE_ALPHA; glType = GL_FLOAT; return;
    case ImageCPU::PIXEL_FORMAT_RGB16F: glFormat = GL_RGB; glType = GL_HALF_FLOAT; return;
    case ImageCPU::PIXEL_FORMAT_RGBA16F: glFormat = GL_RGBA; glType = GL_HALF_FLOAT; return;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE16F: glFormat = GL_LUMINANCE; glType = GL_HALF_FLOAT; return;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F: glFormat = GL_LUMINANCE_ALPHA; glType = GL_HALF_FLOAT; return;
    default: break;
    }
    QOR_THROW("Not implemented: pixelFormat in GPU2CPU::convert()");
}

}  // namespace

GPU2CPU::GPU2CPU()
    : ImageFilter("GPU2CPU"), o_InputImage(QorString("InputImage"), this), o_OutputImage(QorString("OutputImage"), this) {
    eInputTargetPlatform_ = TARGET_PLATFORM_GPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_CPU;
    addImageInput(&o_InputImage);
    setImageOutput(&o_OutputImage);
}

GPU2CPU::~GPU2CPU() = default;

void GPU2CPU::allocateOutputImageCPU() {
    if (o_OutputImage.bound()) {
        // The host's image, used as it is and never freed here.
        QOR_CHECK(!o_OutputImage.dataHolder().empty(), "the bound output holds an ImageCPU");
        // Shares ownership with the output, so the reset at the end of the run drops only this
        // filter's reference.
        resultCPU_ = o_OutputImage.dataHolder().sharedPointer();
        return;
    }
    const ImageGPU& input = o_InputImage.dataReference();
    const ImageCPU::tePixelFormat format = cpuFormatOf(input.pixelFormat());
    // Taking over the input's rectangle, pixel extent and capacity gives the new image the same
    // layout that convert() checks for.
    resultCPU_ = Tidewire::detail::ownShared(
        QOR_NEW ImageCPU(format, input.positionExtent(), input.pixelExtent(), input.capacityExtent()));
}

void GPU2CPU::convert() {
    QOR_ENFORCE_NOT_NULL(resultCPU_.get());
    ImageCPU& result = *resultCPU_;
    GLenum glFormat, glType;
    // Called before any OpenGL state changes, so an unsupported format throws with nothing to
    // undo.
    readTransferOf(result.pixelFormat(), glFormat, glType);
    const ImageGPU& input = o_InputImage.dataReference();
    // The region parameter is in world space and becomes pixels through the input's pixel extent.
    // The CPU image must have the same pixel extent, or the same pixel coordinates would mean
    // another place in it.
    const PositionExtentInPixelSpace computeRegion =
        worldToPixelSpace(computeRegionParameter()->value(), input.pixelExtent());
    const PositionInPixelSpace& at = computeRegion.position;
    const ExtentInPixelSpace& size = computeRegion.extent;
    QOR_CHECK(result.pixelExtent() == input.pixelExtent(), "resultCPU_->pixelExtent() == o_InputImage->pixelExtent()");
    // Together with the y check this keeps the skip counts below from being negative, which OpenGL
    // refuses.
    QOR_CHECK(result.position().x <= at.x, "resultCPU_->position().x() <= computeRegion.position().x()");
    QOR_CHECK(result.position().y <= at.y, "resultCPU_->position().y() <= computeRegion.position().y()");
    QOR_CHECK(result.extent().width >= size.width, "resultCPU_->extent().width() >= computeRegion.extent().width()");
    QOR_CHECK(result.extent().height >= size.height,
              "resultCPU_->extent().height() >= computeRegion.extent().height()");
    // The read writes the whole compute region at its place: it must end inside the CPU image's
    // memory too, not only start inside it.
    QOR_CHECK(int64_t(at.x) + size.width <= int64_t(result.position().x) + result.capacityExtent().width &&
                  int64_t(at.y) + size.height <= int64_t(result.position().y) + result.capacityExtent().height,
              "computeRegion lies inside resultCPU_");

    // An empty input has nothing to read, so no framebuffer is made.
    if (input.numberOfPixels() * pixelSizeBytes(result.pixelFormat()) == 0) return;
    OGL::Framebuffer framebuffer;
    framebuffer.bind();
    framebuffer.attach(*input.texture());
    // Saves the caller's pixel store settings; the matching pop restores them after the pack
    // values are changed here.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Rows are packed without padding. With OpenGL's default alignment of 4, a 5-pixel RGB8 row of
    // 15 bytes would be padded to 16.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const int32_t capacityWidth = result.capacityExtent().width;
    // Rows in memory are as long as the capacity, which can exceed the region's width. Zero tells
    // OpenGL to use the width of the read itself.
    glPixelStorei(GL_PACK_ROW_LENGTH, capacityWidth == size.width ? 0 : capacityWidth);
    // The skips move the first written pixel to the region's place. For an image at (10, 20) with
    // capacity width 100 and a region at (14, 23), 3 rows and 4 pixels are skipped, so writing
    // starts at pixel 3 * 100 + 4 = 304.
    glPixelStorei(GL_PACK_SKIP_ROWS, at.y - result.position().y);
    glPixelStorei(GL_PACK_SKIP_PIXELS, at.x - result.position().x);
    // The source corner is relative to the input's own position, since the texture starts at 0:
    // with an input at (10, 20), that region is read from (4, 3).
    glReadPixels(at.x - input.position().x, at.y - input.position().y, size.width, size.height, glFormat, glType,
                 result.pixels());
    framebuffer.detach();
    glPopClientAttrib();
    framebuffer.unbind();
}

void GPU2CPU::internalProcess() {
    allocateOutputImageCPU();
    convert();
    // A bound image already has its pixels in place, so without a linked input there is nothing to
    // hand on.
    if (o_OutputImage.connectedInput() != nullptr) o_OutputImage.setData(resultCPU_);
    // Drops the reference so that the filter does not keep the image alive between runs.
    resultCPU_.reset();
}

}  // namespace Qor
