// Two operations on the object an image input holds that the typed inputs do not offer
// themselves: taking a share of it (buffers and tee joints pass the very object on) and taking
// it out of the graph (sinks hand it to the host). Both go through a short-lived holder output
// that takes the input's pointer over, so no image is ever copied.
#pragma once

#include <memory>

#include "framework/tidewire/TypedConnectors.h"
#include "outside/qor_core/Memory.h"

namespace Qor {

// A share of the object `input` holds (empty when it holds none); the input keeps its own.
template <typename T>
std::shared_ptr<T> sharedInputData(Tidewire::InputTemplate<T>& input) {
    Tidewire::OutputTemplate<T> holder(QorString("holder"), input.node());
    holder.takeOver(input);
    std::shared_ptr<T> shared = holder.dataHolder().sharedPointer();
    if (shared != nullptr) input.setData(shared);
    return shared;
}

// Takes the object out of `input`: its releasable deleter is marked released (no holder frees
// it any more) and the input is left empty; the caller owns the object. Null when the input
// holds nothing. An object held without a releasable deleter raises InternalException
// "Enforce deleter != NULL" and stays in the input.
template <typename T>
T* releaseInputData(Tidewire::InputTemplate<T>& input) {
    Tidewire::OutputTemplate<T> holder(QorString("holder"), input.node());
    holder.takeOver(input);
    if (holder.dataHolder().empty()) return nullptr;
    T* object = holder.dataHolder().get();
    try {
        holder.dataHolder().release();
    } catch (...) {
        input.setData(holder.dataHolder().sharedPointer());
        throw;
    }
    return object;
}

}  // namespace Qor
