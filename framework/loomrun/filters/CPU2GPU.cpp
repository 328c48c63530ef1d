/*
 * Turns a CPU image into a texture-backed GPU image, with one format table per overload of
 * MapImageCPUToGPU. On each run the filter looks up its input's format in the second table, makes
 * an ImageGPU with the same position, extent and pixel size, queues the pixels through its texture
 * upload member and hands the image to the output. The first table gives raw OpenGL enumerants and
 * is not used by the filter itself. The two tables accept different sets of formats, so a change
 * to one does not carry over to the other.
 */
#include "framework/loomrun/filters/CPU2GPU.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

// Shared by the default branches of both tables, so the text names the filter even when a table is
// called directly.
constexpr const char* kNotImplemented = "Not implemented: pixelFormat in CPU2GPU::internaProcess()";

}  // namespace

void MapImageCPUToGPU(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat, GLenum& glFormat,
                      GLenum& glType) {
    // The results stay in locals until the switch has finished, so a throwing branch leaves all
    // three of the caller's variables as they were.
    ImageGPU::tePixelFormat gpu;
    GLenum format, type;
    switch (cpuFormat) {
    // The texture format names the channels to store, the transfer format their order in CPU
    // memory. OpenGL reorders them while reading: the bytes 10, 20, 30 of a BGR8 pixel arrive as
    // blue 10, green 20, red 30.
    case ImageCPU::PIXEL_FORMAT_BGR8: gpu = ImageGPU::PIXEL_FORMAT_RGB8; format = GL_BGR; type = GL_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_BGRA8: gpu = ImageGPU::PIXEL_FORMAT_RGBA8; format = GL_BGRA; type = GL_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_RGB8: gpu = ImageGPU::PIXEL_FORMAT_RGB8; format = GL_RGB; type = GL_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_RGBA8: gpu = ImageGPU::PIXEL_FORMAT_RGBA8; format = GL_RGBA; type = GL_UNSIGNED_BYTE; break;
    // The bits are reinterpreted, not scaled: a channel holding 0x3C00 is uploaded as 1.0, not as
    // 15360 / 65535.
    case ImageCPU::PIXEL_FORMAT_RGB16: gpu = ImageGPU::PIXEL_FORMAT_RGB16F; format = GL_RGB; type = GL_HALF_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_RGBA16: gpu = ImageGPU::PIXEL_FORMAT_RGBA16F; format = GL_RGBA; type = GL_HALF_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_RGB32F: gpu = ImageGPU::PIXEL_FORMAT_RGB32F; format = GL_RGB; type = GL_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_RGBA32F: gpu = ImageGPU::PIXEL_FORMAT_RGBA32F; format = GL_RGBA; type = GL_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE8:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE8; format = GL_LUMINANCE; type = GL_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE16:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE16F; format = GL_LUMINANCE; type = GL_HALF_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE32F:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE32F; format = GL_LUMINANCE; type = GL_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA8; format = GL_LUMINANCE_ALPHA; type = GL_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F; format = GL_LUMINANCE_ALPHA; type = GL_HALF_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F; format = GL_LUMINANCE_ALPHA; type = GL_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_UNDEFINED: QOR_THROW("!\"PIXEL_FORMAT_UNDEFINED\"");
    default: QOR_THROW(kNotImplemented);
    }
    gpuFormat = gpu;
    glFormat = format;
    glType = type;
}

// This is the table internalProcess uses, so a format has to be listed here before the filter can
// upload it.
void MapImageCPUToGPU(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat,
                      OGL::Texture::Format& format, OGL::Texture::Type& type) {
    using T = OGL::Texture;
    ImageGPU::tePixelFormat gpu;
    T::Format f;
    T::Type t;
    switch (cpuFormat) {
    case ImageCPU::PIXEL_FORMAT_BGR8: gpu = ImageGPU::PIXEL_FORMAT_RGB8; f = T::FORMAT_BGR; t = T::TYPE_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_BGRA8: gpu = ImageGPU::PIXEL_FORMAT_RGBA8; f = T::FORMAT_BGRA; t = T::TYPE_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_RGB8: gpu = ImageGPU::PIXEL_FORMAT_RGB8; f = T::FORMAT_RGB; t = T::TYPE_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_RGBA8: gpu = ImageGPU::PIXEL_FORMAT_RGBA8; f = T::FORMAT_RGBA; t = T::TYPE_UNSIGNED_BYTE; break;
    // RGBA16 yields the same triple as RGBA16F below, so after the lookup the two can no longer be
    // told apart.
    case ImageCPU::PIXEL_FORMAT_RGBA16: gpu = ImageGPU::PIXEL_FORMAT_RGBA16F; f = T::FORMAT_RGBA; t = T::TYPE_HALF_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_RGB32F: gpu = ImageGPU::PIXEL_FORMAT_RGB32F; f = T::FORMAT_RGB; t = T::TYPE_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_RGBA32F: gpu = ImageGPU::PIXEL_FORMAT_RGBA32F; f = T::FORMAT_RGBA; t = T::TYPE_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE8:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE8; f = T::FORMAT_LUMINANCE; t = T::TYPE_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE32F:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE32F; f = T::FORMAT_LUMINANCE; t = T::TYPE_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA8; f = T::FORMAT_LUMINANCE_ALPHA; t = T::TYPE_UNSIGNED_BYTE; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F; f = T::FORMAT_LUMINANCE_ALPHA; t = T::TYPE_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_RGB16F: gpu = ImageGPU::PIXEL_FORMAT_RGB16F; f = T::FORMAT_RGB; t = T::TYPE_HALF_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_RGBA16F: gpu = ImageGPU::PIXEL_FORMAT_RGBA16F; f = T::FORMAT_RGBA; t = T::TYPE_HALF_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE16F:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE16F; f = T::FORMAT_LUMINANCE; t = T::TYPE_HALF_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F:
        gpu = ImageGPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F; f = T::FORMAT_LUMINANCE_ALPHA; t = T::TYPE_HALF_FLOAT; break;
    case ImageCPU::PIXEL_FORMAT_UNDEFINED: QOR_THROW("!\"PIXEL_FORMAT_UNDEFINED\"");
    default: QOR_THROW(kNotImplemented);
    }
    gpuFormat = gpu;
    format = f;
    type = t;
}

CPU2GPU::CPU2GPU()
    : ImageFilter("CPU2GPU"), o_InputImage(QorString("InputImage"), this), o_OutputImage(QorString("OutputImage"), this) {
    // The two platforms differ because this node is a crossing: it reads from main memory and
    // leaves its result in a texture.
    eInputTargetPlatform_ = TARGET_PLATFORM_CPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_GPU;
    addImageInput(&o_InputImage);
    setImageOutput(&o_OutputImage);
}

CPU2GPU::~CPU2GPU() = default;

void CPU2GPU::internalProcess() {
    const ImageCPU& input = o_InputImage.dataReference();
    ImageGPU::tePixelFormat gpuFormat;
    OGL::Texture::Format format;
    OGL::Texture::Type type;
    // Looked up before the image is made, so an unsupported format throws without a texture having
    // been created and without touching the output.
    MapImageCPUToGPU(input.pixelFormat(), gpuFormat, format, type);
    // The scoped pointer owns the image until the end of the run; if the upload throws, the image
    // is freed and the output is not set.
    ScopedPtr<ImageGPU> image(QOR_NEW ImageGPU(input.positionExtent(), gpuFormat, input.pixelExtent(), true));
    const ExtentInPixelSpace& extent = input.extent();
    // An undefined or empty extent skips the upload only. The output still receives an image, so
    // consumers find data there.
    if (extent.isDefined() && extent.width > 0 && extent.height > 0) {
        const int32_t capacityWidth = input.capacityExtent().width;
        // Rows in CPU memory may be longer than the visible image. With a capacity of 640 pixels
        // and a width of 600 the row length is 640, so the upload steps over the 40 spare pixels
        // of each row; when both are equal it is 0, which in OpenGL's unpack convention means rows
        // as long as the uploaded width.
        const uint32_t rowLength = capacityWidth != extent.width ? uint32_t(capacityWidth) : 0;
        textureUpload_.asyncUpload(image->texture(), 0, PositionExtentInPixelSpace(extent), format, type,
                                   input.pixels(), rowLength);
    }
    // Releasing the scoped pointer passes ownership to the output.
    o_OutputImage.setData(image.release());
}

}  // namespace Qor
