// OpenCL C source, or binaries built earlier, turned into executable code of a context, with
// build status and log per device, and the program's kernels.
#pragma once

#include <cstdint>

#include "framework/ferrant/Context.h"
#include "framework/ferrant/Device.h"
#include "framework/ferrant/Kernel.h"
#include "framework/ferrant/OpenCLObjectWrapper.h"
#include "outside/qor_core/Memory.h"

namespace Qor::OCL {

class Program : public OpenCLObjectWrapper<cl_program> {
public:
    enum BuildStatus : int32_t {
        BuildNone = 0,        // CL_BUILD_NONE
        BuildError = 1,       // CL_BUILD_ERROR
        BuildSuccess = 2,     // CL_BUILD_SUCCESS
        BuildInProgress = 3,  // CL_BUILD_IN_PROGRESS
    };

    using BuildCallback = void(CL_CALLBACK*)(cl_program program, void* userData);

    // Called by OpenCL, on a thread of its choosing, when an asynchronous build completes.
    class NotifyCallback {
    public:
        NotifyCallback(BuildCallback callback = nullptr, void* userData = nullptr)
            : pf_notify_(callback), user_data_(userData) {}
        BuildCallback pf_notify() const { return pf_notify_; }
        void* user_data() const { return user_data_; }

    private:
        BuildCallback pf_notify_;
        void* user_data_;
    };

    // Binaries for a program, one per device: index i of the three lists belongs together.
    struct BinaryArray {
        BinaryArray(const QorVector<Device>& devs, const QorVector<uint64_t>& sizes,
                    const QorVector<QorVector<unsigned char>>& binaries);
        BinaryArray(const QorVector<cl_device_id>& devices, const std::size_t* sizes,
                    const unsigned char* const* binaries);
        BinaryArray(const BinaryArray&) = default;
        ~BinaryArray() = default;

        const QorVector<cl_device_id>& devices() const { return devices_; }
        const std::size_t* sizes() const { return sizes_.data(); }
        std::size_t nBinary() const { return devices_.size(); }
        // Pointers to the start of each stored binary, in order.
        QorVector<const unsigned char*> binaries() const;

    private:
        QorVector<cl_device_id> devices_;
        QorVector<std::size_t> sizes_;
        QorVector<QorVector<unsigned char>> binaries_;
    };

    // From source text; the text is handed over up to its first NUL.
    Program(const Context& context, const QorString& source);
    Program(const Context& context, const BinaryArray& binaries);

    // Builds for the devices; an empty options text hands OpenCL no options. A failed compile
    // throws ExceptionOCL (CL_BUILD_PROGRAM_FAILURE); buildLog then tells why.
    void build(const QorVector<Device>& devices, const QorString& options) const;
    void buildAsync(const QorVector<Device>& devices, const QorString& options, const NotifyCallback& callback) const;
    // Builds for all devices of the program's context.
    void build(const QorString& options) const;

    BuildStatus buildStatus(const Device& device) const;
    QorString buildLog(const Device& device) const;

    Kernel kernel(const QorString& name) const;
    QorVector<Kernel> kernels() const;

    const Context& context() const { return context_; }
    const QorString& source() const { return source_; }

private:
    static cl_int OpenCLBuildStatus(BuildStatus status);
    static BuildStatus OCLBuildStatus(cl_int status);
    void buildImpl(const QorVector<Device>& devices, const QorString& options, const NotifyCallback& callback) const;

    Context context_;
    QorString source_;
};

}  // namespace Qor::OCL
