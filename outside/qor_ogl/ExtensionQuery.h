// Which OpenGL extensions the current context offers, and the table of the entry points beyond
// the base library that the framework calls (query objects and sync objects).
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
};

class ExtensionQuery {
public:
    // The extensions the framework asks about, by the layer's numbers.
    enum teExtension : uint32_t {
        ARB_pixel_buffer_object = 6,
        ARB_texture_non_power_of_two = 8,
        ARB_texture_float = 9,
        ARB_texture_rectangle = 10,
        ARB_sync = 11,
        ARB_occlusion_query = 12,
        EXT_pixel_buffer_object = 124,
    };

    static ExtensionQuery& Instance();

    bool isSupported(teExtension extension) const;
    bool supportsNonPowerOfTwoTextures() const { return isSupported(ARB_texture_non_power_of_two); }
    const ExtensionTable& table() const { return table_; }

    // Overrides the answer for `extension` while `context` is current; nullopt removes it.
    void overrideForContext(EGLContext context, teExtension extension, std::optional<bool> supported);

    // The extension's OpenGL name ("GL_ARB_pixel_buffer_object"), null for an unknown number.
    static const char* name(teExtension extension);

private:
    ExtensionQuery();
    ExtensionTable table_;
    mutable std::mutex mutex_;
    std::map<std::pair<EGLContext, uint32_t>, bool> overrides_;
};

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
