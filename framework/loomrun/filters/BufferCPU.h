// A buffer of CPU images (see ImageBuffer).
#pragma once

#include "framework/loomrun/filters/ImageBuffer.h"
#include "framework/pixelhost/ImageCPU.h"

namespace Qor {

class BufferCPU : public ImageBuffer<ImageCPU> {
public:
    explicit BufferCPU(const char* name = "BufferCPU");
    ~BufferCPU() override;
};

}  // namespace Qor
