/*
 * Records an object's target and the share group current at its creation, and finds what is bound
 * to that target by asking OpenGL rather than by keeping a copy.
 */
#include "outside/qor_ogl/Object.h"

#include "outside/qor_ogl/Context.h"

namespace Qor::OGL {

Object::Object(GLenum target) : target_(target), shareGroup_(Context::currentShareGroup()) {}

bool Object::mayDeleteHere() const { return Context::mayDeleteObjectsOf(shareGroup_); }

GLenum Object::bindingOf(GLenum target) {
    switch (target) {
    case GL_TEXTURE_1D: return GL_TEXTURE_BINDING_1D;
    case GL_TEXTURE_2D: return GL_TEXTURE_BINDING_2D;
    case GL_TEXTURE_3D: return GL_TEXTURE_BINDING_3D;
    case GL_TEXTURE_RECTANGLE: return GL_TEXTURE_BINDING_RECTANGLE;
    case GL_PIXEL_UNPACK_BUFFER: return GL_PIXEL_UNPACK_BUFFER_BINDING;
    case GL_PIXEL_PACK_BUFFER: return GL_PIXEL_PACK_BUFFER_BINDING;
    case GL_ARRAY_BUFFER: return GL_ARRAY_BUFFER_BINDING;
    case GL_FRAMEBUFFER: return GL_FRAMEBUFFER_BINDING;
    default: return 0;
    }
}

GLuint Object::getBoundID() const {
    const GLenum binding = bindingOf(target_);
    // A target without an entry in bindingOf reports 0, as if nothing were bound, so isBound
    // answers false for it.
    if (binding == 0) return 0;
    GLint bound = 0;
    glGetIntegerv(binding, &bound);
    return static_cast<GLuint>(bound);
}

}  // namespace Qor::OGL
