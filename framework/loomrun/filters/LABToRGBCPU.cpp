/*
 * Wraps convertLABToRGB as a CPU image filter: the constructor declares one CPU image in and one
 * out, and each slice passes its rows to convertImageRows, which holds the pixel loop.
 */
#include "framework/loomrun/filters/LABToRGBCPU.h"

#include "framework/loomrun/filters/LabColor.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

LABToRGBCPU::LABToRGBCPU()
    : ImageFilter("Qor::LABToRGBCPU", OUTPUT_PRECISION_UNSPECIFIED), o_InputImage(QorString("InputImage"), this),
      o_OutputImage(QorString("OutputImage"), this) {
    addImageInput(&o_InputImage);
    setImageOutput(&o_OutputImage);
    eInputTargetPlatform_ = TARGET_PLATFORM_CPU;
    eOutputTargetPlatform_ = TARGET_PLATFORM_CPU;
}

LABToRGBCPU::~LABToRGBCPU() = default;

void LABToRGBCPU::processSlice(uint64_t begin, uint64_t end) {
    const ImageCPU& input = o_InputImage.dataReference();
    // Slices write straight into the result image, so it must exist by now.
    QOR_CHECK(resultCPU_ != nullptr, "Enforce spData_.get() != NULL");
    convertImageRows(input, *resultCPU_, outputPixelRegion_, begin, end, &convertLABToRGB);
}

}  // namespace Qor
