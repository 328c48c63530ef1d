#include "outside/qor_ogl/ExtensionQuery.h"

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
      } {}

const char* ExtensionQuery::name(teExtension extension) {
    switch (extension) {
    case ARB_pixel_buffer_object: return "GL_ARB_pixel_buffer_object";
    case ARB_texture_non_power_of_two: return "GL_ARB_texture_non_power_of_two";
    case ARB_texture_float: return "GL_ARB_texture_float";
    case ARB_texture_rectangle: return "GL_ARB_texture_rectangle";
    case ARB_sync: return "GL_ARB_sync";
    case ARB_occlusion_query: return "GL_ARB_occlusion_query";
    case EXT_pixel_buffer_object: return "GL_EXT_pixel_buffer_object";
    }
    return nullptr;
}

bool ExtensionQuery::isSupported(teExtension extension) const {
    EGLContext current = eglGetCurrentContext();
    if (current == EGL_NO_CONTEXT) return false;
    {
        std::lock_guard lock(mutex_);
        auto it = overrides_.find({current, extension});
        if (it != overrides_.end()) return it->second;
    }
    const char* text = name(extension);
    return text != nullptr && epoxy_has_gl_extension(text);
}

void ExtensionQuery::overrideForContext(EGLContext context, teExtension extension,
                                        std::optional<bool> supported) {
    std::lock_guard lock(mutex_);
    if (supported) overrides_[{context, extension}] = *supported;
    else overrides_.erase({context, extension});
}

}  // namespace Qor::OGL
