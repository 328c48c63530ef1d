// Scoped OpenGL state: each state object makes one change when it is made and undoes exactly
// that change when it is destroyed. A GLStateStack owns a pile of them and undoes them last
// first, so a filter can set up the state of one draw and have all of it undone on every way
// out, error or not. The texture holders lend a pooled 1D or 3D texture for a scope.
//
// Everything here runs on the thread that has the OpenGL context current. A unit u below is a
// texture unit index; "activating u" makes it the active texture unit.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>

#include "framework/pixelhost/ImageGPU.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Program.h"
#include "outside/qor_ogl/Texture.h"

namespace Qor {

// StateObject, the base of the family, is the image runtime's (framework/pixelhost/ImageGPU.h).

// Puts the program to use; afterwards no program is in use. InternalException
// "Enforce program_ != NULL" for a null program.
class ScopedProgramEnable : public StateObject {
public:
    explicit ScopedProgramEnable(const OGL::Program* program);
    ~ScopedProgramEnable() override;

private:
    const OGL::Program* program_;
};

// Fixed-function texturing of one target on unit u. The "NoActivation" forms leave the unit the
// texture-unit call activates; the others activate u before the change and before the undo.
class ScopedTexture1DEnablerNoActivation : public StateObject {
public:
    explicit ScopedTexture1DEnablerNoActivation(uint32_t unit);
    ~ScopedTexture1DEnablerNoActivation() override;

private:
    uint32_t unit_;
};
class ScopedTexture1DEnablerWithActivation : public StateObject {
public:
    explicit ScopedTexture1DEnablerWithActivation(uint32_t unit);
    ~ScopedTexture1DEnablerWithActivation() override;

private:
    uint32_t unit_;
};
class ScopedTexture3DEnablerNoActivation : public StateObject {
public:
    explicit ScopedTexture3DEnablerNoActivation(uint32_t unit);
    ~ScopedTexture3DEnablerNoActivation() override;

private:
    uint32_t unit_;
};
class ScopedTexture3DEnablerWithActivation : public StateObject {
public:
    explicit ScopedTexture3DEnablerWithActivation(uint32_t unit);
    ~ScopedTexture3DEnablerWithActivation() override;

private:
    uint32_t unit_;
};
class ScopedTexture2DEnabler : public StateObject {
public:
    explicit ScopedTexture2DEnabler(uint32_t unit);
    ~ScopedTexture2DEnabler() override;

private:
    uint32_t unit_;
};
class ScopedTextureRECTEnabler : public StateObject {
public:
    explicit ScopedTextureRECTEnabler(uint32_t unit);
    ~ScopedTextureRECTEnabler() override;

private:
    uint32_t unit_;
};

// Binds a texture (not owned) to its target on unit u; the undo binds the default texture of
// that target there. The "UnbindWithActivation" forms activate u before the undo.
class ScopedTexture1DBind : public StateObject {
public:
    ScopedTexture1DBind(uint32_t unit, const OGL::Texture1D& texture);
    ~ScopedTexture1DBind() override;

private:
    uint32_t unit_;
};
class ScopedTexture3DBind : public StateObject {
public:
    ScopedTexture3DBind(uint32_t unit, const OGL::Texture3D& texture);
    ~ScopedTexture3DBind() override;

private:
    uint32_t unit_;
};
class ScopedTexture2DBind : public StateObject {
public:
    ScopedTexture2DBind(uint32_t unit, const OGL::Texture2D& texture);
    ~ScopedTexture2DBind() override;

private:
    uint32_t unit_;
};
class ScopedTextureRECTBind : public StateObject {
public:
    ScopedTextureRECTBind(uint32_t unit, const OGL::TextureRECT& texture);
    ~ScopedTextureRECTBind() override;

private:
    uint32_t unit_;
};
class ScopedTexture1DBindUnbindWithActivation : public StateObject {
public:
    ScopedTexture1DBindUnbindWithActivation(uint32_t unit, const OGL::Texture1D& texture);
    ~ScopedTexture1DBindUnbindWithActivation() override;

private:
    uint32_t unit_;
};
class ScopedTexture3DBindUnbindWithActivation : public StateObject {
public:
    ScopedTexture3DBindUnbindWithActivation(uint32_t unit, const OGL::Texture3D& texture);
    ~ScopedTexture3DBindUnbindWithActivation() override;

private:
    uint32_t unit_;
};

// Makes the unit active at construction the active one again at destruction.
class ScopedActiveTextureUnitRestore : public StateObject {
public:
    ScopedActiveTextureUnitRestore();
    ~ScopedActiveTextureUnitRestore() override;

private:
    uint32_t unit_;
};

// glEnable / glDisable of a capability.
class ScopedGLEnable : public StateObject {
public:
    explicit ScopedGLEnable(GLenum capability);
    ~ScopedGLEnable() override;

private:
    GLenum capability_;
};

// glEnableClientState / glDisableClientState of a client array.
class ScopedGLEnableClientState : public StateObject {
public:
    explicit ScopedGLEnableClientState(GLenum array);
    ~ScopedGLEnableClientState() override;

private:
    GLenum array_;
};

// An ordered pile of owned state objects, undone last first.
class GLStateStack {
public:
    GLStateStack() = default;
    // Deletes every object, the last pushed first.
    ~GLStateStack();
    GLStateStack(const GLStateStack&) = delete;
    GLStateStack& operator=(const GLStateStack&) = delete;

    // Takes ownership of `object` (made with tagged new); when it cannot be kept, it is undone
    // and deleted at once and the error passes on.
    void push(StateObject* object);
    // Deletes the last object (when not null) and drops it; nothing on an empty stack.
    void pop();
    uint64_t size() const { return objects_.size(); }

private:
    QorVector<StateObject*> objects_;
};

// A 1D texture from the current context's texture pool, exactly `width` texels wide, given
// back to that pool (deleted when there is none) when the holder goes. Not a state object.
class ScopedTexture1D {
public:
    ScopedTexture1D(uint32_t width, OGL::Texture::InternalFormat format);
    ~ScopedTexture1D();
    ScopedTexture1D(const ScopedTexture1D&) = delete;
    ScopedTexture1D& operator=(const ScopedTexture1D&) = delete;

    // Null when the pool could provide none.
    OGL::Texture1D* get() { return texture_; }
    const OGL::Texture1D* get() const { return texture_; }

private:
    OGL::Texture1D* texture_;
};

// A holder of a 3D texture.
class ScopedTexture3D {
public:
    virtual ~ScopedTexture3D() = default;
    virtual const OGL::Texture3D* get() const = 0;
    virtual OGL::Texture3D* get() = 0;
};

// A 3D texture of exactly the given size from the current context's texture pool, given back
// to that pool (deleted when there is none) when the holder goes.
class ScopedTexture3DFromPool : public ScopedTexture3D {
public:
    ScopedTexture3DFromPool(uint32_t width, uint32_t height, uint32_t depth, OGL::Texture::InternalFormat format);
    ~ScopedTexture3DFromPool() override;
    ScopedTexture3DFromPool(const ScopedTexture3DFromPool&) = delete;
    ScopedTexture3DFromPool& operator=(const ScopedTexture3DFromPool&) = delete;

    const OGL::Texture3D* get() const override { return texture_; }
    OGL::Texture3D* get() override { return texture_; }

private:
    OGL::Texture3D* texture_;
};

}  // namespace Qor
