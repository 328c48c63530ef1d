/*
 * Runs raw and structured buffer loads and stores on buffers that end at a guard page, so that an
 * access past the end faults instead of passing unseen. Tests fill a Buffer with known words, hand
 * its record to a routine and compare the result block, or the buffer itself, with what offsets,
 * indices and masks allow. Result blocks are laid out by component: component c of lane l is at c
 * * width + l. The last test leaves buffers aside and calls encoder-built code through the
 * CallVectorRoutine adapters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"
#include "framework/kernforge/jit/runtime/BufferRoutines.h"
#include "framework/kernforge/jit/runtime/VdxResourceDesc.h"
#include "framework/kernforge/jit/runtime/tests/RuntimeTestSupport.h"

namespace WGFShaderCompiler {
namespace {

using test::GuardedBuffer;

// Marks words a routine must leave alone. It is neither 0, the out-of-range result, nor of the
// form i * 10 + 1, so it can't be mistaken for loaded data.
constexpr uint32_t kKeep = 0xCCCCCCCCu;

// A buffer of `words` 32-bit words i * 10 + 1 whose last byte is followed by a guard page.
struct Buffer {
    // Stride 0 makes a raw view whose element count is in bytes; any other stride makes a
    // structured view counted in structures, so 64 bytes at stride 16 give 4.
    Buffer(uint32_t bytes, uint32_t stride) : memory(bytes) {
        for (uint32_t i = 0; i < bytes / 4; ++i) memory.as<uint32_t>()[i] = i * 10 + 1;
        record.View = {stride ? bytes / stride : bytes, stride, memory.data()};
    }
    // Takes a byte offset, not a word index: WordAt(20) is word 5 and holds 51 until a store
    // changes it.
    uint32_t WordAt(uint32_t byte) const { return test::ReadAt<uint32_t>(memory.data(), byte); }
    GuardedBuffer memory;
    VdxResourceDesc record;
};

// Mask bit c selects component c, read at the lane's offset + 4 * c. With 0b0011 the first two
// rows of four are written and the last two keep their fill.
TEST(BufferRoutinesTest, WideRawLoadTestsEachLaneAndComponent) {
    Buffer b(16, 0);
    uint32_t values[16];
    std::fill(values, values + 16, kKeep);
    const int32_t offsets[4] = {0, 4, 8, 12};
    const uint32_t mask = 0b0011;
    LoadRawBuffer4(values, offsets, &mask, &b.record);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(values[l], b.WordAt(4 * l));
    EXPECT_EQ(values[4], b.WordAt(4));
    EXPECT_EQ(values[5], b.WordAt(8));
    EXPECT_EQ(values[6], b.WordAt(12));
    EXPECT_EQ(values[7], 0u);  // lane 3: offset 12 is above 16 - 8
    for (int i = 8; i < 16; ++i) EXPECT_EQ(values[i], kKeep);

    // A null view zeroes the whole block whatever the mask; an empty mask leaves it.
    const uint32_t none = 0;
    LoadRawBuffer4(values, offsets, &none, &b.record);
    EXPECT_EQ(values[15], kKeep);
    LoadRawBuffer4(values, offsets, &none, nullptr);
    for (uint32_t v : values) EXPECT_EQ(v, 0u);
}

// Each lane fails or passes alone: lane 0 reads byte 1 * 16 + 4 = 20, while the other three get 0
// without disturbing it.
TEST(BufferRoutinesTest, StructuredLoadsRefuseUnalignedOffsetsAndIndicesPastTheEnd) {
    Buffer b(4 * 16, 16);  // four structures of 16 bytes
    uint32_t values[16];
    const int32_t offsets[4] = {4, 2, 0, 0};
    const uint32_t indices[4] = {1, 1, 4, 0xFFFFFFFFu};
    const uint32_t mask = 0b0001;
    LoadStructuredBuffer4(values, offsets, indices, &mask, &b.record);
    EXPECT_EQ(values[0], b.WordAt(16 + 4));
    EXPECT_EQ(values[1], 0u);  // unaligned
    EXPECT_EQ(values[2], 0u);  // index = ElementCount
    EXPECT_EQ(values[3], 0u);  // index -1
    // At width 1 an unaligned offset zeroes all four words.
    uint32_t one[4] = {kKeep, kKeep, kKeep, kKeep};
    // The mask passed in the first call still selects component 0 only, so the zeros in the other
    // three words show that this refusal ignores the mask.
    const uint32_t offset = 2, index = 0, all = 0b1111;
    LoadStructuredBuffer1(one, &offset, &index, &mask, &b.record);
    for (uint32_t v : one) EXPECT_EQ(v, 0u);
    // Structure 2 starts at byte 32, so components 0 and 1 come from bytes 40 and 44. Component 2
    // would start at byte 16 of the structure and gives 0, although the buffer itself goes on to
    // byte 64: the stride is the limit, not the buffer's end.
    const uint32_t aligned = 8, second = 2;
    LoadStructuredBuffer1(one, &aligned, &second, &all, &b.record);
    EXPECT_EQ(one[0], b.WordAt(32 + 8));
    EXPECT_EQ(one[1], b.WordAt(32 + 12));
    EXPECT_EQ(one[2], 0u);  // past the structure's 16 bytes
}

TEST(BufferRoutinesTest, NarrowRawLoadTreatsTheOffsetAsUnsigned) {
    Buffer twelve(12, 0), eight(8, 0);
    uint32_t v[4];
    // At offset 4 in 12 bytes, components 0 and 1 fit at bytes 4 and 8; components 2 and 3 would
    // start at 12 and 16 and give 0.
    const uint32_t four = 4, all = 0b1111, low = 0b0011, wrapped = 0xFFFFFFFCu;
    LoadRawBuffer1(v, &four, &all, &twelve.record);
    EXPECT_EQ(v[0], twelve.WordAt(4));
    EXPECT_EQ(v[1], twelve.WordAt(8));
    EXPECT_EQ(v[2], 0u);
    EXPECT_EQ(v[3], 0u);
    std::fill(v, v + 4, kKeep);
    LoadRawBuffer1(v, &wrapped, &low, &eight.record);
    EXPECT_EQ(v[0], 0u);
    EXPECT_EQ(v[1], eight.WordAt(0));  // 2^32 - 4 + 4 wraps to byte 0
    EXPECT_EQ(v[2], kKeep);
}

TEST(BufferRoutinesTest, StoresWriteOnlyLanesInRangeAndUnderTheirMasks) {
    Buffer b(8 * 4, 0);
    const uint32_t before = b.WordAt(0);
    uint32_t values[32];
    for (int i = 0; i < 32; ++i) values[i] = 1000 + i;
    int32_t offsets[8];
    for (int l = 0; l < 8; ++l) offsets[l] = 4 * l;
    uint32_t lanes[8];
    // Lanes 3 and 7 have every bit set but the lowest, which shows that bit 0 alone decides
    // whether a lane is stored.
    for (int l = 0; l < 8; ++l) lanes[l] = (l == 3 || l == 7) ? 0xFFFFFFFEu : 0xFFFFFFFFu;
    const uint32_t none = 0, x = 0b0001;
    StoreRawBufferMasked8(values, offsets, &none, lanes, &b.record);
    EXPECT_EQ(b.WordAt(0), before);
    StoreRawBufferMasked8(values, offsets, &x, lanes, &b.record);
    for (int l = 0; l < 8; ++l) EXPECT_EQ(b.WordAt(4 * l), (l == 3 || l == 7) ? l * 10u + 1 : 1000u + l) << l;

    // Structured stores with a lane mask, width 4; the unmasked store reaches every lane.
    Buffer s(2 * 8, 8);
    // Lanes 0, 1 and 2 aim at bytes 0, 8 and 12. Lane 3 is enabled but its index 2 equals the
    // structure count, so its store must be dropped; it would land on the guard page.
    const uint32_t indices[4] = {0, 1, 1, 2};
    const int32_t within[4] = {0, 0, 4, 0};
    const uint32_t laneMask[4] = {1, 0, 1, 1};
    StoreStructuredBufferMasked4(values, within, indices, &x, laneMask, &s.record);
    EXPECT_EQ(s.WordAt(0), 1000u);
    EXPECT_EQ(s.WordAt(8), 1u * 2 * 10 + 1);  // lane 1 masked off
    EXPECT_EQ(s.WordAt(12), 1002u);
    StoreStructuredBuffer4(values, within, indices, &x, &s.record);
    EXPECT_EQ(s.WordAt(8), 1001u);
    StoreRawBuffer4(values, offsets, &x, nullptr);  // no buffer: nothing happens
}

// Every offset around the end of a buffer that ends at a guard page, every component and every
// width: in range reads the word, out of range reads 0, nothing faults.
TEST(BufferRoutinesTest, AccessesNearTheEndOfTheBufferNeverLeaveIt) {
    for (uint32_t stride : {0u, 12u}) {
        // Both views cover 48 bytes: raw, or four structures of 12. The offset is therefore
        // checked against 48 or against 12.
        Buffer b(48, stride);
        const uint32_t limit = stride ? stride : 48;
        for (int32_t o = -8; o <= 56; ++o) {
            // First structure, last structure and one past the last. A raw view has no index, so
            // there the three passes repeat the same offsets.
            for (uint32_t index : {0u, 3u, 4u}) {
                const uint32_t mask = 0b1111;
                // States the rule for one component: raw offset 44 allows component 0 (end 48) and
                // refuses component 1 (end 52). The end is computed in 64 bits so that a negative
                // offset stays negative. The word is read from the buffer at the time of the
                // check, because the stores below change it.
                auto expected = [&](uint32_t c) -> uint32_t {
                    const int64_t end = int64_t{o} + 4 * (c + 1);
                    const bool in = o >= 0 && o % 4 == 0 && end <= limit && (!stride || index < 4);
                    return in ? b.WordAt(index * stride + o + 4 * c) : 0u;
                };
                uint32_t v8[32];
                int32_t offsets[8];
                uint32_t indices[8];
                std::fill(offsets, offsets + 8, o);
                std::fill(indices, indices + 8, stride ? index : 0);
                if (stride)
                    LoadStructuredBuffer8(v8, offsets, indices, &mask, &b.record);
                else
                    LoadRawBuffer8(v8, offsets, &mask, &b.record);
                for (uint32_t c = 0; c < 4; ++c)
                    for (int l = 0; l < 8; ++l) ASSERT_EQ(v8[c * 8 + l], expected(c)) << o << " " << c;
                // The width-1 routines take the offset as unsigned and wrap, so -4 would make
                // component 1 a valid read of byte 0, which this expectation doesn't describe.
                if (o < 0) continue;
                uint32_t v1[4];
                const uint32_t offset = static_cast<uint32_t>(o), idx = stride ? index : 0;
                if (stride)
                    LoadStructuredBuffer1(v1, &offset, &idx, &mask, &b.record);
                else
                    LoadRawBuffer1(v1, &offset, &mask, &b.record);
                for (uint32_t c = 0; c < 4; ++c) ASSERT_EQ(v1[c], expected(c)) << o << " " << c;
                // The store has to get through the same offsets without a fault; words in range
                // become 7 for the passes that follow.
                const uint32_t stored[4] = {7, 7, 7, 7};
                if (stride)
                    StoreStructuredBuffer1(stored, &offset, &idx, &mask, &b.record);
                else
                    StoreRawBuffer1(stored, &offset, &mask, &b.record);
            }
        }
    }
}

// Routines of the runtime-call convention, built with the encoder: they need a 16-byte aligned
// stack with the 32-byte area above the return address, and change volatile registers freely.
TEST(BufferRoutinesTest, CallAdaptersRunVectorRoutines) {
    using namespace WGFShaderCompilerEncoder;
    WGFShaderCompilerEncoder::test::ScopedCodeBlock one, two;
    auto build = [](WGFShaderCompilerEncoder::test::ScopedCodeBlock& block, bool binary) {
        CEncoder e(SseInstructionTable);
        e.Begin(16, 0, 4);
        // Register 4 is rsp. On entry the return address is at rsp, so rsp + 8 is a multiple of 16
        // only if the caller aligned its stack before the call; the store also uses the area the
        // caller must reserve there.
        e.MOVAPS(e.MakeBaseMemory(4, 8, 128), e.GetRegisterXmm(0));  // faults unless aligned
        // By number these are rcx, rdx, rsi, rdi and r8 to r11. An adapter that kept a live value
        // in one of them across the call would find -1 there.
        for (uint8_t r : {1, 2, 6, 7, 8, 9, 10, 11}) e.MOV(e.GetRegister64(r), e.MakeImmediate32(-1));
        for (uint8_t x = 2; x < 16; ++x) (e.XORPS)(e.GetRegisterXmm(x), e.GetRegisterXmm(x));
        if (binary) {
            e.ADDPS(e.GetRegisterXmm(0), e.GetRegisterXmm(1));
            (e.XORPS)(e.GetRegisterXmm(1), e.GetRegisterXmm(1));
        } else {
            e.ADDPS(e.GetRegisterXmm(0), e.GetRegisterXmm(0));
        }
        e.RET_NEAR();
        // ASSERT_EQ returns from the lambda only, so after a failed build the test itself goes on.
        ASSERT_EQ(e.Finish(block.get()), kStatusOk);
    };
    build(one, false);
    build(two, true);
    alignas(16) const float a[4] = {1, 2, 3, 4}, b[4] = {10, 20, 30, 40};
    // _mm_store_ps needs a 16-byte aligned destination.
    alignas(16) float r[4];
    _mm_store_ps(r, CallVectorRoutine1(a, one->GetCode()));
    EXPECT_EQ(r[3], 8.0f);
    _mm_store_ps(r, CallVectorRoutine2(a, b, two->GetCode()));
    EXPECT_EQ(r[0], 11.0f);
    EXPECT_EQ(r[3], 44.0f);
}

}  // namespace
}  // namespace WGFShaderCompiler
