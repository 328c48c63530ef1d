// The image framework started for a benchmark program as a host starts it: the libraries in
// their order, on a headless OpenGL context made current on the constructing thread, and ended
// in the reverse order (the context made current again first) when the object goes.
#pragma once

#include "framework/kernforge/api/Library.h"
#include "framework/loomrun/LoomrunLibrary.h"
#include "framework/pixelhost/Library.h"
#include "framework/sievelet/SieveletLibrary.h"
#include "framework/tidewire/Library.h"
#include "outside/nuk/Nuk.h"
#include "outside/qor_core/Library.h"
#include "outside/qor_ogl/Context.h"
#include "outside/qor_ogl/Library.h"

namespace Qor::Sievelet {

class BenchmarkFramework {
public:
    BenchmarkFramework() {
        context_.makeCurrent();
        Tidewire::Library::initialize();
        Pixelhost::Library::initialize(&context_, {});
        Nuk::install();
        Kernforge::Library::initialize();
        Loomrun::Library::initialize(false);
        Sievelet::Library::initialize();
    }
    ~BenchmarkFramework() {
        context_.makeCurrent();
        Sievelet::Library::terminate();
        Loomrun::Library::terminate();
        Kernforge::Library::terminate();
        Nuk::uninstall();
        Pixelhost::Library::terminate();
        Tidewire::Library::terminate();
    }
    BenchmarkFramework(const BenchmarkFramework&) = delete;
    BenchmarkFramework& operator=(const BenchmarkFramework&) = delete;

    const OGL::Context& context() const { return context_; }

private:
    // The core and OpenGL libraries come before the context and go after it.
    struct Base {
        Base() {
            Core::Library::initialize();
            OGL::Library::initialize();
        }
        ~Base() {
            OGL::Library::terminate();
            Core::Library::terminate();
        }
    } base_;
    OGL::Context context_;
};

}  // namespace Qor::Sievelet
