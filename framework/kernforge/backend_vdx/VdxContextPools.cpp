#include "framework/kernforge/backend_vdx/VdxContextPools.h"

#include <tbb/concurrent_queue.h>

#include "framework/kernforge/backend_vdx/VdxRuntimeContext.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

using ContextQueue = tbb::concurrent_bounded_queue<VdxRuntimeContextBase*>;

// Width 1, and the wide pool kept apart by width so that a runtime of four lanes never
// receives a context of eight. At unload the queues drop what they still hold without deleting
// it.
ContextQueue s_contextPoolWidth1;
ContextQueue s_contextPoolWide[2];  // 4 lanes, 8 lanes

ContextQueue* poolFor(int32_t width) {
    switch (width) {
    case 1: return &s_contextPoolWidth1;
    case 4: return &s_contextPoolWide[0];
    case 8: return &s_contextPoolWide[1];
    default: return nullptr;
    }
}

void deleteContext(VdxRuntimeContextBase* context) {
    deleteTagged(context, kMemoryTypeObject, "backend_vdx/VdxStaticInit", __LINE__);
}

void drain(ContextQueue& queue) {
    VdxRuntimeContextBase* context = nullptr;
    while (queue.try_pop(context)) deleteContext(context);
}

}  // namespace

VdxRuntimeContextBase* takePooledContext(int32_t width) {
    ContextQueue* queue = poolFor(width);
    VdxRuntimeContextBase* context = nullptr;
    if (queue == nullptr || !queue->try_pop(context)) return nullptr;
    return context;
}

void returnPooledContext(VdxRuntimeContextBase* context) {
    if (context == nullptr) return;
    ContextQueue* queue = poolFor(context->width());
    if (queue == nullptr) {
        deleteContext(context);
        return;
    }
    queue->push(context);
}

void drainContextPools() {
    drain(s_contextPoolWidth1);
    drain(s_contextPoolWide[0]);
    drain(s_contextPoolWide[1]);
}

int64_t pooledContextCount(int32_t width) {
    ContextQueue* queue = poolFor(width);
    return queue != nullptr ? static_cast<int64_t>(queue->size()) : 0;
}

}  // namespace Qor::Kernforge
