// Which OpenGL version and extensions the current context offers, what that means for the
// framework's images, and the table of the entry points beyond the base library that the
// framework calls.
//
// Answers are for the context current on the calling thread. A host (or a test) can override
// the answer for one extension in one context, which is how a context without, say,
// non-power-of-two textures is described on a driver that has them all.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace Qor::OGL {

// Entry points beyond the base library. Query objects fence pixel-buffer uploads; sync objects
// stand in for per-object fences, which Mesa does not offer.
struct ExtensionTable {
    void (*glGenQueries)(GLsizei, GLuint*);
    void (*glDeleteQueries)(GLsizei, const GLuint*);
    GLboolean (*glIsQuery)(GLuint);
    void (*glBeginQuery)(GLenum, GLuint);
    void (*glEndQuery)(GLenum);
    void (*glGetQueryObjectuiv)(GLuint, GLenum, GLuint*);
    GLsync (*glFenceSync)(GLenum, GLbitfield);
    GLenum (*glClientWaitSync)(GLsync, GLbitfield, GLuint64);
    void (*glDeleteSync)(GLsync);
    void (*glActiveTexture)(GLenum);
    void (*glMultiTexCoord2f)(GLenum, GLfloat, GLfloat);
    void (*glMultiTexCoord2fv)(GLenum, const GLfloat*);
    void (*glBindBuffer)(GLenum, GLuint);
    void (*glBufferData)(GLenum, GLsizeiptr, const void*, GLenum);
    void (*glGenBuffers)(GLsizei, GLuint*);
    void (*glDeleteBuffers)(GLsizei, const GLuint*);
    void (*glBindFramebuffer)(GLenum, GLuint);
};

class ExtensionQuery {
public:
    // The extensions the framework asks about, by the layer's numbers.
    // 120: framebuffer objects; 60 with 224 or 34: half-float pixel transfers into float
    // textures; 138 and 43: float render targets.
    enum teExtension : uint32_t {
        ARB_pixel_buffer_object = 6,
        ARB_texture_non_power_of_two = 8,
        ARB_texture_rectangle = 10,
        ARB_sync = 11,
        ARB_occlusion_query = 12,
        ATI_texture_float = 34,
        NV_float_buffer = 43,
        ARB_half_float_pixel = 60,
        EXT_framebuffer_object = 120,
        EXT_pixel_buffer_object = 124,
        ARB_color_buffer_float = 138,
        ARB_texture_float = 224,
    };
    // The maker of the device behind the current context, by the renderer's vendor text.
    enum teVendor : uint32_t { VENDOR_OTHER = 0, VENDOR_ATI = 1, VENDOR_NVIDIA = 2, VENDOR_INTEL = 3 };

    static ExtensionQuery& Instance();

    bool isSupported(teExtension extension) const;
    // The OpenGL version of the current context (0.0 when none is current).
    int32_t majorVersion() const;
    int32_t minorVersion() const;
    bool supportsNonPowerOfTwoTextures() const { return isSupported(ARB_texture_non_power_of_two); }
    // Float textures (ARB or ATI).
    bool supportsFloatingPointTextures() const;
    // Half-float pixel transfers into float textures.
    bool supports16BitFloat() const;
    // Linear filtering of half-float textures: part of every context of version 3.0 and later.
    bool supportsHalfFiltering() const;
    bool supportsTexture3D() const;
    bool supportsClampToEdge() const;
    // Texture image units a fragment program can sample from (0 without a current context).
    int32_t numberOfTextureUnits() const;
    teVendor vendor() const;
    const ExtensionTable& table() const { return table_; }

    // Overrides the answer for `extension` while `context` is current; nullopt removes it.
    void overrideForContext(EGLContext context, teExtension extension, std::optional<bool> supported);
    // Overrides the OpenGL version (major * 10 + minor) that every answer assumes while
    // `context` is current; nullopt removes it.
    void overrideVersionForContext(EGLContext context, std::optional<int32_t> version);
    // Overrides the vendor reported while `context` is current; nullopt removes it.
    void overrideVendorForContext(EGLContext context, std::optional<teVendor> vendor);

    // The extension's OpenGL name ("GL_ARB_pixel_buffer_object"), null for an unknown number.
    static const char* name(teExtension extension);

private:
    ExtensionQuery();
    ExtensionTable table_;
    mutable std::mutex mutex_;
    std::map<std::pair<EGLContext, uint32_t>, bool> overrides_;
    std::map<EGLContext, int32_t> versionOverrides_;
    std::map<EGLContext, teVendor> vendorOverrides_;

    int32_t version() const;
};

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
