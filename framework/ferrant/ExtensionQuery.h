// The process-wide holder of the OpenCL entry-point table. Library::initialize creates it over
// the loaded OpenCL library; every wrapper reaches OpenCL through instance()->table().
#pragma once

#include "framework/ferrant/Enums.h"
#include "framework/ferrant/FunctionTable.h"
#include "outside/qor_core/Memory.h"

namespace Qor::OCL {

class Library;

class ExtensionQuery {
public:
    // Deletes the table and the instance; nothing happens when there is no instance.
    static void destroy();
    // The instance, or null before start-up and after shut-down.
    static ExtensionQuery* instance() { return extQueryInstance_; }

    // The entry-point table; throws Qor::InternalException "table_ != 0" when there is none.
    const FunctionTable& table() const;

    // Loads the entry points of a group into their slots. True when every name of the group
    // was found; groups without entry points load nothing and give true; values above 12
    // give false.
    bool initializeCL(Enum::Extension extension);
    // Runs the group's zero operation: true for the known groups, false above 12. The table
    // is left as it is.
    bool zeroSymbolsForExtensionCL(Enum::Extension extension);
    void zeroAllSymbolsCL();

    // "CL_VERSION_1_0", "cl_khr_gl_sharing", ...; the empty text for a value without a name.
    static const char* extensionEnumToString(Enum::Extension extension);
    // The value whose name text equals `name` exactly; kUnknownExtension (16) otherwise.
    Enum::Extension nameToExtensionEnum(const QorString& name) const;
    Enum::Extension nameToExtensionEnum(const char* name) const;

    // One load operation per group, true when every name was found.
    bool init_CL_VERSION_1_0();
    bool init_CL_VERSION_1_1();
    bool init_cl_amd_device_attribute_query() { return true; }
    bool init_cl_amd_fp64() { return true; }
    bool init_cl_amd_media_ops() { return true; }
    bool init_cl_ext_device_fission();
    bool init_cl_ext_migrate_memobject();
    bool init_cl_khr_fp16() { return true; }
    bool init_cl_khr_fp64() { return true; }
    bool init_cl_khr_gl_event();
    bool init_cl_khr_gl_sharing();
    bool init_cl_khr_icd();
    bool init_cl_nv_device_attribute_query() { return true; }

    // One zero operation per group. They report success and leave the table unchanged: the
    // slots of a loaded group stay usable until the table goes with the instance.
    bool zero_CL_VERSION_1_0() { return true; }
    bool zero_CL_VERSION_1_1() { return true; }
    bool zero_cl_amd_device_attribute_query() { return true; }
    bool zero_cl_amd_fp64() { return true; }
    bool zero_cl_amd_media_ops() { return true; }
    bool zero_cl_ext_device_fission() { return true; }
    bool zero_cl_ext_migrate_memobject() { return true; }
    bool zero_cl_khr_fp16() { return true; }
    bool zero_cl_khr_fp64() { return true; }
    bool zero_cl_khr_gl_event() { return true; }
    bool zero_cl_khr_gl_sharing() { return true; }
    bool zero_cl_khr_icd() { return true; }
    bool zero_cl_nv_device_attribute_query() { return true; }

    ExtensionQuery(const ExtensionQuery&) = delete;
    ExtensionQuery& operator=(const ExtensionQuery&) = delete;

private:
    friend class Library;

    // Builds the instance over the loaded library, loads the 1.0 group, reads the platform
    // versions and loads the 1.1 group when the first platform is above 1.0.
    static ExtensionQuery* create(void* library);

    explicit ExtensionQuery(void* library);
    ~ExtensionQuery();

    static ExtensionQuery* extQueryInstance_;

    void* library_;          // not owned: Library frees it
    FunctionTable* table_;   // owned, tagged allocation (memory type 0)
};

}  // namespace Qor::OCL
