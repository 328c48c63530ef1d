// The source of the photo editor's display pipeline for rectangle textures: each run copies the
// host's rectangle texture into a pooled 2D texture and emits it as an ImageGPU. The caller sets
// the node's domain of definition (the host image's region) before each run; the image has the
// domain's position and extent, and its texel (x, y) is the host texel at the domain's position
// plus (x, y).
#pragma once

#include "framework/loomrun/nodes/ImageFilter.h"
#include "framework/pixelhost/ImageGPU.h"
#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

class LqTextureRECTInput : public ImageFilter {
public:
    LqTextureRECTInput();
    ~LqTextureRECTInput() override;

    // Arms one run.
    void emit() override { bEmitted_ = false; }
    bool canEmit() const override { return true; }
    // True from the first setInputTexture on.
    bool hasBufferChanged() override { return bBufferChanged_; }
    // Armed, with a texture, and the node's inputs and outputs ready (see Node::isReady).
    bool isReady() const override;
    // The domain of definition the caller set.
    PositionExtentInWorldSpace generated(const InputDODMap& inputDODs) const override;
    bool willRunInHardware() override { return true; }

    // The host's texture (not owned), used by every run until replaced.
    virtual void setInputTexture(OGL::TextureRECT* texture);
    OGL::TextureRECT* inputTexture() const { return pInputTexture_; }

    // The image format a host texture of `format` is copied into; InternalException
    // "Unsupported texture format for the blitpipe" for any format but RGB8, RGBA8, RGB16F,
    // RGBA16F, RGB32F and RGBA32F.
    static ImageGPU::tePixelFormat imageFormatOf(OGL::Texture::InternalFormat format);

protected:
    void internalProcess() override;

private:
    bool bEmitted_ = true;
    bool bBufferChanged_ = false;
    Tidewire::ConstOutput<ImageGPU> o_OutputImage;
    OGL::TextureRECT* pInputTexture_ = nullptr;
};

}  // namespace Qor
