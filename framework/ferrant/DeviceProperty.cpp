// The type each device query yields, as OpenCL 1.1 states it, mapped to this layer's types.
#include <cstring>

#include "framework/ferrant/Enums.h"
#include "framework/ferrant/OpenCL.h"
#include "framework/ferrant/Range.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::OCL::Enum {

namespace {
const std::type_info* propertyTypes[kDevicePropertyCount] = {};
}

void fillDevicePropertyTypes() {
    const std::type_info& u32 = typeid(uint32_t);
    const std::type_info& u64 = typeid(uint64_t);
    const std::type_info& text = typeid(char*);
    auto set = [](cl_device_info p, const std::type_info* t) { propertyTypes[p - kFirstDeviceProperty] = t; };

    for (const cl_device_info p :
         {CL_DEVICE_VENDOR_ID, CL_DEVICE_MAX_COMPUTE_UNITS, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS,
          CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT,
          CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG,
          CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE,
          CL_DEVICE_MAX_CLOCK_FREQUENCY, CL_DEVICE_ADDRESS_BITS, CL_DEVICE_MAX_READ_IMAGE_ARGS,
          CL_DEVICE_MAX_WRITE_IMAGE_ARGS, CL_DEVICE_IMAGE_SUPPORT, CL_DEVICE_MAX_SAMPLERS,
          CL_DEVICE_MEM_BASE_ADDR_ALIGN, CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE,
          CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE,
          CL_DEVICE_MAX_CONSTANT_ARGS, CL_DEVICE_LOCAL_MEM_TYPE,
          CL_DEVICE_ERROR_CORRECTION_SUPPORT, CL_DEVICE_ENDIAN_LITTLE, CL_DEVICE_AVAILABLE,
          CL_DEVICE_COMPILER_AVAILABLE, CL_DEVICE_HOST_UNIFIED_MEMORY,
          CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT,
          CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG,
          CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE,
          CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF})
        set(p, &u32);
    for (const cl_device_info p :
         {CL_DEVICE_TYPE, CL_DEVICE_MAX_WORK_GROUP_SIZE, CL_DEVICE_MAX_MEM_ALLOC_SIZE,
          CL_DEVICE_IMAGE2D_MAX_WIDTH, CL_DEVICE_IMAGE2D_MAX_HEIGHT, CL_DEVICE_IMAGE3D_MAX_WIDTH,
          CL_DEVICE_IMAGE3D_MAX_HEIGHT, CL_DEVICE_IMAGE3D_MAX_DEPTH, CL_DEVICE_MAX_PARAMETER_SIZE,
          CL_DEVICE_SINGLE_FP_CONFIG, CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, CL_DEVICE_GLOBAL_MEM_SIZE,
          CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, CL_DEVICE_LOCAL_MEM_SIZE,
          CL_DEVICE_PROFILING_TIMER_RESOLUTION, CL_DEVICE_EXECUTION_CAPABILITIES,
          CL_DEVICE_QUEUE_PROPERTIES})
        set(p, &u64);
    for (const cl_device_info p :
         {CL_DEVICE_NAME, CL_DEVICE_VENDOR, CL_DRIVER_VERSION, CL_DEVICE_PROFILE,
          CL_DEVICE_VERSION, CL_DEVICE_EXTENSIONS, CL_DEVICE_OPENCL_C_VERSION})
        set(p, &text);
    set(CL_DEVICE_PLATFORM, &typeid(cl_platform_id));
    set(CL_DEVICE_MAX_WORK_ITEM_SIZES, &typeid(Range<3>));
    // CL_DEVICE_DOUBLE_FP_CONFIG, CL_DEVICE_HALF_FP_CONFIG and
    // CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF stay without a type: no typed query of them.
}

bool isCompatible(const std::type_info& type, DeviceProperty property) {
    const int64_t entry = static_cast<int64_t>(property) - kFirstDeviceProperty;
    const int64_t table_size = kDevicePropertyCount;
    QOR_ASSERT(entry >= 0 && entry < table_size);
    const std::type_info* expected = propertyTypes[entry];
    if (expected == nullptr) return false;
    return std::strcmp(expected->name(), type.name()) == 0;
}

}  // namespace Qor::OCL::Enum
