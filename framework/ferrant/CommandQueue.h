// Sends work to one device of a context: kernel launches, buffer transfers, image reads,
// acquisition of objects shared with OpenGL, markers and barriers. Every enqueue takes the
// events it waits for and returns the event of its command.
#pragma once

#include <cstdint>

#include "framework/ferrant/Context.h"
#include "framework/ferrant/Device.h"
#include "framework/ferrant/Event.h"
#include "framework/ferrant/Kernel.h"
#include "framework/ferrant/Memory.h"
#include "framework/ferrant/OpenCLObjectWrapper.h"
#include "framework/ferrant/Range.h"
#include "outside/qor_core/Geometry.h"

namespace Qor::OCL {

class CommandQueue : public OpenCLObjectWrapper<cl_command_queue> {
public:
    // Out-of-order execution and profiling are never combined: with both flags the queue is
    // out of order without profiling.
    CommandQueue(const Context& context, const Device& device, bool outOfOrder = false, bool profiling = false);

    // Launches over the global size; the local size is passed only when its first size is not
    // 0 (else OpenCL chooses the work groups). The third range takes no part in the launch.
    Event enqueueKernel(const Kernel& kernel, const Range<1>& global, const Range<1>& local,
                        const Range<1>& reserved, const EventList& waitList = EventList()) const;
    Event enqueueKernel(const Kernel& kernel, const Range<2>& global, const Range<2>& local,
                        const Range<2>& reserved, const EventList& waitList = EventList()) const;
    Event enqueueKernel(const Kernel& kernel, const Range<3>& global, const Range<3>& local,
                        const Range<3>& reserved, const EventList& waitList = EventList()) const;

    // Non-blocking transfers leave the host memory in OpenCL's use until the event completes.
    Event enqueueWrite(const Buffer& buffer, uint64_t offset, uint64_t size, const void* source,
                       const EventList& waitList = EventList()) const;
    Event enqueueBlockingWrite(const Buffer& buffer, uint64_t offset, uint64_t size, const void* source,
                               const EventList& waitList = EventList()) const;
    Event enqueueRead(const Buffer& buffer, uint64_t offset, uint64_t size, void* destination,
                      const EventList& waitList = EventList()) const;
    Event enqueueBlockingRead(const Buffer& buffer, uint64_t offset, uint64_t size, void* destination,
                              const EventList& waitList = EventList()) const;

    // Reads of a rectangle of a two-dimensional image and of a box of a three-dimensional one.
    Event enqueueRead(const Image2D& image, const Qor::IntegerRect& rect, void* destination, int32_t rowPitch,
                      const EventList& waitList = EventList()) const;
    Event enqueueBlockingRead(const Image2D& image, const Qor::IntegerRect& rect, void* destination,
                              int32_t rowPitch, const EventList& waitList = EventList()) const;
    Event enqueueRead(const Image3D& image, const Qor::IntegerCuboid& box, void* destination, int32_t rowPitch,
                      int32_t slicePitch, const EventList& waitList = EventList()) const;
    Event enqueueBlockingRead(const Image3D& image, const Qor::IntegerCuboid& box, void* destination,
                              int32_t rowPitch, int32_t slicePitch, const EventList& waitList = EventList()) const;

    // Objects made over OpenGL objects are acquired before kernels use them and released after.
    Event enqueueAcquireGLObjects(const QorVector<Memory>& objects, const EventList& waitList = EventList()) const;
    Event enqueueReleaseGLObjects(const QorVector<Memory>& objects, const EventList& waitList = EventList()) const;

    Event enqueueMarker() const;
    void enqueueBarrier() const;
    // Wait for, or submit, every command of the queue. A failure throws ExceptionOCL like the
    // enqueue operations, so a failed finish never reads as success.
    void finish() const;
    void flush() const;

private:
    friend class Event;
    CommandQueue(cl_command_queue handle, add_ref_tag tag) : OpenCLObjectWrapper(handle, tag) {}

    Event enqueueKernel_(const Kernel& kernel, cl_uint dimensions, const std::size_t* global,
                         const std::size_t* local, const EventList& waitList) const;
    Event enqueueWriteImpl(const Buffer& buffer, bool blocking, uint64_t offset, uint64_t size, const void* source,
                           const EventList& waitList) const;
    Event enqueueReadImpl(const Buffer& buffer, bool blocking, uint64_t offset, uint64_t size, void* destination,
                          const EventList& waitList) const;
    Event enqueueReadImpl(const Image& image, bool blocking, const std::size_t origin[3], const std::size_t region[3],
                          int32_t rowPitch, int32_t slicePitch, void* destination, const EventList& waitList) const;
};

}  // namespace Qor::OCL
