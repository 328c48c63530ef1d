// OpenGL contexts of the layer, made on Mesa's surfaceless EGL platform.
//
// Every context belongs to a share group: a context made on its own starts a group, a context
// made from another one (ContextOffscreen) joins that one's group. The layer keeps a registry
// from EGL context handles to groups, so `isSharingWithCurrentContext` can answer for whatever
// context the calling thread has current (the thread's current context is EGL's).
#pragma once

#include <epoxy/egl.h>

#include <cstdint>
#include <memory>

namespace platform::gl {
class HeadlessContext;
}

namespace Qor::OGL {

class Context {
public:
    // A new context in a share group of its own.
    Context();
    virtual ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Binds the context to the calling thread.
    virtual void makeCurrent() const;
    bool isCurrent() const;
    // True when the thread's current context shares objects with this one (itself included).
    bool isSharingWithCurrentContext() const;

    EGLContext handle() const;
    EGLDisplay display() const;
    // The share group's number; contexts with equal numbers share their objects.
    uint64_t shareGroup() const { return shareGroup_; }

    // The EGL context current on the calling thread, or EGL_NO_CONTEXT.
    static EGLContext currentHandle();
    // The share group of the calling thread's current context, or 0 when no context is current
    // or it was not made by this layer.
    static uint64_t currentShareGroup();
    // True when the calling thread's current context may delete objects made in share group
    // `shareGroup` (0: made in a context this layer does not know, deleted in whatever is
    // current). Without a current context nothing may be deleted: the objects go with their
    // share group.
    static bool mayDeleteObjectsOf(uint64_t shareGroup);

protected:
    // A new context that shares objects with `shareWith`.
    explicit Context(const Context& shareWith, int /*tag*/);

private:
    std::unique_ptr<platform::gl::HeadlessContext> context_;
    uint64_t shareGroup_ = 0;
};

// An offscreen context that shares its objects with the context it was made from.
class ContextOffscreen : public Context {
public:
    explicit ContextOffscreen(const Context& shareWith);
};

// Saves the thread's current context when made and makes it current again when destroyed
// (no context at all when none was current).
class ScopedContextWrapper {
public:
    ScopedContextWrapper();
    ~ScopedContextWrapper();
    ScopedContextWrapper(const ScopedContextWrapper&) = delete;
    ScopedContextWrapper& operator=(const ScopedContextWrapper&) = delete;

private:
    EGLDisplay display_;
    EGLContext context_;
};

}  // namespace Qor::OGL
