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
    // The image made for this render is zeroed row by row in the slices, around the columns they
    // copy, instead of whole before them: each row is then written once, while in the cache.
    bool bZeroInSlices_ = false;
};

}  // namespace Qor
