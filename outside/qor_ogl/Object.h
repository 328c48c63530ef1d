// Base of the layer's OpenGL objects: a name and the target it binds to.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>

namespace Qor::OGL {

class Object {
public:
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // The OpenGL name.
    GLuint objectID() const { return id_; }
    GLenum target() const { return target_; }
    // The name bound to this object's target now, in the current context and texture unit.
    GLuint getBoundID() const;
    bool isBound() const { return id_ != 0 && getBoundID() == id_; }

    // The binding query of a target (GL_TEXTURE_BINDING_2D for GL_TEXTURE_2D, ...).
    static GLenum bindingOf(GLenum target);

protected:
    // Remembers the share group current at creation.
    explicit Object(GLenum target);
    // True when the calling thread's current context may delete this object: it belongs to the
    // object's share group. Deleting a name in another group would delete somebody else's object.
    bool mayDeleteHere() const;
    GLuint id_ = 0;
    GLenum target_;
    uint64_t shareGroup_;
};

}  // namespace Qor::OGL

namespace OGL = Qor::OGL;
