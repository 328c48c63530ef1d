#include "framework/ferrant/ExtensionQuery.h"

#include <dlfcn.h>

#include <cstring>
#include <utility>

#include "outside/qor_core/Exceptions.h"

namespace Qor::OCL {

ExtensionQuery* ExtensionQuery::extQueryInstance_ = nullptr;

const FunctionTable& functions() {
    const ExtensionQuery* instance = ExtensionQuery::instance();
    QOR_CHECK(instance != nullptr, "ExtensionQuery::instance() != 0");
    return instance->table();
}

namespace {

// Looks every name of a group up, in table order, without stopping at a missing one.
#define FERRANT_LOAD_SLOT(name)                                                 \
    {                                                                           \
        void* address = ::dlsym(library_, #name);                               \
        table_->name = reinterpret_cast<decltype(table_->name)>(address);       \
        complete = complete && address != nullptr;                             \
    }

struct VersionOfPlatform {
    int major = 0;
    int minor = 0;
};

// The version field of "OpenCL <major>.<minor> <platform-specific information>": the three
// characters after the seven-character prefix.
VersionOfPlatform parseVersion(const std::string& text) {
    VersionOfPlatform v;
    const std::string field = text.size() > 7 ? text.substr(7, 3) : std::string();
    const std::size_t point = field.find('.');
    if (field.empty() || point == std::string::npos) return v;
    auto number = [](const std::string& digits) {
        int n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') break;
            n = n * 10 + (c - '0');
        }
        return n;
    };
    v.major = number(field.substr(0, point));
    v.minor = number(field.substr(point + 1));
    return v;
}

}  // namespace

bool ExtensionQuery::init_CL_VERSION_1_0() {
    bool complete = true;
    FERRANT_GROUP_CL_VERSION_1_0(FERRANT_LOAD_SLOT)
    return complete;
}
bool ExtensionQuery::init_CL_VERSION_1_1() {
    bool complete = true;
    FERRANT_GROUP_CL_VERSION_1_1(FERRANT_LOAD_SLOT)
    return complete;
}
bool ExtensionQuery::init_cl_ext_device_fission() {
    bool complete = true;
    FERRANT_GROUP_cl_ext_device_fission(FERRANT_LOAD_SLOT)
    return complete;
}
bool ExtensionQuery::init_cl_ext_migrate_memobject() {
    bool complete = true;
    FERRANT_GROUP_cl_ext_migrate_memobject(FERRANT_LOAD_SLOT)
    return complete;
}
bool ExtensionQuery::init_cl_khr_gl_event() {
    bool complete = true;
    FERRANT_GROUP_cl_khr_gl_event(FERRANT_LOAD_SLOT)
    return complete;
}
bool ExtensionQuery::init_cl_khr_gl_sharing() {
    bool complete = true;
    FERRANT_GROUP_cl_khr_gl_sharing(FERRANT_LOAD_SLOT)
    return complete;
}
bool ExtensionQuery::init_cl_khr_icd() {
    bool complete = true;
    FERRANT_GROUP_cl_khr_icd(FERRANT_LOAD_SLOT)
    return complete;
}
#undef FERRANT_LOAD_SLOT

ExtensionQuery::ExtensionQuery(void* library) : library_(library), table_(nullptr) {
    table_ = QOR_NEW FunctionTable();
    if (!init_CL_VERSION_1_0()) {
        deleteTagged(std::exchange(table_, nullptr));
        QOR_THROW("isInitialized");
    }
}

ExtensionQuery::~ExtensionQuery() { deleteTagged(std::exchange(table_, nullptr)); }

ExtensionQuery* ExtensionQuery::create(void* library) {
    QOR_CHECK(library != nullptr, "library");
    QOR_CHECK(extQueryInstance_ == nullptr, "extQueryInstance_ == 0");
    extQueryInstance_ = QOR_NEW ExtensionQuery(library);
    QOR_ASSERT(extQueryInstance_);

    const FunctionTable& cl = extQueryInstance_->table();
    cl_int error = CL_SUCCESS;
    cl_uint count = 0;
    error = cl.clGetPlatformIDs(0, nullptr, &count);
    QOR_ASSERT(CL_SUCCESS == error);
    QorVector<cl_platform_id> ids(count);
    if (count > 0) {
        error = cl.clGetPlatformIDs(count, ids.data(), nullptr);
        QOR_ASSERT(CL_SUCCESS == error);
    }

    QorVector<VersionOfPlatform> platformVersions;
    for (cl_platform_id id : ids) {
        std::size_t size = 0;
        error = cl.clGetPlatformInfo(id, CL_PLATFORM_VERSION, 0, nullptr, &size);
        QOR_ASSERT(CL_SUCCESS == error);
        std::string text(size, '\0');
        if (size > 0) {
            error = cl.clGetPlatformInfo(id, CL_PLATFORM_VERSION, size, text.data(), nullptr);
            QOR_ASSERT(CL_SUCCESS == error);
        }
        text.resize(std::strlen(text.c_str()));
        platformVersions.push_back(parseVersion(text));
    }
    QOR_ASSERT(platformVersions.size() > 0);

    const VersionOfPlatform& first = platformVersions.front();
    if (first.major > 1 || (first.major == 1 && first.minor >= 1)) {
        // Missing 1.1 names stay null; the wrappers use only the 1.0 group.
        extQueryInstance_->initializeCL(Enum::kCLVersion_1_1);
    }
    return extQueryInstance_;
}

void ExtensionQuery::destroy() {
    ExtensionQuery* instance = std::exchange(extQueryInstance_, nullptr);
    if (instance == nullptr) return;
    instance->~ExtensionQuery();
    ::operator delete(instance, kMemoryTypeObject, __FILE__, __LINE__);
}

const FunctionTable& ExtensionQuery::table() const {
    QOR_ASSERT(table_ != 0);
    return *table_;
}

bool ExtensionQuery::initializeCL(Enum::Extension extension) {
    switch (extension) {
        case Enum::kCLVersion_1_0: return init_CL_VERSION_1_0();
        case Enum::kCLVersion_1_1: return init_CL_VERSION_1_1();
        case Enum::kAmdDeviceAttributeQuery: return init_cl_amd_device_attribute_query();
        case Enum::kAmdFp64: return init_cl_amd_fp64();
        case Enum::kAmdMediaOps: return init_cl_amd_media_ops();
        case Enum::kExtDeviceFission: return init_cl_ext_device_fission();
        case Enum::kExtMigrateMemobject: return init_cl_ext_migrate_memobject();
        case Enum::kKhrFp16: return init_cl_khr_fp16();
        case Enum::kKhrFp64: return init_cl_khr_fp64();
        case Enum::kKhrGlEvent: return init_cl_khr_gl_event();
        case Enum::kKhrGlSharing: return init_cl_khr_gl_sharing();
        case Enum::kKhrIcd: return init_cl_khr_icd();
        case Enum::kNvDeviceAttributeQuery: return init_cl_nv_device_attribute_query();
        default: return false;
    }
}

bool ExtensionQuery::zeroSymbolsForExtensionCL(Enum::Extension extension) {
    switch (extension) {
        case Enum::kCLVersion_1_0: return zero_CL_VERSION_1_0();
        case Enum::kCLVersion_1_1: return zero_CL_VERSION_1_1();
        case Enum::kAmdDeviceAttributeQuery: return zero_cl_amd_device_attribute_query();
        case Enum::kAmdFp64: return zero_cl_amd_fp64();
        case Enum::kAmdMediaOps: return zero_cl_amd_media_ops();
        case Enum::kExtDeviceFission: return zero_cl_ext_device_fission();
        case Enum::kExtMigrateMemobject: return zero_cl_ext_migrate_memobject();
        case Enum::kKhrFp16: return zero_cl_khr_fp16();
        case Enum::kKhrFp64: return zero_cl_khr_fp64();
        case Enum::kKhrGlEvent: return zero_cl_khr_gl_event();
        case Enum::kKhrGlSharing: return zero_cl_khr_gl_sharing();
        case Enum::kKhrIcd: return zero_cl_khr_icd();
        case Enum::kNvDeviceAttributeQuery: return zero_cl_nv_device_attribute_query();
        default: return false;
    }
}

void ExtensionQuery::zeroAllSymbolsCL() {
    for (int32_t e = Enum::kCLVersion_1_0; e <= Enum::kNvDeviceAttributeQuery; ++e)
        zeroSymbolsForExtensionCL(static_cast<Enum::Extension>(e));
}

namespace {
const char* const kExtensionNames[] = {
    "CL_VERSION_1_0",        "CL_VERSION_1_1",         "cl_amd_device_attribute_query",
    "cl_amd_fp64",           "cl_amd_media_ops",       "cl_ext_device_fission",
    "cl_ext_migrate_memobject", "cl_khr_fp16",         "cl_khr_fp64",
    "cl_khr_gl_event",       "cl_khr_gl_sharing",      "cl_khr_icd",
    "cl_nv_device_attribute_query",
};
constexpr int32_t kNamedExtensions = sizeof(kExtensionNames) / sizeof(kExtensionNames[0]);
static_assert(kNamedExtensions == Enum::kNvDeviceAttributeQuery + 1);
}  // namespace

const char* ExtensionQuery::extensionEnumToString(Enum::Extension extension) {
    if (extension < 0 || extension >= kNamedExtensions) return "";
    return kExtensionNames[extension];
}

Enum::Extension ExtensionQuery::nameToExtensionEnum(const QorString& name) const {
    for (int32_t e = 0; e < kNamedExtensions; ++e)
        if (name == kExtensionNames[e]) return static_cast<Enum::Extension>(e);
    return Enum::kUnknownExtension;
}

Enum::Extension ExtensionQuery::nameToExtensionEnum(const char* name) const {
    if (name == nullptr) return Enum::kUnknownExtension;
    return nameToExtensionEnum(QorString(name));
}

}  // namespace Qor::OCL
