// An OpenCL device: its texts, profile, extensions, platform and type.
#pragma once

#include <cstdint>

#include "framework/ferrant/Enums.h"
#include "framework/ferrant/OpenCLObjectWrapper.h"
#include "outside/qor_core/Memory.h"

namespace Qor::OCL {

class Platform;

class Device : public OpenCLObjectWrapper<cl_device_id> {
public:
    // OpenCL's device-type bits. Handed to OpenCL widened with their sign (All sets all 64 bits).
    enum Type : int32_t {
        Default = 1,
        CPU = 2,
        GPU = 4,
        Accelerator = 8,
        All = -1,
    };

    explicit Device(cl_device_id id = nullptr) : OpenCLObjectWrapper(id) {}

    QorString name() const;
    QorString vendor() const;
    QorString extensions() const;
    Enum::Profile profile() const;
    bool isSupported(Enum::Extension extension) const;
    Platform platform() const;
    Type type() const;
    bool supportsImages() const;

private:
    void getInfoImpl(Enum::DeviceProperty property, std::size_t size, void* value, std::size_t* sizeRet) const;
    QorString getStringInfo(Enum::DeviceProperty property) const;
    template <typename T>
    T getInfo(Enum::DeviceProperty property) const;
};

// True when the list is not empty and every device's extensions text holds the extension's
// name text; the first device without it ends the search.
bool isSupported(const QorVector<Device>& devices, Enum::Extension extension);

}  // namespace Qor::OCL
