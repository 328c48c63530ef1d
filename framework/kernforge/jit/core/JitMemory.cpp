#include "framework/kernforge/jit/core/JitMemory.h"

#include <cstdlib>
#include <mutex>

namespace WGFShaderCompiler {
namespace {

// A pair must be read as it was installed (an allocate function with its own release), so
// each slot is one small record behind a lock rather than two independent words.
struct Slots {
    std::mutex lock;
    JitMemoryCallbacks plain;
    JitAlignedMemoryCallbacks aligned;
    JitMemoryCallbacks executable;
};

Slots& slots() {
    static Slots s;
    return s;
}

}  // namespace

void SetJitMemoryCallbacks(JitAllocateFn allocate, JitReleaseFn release) {
    std::lock_guard<std::mutex> guard(slots().lock);
    slots().plain = {allocate, release};
}

void SetJitAlignedMemoryCallbacks(JitAlignedAllocateFn allocate, JitReleaseFn release) {
    std::lock_guard<std::mutex> guard(slots().lock);
    slots().aligned = {allocate, release};
}

void SetJitExecutableMemoryCallbacks(JitAllocateFn allocate, JitReleaseFn release) {
    std::lock_guard<std::mutex> guard(slots().lock);
    slots().executable = {allocate, release};
}

JitMemoryCallbacks GetJitMemoryCallbacks() {
    std::lock_guard<std::mutex> guard(slots().lock);
    return slots().plain;
}

JitAlignedMemoryCallbacks GetJitAlignedMemoryCallbacks() {
    std::lock_guard<std::mutex> guard(slots().lock);
    return slots().aligned;
}

JitMemoryCallbacks GetJitExecutableMemoryCallbacks() {
    std::lock_guard<std::mutex> guard(slots().lock);
    return slots().executable;
}

// A pair counts as installed only whole: memory taken from one allocator always goes back to
// the same allocator.
void* JitAllocate(size_t size) {
    const JitMemoryCallbacks pair = GetJitMemoryCallbacks();
    if (pair.allocate != nullptr && pair.release != nullptr) return pair.allocate(size);
    return std::malloc(size);
}

void JitFree(void* pointer) {
    const JitMemoryCallbacks pair = GetJitMemoryCallbacks();
    if (pair.allocate != nullptr && pair.release != nullptr) pair.release(pointer);
    else std::free(pointer);
}

}  // namespace WGFShaderCompiler
