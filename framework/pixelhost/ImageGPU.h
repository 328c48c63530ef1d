// Images held in an OpenGL 2D texture taken from the current context's texture pool and given
// back to it when the image dies; and the scoped texture-binding guard of images and uploads.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "framework/pixelhost/ImageBase.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

class StateObject {
public:
    virtual ~StateObject() = default;
};

// Binds a texture to its target for a scope and binds back the texture bound there before,
// also when an exception leaves the scope.
template <typename T>
class ScopedTextureBindRestore : public StateObject {
public:
    explicit ScopedTextureBindRestore(const T& texture)
        : previous_(texture.getBoundID()), target_(texture.target()) {
        glBindTexture(target_, texture.objectID());
    }
    ~ScopedTextureBindRestore() override { glBindTexture(target_, previous_); }
    ScopedTextureBindRestore(const ScopedTextureBindRestore&) = delete;
    ScopedTextureBindRestore& operator=(const ScopedTextureBindRestore&) = delete;

private:
    GLuint previous_;
    GLenum target_;
};

class ImageGPU : public ImageBase {
public:
    enum tePixelFormat : uint32_t {
        PIXEL_FORMAT_RGBA8 = 0, PIXEL_FORMAT_RGBA16, PIXEL_FORMAT_RGBA16F, PIXEL_FORMAT_RGBA32F,
        PIXEL_FORMAT_RGB8, PIXEL_FORMAT_RGB16, PIXEL_FORMAT_RGB16F, PIXEL_FORMAT_RGB32F,
        PIXEL_FORMAT_LUMINANCE8, PIXEL_FORMAT_LUMINANCE16, PIXEL_FORMAT_LUMINANCE16F,
        PIXEL_FORMAT_LUMINANCE32F, PIXEL_FORMAT_LUMINANCE_ALPHA8, PIXEL_FORMAT_LUMINANCE_ALPHA16,
        PIXEL_FORMAT_LUMINANCE_ALPHA16F, PIXEL_FORMAT_LUMINANCE_ALPHA32F, PIXEL_FORMAT_UNDEFINED
    };
    static constexpr int32_t unbound = -1;

    ImageGPU();
    // Takes a texture of the rectangle's size from the current context's pool (larger unless
    // `exactSize`).
    ImageGPU(const PositionExtentInPixelSpace& positionExtent, tePixelFormat format,
             const PixelExtentInWorldSpace& pixelExtent, bool exactSize = false);
    // Adopts the texture; its format follows from the texture's internal format.
    ImageGPU(const PositionExtentInPixelSpace& positionExtent, OGL::Texture2D* pTexture,
             const PixelExtentInWorldSpace& pixelExtent);
    // GPU images are not copied; these raise.
    ImageGPU(const ImageGPU& other);
    ImageGPU& operator=(const ImageGPU& other);
    ~ImageGPU() override;

    // The texture's level-0 size; the extent when the image has no texture.
    ExtentInPixelSpace capacityExtent() const override;
    void doWrite(std::ostream& os) const override;

    OGL::Texture2D* texture() { return pTexture_; }
    const OGL::Texture2D* texture() const { return pTexture_; }
    // Gives the texture to the caller; the image forgets it.
    OGL::Texture2D* release();
    tePixelFormat pixelFormat() const { return ePixelFormat_; }
    int32_t boundTexUnit() const { return nBoundTexUnit_; }

    void bind(uint32_t unit);
    void bindDefault();
    void enable(uint32_t unit) const;
    void disable(uint32_t unit) const;
    void setEnvironment(OGL::TextureUnit::Environment environment) const;
    void setFilter(GLenum first, GLenum second);
    void setWrap(GLenum s, GLenum t);
    void setBorderColor(const float* rgba);

    // Writes pixels from main memory into a rectangle of the image (in the image's pixel space).
    void copyImageData(const PositionExtentInPixelSpace& targetPositionExtent, GLenum format, GLenum type,
                       const void* data, const PixelExtentInWorldSpace& pixelExtent);
    void copyImageData(const uint8_t* data, const PositionExtentInPixelSpace& targetPositionExtent,
                       const PixelExtentInWorldSpace& pixelExtent, GLenum format, GLenum type,
                       uint32_t rowLength);
    // Copies a rectangle of the current read framebuffer into the texture.
    void copyFrameBufferData(const PositionInPixelSpace& texturePosition,
                             const PositionInPixelSpace& framebufferPosition, const ExtentInPixelSpace& extent);
    // Clears the whole texture (slack included) of the current framebuffer when the texture is
    // larger than the image.
    void initializeToTransparentBlack();

    static GLenum PixelFormatQor2GL(tePixelFormat format);
    static tePixelFormat PixelFormatGL2Qor(GLenum format);

    // Kept for older callers; a unit of -1 means the active unit.
    void setEnvironment_DEPRECATED_2_0(GLint mode) const;
    void bind_DEPRECATED_2_0(uint32_t unit = uint32_t(-1)) const;
    void enable_DEPRECATED_2_0(uint32_t unit = uint32_t(-1)) const;
    void disable_DEPRECATED_2_0(uint32_t unit = uint32_t(-1)) const;
    void unbind_DEPRECATED_2_0() const;

private:
    OGL::Texture2D& checkedTexture() const;

    OGL::Texture2D* pTexture_ = nullptr;
    tePixelFormat ePixelFormat_ = PIXEL_FORMAT_UNDEFINED;
    int32_t nBoundTexUnit_ = unbound;
};

std::ostream& operator<<(std::ostream& os, ImageGPU::tePixelFormat format);
// A named world-space region: the name, a blank, the region.
std::ostream& operator<<(std::ostream& os, const std::pair<const std::string, PositionExtentInWorldSpace>& region);
// Each region so, followed by a line break, in key order.
std::ostream& operator<<(std::ostream& os, const std::map<std::string, PositionExtentInWorldSpace>& regions);

}  // namespace Qor
