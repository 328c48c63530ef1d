// OpenCL contexts and the property lists that create them, optionally sharing objects with
// the host's OpenGL context. On this system the shared context is an EGL one: the property
// list names the EGL display and the EGL context.
#pragma once

#include "framework/ferrant/Device.h"
#include "framework/ferrant/OpenCLObjectWrapper.h"
#include "framework/ferrant/Platform.h"
#include "outside/qor_core/Memory.h"

namespace Qor::OCL {

class ContextProperties {
public:
    // An EGLContext and an EGLDisplay (<EGL/egl.h>), as plain handles: the layer only passes
    // them on to OpenCL.
    using RenderContext = void*;
    using DisplayContext = void*;

    explicit ContextProperties(const Platform& platform) : platform_(platform) {}

    const Platform& platform() const { return platform_; }
    void setPlatform(const Platform& platform) { platform_ = platform; }
    RenderContext sharedRenderContext() const { return renderContext_; }
    void setSharedRenderContext(RenderContext context) { renderContext_ = context; }
    DisplayContext displayContext() const { return displayContext_; }
    void setDisplayContext(DisplayContext display) { displayContext_ = display; }

    // CL_CONTEXT_PLATFORM and the platform; when a render context is shared,
    // CL_EGL_DISPLAY_KHR and the display, then CL_GL_CONTEXT_KHR and the context; then 0.
    QorVector<cl_context_properties> properties() const;

private:
    void buildContextPropertiesList(QorVector<cl_context_properties>& list) const;

    Platform platform_;
    RenderContext renderContext_ = nullptr;
    DisplayContext displayContext_ = nullptr;
};

class Context : public OpenCLObjectWrapper<cl_context> {
public:
    using ErrorCallback = void(CL_CALLBACK*)(const char* errorInfo, const void* privateInfo,
                                             std::size_t privateSize, void* userData);

    // The error callback OpenCL calls for the context (possibly on a thread of its own).
    class NotifyCallback {
    public:
        NotifyCallback(ErrorCallback callback = nullptr, void* userData = nullptr)
            : pf_notify_(callback), user_data_(userData) {}
        ErrorCallback pf_notify() const { return pf_notify_; }
        void* user_data() const { return user_data_; }

    private:
        ErrorCallback pf_notify_;
        void* user_data_;
    };

    Context(const ContextProperties& properties, Device::Type type,
            const NotifyCallback& callback = NotifyCallback());
    Context(const ContextProperties& properties, const QorVector<Device>& devices,
            const NotifyCallback& callback = NotifyCallback());
    Context(const ContextProperties& properties, const Device& device,
            const NotifyCallback& callback = NotifyCallback());

    // The context's devices, in OpenCL's order.
    QorVector<Device> devices() const;
    // The platform entry of the context's property list.
    Platform platform() const;

protected:
    static cl_context initialize(const ContextProperties& properties, const QorVector<Device>& devices,
                                 const NotifyCallback& callback);
};

}  // namespace Qor::OCL
