#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/kernforge/jit/core/JitMemory.h"

using namespace WGFShaderCompiler;

namespace {

int allocations = 0;
int releases = 0;
void* CountingAllocate(size_t size) {
    ++allocations;
    return std::malloc(size);
}
void CountingRelease(void* p) {
    ++releases;
    std::free(p);
}
void* AlignedAllocate(size_t size, size_t) { return std::malloc(size); }

class JitMemory : public ::testing::Test {
protected:
    void SetUp() override {
        allocations = releases = 0;
    }
    void TearDown() override {
        SetJitMemoryCallbacks(nullptr, nullptr);
        SetJitAlignedMemoryCallbacks(nullptr, nullptr);
        SetJitExecutableMemoryCallbacks(nullptr, nullptr);
    }
};

}  // namespace

TEST_F(JitMemory, FallsBackToTheHeapWithoutHooks) {
    void* p = JitAllocate(64);
    ASSERT_NE(p, nullptr);
    JitFree(p);
    EXPECT_EQ(allocations, 0);
}

TEST_F(JitMemory, PlainPairServesAllocateAndFree) {
    SetJitMemoryCallbacks(CountingAllocate, CountingRelease);
    void* p = JitAllocate(16);
    JitFree(p);
    EXPECT_EQ(allocations, 1);
    EXPECT_EQ(releases, 1);
}

TEST_F(JitMemory, HalfAPairIsNotInstalled) {
    // Memory from malloc must never reach a foreign release function, and the reverse.
    SetJitMemoryCallbacks(CountingAllocate, nullptr);
    JitFree(JitAllocate(16));
    EXPECT_EQ(allocations, 0);
}

TEST_F(JitMemory, AlignedAndExecutablePairsAreStoredNotConsulted) {
    SetJitAlignedMemoryCallbacks(AlignedAllocate, CountingRelease);
    SetJitExecutableMemoryCallbacks(CountingAllocate, CountingRelease);
    EXPECT_EQ(GetJitAlignedMemoryCallbacks().allocate, &AlignedAllocate);
    EXPECT_EQ(GetJitExecutableMemoryCallbacks().allocate, &CountingAllocate);
    JitFree(JitAllocate(8));
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(releases, 0);
    // A later setter replaces the pair.
    SetJitExecutableMemoryCallbacks(nullptr, nullptr);
    EXPECT_EQ(GetJitExecutableMemoryCallbacks().allocate, nullptr);
}
