/*
 * Feeds one ImageGPU into the graph per emit, either an image the caller already has or one filled
 * here from CPU memory. The load calls all go through load, which picks the storage format, builds
 * a new ImageGPU, starts or performs the transfer and only then makes it the held image. When the
 * node runs, internalProcess shares the held image with the output and disarms the node until the
 * next emit. Sizes, offsets, the image-derived region and release work on the held image, not on
 * what the output last received.
 */
#include "framework/loomrun/sources/ImageGPUInput.h"

#include <limits>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/ExtensionQuery.h"

namespace Qor {

ImageGPUInput::ImageGPUInput() : ImageFilter("ImageGPUInput"), o_OutputImage(QorString("OutputImage"), this) {
    setImageOutput(&o_OutputImage);
}

ImageGPUInput::~ImageGPUInput() = default;

// --- emitting ---------------------------------------------------------------------------------

void ImageGPUInput::emit() { bEmitted_ = false; }

// Reports and resets in one step, so two callers polling the same node would each see only some of
// the changes.
bool ImageGPUInput::hasBufferChanged() {
    const bool changed = bBufferChanged_;
    bBufferChanged_ = false;
    return changed;
}

// One emit allows one run. Setting or loading a new image does not arm the node again.
bool ImageGPUInput::isReady() const { return Node::isReady() && !bEmitted_; }

void ImageGPUInput::internalProcess() {
    // Stricter than ImageCPUInput, which passes an empty pointer on. The throw comes before
    // bEmitted_ is set, so the node stays armed and can run once it has an image.
    QOR_CHECK(!imageDataPtr_.empty(), "imageDataPtr_.hasData()");
    o_OutputImage.setData(imageDataPtr_.sharedPointer());
    bEmitted_ = true;
}

// Without a region set by hand, the result comes from the held image's pixel position and extent,
// scaled by its pixel size in world space. With no image it is a default-built region.
PositionExtentInWorldSpace ImageGPUInput::generated(const InputDODMap& inputDODs) const {
    if (!bGeneratedFromImage_) return ImageFilter::generated(inputDODs);
    if (imageDataPtr_.empty()) return PositionExtentInWorldSpace();
    return pixelToWorldSpace(imageDataPtr_->positionExtent(), imageDataPtr_->pixelExtent());
}

void ImageGPUInput::setGeneratedRegion(const PositionExtentInWorldSpace& region) {
    ImageFilter::setGeneratedRegion(region);
    // The set and load calls leave this flag alone, so a region set by hand outlives later images.
    bGeneratedFromImage_ = false;
}

// --- holding and releasing ----------------------------------------------------------------------

void ImageGPUInput::holdImage(ImageGPU* image, bool owned) {
    // A second holder of the image already held, with a deleter of its own, would free it
    // under the first one.
    if (image == nullptr || image != imageDataPtr_.sharedPointer().get()) {
        // Unlike the CPU source, nothing is refused here: a held image is replaced even if it is
        // releasable, so a caller who wants it back must release it first. A pointer already held
        // skips this step and keeps its ownership, so setImageGPU(p) after
        // setImageGPUWithNoOwnership(p) does not make the node its owner.
        if (owned) {
            imageDataPtr_.reset(image);
        } else {
            imageDataPtr_.resetOutside(image);
        }
    }
    // Pixels may differ even when the pointer does not, so both paths raise the flag.
    bBufferChanged_ = true;
}

void ImageGPUInput::setImageGPU(ImageGPU* image) { holdImage(image, true); }

void ImageGPUInput::setImageGPUWithNoOwnership(ImageGPU* image) { holdImage(image, false); }

ImageGPU* ImageGPUInput::releaseImageGPU() {
    if (imageDataPtr_.empty()) return nullptr;
    ImageGPU* image = imageDataPtr_.get();
    // Checked before anything is marked: an image shared with the output must stay in the care
    // of its holders, or nobody would ever free it.
    QOR_CHECK(std::get_deleter<ReleasableDeleter<ImageGPU>>(imageDataPtr_.sharedPointer()) != nullptr,
              "Enforce deleter != NULL");
    // After a run the output can be a second holder, and a pointer handed out now would still be
    // in use there. The node's hold ends before the throw, which leaves the image to the other
    // holders and makes the next call return null.
    if (imageDataPtr_.useCount() > 1) {
        imageDataPtr_.clear();
        QOR_THROW("wasReleased");
    }
    // The raw pointer was read above because the hold is empty after this; from here on the caller
    // has to free the image.
    imageDataPtr_.release();
    return image;
}

ImageGPU* ImageGPUInput::getImageGPU() const {
    return imageDataPtr_.empty() ? nullptr : imageDataPtr_.get();
}

void ImageGPUInput::clear() { imageDataPtr_.clear(); }

// The common gate of the size and offset getters: without an image they throw instead of reading
// through an empty pointer.
const ImageGPU& ImageGPUInput::heldImage() const {
    QOR_CHECK(!imageDataPtr_.empty(), "No ImageGPU set yet.");
    return imageDataPtr_.reference();
}

uint64_t ImageGPUInput::width() const { return uint64_t(heldImage().extent().width); }
uint64_t ImageGPUInput::height() const { return uint64_t(heldImage().extent().height); }
int2 ImageGPUInput::size() const { return int2(heldImage().extent().width, heldImage().extent().height); }
int ImageGPUInput::offsetX() const { return heldImage().position().x; }
int ImageGPUInput::offsetY() const { return heldImage().position().y; }
int2 ImageGPUInput::offset() const { return int2(heldImage().position().x, heldImage().position().y); }

// --- loading ----------------------------------------------------------------------------------

GLenum ImageGPUInput::ConvertToPixelFormatGL(tePixelFormat format) {
    // Describes the layout of the caller's memory only; recommendedImageGPUPixelFormat decides how
    // the texture stores it. A value outside the four cases drops out of the switch to the throw.
    switch (format) {
    case PIXEL_FORMAT_BGRA: return GL_BGRA;
    case PIXEL_FORMAT_RGBA: return GL_RGBA;
    case PIXEL_FORMAT_RGB: return GL_RGB;
    case PIXEL_FORMAT_LUMINANCE: return GL_LUMINANCE;
    }
    throw ParameterException(__FILE__, __LINE__, "Invalid pixel format.");
}

ImageGPU::tePixelFormat ImageGPUInput::recommendedImageGPUPixelFormat(ImageGPU::tePixelFormat base) const {
    // A given hint beats the depth of the data: float rows loaded under OUTPUT_PRECISION_8 are
    // stored as RGBA8, while under OUTPUT_PRECISION_UNSPECIFIED they keep their base, RGBA32F.
    switch (outputPrecisionHint()) {
    case OUTPUT_PRECISION_8: return ImageGPU::PIXEL_FORMAT_RGBA8;
    case OUTPUT_PRECISION_16F: return ImageGPU::PIXEL_FORMAT_RGBA16F;
    case OUTPUT_PRECISION_UNSPECIFIED: return base;
    default: break;
    }
    throw ParameterException(__FILE__, __LINE__, "Invalid output precision hint.");
}

// `base` is the storage format used when there is no precision hint, `type` the element type of
// `data`. The held image is replaced last, so a throw on the way leaves it in place.
void ImageGPUInput::load(ImageGPU::tePixelFormat base, OGL::Texture::Type type, bool synchronous, const void* data,
                         const PositionExtentInPixelSpace& region, const PixelExtentInWorldSpace& pixelExtent,
                         tePixelFormat format, uint64_t rowLength) {
    // Half floats need two things from the driver: reading them from client memory, and float
    // textures, for which either the ARB or the ATI extension will do. Both are tested before an
    // image is allocated.
    if (type == OGL::Texture::TYPE_HALF_FLOAT) {
        const OGL::ExtensionQuery& extensions = OGL::ExtensionQuery::Instance();
        if (!extensions.isSupported(OGL::ExtensionQuery::ARB_half_float_pixel) ||
            !(extensions.isSupported(OGL::ExtensionQuery::ARB_texture_float) ||
              extensions.isSupported(OGL::ExtensionQuery::ATI_texture_float)))
            QOR_THROW("load16BitFloatImageData not supported for this graphic card");
    }
    // A row length beyond 32 bits would be cut to a different, wrong one.
    QOR_CHECK(rowLength <= std::numeric_limits<uint32_t>::max(), "rowLength <= 0xFFFFFFFF");
    // The region goes in with its position, from which offset and the generated region are
    // answered later. The ScopedPtr frees the new image if a later step throws.
    ScopedPtr<ImageGPU> image(QOR_NEW ImageGPU(region, recommendedImageGPUPixelFormat(base), pixelExtent, true));
    const GLenum glFormat = ConvertToPixelFormatGL(format);
    if (synchronous) {
        // OpenGL reads (height - 1) rows of rowLength pixels plus one of the width: a shorter
        // row length would read past the caller's last row.
        QOR_CHECK(rowLength == 0 || rowLength >= uint64_t(region.extent.width), "srcWidth >= imageWidth");
        // A region without pixels reads nothing, so null is accepted for it.
        if (image->numberOfPixels() != 0) QOR_ENFORCE_NOT_NULL(data);
        // A region of 100 by 50 with rowLength 128 needs 49 * 128 + 100 = 6372 pixels of caller
        // memory. A rowLength of 0 passes the check above and means rows packed at the region's
        // width.
        image->copyImageData(static_cast<const uint8_t*>(data), region, pixelExtent, glFormat,
                             OGL::Texture::Type2GL(type), uint32_t(rowLength));
    } else {
        // The target area is built from the extent alone, because the texture covers just the
        // region and the region's position has no meaning inside it.
        textureUpload_.asyncUpload(image->texture(), 0, PositionExtentInPixelSpace(region.extent),
                                   OGL::Texture::GL2Format(glFormat), type, data, uint32_t(rowLength));
    }
    // Ownership moves from the ScopedPtr to the node, so only one of them deletes the image. An
    // output still sharing the former image keeps that one alive.
    imageDataPtr_.reset(image.release());
}

void ImageGPUInput::load8BitUnsignedImageData(const uint8_t* data, const PositionExtentInPixelSpace& region,
                                              const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                              uint64_t rowLength) {
    load(ImageGPU::PIXEL_FORMAT_RGBA8, OGL::Texture::TYPE_UNSIGNED_BYTE, false, data, region, pixelExtent, format, rowLength);
}

void ImageGPUInput::load16BitUnsignedImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                               const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                               uint64_t rowLength) {
    // Without a hint, 16-bit integers go into half floats, whose 11 significant bits cannot tell
    // all 65536 values apart.
    load(ImageGPU::PIXEL_FORMAT_RGBA16F, OGL::Texture::TYPE_UNSIGNED_SHORT, false, data, region, pixelExtent, format, rowLength);
}

void ImageGPUInput::load16BitFloatImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                            const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                            uint64_t rowLength) {
    // The one element type for which load asks about extensions; it throws where they are absent,
    // whatever the precision hint.
    load(ImageGPU::PIXEL_FORMAT_RGBA16F, OGL::Texture::TYPE_HALF_FLOAT, false, data, region, pixelExtent, format, rowLength);
}

void ImageGPUInput::load32BitFloatImageData(const float* data, const PositionExtentInPixelSpace& region,
                                            const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                            uint64_t rowLength) {
    load(ImageGPU::PIXEL_FORMAT_RGBA32F, OGL::Texture::TYPE_FLOAT, false, data, region, pixelExtent, format, rowLength);
}

void ImageGPUInput::load8BitUnsignedImageData_DEPRECATED_2_0(const uint8_t* data,
                                                             const PositionExtentInPixelSpace& region,
                                                             const PixelExtentInWorldSpace& pixelExtent,
                                                             tePixelFormat format, uint64_t rowLength) {
    // Differs from load8BitUnsignedImageData only in passing true for `synchronous`: the rows go
    // through copyImageData, with its row length and null checks, instead of textureUpload_. The
    // three calls below pair with their plain versions in the same way.
    load(ImageGPU::PIXEL_FORMAT_RGBA8, OGL::Texture::TYPE_UNSIGNED_BYTE, true, data, region, pixelExtent, format, rowLength);
}

void ImageGPUInput::load16BitUnsignedImageData_DEPRECATED_2_0(const uint16_t* data,
                                                              const PositionExtentInPixelSpace& region,
                                                              const PixelExtentInWorldSpace& pixelExtent,
                                                              tePixelFormat format, uint64_t rowLength) {
    load(ImageGPU::PIXEL_FORMAT_RGBA16F, OGL::Texture::TYPE_UNSIGNED_SHORT, true, data, region, pixelExtent, format, rowLength);
}

void ImageGPUInput::load16BitFloatImageData_DEPRECATED_2_0(const uint16_t* data,
                                                           const PositionExtentInPixelSpace& region,
                                                           const PixelExtentInWorldSpace& pixelExtent,
                                                           tePixelFormat format, uint64_t rowLength) {
    load(ImageGPU::PIXEL_FORMAT_RGBA16F, OGL::Texture::TYPE_HALF_FLOAT, true, data, region, pixelExtent, format, rowLength);
}

void ImageGPUInput::load32BitFloatImageData_DEPRECATED_2_0(const float* data, const PositionExtentInPixelSpace& region,
                                                           const PixelExtentInWorldSpace& pixelExtent,
                                                           tePixelFormat format, uint64_t rowLength) {
    load(ImageGPU::PIXEL_FORMAT_RGBA32F, OGL::Texture::TYPE_FLOAT, true, data, region, pixelExtent, format, rowLength);
}

}  // namespace Qor
