// Headless OpenGL contexts on Mesa's surfaceless EGL platform.
//
// Desktop hosts hand the framework window-system OpenGL contexts; here a context
// is made without any window or display server, so libraries and tests render into
// framebuffer objects on any machine (llvmpipe when no GPU is present). Entry points go
// through libepoxy, which resolves them for whichever context is current.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace platform::gl {

// Raised when EGL refuses a request; the text names the call and the EGL error.
class GlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ContextOptions {
    int majorVersion = 2;
    int minorVersion = 1;
    // Compatibility profile: fixed-function state and client arrays remain available.
    bool compatibilityProfile = true;
};

class HeadlessContext {
public:
    // Creates a context; `shareWith` (may be null) shares its objects with the new one.
    explicit HeadlessContext(const ContextOptions& options = {},
                             const HeadlessContext* shareWith = nullptr);
    ~HeadlessContext();
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    // Binds the context to the calling thread without any surface.
    void makeCurrent() const;
    // Unbinds whatever context the calling thread has.
    static void releaseCurrent();
    bool isCurrent() const;
    // The EGL context of the calling thread, or EGL_NO_CONTEXT.
    static EGLContext currentHandle();

    EGLContext handle() const { return context_; }
    EGLDisplay display() const { return display_; }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
};

// The process's surfaceless EGL display, initialised on first use.
EGLDisplay surfacelessDisplay();

// Text of the most recent EGL error, as "EGL_BAD_MATCH" and the like.
std::string eglErrorName(EGLint error);

}  // namespace platform::gl
