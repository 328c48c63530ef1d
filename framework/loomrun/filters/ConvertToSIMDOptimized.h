// Converts an ordinary CPU image (8-bit, 16-bit or float channels) into the padded 32-bit float
// layout that CPU-compiled kernels read (SIMDOptimizedFormat.h), row slices on task threads.
#pragma once

#include <cstdint>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class ConvertToSIMDOptimized : public ImageFilter {
public:
    ConvertToSIMDOptimized();
    ~ConvertToSIMDOptimized() override;

    void processSlice(uint64_t begin, uint64_t end) override;
    void allocateOutputImage() override;

private:
    Tidewire::ConstInput<ImageCPU>* pInput_ = nullptr;
    Tidewire::ConstOutput<ImageCPU>* pOutput_ = nullptr;
    // First output pixel column of the compute region.
    int32_t beginX_ = 0;
};

}  // namespace Qor
