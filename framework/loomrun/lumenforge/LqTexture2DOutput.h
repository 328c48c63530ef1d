// The sink of the photo editor's display pipeline for 2D textures: each run clears the host's
// texture to transparent black and draws the input image's pixels at the compute region into
// the same pixels of the host's texture.
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

class LqTexture2DOutput : public ImageFilter {
public:
    LqTexture2DOutput();
    ~LqTexture2DOutput() override;

    // The host's target texture (not owned); set before every run.
    void setOutputTexture(OGL::Texture2D* texture) { outputTexture_ = texture; }
    OGL::Texture2D* outputTexture() const { return outputTexture_; }
    // Framebuffer objects and 2D textures are supported.
    bool willRunInHardware() override;

protected:
    // InternalException "Enforce outputTexture_ != NULL" without a target, before any GL call.
    void internalProcess() override;

private:
    // Read-only: the sink only reads its input, which may be a source's own image (a chain of
    // source and sink alone), which a writable input would have to copy.
    Tidewire::ConstInput<ImageGPU> o_InputImage;
    OGL::Texture2D* outputTexture_ = nullptr;
};

}  // namespace Qor
