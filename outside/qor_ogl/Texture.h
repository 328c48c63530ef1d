// OpenGL textures of the layer, the pixel-unpack parameters of uploads and texture units.
//
// The layer numbers OpenGL's internal formats, pixel formats, pixel types, filters and wrap
// modes in its own enumerations; the static conversions map between them and OpenGL.
#pragma once

#include <cstdint>

#include "outside/qor_ogl/Object.h"

namespace Qor::OGL {

class Buffer;

// How client rows are laid out for an upload. Rows are packed (alignment 1); the row length is
// in pixels, 0 meaning the width of the uploaded rectangle.
class PixelUnpackParameters {
public:
    void setRowLength(GLint rowLength) { rowLength_ = rowLength; }
    GLint rowLength() const { return rowLength_; }
    void apply() const;

private:
    GLint rowLength_ = 0;
};

class Texture : public Object {
public:
    // Internal formats. The values from RGBA32F_ARB (38) on are the floating-point formats.
    // Within a channel count, luminance comes before alpha and intensity, so searches in
    // increasing order find luminance for one- and two-channel data.
    enum InternalFormat : uint32_t {
        INTERNALFORMAT_LUMINANCE = 0, INTERNALFORMAT_LUMINANCE4, INTERNALFORMAT_LUMINANCE8,
        INTERNALFORMAT_LUMINANCE12, INTERNALFORMAT_LUMINANCE16, INTERNALFORMAT_ALPHA,
        INTERNALFORMAT_ALPHA4, INTERNALFORMAT_ALPHA8, INTERNALFORMAT_ALPHA12, INTERNALFORMAT_ALPHA16,
        INTERNALFORMAT_LUMINANCE_ALPHA, INTERNALFORMAT_LUMINANCE4_ALPHA4,
        INTERNALFORMAT_LUMINANCE6_ALPHA2, INTERNALFORMAT_LUMINANCE8_ALPHA8,
        INTERNALFORMAT_LUMINANCE12_ALPHA4, INTERNALFORMAT_LUMINANCE12_ALPHA12,
        INTERNALFORMAT_LUMINANCE16_ALPHA16, INTERNALFORMAT_INTENSITY, INTERNALFORMAT_INTENSITY4,
        INTERNALFORMAT_INTENSITY8, INTERNALFORMAT_INTENSITY12, INTERNALFORMAT_INTENSITY16,
        INTERNALFORMAT_R3_G3_B2, INTERNALFORMAT_RGB, INTERNALFORMAT_RGB4, INTERNALFORMAT_RGB5,
        INTERNALFORMAT_RGB8, INTERNALFORMAT_RGB10, INTERNALFORMAT_RGB12, INTERNALFORMAT_RGB16,
        INTERNALFORMAT_RGBA, INTERNALFORMAT_RGBA2, INTERNALFORMAT_RGBA4, INTERNALFORMAT_RGB5_A1,
        INTERNALFORMAT_RGBA8, INTERNALFORMAT_RGB10_A2, INTERNALFORMAT_RGBA12, INTERNALFORMAT_RGBA16,
        INTERNALFORMAT_RGBA32F_ARB = 38, INTERNALFORMAT_RGB32F_ARB, INTERNALFORMAT_LUMINANCE32F_ARB,
        INTERNALFORMAT_LUMINANCE_ALPHA32F_ARB, INTERNALFORMAT_ALPHA32F_ARB,
        INTERNALFORMAT_INTENSITY32F_ARB, INTERNALFORMAT_RGBA16F_ARB, INTERNALFORMAT_RGB16F_ARB,
        INTERNALFORMAT_LUMINANCE16F_ARB, INTERNALFORMAT_LUMINANCE_ALPHA16F_ARB,
        INTERNALFORMAT_ALPHA16F_ARB, INTERNALFORMAT_INTENSITY16F_ARB,
        INTERNALFORMAT_COUNT  // 50
    };
    // Pixel formats of client memory: 5 RGB, 6 BGR, 7 RGBA, 8 BGRA, 9 luminance, 10
    // luminance-alpha are the numbers the image libraries pass.
    enum Format : uint32_t {
        FORMAT_RED = 0, FORMAT_GREEN, FORMAT_BLUE, FORMAT_ALPHA, FORMAT_RG, FORMAT_RGB = 5,
        FORMAT_BGR = 6, FORMAT_RGBA = 7, FORMAT_BGRA = 8, FORMAT_LUMINANCE = 9,
        FORMAT_LUMINANCE_ALPHA = 10, FORMAT_COUNT
    };
    // Pixel types of client memory. FLOAT (7) and HALF_FLOAT (20) are the floating-point ones.
    enum Type : uint32_t {
        TYPE_UNSIGNED_BYTE = 0, TYPE_BYTE = 1, TYPE_BITMAP = 2, TYPE_UNSIGNED_SHORT = 3,
        TYPE_SHORT = 4, TYPE_UNSIGNED_INT = 5, TYPE_INT = 6, TYPE_FLOAT = 7,
        TYPE_UNSIGNED_SHORT_4_4_4_4 = 8, TYPE_UNSIGNED_SHORT_5_5_5_1 = 9,
        TYPE_UNSIGNED_INT_8_8_8_8 = 10, TYPE_UNSIGNED_INT_10_10_10_2 = 11,
        TYPE_UNSIGNED_SHORT_5_6_5 = 12, TYPE_UNSIGNED_SHORT_5_6_5_REV = 13,
        TYPE_UNSIGNED_SHORT_4_4_4_4_REV = 14, TYPE_UNSIGNED_INT_8_8_8_8_REV = 15,
        TYPE_UNSIGNED_BYTE_3_3_2 = 16, TYPE_UNSIGNED_BYTE_2_3_3_REV = 17,
        TYPE_UNSIGNED_SHORT_1_5_5_5_REV = 18, TYPE_UNSIGNED_INT_2_10_10_10_REV = 19,
        TYPE_HALF_FLOAT = 20, TYPE_COUNT
    };
    enum Filter : uint32_t {
        FILTER_NEAREST = 0, FILTER_LINEAR, FILTER_NEAREST_MIPMAP_NEAREST,
        FILTER_LINEAR_MIPMAP_NEAREST, FILTER_NEAREST_MIPMAP_LINEAR, FILTER_LINEAR_MIPMAP_LINEAR
    };
    // Wrap modes: 1 never wraps around (the edge texels repeat outwards), 2 reads the border
    // colour outside the texture.
    enum WrapMode : uint32_t {
        WRAP_CLAMP = 0, WRAP_CLAMP_TO_EDGE = 1, WRAP_CLAMP_TO_BORDER = 2, WRAP_REPEAT = 3,
        WRAP_MIRRORED_REPEAT = 4
    };
    // Texture targets.
    enum Target : uint32_t { TARGET_1D = 0, TARGET_2D, TARGET_3D, TARGET_RECT, TARGET_COUNT };

    ~Texture() override;

    // Sizes of a mipmap level (level 0 is the texture as made).
    GLsizei width(int level = 0) const;
    GLsizei height(int level = 0) const;
    virtual GLsizei depth(int level = 0) const;
    InternalFormat format() const { return format_; }
    // Bytes of level 0.
    uint64_t sizeInBytes() const;
    void setFilter(Filter minification, Filter magnification);
    void setBorderColor(const float* rgba);

    // Bytes of a texture of that format and size (one level).
    static uint64_t SizeInBytes(InternalFormat format, uint32_t width, uint32_t height, uint32_t depth);
    static uint32_t Channels(InternalFormat format);
    static uint32_t Channels(Format format);
    static bool isFloat(InternalFormat format) { return format >= INTERNALFORMAT_RGBA32F_ARB; }

    // Conversions; numbers outside the enumerations raise ParameterException.
    static GLenum InternalFormat2GL(InternalFormat format);
    static InternalFormat GL2InternalFormat(GLenum format);
    static GLenum Format2GL(Format format);
    static Format GL2Format(GLenum format);
    static GLenum Type2GL(Type type);
    static Type GL2Type(GLenum type);
    static GLenum Filter2GL(Filter filter);
    static Filter GL2Filter(GLenum filter);
    static GLenum WrapMode2GL(WrapMode mode);
    static WrapMode GL2WrapMode(GLenum mode);
    static GLenum Target2GL(Target target);
    static Target GL2Target(GLenum target);

protected:
    // Creates the texture in the current context (binding restored afterwards). `data`, when
    // given, holds level 0 in the format's natural client layout (see naturalFormat/Type).
    Texture(GLenum target, InternalFormat format, GLsizei width, GLsizei height, GLsizei depth,
            bool mipmapped, const void* data);
    // Client layout that matches the internal format's texels byte for byte.
    static GLenum naturalFormat(InternalFormat format);
    static GLenum naturalType(InternalFormat format);

    InternalFormat format_;
    GLsizei width_, height_, depth_;
};

// Textures of two dimensions: the ones the framework uploads into and renders to.
class Texture2 : public Texture {
public:
    void setWrap(WrapMode s, WrapMode t);
    // Writes a rectangle of a level from client memory. The texture must be bound to its target.
    void subImage(GLint level, GLint x, GLint y, GLsizei width, GLsizei height, Format format,
                  Type type, const void* data, const PixelUnpackParameters& unpack);
    // The same from a pixel-unpack buffer, reading at `offset`; binds the buffer and leaves it bound.
    void subImage(GLint level, GLint x, GLint y, GLsizei width, GLsizei height, Format format,
                  Type type, const Buffer& buffer, uint64_t offset, const PixelUnpackParameters& unpack);
    // Copies a rectangle of the current read framebuffer into a level. The texture must be bound.
    void copyTexSubImage(GLint level, GLint xOffset, GLint yOffset, GLint x, GLint y,
                         GLsizei width, GLsizei height);

protected:
    using Texture::Texture;
};

// Textures of one dimension (lookup tables).
class Texture1 : public Texture {
public:
    void setWrap(WrapMode s);
    // Writes a range of texels of a level from client memory. The texture must be bound.
    void subImage(GLint level, GLint x, GLsizei width, Format format, Type type, const void* data);

protected:
    using Texture::Texture;
};

class Texture1D : public Texture1 {
public:
    Texture1D(InternalFormat format, GLsizei width, bool mipmapped);
};

class Texture2D : public Texture2 {
public:
    Texture2D(InternalFormat format, GLsizei width, GLsizei height, bool mipmapped,
              const void* data = nullptr);
    // True when the current context can hold 2D textures (any context can).
    static bool isSupported();
};

// Textures of three dimensions (colour cubes).
class Texture3 : public Texture {
public:
    void setWrap(WrapMode s, WrapMode t, WrapMode r);
    // Writes a box of texels of a level from client memory. The texture must be bound.
    void subImage(GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height, GLsizei depth,
                  Format format, Type type, const void* data);
    GLsizei depth(int level = 0) const override;

protected:
    using Texture::Texture;
};

class Texture3D : public Texture3 {
public:
    Texture3D(InternalFormat format, GLsizei width, GLsizei height, GLsizei depth, bool mipmapped);
};

// A rectangle texture. With client memory it is filled from that memory when made and keeps
// the address, so the owner can refill and release it (the memory is not owned).
class TextureRECT : public Texture2 {
public:
    TextureRECT(InternalFormat format, GLsizei width, GLsizei height, void* clientMemory = nullptr);
    void* clientMemory() const { return clientMemory_; }
    // True when the current context has rectangle textures.
    static bool isSupported();

private:
    void* clientMemory_;
};

namespace TextureUnit {

enum Environment : uint32_t { ENV_MODULATE = 0, ENV_REPLACE, ENV_DECAL, ENV_BLEND, ENV_ADD };

// One texture unit; each operation makes the unit active first and leaves it active.
class Unit {
public:
    explicit Unit(GLuint unit) : unit_(unit) {}
    GLuint unit() const { return unit_; }
    // Binds the texture to its own target (1D, 2D, 3D or rectangle) on this unit.
    void bind(const Texture& texture) const;
    void bind1DDefault() const;
    void bind2DDefault() const;
    void bind3DDefault() const;
    void bindRECTDefault() const;
    // Fixed-function texturing of one target on this unit.
    void enable1D() const;
    void disable1D() const;
    void enable2D() const;
    void disable2D() const;
    void enable3D() const;
    void disable3D() const;
    void enableRECT() const;
    void disableRECT() const;
    void setEnv(Environment mode) const;
    friend bool operator==(const Unit&, const Unit&) = default;

private:
    void activate() const;
    GLuint unit_;
};

}  // namespace TextureUnit

// The texture unit that texture calls without a unit of their own address.
namespace TextureState {
void setActiveTextureUnit(const TextureUnit::Unit& unit);
TextureUnit::Unit activeTextureUnit();
}  // namespace TextureState

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
