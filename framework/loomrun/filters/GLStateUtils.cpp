/*
 * Each state object makes its OpenGL change in its constructor and undoes it in its destructor,
 * keeping just the unit index, program pointer or enum that the undo needs. The undo goes to a
 * fixed state (disabled, default texture, no program), not to whatever was set before; the active
 * texture unit is the exception, being read first and put back. GLStateStack owns such objects
 * through base pointers and deletes them from the back. The pooled texture holders stand apart:
 * they borrow from the current context's TexturePool and return the loan through one shared
 * helper.
 */
#include "framework/loomrun/filters/GLStateUtils.h"

#include "framework/pixelhost/TexturePool.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor {

namespace {

OGL::TextureUnit::Unit unitOf(uint32_t unit) { return OGL::TextureUnit::Unit(unit); }
// Goes through OGL::TextureState, the class ScopedActiveTextureUnitRestore also asks for the
// active unit.
void activate(uint32_t unit) { OGL::TextureState::setActiveTextureUnit(unitOf(unit)); }

// Returns a texture to the current context's pool; without a pool (or when the pool fails) the
// texture is deleted, which the OpenGL layer does only in a context of its share group.
template <typename T>
void giveBack(T* texture, void (TexturePool::*giveBackTo)(T*)) noexcept {
    // Null is what a holder keeps when the pool had no texture to lend.
    if (texture == nullptr) return;
    try {
        // The pool is looked up again here, not remembered from the loan. The callers are
        // destructors, so an error must not leave this function: it is swallowed and control falls
        // through to the delete below.
        if (TexturePool* pool = TexturePool::Instance()) {
            (pool->*giveBackTo)(texture);
            return;
        }
    } catch (...) {
    }
    deleteTagged(texture);
}

}  // namespace

ScopedProgramEnable::ScopedProgramEnable(const OGL::Program* program) : program_(program) {
    // Checked before enabling: when this throws, the object was never fully built, so its
    // destructor does not run and disable() is not called through a null pointer.
    QOR_ENFORCE_NOT_NULL(program_);
    program_->enable();
}
ScopedProgramEnable::~ScopedProgramEnable() { program_->disable(); }

ScopedTexture1DEnablerNoActivation::ScopedTexture1DEnablerNoActivation(uint32_t unit) : unit_(unit) {
    unitOf(unit_).enable1D();
}
ScopedTexture1DEnablerNoActivation::~ScopedTexture1DEnablerNoActivation() { unitOf(unit_).disable1D(); }

ScopedTexture1DEnablerWithActivation::ScopedTexture1DEnablerWithActivation(uint32_t unit) : unit_(unit) {
    activate(unit_);
    unitOf(unit_).enable1D();
}
ScopedTexture1DEnablerWithActivation::~ScopedTexture1DEnablerWithActivation() {
    // Activated again because other code may have switched the active unit since the constructor
    // ran.
    activate(unit_);
    unitOf(unit_).disable1D();
}

ScopedTexture3DEnablerNoActivation::ScopedTexture3DEnablerNoActivation(uint32_t unit) : unit_(unit) {
    unitOf(unit_).enable3D();
}
ScopedTexture3DEnablerNoActivation::~ScopedTexture3DEnablerNoActivation() { unitOf(unit_).disable3D(); }

ScopedTexture3DEnablerWithActivation::ScopedTexture3DEnablerWithActivation(uint32_t unit) : unit_(unit) {
    activate(unit_);
    unitOf(unit_).enable3D();
}
ScopedTexture3DEnablerWithActivation::~ScopedTexture3DEnablerWithActivation() {
    activate(unit_);
    unitOf(unit_).disable3D();
}

ScopedTexture2DEnabler::ScopedTexture2DEnabler(uint32_t unit) : unit_(unit) {
    activate(unit_);
    unitOf(unit_).enable2D();
}
ScopedTexture2DEnabler::~ScopedTexture2DEnabler() {
    activate(unit_);
    unitOf(unit_).disable2D();
}

ScopedTextureRECTEnabler::ScopedTextureRECTEnabler(uint32_t unit) : unit_(unit) {
    activate(unit_);
    unitOf(unit_).enableRECT();
}
ScopedTextureRECTEnabler::~ScopedTextureRECTEnabler() {
    activate(unit_);
    unitOf(unit_).disableRECT();
}

ScopedTexture1DBind::ScopedTexture1DBind(uint32_t unit, const OGL::Texture1D& texture) : unit_(unit) {
    unitOf(unit_).bind(texture);
}
// The texture is not remembered: the undo needs only the unit to bind the default one.
ScopedTexture1DBind::~ScopedTexture1DBind() { unitOf(unit_).bind1DDefault(); }

ScopedTexture3DBind::ScopedTexture3DBind(uint32_t unit, const OGL::Texture3D& texture) : unit_(unit) {
    unitOf(unit_).bind(texture);
}
ScopedTexture3DBind::~ScopedTexture3DBind() { unitOf(unit_).bind3DDefault(); }

ScopedTexture2DBind::ScopedTexture2DBind(uint32_t unit, const OGL::Texture2D& texture) : unit_(unit) {
    unitOf(unit_).bind(texture);
}
ScopedTexture2DBind::~ScopedTexture2DBind() { unitOf(unit_).bind2DDefault(); }

ScopedTextureRECTBind::ScopedTextureRECTBind(uint32_t unit, const OGL::TextureRECT& texture) : unit_(unit) {
    unitOf(unit_).bind(texture);
}
ScopedTextureRECTBind::~ScopedTextureRECTBind() { unitOf(unit_).bindRECTDefault(); }

ScopedTexture1DBindUnbindWithActivation::ScopedTexture1DBindUnbindWithActivation(uint32_t unit,
                                                                                 const OGL::Texture1D& texture)
    : unit_(unit) {
    unitOf(unit_).bind(texture);
}
ScopedTexture1DBindUnbindWithActivation::~ScopedTexture1DBindUnbindWithActivation() {
    // The constructor binds without calling activate; here the unit is made active first, since a
    // later state object may have left another one active.
    activate(unit_);
    unitOf(unit_).bind1DDefault();
}

ScopedTexture3DBindUnbindWithActivation::ScopedTexture3DBindUnbindWithActivation(uint32_t unit,
                                                                                 const OGL::Texture3D& texture)
    : unit_(unit) {
    unitOf(unit_).bind(texture);
}
ScopedTexture3DBindUnbindWithActivation::~ScopedTexture3DBindUnbindWithActivation() {
    activate(unit_);
    unitOf(unit_).bind3DDefault();
}

// Push this before the objects that switch units, so that it is undone after them. With unit 0
// active, pushing this and then a ScopedTexture2DEnabler for unit 2 unwinds as: activate 2,
// disable 2D there, activate 0.
ScopedActiveTextureUnitRestore::ScopedActiveTextureUnitRestore()
    : unit_(OGL::TextureState::activeTextureUnit().unit()) {}
ScopedActiveTextureUnitRestore::~ScopedActiveTextureUnitRestore() { activate(unit_); }

// The earlier setting is not queried, so a capability that was already on is off after the scope.
ScopedGLEnable::ScopedGLEnable(GLenum capability) : capability_(capability) { glEnable(capability_); }
ScopedGLEnable::~ScopedGLEnable() { glDisable(capability_); }

ScopedGLEnableClientState::ScopedGLEnableClientState(GLenum array) : array_(array) { glEnableClientState(array_); }
ScopedGLEnableClientState::~ScopedGLEnableClientState() { glDisableClientState(array_); }

// --- the stack ----------------------------------------------------------------------------------

GLStateStack::~GLStateStack() {
    while (!objects_.empty()) pop();
}

void GLStateStack::push(StateObject* object) {
    try {
        // Growing the vector can throw, at a point where the object's change is already in effect
        // and nobody else owns it.
        objects_.push_back(object);
    } catch (...) {
        deleteTagged(object);
        throw;
    }
}

void GLStateStack::pop() {
    if (objects_.empty()) return;
    StateObject* last = objects_.back();
    // Taken off the vector before the delete, so the stack holds no pointer to an object that is
    // being destroyed.
    objects_.pop_back();
    if (last != nullptr) deleteTagged(last);
}

// --- pooled textures ----------------------------------------------------------------------------

ScopedTexture1D::ScopedTexture1D(uint32_t width, OGL::Texture::InternalFormat format) : texture_(nullptr) {
    TexturePool* pool = TexturePool::Instance();
    // Throws before anything is borrowed, so there is nothing to give back.
    QOR_CHECK(pool != nullptr, "the current context has no texture pool");
    texture_ = pool->getTexture1DFromPool(width, format, true);
}

ScopedTexture1D::~ScopedTexture1D() {
    giveBack(texture_, &TexturePool::returnTexture1DToPool);
}

ScopedTexture3DFromPool::ScopedTexture3DFromPool(uint32_t width, uint32_t height, uint32_t depth,
                                                 OGL::Texture::InternalFormat format)
    : texture_(nullptr) {
    TexturePool* pool = TexturePool::Instance();
    QOR_CHECK(pool != nullptr, "the current context has no texture pool");
    // May be null, which get() passes on and the destructor accepts.
    texture_ = pool->getTexture3DFromPool(width, height, depth, format, true);
}

ScopedTexture3DFromPool::~ScopedTexture3DFromPool() {
    giveBack(texture_, &TexturePool::returnTexture3DToPool);
}

}  // namespace Qor
