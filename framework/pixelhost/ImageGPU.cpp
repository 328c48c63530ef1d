/*
 * Manages images that live in OpenGL 2D textures. A texture enters from the pool or by adoption,
 * and leaves through release or the destructor, which hands it to the pool or deletes it.
 * nBoundTexUnit_ remembers the unit between bind and bindDefault, while uploads bind the texture
 * just for their own scope. checkedTexture stops methods that work on the texture when the image
 * has none. The DEPRECATED methods call OpenGL directly and leave nBoundTexUnit_ unchanged.
 */
#include "framework/pixelhost/ImageGPU.h"

#include <ostream>

#include "framework/pixelhost/TexturePool.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {
namespace {

struct GpuFormat {
    const char* name;
    GLenum gl;  // 0: none
};
// Rows follow the order of ImageGPU::tePixelFormat, because the enum value is the index. The CPU
// enum numbers its formats differently: PIXEL_FORMAT_RGBA8 is 0 here and 4 there, so values cannot
// be cast from one to the other.
constexpr GpuFormat kGpuFormats[] = {
    {"PIXEL_FORMAT_RGBA8", GL_RGBA8},
    {"PIXEL_FORMAT_RGBA16", GL_RGBA16},
    {"PIXEL_FORMAT_RGBA16F", GL_RGBA16F_ARB},
    {"PIXEL_FORMAT_RGBA32F", GL_RGBA32F_ARB},
    {"PIXEL_FORMAT_RGB8", GL_RGB8},
    {"PIXEL_FORMAT_RGB16", GL_RGB16},
    {"PIXEL_FORMAT_RGB16F", GL_RGB16F_ARB},
    {"PIXEL_FORMAT_RGB32F", GL_RGB32F_ARB},
    {"PIXEL_FORMAT_LUMINANCE8", GL_LUMINANCE},
    {"PIXEL_FORMAT_LUMINANCE16", GL_LUMINANCE16},
    {"PIXEL_FORMAT_LUMINANCE16F", GL_LUMINANCE16F_ARB},
    {"PIXEL_FORMAT_LUMINANCE32F", GL_LUMINANCE32F_ARB},
    {"PIXEL_FORMAT_LUMINANCE_ALPHA8", GL_LUMINANCE_ALPHA},
    {"PIXEL_FORMAT_LUMINANCE_ALPHA16", 0},
    {"PIXEL_FORMAT_LUMINANCE_ALPHA16F", GL_LUMINANCE_ALPHA16F_ARB},
    {"PIXEL_FORMAT_LUMINANCE_ALPHA32F", GL_LUMINANCE_ALPHA32F_ARB},
    {"PIXEL_FORMAT_UNDEFINED", 0},
};

[[noreturn]] void invalidFormat() { throw ParameterException(__FILE__, __LINE__, "invalid pixel format"); }

}  // namespace

// Throws for values past the table and for the two rows without a GL format,
// PIXEL_FORMAT_LUMINANCE_ALPHA16 and PIXEL_FORMAT_UNDEFINED.
GLenum ImageGPU::PixelFormatQor2GL(tePixelFormat format) {
    if (format >= std::size(kGpuFormats) || kGpuFormats[format].gl == 0) invalidFormat();
    return kGpuFormats[format].gl;
}

ImageGPU::tePixelFormat ImageGPU::PixelFormatGL2Qor(GLenum format) {
    // The table lists the unsized GL_LUMINANCE for this format, so the sized name needs its own
    // test; both give PIXEL_FORMAT_LUMINANCE8.
    if (format == GL_LUMINANCE8) return PIXEL_FORMAT_LUMINANCE8;
    for (uint32_t i = 0; i < std::size(kGpuFormats); ++i)
        if (kGpuFormats[i].gl != 0 && kGpuFormats[i].gl == format) return static_cast<tePixelFormat>(i);
    invalidFormat();
}

std::ostream& operator<<(std::ostream& os, ImageGPU::tePixelFormat format) {
    return os << (format < std::size(kGpuFormats) ? kGpuFormats[format].name : "UNKNOWN");
}

std::ostream& operator<<(std::ostream& os, const std::pair<const std::string, PositionExtentInWorldSpace>& region) {
    return os << region.first << " " << region.second;
}

std::ostream& operator<<(std::ostream& os, const std::map<std::string, PositionExtentInWorldSpace>& regions) {
    for (const auto& entry : regions) os << entry << "\n";
    return os;
}

ImageGPU::ImageGPU() { targetPlatform_ = TARGET_PLATFORM_GPU; }

// Format, extent and pool are checked before a texture is taken: the destructor does not run when
// a constructor throws, so a texture already taken would be lost. extent() keeps the requested
// size, while capacityExtent() reports the texture's own.
ImageGPU::ImageGPU(const PositionExtentInPixelSpace& positionExtent, tePixelFormat format,
                   const PixelExtentInWorldSpace& pixelExtent, bool exactSize)
    : ImageBase(positionExtent, pixelExtent), ePixelFormat_(format) {
    targetPlatform_ = TARGET_PLATFORM_GPU;
    const OGL::Texture::InternalFormat internal = OGL::Texture::GL2InternalFormat(PixelFormatQor2GL(format));
    QOR_CHECK(positionExtent.extent.isDefined(), "positionExtent.extent().isDefined()");
    TexturePool* pool = TexturePool::Instance();
    QOR_CHECK(pool != nullptr, "the current context has no texture pool");
    pTexture_ = pool->getTexture2DFromPool(uint32_t(positionExtent.extent.width),
                                           uint32_t(positionExtent.extent.height), internal, exactSize);
}

// The image owns the texture from here on, and its destructor treats it like a pooled one. If a
// check or the format lookup throws, the texture stays with the caller.
ImageGPU::ImageGPU(const PositionExtentInPixelSpace& positionExtent, OGL::Texture2D* pTexture,
                   const PixelExtentInWorldSpace& pixelExtent)
    : ImageBase(positionExtent, pixelExtent) {
    targetPlatform_ = TARGET_PLATFORM_GPU;
    QOR_ENFORCE_NOT_NULL(pTexture);
    ePixelFormat_ = PixelFormatGL2Qor(OGL::Texture::InternalFormat2GL(pTexture->format()));
    pTexture_ = pTexture;
}

// Two images with one texture would both hand it back on destruction, hence no copies.
ImageGPU::ImageGPU(const ImageGPU& other) : ImageBase(other) {
    QOR_THROW(std::string("Not implemented: ") + "no copying of ImageGPU allowed");
}

ImageGPU& ImageGPU::operator=(const ImageGPU&) {
    QOR_THROW(std::string("Not implemented: ") + "no copying of ImageGPU allowed");
}

ImageGPU::~ImageGPU() {
    if (pTexture_ == nullptr) return;
    // The try block keeps exceptions from unbinding or the pool inside the destructor, where they
    // would end the program. Unbinding comes first, so that the pool does not receive a texture
    // still bound to this image's unit.
    try {
        if (nBoundTexUnit_ >= 0) bindDefault();
        TexturePool* pool = TexturePool::Instance();
        if (pool != nullptr) {
            pool->returnTexture2DToPool(pTexture_);
            return;
        }
    } catch (...) {
        // No pool for the current context: the texture is deleted below.
    }
    // Without a pool the texture goes now; the layer deletes it only in a context of its
    // share group.
    deleteTagged(pTexture_);
}

ExtentInPixelSpace ImageGPU::capacityExtent() const {
    if (pTexture_ == nullptr) return extent();
    return ExtentInPixelSpace(pTexture_->width(), pTexture_->height());
}

void ImageGPU::doWrite(std::ostream& os) const {
    ImageBase::doWrite(os);
    os << "Pixel format : " << ePixelFormat_ << "\n";
}

// Resets the unit record without a GL call, so a bound texture stays bound; call bindDefault first
// if that matters. The destructor then finds no texture and does nothing.
OGL::Texture2D* ImageGPU::release() {
    OGL::Texture2D* texture = pTexture_;
    pTexture_ = nullptr;
    nBoundTexUnit_ = unbound;
    return texture;
}

OGL::Texture2D& ImageGPU::checkedTexture() const {
    QOR_CHECK(pTexture_ != nullptr, "No Texture Object specified");
    return *pTexture_;
}

// Binding again to the same unit is allowed, but going from unit 0 to unit 1 takes a bindDefault
// in between. The unit is recorded last, so a bind that throws leaves the record as it was.
void ImageGPU::bind(uint32_t unit) {
    QOR_CHECK(nBoundTexUnit_ < 0 || nBoundTexUnit_ == int32_t(unit), "Image currently bound to a different unit");
    OGL::TextureUnit::Unit(unit).bind(checkedTexture());
    nBoundTexUnit_ = int32_t(unit);
}

void ImageGPU::bindDefault() {
    if (nBoundTexUnit_ < 0) return;
    checkedTexture();
    OGL::TextureUnit::Unit(GLuint(nBoundTexUnit_)).bind2DDefault();
    nBoundTexUnit_ = unbound;
}

void ImageGPU::enable(uint32_t unit) const { OGL::TextureUnit::Unit(unit).enable2D(); }
void ImageGPU::disable(uint32_t unit) const { OGL::TextureUnit::Unit(unit).disable2D(); }

void ImageGPU::setEnvironment(OGL::TextureUnit::Environment environment) const {
    QOR_CHECK(nBoundTexUnit_ >= 0, "Image not bound to a texture unit");
    OGL::TextureUnit::Unit(GLuint(nBoundTexUnit_)).setEnv(environment);
}

void ImageGPU::setFilter(GLenum first, GLenum second) {
    checkedTexture().setFilter(OGL::Texture::GL2Filter(first), OGL::Texture::GL2Filter(second));
}

void ImageGPU::setWrap(GLenum s, GLenum t) {
    checkedTexture().setWrap(OGL::Texture::GL2WrapMode(s), OGL::Texture::GL2WrapMode(t));
}

void ImageGPU::setBorderColor(const float* rgba) { checkedTexture().setBorderColor(rgba); }

namespace {

// The target has to lie within the image's extent; slack in a larger texture does not count. For
// an image at (10, 20) of 100 x 50, a target at (60, 30) of 50 x 40 ends at (110, 70) and just
// fits, while a width of 51 fails.
void checkTarget(const ImageGPU& image, const PositionExtentInPixelSpace& r, const char* rightText) {
    const PositionInPixelSpace& p = image.position();
    const ExtentInPixelSpace& e = image.extent();
    if (!(p.x <= r.position.x && p.y <= r.position.y))
        throw ParameterException(__FILE__, __LINE__,
                                 "position().x() <= targetPositionExtent.position().x() && "
                                 "position().y() <= targetPositionExtent.position().y()");
    // The sums use 64 bits because a position near the int limit plus a width can overflow 32:
    // 2147483600 + 100 is above 2147483647.
    if (!(r.extent.width >= 0 && r.extent.height >= 0 &&
          int64_t(r.position.x) + r.extent.width <= int64_t(p.x) + e.width &&
          int64_t(r.position.y) + r.extent.height <= int64_t(p.y) + e.height))
        throw ParameterException(__FILE__, __LINE__, rightText);
}

}  // namespace

void ImageGPU::copyImageData(const PositionExtentInPixelSpace& targetPositionExtent, GLenum format, GLenum type,
                             const void* data, const PixelExtentInWorldSpace& pixelExtent) {
    checkTarget(*this, targetPositionExtent,
                "targetPositionExtent.position().x() + targetPositionExtent.extent().width() <= position().x() + "
                "extent().width() && targetPositionExtent.position().y() + targetPositionExtent.extent().height() "
                "<= position().y() + extent().height()");
    OGL::Texture2D& texture = checkedTexture();
    const OGL::Texture::Format f = OGL::Texture::GL2Format(format);
    const OGL::Texture::Type t = OGL::Texture::GL2Type(type);
    {
        ScopedTextureBindRestore<OGL::Texture2D> bound(texture);
        OGL::PixelUnpackParameters unpack;
        // OpenGL counts from the texture's origin, so the image position comes off: target (60,
        // 30) in an image at (10, 20) becomes offset (50, 10).
        const PositionExtentInPixelSpace r = targetPositionExtent - position();
        texture.subImage(0, r.position.x, r.position.y, r.extent.width, r.extent.height, f, t, data, unpack);
    }
    setPixelExtent(pixelExtent);
}

void ImageGPU::copyImageData(const uint8_t* data, const PositionExtentInPixelSpace& targetPositionExtent,
                             const PixelExtentInWorldSpace& pixelExtent, GLenum format, GLenum type,
                             uint32_t rowLength) {
    checkTarget(*this, targetPositionExtent,
                "targetPositionExtent.position().x() + targetPositionExtent.extent().width() <= position().x() + "
                "positionExtent().extent().width() && targetPositionExtent.position().y() + "
                "targetPositionExtent.extent().height() <= position().y() + positionExtent().extent().height()");
    OGL::Texture2D& texture = checkedTexture();
    const OGL::Texture::Format f = OGL::Texture::GL2Format(format);
    const OGL::Texture::Type t = OGL::Texture::GL2Type(type);
    setPixelExtent(pixelExtent);
    ScopedTextureBindRestore<OGL::Texture2D> bound(texture);
    OGL::PixelUnpackParameters unpack;
    // Counted in pixels of the source: to take a 100-pixel-wide tile from rows of 128, pass 128
    // and point data at the tile's first pixel.
    unpack.setRowLength(GLint(rowLength));
    const PositionExtentInPixelSpace r = targetPositionExtent - position();
    texture.subImage(0, r.position.x, r.position.y, r.extent.width, r.extent.height, f, t, data, unpack);
}

// texturePosition counts from the texture's origin; unlike copyImageData, this does not subtract
// position().
void ImageGPU::copyFrameBufferData(const PositionInPixelSpace& texturePosition,
                                   const PositionInPixelSpace& framebufferPosition, const ExtentInPixelSpace& extent) {
    OGL::Texture2D& texture = checkedTexture();
    ScopedTextureBindRestore<OGL::Texture2D> bound(texture);
    texture.copyTexSubImage(0, texturePosition.x, texturePosition.y, framebufferPosition.x, framebufferPosition.y,
                            extent.width, extent.height);
}

void ImageGPU::initializeToTransparentBlack() {
    const ExtentInPixelSpace capacity = capacityExtent();
    // Without slack nothing is cleared. An image without a texture ends here too, as its capacity
    // equals its extent.
    if (capacity == extent()) return;
    GLint viewport[4];
    GLfloat clearColor[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
    glViewport(0, 0, capacity.width, capacity.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Viewport and clear color belong to the whole context; left changed, they would affect later
    // drawing and clears.
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
}

void ImageGPU::setEnvironment_DEPRECATED_2_0(GLint mode) const {
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
}

// Leaves the chosen unit active and does not record it, so bindDefault and the destructor will not
// undo this binding.
void ImageGPU::bind_DEPRECATED_2_0(uint32_t unit) const {
    const OGL::Texture2D& texture = checkedTexture();
    if (unit != uint32_t(-1)) glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(texture.target(), texture.objectID());
}

void ImageGPU::enable_DEPRECATED_2_0(uint32_t unit) const {
    const OGL::Texture2D& texture = checkedTexture();
    if (unit != uint32_t(-1)) glActiveTexture(GL_TEXTURE0 + unit);
    glEnable(texture.target());
    glBindTexture(texture.target(), texture.objectID());
}

void ImageGPU::disable_DEPRECATED_2_0(uint32_t unit) const {
    const OGL::Texture2D& texture = checkedTexture();
    GLint active = GL_TEXTURE0;
    if (unit != uint32_t(-1)) {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glActiveTexture(GL_TEXTURE0 + unit);
    }
    // Both tests concern the active unit, hence the switch above.
    const bool ok = texture.isBound() && glIsEnabled(texture.target());
    if (ok) {
        glBindTexture(texture.target(), 0);
        glDisable(texture.target());
    }
    // Goes before the check, so that the caller's active unit is back even when the check fails.
    if (unit != uint32_t(-1)) glActiveTexture(GLenum(active));
    QOR_CHECK(ok, "Texture target is not enabled..can't disable texture");
}

// Works on the active unit, so the caller has to activate the right one first.
void ImageGPU::unbind_DEPRECATED_2_0() const {
    const OGL::Texture2D& texture = checkedTexture();
    QOR_CHECK(texture.isBound(), "Texture not bound");
    glBindTexture(texture.target(), 0);
}

}  // namespace Qor
