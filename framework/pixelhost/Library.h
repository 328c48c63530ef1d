// Start-up and shut-down of the image runtime, and the lookup of the texture pool and the
// shader-program cache of the thread's current OpenGL context.
#pragma once

#include "framework/pixelhost/VideoMemory.h"
#include "outside/qor_core/Memory.h"
#include "outside/qor_ogl/Context.h"

namespace Qor {

class TexturePool;
class ShaderManagerOGL;

namespace Pixelhost {

class Library {
public:
    using ContextList = QorVector<const OGL::Context*>;

    // One texture pool (when the context has non-power-of-two textures) and one shader cache
    // per context; a list holding only null starts the CPU-only mode. On failure the runtime is
    // left uninitialised (whatever was set up is released) and initialize may be called again.
    static void initialize(const ContextList& vpContext, const VideoMemory::Configuration& configuration);
    static void initialize(const OGL::Context* context, const VideoMemory::Configuration& configuration);
    static void terminate();
    static bool isInitialized();

    // For the thread's current context; null in CPU-only mode and before initialize.
    static TexturePool* texturePool();
    static ShaderManagerOGL* shaderManager();
    // The initialisation contexts in order; (null) in CPU-only mode, empty before initialize.
    static ContextList initializationContextList();

    struct DeviceObject {
        const OGL::Context* pContext_;
        TexturePool* pTPool_;
        ShaderManagerOGL* pSMOGL_;
    };

private:
    static void release(QorVector<DeviceObject>* records) noexcept;
    static QorVector<DeviceObject>* pvDeviceObject_;
};

// Initialises for a scope; terminate runs at its end unless released.
class AutoInitializer {
public:
    AutoInitializer(const Library::ContextList& vpContext, const VideoMemory::Configuration& configuration);
    AutoInitializer(const OGL::Context* context, const VideoMemory::Configuration& configuration);
    ~AutoInitializer();
    AutoInitializer(const AutoInitializer&) = delete;
    AutoInitializer& operator=(const AutoInitializer&) = delete;
    void release() { terminate_ = false; }

private:
    bool terminate_;
};

}  // namespace Pixelhost
}  // namespace Qor
