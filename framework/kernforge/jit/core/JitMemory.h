// The JIT's allocation hooks: three replaceable pairs of memory functions. Only the plain pair
// is consulted (by JitAllocate and JitFree); the aligned and executable pairs are kept for the
// components that take them.
#pragma once

#include <cstddef>

namespace WGFShaderCompiler {

using JitAllocateFn = void* (*)(size_t size);
using JitAlignedAllocateFn = void* (*)(size_t size, size_t alignment);
using JitReleaseFn = void (*)(void* pointer);

struct JitMemoryCallbacks {
    JitAllocateFn allocate = nullptr;
    JitReleaseFn release = nullptr;
};
struct JitAlignedMemoryCallbacks {
    JitAlignedAllocateFn allocate = nullptr;
    JitReleaseFn release = nullptr;
};

// Each setter replaces the pair in its process-wide slot; a pair with a null member counts as
// not installed.
// They are meant to be called once while the library initialises, before any compile.
void SetJitMemoryCallbacks(JitAllocateFn allocate, JitReleaseFn release);
void SetJitAlignedMemoryCallbacks(JitAlignedAllocateFn allocate, JitReleaseFn release);
void SetJitExecutableMemoryCallbacks(JitAllocateFn allocate, JitReleaseFn release);

JitMemoryCallbacks GetJitMemoryCallbacks();
JitAlignedMemoryCallbacks GetJitAlignedMemoryCallbacks();
JitMemoryCallbacks GetJitExecutableMemoryCallbacks();

// The installed plain allocate function, or malloc while none is installed.
void* JitAllocate(size_t size);
// The installed plain release function, or free while none is installed.
void JitFree(void* pointer);

}  // namespace WGFShaderCompiler
