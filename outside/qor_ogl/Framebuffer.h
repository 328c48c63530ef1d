// Framebuffer objects: render targets made of a texture attached as colour attachment 0.
//
// A framebuffer object is not shared between contexts, not even within a share group, so each
// one remembers the context it was made in and is deleted only while that context is current;
// elsewhere its name would be some other framebuffer's.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <iosfwd>

#include "outside/qor_ogl/Object.h"

namespace Qor::OGL {

class Texture2;

class Framebuffer : public Object {
public:
    // Creates the framebuffer object in the current context; InternalException when there is
    // no current context or OpenGL gives no name.
    Framebuffer();
    // Deletes the object when its own context is current, else leaves the name to that context.
    ~Framebuffer() override;

    // Binds it as the draw and read framebuffer of the current context.
    void bind() const;
    // Binds the window-system framebuffer (0) again.
    void unbind() const;
    // Attaches level 0 of the texture as colour attachment 0, or removes the attachment. The
    // framebuffer must be bound.
    void attach(const Texture2& texture) const;
    void detach() const;
    // Attaches a level of the texture as colour attachment `index`; detach removes the texture
    // from every colour attachment that holds it. The framebuffer must be bound.
    void attach(const Texture2& texture, GLint level, uint32_t index) const;
    void detach(const Texture2& texture, GLint level) const;
    // True when the bound framebuffer is complete; writes the status name ("GL_FRAMEBUFFER_COMPLETE",
    // "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT", ...) to `os` when given.
    bool statusOkay(std::ostream* os = nullptr) const;
    // The completeness status of the bound framebuffer (GL_FRAMEBUFFER_COMPLETE, ...).
    GLenum status() const;
    // True when the bound framebuffer is complete, handing out the status code.
    bool statusOkay(GLenum& status) const;

    // The EGL context the object was made in.
    EGLContext context() const { return context_; }

    // True when the current context offers framebuffer objects.
    static bool isSupported();

private:
    EGLContext context_;
};

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
