// A buffer of GPU images (see ImageBuffer): the filter-stack facades put one behind the part of
// a stack that did not change.
#pragma once

#include "framework/loomrun/filters/ImageBuffer.h"
#include "framework/pixelhost/ImageGPU.h"

namespace Qor {

class BufferGPU : public ImageBuffer<ImageGPU> {
public:
    BufferGPU();
    ~BufferGPU() override;
    bool willRunInHardware() override { return true; }
};

}  // namespace Qor
