#include "framework/ferrant/Context.h"

#include "framework/ferrant/ExceptionOCL.h"

namespace Qor::OCL {

void ContextProperties::buildContextPropertiesList(QorVector<cl_context_properties>& list) const {
    list.push_back(CL_CONTEXT_PLATFORM);
    list.push_back(reinterpret_cast<cl_context_properties>(platform_.id()));
    if (renderContext_ != nullptr) {
        list.push_back(CL_EGL_DISPLAY_KHR);
        list.push_back(reinterpret_cast<cl_context_properties>(displayContext_));
        list.push_back(CL_GL_CONTEXT_KHR);
        list.push_back(reinterpret_cast<cl_context_properties>(renderContext_));
    }
    list.push_back(0);
}

QorVector<cl_context_properties> ContextProperties::properties() const {
    QorVector<cl_context_properties> list;
    buildContextPropertiesList(list);
    return list;
}

namespace {
cl_context createFromType(const ContextProperties& properties, Device::Type type,
                          const Context::NotifyCallback& callback) {
    const QorVector<cl_context_properties> list = properties.properties();
    const cl_device_type bits = static_cast<cl_device_type>(static_cast<int64_t>(type));
    cl_int error = CL_SUCCESS;
    cl_context context = functions().clCreateContextFromType(list.data(), bits, callback.pf_notify(),
                                                             callback.user_data(), &error);
    if (error != CL_SUCCESS) FERRANT_THROW_CL(error);
    return context;
}
}  // namespace

Context::Context(const ContextProperties& properties, Device::Type type, const NotifyCallback& callback)
    : OpenCLObjectWrapper(createFromType(properties, type, callback)) {}

Context::Context(const ContextProperties& properties, const QorVector<Device>& devices,
                 const NotifyCallback& callback)
    : OpenCLObjectWrapper(initialize(properties, devices, callback)) {}

Context::Context(const ContextProperties& properties, const Device& device, const NotifyCallback& callback)
    : OpenCLObjectWrapper(initialize(properties, QorVector<Device>{device}, callback)) {}

cl_context Context::initialize(const ContextProperties& properties, const QorVector<Device>& devices,
                               const NotifyCallback& callback) {
    const QorVector<cl_context_properties> list = properties.properties();
    QorVector<cl_device_id> ids;
    ids.reserve(devices.size());
    for (const Device& d : devices) ids.push_back(d.id());
    cl_int error = CL_SUCCESS;
    cl_context context = functions().clCreateContext(list.data(), static_cast<cl_uint>(ids.size()),
                                                     ids.empty() ? nullptr : ids.data(), callback.pf_notify(),
                                                     callback.user_data(), &error);
    if (error != CL_SUCCESS) FERRANT_THROW_CL(error);
    return context;
}

QorVector<Device> Context::devices() const {
    const FunctionTable& cl = functions();
    std::size_t bytes = 0;
    FERRANT_CHECK_CL(cl.clGetContextInfo(id(), CL_CONTEXT_DEVICES, 0, nullptr, &bytes));
    QorVector<cl_device_id> ids(bytes / sizeof(cl_device_id));
    if (!ids.empty())
        FERRANT_CHECK_CL(cl.clGetContextInfo(id(), CL_CONTEXT_DEVICES, ids.size() * sizeof(cl_device_id),
                                             ids.data(), nullptr));
    QorVector<Device> result;
    result.reserve(ids.size());
    for (cl_device_id d : ids) result.emplace_back(d);
    return result;
}

Platform Context::platform() const {
    const FunctionTable& cl = functions();
    std::size_t bytes = 0;
    FERRANT_CHECK_CL(cl.clGetContextInfo(id(), CL_CONTEXT_PROPERTIES, 0, nullptr, &bytes));
    QorVector<cl_context_properties> list(bytes / sizeof(cl_context_properties));
    if (!list.empty())
        FERRANT_CHECK_CL(cl.clGetContextInfo(id(), CL_CONTEXT_PROPERTIES,
                                             list.size() * sizeof(cl_context_properties), list.data(), nullptr));
    for (std::size_t i = 0; i + 1 < list.size() && list[i] != 0; i += 2)
        if (list[i] == CL_CONTEXT_PLATFORM) return Platform(reinterpret_cast<cl_platform_id>(list[i + 1]));
    QOR_THROW("NULL");
}

}  // namespace Qor::OCL
