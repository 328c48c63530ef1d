// A stand-in OpenCL library for what pocl cannot show: old platform versions, missing entry
// points, and the exact arguments the layer hands OpenCL. It answers with fixed handles and
// records what it was given. Built twice: complete, and without clUnloadCompiler.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/ferrant/tests/fake/FakeOpenCLState.h"

namespace {

// Implements the OpenCL C functions as stubs around this one shared record. A call adds to
// state.calls, and where the tests need its arguments they are stored too; then it returns a fixed
// handle or code. Tests reach the record through fakecl_state(), to read it after a call or to set
// answers such as finishAnswer before one. No kernel runs and no buffer contents move. Later calls
// overwrite the fields they share and there is no locking, so a test should read a field before
// making another call that writes it.
FakeOpenCLState state;

// Makes a handle out of a number. It points to no object, so it can be compared and passed back
// but must not be dereferenced.
template <typename T>
T handle(uintptr_t n) {
    return reinterpret_cast<T>(n);
}

// Reads FERRANT_FAKE_PLATFORMS anew at each call, so a change takes effect at once. The text lists
// version strings separated by semicolons: "OpenCL 1.0 a;OpenCL 1.1 b" gives two platforms. An
// unset variable gives one 1.0 platform, an empty one gives none.
std::vector<std::string> platformVersions() {
    const char* env = std::getenv("FERRANT_FAKE_PLATFORMS");
    if (env == nullptr) return {"OpenCL 1.0 fake"};
    std::vector<std::string> result;
    std::string text(env);
    std::size_t start = 0;
    // A semicolon at the very end adds no entry, because start then equals the size. Two in a row
    // add a platform with an empty version.
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        // The last piece has no separator after it. It runs to the end of the text, and start then
        // moves past the size, which ends the loop.
        if (end == std::string::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Platform i has the handle kPlatformBase + i, so subtracting the base gives the index back.
// Devices work the same way with their own base.
constexpr uintptr_t kPlatformBase = 0x1000;
constexpr uintptr_t kDeviceBase = 0x2000;

// Answers a query the way OpenCL does. A caller may pass a null value to learn the size first and
// fetch the data in a second call. The size is written before the room is checked, so a caller
// whose buffer is too small still learns what is needed: "fake gpu" takes 9 bytes, and offering 8
// returns CL_INVALID_VALUE with 9 in sizeRet.
cl_int answer(const void* data, std::size_t bytes, std::size_t size, void* value, std::size_t* sizeRet) {
    if (sizeRet) *sizeRet = bytes;
    if (value) {
        if (size < bytes) return CL_INVALID_VALUE;
        std::memcpy(value, data, bytes);
    }
    return CL_SUCCESS;
}
// OpenCL counts the terminator in the size of a text, hence the one added.
cl_int answerText(const char* text, std::size_t size, void* value, std::size_t* sizeRet) {
    return answer(text, std::strlen(text) + 1, size, value, sizeRet);
}

// The error pointer is optional in the OpenCL create functions, so null is accepted and the code
// is dropped.
cl_int setError(cl_int* error, cl_int code) {
    if (error) *error = code;
    return code;
}

}  // namespace

extern "C" {

// Hands out the address of the record itself, not a copy, so tests can change answers as well as
// read. C linkage keeps the name unmangled, which lets it be looked up by name in the loaded
// library.
__attribute__((visibility("default"))) FakeOpenCLState* fakecl_state() { return &state; }

// Exports the function even when the library is compiled with hidden visibility.
#define FAKE_API __attribute__((visibility("default")))

FAKE_API cl_int clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms, cl_uint* num_platforms) {
    ++state.calls;
    const auto versions = platformVersions();
    // Reports how many platforms exist, not how many were written. With three platforms and room
    // for two, the count is 3 and two handles are stored.
    if (num_platforms) *num_platforms = static_cast<cl_uint>(versions.size());
    // A null array skips the loop, which serves a caller that asks for the count alone.
    for (cl_uint i = 0; platforms && i < num_entries && i < versions.size(); ++i)
        platforms[i] = handle<cl_platform_id>(kPlatformBase + i);
    return CL_SUCCESS;
}

FAKE_API cl_int clGetPlatformInfo(cl_platform_id platform, cl_platform_info name, size_t size, void* value,
                                  size_t* sizeRet) {
    ++state.calls;
    const auto versions = platformVersions();
    // The subtraction is unsigned, so a handle below the base, such as null, wraps to a huge
    // index. The single comparison below thus refuses handles on both sides of the valid range.
    const uintptr_t index = reinterpret_cast<uintptr_t>(platform) - kPlatformBase;
    if (index >= versions.size()) return CL_INVALID_PLATFORM;
    switch (name) {
        // The version is what sets the platforms apart; the other texts are the same for each of
        // them.
        case CL_PLATFORM_VERSION: return answerText(versions[index].c_str(), size, value, sizeRet);
        case CL_PLATFORM_NAME: return answerText("fake platform", size, value, sizeRet);
        case CL_PLATFORM_VENDOR: return answerText("ferrant tests", size, value, sizeRet);
        case CL_PLATFORM_PROFILE: return answerText("EMBEDDED_PROFILE", size, value, sizeRet);
        case CL_PLATFORM_EXTENSIONS: return answerText("cl_khr_icd", size, value, sizeRet);
        default: return CL_INVALID_VALUE;
    }
}

// Device 0 is a GPU, device 1 a CPU.
FAKE_API cl_int clGetDeviceIDs(cl_platform_id, cl_device_type type, cl_uint num_entries, cl_device_id* devices,
                               cl_uint* num_devices) {
    ++state.calls;
    // The platform is not looked at, so each one offers the same two devices.
    std::vector<cl_device_id> found;
    // The type is a bit mask. CL_DEVICE_TYPE_ALL finds both devices, the GPU first, while
    // CL_DEVICE_TYPE_DEFAULT alone matches neither and ends in CL_DEVICE_NOT_FOUND.
    if (type & CL_DEVICE_TYPE_GPU) found.push_back(handle<cl_device_id>(kDeviceBase + 0));
    if (type & CL_DEVICE_TYPE_CPU) found.push_back(handle<cl_device_id>(kDeviceBase + 1));
    // Leaves num_devices untouched, so a caller must look at the returned code before the count.
    if (found.empty()) return CL_DEVICE_NOT_FOUND;
    if (num_devices) *num_devices = static_cast<cl_uint>(found.size());
    for (cl_uint i = 0; devices && i < num_entries && i < found.size(); ++i) devices[i] = found[i];
    return CL_SUCCESS;
}

FAKE_API cl_int clGetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value,
                                size_t* sizeRet) {
    ++state.calls;
    // Wraps for handles below the base, as with platforms, so the check against 1 covers both
    // ends.
    const uintptr_t index = reinterpret_cast<uintptr_t>(device) - kDeviceBase;
    if (index > 1) return CL_INVALID_DEVICE;
    switch (name) {
        case CL_DEVICE_NAME: return answerText(index == 0 ? "fake gpu" : "fake cpu", size, value, sizeRet);
        // Comes from the record, one text per device, so a test can choose the extensions of the
        // GPU and the CPU separately.
        case CL_DEVICE_EXTENSIONS: return answerText(state.deviceExtensions[index], size, value, sizeRet);
        case CL_DEVICE_TYPE: {
            const cl_device_type t = index == 0 ? CL_DEVICE_TYPE_GPU : CL_DEVICE_TYPE_CPU;
            return answer(&t, sizeof(t), size, value, sizeRet);
        }
        case CL_DEVICE_PLATFORM: {
            // Both devices name the first platform, even when the environment lists several.
            const cl_platform_id p = handle<cl_platform_id>(kPlatformBase);
            return answer(&p, sizeof(p), size, value, sizeRet);
        }
        default: return CL_INVALID_VALUE;
    }
}

namespace {
// Copies the property list up to and including its closing 0, and at most 16 entries. A list of
// one key, its value and the 0 gives a count of 3. A null list gives 0, which tells it from a list
// holding just the terminator, with a count of 1. Entries beyond the count may be left over from
// an earlier context.
void recordProperties(const cl_context_properties* properties) {
    state.contextPropertyCount = 0;
    while (properties && state.contextPropertyCount < 16) {
        state.contextProperties[state.contextPropertyCount++] = *properties;
        if (*properties == 0) break;
        ++properties;
    }
}
}  // namespace

// Keeps the properties but not the devices or the callback. contextDeviceType is left as it was,
// since it belongs to creation by type.
FAKE_API cl_context clCreateContext(const cl_context_properties* properties, cl_uint, const cl_device_id*,
                                    void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                                    cl_int* error) {
    ++state.calls;
    recordProperties(properties);
    setError(error, CL_SUCCESS);
    return handle<cl_context>(0x3000);
}

FAKE_API cl_context clCreateContextFromType(const cl_context_properties* properties, cl_device_type type,
                                            void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                                            cl_int* error) {
    ++state.calls;
    recordProperties(properties);
    state.contextDeviceType = type;
    setError(error, CL_SUCCESS);
    // The same handle as from clCreateContext, so the handle does not tell which of the two made
    // the context.
    return handle<cl_context>(0x3000);
}

// Defines a retain and release pair for one handle type. The totals are shared by the types, and a
// release destroys nothing. Creating an object does not count as a retain, so one that is created
// and released once adds a release without a matching retain.
#define FAKE_RETAIN_RELEASE(T, retainName, releaseName)       \
    FAKE_API cl_int retainName(T) {                           \
        ++state.calls;                                        \
        ++state.retains;                                      \
        return CL_SUCCESS;                                    \
    }                                                         \
    FAKE_API cl_int releaseName(T) {                          \
        ++state.calls;                                        \
        ++state.releases;                                     \
        return CL_SUCCESS;                                    \
    }
FAKE_RETAIN_RELEASE(cl_context, clRetainContext, clReleaseContext)
FAKE_RETAIN_RELEASE(cl_command_queue, clRetainCommandQueue, clReleaseCommandQueue)
FAKE_RETAIN_RELEASE(cl_mem, clRetainMemObject, clReleaseMemObject)
FAKE_RETAIN_RELEASE(cl_sampler, clRetainSampler, clReleaseSampler)
FAKE_RETAIN_RELEASE(cl_program, clRetainProgram, clReleaseProgram)
FAKE_RETAIN_RELEASE(cl_kernel, clRetainKernel, clReleaseKernel)
FAKE_RETAIN_RELEASE(cl_event, clRetainEvent, clReleaseEvent)

FAKE_API cl_int clGetContextInfo(cl_context, cl_context_info, size_t, void*, size_t*) {
    // Context queries are refused whatever is asked, so a test that reads a context's properties
    // back needs a real driver.
    ++state.calls;
    return CL_INVALID_VALUE;
}

FAKE_API cl_command_queue clCreateCommandQueue(cl_context, cl_device_id, cl_command_queue_properties properties,
                                               cl_int* error) {
    ++state.calls;
    // The requested flags are kept as they come and are not checked against the device.
    state.queueProperties = properties;
    setError(error, CL_SUCCESS);
    // Queues share this one handle, so two of them cannot be told apart by id.
    return handle<cl_command_queue>(0x4000);
}

FAKE_API cl_int clGetCommandQueueInfo(cl_command_queue, cl_command_queue_info, size_t, void*, size_t*) {
    ++state.calls;
    return CL_INVALID_VALUE;
}

FAKE_API cl_int clSetCommandQueueProperty(cl_command_queue, cl_command_queue_properties, cl_bool,
                                          cl_command_queue_properties*) {
    ++state.calls;
    return CL_INVALID_OPERATION;
}

// Records the flags and drops the size and host pointer. No storage is set aside, so a size of 0
// succeeds here too.
FAKE_API cl_mem clCreateBuffer(cl_context, cl_mem_flags flags, size_t, void*, cl_int* error) {
    ++state.calls;
    state.memFlags = flags;
    setError(error, CL_SUCCESS);
    return handle<cl_mem>(0x5000);
}

FAKE_API cl_mem clCreateImage2D(cl_context, cl_mem_flags flags, const cl_image_format*, size_t, size_t, size_t,
                                void*, cl_int* error) {
    ++state.calls;
    state.memFlags = flags;
    setError(error, CL_SUCCESS);
    // Buffers, 2D images and 3D images get different handles, which shows the kind of object a
    // call received.
    return handle<cl_mem>(0x5100);
}

FAKE_API cl_mem clCreateImage3D(cl_context, cl_mem_flags flags, const cl_image_format*, size_t, size_t, size_t,
                                size_t, size_t, void*, cl_int* error) {
    ++state.calls;
    // The three create functions write the same field, so it holds the flags of the latest memory
    // object.
    state.memFlags = flags;
    setError(error, CL_SUCCESS);
    return handle<cl_mem>(0x5200);
}

FAKE_API cl_int clGetSupportedImageFormats(cl_context, cl_mem_flags, cl_mem_object_type, cl_uint, cl_image_format*,
                                           cl_uint*) {
    ++state.calls;
    return CL_INVALID_OPERATION;
}

// Every memory object reads as a read-write one.
FAKE_API cl_int clGetMemObjectInfo(cl_mem, cl_mem_info name, size_t size, void* value, size_t* sizeRet) {
    ++state.calls;
    // The flags are the one property that can be queried, and the reply does not depend on the
    // flags given at creation.
    if (name != CL_MEM_FLAGS) return CL_INVALID_VALUE;
    const cl_mem_flags flags = CL_MEM_READ_WRITE;
    return answer(&flags, sizeof(flags), size, value, sizeRet);
}

FAKE_API cl_int clGetImageInfo(cl_mem, cl_image_info, size_t, void*, size_t*) {
    ++state.calls;
    return CL_INVALID_VALUE;
}

FAKE_API cl_sampler clCreateSampler(cl_context, cl_bool, cl_addressing_mode, cl_filter_mode, cl_int* error) {
    ++state.calls;
    setError(error, CL_SUCCESS);
    return handle<cl_sampler>(0x6000);
}

FAKE_API cl_int clGetSamplerInfo(cl_sampler, cl_sampler_info, size_t, void*, size_t*) {
    ++state.calls;
    return CL_INVALID_VALUE;
}

FAKE_API cl_program clCreateProgramWithSource(cl_context, cl_uint, const char**, const size_t* lengths,
                                              cl_int* error) {
    ++state.calls;
    // Keeps the length of the first string; the text itself is not stored. Without lengths, which
    // in OpenCL means nul-terminated strings, the record shows 0.
    state.sourceLength = lengths ? lengths[0] : 0;
    setError(error, CL_SUCCESS);
    return handle<cl_program>(0x7000);
}

// The binaries are not examined and the status per device is not written. The handle differs from
// that of a program made from source.
FAKE_API cl_program clCreateProgramWithBinary(cl_context, cl_uint, const cl_device_id*, const size_t*,
                                              const unsigned char**, cl_int*, cl_int* error) {
    ++state.calls;
    setError(error, CL_SUCCESS);
    return handle<cl_program>(0x7100);
}

// Records the options and reports success without compiling. The notify callback is not called, so
// a test that waits for it belongs on a real driver.
FAKE_API cl_int clBuildProgram(cl_program, cl_uint, const cl_device_id*, const char* options,
                               void(CL_CALLBACK*)(cl_program, void*), void*) {
    ++state.calls;
    // Null and empty options both end up as an empty text below, so this flag is what tells them
    // apart.
    state.buildOptionsNull = options == nullptr;
    // Copies at most one byte less than the array holds, leaving the last one for the terminator.
    // strncpy fills the rest with zeros, so nothing remains of longer options from an earlier
    // build.
    std::strncpy(state.buildOptions, options ? options : "", sizeof(state.buildOptions) - 1);
    return CL_SUCCESS;
}

#ifndef FAKE_OPENCL_WITHOUT_UNLOAD_COMPILER
// Defining FAKE_OPENCL_WITHOUT_UNLOAD_COMPILER removes the symbol itself, so a lookup finds
// nothing, which differs from a function that returns an error.
FAKE_API cl_int clUnloadCompiler(void) {
    ++state.calls;
    return CL_SUCCESS;
}
#endif

FAKE_API cl_int clGetProgramInfo(cl_program, cl_program_info, size_t, void*, size_t*) {
    ++state.calls;
    return CL_INVALID_VALUE;
}

FAKE_API cl_int clGetProgramBuildInfo(cl_program, cl_device_id, cl_program_build_info, size_t, void*, size_t*) {
    ++state.calls;
    return CL_INVALID_VALUE;
}

// Accepts whatever name it is given and does not ask for a build first, so tests can get a kernel
// straight from a new program.
FAKE_API cl_kernel clCreateKernel(cl_program, const char*, cl_int* error) {
    ++state.calls;
    setError(error, CL_SUCCESS);
    return handle<cl_kernel>(0x8000);
}

FAKE_API cl_int clCreateKernelsInProgram(cl_program, cl_uint, cl_kernel*, cl_uint* count) {
    ++state.calls;
    // A count of 0 makes the program look like one without kernels, and the array is left
    // unwritten.
    if (count) *count = 0;
    return CL_SUCCESS;
}

// Keeps the index, size and bytes of the latest argument without checking them against the kernel.
FAKE_API cl_int clSetKernelArg(cl_kernel, cl_uint index, size_t size, const void* value) {
    ++state.calls;
    state.kernelArgIndex = index;
    state.kernelArgSize = size;
    // A null value, as used for local memory, or one too large for the record leaves the bytes of
    // an earlier argument in place. Tests should therefore check the size before they compare
    // bytes.
    if (value && size <= sizeof(state.kernelArgValue)) std::memcpy(state.kernelArgValue, value, size);
    return CL_SUCCESS;
}

FAKE_API cl_int clGetKernelInfo(cl_kernel, cl_kernel_info, size_t, void*, size_t*) {
    ++state.calls;
    return CL_INVALID_VALUE;
}

FAKE_API cl_int clGetKernelWorkGroupInfo(cl_kernel, cl_device_id, cl_kernel_work_group_info, size_t, void*,
                                         size_t*) {
    ++state.calls;
    return CL_INVALID_VALUE;
}

// Uses the same two fields as the enqueue calls, so waiting overwrites the wait list of the
// command before it. A count of 0 is an error, as in OpenCL.
FAKE_API cl_int clWaitForEvents(cl_uint count, const cl_event* events) {
    ++state.calls;
    state.waitListCount = count;
    state.waitListNull = events == nullptr;
    return count == 0 ? CL_INVALID_VALUE : CL_SUCCESS;
}

FAKE_API cl_int clGetEventInfo(cl_event, cl_event_info, size_t, void*, size_t*) {
    ++state.calls;
    return CL_INVALID_VALUE;
}

FAKE_API cl_int clGetEventProfilingInfo(cl_event, cl_profiling_info, size_t, void*, size_t*) {
    ++state.calls;
    return CL_PROFILING_INFO_NOT_AVAILABLE;
}

// Counts the call and notes the queue before returning the answer the test has set, so a call that
// reports an error is recorded as well.
FAKE_API cl_int clFlush(cl_command_queue queue) {
    ++state.calls;
    ++state.flushCalls;
    state.flushQueue = queue;
    return state.flushAnswer;
}

// Has its own counter, queue and answer, so a finish cannot be mistaken for a flush.
FAKE_API cl_int clFinish(cl_command_queue queue) {
    ++state.calls;
    ++state.finishCalls;
    state.finishQueue = queue;
    return state.finishAnswer;
}

namespace {
// The shared last step of the enqueue functions that give an event. It records the wait list and,
// if the caller wants an event, hands out the same handle for each command. The pointer is kept as
// null or not null, which shows whether an empty list was passed as nothing.
cl_int newEvent(cl_uint count, const cl_event* list, cl_event* event) {
    state.waitListCount = count;
    state.waitListNull = list == nullptr;
    if (event) *event = handle<cl_event>(0x9000);
    return CL_SUCCESS;
}
}  // namespace

// The destination is left untouched, so a test can check the request here but not the data.
FAKE_API cl_int clEnqueueReadBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint count,
                                    const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueWriteBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*, cl_uint count,
                                     const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueCopyBuffer(cl_command_queue, cl_mem, cl_mem, size_t, size_t, size_t, cl_uint count,
                                    const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueReadImage(cl_command_queue, cl_mem, cl_bool, const size_t* origin, const size_t* region,
                                   size_t, size_t, void*, cl_uint count, const cl_event* list, cl_event* event) {
    ++state.calls;
    // OpenCL requires both arrays to hold three values, so they are read without a null check. The
    // image write and copy functions do not record them, so these fields describe the latest image
    // read.
    for (int i = 0; i < 3; ++i) {
        state.imageOrigin[i] = origin[i];
        state.imageRegion[i] = region[i];
    }
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueWriteImage(cl_command_queue, cl_mem, cl_bool, const size_t*, const size_t*, size_t, size_t,
                                    const void*, cl_uint count, const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueCopyImage(cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, const size_t*,
                                   cl_uint count, const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueCopyImageToBuffer(cl_command_queue, cl_mem, cl_mem, const size_t*, const size_t*, size_t,
                                           cl_uint count, const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueCopyBufferToImage(cl_command_queue, cl_mem, cl_mem, size_t, const size_t*, const size_t*,
                                           cl_uint count, const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

// Mapping fails on purpose of the stub's fixed answer: null and CL_MAP_FAILURE. No event is handed
// out, and the recorded wait list stays that of an earlier call.
FAKE_API void* clEnqueueMapBuffer(cl_command_queue, cl_mem, cl_bool, cl_map_flags, size_t, size_t, cl_uint,
                                  const cl_event*, cl_event*, cl_int* error) {
    ++state.calls;
    setError(error, CL_MAP_FAILURE);
    return nullptr;
}

FAKE_API void* clEnqueueMapImage(cl_command_queue, cl_mem, cl_bool, cl_map_flags, const size_t*, const size_t*,
                                 size_t*, size_t*, cl_uint, const cl_event*, cl_event*, cl_int* error) {
    ++state.calls;
    setError(error, CL_MAP_FAILURE);
    return nullptr;
}

FAKE_API cl_int clEnqueueUnmapMemObject(cl_command_queue, cl_mem, void*, cl_uint count, const cl_event* list,
                                        cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueNDRangeKernel(cl_command_queue, cl_kernel, cl_uint dimensions, const size_t* offset,
                                       const size_t* global, const size_t* local, cl_uint count,
                                       const cl_event* list, cl_event* event) {
    ++state.calls;
    state.workDimensions = dimensions;
    // Of the offset, just its absence is kept, not its values.
    state.globalOffsetNull = offset == nullptr;
    state.localSizeNull = local == nullptr;
    // Fills three slots whatever the number of dimensions, so a 2D launch of 16 x 16 is recorded
    // as 16, 16, 0 and shows no size from an earlier 3D launch.
    for (cl_uint i = 0; i < 3; ++i) {
        state.globalSize[i] = i < dimensions ? global[i] : 0;
        // Without a local size the slots are 0, just as when zeros are passed; localSizeNull tells
        // the two apart.
        state.localSize[i] = local && i < dimensions ? local[i] : 0;
    }
    return newEvent(count, list, event);
}

// Does not touch workDimensions or the sizes, which still describe the latest NDRange launch.
FAKE_API cl_int clEnqueueTask(cl_command_queue, cl_kernel, cl_uint count, const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

// The native function is not called; the command is just recorded with its wait list.
FAKE_API cl_int clEnqueueNativeKernel(cl_command_queue, void(CL_CALLBACK*)(void*), void*, size_t, cl_uint,
                                      const cl_mem*, const void**, cl_uint count, const cl_event* list,
                                      cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueMarker(cl_command_queue, cl_event* event) {
    ++state.calls;
    // A marker takes no wait list in OpenCL 1.0, so this records an empty one and replaces that of
    // the command before.
    return newEvent(0, nullptr, event);
}

// Unlike clWaitForEvents, this leaves the wait list record alone.
FAKE_API cl_int clEnqueueWaitForEvents(cl_command_queue, cl_uint, const cl_event*) {
    ++state.calls;
    return CL_SUCCESS;
}

FAKE_API cl_int clEnqueueBarrier(cl_command_queue) {
    ++state.calls;
    return CL_SUCCESS;
}

// Sharing with OpenGL is refused: this and the texture and renderbuffer variants return null with
// CL_INVALID_GL_OBJECT.
FAKE_API cl_mem clCreateFromGLBuffer(cl_context, cl_mem_flags, cl_GLuint, cl_int* error) {
    ++state.calls;
    setError(error, CL_INVALID_GL_OBJECT);
    return nullptr;
}

FAKE_API cl_mem clCreateFromGLTexture2D(cl_context, cl_mem_flags, cl_GLenum, cl_GLint, cl_GLuint, cl_int* error) {
    ++state.calls;
    setError(error, CL_INVALID_GL_OBJECT);
    return nullptr;
}

FAKE_API cl_mem clCreateFromGLTexture3D(cl_context, cl_mem_flags, cl_GLenum, cl_GLint, cl_GLuint, cl_int* error) {
    ++state.calls;
    setError(error, CL_INVALID_GL_OBJECT);
    return nullptr;
}

FAKE_API cl_mem clCreateFromGLRenderbuffer(cl_context, cl_mem_flags, cl_GLuint, cl_int* error) {
    ++state.calls;
    setError(error, CL_INVALID_GL_OBJECT);
    return nullptr;
}

FAKE_API cl_int clGetGLObjectInfo(cl_mem, cl_gl_object_type*, cl_GLuint*) {
    ++state.calls;
    return CL_INVALID_GL_OBJECT;
}

FAKE_API cl_int clGetGLTextureInfo(cl_mem, cl_gl_texture_info, size_t, void*, size_t*) {
    ++state.calls;
    return CL_INVALID_GL_OBJECT;
}

// The recorded count is that of the events to wait for, not of the memory objects, whose number
// and handles are dropped.
FAKE_API cl_int clEnqueueAcquireGLObjects(cl_command_queue, cl_uint, const cl_mem*, cl_uint count,
                                          const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

FAKE_API cl_int clEnqueueReleaseGLObjects(cl_command_queue, cl_uint, const cl_mem*, cl_uint count,
                                          const cl_event* list, cl_event* event) {
    ++state.calls;
    return newEvent(count, list, event);
}

// Null is how OpenCL says that an extension function does not exist, so a caller finds no
// extension entry points here.
FAKE_API void* clGetExtensionFunctionAddress(const char*) {
    ++state.calls;
    return nullptr;
}

// Two of the eight OpenCL 1.1 entry points, so a loaded 1.1 group shows in its slots while
// the group stays incomplete.
FAKE_API cl_event clCreateUserEvent(cl_context, cl_int* error) {
    ++state.calls;
    setError(error, CL_SUCCESS);
    // Differs from the 0x9000 of enqueued commands, so a user event can be recognised by its
    // handle.
    return handle<cl_event>(0x9100);
}

FAKE_API cl_int clSetUserEventStatus(cl_event, cl_int) {
    ++state.calls;
    return CL_SUCCESS;
}

}  // extern "C"
