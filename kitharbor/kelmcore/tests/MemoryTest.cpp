#include "kitharbor/kelmcore/Memory.h"
#include "kitharbor/kelmcore/SystemError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

using namespace kelmcore;
using base::IKCAllocator;

// Counts the blocks it hands out and takes back, so the tests can see who frees what.
struct CountingAllocator final : IKCAllocator {
    int allocated = 0, freed = 0;
    void* Allocate(size_t size) override {
        ++allocated;
        return base::Malloc::Instance()->Allocate(size);
    }
    void Free(void* pointer) override {
        ++freed;
        base::Malloc::Instance()->Free(pointer);
    }
    void* Reallocate(void* pointer, size_t size) override {
        return base::Malloc::Instance()->Reallocate(pointer, size);
    }
    const char* ClassName() const override { return "CountingAllocator"; }
};

bool AllZero(const void* memory, size_t size) {
    auto* bytes = static_cast<const unsigned char*>(memory);
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

TEST(KelmcoreAllocators, SingletonsAreImmortalAndZeroFill) {
    IKCAllocator* all[] = {base::Malloc::Instance(), base::WinVMAlloc::Instance(),
                           win32::LocalAllocator::Instance()};
    for (IKCAllocator* allocator : all) {
        SCOPED_TRACE(allocator->ClassName());
        EXPECT_TRUE(allocator->IsImmortal());
        Release(allocator);  // immortal: nothing happens
        void* block = allocator->Allocate(5000);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(AllZero(block, 5000));
        std::memset(block, 0xAB, 5000);
        allocator->Free(block);
        allocator->Free(nullptr);
    }
}

TEST(KelmcoreAllocators, ReallocateKeepsContentsZeroesGrowthAndSizeZeroFrees) {
    base::Malloc* heap = base::Malloc::Instance();
    auto* block = static_cast<char*>(heap->Allocate(4));
    std::memcpy(block, "abcd", 4);
    block = static_cast<char*>(heap->Reallocate(block, 1 << 20));
    EXPECT_EQ(std::memcmp(block, "abcd", 4), 0);
    EXPECT_EQ(heap->Reallocate(block, 0), nullptr);

    win32::LocalAllocator* local = win32::LocalAllocator::Instance();
    block = static_cast<char*>(local->Allocate(3));
    std::memcpy(block, "xyz", 3);
    block = static_cast<char*>(local->Reallocate(block, 4096));
    EXPECT_EQ(std::memcmp(block, "xyz", 3), 0);
    EXPECT_TRUE(AllZero(block + 3, 4093));  // the added part is zero-initialised
    block = static_cast<char*>(local->Reallocate(block, 2));
    EXPECT_EQ(std::memcmp(block, "xy", 2), 0);
    local->Free(block);
}

TEST(KelmcoreAllocators, FailuresThrowTheirExceptions) {
    EXPECT_THROW(base::Malloc::Instance()->Allocate(SIZE_MAX / 2), base::KCOutOfMemory);
    EXPECT_THROW(win32::LocalAllocator::Instance()->Allocate(SIZE_MAX - 4), base::KCOutOfMemory);
    try {
        base::WinVMAlloc::Instance()->Reallocate(nullptr, 8);
        FAIL();
    } catch (const base::KCUnsupportedOperation& e) {
        EXPECT_EQ(e.Message(), "kelmcore::base::WinVMAlloc::Reallocate");
    }
    try {
        base::WinVMAlloc::Instance()->Allocate(SIZE_MAX - 4);
        FAIL();
    } catch (const system::KCSysError& e) {
        EXPECT_EQ(e.Message().rfind("VirtualAlloc(size = fffffffffffffffb) failed <8: ", 0), 0u)
            << e.Message();
        EXPECT_STREQ(e.Domain(), "Win32");
    }
}

TEST(KelmcoreAllocators, VirtualMemoryBlocksArePageAlignedAndSizeZeroStillGivesABlock) {
    base::WinVMAlloc* vm = base::WinVMAlloc::Instance();
    void* block = vm->Allocate(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % size_t(::sysconf(_SC_PAGESIZE)), 0u);
    *static_cast<char*>(block) = 1;
    vm->Free(block);
    char local[8];
    EXPECT_THROW(vm->Free(local + 1), system::KCSysError);  // not a block of ours
}

TEST(KelmcoreTemporaryBuffer, MemoryLivesUntilThePoolDrainsAndGoesBackToItsAllocator) {
    auto* counting = new CountingAllocator;
    {
        base::PoolScope pool;
        void* memory = base::TemporaryBuffer(64, counting);
        ASSERT_NE(memory, nullptr);
        EXPECT_TRUE(AllZero(memory, 64));
        EXPECT_EQ(counting->RetainCount(), 2);  // the wrapper holds the allocator
        EXPECT_EQ(counting->freed, 0);
    }
    EXPECT_EQ(counting->allocated, 1);
    EXPECT_EQ(counting->freed, 1);
    EXPECT_EQ(counting->RetainCount(), 1);
    Release(counting);

    base::PoolScope pool;
    EXPECT_THROW(base::TemporaryBuffer(8, nullptr), base::KCNullPtr);
    EXPECT_THROW(base::TemporaryBuffer(-1, base::Malloc::Instance()), base::KCIllegalArgument);
}

TEST(KelmcoreTemporaryBuffer, DataWrapperChecksItsArguments) {
    base::PoolScope pool;
    char byte = 0;
    EXPECT_THROW(base::NewDataWrapper(&byte, -1, base::Malloc::Instance()), base::KCIllegalArgument);
    EXPECT_THROW(base::NewDataWrapper(nullptr, 4, base::Malloc::Instance()), base::KCNullPtr);
    EXPECT_THROW(base::NewDataWrapper(&byte, 1, nullptr), base::KCNullPtr);
    void* memory = win32::LocalAllocator::Instance()->Allocate(16);
    base::DataWrapper* wrapper = base::DataWrapperOf(memory, 16, win32::LocalAllocator::Instance());
    EXPECT_EQ(wrapper->Length(), 16);
    EXPECT_EQ(wrapper->Memory(), memory);
}

}  // namespace
