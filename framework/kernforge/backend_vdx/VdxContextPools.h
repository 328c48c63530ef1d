// The process-wide pools of runtime contexts: a runtime takes a context of the width it needs
// when it is made and gives it back when it is destroyed, so a context is built once and
// reused by many slices. Push and take are safe from any thread.
#pragma once

#include <cstdint>

namespace Qor::Kernforge {

class VdxRuntimeContextBase;

// A pooled context of exactly `width` lanes, or null when the pool has none (never blocks).
VdxRuntimeContextBase* takePooledContext(int32_t width);
// Gives a context back to the pool of its width. A context of a width no pool hands out
// (neither 1, 4 nor 8) is deleted.
void returnPooledContext(VdxRuntimeContextBase* context);
// Deletes every pooled context (library terminate).
void drainContextPools();
// Contexts waiting in the pool of that width.
int64_t pooledContextCount(int32_t width);

}  // namespace Qor::Kernforge
