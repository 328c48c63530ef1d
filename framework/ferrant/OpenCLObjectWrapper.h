// The value class that holds one OpenCL handle and keeps OpenCL's reference count right.
// Platform and device ids are not counted (OpenCL 1.1 has no retain for them).
#pragma once

#include "framework/ferrant/ExtensionQuery.h"
#include "framework/ferrant/OpenCL.h"

namespace Qor::OCL {

// A constructor taking this tag retains the handle it is given (a handle the layer only looked
// up); without it the handle's reference is adopted (what a create or enqueue call returns).
struct add_ref_tag {};

template <typename T>
struct WrapperReferences;  // retain and release entry points of a handle type

#define FERRANT_COUNTED_HANDLE(T, retainEntry, releaseEntry)                            \
    template <>                                                                         \
    struct WrapperReferences<T> {                                                       \
        static constexpr bool counted = true;                                           \
        static cl_int retain(const FunctionTable& cl, T h) { return cl.retainEntry(h); } \
        static cl_int release(const FunctionTable& cl, T h) { return cl.releaseEntry(h); } \
    };
#define FERRANT_UNCOUNTED_HANDLE(T)                                            \
    template <>                                                                \
    struct WrapperReferences<T> {                                              \
        static constexpr bool counted = false;                                 \
        static cl_int retain(const FunctionTable&, T) { return CL_SUCCESS; }   \
        static cl_int release(const FunctionTable&, T) { return CL_SUCCESS; }  \
    };

FERRANT_UNCOUNTED_HANDLE(cl_platform_id)
FERRANT_UNCOUNTED_HANDLE(cl_device_id)
FERRANT_COUNTED_HANDLE(cl_context, clRetainContext, clReleaseContext)
FERRANT_COUNTED_HANDLE(cl_command_queue, clRetainCommandQueue, clReleaseCommandQueue)
FERRANT_COUNTED_HANDLE(cl_event, clRetainEvent, clReleaseEvent)
FERRANT_COUNTED_HANDLE(cl_program, clRetainProgram, clReleaseProgram)
FERRANT_COUNTED_HANDLE(cl_kernel, clRetainKernel, clReleaseKernel)
FERRANT_COUNTED_HANDLE(cl_mem, clRetainMemObject, clReleaseMemObject)
FERRANT_COUNTED_HANDLE(cl_sampler, clRetainSampler, clReleaseSampler)
#undef FERRANT_COUNTED_HANDLE
#undef FERRANT_UNCOUNTED_HANDLE

template <typename T>
class OpenCLObjectWrapper {
public:
    using handle_type = T;

    // Adopts the handle without retaining it.
    explicit OpenCLObjectWrapper(T handle = nullptr) noexcept : object_(handle) {}
    // Stores and retains the handle (when not null).
    OpenCLObjectWrapper(T handle, add_ref_tag) : object_(handle) { retain(); }
    OpenCLObjectWrapper(const OpenCLObjectWrapper& other) : object_(other.object_) { retain(); }
    // Releases the handle; the result is not examined.
    ~OpenCLObjectWrapper() { releaseQuietly(); }

    OpenCLObjectWrapper& operator=(const OpenCLObjectWrapper& other) {
        if (object_ == other.object_) return *this;
        releaseQuietly();
        object_ = other.object_;
        retain();
        return *this;
    }

    const T& handle() const noexcept { return object_; }
    const T& id() const noexcept { return object_; }

protected:
    // The retain or release entry point's result; 0 without a call for a null handle or an
    // uncounted handle type.
    cl_int retain() const {
        if (!WrapperReferences<T>::counted || object_ == nullptr) return CL_SUCCESS;
        return WrapperReferences<T>::retain(functions(), object_);
    }
    cl_int release() const {
        if (!WrapperReferences<T>::counted || object_ == nullptr) return CL_SUCCESS;
        return WrapperReferences<T>::release(functions(), object_);
    }

private:
    // Destruction and overwriting must not throw: without a running layer (a caller error)
    // the handle is forgotten unreleased.
    void releaseQuietly() noexcept {
        if (!WrapperReferences<T>::counted || object_ == nullptr) return;
        const ExtensionQuery* instance = ExtensionQuery::instance();
        if (instance == nullptr) return;
        try {
            WrapperReferences<T>::release(instance->table(), object_);
        } catch (...) {
        }
    }

    T object_;
};

}  // namespace Qor::OCL
