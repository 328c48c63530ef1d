/*
 * Wraps headless EGL contexts and records the share group of each in a registry keyed by EGL
 * handle. Constructors enroll the handle and the destructor removes it; the static queries look up
 * the calling thread's current context there. The registry is shared by all threads and is
 * accessed under its mutex.
 */
#include "outside/qor_ogl/Context.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/gl/HeadlessContext.h"

namespace Qor::OGL {
namespace {

std::mutex& registryMutex() {
    // Created on first use, so a context made during static initialization finds it ready.
    static std::mutex m;
    return m;
}
// EGL context handle -> share group of the contexts this layer made.
std::map<EGLContext, uint64_t>& registry() {
    static std::map<EGLContext, uint64_t> r;
    return r;
}
// Starts at 1 because 0 stands for "no known group".
std::atomic<uint64_t> nextShareGroup{1};

void enroll(EGLContext handle, uint64_t group) {
    std::lock_guard lock(registryMutex());
    registry()[handle] = group;
}

}  // namespace

Context::Context()
    : context_(std::make_unique<platform::gl::HeadlessContext>()), shareGroup_(nextShareGroup++) {
    enroll(context_->handle(), shareGroup_);
}

// The unnamed int only sets this constructor apart from the deleted copy constructor.
Context::Context(const Context& shareWith, int)
    : context_(std::make_unique<platform::gl::HeadlessContext>(platform::gl::ContextOptions{},
                                                               shareWith.context_.get())),
      shareGroup_(shareWith.shareGroup_) {
    enroll(context_->handle(), shareGroup_);
}

Context::~Context() {
    {
        std::lock_guard lock(registryMutex());
        // Runs before `context_` is destroyed, while the handle is still valid, so a later context
        // given the same handle cannot lose its entry to this erase.
        registry().erase(context_->handle());
    }
}

void Context::makeCurrent() const { context_->makeCurrent(); }

bool Context::isCurrent() const { return context_->isCurrent(); }

bool Context::isSharingWithCurrentContext() const {
    return currentShareGroup() == shareGroup_;
}

EGLContext Context::handle() const { return context_->handle(); }

EGLDisplay Context::display() const { return context_->display(); }

EGLContext Context::currentHandle() { return eglGetCurrentContext(); }

uint64_t Context::currentShareGroup() {
    EGLContext current = eglGetCurrentContext();
    if (current == EGL_NO_CONTEXT) return 0;
    std::lock_guard lock(registryMutex());
    auto it = registry().find(current);
    return it == registry().end() ? 0 : it->second;
}

bool Context::mayDeleteObjectsOf(uint64_t shareGroup) {
    // Checked first, because group 0 would otherwise be allowed without any current context.
    if (currentHandle() == EGL_NO_CONTEXT) return false;
    return shareGroup == 0 || currentShareGroup() == shareGroup;
}

ContextOffscreen::ContextOffscreen(const Context& shareWith) : Context(shareWith, 0) {}

ScopedContextWrapper::ScopedContextWrapper()
    : display_(eglGetCurrentDisplay()), context_(eglGetCurrentContext()) {}

ScopedContextWrapper::~ScopedContextWrapper() {
    if (context_ == EGL_NO_CONTEXT) {
        // Without a saved context there is no display to rely on, so the current one is released
        // instead.
        platform::gl::HeadlessContext::releaseCurrent();
    } else if (eglGetCurrentContext() != context_) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    }
}

}  // namespace Qor::OGL
