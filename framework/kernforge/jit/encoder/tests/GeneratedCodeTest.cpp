// Small functions generated through the encoder run natively with the Windows x64 calling
// convention (the convention of generated code) and return what they were built to compute.
#include <gtest/gtest.h>

#include <cstring>

#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"

namespace WGFShaderCompilerEncoder {
namespace {

using IntFunction = int64_t(__attribute__((ms_abi)) *)(int64_t);
using FloatFunction = float(__attribute__((ms_abi)) *)(void*);
using VoidFunction = void(__attribute__((ms_abi)) *)(void*);

__attribute__((ms_abi)) int64_t TimesThreePlusOne(int64_t x) { return 3 * x + 1; }

class GeneratedCodeTest : public ::testing::Test {
protected:
    GeneratedCodeTest() : e(SseInstructionTable) {
        e.Begin(16, 0, 4);
        e.SetProfiling(false);
        e.SetBranchOptions(true, true);
    }
    template <typename F>
    F Build() {
        EXPECT_EQ(e.Finish(block.get()), kStatusOk);
        return reinterpret_cast<F>(block->GetCode());
    }
    COperand* R64(uint8_t n) { return e.GetRegister64(n); }
    COperand* R32(uint8_t n) { return e.GetRegister32(n); }
    COperand* X(uint8_t n) { return e.GetRegisterXmm(n); }

    CEncoder e;
    test::ScopedCodeBlock block;
};

TEST_F(GeneratedCodeTest, ReturnsItsArgumentPlusAConstant) {
    e.MOV(R64(0), R64(1));
    e.ADD(R64(0), e.MakeImmediate(42));
    e.RET_NEAR();
    auto f = Build<IntFunction>();
    EXPECT_EQ(f(0), 42);
    EXPECT_EQ(f(-50), -8);
}

TEST_F(GeneratedCodeTest, LoopWithForwardAndBackwardJumps) {
    // rax = n + (n-1) + ... + 1
    const uint32_t top = e.NewLabel(), done = e.NewLabel();
    (e.XOR)(R32(0), R32(0));
    e.BindLabel(top);
    (e.TEST)(R64(1), R64(1));
    e.JZ(e.MakeJumpTarget(done));
    e.ADD(R64(0), R64(1));
    e.DEC(R64(1));
    e.JMP(e.MakeJumpTarget(top));
    e.BindLabel(done);
    e.RET_NEAR();
    auto f = Build<IntFunction>();
    EXPECT_EQ(f(10), 55);
    EXPECT_EQ(f(0), 0);
    EXPECT_EQ(f(1000), 500500);
}

TEST_F(GeneratedCodeTest, CallsALocalSubroutineAndARoutineByAddress) {
    // rax = TimesThreePlusOne(x) + 100, the 100 coming from a local subroutine.
    const uint32_t sub = e.NewLabel();
    e.PUSH(R64(3));
    e.SUB(R64(4), e.MakeImmediate(32));  // shadow area; rsp is 16-byte aligned again
    e.CALL_NEAR(e.MakeRoutineAddress(reinterpret_cast<const void*>(&TimesThreePlusOne)));
    e.MOV(R64(3), R64(0));
    e.CALL_NEAR(e.MakeCallTarget(sub));
    e.ADD(R64(0), R64(3));
    e.ADD(R64(4), e.MakeImmediate(32));
    e.POP(R64(3));
    e.RET_NEAR();
    e.BindLabel(sub);
    e.MOV(R32(0), e.MakeImmediate32(100));
    e.RET_NEAR();
    auto f = Build<IntFunction>();
    EXPECT_EQ(f(5), 116);
    EXPECT_EQ(f(-1), 98);
}

TEST_F(GeneratedCodeTest, PooledConstantsAreReadRipRelative) {
    const float a[4] = {1.5f, 2.0f, 3.0f, 4.0f};
    e.MOVAPS(X(0), e.MakeConstant(a, 128));
    e.ADDPS(X(0), e.MakeSplatConstant(0x40200000, 128));  // 2.5f in every lane
    e.MULSS(X(0), e.MakeConstant(a, 32));  // reads the first lane only
    e.RET_NEAR();
    auto f = Build<FloatFunction>();
    EXPECT_FLOAT_EQ(f(nullptr), (1.5f + 2.5f) * 1.5f);
}

TEST_F(GeneratedCodeTest, BlendSelectsLanesByTheMaskInXmm0) {
    if (!__builtin_cpu_supports("sse4.1")) GTEST_SKIP() << "no SSE4.1";
    const uint32_t mask[4] = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
    const uint32_t ones[4] = {1, 1, 1, 1};
    e.MOVAPS(X(0), e.MakeConstant(mask, 128));
    e.MOVAPS(X(1), e.MakeSplatConstant(9, 128));
    e.MOVAPS(X(2), e.MakeConstant(ones, 128));
    e.BLENDVPS(X(1), X(2));
    e.MOVUPS(e.MakeBaseMemory(1, 0, 128), X(1));
    e.RET_NEAR();
    auto f = Build<VoidFunction>();
    uint32_t out[4] = {};
    f(out);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 9u);
    EXPECT_EQ(out[2], 1u);
    EXPECT_EQ(out[3], 9u);
}

TEST_F(GeneratedCodeTest, LeaOfThirtyTwoAndSixtyFourBits) {
    // rax = (uint32)(x + 4x) + 2 * (x + 8x + 16): the 32-bit form drops the upper half.
    e.LEA(R32(0), e.MakeMemory(2, 1, 1, 0, 32));
    e.LEA(R64(2), e.MakeMemory(3, 1, 1, 16, 64));
    e.LEA(R64(0), e.MakeMemory(1, 2, 0, 0, 64));
    e.RET_NEAR();
    auto f = Build<IntFunction>();
    EXPECT_EQ(f(3), 15 + 2 * 43);
    const int64_t big = 0x100000001;
    EXPECT_EQ(f(big), static_cast<int64_t>(static_cast<uint32_t>(5 * big)) + 2 * (9 * big + 16));
    EXPECT_EQ(test::DecodeText(block.Code()).substr(0, 20), "lea eax, [rcx+rcx*4]");
}

TEST_F(GeneratedCodeTest, LockedAddUpdatesMemory) {
    e.MOV(R32(0), e.MakeImmediate32(5));
    e.LockNext();
    e.XADD(e.MakeBaseMemory(1, 4, 32), R32(0));
    e.RET_NEAR();
    auto f = Build<IntFunction>();
    int32_t words[2] = {0, 37};
    const int64_t previous = f(reinterpret_cast<int64_t>(words));
    EXPECT_EQ(static_cast<int32_t>(previous), 37);
    EXPECT_EQ(words[1], 42);
}

TEST(GeneratedAvxCodeTest, ThreeOperandFormsOnYmmRegisters) {
    if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
    CEncoder e(AvxInstructionTable);
    e.Begin(16, 1, 8);
    test::ScopedCodeBlock block;
    const float a[4] = {1, 2, 3, 4};
    // A pooled constant is stored twice, so a 256-bit load reads it in both halves.
    e.VMOVAPS(e.GetVectorRegister(0), e.MakeConstant(a, 256));
    e.ADDPS(e.GetVectorRegister(0), e.MakeSplatConstant(0x3F800000, 256));  // vaddps ymm0, ymm0, [1.0]
    e.MULPS(e.GetVectorRegister(0), e.GetVectorRegister(0));
    e.VMOVUPS(e.MakeBaseMemory(1, 0, 256), e.GetVectorRegister(0));
    e.VZEROUPPER();
    e.RET_NEAR();
    ASSERT_EQ(e.Finish(block.get()), kStatusOk);
    float out[8] = {};
    reinterpret_cast<VoidFunction>(block->GetCode())(out);
    const float expected[8] = {4, 9, 16, 25, 4, 9, 16, 25};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

}  // namespace
}  // namespace WGFShaderCompilerEncoder
