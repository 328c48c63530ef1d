#include "framework/ferrant/CommandQueue.h"

#include "framework/ferrant/ExceptionOCL.h"

namespace Qor::OCL {

namespace {

cl_command_queue createQueue(const Context& context, const Device& device, bool outOfOrder, bool profiling) {
    cl_command_queue_properties properties = 0;
    if (outOfOrder) properties = CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE;
    else if (profiling) properties = CL_QUEUE_PROFILING_ENABLE;
    cl_int error = CL_SUCCESS;
    cl_command_queue q = functions().clCreateCommandQueue(context.id(), device.id(), properties, &error);
    if (error != CL_SUCCESS) FERRANT_THROW_CL(error);
    return q;
}

// The wait list's handles in order; OpenCL gets a count of 0 and no list for an empty one.
struct WaitHandles {
    explicit WaitHandles(const EventList& events) {
        handles.reserve(events.size());
        for (const Event& e : events) handles.push_back(e.id());
    }
    cl_uint count() const { return static_cast<cl_uint>(handles.size()); }
    const cl_event* list() const { return handles.empty() ? nullptr : handles.data(); }
    QorVector<cl_event> handles;
};

// Signed pitches and offsets are widened with their sign.
std::size_t widen(int32_t value) { return static_cast<std::size_t>(static_cast<int64_t>(value)); }

}  // namespace

CommandQueue::CommandQueue(const Context& context, const Device& device, bool outOfOrder, bool profiling)
    : OpenCLObjectWrapper(createQueue(context, device, outOfOrder, profiling)) {}

Event CommandQueue::enqueueKernel_(const Kernel& kernel, cl_uint dimensions, const std::size_t* global,
                                   const std::size_t* local, const EventList& waitList) const {
    const WaitHandles wait(waitList);
    cl_event event = nullptr;
    FERRANT_CHECK_CL(functions().clEnqueueNDRangeKernel(id(), kernel.id(), dimensions, nullptr, global,
                                                        local[0] != 0 ? local : nullptr, wait.count(), wait.list(),
                                                        &event));
    return Event(event);
}

Event CommandQueue::enqueueKernel(const Kernel& kernel, const Range<1>& global, const Range<1>& local,
                                  const Range<1>&, const EventList& waitList) const {
    return enqueueKernel_(kernel, 1, global.begin(), local.begin(), waitList);
}
Event CommandQueue::enqueueKernel(const Kernel& kernel, const Range<2>& global, const Range<2>& local,
                                  const Range<2>&, const EventList& waitList) const {
    return enqueueKernel_(kernel, 2, global.begin(), local.begin(), waitList);
}
Event CommandQueue::enqueueKernel(const Kernel& kernel, const Range<3>& global, const Range<3>& local,
                                  const Range<3>&, const EventList& waitList) const {
    return enqueueKernel_(kernel, 3, global.begin(), local.begin(), waitList);
}

Event CommandQueue::enqueueWriteImpl(const Buffer& buffer, bool blocking, uint64_t offset, uint64_t size,
                                     const void* source, const EventList& waitList) const {
    const WaitHandles wait(waitList);
    cl_event event = nullptr;
    FERRANT_CHECK_CL(functions().clEnqueueWriteBuffer(id(), buffer.id(), blocking ? CL_TRUE : CL_FALSE, offset, size,
                                                      source, wait.count(), wait.list(), &event));
    return Event(event);
}

Event CommandQueue::enqueueReadImpl(const Buffer& buffer, bool blocking, uint64_t offset, uint64_t size,
                                    void* destination, const EventList& waitList) const {
    const WaitHandles wait(waitList);
    cl_event event = nullptr;
    FERRANT_CHECK_CL(functions().clEnqueueReadBuffer(id(), buffer.id(), blocking ? CL_TRUE : CL_FALSE, offset, size,
                                                     destination, wait.count(), wait.list(), &event));
    return Event(event);
}

Event CommandQueue::enqueueWrite(const Buffer& buffer, uint64_t offset, uint64_t size, const void* source,
                                 const EventList& waitList) const {
    return enqueueWriteImpl(buffer, false, offset, size, source, waitList);
}
Event CommandQueue::enqueueBlockingWrite(const Buffer& buffer, uint64_t offset, uint64_t size, const void* source,
                                         const EventList& waitList) const {
    return enqueueWriteImpl(buffer, true, offset, size, source, waitList);
}
Event CommandQueue::enqueueRead(const Buffer& buffer, uint64_t offset, uint64_t size, void* destination,
                                const EventList& waitList) const {
    return enqueueReadImpl(buffer, false, offset, size, destination, waitList);
}
Event CommandQueue::enqueueBlockingRead(const Buffer& buffer, uint64_t offset, uint64_t size, void* destination,
                                        const EventList& waitList) const {
    return enqueueReadImpl(buffer, true, offset, size, destination, waitList);
}

Event CommandQueue::enqueueReadImpl(const Image& image, bool blocking, const std::size_t origin[3],
                                    const std::size_t region[3], int32_t rowPitch, int32_t slicePitch,
                                    void* destination, const EventList& waitList) const {
    cl_mem_flags flags = 0;
    image.getInfo(Memory::InfoFlags, sizeof(flags), &flags, nullptr);
    QOR_CHECK((flags & (CL_MEM_READ_ONLY | CL_MEM_READ_WRITE | CL_MEM_WRITE_ONLY)) != 0, "isCompatible");
    const WaitHandles wait(waitList);
    cl_event event = nullptr;
    FERRANT_CHECK_CL(functions().clEnqueueReadImage(id(), image.id(), blocking ? CL_TRUE : CL_FALSE, origin, region,
                                                    widen(rowPitch), widen(slicePitch), destination, wait.count(),
                                                    wait.list(), &event));
    return Event(event);
}

Event CommandQueue::enqueueRead(const Image2D& image, const Qor::IntegerRect& rect, void* destination,
                                int32_t rowPitch, const EventList& waitList) const {
    const std::size_t origin[3] = {widen(rect.offset.x), widen(rect.offset.y), 0};
    const std::size_t region[3] = {widen(rect.width), widen(rect.height), 1};
    return enqueueReadImpl(image, false, origin, region, rowPitch, 0, destination, waitList);
}
Event CommandQueue::enqueueBlockingRead(const Image2D& image, const Qor::IntegerRect& rect, void* destination,
                                        int32_t rowPitch, const EventList& waitList) const {
    const std::size_t origin[3] = {widen(rect.offset.x), widen(rect.offset.y), 0};
    const std::size_t region[3] = {widen(rect.width), widen(rect.height), 1};
    return enqueueReadImpl(image, true, origin, region, rowPitch, 0, destination, waitList);
}
Event CommandQueue::enqueueRead(const Image3D& image, const Qor::IntegerCuboid& box, void* destination,
                                int32_t rowPitch, int32_t slicePitch, const EventList& waitList) const {
    const std::size_t origin[3] = {widen(box.offset.x), widen(box.offset.y), widen(box.offset.z)};
    const std::size_t region[3] = {widen(box.width), widen(box.height), widen(box.depth)};
    return enqueueReadImpl(image, false, origin, region, rowPitch, slicePitch, destination, waitList);
}
Event CommandQueue::enqueueBlockingRead(const Image3D& image, const Qor::IntegerCuboid& box, void* destination,
                                        int32_t rowPitch, int32_t slicePitch, const EventList& waitList) const {
    const std::size_t origin[3] = {widen(box.offset.x), widen(box.offset.y), widen(box.offset.z)};
    const std::size_t region[3] = {widen(box.width), widen(box.height), widen(box.depth)};
    return enqueueReadImpl(image, true, origin, region, rowPitch, slicePitch, destination, waitList);
}

namespace {
QorVector<cl_mem> memoryHandles(const QorVector<Memory>& objects) {
    QorVector<cl_mem> handles;
    handles.reserve(objects.size());
    for (const Memory& m : objects) handles.push_back(m.id());
    return handles;
}
}  // namespace

Event CommandQueue::enqueueAcquireGLObjects(const QorVector<Memory>& objects, const EventList& waitList) const {
    const QorVector<cl_mem> handles = memoryHandles(objects);
    const WaitHandles wait(waitList);
    cl_event event = nullptr;
    FERRANT_CHECK_CL(functions().clEnqueueAcquireGLObjects(id(), static_cast<cl_uint>(handles.size()),
                                                           handles.empty() ? nullptr : handles.data(), wait.count(),
                                                           wait.list(), &event));
    return Event(event);
}

Event CommandQueue::enqueueReleaseGLObjects(const QorVector<Memory>& objects, const EventList& waitList) const {
    const QorVector<cl_mem> handles = memoryHandles(objects);
    const WaitHandles wait(waitList);
    cl_event event = nullptr;
    FERRANT_CHECK_CL(functions().clEnqueueReleaseGLObjects(id(), static_cast<cl_uint>(handles.size()),
                                                           handles.empty() ? nullptr : handles.data(), wait.count(),
                                                           wait.list(), &event));
    return Event(event);
}

Event CommandQueue::enqueueMarker() const {
    cl_event event = nullptr;
    FERRANT_CHECK_CL(functions().clEnqueueMarker(id(), &event));
    return Event(event);
}

void CommandQueue::enqueueBarrier() const { FERRANT_CHECK_CL(functions().clEnqueueBarrier(id())); }

void CommandQueue::finish() const { FERRANT_CHECK_CL(functions().clFinish(id())); }

void CommandQueue::flush() const { FERRANT_CHECK_CL(functions().clFlush(id())); }

}  // namespace Qor::OCL
