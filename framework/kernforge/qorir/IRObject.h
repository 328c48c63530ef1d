// How IR objects come to life: made with tagged new by their factories and handed out in a
// shared pointer whose deleter and control block use the framework allocator. The shared
// pointer also binds the object's self link, so shared_from_this works from then on.
#pragma once

#include <memory>

#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge::ir {

template <typename T>
std::shared_ptr<T> adoptIRObject(T* object) {
    return std::shared_ptr<T>(object, QorDeleter(), QorAllocator<T>());
}

}  // namespace Qor::Kernforge::ir
