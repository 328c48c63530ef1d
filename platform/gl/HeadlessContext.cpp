/*
 * Makes OpenGL contexts on one EGL display that the whole process shares. The first constructor
 * call brings the display up through surfacelessDisplay, and later ones reuse it. A new context is
 * not yet bound, so makeCurrent has to run on the thread that will draw before any GL call there.
 * Refused EGL requests become GlError exceptions, except in releaseCurrent and the destructor,
 * which ignore the result.
 */
#include "platform/gl/HeadlessContext.h"

#include <mutex>

namespace platform::gl {
namespace {

[[noreturn]] void fail(const char* call) {
    // eglGetError also resets the thread's error to EGL_SUCCESS, so it is read once here, before
    // any further EGL call could replace the code.
    throw GlError(std::string(call) + " failed: " + eglErrorName(eglGetError()));
}

}  // namespace

std::string eglErrorName(EGLint error) {
    switch (error) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    // A code without a name above is given as its decimal number: 99999 becomes "EGL error 99999".
    default: return "EGL error " + std::to_string(error);
    }
}

EGLDisplay surfacelessDisplay() {
    static std::once_flag once;
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string failure;
    // A failure is kept as text and the lambda returns normally, so call_once counts as done:
    // setup is not tried again, and each later call throws the same message. An exception leaving
    // the lambda would let the next caller retry.
    std::call_once(once, [] {
        if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
            failure = "EGL_MESA_platform_surfaceless is not available";
            return;
        }
        EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                                nullptr);
        EGLint major = 0, minor = 0;
        if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
            failure = "eglInitialize failed: " + eglErrorName(eglGetError());
            return;
        }
        // Set only after eglInitialize succeeded, so a display other than EGL_NO_DISPLAY is an
        // initialised one.
        display = d;
    });
    if (display == EGL_NO_DISPLAY) throw GlError(failure);
    return display;
}

HeadlessContext::HeadlessContext(const ContextOptions& options, const HeadlessContext* shareWith) {
    display_ = surfacelessDisplay();
    // The bound API belongs to the calling thread and starts as OpenGL ES; without this call
    // eglCreateContext would not make a desktop OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API)) fail("eglBindAPI");

    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                       EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    // eglChooseConfig can succeed and still match nothing, so the count is tested as well as the
    // result.
    EGLint count = 0;
    // Surfaceless contexts may also be created without a config; prefer one when offered.
    if (!eglChooseConfig(display_, configAttributes, &config, 1, &count) || count == 0)
        config = EGL_NO_CONFIG_KHR;

    const EGLint profile = options.compatibilityProfile
                               ? EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT
                               : EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT;
    // EGL heeds the profile mask only from OpenGL 3.2 on; for the default 2.1 it has no effect.
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, options.majorVersion,
                                        EGL_CONTEXT_MINOR_VERSION, options.minorVersion,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, profile, EGL_NONE};
    context_ = eglCreateContext(display_, config,
                                shareWith ? shareWith->context_ : EGL_NO_CONTEXT,
                                contextAttributes);
    if (context_ == EGL_NO_CONTEXT) fail("eglCreateContext");
}

HeadlessContext::~HeadlessContext() {
    if (context_ == EGL_NO_CONTEXT) return;
    // EGL puts off destroying a context while it is current, so it is unbound from this thread
    // first.
    if (isCurrent()) releaseCurrent();
    eglDestroyContext(display_, context_);
}

void HeadlessContext::makeCurrent() const {
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
        fail("eglMakeCurrent");
}

void HeadlessContext::releaseCurrent() {
    // The display comes from the thread, not from a member, because the bound context may belong
    // to another object. With nothing bound there is no display, and the call does nothing.
    EGLDisplay d = eglGetCurrentDisplay();
    if (d != EGL_NO_DISPLAY) eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool HeadlessContext::isCurrent() const { return eglGetCurrentContext() == context_; }

EGLContext HeadlessContext::currentHandle() { return eglGetCurrentContext(); }

}  // namespace platform::gl
