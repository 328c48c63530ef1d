/*
 * Hands out and takes back three kinds of memory: tagged malloc blocks, aligned blocks and
 * executable page mappings, counting live blocks and bytes by memory type in one mutex-guarded
 * registry. Tagged and aligned blocks carry a header just before the caller's pointer, whose magic
 * number is checked on free and whose stored type and size drive the counters; executable blocks
 * are looked up in a registry map instead. Large aligned pixel blocks pass through a bounded cache
 * on their way back to malloc. A block must be returned through the function family that made it,
 * as a failed check aborts the process.
 */
#include "outside/qor_core/Memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "outside/qor_core/BlockCache.h"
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
    // Frees whose memory type differs from the one the block was allocated with.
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

// Callers pass the type stored in the block's header, so the counts stay balanced even when the
// free named another type.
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
    // The address malloc returned, which free needs; the padding before the header varies, so it
    // cannot be worked out from the block.
    void* raw;
    std::size_t rawBytes;
    std::size_t size;
    Qor::MemoryType type;
    uint32_t magic;
};

// Large pixel blocks given back, kept for the next request of the same size. A render makes its
// images anew each time; a fresh block of hundreds of MiB comes from the kernel as pages that are
// faulted in and zeroed one by one, which costs more than computing the pixels. Blocks from the
// cache hold whatever they held (as small blocks from malloc always do). The cache is bounded in
// blocks and bytes; the oldest block leaves first. The counters see a cached block as returned.
constexpr std::size_t kCachedMinBytes = std::size_t{16} << 20;
constexpr std::size_t kCachedMaxBytes = std::size_t{2} << 30;
constexpr std::size_t kCachedMaxBlocks = 8;

struct CachedBlock {
    void* raw;
    std::size_t rawBytes;  // what malloc was asked for
};

struct BlockCache {
    std::mutex mutex;
    std::vector<CachedBlock> blocks;  // oldest first
    std::size_t bytes = 0;
};

BlockCache& blockCache() {
    static BlockCache* c = new BlockCache;  // never destroyed, like the registry
    return *c;
}

// Both allocation and free ask this; the size is the raw one, header and padding included, so a
// request slightly under 16 MiB can qualify.
bool cachedType(Qor::MemoryType type, std::size_t rawBytes) {
    return type == Qor::kMemoryTypePixel && rawBytes >= kCachedMinBytes;
}

// A cached block of exactly `rawBytes`, or null.
void* takeCachedBlock(std::size_t rawBytes) {
    BlockCache& c = blockCache();
    std::lock_guard lock(c.mutex);
    for (auto it = c.blocks.rbegin(); it != c.blocks.rend(); ++it) {
        if (it->rawBytes != rawBytes) continue;
        void* raw = it->raw;
        c.bytes -= rawBytes;
        // A reverse iterator's base is the element after it, so next(it).base() points at the
        // found block.
        c.blocks.erase(std::next(it).base());
        return raw;
    }
    return nullptr;
}

// Keeps `raw` for reuse, freeing the oldest blocks beyond the bounds.
void cacheBlock(void* raw, std::size_t rawBytes) {
    std::vector<void*> released;
    {
        BlockCache& c = blockCache();
        std::lock_guard lock(c.mutex);
        // A block above the whole byte bound would push out everything else and then itself, so it
        // skips the cache.
        if (rawBytes > kCachedMaxBytes) {
            released.push_back(raw);
        } else {
            c.blocks.push_back({raw, rawBytes});
            c.bytes += rawBytes;
            std::size_t drop = 0;
            std::size_t bytes = c.bytes;
            // With 900 and 900 MiB held, a 500 MiB block makes 2300 MiB, over the 2048 allowed;
            // dropping the oldest leaves 1400 and the loop ends. Entries are only marked here and
            // erased together below.
            while (c.blocks.size() - drop > kCachedMaxBlocks || bytes > kCachedMaxBytes) {
                bytes -= c.blocks[drop].rawBytes;
                released.push_back(c.blocks[drop].raw);
                ++drop;
            }
            c.blocks.erase(c.blocks.begin(), c.blocks.begin() + std::ptrdiff_t(drop));
            c.bytes = bytes;
        }
    }
    // Freed after the lock is released, so other threads do not wait while large blocks go back to
    // the system.
    for (void* r : released) std::free(r);
}

[[noreturn]] void corrupted(const char* what, const void* block) {
    std::fprintf(stderr, "qor_core: %s (block %p)\n", what, block);
    std::abort();
}

}  // namespace

namespace Qor::Memory {

// Takes the whole list under the lock and frees it afterwards. The result counts raw bytes,
// headers and padding included.
std::size_t releaseCachedBlocks() noexcept {
    std::vector<CachedBlock> blocks;
    {
        BlockCache& c = blockCache();
        std::lock_guard lock(c.mutex);
        blocks.swap(c.blocks);
        c.bytes = 0;
    }
    std::size_t bytes = 0;
    for (const CachedBlock& b : blocks) {
        bytes += b.rawBytes;
        std::free(b.raw);
    }
    return bytes;
}

std::size_t cachedBlockBytes() {
    BlockCache& c = blockCache();
    std::lock_guard lock(c.mutex);
    return c.bytes;
}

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

// Counts requested sizes without headers; executable blocks count their whole pages.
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
    // Marks the header so that a second free fails the check above as long as these bytes are
    // unchanged.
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
// The language calls this form by itself only when a constructor throws inside a tagged new
// expression; a plain delete expression does not reach it.
void operator delete(void* block, Qor::MemoryType type, const char* file, int line) noexcept {
    Qor::Memory::deallocate(block, type, file, line);
}
void operator delete[](void* block, Qor::MemoryType type, const char* file, int line) noexcept {
    Qor::Memory::deallocate(block, type, file, line);
}

namespace Qor_private {

void* newAlignedMemory(Qor::MemoryType type, std::size_t bytes, std::size_t alignment) {
    // Raises small alignments, 0 included, so the header placed just below the block is itself
    // aligned.
    if (alignment < alignof(AlignedHeader)) alignment = alignof(AlignedHeader);
    if ((alignment & (alignment - 1)) != 0)
        throw Qor::InternalException(__FILE__, __LINE__, "alignment is a power of two");
    const std::size_t overhead = sizeof(AlignedHeader) + alignment;
    if (bytes > static_cast<std::size_t>(-1) - overhead) throw std::bad_alloc();
    const std::size_t rawBytes = bytes + overhead;
    // A cached block may have served another alignment; equal raw size is enough, because the
    // position and header are worked out afresh below.
    void* raw = cachedType(type, rawBytes) ? takeCachedBlock(rawBytes) : nullptr;
    if (raw == nullptr) raw = std::malloc(rawBytes);
    if (raw == nullptr) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(AlignedHeader);
    // Rounds up past the header. With a 32-byte header, alignment 64 and raw at 0x1010, start is
    // 0x1030 and the block lies at 0x1040 with its header at 0x1020. At most alignment - 1 bytes
    // are skipped, which the overhead covers.
    auto aligned = (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    auto* h = reinterpret_cast<AlignedHeader*>(aligned) - 1;
    h->raw = raw;
    h->rawBytes = rawBytes;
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
    if (cachedType(h->type, h->rawBytes))
        cacheBlock(h->raw, h->rawBytes);
    else
        std::free(h->raw);
}

// The mapping starts writable and not executable; executableSeal turns it the other way once the
// code has been written.
void* executableNew(std::size_t size, const char*, int) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (size > static_cast<std::size_t>(-1) - page) throw std::bad_alloc();
    // With 4096-byte pages, 5000 bytes map 8192. A size of 0 gets one page, since mmap refuses a
    // zero length and 0 means not found in executableSeal.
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
        // The entry goes before the unmapping: once the pages are released, another thread's
        // executableNew may get the same address and record it.
        r.executable.erase(it);
        Counts& c = r.counts[Qor::kMemoryTypeExecutable];
        --c.blocks;
        c.bytes -= length;
    }
    munmap(block, length);
}

}  // namespace Qor_private
