// An OpenCL platform: its texts, profile, extensions and devices.
#pragma once

#include "framework/ferrant/Enums.h"
#include "framework/ferrant/OpenCLObjectWrapper.h"
#include "framework/ferrant/Device.h"
#include "outside/qor_core/Memory.h"

namespace Qor::OCL {

class Platform : public OpenCLObjectWrapper<cl_platform_id> {
public:
    explicit Platform(cl_platform_id id = nullptr) : OpenCLObjectWrapper(id) {}

    QorString version() const;
    QorString name() const;
    QorString vendor() const;
    QorString extensions() const;
    Enum::Profile profile() const;
    // Whether the extensions text contains the extension's name text.
    bool isSupported(Enum::Extension extension) const;
    // The platform's devices of a type; a type it lacks fails with CL_DEVICE_NOT_FOUND.
    QorVector<Device> devices(Device::Type type) const;

private:
    QorString getStringInfo(cl_platform_info property) const;
};

// All platforms of the machine, in OpenCL's order.
QorVector<Platform> platforms();

// Splits the text at blanks and tabs and appends the non-empty pieces in order.
void tokenizeExtensionString(const QorString& text, QorVector<QorString>& names);

// "FULL_PROFILE" 1, "EMBEDDED_PROFILE" 2, anything else 0.
Enum::Profile profileFromString(const QorString& text);

}  // namespace Qor::OCL
