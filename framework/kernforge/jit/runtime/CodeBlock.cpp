/*
 * Holds the memory behind one compile result: a code block obtained from a memory manager and a
 * malloc allocation for constants. Initialize takes the manager reference that allocating and
 * freeing code depend on, so it comes first; without a manager both allocation methods return
 * null. Destroy gives back what is held and then drops the reference.
 */
#include "framework/kernforge/jit/runtime/CodeBlock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "framework/kernforge/jit/encoder/JitMemoryManager.h"

namespace WGFShaderCompiler {

using WGFShaderCompilerEncoder::CJitMemoryManager;
using WGFShaderCompilerEncoder::JitBlock;

namespace {
std::atomic<uint32_t> gSerialCounter{0};
}

void CodeBlock::Initialize() {
    *this = CodeBlock();
    manager_ = CJitMemoryManager::Acquire();
    serialNumber_ = gSerialCounter.fetch_add(1) + 1;
}

void CodeBlock::Destroy() {
    // Must precede the release, because FreeCode hands the block back through manager_.
    Clear();
    if (manager_) manager_->Release();
    manager_ = nullptr;
}

void CodeBlock::FreeCode() {
    if (codeMemory_ && manager_) manager_->Free(codeMemory_);
    codeMemory_ = nullptr;
}

void CodeBlock::Clear() {
    FreeCode();
    std::free(constantAllocation_);
    constantAllocation_ = nullptr;
    constantBuffer_ = nullptr;
    codeSize_ = 0;
    constantBytes_ = 0;
}

uint8_t* CodeBlock::AllocateCode(uint32_t size, uint32_t* granted) {
    FreeCode();
    codeSize_ = 0;
    if (!manager_) return nullptr;
    codeMemory_ = manager_->Allocate(size, granted);
    return codeMemory_ ? codeMemory_->address : nullptr;
}

uint8_t* CodeBlock::ReallocateCode(uint32_t newSize, uint32_t keep, uint32_t* granted) {
    if (!manager_) return nullptr;
    uint32_t got = 0;
    // The new block is obtained before the old one is given up, so a refused request leaves the
    // old code in place.
    JitBlock* fresh = manager_->Allocate(newSize, &got);
    if (!fresh) return nullptr;
    if (codeMemory_ && keep) std::memcpy(fresh->writable, codeMemory_->writable, keep);
    FreeCode();
    codeMemory_ = fresh;
    if (granted) *granted = got;
    return fresh->address;
}

void CodeBlock::SetImmediateConstantBufferAllocation(void* allocation) {
    // Passing the allocation already held must not free it, since it stays in use.
    if (constantAllocation_ != allocation) std::free(constantAllocation_);
    constantAllocation_ = allocation;
}

uint8_t* CodeBlock::GetCode() const { return codeMemory_ ? codeMemory_->address : nullptr; }

uint8_t* CodeBlock::GetWritableCode() const { return codeMemory_ ? codeMemory_->writable : nullptr; }

}  // namespace WGFShaderCompiler
