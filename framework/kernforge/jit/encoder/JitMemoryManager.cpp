/*
 * Hands out blocks of executable memory to the JIT. Requests up to 2048 bytes come from chunks
 * split into equal blocks of five size classes; larger ones get a mapping of their own. Each block
 * has an address to execute and one to write through, which may be two views of the same pages.
 * One reference-counted manager serves the process, with `Acquire` paired with `Release`. The
 * public operations take a single lock, so the chunk helpers do not lock themselves.
 */
#include "framework/kernforge/jit/encoder/JitMemoryManager.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>

#include "framework/kernforge/jit/encoder/Status.h"

namespace WGFShaderCompilerEncoder {

namespace {

// The one process-wide lock; it guards the manager pointer, the reference count and every
// structure of the manager.
std::mutex gLock;
CJitMemoryManager* gManager = nullptr;

struct Mapping {
    uint8_t* exec = nullptr;
    uint8_t* write = nullptr;
};

// Maps `size` bytes (a multiple of the page size) of shared anonymous memory twice: once
// read-write, once (a second mapping of the same pages, made by mremap) read-execute. Shared
// anonymous memory shows as "/dev/zero" in the process's maps, which profilers such as perf
// treat as anonymous code and symbolise through /tmp/perf-<pid>.map.
Mapping MapCode(size_t size) {
    Mapping m;
    void* w = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (w != MAP_FAILED) {
        // An old size of 0 makes mremap keep the mapping and create a second one of the same
        // pages, which Linux allows only for shared mappings; hence MAP_SHARED above.
        void* x = mremap(w, 0, size, MREMAP_MAYMOVE);
        if (x != MAP_FAILED && mprotect(x, size, PROT_READ | PROT_EXEC) == 0) {
            m.exec = static_cast<uint8_t*>(x);
            m.write = static_cast<uint8_t*>(w);
            return m;
        }
        if (x != MAP_FAILED) munmap(x, size);
        munmap(w, size);
    }
    // Where the double mapping fails, one private mapping serves both purposes and both pointers
    // are equal, which `UnmapCode` checks so as not to unmap it twice.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw BadAllocation();
    m.exec = m.write = static_cast<uint8_t*>(p);
    return m;
}

void UnmapCode(uint8_t* exec, uint8_t* write, size_t size) {
    munmap(exec, size);
    if (write != exec) munmap(write, size);
}

size_t RoundToPages(size_t size) {
    const size_t page = CJitMemoryManager::kPageSize;
    return (size + page - 1) / page * page;
}

// Block size, pages per chunk, blocks per chunk. Sizes must ascend because `Allocate` takes the
// first that fits, and the blocks must not outgrow the chunk: with 4096-byte pages, 64 blocks of
// 128 bytes fill 2 pages exactly.
constexpr uint32_t kClassTable[CJitMemoryManager::kClassCount][3] = {
    {128, 2, 64}, {256, 2, 32}, {512, 2, 16}, {1024, 4, 16}, {2048, 4, 8}};

}  // namespace

CJitMemoryManager::CJitMemoryManager() {
    for (int i = 0; i < kClassCount; ++i) {
        classes_[i].blockSize = kClassTable[i][0];
        classes_[i].pagesPerChunk = kClassTable[i][1];
        classes_[i].blocksPerChunk = kClassTable[i][2];
    }
}

CJitMemoryManager::~CJitMemoryManager() {
    for (JitSizeClass& c : classes_) {
        for (JitChunk* chunk : c.chunks)
            if (chunk) ReleaseChunk(chunk);
        c.chunks.clear();
    }
}

CJitMemoryManager* CJitMemoryManager::Acquire() {
    std::lock_guard<std::mutex> lock(gLock);
    if (!gManager) {
        gManager = new (std::nothrow) CJitMemoryManager();
        if (!gManager) throw BadAllocation();
    }
    ++gManager->referenceCount_;
    return gManager;
}

void CJitMemoryManager::Release() {
    CJitMemoryManager* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(gLock);
        if (referenceCount_ == 0) return;
        if (--referenceCount_ == 0) {
            // Cleared under the lock, so a concurrent `Acquire` makes a new manager instead of
            // taking one about to be deleted; the deletion can then run outside the lock.
            if (gManager == this) gManager = nullptr;
            doomed = this;
        }
    }
    delete doomed;
}

// Adds no reference, so the result, which may be null, is good only while someone holds one.
CJitMemoryManager* CJitMemoryManager::Current() {
    std::lock_guard<std::mutex> lock(gLock);
    return gManager;
}

uint32_t CJitMemoryManager::GetReferenceCount() const {
    std::lock_guard<std::mutex> lock(gLock);
    return referenceCount_;
}

// Copies the slot list, including the null slots of released chunks; a class out of range gives an
// empty list.
std::vector<const JitChunk*> CJitMemoryManager::GetChunks(int sizeClass) const {
    std::lock_guard<std::mutex> lock(gLock);
    std::vector<const JitChunk*> out;
    if (sizeClass >= 0 && sizeClass < kClassCount)
        out.assign(classes_[sizeClass].chunks.begin(), classes_[sizeClass].chunks.end());
    return out;
}

// Takes the smallest class that fits: 128 bytes use the 128-byte class, 129 the 256-byte class,
// and 2049 a mapping of its own, for which `granted` is the requested size and not the rounded
// one.
JitBlock* CJitMemoryManager::Allocate(uint32_t size, uint32_t* granted) {
    std::lock_guard<std::mutex> lock(gLock);
    int sizeClass = 0;
    while (sizeClass < kClassCount && classes_[sizeClass].blockSize < size) ++sizeClass;
    if (sizeClass == kClassCount) {
        JitBlock* block = new (std::nothrow) JitBlock{};
        if (!block) throw BadAllocation();
        const size_t mapped = RoundToPages(size);
        Mapping m;
        try {
            m = MapCode(mapped);
        } catch (...) {
            delete block;
            throw;
        }
        *block = JitBlock{m.exec, m.write, nullptr, mapped};
        if (granted) *granted = size;
        return block;
    }
    JitBlock* block = TakeFreeBlock(sizeClass);
    if (!block) {
        AddChunk(sizeClass);
        block = TakeFreeBlock(sizeClass);
    }
    if (granted) *granted = classes_[sizeClass].blockSize;
    return block;
}

JitBlock* CJitMemoryManager::TakeFreeBlock(int sizeClass) {
    for (JitChunk* chunk : classes_[sizeClass].chunks) {
        if (!chunk || chunk->freeBlocks.empty()) continue;
        JitBlock* block = chunk->freeBlocks.front();
        chunk->freeBlocks.pop_front();
        chunk->usedBlocks.push_back(block);
        return block;
    }
    return nullptr;
}

void CJitMemoryManager::AddChunk(int sizeClass) {
    JitSizeClass& c = classes_[sizeClass];
    const size_t size = static_cast<size_t>(c.pagesPerChunk) * kPageSize;
    Mapping m = MapCode(size);
    JitChunk* chunk = nullptr;
    try {
        chunk = new JitChunk{};
        // Sized once, before any pointer is taken: the free and used lists point into this vector,
        // and growing it later would leave them dangling.
        chunk->blocks.resize(c.blocksPerChunk);
        chunk->classIndex = static_cast<uint32_t>(sizeClass);
        chunk->base = m.exec;
        chunk->writableBase = m.write;
        chunk->size = size;
        for (uint32_t j = 0; j < c.blocksPerChunk; ++j) {
            chunk->blocks[j] = JitBlock{m.exec + static_cast<size_t>(j) * c.blockSize,
                                        m.write + static_cast<size_t>(j) * c.blockSize, chunk, 0};
            chunk->freeBlocks.push_back(&chunk->blocks[j]);
        }
        // Reuses a slot emptied by `Free`. Slots are not erased there, which keeps the `slotIndex`
        // of the other chunks valid.
        auto slot = std::find(c.chunks.begin(), c.chunks.end(), nullptr);
        if (slot == c.chunks.end()) {
            c.chunks.push_back(chunk);
            slot = c.chunks.end() - 1;
        } else {
            *slot = chunk;
        }
        chunk->slotIndex = static_cast<uint32_t>(slot - c.chunks.begin());
    } catch (...) {
        delete chunk;
        UnmapCode(m.exec, m.write, size);
        throw BadAllocation();
    }
}

void CJitMemoryManager::ReleaseChunk(JitChunk* chunk) {
    UnmapCode(chunk->base, chunk->writableBase, chunk->size);
    delete chunk;
}

// Returns 1 when the block was given back, 0 for null or a block not in its chunk's used list.
// Once a chunk has no used block it is unmapped at once, and pointers to its blocks become
// invalid.
int32_t CJitMemoryManager::Free(JitBlock* block) {
    if (!block) return 0;
    std::lock_guard<std::mutex> lock(gLock);
    JitChunk* chunk = block->chunk;
    if (!chunk) {
        UnmapCode(block->address, block->writable, block->mappedSize);
        delete block;
        return 1;
    }
    int32_t result = 0;
    auto it = std::find_if(chunk->usedBlocks.begin(), chunk->usedBlocks.end(),
                           [&](const JitBlock* b) { return b->address == block->address; });
    if (it != chunk->usedBlocks.end()) {
        chunk->freeBlocks.push_back(*it);
        chunk->usedBlocks.erase(it);
        result = 1;
    }
    if (chunk->usedBlocks.empty()) {
        classes_[chunk->classIndex].chunks[chunk->slotIndex] = nullptr;
        ReleaseChunk(chunk);
    }
    return result;
}

}  // namespace WGFShaderCompilerEncoder
