#include "framework/ferrant/Event.h"

#include "framework/ferrant/CommandQueue.h"
#include "framework/ferrant/ExceptionOCL.h"

namespace Qor::OCL {

CommandQueue Event::commandQueue() const {
    cl_command_queue queue = nullptr;
    FERRANT_CHECK_CL(functions().clGetEventInfo(id(), CL_EVENT_COMMAND_QUEUE, sizeof(queue), &queue, nullptr));
    return CommandQueue(queue, add_ref_tag());
}

uint32_t Event::commandType() const {
    cl_command_type type = 0;
    FERRANT_CHECK_CL(functions().clGetEventInfo(id(), CL_EVENT_COMMAND_TYPE, sizeof(type), &type, nullptr));
    return type;
}

int32_t Event::commandExecutionStatus() const {
    cl_int status = 0;
    FERRANT_CHECK_CL(
        functions().clGetEventInfo(id(), CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr));
    return status;
}

void Event::wait() const { FERRANT_CHECK_CL(functions().clWaitForEvents(1, &id())); }

void Event::waitForEvents(const QorVector<Event>& events) {
    QorVector<cl_event> handles;
    handles.reserve(events.size());
    for (const Event& e : events) handles.push_back(e.id());
    FERRANT_CHECK_CL(functions().clWaitForEvents(static_cast<cl_uint>(handles.size()),
                                                 handles.empty() ? nullptr : handles.data()));
}

}  // namespace Qor::OCL
