/*
 * Translates the framework's texture enums to OpenGL tokens and back through constant tables, and
 * creates, configures and fills textures of one to three dimensions. The Texture constructor does
 * the allocation for the derived classes and signals an OpenGL failure by an object name of 0.
 * Filter, wrap and border setters bind the texture themselves and restore the earlier binding,
 * whereas the subImage and copy calls work on the texture already bound to the target in the
 * active unit. The unit helpers at the end change the active unit and leave it changed.
 */
#include "outside/qor_ogl/Texture.h"

#include <algorithm>
#include <string>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Buffer.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/TokenName.h"

namespace Qor::OGL {
namespace {

// One row of what the layer knows about an internal format: its token, its sizes, and the client
// format and type the constructor hands to glTexImage.
struct InternalFormatFacts {
    GLenum gl;
    uint32_t channels;
    uint32_t bytesPerTexel;
    GLenum clientFormat;  // client layout that matches a texel byte for byte
    GLenum clientType;
};

// Indexed by Texture::InternalFormat. Formats below a byte per channel count the bytes their
// texels need at least.
constexpr InternalFormatFacts kInternalFormats[] = {
    {GL_LUMINANCE, 1, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE4, 1, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE8, 1, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE12, 1, 2, GL_LUMINANCE, GL_UNSIGNED_SHORT},
    {GL_LUMINANCE16, 1, 2, GL_LUMINANCE, GL_UNSIGNED_SHORT},
    {GL_ALPHA, 1, 1, GL_ALPHA, GL_UNSIGNED_BYTE},
    {GL_ALPHA4, 1, 1, GL_ALPHA, GL_UNSIGNED_BYTE},
    {GL_ALPHA8, 1, 1, GL_ALPHA, GL_UNSIGNED_BYTE},
    {GL_ALPHA12, 1, 2, GL_ALPHA, GL_UNSIGNED_SHORT},
    {GL_ALPHA16, 1, 2, GL_ALPHA, GL_UNSIGNED_SHORT},
    {GL_LUMINANCE_ALPHA, 2, 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE4_ALPHA4, 2, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE6_ALPHA2, 2, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE8_ALPHA8, 2, 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE12_ALPHA4, 2, 2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT},
    {GL_LUMINANCE12_ALPHA12, 2, 3, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT},
    {GL_LUMINANCE16_ALPHA16, 2, 4, GL_LUMINANCE_ALPHA, GL_UNSIGNED_SHORT},
    {GL_INTENSITY, 1, 1, GL_RED, GL_UNSIGNED_BYTE},
    {GL_INTENSITY4, 1, 1, GL_RED, GL_UNSIGNED_BYTE},
    {GL_INTENSITY8, 1, 1, GL_RED, GL_UNSIGNED_BYTE},
    {GL_INTENSITY12, 1, 2, GL_RED, GL_UNSIGNED_SHORT},
    {GL_INTENSITY16, 1, 2, GL_RED, GL_UNSIGNED_SHORT},
    {GL_R3_G3_B2, 3, 1, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGB, 3, 3, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGB4, 3, 2, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGB5, 3, 2, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGB8, 3, 3, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_RGB10, 3, 4, GL_RGB, GL_UNSIGNED_SHORT},
    {GL_RGB12, 3, 5, GL_RGB, GL_UNSIGNED_SHORT},
    {GL_RGB16, 3, 6, GL_RGB, GL_UNSIGNED_SHORT},
    {GL_RGBA, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA2, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA4, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGB5_A1, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA8, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGB10_A2, 4, 4, GL_RGBA, GL_UNSIGNED_SHORT},
    {GL_RGBA12, 4, 6, GL_RGBA, GL_UNSIGNED_SHORT},
    {GL_RGBA16, 4, 8, GL_RGBA, GL_UNSIGNED_SHORT},
    {GL_RGBA32F, 4, 16, GL_RGBA, GL_FLOAT},
    {GL_RGB32F, 3, 12, GL_RGB, GL_FLOAT},
    {GL_LUMINANCE32F_ARB, 1, 4, GL_LUMINANCE, GL_FLOAT},
    {GL_LUMINANCE_ALPHA32F_ARB, 2, 8, GL_LUMINANCE_ALPHA, GL_FLOAT},
    {GL_ALPHA32F_ARB, 1, 4, GL_ALPHA, GL_FLOAT},
    {GL_INTENSITY32F_ARB, 1, 4, GL_RED, GL_FLOAT},
    {GL_RGBA16F, 4, 8, GL_RGBA, GL_HALF_FLOAT},
    {GL_RGB16F, 3, 6, GL_RGB, GL_HALF_FLOAT},
    {GL_LUMINANCE16F_ARB, 1, 2, GL_LUMINANCE, GL_HALF_FLOAT},
    {GL_LUMINANCE_ALPHA16F_ARB, 2, 4, GL_LUMINANCE_ALPHA, GL_HALF_FLOAT},
    {GL_ALPHA16F_ARB, 1, 2, GL_ALPHA, GL_HALF_FLOAT},
    {GL_INTENSITY16F_ARB, 1, 2, GL_RED, GL_HALF_FLOAT},
};
// This catches a missing or surplus row but not two swapped ones: row order has to follow the
// enum.
static_assert(std::size(kInternalFormats) == Texture::INTERNALFORMAT_COUNT);

constexpr GLenum kFormats[] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA, GL_RG, GL_RGB,
                               GL_BGR, GL_RGBA, GL_BGRA, GL_LUMINANCE, GL_LUMINANCE_ALPHA};
// Runs parallel to kFormats, so both change together: GL_RG stands at index 4 and has 2 channels
// here.
constexpr uint32_t kFormatChannels[] = {1, 1, 1, 1, 2, 3, 3, 4, 4, 1, 2};
static_assert(std::size(kFormats) == Texture::FORMAT_COUNT);

// Indexed by Texture::Type; GL2Type turns a token back into its position in this list.
constexpr GLenum kTypes[] = {
    GL_UNSIGNED_BYTE, GL_BYTE, GL_BITMAP, GL_UNSIGNED_SHORT, GL_SHORT, GL_UNSIGNED_INT, GL_INT,
    GL_FLOAT, GL_UNSIGNED_SHORT_4_4_4_4, GL_UNSIGNED_SHORT_5_5_5_1, GL_UNSIGNED_INT_8_8_8_8,
    GL_UNSIGNED_INT_10_10_10_2, GL_UNSIGNED_SHORT_5_6_5, GL_UNSIGNED_SHORT_5_6_5_REV,
    GL_UNSIGNED_SHORT_4_4_4_4_REV, GL_UNSIGNED_INT_8_8_8_8_REV, GL_UNSIGNED_BYTE_3_3_2,
    GL_UNSIGNED_BYTE_2_3_3_REV, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_UNSIGNED_INT_2_10_10_10_REV,
    GL_HALF_FLOAT};
static_assert(std::size(kTypes) == Texture::TYPE_COUNT);

constexpr GLenum kFilters[] = {GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST,
                               GL_LINEAR_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR,
                               GL_LINEAR_MIPMAP_LINEAR};
// Like the filters above, bounded by its own length in the lookups, so a mode beyond the last
// entry raises ParameterException.
constexpr GLenum kWrapModes[] = {GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                 GL_MIRRORED_REPEAT};
constexpr GLenum kTargets[] = {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_RECTANGLE};
static_assert(std::size(kTargets) == Texture::TARGET_COUNT);

// Reports a framework enum value as a number, since a value outside its table has no token to
// name.
[[noreturn]] void invalid(const char* what, uint64_t value) {
    throw ParameterException(__FILE__, __LINE__, std::string("invalid ") + what + " " + std::to_string(value));
}

// The reverse lookup behind most GL2 functions: a linear search whose position is the enum value.
// GL_LINEAR, for instance, is found at index 1 of kFilters. A token that is not in the table
// raises ParameterException with its name.
template <std::size_t N>
uint32_t indexOf(const GLenum (&table)[N], GLenum value, const char* what) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == value) return static_cast<uint32_t>(i);
    throw ParameterException(__FILE__, __LINE__, std::string("invalid ") + what + " " + TokenName(value));
}

// The single bounds check in front of kInternalFormats for lookups by enum; the functions that
// size or describe a format go through it.
const InternalFormatFacts& facts(Texture::InternalFormat format) {
    if (format >= Texture::INTERNALFORMAT_COUNT) invalid("internal format", format);
    return kInternalFormats[format];
}

// Keeps the texture bound while it is set up, then binds back what was bound before.
class BindScope {
public:
    // Reads the binding before replacing it. The target has to be one that Object::bindingOf
    // knows, and the active texture unit must stay the same until the destructor, because bindings
    // belong to a unit.
    BindScope(GLenum target, GLuint id) : target_(target) {
        GLint previous = 0;
        glGetIntegerv(Object::bindingOf(target), &previous);
        previous_ = static_cast<GLuint>(previous);
        glBindTexture(target, id);
    }
    ~BindScope() { glBindTexture(target_, previous_); }

private:
    GLenum target_;
    GLuint previous_;
};

}  // namespace

// Sets the four unpack values together, so leftovers from earlier uploads don't shift the data.
// Alignment 1 means rows follow without padding: a row of 3 RGB byte pixels takes 9 bytes, where
// OpenGL's default of 4 would step 12. A row length of 0 means rows are as long as the upload is
// wide. The values stay set in the context afterwards.
void PixelUnpackParameters::apply() const {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength_);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

GLenum Texture::InternalFormat2GL(InternalFormat format) { return facts(format).gl; }
// Searches the facts table itself, as the tokens there are one field of a row rather than a plain
// array that indexOf could take.
Texture::InternalFormat Texture::GL2InternalFormat(GLenum format) {
    for (uint32_t i = 0; i < INTERNALFORMAT_COUNT; ++i)
        if (kInternalFormats[i].gl == format) return static_cast<InternalFormat>(i);
    throw ParameterException(__FILE__, __LINE__, "invalid internal format " + TokenName(format));
}
GLenum Texture::Format2GL(Format format) {
    if (format >= FORMAT_COUNT) invalid("pixel format", format);
    return kFormats[format];
}
Texture::Format Texture::GL2Format(GLenum format) {
    return static_cast<Format>(indexOf(kFormats, format, "pixel format"));
}
GLenum Texture::Type2GL(Type type) {
    if (type >= TYPE_COUNT) invalid("pixel type", type);
    return kTypes[type];
}
Texture::Type Texture::GL2Type(GLenum type) { return static_cast<Type>(indexOf(kTypes, type, "pixel type")); }
// Checked against the table before indexing, so a value cast from a stray integer throws instead
// of reading past the end.
GLenum Texture::Filter2GL(Filter filter) {
    if (filter >= std::size(kFilters)) invalid("filter", filter);
    return kFilters[filter];
}
Texture::Filter Texture::GL2Filter(GLenum filter) {
    return static_cast<Filter>(indexOf(kFilters, filter, "filter"));
}
GLenum Texture::WrapMode2GL(WrapMode mode) {
    if (mode >= std::size(kWrapModes)) invalid("wrap mode", mode);
    return kWrapModes[mode];
}
Texture::WrapMode Texture::GL2WrapMode(GLenum mode) {
    return static_cast<WrapMode>(indexOf(kWrapModes, mode, "wrap mode"));
}
GLenum Texture::Target2GL(Target target) {
    if (target >= TARGET_COUNT) invalid("texture target", target);
    return kTargets[target];
}
Texture::Target Texture::GL2Target(GLenum target) {
    return static_cast<Target>(indexOf(kTargets, target, "texture target"));
}

uint32_t Texture::Channels(InternalFormat format) { return facts(format).channels; }
uint32_t Texture::Channels(Format format) {
    if (format >= FORMAT_COUNT) invalid("pixel format", format);
    return kFormatChannels[format];
}
// The first factor is widened to 64 bits, so the whole product is computed in 64 bits. A 16384 x
// 16384 GL_RGBA32F texture needs 16 * 268435456 = 4294967296 bytes, which would wrap to 0 in 32
// bits.
uint64_t Texture::SizeInBytes(InternalFormat format, uint32_t width, uint32_t height, uint32_t depth) {
    return uint64_t{facts(format).bytesPerTexel} * width * height * depth;
}
GLenum Texture::naturalFormat(InternalFormat format) { return facts(format).clientFormat; }
GLenum Texture::naturalType(InternalFormat format) { return facts(format).clientType; }

Texture::Texture(GLenum target, InternalFormat format, GLsizei width, GLsizei height, GLsizei depth,
                 bool mipmapped, const void* data)
    : Object(target), format_(format), width_(width), height_(height), depth_(depth) {
    // An unknown format or a negative size throws before a name is generated, so there is no
    // texture to release.
    const InternalFormatFacts& f = facts(format);
    QOR_CHECK(width >= 0 && height >= 0 && depth >= 0, "texture sizes must not be negative");
    glGenTextures(1, &id_);
    if (id_ == 0) return;  // callers test objectID
    BindScope bound(target, id_);
    // Drops errors left by earlier calls; otherwise the check at the end would blame them on this
    // texture and delete it.
    while (glGetError() != GL_NO_ERROR) {
    }
    // The initial data is read as tightly packed rows, whatever unpack settings an earlier upload
    // left behind.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Without mipmaps the default minification filter would leave the texture incomplete.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, mipmapped ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    switch (target) {
    case GL_TEXTURE_1D:
        glTexImage1D(target, 0, f.gl, width, 0, f.clientFormat, f.clientType, data);
        break;
    case GL_TEXTURE_3D:
        glTexImage3D(target, 0, f.gl, width, height, depth, 0, f.clientFormat, f.clientType, data);
        break;
    // Plain 2D and rectangle textures share this call. With null data the storage is allocated and
    // its contents are undefined.
    default:
        glTexImage2D(target, 0, f.gl, width, height, 0, f.clientFormat, f.clientType, data);
        break;
    }
    // Rectangle textures have no mipmap levels; the call would raise an error, and the check below
    // would then discard a good texture.
    if (mipmapped && target != GL_TEXTURE_RECTANGLE) glGenerateMipmap(target);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        // Deleting the bound texture resets the binding to 0, after which BindScope puts the
        // earlier texture back. The cleared id_ tells callers of the failure and keeps the
        // destructor from deleting again.
        glDeleteTextures(1, &id_);
        id_ = 0;
    }
}

Texture::~Texture() {
    // Outside its share group the name is left alone; the group releases it when it ends.
    if (id_ != 0 && mayDeleteHere()) glDeleteTextures(1, &id_);
}

// Level 0 is the texture as made (a size of 0 stays 0); smaller levels halve down to 1.
GLsizei Texture::width(int level) const { return level == 0 ? width_ : std::max(1, width_ >> level); }
// A 1D texture has one row at each level. Otherwise a height of 5 gives 5, 2, 1 and then stays at
// 1 for higher levels.
GLsizei Texture::height(int level) const {
    if (target_ == GL_TEXTURE_1D) return 1;
    return level == 0 ? height_ : std::max(1, height_ >> level);
}
// One layer whatever the level; Texture3 has its own version that halves.
GLsizei Texture::depth(int) const { return 1; }

// Counts level 0 alone, without mipmaps. The casts keep the values because the constructor refuses
// negative sizes.
uint64_t Texture::sizeInBytes() const {
    return SizeInBytes(format_, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_),
                       static_cast<uint32_t>(depth_));
}

// Both values are translated before anything is bound, so an invalid one throws with the texture
// unchanged. A minification filter that uses mipmaps needs the smaller levels to exist, or the
// texture is incomplete and can't be sampled properly.
void Texture::setFilter(Filter minification, Filter magnification) {
    const GLenum minGL = Filter2GL(minification), magGL = Filter2GL(magnification);
    BindScope bound(target_, id_);
    glTexParameteri(target_, GL_TEXTURE_MIN_FILTER, minGL);
    glTexParameteri(target_, GL_TEXTURE_MAG_FILTER, magGL);
}

// Reads four floats from `rgba`. The colour shows where the wrap mode lets sampling reach the
// border, as GL_CLAMP_TO_BORDER does.
void Texture::setBorderColor(const float* rgba) {
    BindScope bound(target_, id_);
    glTexParameterfv(target_, GL_TEXTURE_BORDER_COLOR, rgba);
}

// Translation comes first here too, so a bad `t` can't leave `s` already changed.
void Texture2::setWrap(WrapMode s, WrapMode t) {
    const GLenum sGL = WrapMode2GL(s), tGL = WrapMode2GL(t);
    BindScope bound(target_, id_);
    glTexParameteri(target_, GL_TEXTURE_WRAP_S, sGL);
    glTexParameteri(target_, GL_TEXTURE_WRAP_T, tGL);
}

// Binds nothing: this texture must be bound to its target in the active unit. While a pixel unpack
// buffer is bound, OpenGL takes `data` as an offset into that buffer instead of an address.
void Texture2::subImage(GLint level, GLint x, GLint y, GLsizei width, GLsizei height, Format format,
                        Type type, const void* data, const PixelUnpackParameters& unpack) {
    const GLenum formatGL = Format2GL(format), typeGL = Type2GL(type);
    unpack.apply();
    glTexSubImage2D(target_, level, x, y, width, height, formatGL, typeGL, data);
}

void Texture2::subImage(GLint level, GLint x, GLint y, GLsizei width, GLsizei height, Format format,
                        Type type, const Buffer& buffer, uint64_t offset,
                        const PixelUnpackParameters& unpack) {
    const GLenum formatGL = Format2GL(format), typeGL = Type2GL(type);
    // The buffer has to be bound before the upload, since that is what makes OpenGL read the last
    // argument as a byte offset: an offset of 256 travels as a pointer of value 256. Nothing here
    // unbinds it, so a later upload from client memory has to unbind it first.
    buffer.bind();
    unpack.apply();
    glTexSubImage2D(target_, level, x, y, width, height, formatGL, typeGL,
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(offset)));
}

// Copies from the framebuffer bound for reading: `x` and `y` are the corner there, `xOffset` and
// `yOffset` the place in this texture, which must be bound.
void Texture2::copyTexSubImage(GLint level, GLint xOffset, GLint yOffset, GLint x, GLint y,
                               GLsizei width, GLsizei height) {
    glCopyTexSubImage2D(target_, level, xOffset, yOffset, x, y, width, height);
}

void Texture1::setWrap(WrapMode s) {
    const GLenum sGL = WrapMode2GL(s);
    BindScope bound(target_, id_);
    glTexParameteri(target_, GL_TEXTURE_WRAP_S, sGL);
}

// Takes no unpack parameters and applies default ones, so the caller's row is read from its first
// pixel. The texture must already be bound.
void Texture1::subImage(GLint level, GLint x, GLsizei width, Format format, Type type, const void* data) {
    const GLenum formatGL = Format2GL(format), typeGL = Type2GL(type);
    PixelUnpackParameters().apply();
    glTexSubImage1D(target_, level, x, width, formatGL, typeGL, data);
}

// Height and depth are passed as 1, not 0, so that sizeInBytes multiplies to the row's real size.
Texture1D::Texture1D(InternalFormat format, GLsizei width, bool mipmapped)
    : Texture1(GL_TEXTURE_1D, format, width, 1, 1, mipmapped, nullptr) {}

Texture2D::Texture2D(InternalFormat format, GLsizei width, GLsizei height, bool mipmapped,
                     const void* data)
    : Texture2(GL_TEXTURE_2D, format, width, height, 1, mipmapped, data) {}

bool Texture2D::isSupported() { return Context::currentHandle() != EGL_NO_CONTEXT; }

void Texture3::setWrap(WrapMode s, WrapMode t, WrapMode r) {
    const GLenum sGL = WrapMode2GL(s), tGL = WrapMode2GL(t), rGL = WrapMode2GL(r);
    BindScope bound(target_, id_);
    glTexParameteri(target_, GL_TEXTURE_WRAP_S, sGL);
    glTexParameteri(target_, GL_TEXTURE_WRAP_T, tGL);
    glTexParameteri(target_, GL_TEXTURE_WRAP_R, rGL);
}

// Rows and slices have to be tightly packed, as default unpack parameters are applied. Like the
// other uploads, it expects the texture to be bound.
void Texture3::subImage(GLint level, GLint x, GLint y, GLint z, GLsizei width, GLsizei height,
                        GLsizei depth, Format format, Type type, const void* data) {
    const GLenum formatGL = Format2GL(format), typeGL = Type2GL(type);
    PixelUnpackParameters().apply();
    glTexSubImage3D(target_, level, x, y, z, width, height, depth, formatGL, typeGL, data);
}

// Slices halve along with width and height: a depth of 8 is 2 at level 2 and 1 from level 3 on.
GLsizei Texture3::depth(int level) const { return level == 0 ? depth_ : std::max(1, depth_ >> level); }

Texture3D::Texture3D(InternalFormat format, GLsizei width, GLsizei height, GLsizei depth,
                     bool mipmapped)
    : Texture3(GL_TEXTURE_3D, format, width, height, depth, mipmapped, nullptr) {}

// The pointer serves twice: the base constructor uploads from it, and the object then remembers
// it. Mipmaps are off, as this target has none.
TextureRECT::TextureRECT(InternalFormat format, GLsizei width, GLsizei height, void* clientMemory)
    : Texture2(GL_TEXTURE_RECTANGLE, format, width, height, 1, false, clientMemory),
      clientMemory_(clientMemory) {}

// Rectangle textures are part of OpenGL from version 3.1, read as 31; older contexts need the
// extension.
bool TextureRECT::isSupported() {
    if (Context::currentHandle() == EGL_NO_CONTEXT) return false;
    return epoxy_gl_version() >= 31 || epoxy_has_gl_extension("GL_ARB_texture_rectangle");
}

namespace TextureUnit {

// The unit tokens are consecutive, so unit 3 gives GL_TEXTURE3.
void Unit::activate() const { glActiveTexture(GL_TEXTURE0 + unit_); }

// The unit has to be activated first, because glBindTexture acts on the active one.
void Unit::bind(const Texture& texture) const {
    activate();
    glBindTexture(texture.target(), texture.objectID());
}

// Generates three methods for each target, with the suffix pasted into their names: 2D yields
// bind2DDefault, enable2D and disable2D. Binding 0 selects the target's default texture. Enable
// and disable switch fixed-function texturing for the unit, which shader programs don't look at.
#define QOR_OGL_UNIT_TARGET(Suffix, target)   \
    void Unit::bind##Suffix##Default() const { \
        activate();                            \
        glBindTexture(target, 0);              \
    }                                          \
    void Unit::enable##Suffix() const {        \
        activate();                            \
        glEnable(target);                      \
    }                                          \
    void Unit::disable##Suffix() const {       \
        activate();                            \
        glDisable(target);                     \
    }
QOR_OGL_UNIT_TARGET(1D, GL_TEXTURE_1D)
QOR_OGL_UNIT_TARGET(2D, GL_TEXTURE_2D)
QOR_OGL_UNIT_TARGET(3D, GL_TEXTURE_3D)
QOR_OGL_UNIT_TARGET(RECT, GL_TEXTURE_RECTANGLE)
#undef QOR_OGL_UNIT_TARGET

void Unit::setEnv(Environment mode) const {
    static constexpr GLenum kModes[] = {GL_MODULATE, GL_REPLACE, GL_DECAL, GL_BLEND, GL_ADD};
    // Checked before activate, so an invalid mode throws without changing the active unit.
    if (mode >= std::size(kModes)) invalid("texture environment", mode);
    activate();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, kModes[mode]);
}

}  // namespace TextureUnit

namespace TextureState {

void setActiveTextureUnit(const TextureUnit::Unit& unit) { glActiveTexture(GL_TEXTURE0 + unit.unit()); }

TextureUnit::Unit activeTextureUnit() {
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // The reverse of activate: GL_TEXTURE2 comes back as unit 2. Together with
    // setActiveTextureUnit this lets a caller save the active unit and restore it around the Unit
    // calls.
    return TextureUnit::Unit(GLuint(active - GL_TEXTURE0));
}

}  // namespace TextureState

}  // namespace Qor::OGL
