#include "outside/qor_core/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "outside/qor_core/Exceptions.h"

namespace {

struct Counts {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
};

// Counters are kept behind a function-local object so allocations made during static
// initialisation of other libraries find them ready.
struct Registry {
    std::mutex mutex;
    std::unordered_map<Qor::MemoryType, Counts> counts;
    std::size_t mismatched = 0;
    std::unordered_map<void*, std::size_t> executable;  // block -> mapped length
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: blocks may be freed during exit
    return *r;
}

void countTaken(Qor::MemoryType type, std::size_t size) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Counts& c = r.counts[type];
    ++c.blocks;
    c.bytes += size;
}

void countReturned(Qor::MemoryType type, std::size_t size, bool mismatched) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    Counts& c = r.counts[type];
    --c.blocks;
    c.bytes -= size;
    if (mismatched) ++r.mismatched;
}

constexpr uint32_t kTaggedMagic = 0x51524F54;   // tagged block
constexpr uint32_t kAlignedMagic = 0x51524F41;  // aligned block
constexpr uint32_t kFreedMagic = 0x46524545;

// Header in front of every tagged block; its size keeps the block maximally aligned.
struct alignas(std::max_align_t) TaggedHeader {
    std::size_t size;
    Qor::MemoryType type;
    uint32_t magic;
};

// Header just before every aligned block.
struct AlignedHeader {
    void* raw;
    std::size_t size;
    Qor::MemoryType type;
    uint32_t magic;
};

[[noreturn]] void corrupted(const char* what, const void* block) {
    std::fprintf(stderr, "qor_core: %s (block %p)\n", what, block);
    std::abort();
}

}  // namespace

namespace Qor::Memory {

std::size_t liveBlocks(MemoryType type) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.counts.find(type);
    return it == r.counts.end() ? 0 : it->second.blocks;
}

std::size_t liveBlocks() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::size_t n = 0;
    for (auto& [type, c] : r.counts) n += c.blocks;
    return n;
}

std::size_t liveBytes(MemoryType type) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.counts.find(type);
    return it == r.counts.end() ? 0 : it->second.bytes;
}

std::size_t mismatchedFrees() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.mismatched;
}

void* allocate(std::size_t size, MemoryType type, const char*, int) {
    if (size > static_cast<std::size_t>(-1) - sizeof(TaggedHeader)) throw std::bad_alloc();
    void* raw = std::malloc(sizeof(TaggedHeader) + size);
    if (raw == nullptr) throw std::bad_alloc();
    auto* h = static_cast<TaggedHeader*>(raw);
    h->size = size;
    h->type = type;
    h->magic = kTaggedMagic;
    countTaken(type, size);
    return h + 1;
}

void deallocate(void* block, MemoryType type, const char*, int) noexcept {
    if (block == nullptr) return;
    auto* h = static_cast<TaggedHeader*>(block) - 1;
    if (h->magic != kTaggedMagic) corrupted("freeing a block that is not a live tagged block", block);
    h->magic = kFreedMagic;
    countReturned(h->type, h->size, h->type != type);
    std::free(h);
}

}  // namespace Qor::Memory

void* operator new(std::size_t size, Qor::MemoryType type, const char* file, int line) {
    return Qor::Memory::allocate(size, type, file, line);
}
void* operator new[](std::size_t size, Qor::MemoryType type, const char* file, int line) {
    return Qor::Memory::allocate(size, type, file, line);
}
void operator delete(void* block, Qor::MemoryType type, const char* file, int line) noexcept {
    Qor::Memory::deallocate(block, type, file, line);
}
void operator delete[](void* block, Qor::MemoryType type, const char* file, int line) noexcept {
    Qor::Memory::deallocate(block, type, file, line);
}

namespace Qor_private {

void* newAlignedMemory(Qor::MemoryType type, std::size_t bytes, std::size_t alignment) {
    if (alignment < alignof(AlignedHeader)) alignment = alignof(AlignedHeader);
    if ((alignment & (alignment - 1)) != 0)
        throw Qor::InternalException(__FILE__, __LINE__, "alignment is a power of two");
    const std::size_t overhead = sizeof(AlignedHeader) + alignment;
    if (bytes > static_cast<std::size_t>(-1) - overhead) throw std::bad_alloc();
    void* raw = std::malloc(bytes + overhead);
    if (raw == nullptr) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(AlignedHeader);
    auto aligned = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    auto* h = reinterpret_cast<AlignedHeader*>(aligned) - 1;
    h->raw = raw;
    h->size = bytes;
    h->type = type;
    h->magic = kAlignedMagic;
    countTaken(type, bytes);
    return reinterpret_cast<void*>(aligned);
}

void deleteAlignedMemory(Qor::MemoryType type, void* block) noexcept {
    if (block == nullptr) return;
    auto* h = static_cast<AlignedHeader*>(block) - 1;
    if (h->magic != kAlignedMagic) corrupted("freeing a block that is not a live aligned block", block);
    h->magic = kFreedMagic;
    countReturned(h->type, h->size, h->type != type);
    std::free(h->raw);
}

void* executableNew(std::size_t size, const char*, int) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (size > static_cast<std::size_t>(-1) - page) throw std::bad_alloc();
    const std::size_t length = size == 0 ? page : (size + page - 1) / page * page;
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        r.executable[block] = length;
        Counts& c = r.counts[Qor::kMemoryTypeExecutable];
        ++c.blocks;
        c.bytes += length;
    }
    return block;
}

void executableSeal(void* block) {
    Registry& r = registry();
    std::size_t length = 0;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.executable.find(block);
        if (it != r.executable.end()) length = it->second;
    }
    if (length == 0) throw Qor::InternalException(__FILE__, __LINE__, "executable block is live");
    if (mprotect(block, length, PROT_READ | PROT_EXEC) != 0)
        throw Qor::ResourceException(__FILE__, __LINE__, "mprotect(PROT_READ | PROT_EXEC) failed");
}

void executableDelete(void* block, const char*, int) noexcept {
    if (block == nullptr) return;
    Registry& r = registry();
    std::size_t length = 0;
    {
        std::lock_guard lock(r.mutex);
        auto it = r.executable.find(block);
        if (it == r.executable.end()) corrupted("freeing a block that is not a live executable block", block);
        length = it->second;
        r.executable.erase(it);
        Counts& c = r.counts[Qor::kMemoryTypeExecutable];
        --c.blocks;
        c.bytes -= length;
    }
    munmap(block, length);
}

}  // namespace Qor_private
