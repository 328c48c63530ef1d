/*
 * Exercises the tagged allocator, the shared-pointer deleters, aligned and executable blocks and
 * the cache of large pixel blocks, mostly by watching the live-block counters. The fixture notes
 * the object and pixel counts before a test and compares them afterwards, so a leak fails the test
 * that caused it. Cached blocks can outlast a test, so the tests that measure the cache empty it
 * first.
 */
#include "outside/qor_core/Memory.h"
#include "outside/qor_core/BlockCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace Qor;

namespace {

// Every test checks on its own that it returned what it took.
class MemoryTest : public ::testing::Test {
protected:
    // The counts are baselines, not assumed to be zero, so blocks held elsewhere in the process do
    // not disturb a test.
    void SetUp() override {
        objects_ = Memory::liveBlocks(kMemoryTypeObject);
        pixels_ = Memory::liveBlocks(kMemoryTypePixel);
    }
    void TearDown() override {
        EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), objects_);
        EXPECT_EQ(Memory::liveBlocks(kMemoryTypePixel), pixels_);
    }
    std::size_t objects_ = 0, pixels_ = 0;
};

// `alive` rises in the int constructor and falls in the destructor. An implicit copy would lower
// it without having raised it, so objects of this type must not be copied.
struct Counted {
    static inline int alive = 0;
    int value;
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
};

struct Throws {
    Throws() { throw 42; }
};

// Two bases so that a pointer to the second base is not the start of the object.
struct BaseA {
    virtual ~BaseA() = default;
    int64_t a = 1;
};
struct BaseB {
    virtual ~BaseB() = default;
    int64_t b = 2;
};
// `destroyed` is static and keeps its value between tests, so a test resets it before use.
struct Both : BaseA, BaseB {
    static inline int destroyed = 0;
    ~Both() override { ++destroyed; }
};

}  // namespace

TEST_F(MemoryTest, TaggedBlocksAreCountedPerTypeUntilReturned) {
    void* a = Memory::allocate(10, kMemoryTypeObject, __FILE__, __LINE__);
    void* b = Memory::allocate(20, kMemoryTypePixel, __FILE__, __LINE__);
    // A request for 0 bytes still yields a distinct block: it has an address, counts as one block
    // of 0 bytes and must be returned.
    void* c = Memory::allocate(0, 77, __FILE__, __LINE__);
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), objects_ + 1);
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypePixel), pixels_ + 1);
    // This count is absolute because no other test in this file takes blocks of type 77.
    EXPECT_EQ(Memory::liveBlocks(77), 1u);
    EXPECT_EQ(Memory::liveBytes(77), 0u);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % alignof(std::max_align_t), 0u);
    std::memset(b, 0xAB, 20);
    Memory::deallocate(a, kMemoryTypeObject, __FILE__, __LINE__);
    Memory::deallocate(b, kMemoryTypePixel, __FILE__, __LINE__);
    Memory::deallocate(c, 77, __FILE__, __LINE__);
    // Returning null is accepted and leaves the counters alone.
    Memory::deallocate(nullptr, 0, __FILE__, __LINE__);
    EXPECT_EQ(Memory::liveBlocks(77), 0u);
}

TEST_F(MemoryTest, BlockFreedUnderWrongTypeIsCountedUnderItsOwnType) {
    const std::size_t before = Memory::mismatchedFrees();
    void* p = Memory::allocate(8, kMemoryTypePixel, __FILE__, __LINE__);
    // The block is booked out under the pixel type it was taken with, not under the type passed
    // here; the mismatch is counted separately.
    Memory::deallocate(p, kMemoryTypeObject, __FILE__, __LINE__);
    EXPECT_EQ(Memory::mismatchedFrees(), before + 1);
    // TearDown finds both counts back where they were.
}

TEST_F(MemoryTest, TaggedNewAndDeleteRunConstructorsAndDestructors) {
    Counted* c = QOR_NEW Counted(5);
    EXPECT_EQ(c->value, 5);
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), objects_ + 1);
    deleteTagged(c);
    EXPECT_EQ(Counted::alive, 0);
}

TEST_F(MemoryTest, ThrowingConstructorReturnsItsMemory) {
    // When a constructor throws, the language calls the operator delete whose extra parameters
    // match those of the placement new. Without that match the block would stay allocated and the
    // pixel count in TearDown would be one too high.
    EXPECT_THROW(new (kMemoryTypePixel, __FILE__, __LINE__) Throws(), int);
}

TEST_F(MemoryTest, HugeRequestThrowsBadAlloc) {
    EXPECT_THROW(Memory::allocate(static_cast<std::size_t>(-1), 0, __FILE__, __LINE__), std::bad_alloc);
    // With a 64-bit size_t this asks for 2^62 - 1 elements of 8 bytes, or 2^65 - 8 bytes, which
    // size_t cannot hold. The allocator has to throw instead of working with a wrapped product.
    EXPECT_THROW(QorAllocator<int64_t>().allocate(static_cast<std::size_t>(-1) / 4), std::bad_alloc);
}

TEST_F(MemoryTest, QorDeleterFreesFromAnyBaseOfTheObject) {
    Both::destroyed = 0;
    {
        // The conversion moves the pointer past the BaseA part, so `asB` is not the address the
        // allocator gave out. The deleter must find the start of the whole object before it
        // returns the block.
        BaseB* asB = QOR_NEW Both;
        std::shared_ptr<BaseB> sp(asB, QorDeleter(), QorAllocator<BaseB>());
        EXPECT_EQ(Memory::liveBlocks(kMemoryTypeObject), objects_ + 2);  // object + control block
    }
    EXPECT_EQ(Both::destroyed, 1);
}

TEST_F(MemoryTest, NullDeleterFreesNothing) {
    Counted local(3);
    { std::shared_ptr<Counted> sp(&local, NullDeleter()); }
    // The pointer's end must not run the destructor: `local` is on the stack and still in scope,
    // so one object is alive.
    EXPECT_EQ(Counted::alive, 1);
}

TEST_F(MemoryTest, ReleasableDeleterDestroysUnlessReleased) {
    {
        std::shared_ptr<Counted> sp(QOR_NEW Counted(1), ReleasableDeleter<Counted>());
        EXPECT_FALSE(std::get_deleter<ReleasableDeleter<Counted>>(sp)->isReleased());
    }
    EXPECT_EQ(Counted::alive, 0);

    Counted* raw = QOR_NEW Counted(2);
    {
        std::shared_ptr<Counted> sp(raw, ReleasableDeleter<Counted>());
        std::shared_ptr<Counted> copy = sp;
        // Copies of a shared_ptr share one control block and therefore one deleter, so releasing
        // through `copy` also holds for `sp`.
        std::get_deleter<ReleasableDeleter<Counted>>(copy)->release();
    }
    EXPECT_EQ(Counted::alive, 1);
    // After the release the object belongs to the test again, which has to delete it for the
    // counts to match in TearDown.
    deleteTagged(raw);
}

TEST_F(MemoryTest, StringsAndContainersUseTheTaggedAllocator) {
    // A string short enough for the internal buffer would take no block and leave nothing for the
    // counter to show.
    QorString s("a string long enough to leave the small-string buffer behind");
    EXPECT_GT(Memory::liveBlocks(kMemoryTypeObject), objects_);
    s += "!";
    EXPECT_EQ(s.compare("a string long enough to leave the small-string buffer behind!"), 0);
    EXPECT_EQ(s.find("long"), 9u);
    EXPECT_EQ(s.substr(2, 6), "string");
    EXPECT_EQ(s[0], 'a');
    QorVector<int> v{1, 2, 3};
    QorMap<int, QorString> m;
    m[1] = s;
    QorList<float> l{1.0f};
    EXPECT_EQ(m.at(1), s);
}

TEST_F(MemoryTest, MakeSharedAndScopedPtrReturnTheirBlocks) {
    {
        auto sp = makeShared<Counted>(9);
        EXPECT_EQ(sp->value, 9);
        ScopedPtr<Counted> scoped(QOR_NEW Counted(4));
        // reset() destroys the object holding 4, so the two left alive are those holding 9 and 5.
        scoped.reset(QOR_NEW Counted(5));
        EXPECT_EQ(scoped->value, 5);
        EXPECT_EQ(Counted::alive, 2);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST_F(MemoryTest, AlignedBlocksHaveTheirAlignmentAndCount) {
    // The alignments range from none at all to 4096, and 1000 is not a multiple of 16, 64 or 4096,
    // so the size does not produce the alignment by chance.
    for (std::size_t alignment : {1u, 16u, 64u, 4096u}) {
        void* p = Qor_private::newAlignedMemory(kMemoryTypePixel, 1000, alignment);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << alignment;
        std::memset(p, 0, 1000);
        EXPECT_EQ(Memory::liveBlocks(kMemoryTypePixel), pixels_ + 1);
        EXPECT_EQ(Memory::liveBytes(kMemoryTypePixel) >= 1000u, true);
        Qor_private::deleteAlignedMemory(kMemoryTypePixel, p);
    }
    Qor_private::deleteAlignedMemory(kMemoryTypePixel, nullptr);
}

// A large pixel block given back is kept and handed out again for the same request; the counters
// see it returned while it waits, and a request that fits the same raw block under another
// alignment still gets its alignment and its whole byte count.
TEST_F(MemoryTest, LargePixelBlocksAreReusedWithTheirAlignment) {
    (void)Memory::releaseCachedBlocks();
    const std::size_t big = std::size_t{32} << 20;
    auto* first = static_cast<unsigned char*>(Qor_private::newAlignedMemory(kMemoryTypePixel, big, 64));
    first[0] = 7;
    first[big - 1] = 9;
    Qor_private::deleteAlignedMemory(kMemoryTypePixel, first);
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypePixel), pixels_);
    // The cache counts raw blocks, which may be larger than the request, hence a lower bound
    // instead of equality.
    EXPECT_GE(Memory::cachedBlockBytes(), big);

    auto* again = static_cast<unsigned char*>(Qor_private::newAlignedMemory(kMemoryTypePixel, big, 64));
    EXPECT_EQ(again, first);
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypePixel), pixels_ + 1);
    // A block handed out again leaves the cache, so it is never counted as both live and cached.
    EXPECT_EQ(Memory::cachedBlockBytes(), 0u);
    Qor_private::deleteAlignedMemory(kMemoryTypePixel, again);

    // 32 more bytes at half the alignment ask malloc for the same size.
    auto* other = static_cast<unsigned char*>(Qor_private::newAlignedMemory(kMemoryTypePixel, big + 32, 32));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(other) % 32, 0u);
    std::memset(other, 1, big + 32);  // every byte is the block's own
    Qor_private::deleteAlignedMemory(kMemoryTypePixel, other);
    EXPECT_GE(Memory::releaseCachedBlocks(), big);
    EXPECT_EQ(Memory::cachedBlockBytes(), 0u);
}

// Small blocks and other memory types are not kept; the cache stays bounded.
TEST_F(MemoryTest, BlockCacheKeepsOnlyLargePixelBlocksWithinItsBound) {
    (void)Memory::releaseCachedBlocks();
    // Here the size is too small and in the next call the memory type is wrong; either alone keeps
    // a block out of the cache.
    Qor_private::deleteAlignedMemory(kMemoryTypePixel, Qor_private::newAlignedMemory(kMemoryTypePixel, 4096, 64));
    Qor_private::deleteAlignedMemory(kMemoryTypeObject,
                                     Qor_private::newAlignedMemory(kMemoryTypeObject, std::size_t{32} << 20, 64));
    EXPECT_EQ(Memory::cachedBlockBytes(), 0u);
    // Twelve distinct 16 MiB-and-more blocks given back: at most eight stay.
    std::vector<void*> blocks;
    // All twelve are taken before the first is given back, so none of them can be served from the
    // cache. The 4096-byte steps make their sizes differ.
    for (std::size_t i = 0; i < 12; ++i)
        blocks.push_back(Qor_private::newAlignedMemory(kMemoryTypePixel, (std::size_t{16} << 20) + i * 4096, 64));
    for (void* b : blocks) Qor_private::deleteAlignedMemory(kMemoryTypePixel, b);
    const std::size_t kept = Memory::cachedBlockBytes();
    EXPECT_GT(kept, 0u);
    // The largest request is 16 MiB + 11 * 4096 bytes, so this bound leaves 4096 + 256 bytes per
    // block for what the raw block adds.
    EXPECT_LE(kept, 8 * ((std::size_t{16} << 20) + 12 * 4096 + 256));
    // The return value is the number of bytes freed, which must equal what the cache reported just
    // before.
    EXPECT_EQ(Memory::releaseCachedBlocks(), kept);
}

TEST_F(MemoryTest, AlignmentThatIsNoPowerOfTwoIsRefused) {
    // 48 is a multiple of 16 but not a power of two, so being a multiple of a usual alignment is
    // not enough.
    EXPECT_ANY_THROW(Qor_private::newAlignedMemory(kMemoryTypePixel, 10, 48));
}

#if defined(__x86_64__)
TEST_F(MemoryTest, ExecutableBlockRunsCodeOnceSealed) {
    // mov eax, 42 ; ret
    const unsigned char code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    // The order matters: the code is copied in while the block is still unsealed and is called
    // only after sealing.
    void* block = Qor_private::executableNew(sizeof code, __FILE__, __LINE__);
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeExecutable), 1u);
    std::memcpy(block, code, sizeof code);
    Qor_private::executableSeal(block);
    auto fn = reinterpret_cast<int (*)()>(block);
    EXPECT_EQ(fn(), 42);
    Qor_private::executableDelete(block, __FILE__, __LINE__);
    EXPECT_EQ(Memory::liveBlocks(kMemoryTypeExecutable), 0u);
}
#endif
