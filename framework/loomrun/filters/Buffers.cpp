/*
 * Instantiates the image buffer template for GPU and CPU images in this one translation unit and
 * ties each subclass to its target platform.
 */
#include "framework/loomrun/filters/BufferCPU.h"
#include "framework/loomrun/filters/BufferGPU.h"

namespace Qor {

template class ImageBuffer<ImageGPU>;
template class ImageBuffer<ImageCPU>;

BufferGPU::BufferGPU() : ImageBuffer<ImageGPU>("BufferGPU", TARGET_PLATFORM_GPU) {}
BufferGPU::~BufferGPU() = default;

BufferCPU::BufferCPU(const char* name) : ImageBuffer<ImageCPU>(name, TARGET_PLATFORM_CPU) {}
BufferCPU::~BufferCPU() = default;

}  // namespace Qor
