/*
 * Wraps one OpenGL framebuffer name from generation to deletion, and changes and checks its colour
 * attachments. The attach, detach and status calls name GL_FRAMEBUFFER rather than the stored
 * name, so they act on whatever framebuffer is bound: callers bind first, then attach, then ask
 * for the status before drawing.
 */
#include "outside/qor_ogl/Framebuffer.h"

#include <ostream>

#include "outside/qor_core/Exceptions.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Texture.h"
#include "outside/qor_ogl/TokenName.h"

namespace Qor::OGL {

Framebuffer::Framebuffer() : Object(GL_FRAMEBUFFER), context_(Context::currentHandle()) {
    // A throw here or two lines below leaves the constructor, so the destructor does not run for
    // the half-made object.
    QOR_CHECK(context_ != EGL_NO_CONTEXT, "a framebuffer object needs a current context");
    glGenFramebuffers(1, &id_);
    QOR_CHECK(id_ != 0, "glGenFramebuffers gave no framebuffer");
}

Framebuffer::~Framebuffer() {
    if (id_ != 0 && Context::currentHandle() == context_) glDeleteFramebuffers(1, &id_);
}

void Framebuffer::bind() const { glBindFramebuffer(GL_FRAMEBUFFER, id_); }

void Framebuffer::unbind() const { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

void Framebuffer::attach(const Texture2& texture) const {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture.target(), texture.objectID(), 0);
}

void Framebuffer::detach() const {
    // Texture name 0 clears the attachment point; OpenGL then ignores the texture target, so a
    // rectangle texture comes off this way too.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}

GLenum Framebuffer::status() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER); }
void Framebuffer::attach(const Texture2& texture, GLint level, uint32_t index) const {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, texture.target(), texture.objectID(), level);
}

void Framebuffer::detach(const Texture2& texture, GLint level) const {
    GLint attachments = 1;
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
    for (GLint i = 0; i < attachments; ++i) {
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + GLenum(i);
        GLint type = GL_NONE;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // Renderbuffers have names of their own that may equal the texture's number, so the type
        // is checked before the name. Empty attachments report GL_NONE and are passed over as
        // well.
        if (type != GL_TEXTURE) continue;
        GLint name = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        if (GLuint(name) == texture.objectID())
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, texture.target(), 0, level);
    }
}

bool Framebuffer::statusOkay(GLenum& status) const {
    status = this->status();
    return status == GL_FRAMEBUFFER_COMPLETE;
}

bool Framebuffer::statusOkay(std::ostream* os) const {
    const GLenum status = this->status();
    if (os != nullptr) *os << TokenName(status);
    return status == GL_FRAMEBUFFER_COMPLETE;
}

bool Framebuffer::isSupported() {
    // The version and extension queries below need a current context. Version 3.0 reads as 30.
    if (Context::currentHandle() == EGL_NO_CONTEXT) return false;
    return epoxy_gl_version() >= 30 || epoxy_has_gl_extension("GL_ARB_framebuffer_object") ||
           epoxy_has_gl_extension("GL_EXT_framebuffer_object");
}

}  // namespace Qor::OGL
