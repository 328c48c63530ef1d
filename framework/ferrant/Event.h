// The completion of one enqueued command. Only the layer makes events: every enqueue returns
// one.
#pragma once

#include <cstdint>

#include "framework/ferrant/OpenCLObjectWrapper.h"
#include "outside/qor_core/Memory.h"

namespace Qor::OCL {

class CommandQueue;

class Event : public OpenCLObjectWrapper<cl_event> {
public:
    // The queue the command went to (retained for the returned wrapper).
    CommandQueue commandQueue() const;
    // One of the CL_COMMAND_ values.
    uint32_t commandType() const;
    // CL_COMPLETE 0, CL_RUNNING 1, CL_SUBMITTED 2, CL_QUEUED 3, or a negative error.
    int32_t commandExecutionStatus() const;
    // Waits for this command.
    void wait() const;
    // One wait over all the events; an empty list is OpenCL's error (CL_INVALID_VALUE).
    static void waitForEvents(const QorVector<Event>& events);

private:
    friend class CommandQueue;
    explicit Event(cl_event adopted) : OpenCLObjectWrapper(adopted) {}
    Event(cl_event handle, add_ref_tag tag) : OpenCLObjectWrapper(handle, tag) {}
};

// The events a command waits for, in order.
using EventList = QorVector<Event>;

}  // namespace Qor::OCL
