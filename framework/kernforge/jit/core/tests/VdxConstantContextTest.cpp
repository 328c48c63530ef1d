/*
 * Checks the constant register store: how its slots allocate and grow, where the registers lie
 * inside a block, and how each component type is encoded. A counting allocator replaces the JIT
 * memory callbacks for the length of each test, so allocations and releases can be compared
 * exactly. Tests that check releases close an inner scope first, because the destructor has to run
 * before the counts are read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "framework/kernforge/jit/core/JitMemory.h"
#include "framework/kernforge/jit/core/VdxConstantContext.h"

using namespace WGFShaderCompiler;

namespace {

int allocations = 0;
int releases = 0;

// Hands out addresses 8 bytes off a 16-byte boundary (aligned enough for the pointer arrays),
// so the 32-byte alignment of the registers is not a gift of the allocator.
void* SkewedAllocate(size_t size) {
    ++allocations;
    auto* p = static_cast<unsigned char*>(std::malloc(size + 8));
    // A failed malloc is passed on as null; adding the offset would turn it into a pointer that
    // looks valid.
    return p == nullptr ? nullptr : p + 8;
}
void SkewedRelease(void* p) {
    ++releases;
    // Undoes the 8-byte offset, since free accepts only the address malloc returned.
    std::free(static_cast<unsigned char*>(p) - 8);
}

class ConstantContext : public ::testing::Test {
protected:
    void SetUp() override {
        allocations = releases = 0;
        SetJitMemoryCallbacks(SkewedAllocate, SkewedRelease);
    }
    void TearDown() override { SetJitMemoryCallbacks(nullptr, nullptr); }
};

// A register takes 16 bytes and a component 4, so register 9, component 3 is read at byte 16 * 9 +
// 4 * 3 = 156. The memcpy reads the raw bits whatever type was stored.
uint32_t Word(const VdxConstantContext& c, int32_t slot, int reg, int component) {
    uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const void*>(c.AlignedBuffer(slot) + 16 * reg + 4 * component),
                4);
    return v;
}

}  // namespace

TEST_F(ConstantContext, NoSlotsAllocatesNothing) {
    {
        VdxConstantContext c(0);
        EXPECT_EQ(c.SlotCount(), 0);
        VdxConstantContext negative(-3);
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(releases, 0);
}

TEST_F(ConstantContext, SlotsStartEmptyAndEverythingIsReturned) {
    {
        VdxConstantContext c(3);
        EXPECT_EQ(allocations, 2);  // the two arrays
        for (int32_t s = 0; s < 3; ++s) {
            EXPECT_EQ(c.Capacity(s), 0u);
            EXPECT_EQ(c.AlignedBuffer(s), 0u);
        }
        c.ReserveRegisters(0, 4);
        c.ReserveRegisters(2, 1);
    }
    // Two arrays plus one block each for slots 0 and 2; slot 1 was never reserved and costs
    // nothing.
    EXPECT_EQ(allocations, 4);
    EXPECT_EQ(releases, 4);
}

TEST_F(ConstantContext, ReserveGrowsOnlyAndKeepsRegistersInsideTheBlock) {
    VdxConstantContext c(1);
    for (uint64_t n : {1u, 3u, 10u}) {
        c.ReserveRegisters(0, n);
        const uintptr_t start = c.AlignedBuffer(0);
        const uintptr_t block = reinterpret_cast<uintptr_t>(c.Block(0));
        EXPECT_EQ(start % 32, 0u);
        EXPECT_GE(start, block);
        // Aligning to 32 can skip up to 31 bytes. For n = 3 the registers take 48 bytes and must
        // end within 79 bytes of the block's start.
        EXPECT_LE(start + 16 * n, block + 16 * n + 31);
        EXPECT_EQ(c.Capacity(0), n);
    }
    // Register 9 is the last one at capacity 10. Its value shows below that the smaller requests
    // leave the contents alone.
    c.SetInt4(0, 9, 1, 2, 3, 4);
    const uint8_t* block = c.Block(0);
    const int before = allocations;
    c.ReserveRegisters(0, 10);
    c.ReserveRegisters(0, 2);
    EXPECT_EQ(allocations, before);
    EXPECT_EQ(c.Block(0), block);
    EXPECT_EQ(c.Capacity(0), 10u);
    EXPECT_EQ(Word(c, 0, 9, 3), 4u);
    c.ReserveRegisters(0, 11);
    EXPECT_EQ(allocations, before + 1);
    EXPECT_EQ(c.Capacity(0), 11u);
}

TEST_F(ConstantContext, ComponentEncodings) {
    VdxConstantContext c(2);
    c.ReserveRegisters(1, 3);
    c.SetBool4(1, 0, true, false, true, false);
    c.SetFloat4(1, 1, 1.0f, -2.5f, 0.0f, 0.5f);
    c.SetInt4(1, 2, -1, 0, 7, INT32_MIN);
    EXPECT_EQ(Word(c, 1, 0, 0), 1u);
    EXPECT_EQ(Word(c, 1, 0, 1), 0u);
    EXPECT_EQ(Word(c, 1, 0, 2), 1u);
    EXPECT_EQ(Word(c, 1, 0, 3), 0u);
    // The expected words are IEEE 754 single-precision bits. For example, -2.5 is -1.25 * 2, which
    // gives a set sign bit, exponent 128 and fraction 0.25: 0xC0200000.
    EXPECT_EQ(Word(c, 1, 1, 0), 0x3F800000u);
    EXPECT_EQ(Word(c, 1, 1, 1), 0xC0200000u);
    EXPECT_EQ(Word(c, 1, 1, 2), 0u);
    EXPECT_EQ(Word(c, 1, 1, 3), 0x3F000000u);
    EXPECT_EQ(Word(c, 1, 2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Word(c, 1, 2, 2), 7u);
    EXPECT_EQ(Word(c, 1, 2, 3), 0x80000000u);
}

TEST_F(ConstantContext, ImpossibleReservationFailsCleanly) {
    VdxConstantContext c(1);
    c.ReserveRegisters(0, 2);
    // UINT64_MAX / 8 is 2^61 - 1. In 64-bit arithmetic 16 times that plus 31 wraps round to 15, so
    // an unchecked size would look like a tiny request that succeeds.
    EXPECT_THROW(c.ReserveRegisters(0, UINT64_MAX / 8), std::bad_alloc);
    EXPECT_EQ(c.Capacity(0), 2u);  // refused before the old block was given up
}
