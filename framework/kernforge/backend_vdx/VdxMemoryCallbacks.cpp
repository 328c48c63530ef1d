#include "framework/kernforge/backend_vdx/VdxMemoryCallbacks.h"

#include "framework/kernforge/jit/core/Compiler.h"
#include "framework/kernforge/jit/core/JitMemory.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {
constexpr const char* kSourceFile = "backend_vdx/VdxMemoryCallbacks";
bool jitInitialized = false;
}  // namespace

void* vdxAllocate(size_t size) { return ::operator new(size, kMemoryTypeObject, kSourceFile, __LINE__); }
void vdxFree(void* pointer) { ::operator delete(pointer, kMemoryTypeObject, kSourceFile, __LINE__); }
void* vdxAllocateAligned(size_t size, size_t alignment) {
    return Qor_private::newAlignedMemory(kMemoryTypeObject, size, alignment);
}
void vdxFreeAligned(void* pointer) { Qor_private::deleteAlignedMemory(kMemoryTypeObject, pointer); }
void* vdxAllocateExecutable(size_t size) { return Qor_private::executableNew(size, kSourceFile, __LINE__); }
void vdxFreeExecutable(void* pointer) { Qor_private::executableDelete(pointer, kSourceFile, __LINE__); }

void registerVdxMemoryCallbacks() {
    WGFShaderCompiler::SetJitMemoryCallbacks(&vdxAllocate, &vdxFree);
    WGFShaderCompiler::SetJitAlignedMemoryCallbacks(&vdxAllocateAligned, &vdxFreeAligned);
    WGFShaderCompiler::SetJitExecutableMemoryCallbacks(&vdxAllocateExecutable, &vdxFreeExecutable);
    initializeJitOnce();
}

void initializeJitOnce() {
    if (jitInitialized) return;
    WGFShaderCompiler::InitializeShaderJit();
    jitInitialized = true;
}

}  // namespace Qor::Kernforge
