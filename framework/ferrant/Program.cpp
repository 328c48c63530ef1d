/*
 * Turns source text or stored binaries into an OpenCL program, builds it and hands out its
 * kernels. Creation runs in free functions that throw before a Program exists, so a constructed
 * Program starts with a handle OpenCL accepted. All builds meet in buildImpl, where the callback
 * decides between waiting and returning early; kernels can be created only after a successful
 * build. Status and log are read from OpenCL per device at each call.
 */
#include "framework/ferrant/Program.h"

#include <cstring>

#include "framework/ferrant/ExceptionOCL.h"

namespace Qor::OCL {

// ---- binaries ----

Program::BinaryArray::BinaryArray(const QorVector<Device>& devs, const QorVector<uint64_t>& sizes,
                                  const QorVector<QorVector<unsigned char>>& binaries) {
    QOR_ASSERT(devs.size() == sizes.size());
    QOR_ASSERT(sizes.size() == binaries.size());
    // OpenCL reads sizes[i] bytes of binary i: a size beyond the stored bytes would read past
    // them.
    for (std::size_t i = 0; i < sizes.size(); ++i) QOR_ASSERT(sizes[i] <= binaries[i].size());
    for (const Device& d : devs) devices_.push_back(d.id());
    // A size may be smaller than the stored bytes: 10 for a 16-byte binary passes, and OpenCL then
    // reads the first 10.
    sizes_.assign(sizes.begin(), sizes.end());
    binaries_ = binaries;
}

Program::BinaryArray::BinaryArray(const QorVector<cl_device_id>& devices, const std::size_t* sizes,
                                  const unsigned char* const* binaries)
    : devices_(devices) {
    if (!devices_.empty()) {
        QOR_ASSERT(sizes != nullptr && binaries != nullptr);
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        sizes_.push_back(sizes[i]);
        QOR_ASSERT(sizes[i] == 0 || binaries[i] != nullptr);
        // Copies exactly sizes[i] bytes, so the caller's buffers are not needed afterwards; size 0
        // with a null pointer gives an empty binary.
        binaries_.emplace_back(binaries[i], binaries[i] + sizes[i]);
    }
}

// The pointers lead into this object's own storage and are valid only while it lives unchanged.
QorVector<const unsigned char*> Program::BinaryArray::binaries() const {
    QorVector<const unsigned char*> result;
    result.reserve(binaries_.size());
    for (const auto& b : binaries_) result.push_back(b.data());
    return result;
}

// ---- program ----

namespace {

cl_program fromSource(const Context& context, const QorString& source) {
    const char* text = source.c_str();
    const std::size_t length = std::strlen(text);  // up to the first NUL
    cl_int error = CL_SUCCESS;
    cl_program p = functions().clCreateProgramWithSource(context.id(), 1, &text, &length, &error);
    if (error != CL_SUCCESS) FERRANT_THROW_CL(error);
    return p;
}

cl_program fromBinaries(const Context& context, const Program::BinaryArray& binaries) {
    QorVector<const unsigned char*> pointers = binaries.binaries();
    cl_int error = CL_SUCCESS;
    // The null after the pointers is the per-device status list, so a binary that OpenCL refuses
    // shows only in error.
    cl_program p = functions().clCreateProgramWithBinary(
        context.id(), static_cast<cl_uint>(binaries.nBinary()), binaries.devices().data(), binaries.sizes(),
        pointers.data(), nullptr, &error);
    if (error != CL_SUCCESS) FERRANT_THROW_CL(error);
    return p;
}

}  // namespace

// source_ is cut at the first NUL like the text given to OpenCL, so source() returns what OpenCL
// received.
Program::Program(const Context& context, const QorString& source)
    : OpenCLObjectWrapper(fromSource(context, source)), context_(context), source_(source.c_str()) {}

Program::Program(const Context& context, const BinaryArray& binaries)
    : OpenCLObjectWrapper(fromBinaries(context, binaries)), context_(context) {}

void Program::buildImpl(const QorVector<Device>& devices, const QorString& options,
                        const NotifyCallback& callback) const {
    QorVector<cl_device_id> ids;
    ids.reserve(devices.size());
    for (const Device& d : devices) ids.push_back(d.id());
    // With no devices the list must be null as well: OpenCL reads a null list with count 0 as all
    // devices of the program, but refuses a non-null list with count 0.
    FERRANT_CHECK_CL(functions().clBuildProgram(id(), static_cast<cl_uint>(ids.size()),
                                                ids.empty() ? nullptr : ids.data(),
                                                options.empty() ? nullptr : options.c_str(), callback.pf_notify(),
                                                callback.user_data()));
}

void Program::build(const QorVector<Device>& devices, const QorString& options) const {
    // The default callback is null, which makes clBuildProgram wait until the build is over.
    buildImpl(devices, options, NotifyCallback());
}

// With a callback the call may return before the build ends, so a normal return does not mean that
// the code compiled, and user_data has to stay valid until the callback has run.
void Program::buildAsync(const QorVector<Device>& devices, const QorString& options,
                         const NotifyCallback& callback) const {
    buildImpl(devices, options, callback);
}

void Program::build(const QorString& options) const { build(context_.devices(), options); }

cl_int Program::OpenCLBuildStatus(BuildStatus status) {
    switch (status) {
        case BuildError: return CL_BUILD_ERROR;
        case BuildSuccess: return CL_BUILD_SUCCESS;
        case BuildInProgress: return CL_BUILD_IN_PROGRESS;
        default: return CL_BUILD_NONE;
    }
}

// The two numberings differ, so a cast would mislead: CL_BUILD_SUCCESS is 0 in OpenCL, while 0
// here is BuildNone and success is 2. Unknown values also become BuildNone.
Program::BuildStatus Program::OCLBuildStatus(cl_int status) {
    switch (status) {
        case CL_BUILD_IN_PROGRESS: return BuildInProgress;
        case CL_BUILD_ERROR: return BuildError;
        case CL_BUILD_SUCCESS: return BuildSuccess;
        default: return BuildNone;
    }
}

Program::BuildStatus Program::buildStatus(const Device& device) const {
    const FunctionTable& cl = functions();
    std::size_t size = 0;
    FERRANT_CHECK_CL(cl.clGetProgramBuildInfo(id(), device.id(), CL_PROGRAM_BUILD_STATUS, 0, nullptr, &size));
    cl_build_status status = CL_BUILD_NONE;
    FERRANT_CHECK_CL(cl.clGetProgramBuildInfo(id(), device.id(), CL_PROGRAM_BUILD_STATUS, sizeof(status), &status,
                                              nullptr));
    return OCLBuildStatus(status);
}

QorString Program::buildLog(const Device& device) const {
    const FunctionTable& cl = functions();
    std::size_t size = 0;
    FERRANT_CHECK_CL(cl.clGetProgramBuildInfo(id(), device.id(), CL_PROGRAM_BUILD_LOG, 0, nullptr, &size));
    if (size == 0) return QorString();
    QorString text(size, '\0');
    FERRANT_CHECK_CL(cl.clGetProgramBuildInfo(id(), device.id(), CL_PROGRAM_BUILD_LOG, size, text.data(), nullptr));
    // The size counted the closing NUL: a log of "ok" reports 3, is read as 3 characters and cut
    // to 2 here.
    text.resize(std::strlen(text.c_str()));
    return text;
}

Kernel Program::kernel(const QorString& name) const {
    cl_int error = CL_SUCCESS;
    cl_kernel k = functions().clCreateKernel(id(), name.c_str(), &error);
    // Reached for a name the program lacks (CL_INVALID_KERNEL_NAME) and for a program without a
    // successful build (CL_INVALID_PROGRAM_EXECUTABLE).
    if (error != CL_SUCCESS) FERRANT_THROW_CL(error);
    return Kernel(k);
}

QorVector<Kernel> Program::kernels() const {
    const FunctionTable& cl = functions();
    cl_uint count = 0;
    FERRANT_CHECK_CL(cl.clCreateKernelsInProgram(id(), 0, nullptr, &count));
    QorVector<Kernel> result;
    if (count == 0) return result;
    QorVector<cl_kernel> handles(count);
    FERRANT_CHECK_CL(cl.clCreateKernelsInProgram(id(), count, handles.data(), nullptr));
    result.reserve(count);
    for (cl_kernel k : handles) result.push_back(Kernel(k));
    return result;
}

}  // namespace Qor::OCL
