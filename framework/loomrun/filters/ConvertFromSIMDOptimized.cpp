/*
 * Unpacks padded float images into an output image that the base class allocates. The steps build
 * on each other: allocateOutputImage fixes the first column, prepareForRender caches the output
 * pointer, and processSlice then converts its share of the rows using both. The slices only read
 * these members.
 */
#include "framework/loomrun/filters/ConvertFromSIMDOptimized.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/pixelhost/SIMDOptimizedFormat.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

ConvertFromSIMDOptimized::ConvertFromSIMDOptimized() : ImageFilter("ConvertFromSIMDOptimized", OUTPUT_PRECISION_8) {
    pInput_ = QOR_NEW Tidewire::ConstInput<ImageCPU>(QorString("input"), this);
    addImageInput(pInput_);
    pOutput_ = QOR_NEW Tidewire::ConstOutput<ImageCPU>(QorString("output"), this);
    setImageOutput(pOutput_);
    eInputTargetPlatform_ = TARGET_PLATFORM_CPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_CPU;
}

ConvertFromSIMDOptimized::~ConvertFromSIMDOptimized() {
    // The connectors are allocated in the constructor and belong to this class; registering them
    // with the base class does not hand them over.
    deleteTagged(pInput_);
    deleteTagged(pOutput_);
}

void ConvertFromSIMDOptimized::allocateOutputImage() {
    ImageFilter::allocateOutputImage();
    const PositionExtentInWorldSpace region = computeRegionParameter()->value();
    PixelExtentInWorldSpace pe;
    const auto& outputs = spPixelExtentSet()->outputImages;
    const auto it = outputs.find(std::string(pOutput_->name().c_str()));
    if (it != outputs.end()) pe = it->second;
    // Floor rather than a plain cast, so negative positions round outwards: -0.5 with a pixel
    // width of 1 gives column -1, not 0.
    beginX_ = int32_t(std::floor(region.position().x / pe.width));
}

void ConvertFromSIMDOptimized::prepareForRender() {
    ImageFilter::prepareForRender();
    pOutputImage_ = resultCPU_.get();
    QOR_CHECK(pOutputImage_ != nullptr, "pOutputImage_");
}

void ConvertFromSIMDOptimized::processSlice(uint64_t begin, uint64_t end) {
    const ImageCPU& in = pInput_->dataReference();
    QOR_CHECK(resultCPU_ != nullptr, "Enforce spData_.get() != NULL");
    const ImageCPU& out = *resultCPU_;
    const int x0 = std::max(beginX_, out.position().x);
    const int x1 = x0 + std::min(out.extent().width, in.extent().width);
    const int y0 = std::max(in.position().y, out.position().y);
    // Slice bounds count from y0: with y0 = 8, the slice 0 to 16 converts rows 8 up to, but not
    // including, 24.
    Pixelhost::convertImageFromSIMDOptimized32FFormat(in, pOutputImage_, x0, x1, y0 + int(begin), y0 + int(end));
}

}  // namespace Qor
