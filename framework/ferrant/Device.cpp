#include "framework/ferrant/Device.h"

#include <typeinfo>

#include "framework/ferrant/ExceptionOCL.h"
#include "framework/ferrant/Platform.h"

namespace Qor::OCL {

void Device::getInfoImpl(Enum::DeviceProperty property, std::size_t size, void* value,
                         std::size_t* sizeRet) const {
    QOR_ASSERT(id() != 0);
    FERRANT_CHECK_CL(functions().clGetDeviceInfo(id(), property, size, value, sizeRet));
}

QorString Device::getStringInfo(Enum::DeviceProperty property) const {
    QOR_ASSERT(isCompatible(typeid(char*), property));
    std::size_t size = 0;
    getInfoImpl(property, 0, nullptr, &size);
    if (size == 0) return QorString();
    // The buffer is the text's own storage with room for OpenCL's closing NUL; a device text
    // keeps all size - 1 characters.
    QorString text(size - 1, '\0');
    getInfoImpl(property, size, text.data(), nullptr);
    return text;
}

template <typename T>
T Device::getInfo(Enum::DeviceProperty p) const {
    T ret{};
    QOR_CHECK(Enum::isCompatible(typeid(ret), p), "Enum::isCompatible(typeid(ret), p)");
    getInfoImpl(p, sizeof(T), &ret, nullptr);
    return ret;
}

namespace {
Enum::DeviceProperty property(cl_device_info p) { return static_cast<Enum::DeviceProperty>(p); }
}  // namespace

QorString Device::name() const { return getStringInfo(property(CL_DEVICE_NAME)); }
QorString Device::vendor() const { return getStringInfo(property(CL_DEVICE_VENDOR)); }
QorString Device::extensions() const { return getStringInfo(property(CL_DEVICE_EXTENSIONS)); }
Enum::Profile Device::profile() const { return profileFromString(getStringInfo(property(CL_DEVICE_PROFILE))); }

bool Device::isSupported(Enum::Extension extension) const {
    return extensions().find(ExtensionQuery::extensionEnumToString(extension)) != QorString::npos;
}

Platform Device::platform() const { return Platform(getInfo<cl_platform_id>(property(CL_DEVICE_PLATFORM))); }

Device::Type Device::type() const {
    const uint64_t bits = getInfo<uint64_t>(property(CL_DEVICE_TYPE));
    return static_cast<Type>(static_cast<int32_t>(static_cast<uint32_t>(bits)));
}

bool Device::supportsImages() const { return getInfo<uint32_t>(property(CL_DEVICE_IMAGE_SUPPORT)) != 0; }

bool isSupported(const QorVector<Device>& devices, Enum::Extension extension) {
    if (devices.empty()) return false;
    for (const Device& d : devices)
        if (!d.isSupported(extension)) return false;
    return true;
}

}  // namespace Qor::OCL
