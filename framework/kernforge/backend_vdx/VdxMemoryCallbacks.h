// The memory callbacks through which the shader JIT takes its memory from the framework
// allocator, and the JIT's one-time set-up.
#pragma once

#include <cstddef>

namespace Qor::Kernforge {

void* vdxAllocate(size_t size);
void vdxFree(void* pointer);
void* vdxAllocateAligned(size_t size, size_t alignment);
void vdxFreeAligned(void* pointer);
void* vdxAllocateExecutable(size_t size);
void vdxFreeExecutable(void* pointer);

// Hands the three pairs to the JIT's allocation hooks, then runs initializeJitOnce. Called by
// Library::initialize; the callbacks stay registered for the life of the process.
void registerVdxMemoryCallbacks();
// The JIT's one-time initialisation, the first time only.
void initializeJitOnce();

}  // namespace Qor::Kernforge
