// The padded float layout that compiled CPU kernels read: 32-bit float channels, interleaved,
// memory starting on a 64-byte boundary and every row a multiple of 64 bytes (192 for three
// channels). Conversions from and to the integer and float CPU formats.
#pragma once

#include "framework/pixelhost/ImageCPU.h"

namespace Qor::Pixelhost {

// Conversions write a destination image of at least this many bytes (the size of the
// highest-level data cache the first processor has, as the kernel lists it) with streaming
// stores: such an image cannot stay in the caches until its reader comes, and streaming stores
// do not read each destination line before they overwrite it. The results are the same either
// way. Tests set a smaller size to reach that path with small images.
uint64_t streamingStoreBytes();
void setStreamingStoreBytes(uint64_t bytes);

// The float format of a channel count: 1 -> LUMINANCE32F, 2 -> LUMINANCE_ALPHA32F, 3 -> RGB32F,
// 4 -> RGBA32F.
ImageCPU::tePixelFormat simdFloatFormat(int channels);

// New images in the layout (memory not cleared); the caller owns them (tagged delete).
ImageCPU* getBlankSIMDOptimized32FFormat(int channels, const ExtentInPixelSpace& extent,
                                         const PixelExtentInWorldSpace& pixelExtent,
                                         const PositionInPixelSpace& position);
ImageCPU* getBlankSIMDOptimized32FFormat(ImageCPU::tePixelFormat format, const ExtentInPixelSpace& extent,
                                         const PixelExtentInWorldSpace& pixelExtent,
                                         const PositionInPixelSpace& position);
ImageCPU* getBlankSIMDOptimized32FFormat(const ImageCPU& like);

// Converts [beginX, endX) x [beginY, endY) (absolute pixel coordinates) of the input into the
// same pixels of the output, which is in the layout. 8-bit channels become b / 255 (as b times
// the float nearest 1/255), 16-bit channels v / 32768, floats are copied.
void convertImageToSIMDOptimized32FFormat(const ImageCPU& inputImage, ImageCPU* pOutputImage,
                                          int beginX, int endX, int beginY, int endY);
void convertImageToSIMDOptimized32FFormat(const ImageCPU& inputImage, ImageCPU* pOutputImage);
ImageCPU* convertImageToSIMDOptimized32FFormat(const ImageCPU& inputImage);

// The reverse: 8-bit channels get f x 255 rounded to nearest (ties to even) and limited to
// 0..255, 16-bit channels f x 32768 the same way limited to 0..32768; NaN gives 0.
void convertImageFromSIMDOptimized32FFormat(const ImageCPU& inputImage, ImageCPU* pOutputImage,
                                            int beginX, int endX, int beginY, int endY);
void convertImageFromSIMDOptimized32FFormat(const ImageCPU& inputImage, ImageCPU* pOutputImage);
ImageCPU* convertImageFromSIMDOptimized32FFormat(const ImageCPU& inputImage,
                                                 ImageCPU::tePixelFormat format);

}  // namespace Qor::Pixelhost
