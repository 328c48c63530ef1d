// Converts an image in the padded 32-bit float layout back into an ordinary CPU image of the
// node's precision (8-bit unless its "OutputPrecisionHint" says otherwise), row slices on task
// threads.
#pragma once

#include <cstdint>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/tidewire/TypedConnectors.h"

namespace Qor {

class ConvertFromSIMDOptimized : public ImageFilter {
public:
    ConvertFromSIMDOptimized();
    ~ConvertFromSIMDOptimized() override;

    void processSlice(uint64_t begin, uint64_t end) override;
    void prepareForRender() override;
    void allocateOutputImage() override;

private:
    Tidewire::ConstInput<ImageCPU>* pInput_ = nullptr;
    Tidewire::ConstOutput<ImageCPU>* pOutput_ = nullptr;
    // The output image of the current run, taken in prepareForRender (not owned).
    ImageCPU* pOutputImage_ = nullptr;
    int32_t beginX_ = 0;
};

}  // namespace Qor
