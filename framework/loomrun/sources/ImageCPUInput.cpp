/*
 * Keeps one shared ImageCPU and passes that same shared pointer to the output when the node runs.
 * A set or load call fills imageDataPtr_, emit arms the node, isReady then lets a run through, and
 * internalProcess shares the image and disarms the node again. The deleter stored with the shared
 * pointer doubles as the ownership record: checkReleasable and releaseImageCPU look it up by type
 * to decide whether the image may be replaced or given away. A release succeeds only while the
 * node is the sole holder.
 */
#include "framework/loomrun/sources/ImageCPUInput.h"

#include <limits>

#include "outside/qor_core/Exceptions.h"

namespace Qor {

ImageCPUInput::ImageCPUInput() : ImageFilter("ImageCPUInput"), o_OutputImage(QorString("OutputImage"), this) {
    setImageOutput(&o_OutputImage);
}

ImageCPUInput::~ImageCPUInput() = default;

// --- emitting ---------------------------------------------------------------------------------

void ImageCPUInput::emit() { bEmitted_ = false; }

// Reading clears the flag, so a change is reported once: a second call with no set or load in
// between returns false.
bool ImageCPUInput::hasBufferChanged() {
    const bool changed = bBufferChanged_;
    bBufferChanged_ = false;
    return changed;
}

void ImageCPUInput::flush() { Node::flush(); }

// bEmitted_ starts true, so holding an image is not enough to run; the first emit has to come as
// well.
bool ImageCPUInput::isReady() const { return Node::isReady() && !bEmitted_; }

void ImageCPUInput::internalProcess() {
    o_OutputImage.setData(imageDataPtr_.sharedPointer());
    bEmitted_ = true;
}

// A region set by hand wins, and nothing in this class switches back to the image's own. Until
// then the region is worked out from the held image at each call, so it follows a replacement.
PositionExtentInWorldSpace ImageCPUInput::generated(const InputDODMap& inputDODs) const {
    if (!bGeneratedFromImage_) return ImageFilter::generated(inputDODs);
    if (imageDataPtr_.empty()) return PositionExtentInWorldSpace();
    return pixelToWorldSpace(imageDataPtr_->positionExtent(), imageDataPtr_->pixelExtent());
}

void ImageCPUInput::setGeneratedRegion(const PositionExtentInWorldSpace& region) {
    ImageFilter::setGeneratedRegion(region);
    bGeneratedFromImage_ = false;
}

uint64_t ImageCPUInput::getNumChannelsOutput() const {
    QOR_CHECK(!imageDataPtr_.empty(), "im");
    return nChannels(imageDataPtr_->pixelFormat());
}

// --- holding and releasing ----------------------------------------------------------------------

void ImageCPUInput::checkReleasable() const {
    // std::get_deleter matches the exact deleter type, so images held with QorDeleter or
    // NullDeleter pass this test and may be replaced.
    if (!imageDataPtr_.empty() &&
        std::get_deleter<ReleasableDeleter<ImageCPU>>(imageDataPtr_.sharedPointer()) != nullptr)
        QOR_THROW("ImageCPU already set on input");
}

// The deleter is fixed when an image is first held. After setImageCPUWithNoOwnership(p), a call of
// setImageCPU(p) changes no ownership: p stays the caller's and releaseImageCPU still refuses it.
template <typename Deleter>
void ImageCPUInput::holdImage(ImageCPU* image, Deleter deleter) {
    // Comes before the null test, so setImageCPU(nullptr) also throws while a releasable image is
    // held; clear or releaseImageCPU makes room.
    checkReleasable();
    // A second holder of the image already held, with a deleter of its own, would free it
    // under the first one.
    if (image == nullptr) {
        imageDataPtr_.clear();
    } else if (image != imageDataPtr_.sharedPointer().get()) {
        imageDataPtr_.share(std::shared_ptr<ImageCPU>(image, deleter, QorAllocator<ImageCPU>()));
    }
    // Raised for an unchanged pointer too, since its pixels may have been rewritten in place.
    bBufferChanged_ = true;
}

void ImageCPUInput::setImageCPU(ImageCPU* image) { holdImage(image, ReleasableDeleter<ImageCPU>()); }

void ImageCPUInput::setImageCPUWithRegularOwnership(ImageCPU* image) { holdImage(image, QorDeleter()); }

void ImageCPUInput::setImageCPUWithNoOwnership(ImageCPU* image) { holdImage(image, NullDeleter()); }

ImageCPU* ImageCPUInput::releaseImageCPU() {
    if (imageDataPtr_.empty()) return nullptr;
    ImageCPU* image = imageDataPtr_.get();
    // Checked before anything is marked: an image shared with the output must stay in the care
    // of its holders, or nobody would ever free it.
    QOR_CHECK(std::get_deleter<ReleasableDeleter<ImageCPU>>(imageDataPtr_.sharedPointer()) != nullptr,
              "Enforce deleter != NULL");
    // Once a run has shared the image with the output, the count is above 1 and the caller could
    // not become its sole owner. The node drops its own hold before throwing, so a repeated call
    // returns null.
    if (imageDataPtr_.useCount() > 1) {
        imageDataPtr_.clear();
        QOR_THROW("wasReleased");
    }
    imageDataPtr_.release();
    return image;
}

ImageCPU* ImageCPUInput::getImageCPU() { return imageDataPtr_.empty() ? nullptr : imageDataPtr_.get(); }

const ImageCPU* ImageCPUInput::getImageCPU() const { return imageDataPtr_.empty() ? nullptr : imageDataPtr_.get(); }

// Looks at the output, not at imageDataPtr_: between a set call and the next run it can still give
// the earlier image while getImageCPU gives the new one.
const ImageCPU* ImageCPUInput::operator->() const { return o_OutputImage.dataHolder().get(); }

// Drops the node's own hold only; an output that shares the image keeps it alive.
void ImageCPUInput::clear() { imageDataPtr_.clear(); }

const ImageCPU& ImageCPUInput::heldImage() const {
    QOR_CHECK(!imageDataPtr_.empty(), "No ImageCPU set yet.");
    return imageDataPtr_.reference();
}

uint64_t ImageCPUInput::width() const { return uint64_t(heldImage().extent().width); }
uint64_t ImageCPUInput::height() const { return uint64_t(heldImage().extent().height); }
ExtentInPixelSpace ImageCPUInput::size() const { return heldImage().extent(); }
int ImageCPUInput::offsetX() const { return heldImage().position().x; }
int ImageCPUInput::offsetY() const { return heldImage().position().y; }
PositionInPixelSpace ImageCPUInput::offset() const { return heldImage().position(); }

// --- wrapping caller memory ---------------------------------------------------------------------

namespace {

// The wrapper's format by the caller's layout (rows) and channel depth (columns 8, 16, 32F).
// BGRA has a CPU format of its own only in 8 bits; deeper BGRA data are taken as RGBA.
ImageCPU::tePixelFormat wrapperFormat(tePixelFormat format, int depthIndex) {
    // The format value is itself the row index, so the rows must stay in the numeric order of
    // tePixelFormat. RGB data of 16 bits use row 2, column 1: PIXEL_FORMAT_RGB16.
    static constexpr ImageCPU::tePixelFormat kFormats[4][3] = {
        {ImageCPU::PIXEL_FORMAT_BGRA8, ImageCPU::PIXEL_FORMAT_RGBA16, ImageCPU::PIXEL_FORMAT_RGBA32F},
        {ImageCPU::PIXEL_FORMAT_RGBA8, ImageCPU::PIXEL_FORMAT_RGBA16, ImageCPU::PIXEL_FORMAT_RGBA32F},
        {ImageCPU::PIXEL_FORMAT_RGB8, ImageCPU::PIXEL_FORMAT_RGB16, ImageCPU::PIXEL_FORMAT_RGB32F},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE8, ImageCPU::PIXEL_FORMAT_LUMINANCE16, ImageCPU::PIXEL_FORMAT_LUMINANCE32F},
    };
    if (format < PIXEL_FORMAT_BGRA || format > PIXEL_FORMAT_LUMINANCE)
        throw ParameterException(__FILE__, __LINE__, "Invalid pixel format.");
    return kFormats[format][depthIndex];
}

}  // namespace

// The held image is replaced last, so a refused argument leaves it in place. A region of 100 by 50
// with rowLength 128 gets a capacity of 128 by 50: rows start 128 pixels apart and the last 28 of
// each lie outside the image.
void ImageCPUInput::wrap(int depthIndex, const void* data, const PositionExtentInPixelSpace& region,
                         const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format, uint64_t rowLength) {
    const ImageCPU::tePixelFormat cpuFormat = wrapperFormat(format, depthIndex);
    // The capacity is an int32_t, and 2147483648 would not fit the cast below.
    QOR_CHECK(rowLength <= uint64_t(std::numeric_limits<int32_t>::max()), "rowLength <= INT_MAX");
    // An empty region has no pixels to read, so null is accepted for it.
    if (region.extent.width > 0 && region.extent.height > 0) QOR_ENFORCE_NOT_NULL(data);
    // The image runtime takes the region's width for a capacity 0 wide and refuses a capacity
    // narrower than the region, whose rows would overlap the caller's next ones.
    ScopedPtr<ImageCPU> wrapper(QOR_NEW ImageCPU(cpuFormat, const_cast<void*>(data), region, pixelExtent,
                                                 ExtentInPixelSpace(int32_t(rowLength), region.extent.height)));
    checkReleasable();
    // QorDeleter makes this hold non-releasable: the next load may replace it without a clear, and
    // releaseImageCPU refuses it.
    imageDataPtr_.share(std::shared_ptr<ImageCPU>(wrapper.get(), QorDeleter(), QorAllocator<ImageCPU>()));
    // The shared pointer owns the wrapper now; without this the ScopedPtr would delete it a second
    // time.
    wrapper.release();
    bBufferChanged_ = true;
}

void ImageCPUInput::load8BitUnsignedImageData(const uint8_t* data, const PositionExtentInPixelSpace& region,
                                              const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                              uint64_t rowLength) {
    wrap(0, data, region, pixelExtent, format, rowLength);
}

void ImageCPUInput::load16BitUnsignedImageData(const uint16_t* data, const PositionExtentInPixelSpace& region,
                                               const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                               uint64_t rowLength) {
    wrap(1, data, region, pixelExtent, format, rowLength);
}

void ImageCPUInput::load32BitFloatImageData(const float* data, const PositionExtentInPixelSpace& region,
                                            const PixelExtentInWorldSpace& pixelExtent, tePixelFormat format,
                                            uint64_t rowLength) {
    wrap(2, data, region, pixelExtent, format, rowLength);
}

void ImageCPUInput::load16BitFloatImageData(const uint16_t*, const PositionExtentInPixelSpace&,
                                            const PixelExtentInWorldSpace&, tePixelFormat, uint64_t) {
    QOR_THROW("load16BitFloatImageData not supported for the CPU input connector");
}

}  // namespace Qor
