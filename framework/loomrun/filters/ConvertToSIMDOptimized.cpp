/*
 * Packs an ordinary CPU image into the padded 32-bit float layout. allocateOutputImage works out
 * the pixel rectangle and picks the target: the host's bound image, the one already held, or a new
 * blank one. It also decides who clears a new image, itself or the slices, and records that in
 * bZeroInSlices_. processSlice relies on these results, so it must run after the allocation.
 */
#include "framework/loomrun/filters/ConvertToSIMDOptimized.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

namespace {

// The CPU format of a channel count and precision; the converter only takes its channel count,
// which the image runtime refuses for the half-float formats.
ImageCPU::tePixelFormat formatFor(uint64_t channels, ImageFilter::teOutputPrecisionHint hint) {
    // Rows go by channel count less one, columns by precision in the order 8, 16, 16F, 32F. The
    // columns are indexed with the enumeration's value, so its order and this table must change
    // together.
    static constexpr ImageCPU::tePixelFormat kFormats[4][4] = {
        {ImageCPU::PIXEL_FORMAT_LUMINANCE8, ImageCPU::PIXEL_FORMAT_LUMINANCE16, ImageCPU::PIXEL_FORMAT_LUMINANCE16F,
         ImageCPU::PIXEL_FORMAT_LUMINANCE32F},
        {ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA8, ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16,
         ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA16F, ImageCPU::PIXEL_FORMAT_LUMINANCE_ALPHA32F},
        {ImageCPU::PIXEL_FORMAT_RGB8, ImageCPU::PIXEL_FORMAT_RGB16, ImageCPU::PIXEL_FORMAT_RGB16F,
         ImageCPU::PIXEL_FORMAT_RGB32F},
        {ImageCPU::PIXEL_FORMAT_RGBA8, ImageCPU::PIXEL_FORMAT_RGBA16, ImageCPU::PIXEL_FORMAT_RGBA16F,
         ImageCPU::PIXEL_FORMAT_RGBA32F},
    };
    // Checked before the subtraction below: channels is unsigned, so 0 would wrap round to a huge
    // index.
    if (channels < 1 || channels > 4)
        QOR_THROW(std::string("Not implemented: ") + "pixelFormat not supported in ImageFilter::allocateOutputImage()");
    if (hint < ImageFilter::OUTPUT_PRECISION_8 || hint > ImageFilter::OUTPUT_PRECISION_32F)
        QOR_THROW(std::string("Not implemented: ") + "Data type not supported in ImageFilter::allocateOutputImage()");
    return kFormats[channels - 1][hint];
}

}  // namespace

ConvertToSIMDOptimized::ConvertToSIMDOptimized() : ImageFilter("ConvertToSIMDOptimized", OUTPUT_PRECISION_UNSPECIFIED) {
    pInput_ = QOR_NEW Tidewire::ConstInput<ImageCPU>(QorString("input"), this);
    addImageInput(pInput_);
    pOutput_ = QOR_NEW Tidewire::ConstOutput<ImageCPU>(QorString("output"), this);
    setImageOutput(pOutput_);
    eInputTargetPlatform_ = TARGET_PLATFORM_CPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_CPU;
}

ConvertToSIMDOptimized::~ConvertToSIMDOptimized() {
    deleteTagged(pInput_);
    deleteTagged(pOutput_);
}

void ConvertToSIMDOptimized::allocateOutputImage() {
    const PositionExtentInWorldSpace region = computeRegionParameter()->value();
    PixelExtentInWorldSpace pe;
    {
        const auto& outputs = spPixelExtentSet()->outputImages;
        const auto it = outputs.find(std::string(pOutput_->name().c_str()));
        if (it != outputs.end()) pe = it->second;
    }
    // The start is rounded down and the end up, so pixels the region only partly covers are
    // included. With a pixel width of 1, x = 1.5 and width 3 give columns 1 to 5, end excluded,
    // hence 4 columns rather than 3.
    beginX_ = int32_t(std::floor(region.position().x / pe.width));
    const int32_t endX = int32_t(std::ceil((region.position().x + region.extent().width) / pe.width));
    const int32_t beginY = int32_t(std::floor(region.position().y / pe.height));
    const int32_t endY = int32_t(std::ceil((region.position().y + region.extent().height) / pe.height));
    outputPixelRegion_ = worldToPixelSpace(region, pe);

    // Cleared before the early returns below, so the slices zero nothing in a bound or already
    // held image; what the copy does not write there keeps its old content.
    bZeroInSlices_ = false;
    if (pOutput_->bound()) {
        // The host's image, every run; never freed here.
        QOR_CHECK(!pOutput_->dataHolder().empty(), "the bound output holds an ImageCPU");
        resultCPU_ = pOutput_->dataHolder().sharedPointer();
        return;
    }
    // Without a bound output, an image already held is written into again rather than allocated
    // anew.
    if (resultCPU_ != nullptr) return;

    ImageCPU::tePixelFormat format = ImageCPU::PIXEL_FORMAT_UNDEFINED;
    if (getImageDescInfoFromSource()) {
        // When the description comes from the source but the input holds no data, the format stays
        // undefined.
        if (pInput_->hasData()) format = pInput_->dataReference().pixelFormat();
    } else {
        format = formatFor(getNumChannelsOutput(), outputPrecisionHint());
    }
    ImageCPU* image = Pixelhost::getBlankSIMDOptimized32FFormat(
        format, ExtentInPixelSpace(endX - beginX_, endY - beginY), pe, PositionInPixelSpace(beginX_, beginY));
    // The shared pointer takes over the raw pointer, which stays usable below because resultCPU_
    // keeps the image alive. The size test then makes sure that the image has no bytes beyond its
    // rows, since the slices would not clear those.
    resultCPU_ = Tidewire::detail::ownShared(image);
    // The slices cover every row of the new image when the rows to process are its rows (the
    // range checks of the copy keep them inside it); otherwise it is zeroed whole here.
    bZeroInSlices_ = outputPixelRegion_.extent.width > 0 &&
                     outputPixelRegion_.extent.height == image->extent().height &&
                     image->byteSize() == image->rowStride() * uint64_t(image->extent().height);
    if (!bZeroInSlices_) image->initializeToTransparentBlack();
}

void ConvertToSIMDOptimized::processSlice(uint64_t begin, uint64_t end) {
    const ImageCPU& in = pInput_->dataReference();
    QOR_CHECK(resultCPU_ != nullptr, "Enforce spData_.get() != NULL");
    ImageCPU& out = *resultCPU_;
    // The copy starts at the later of the two left edges and is as wide as the narrower image.
    const int x0 = std::max(beginX_, in.position().x);
    const int x1 = x0 + std::min(out.extent().width, in.extent().width);
    const int y0 = std::max(in.position().y, out.position().y);
    if (bZeroInSlices_) {
        // Transparent black in the slice's rows wherever the copy below does not write: left of
        // x0, right of x1 and the row padding. A copy that would leave the image throws there.
        const uint64_t pixelSize = pixelSizeBytes(out.pixelFormat());
        const uint64_t stride = out.rowStride();
        // Columns relative to the image's left edge. For an output 10 wide at x = 0 and an input 6
        // wide at x = 2, x0 is 2 and x1 is 8, so columns 0 to 1 and 8 to 9 are cleared, the latter
        // together with the padding.
        const int64_t left = std::clamp<int64_t>(int64_t(x0) - out.position().x, 0, out.extent().width);
        // The lower bound is left, so the two cleared spans never overlap; the upper bound is the
        // width, which keeps the second length from underflowing.
        const int64_t right = std::clamp<int64_t>(int64_t(x1) - out.position().x, left, out.extent().width);
        for (uint64_t row = begin; row < end && row < uint64_t(out.extent().height); ++row) {
            uint8_t* p = out.pixels() + row * stride;
            std::memset(p, 0, uint64_t(left) * pixelSize);
            std::memset(p + uint64_t(right) * pixelSize, 0, stride - uint64_t(right) * pixelSize);
        }
    }
    Pixelhost::convertImageToSIMDOptimized32FFormat(in, &out, x0, x1, y0 + int(begin), y0 + int(end));
}

}  // namespace Qor
