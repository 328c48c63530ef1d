// Uploads the ImageCPU on its input into a new ImageGPU of the same pixel rectangle, and the
// table that says which texture format and pixel transfer an upload of a CPU format uses.
//
// The node must be made, run and destroyed with the graph's OpenGL context current (its upload
// machinery owns buffer objects and textures of that context).
#pragma once

#include <epoxy/gl.h>

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageCPU.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/pixelhost/TextureUpload.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

// For a CPU format: the texture format, OpenGL pixel format and pixel type of its upload.
// 16-bit channels are read as half floats. PIXEL_FORMAT_UNDEFINED raises InternalException
// `!"PIXEL_FORMAT_UNDEFINED"`, the half-float formats and any other value "Not implemented:
// pixelFormat in CPU2GPU::internaProcess()"; nothing is written then.
void MapImageCPUToGPU(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat, GLenum& glFormat,
                      GLenum& glType);
// The same with the OpenGL layer's enumerations. This table also takes the half-float formats
// and refuses the three-, one- and two-channel 16-bit integer formats.
void MapImageCPUToGPU(ImageCPU::tePixelFormat cpuFormat, ImageGPU::tePixelFormat& gpuFormat,
                      OGL::Texture::Format& format, OGL::Texture::Type& type);

class CPU2GPU : public ImageFilter {
public:
    CPU2GPU();
    ~CPU2GPU() override;
    bool willRunInHardware() override { return true; }

protected:
    // A texture of exactly the input's size, filled through the strip upload with the input's
    // own row length (no repacking copy); an input without pixels uploads nothing.
    void internalProcess() override;

private:
    Tidewire::ConstInput<ImageCPU> o_InputImage;
    Tidewire::ConstOutput<ImageGPU> o_OutputImage;
    TextureUpload textureUpload_;
};

}  // namespace Qor
