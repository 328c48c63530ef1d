// Start-up and shut-down of the image graph library. Hosts initialise it after the framework
// core, the OpenGL layer, the node graph core and the image runtime (and before the ready-made
// filter library), or keep an AutoInitializer for its lifetime. initialize checks those
// predecessors, binds the interface broker (the colour-engine filters reach the engine through
// it), optionally checks the OpenGL capabilities the GPU nodes need, registers the library's
// sixteen node types with the node registry and makes the display blit pipe's registry entries.
#pragma once

#include "outside/qor_core/Memory.h"

namespace Qor::Loomrun {

class Library {
public:
    // InternalException "Loomrun already initialized", then the predecessor checks
    // ("Core::Library::isInitialized()", "Tidewire::Library::isInitialized()",
    // "OGL::Library::isInitialized()"), the broker binding ("nResult != 0"), the image
    // runtime ("Pixelhost::Library::isInitialized()") and, unless the framework runs without a
    // GPU, with `checkOpenGLSupport` the OpenGL capabilities (ResourceException "Minimum OpenGL
    // Version (1.5) not supported.", "Framebuffer Object Extension not supported.", "Non power
    // of two textures not supported."). A failure leaves the library uninitialised and the
    // broker unbound (types registered before a failing registration stay registered).
    static void initialize(bool checkOpenGLSupport);
    // InternalException "Loomrun is not initialized!", then the predecessor checks. Deletes the
    // blit pipe's entries, empties the whole node registry (the entries of libraries that
    // registered later too: they terminate first) and unbinds the broker.
    static void terminate();
    static bool isInitialized() { return isInitialized_; }

    // Whether the image runtime was started without OpenGL (an empty context list counts as
    // such); InternalException "Pixelhost::Library::isInitialized()" before it is.
    static bool cpuOnlyMode();

    // "Loomrun", "Cinderwave" and "Talvo": the namespaces and the vendor of node descriptions.
    static QorString loomrunNamespace();
    static QorString cinderwaveNamespace();
    static QorString talvoVendor();

private:
    static bool isInitialized_;
};

// Keeps the library initialised: initialises it when made (unless it already is) and
// terminates it when destroyed unless released, swallowing any failure then. An armed guard
// terminates the library even when someone else initialised it.
class AutoInitializer {
public:
    explicit AutoInitializer(bool checkOpenGLSupport = false);
    ~AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;
    void release() { armed_ = false; }

private:
    bool armed_;
};

}  // namespace Qor::Loomrun
