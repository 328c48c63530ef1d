// A CPU image filter that converts scaled Lab (L*, a*, b* divided by 100, D65 white) back into sRGB-encoded RGB(A), pixel by pixel in single precision, in row slices
// on the controller's task threads. Alpha passes unchanged; the output is limited to [0, 1] in
// its format, so negative Lab components are stored as 0. The input must be one of the pixel
// reader's formats (BGR, BGRA, RGB, RGBA in 8 bits, half or float), else "Invalid input image
// type".
#pragma once

#include <cstdint>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class LABToRGBCPU : public ImageFilter {
public:
    LABToRGBCPU();
    ~LABToRGBCPU() override;

    // Converts the rows [begin, end) of the compute region, reading and writing each image at
    // the pixels the region names.
    void processSlice(uint64_t begin, uint64_t end) override;

private:
    Tidewire::ConstInput<ImageCPU> o_InputImage;
    Tidewire::ConstOutput<ImageCPU> o_OutputImage;
};

}  // namespace Qor
