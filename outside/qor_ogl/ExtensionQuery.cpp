/*
 * Answers what the current OpenGL context supports: version, vendor, extensions and texture units,
 * along with a table of entry points. Queries ask for the current context first and give 0, false
 * or VENDOR_OTHER without one. Overrides stored per context handle then take precedence over what
 * the driver reports. The derived queries are built on version() and isSupported(), so an override
 * reaches them as well. One mutex guards the override maps and is released before the driver is
 * asked.
 */
#include "outside/qor_ogl/ExtensionQuery.h"

#include <cstring>

namespace Qor::OGL {

ExtensionQuery& ExtensionQuery::Instance() {
    static ExtensionQuery instance;
    return instance;
}

// libepoxy resolves each entry point for the context current at the call.
ExtensionQuery::ExtensionQuery()
    : table_{
          +[](GLsizei n, GLuint* ids) { glGenQueries(n, ids); },
          +[](GLsizei n, const GLuint* ids) { glDeleteQueries(n, ids); },
          +[](GLuint id) -> GLboolean { return glIsQuery(id); },
          +[](GLenum target, GLuint id) { glBeginQuery(target, id); },
          +[](GLenum target) { glEndQuery(target); },
          +[](GLuint id, GLenum name, GLuint* value) { glGetQueryObjectuiv(id, name, value); },
          +[](GLenum condition, GLbitfield flags) -> GLsync { return glFenceSync(condition, flags); },
          +[](GLsync sync, GLbitfield flags, GLuint64 timeout) -> GLenum {
              return glClientWaitSync(sync, flags, timeout);
          },
          +[](GLsync sync) { glDeleteSync(sync); },
          +[](GLenum unit) { glActiveTexture(unit); },
          +[](GLenum unit, GLfloat s, GLfloat t) { glMultiTexCoord2f(unit, s, t); },
          +[](GLenum unit, const GLfloat* st) { glMultiTexCoord2fv(unit, st); },
          +[](GLenum target, GLuint id) { glBindBuffer(target, id); },
          +[](GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
              glBufferData(target, size, data, usage);
          },
          +[](GLsizei n, GLuint* ids) { glGenBuffers(n, ids); },
          +[](GLsizei n, const GLuint* ids) { glDeleteBuffers(n, ids); },
          +[](GLenum target, GLuint id) { glBindFramebuffer(target, id); },
      } {}

const char* ExtensionQuery::name(teExtension extension) {
    switch (extension) {
    case ARB_pixel_buffer_object: return "GL_ARB_pixel_buffer_object";
    case ARB_texture_non_power_of_two: return "GL_ARB_texture_non_power_of_two";
    case ARB_texture_rectangle: return "GL_ARB_texture_rectangle";
    case ARB_sync: return "GL_ARB_sync";
    case ARB_occlusion_query: return "GL_ARB_occlusion_query";
    case ATI_texture_float: return "GL_ATI_texture_float";
    case NV_float_buffer: return "GL_NV_float_buffer";
    case ARB_half_float_pixel: return "GL_ARB_half_float_pixel";
    case EXT_framebuffer_object: return "GL_EXT_framebuffer_object";
    case EXT_pixel_buffer_object: return "GL_EXT_pixel_buffer_object";
    case ARB_color_buffer_float: return "GL_ARB_color_buffer_float";
    case ARB_texture_float: return "GL_ARB_texture_float";
    }
    // Reached for a number outside the enumeration; isSupported() turns the null into false.
    return nullptr;
}

namespace {
bool hasContext() { return eglGetCurrentContext() != EGL_NO_CONTEXT; }
}  // namespace

// The version as major * 10 + minor (as overridden for the current context), 0 without a
// current context.
int32_t ExtensionQuery::version() const {
    if (!hasContext()) return 0;
    {
        std::lock_guard lock(mutex_);
        auto it = versionOverrides_.find(eglGetCurrentContext());
        if (it != versionOverrides_.end()) return it->second;
    }
    return epoxy_gl_version();
}

// An empty optional removes the override. Until then the entry stays under its handle, whatever
// context is current, and version() applies it when that handle is current.
void ExtensionQuery::overrideVersionForContext(EGLContext context, std::optional<int32_t> version) {
    std::lock_guard lock(mutex_);
    if (version) versionOverrides_[context] = *version;
    else versionOverrides_.erase(context);
}

void ExtensionQuery::overrideVendorForContext(EGLContext context, std::optional<teVendor> vendor) {
    std::lock_guard lock(mutex_);
    if (vendor) vendorOverrides_[context] = *vendor;
    else vendorOverrides_.erase(context);
}

// For example, 46 splits into major 4 and minor 6. Both are 0 without a current context.
int32_t ExtensionQuery::majorVersion() const { return version() / 10; }
int32_t ExtensionQuery::minorVersion() const { return version() % 10; }

// Either extension is enough, so hiding float textures through overrides takes both.
bool ExtensionQuery::supportsFloatingPointTextures() const {
    return isSupported(ARB_texture_float) || isSupported(ATI_texture_float);
}

bool ExtensionQuery::supports16BitFloat() const {
    return isSupported(ARB_half_float_pixel) && supportsFloatingPointTextures();
}

// The version condition comes on top of the extensions, so a context overridden to 21 reports no
// half filtering even if it has them.
bool ExtensionQuery::supportsHalfFiltering() const { return supports16BitFloat() && version() >= 30; }

bool ExtensionQuery::supportsTexture3D() const {
    // Version 1.2 or later settles it. Without a context version() is 0, so hasContext() is needed
    // to keep the extension lookup from running with none current.
    return version() >= 12 || (hasContext() && epoxy_has_gl_extension("GL_EXT_texture3D"));
}

bool ExtensionQuery::supportsClampToEdge() const {
    // The same scheme as for 3D textures, with two extensions of which either will do.
    return version() >= 12 || (hasContext() && (epoxy_has_gl_extension("GL_EXT_texture_edge_clamp") ||
                                                epoxy_has_gl_extension("GL_SGIS_texture_edge_clamp")));
}

int32_t ExtensionQuery::numberOfTextureUnits() const {
    if (!hasContext()) return 0;
    // The limit that binds the framework's fragment programs: how many texture image units
    // their samplers can address (GL_MAX_TEXTURE_UNITS counts only the fixed-function units).
    GLint units = 0;
    // `units` starts at 0 because a failing glGetIntegerv leaves its output untouched.
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    return units;
}

ExtensionQuery::teVendor ExtensionQuery::vendor() const {
    if (!hasContext()) return VENDOR_OTHER;
    {
        std::lock_guard lock(mutex_);
        auto it = vendorOverrides_.find(eglGetCurrentContext());
        if (it != vendorOverrides_.end()) return it->second;
    }
    const char* text = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    // glGetString returns null on an error, and strstr must not be given a null string.
    if (text == nullptr) return VENDOR_OTHER;
    if (std::strstr(text, "NVIDIA") != nullptr) return VENDOR_NVIDIA;
    // The search is case-sensitive, which matters for a short name like this: the "ati" in
    // "Corporation" does not match "ATI".
    if (std::strstr(text, "ATI") != nullptr || std::strstr(text, "AMD") != nullptr) return VENDOR_ATI;
    if (std::strstr(text, "Intel") != nullptr) return VENDOR_INTEL;
    return VENDOR_OTHER;
}

bool ExtensionQuery::isSupported(teExtension extension) const {
    // The handle is read once, so the test for a context and the override lookup use the same one.
    EGLContext current = eglGetCurrentContext();
    if (current == EGL_NO_CONTEXT) return false;
    {
        std::lock_guard lock(mutex_);
        auto it = overrides_.find({current, extension});
        // An override decides in both directions: false hides an extension the driver has, true
        // claims one it lacks.
        if (it != overrides_.end()) return it->second;
    }
    const char* text = name(extension);
    return text != nullptr && epoxy_has_gl_extension(text);
}

void ExtensionQuery::overrideForContext(EGLContext context, teExtension extension,
                                        std::optional<bool> supported) {
    std::lock_guard lock(mutex_);
    // The key pairs context and extension, so an override affects neither other contexts nor other
    // extensions. An empty optional returns the answer to the driver.
    if (supported) overrides_[{context, extension}] = *supported;
    else overrides_.erase({context, extension});
}

}  // namespace Qor::OGL
