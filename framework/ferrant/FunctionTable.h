// The table of OpenCL entry points, one slot per function, grouped by OpenCL version and by
// extension. A slot is null when its name was not found or its group was never loaded.
#pragma once

#include <cstddef>

#include "framework/ferrant/OpenCL.h"

// The groups, in slot order. Each X-list names the entry points of one group.
#define FERRANT_GROUP_CL_VERSION_1_0(X)                                                         \
    X(clGetPlatformIDs) X(clGetPlatformInfo) X(clGetDeviceIDs) X(clGetDeviceInfo)              \
    X(clCreateContext) X(clCreateContextFromType) X(clRetainContext) X(clReleaseContext)       \
    X(clGetContextInfo) X(clCreateCommandQueue) X(clRetainCommandQueue)                        \
    X(clReleaseCommandQueue) X(clGetCommandQueueInfo) X(clSetCommandQueueProperty)             \
    X(clCreateBuffer) X(clCreateImage2D) X(clCreateImage3D) X(clRetainMemObject)               \
    X(clReleaseMemObject) X(clGetSupportedImageFormats) X(clGetMemObjectInfo)                  \
    X(clGetImageInfo) X(clCreateSampler) X(clRetainSampler) X(clReleaseSampler)                \
    X(clGetSamplerInfo) X(clCreateProgramWithSource) X(clCreateProgramWithBinary)              \
    X(clRetainProgram) X(clReleaseProgram) X(clBuildProgram) X(clUnloadCompiler)               \
    X(clGetProgramInfo) X(clGetProgramBuildInfo) X(clCreateKernel)                             \
    X(clCreateKernelsInProgram) X(clRetainKernel) X(clReleaseKernel) X(clSetKernelArg)         \
    X(clGetKernelInfo) X(clGetKernelWorkGroupInfo) X(clWaitForEvents) X(clGetEventInfo)        \
    X(clRetainEvent) X(clReleaseEvent) X(clGetEventProfilingInfo) X(clFlush) X(clFinish)       \
    X(clEnqueueReadBuffer) X(clEnqueueWriteBuffer) X(clEnqueueCopyBuffer)                      \
    X(clEnqueueReadImage) X(clEnqueueWriteImage) X(clEnqueueCopyImage)                         \
    X(clEnqueueCopyImageToBuffer) X(clEnqueueCopyBufferToImage) X(clEnqueueMapBuffer)          \
    X(clEnqueueMapImage) X(clEnqueueUnmapMemObject) X(clEnqueueNDRangeKernel)                  \
    X(clEnqueueTask) X(clEnqueueNativeKernel) X(clEnqueueMarker) X(clEnqueueWaitForEvents)     \
    X(clEnqueueBarrier) X(clCreateFromGLBuffer) X(clCreateFromGLTexture2D)                     \
    X(clCreateFromGLTexture3D) X(clCreateFromGLRenderbuffer) X(clGetGLObjectInfo)              \
    X(clGetGLTextureInfo) X(clEnqueueAcquireGLObjects) X(clEnqueueReleaseGLObjects)            \
    X(clGetExtensionFunctionAddress)

#define FERRANT_GROUP_CL_VERSION_1_1(X)                                                         \
    X(clCreateSubBuffer) X(clSetMemObjectDestructorCallback) X(clCreateUserEvent)              \
    X(clSetUserEventStatus) X(clSetEventCallback) X(clEnqueueReadBufferRect)                   \
    X(clEnqueueWriteBufferRect) X(clEnqueueCopyBufferRect)

#define FERRANT_GROUP_cl_ext_device_fission(X) \
    X(clReleaseDeviceEXT) X(clRetainDeviceEXT) X(clCreateSubDevicesEXT)
#define FERRANT_GROUP_cl_ext_migrate_memobject(X) X(clEnqueueMigrateMemObjectEXT)
#define FERRANT_GROUP_cl_khr_gl_event(X) X(clCreateEventFromGLsyncKHR)
#define FERRANT_GROUP_cl_khr_gl_sharing(X) X(clGetGLContextInfoKHR)
#define FERRANT_GROUP_cl_khr_icd(X) X(clIcdGetPlatformIDsKHR)

namespace Qor::OCL {

// Each slot has the type of the function of its name in the OpenCL headers. The table is
// zero-filled when made.
struct FunctionTable {
#define FERRANT_SLOT(name) decltype(&::name) name = nullptr;
    FERRANT_GROUP_CL_VERSION_1_0(FERRANT_SLOT)
    FERRANT_GROUP_CL_VERSION_1_1(FERRANT_SLOT)
    FERRANT_GROUP_cl_ext_device_fission(FERRANT_SLOT)
    FERRANT_GROUP_cl_ext_migrate_memobject(FERRANT_SLOT)
    FERRANT_GROUP_cl_khr_gl_event(FERRANT_SLOT)
    FERRANT_GROUP_cl_khr_gl_sharing(FERRANT_SLOT)
    FERRANT_GROUP_cl_khr_icd(FERRANT_SLOT)
#undef FERRANT_SLOT
};

// 74 entry points of OpenCL 1.0, 8 of OpenCL 1.1 and 7 of the extension groups.
constexpr std::size_t kFunctionTableSlots = 89;
static_assert(sizeof(FunctionTable) == kFunctionTableSlots * sizeof(void*));
static_assert(offsetof(FunctionTable, clGetExtensionFunctionAddress) == 73 * sizeof(void*));
static_assert(offsetof(FunctionTable, clCreateSubBuffer) == 74 * sizeof(void*));
static_assert(offsetof(FunctionTable, clReleaseDeviceEXT) == 82 * sizeof(void*));
static_assert(offsetof(FunctionTable, clIcdGetPlatformIDsKHR) == 88 * sizeof(void*));

// The table of the running layer: ExtensionQuery::instance()->table(). Throws
// Qor::InternalException when the layer has no instance (before start-up, after shut-down).
const FunctionTable& functions();

}  // namespace Qor::OCL
