// Enumerations of the OpenCL layer: the entry-point groups and extensions it knows, device
// profiles, and the device properties with the type each query yields.
#pragma once

#include <cstdint>
#include <typeinfo>

namespace Qor::OCL::Enum {

// Entry-point groups and extensions. Their name texts ("CL_VERSION_1_0", "cl_khr_gl_sharing",
// ...) are given by ExtensionQuery::extensionEnumToString.
enum Extension : int32_t {
    kCLVersion_1_0 = 0,
    kCLVersion_1_1 = 1,
    kAmdDeviceAttributeQuery = 2,
    kAmdFp64 = 3,
    kAmdMediaOps = 4,
    kExtDeviceFission = 5,
    kExtMigrateMemobject = 6,
    kKhrFp16 = 7,
    kKhrFp64 = 8,
    kKhrGlEvent = 9,
    kKhrGlSharing = 10,
    kKhrIcd = 11,
    kNvDeviceAttributeQuery = 12,
    kUnknownExtension = 16,
};

enum Profile : int32_t {
    kUnknownProfile = 0,
    kFullProfile = 1,      // "FULL_PROFILE"
    kEmbeddedProfile = 2,  // "EMBEDDED_PROFILE"
};

// The CL_DEVICE_ query constants of OpenCL 1.1, CL_DEVICE_TYPE (0x1000) to
// CL_DEVICE_OPENCL_C_VERSION (0x103D), with their standard values: any of those constants
// converts to this type.
enum DeviceProperty : uint32_t {
    kFirstDeviceProperty = 0x1000,
    kLastDeviceProperty = 0x103D,
};
constexpr int kDevicePropertyCount = 62;

// Whether a query of `property` yields a value of type `type` (types compare by their
// identity names). False for the properties without a typed query. A property outside the
// range throws Qor::InternalException "entry >= 0 && entry < table_size".
bool isCompatible(const std::type_info& type, DeviceProperty property);

// Fills the table of property types; Library::initialize calls it.
void fillDevicePropertyTypes();

}  // namespace Qor::OCL::Enum
