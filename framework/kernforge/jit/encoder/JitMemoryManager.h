// Executable memory for generated code: one process-wide manager, created on first demand and
// destroyed with its last reference, serving small requests from shared chunks in five size
// classes and larger ones with pages of their own, all under one lock.
//
// Every piece of code memory is mapped twice: a writable view through which the code writer
// fills and patches it, and an executable view from which it runs. No mapping is writable and
// executable at once. (Where the system refuses the shared mapping, one read-write-execute
// mapping serves as both views.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

namespace WGFShaderCompilerEncoder {

struct JitChunk;

// A piece of code memory handed out by the manager.
struct JitBlock {
    uint8_t* address;   // the executable view: where the code runs
    uint8_t* writable;  // the writable view of the same bytes
    JitChunk* chunk;    // null for a block with pages of its own
    size_t mappedSize;  // bytes mapped for a block with pages of its own
};

struct JitChunk {
    std::list<JitBlock*> freeBlocks;
    std::list<JitBlock*> usedBlocks;
    std::vector<JitBlock> blocks;
    uint32_t classIndex;
    uint32_t slotIndex;
    uint8_t* base;          // executable view of the chunk's pages
    uint8_t* writableBase;  // writable view
    size_t size;
};

struct JitSizeClass {
    uint32_t blockSize;
    uint32_t pagesPerChunk;
    uint32_t blocksPerChunk;
    std::vector<JitChunk*> chunks;  // a released chunk leaves a null slot
};

class CJitMemoryManager {
public:
    static constexpr int kClassCount = 5;
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint32_t kLargestClassBlock = 2048;

    // The manager (created when there is none), with one more reference.
    static CJitMemoryManager* Acquire();
    // Drops one reference; the last one destroys the manager.
    void Release();

    // A block of at least `size` bytes; `granted` (optional) receives the usable size. Throws
    // BadAllocation when the system has no memory.
    JitBlock* Allocate(uint32_t size, uint32_t* granted);
    // 1 when the block was given back, 0 otherwise (null, or not handed out by its chunk).
    int32_t Free(JitBlock* block);

    virtual ~CJitMemoryManager();

    // Inspection for tests and diagnostics (under the lock).
    uint32_t GetReferenceCount() const;
    // Chunk slots of a class, null for released ones.
    std::vector<const JitChunk*> GetChunks(int sizeClass) const;
    // The manager that exists now, or null (does not add a reference).
    static CJitMemoryManager* Current();

private:
    CJitMemoryManager();
    JitBlock* TakeFreeBlock(int sizeClass);
    void AddChunk(int sizeClass);
    static void ReleaseChunk(JitChunk* chunk);

    JitSizeClass classes_[kClassCount];
    uint32_t referenceCount_ = 0;
};

}  // namespace WGFShaderCompilerEncoder
