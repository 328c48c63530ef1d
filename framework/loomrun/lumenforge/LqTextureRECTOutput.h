// The sink of the photo editor's display pipeline for rectangle textures: as LqTexture2DOutput,
// into the host's rectangle texture.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

class LqTextureRECTOutput : public ImageFilter {
public:
    LqTextureRECTOutput();
    ~LqTextureRECTOutput() override;

    void setOutputTexture(OGL::TextureRECT* texture) { outputTexture_ = texture; }
    OGL::TextureRECT* outputTexture() const { return outputTexture_; }
    // Framebuffer objects and rectangle textures are supported.
    bool willRunInHardware() override;

protected:
    void internalProcess() override;

private:
    // Read-only: the sink only reads its input, which may be a source's own image (a chain of
    // source and sink alone), which a writable input would have to copy.
    Tidewire::ConstInput<ImageGPU> o_InputImage;
    OGL::TextureRECT* outputTexture_ = nullptr;
};

}  // namespace Qor
