#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "framework/kernforge/jit/encoder/CodeWriter.h"
#include "framework/kernforge/jit/encoder/Encoder.h"
#include "framework/kernforge/jit/encoder/JitMemoryManager.h"
#include "framework/kernforge/jit/encoder/JitProfiler.h"
#include "framework/kernforge/jit/encoder/tests/JitTestSupport.h"

namespace WGFShaderCompilerEncoder {
namespace {

using Bytes = std::vector<uint8_t>;

class CodeWriterTest : public ::testing::Test {
protected:
    CodeWriterTest() : e(SseInstructionTable) { e.Begin(11, 0, 4); }

    void Nops(int n) {
        for (int i = 0; i < n; ++i) e.NOP();
    }
    Bytes Finish(bool shorten = true, bool drop = true) {
        e.SetBranchOptions(shorten, drop);
        EXPECT_EQ(e.Finish(block.get()), kStatusOk);
        return block.Code();
    }
    Bytes Slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

    CEncoder e;
    test::ScopedCodeBlock block;
};

TEST_F(CodeWriterTest, BackwardJumpIsShortenedUpTo128Bytes) {
    for (int nops : {126, 127}) {
        e.Begin(11, 0, 4);
        const uint32_t top = e.NewLabel();
        e.BindLabel(top);
        Nops(nops);
        e.JMP(e.MakeJumpTarget(top));
        const Bytes code = Finish();
        if (nops == 126)
            EXPECT_EQ(Slice(code, 126, code.size()), (Bytes{0xEB, 0x80}));
        else
            EXPECT_EQ(Slice(code, 127, code.size()), (Bytes{0xE9, 0x7C, 0xFF, 0xFF, 0xFF}));  // -132
    }
}

TEST_F(CodeWriterTest, ForwardJumpIsShortenedWhenTheLabelFits) {
    for (int nops : {124, 125}) {
        e.Begin(11, 0, 4);
        const uint32_t end = e.NewLabel();
        e.JMP(e.MakeJumpTarget(end));
        Nops(nops);
        e.BindLabel(end);
        const Bytes code = Finish();
        if (nops == 124)
            EXPECT_EQ(Slice(code, 0, 2), (Bytes{0xEB, 124}));
        else
            EXPECT_EQ(Slice(code, 0, 5), (Bytes{0xE9, 125, 0, 0, 0}));
        EXPECT_EQ(code.size(), static_cast<size_t>(nops + (nops == 124 ? 2 : 5)));
    }
}

TEST_F(CodeWriterTest, BackwardConditionalJumpKeepsOneByteOfMargin) {
    for (int nops : {125, 126}) {
        e.Begin(11, 0, 4);
        const uint32_t top = e.NewLabel();
        e.BindLabel(top);
        Nops(nops);
        e.JZ(e.MakeJumpTarget(top));
        const Bytes code = Finish();
        if (nops == 125)
            EXPECT_EQ(Slice(code, 125, code.size()), (Bytes{0x74, 0x81}));  // -127
        else
            EXPECT_EQ(Slice(code, 126, code.size()), (Bytes{0x0F, 0x84, 0x7C, 0xFF, 0xFF, 0xFF}));
    }
}

TEST_F(CodeWriterTest, EveryConditionCodeIsShortened) {
    const uint32_t end = e.NewLabel();
    e.JNBE(e.MakeJumpTarget(end));
    e.JO(e.MakeJumpTarget(end));
    e.JNLE(e.MakeJumpTarget(end));
    e.RET_NEAR();
    e.BindLabel(end);
    e.RET_NEAR();
    EXPECT_EQ(Finish(), (Bytes{0x77, 0x05, 0x70, 0x03, 0x7F, 0x01, 0xC3, 0xC3}));
}

TEST_F(CodeWriterTest, JumpToTheNextInstructionAsTheFlagsSay) {
    const struct {
        bool shorten, drop;
        Bytes code;
    } cases[] = {
        {true, true, {0xC3}},
        {true, false, {0xEB, 0x00, 0xC3}},
        {false, false, {0xE9, 0, 0, 0, 0, 0xC3}},
        {false, true, {0xE9, 0, 0, 0, 0, 0xC3}},
    };
    for (const auto& c : cases) {
        e.Begin(11, 0, 4);
        const uint32_t next = e.NewLabel();
        e.JMP(e.MakeJumpTarget(next));
        e.BindLabel(next);
        e.RET_NEAR();
        EXPECT_EQ(Finish(c.shorten, c.drop), c.code) << c.shorten << c.drop;
    }
}

TEST_F(CodeWriterTest, ShorteningMovesLaterLabelsAndFixupsBack) {
    const uint32_t before = e.NewLabel(), middle = e.NewLabel(), after = e.NewLabel();
    e.BindLabel(before);
    e.NOP();
    e.JZ(e.MakeJumpTarget(middle));  // 1: 6 bytes, becomes 2
    e.NOP();
    e.BindLabel(middle);              // 8, then 4
    e.JMP(e.MakeJumpTarget(after));   // 8: 5 bytes, becomes 2
    Nops(3);
    e.BindLabel(after);               // 16, then 9
    e.CALL_NEAR(e.MakeCallTarget(before));  // never shortened
    const Bytes code = Finish();
    CCodeWriter& w = e.GetCodeWriter();
    EXPECT_EQ(w.GetLabelOffset(before), 0);
    EXPECT_EQ(w.GetLabelOffset(middle), 4);
    EXPECT_EQ(w.GetLabelOffset(after), 9);
    EXPECT_EQ(code, (Bytes{0x90, 0x74, 0x01, 0x90, 0xEB, 0x03, 0x90, 0x90, 0x90, 0xE8, 0xF2, 0xFF, 0xFF, 0xFF}));
    // The call's fix-up moved with the code; recorded last, it is the first in the list.
    ASSERT_EQ(w.GetFixupCount(), 3u);
    EXPECT_EQ(w.GetFixup(2).kind, FixupKind::BranchToLabel);
    EXPECT_EQ(w.GetFixup(2).isShort, 1u);
    const CodeFixup& call = w.GetFixup(0);
    EXPECT_EQ(call.kind, FixupKind::CallToLabel);
    EXPECT_EQ(call.instructionOffset, 9u);
    EXPECT_EQ(call.patchOffset, 10u);
    EXPECT_THROW(w.GetFixup(w.GetFixupCount()), EListOutOfRange);
}

TEST_F(CodeWriterTest, WithoutShorteningTheSizeIsTheSumOfTheEncodings) {
    const uint32_t l = e.NewLabel();
    e.BindLabel(l);
    e.JMP(e.MakeJumpTarget(l));
    e.JZ(e.MakeJumpTarget(l));
    e.CALL_NEAR(e.MakeCallTarget(l));
    e.MOV(e.GetRegister64(0), e.MakeImmediate64(0x1122334455667788));
    const Bytes code = Finish(false, false);
    EXPECT_EQ(code.size(), 5u + 6u + 5u + 10u);
    EXPECT_EQ(Slice(code, 0, 5), (Bytes{0xE9, 0xFB, 0xFF, 0xFF, 0xFF}));
}

TEST_F(CodeWriterTest, LabelPlacedTwiceResolvesToItsLastPlace) {
    const uint32_t l = e.NewLabel();
    e.BindLabel(l);
    e.NOP();
    e.BindLabel(l);
    e.JMP(e.MakeJumpTarget(l));
    EXPECT_EQ(Finish(), (Bytes{0x90, 0xEB, 0xFE}));
}

TEST_F(CodeWriterTest, SharedConstantIsPooledOnce) {
    const uint32_t value[4] = {0x3F800000, 0x40000000, 0x40400000, 0x40800000};
    e.MOVAPS(e.GetRegisterXmm(1), e.MakeConstant(value, 128));
    e.ADDPS(e.GetRegisterXmm(2), e.MakeConstant(value, 128));
    e.MULPS(e.GetRegisterXmm(3), e.MakeSplatConstant(7, 128));
    e.RET_NEAR();
    const Bytes code = Finish();
    EXPECT_EQ(e.GetCodeWriter().GetConstantPoolSize(), 2u);
    const uint8_t* exec = block->GetCode();
    const auto decoded = test::DecodeAll(exec, code.size(), reinterpret_cast<uint64_t>(exec));
    ASSERT_EQ(decoded.size(), 4u);
    const uint64_t first = test::AbsoluteTarget(decoded[0], 1);
    EXPECT_EQ(test::AbsoluteTarget(decoded[1], 1), first);
    const uint64_t second = test::AbsoluteTarget(decoded[2], 1);
    // Constants are placed in list order, the one referenced last first.
    EXPECT_EQ(second % 32, 0u);
    EXPECT_GE(second, reinterpret_cast<uint64_t>(exec) + code.size());
    EXPECT_EQ(first, second + 32);
    const auto* slot = reinterpret_cast<const uint8_t*>(first);
    EXPECT_EQ(std::memcmp(slot, value, 16), 0);
    EXPECT_EQ(std::memcmp(slot + 16, value, 16), 0);
    const uint32_t sevens[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(second), sevens, 32), 0);
}

TEST_F(CodeWriterTest, FarRoutinesGoThroughOneTrampolineEach) {
    // Another block of code memory lies near the code; an address 8 GiB away does not.
    JitBlock* neighbour = block->GetMemoryManager()->Allocate(4096 * 3, nullptr);
    const auto nearRoutine = reinterpret_cast<uint64_t>(neighbour->address);
    const uint64_t farRoutine = nearRoutine ^ (uint64_t{1} << 33);
    e.CALL_NEAR(e.MakeRoutineAddress(reinterpret_cast<void*>(nearRoutine)));
    e.CALL_NEAR(e.MakeRoutineAddress(reinterpret_cast<void*>(farRoutine)));
    e.CALL_NEAR(e.MakeRoutineAddress(reinterpret_cast<void*>(farRoutine)));
    e.RET_NEAR();
    const Bytes code = Finish();
    const uint8_t* exec = block->GetCode();
    const auto decoded = test::DecodeAll(exec, code.size(), reinterpret_cast<uint64_t>(exec));
    ASSERT_EQ(decoded.size(), 4u);
    EXPECT_EQ(test::AbsoluteTarget(decoded[0], 0), nearRoutine);
    const uint64_t trampoline = test::AbsoluteTarget(decoded[1], 0);
    EXPECT_EQ(test::AbsoluteTarget(decoded[2], 0), trampoline);
    EXPECT_EQ(trampoline % 32, 0u);
    const auto* t = reinterpret_cast<const uint8_t*>(trampoline);
    EXPECT_EQ(Bytes(t, t + 6), (Bytes{0xFF, 0x25, 0x02, 0x00, 0x00, 0x00}));
    uint64_t stored;
    std::memcpy(&stored, t + 8, 8);
    EXPECT_EQ(stored, farRoutine);
    block->GetMemoryManager()->Free(neighbour);
}

TEST_F(CodeWriterTest, EmptyListGetsTheSmallestBlock) {
    EXPECT_EQ(Finish(), Bytes{});
    EXPECT_NE(block->GetCode(), nullptr);
    EXPECT_EQ(block->GetCodeSize(), 0u);
    const auto chunks = block->GetMemoryManager()->GetChunks(0);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]->usedBlocks.size(), 1u);
}

TEST_F(CodeWriterTest, BufferGrowsPastTheFirstGuess) {
    for (int i = 0; i < 100; ++i) e.MOV(e.GetRegister64(i % 16 == 4 ? 0 : i % 16), e.MakeImmediate64(0x0102030405060708 + i));
    e.RET_NEAR();
    const Bytes code = Finish();
    EXPECT_EQ(code.size(), 100u * 10 + 1);
    const auto decoded = test::DecodeAll(code.data(), code.size(), 0);
    ASSERT_EQ(decoded.size(), 101u);
    EXPECT_EQ(decoded[99].operands[1].imm.value.u, 0x0102030405060708u + 99);
}

TEST_F(CodeWriterTest, ImmediateConstantBufferIsReplicatedPerLane) {
    const uint32_t words[5] = {1, 2, 3, 4, 5};
    e.SetConstantBuffer(words, 20, 4);
    e.RET_NEAR();
    Finish();
    e.TakeConstantBuffer(block.get());
    ASSERT_NE(block->GetImmediateConstantBuffer(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block->GetImmediateConstantBuffer()) % 32, 0u);
    EXPECT_EQ(block->GetImmediateConstantBufferSize(), 64u);
    const auto* out = static_cast<const uint32_t*>(block->GetImmediateConstantBuffer());
    for (int c = 0; c < 4; ++c)
        for (int lane = 0; lane < 4; ++lane) EXPECT_EQ(out[4 * c + lane], static_cast<uint32_t>(c + 1));
    EXPECT_EQ(e.GetCodeWriter().GetConstantBufferCopy(), nullptr);

    e.Begin(11, 0, 4);
    e.SetConstantBuffer(words, 20, 1);
    e.RET_NEAR();
    Finish();
    e.TakeConstantBuffer(block.get());
    EXPECT_EQ(block->GetImmediateConstantBufferSize(), 16u);
    EXPECT_EQ(std::memcmp(block->GetImmediateConstantBuffer(), words, 20), 0);

    e.Begin(11, 0, 4);
    e.SetConstantBuffer(words, 3, 4);
    e.RET_NEAR();
    Finish();
    e.TakeConstantBuffer(block.get());
    EXPECT_EQ(block->GetImmediateConstantBuffer(), nullptr);
    EXPECT_EQ(block->GetImmediateConstantBufferSize(), 0u);
}

TEST_F(CodeWriterTest, ProfilerNamesAndAnnouncements) {
    char name[100];
    e.GetCodeWriter().FormatProfilerName(name, sizeof name, 12);
    EXPECT_STREQ(name, "PixelShaderCode12");
    char tiny[6];
    e.GetCodeWriter().FormatProfilerName(tiny, sizeof tiny, 12);
    EXPECT_STREQ(tiny, "Pixel");
    EXPECT_STREQ(CodeKindName(16), "Dovr Custom Shader");
    EXPECT_STREQ(CodeKindName(17), "RunTimeCode");

    const std::string map = JitProfilerMapPath();
    unlink(map.c_str());
    // Asked for, but no profiler is listening: nothing is announced.
    unsetenv("VDX_ENABLE_PROFILING");
    e.SetProfiling(true);
    e.RET_NEAR();
    Finish();
    EXPECT_NE(access(map.c_str(), F_OK), 0);
    // With profiling on, one line per finished code block.
    setenv("VDX_ENABLE_PROFILING", "1", 1);
    e.Begin(11, 0, 4);
    e.NOP();
    e.RET_NEAR();
    Finish();
    unsetenv("VDX_ENABLE_PROFILING");
    std::ifstream in(map);
    std::stringstream text;
    text << in.rdbuf();
    char expected[128];
    std::snprintf(expected, sizeof expected, "%lx 2 PixelShaderCode%u\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block->GetCode())), block->GetSerialNumber());
    EXPECT_EQ(text.str(), expected);
    unlink(map.c_str());
}

TEST_F(CodeWriterTest, FailuresAreReportedNotWritten) {
    // No code-block record: no code memory.
    e.RET_NEAR();
    EXPECT_EQ(e.Finish(nullptr), kStatusOutOfMemory);
    // An instruction invalid in 64-bit mode.
    e.Begin(11, 0, 4);
    e.AAA();
    EXPECT_THROW(e.Finish(block.get()), StatusCode);
    // A jump to a label that was never placed.
    e.Begin(11, 0, 4);
    e.JMP(e.MakeJumpTarget(e.NewLabel()));
    EXPECT_THROW(e.Finish(block.get()), StatusCode);
    // A call given a jump label would be patched at the offset of a conditional jump.
    e.Begin(11, 0, 4);
    const uint32_t l = e.NewLabel();
    e.BindLabel(l);
    e.CALL_NEAR(e.MakeJumpTarget(l));
    try {
        e.Finish(block.get());
        FAIL();
    } catch (StatusCode status) {
        EXPECT_EQ(status, kStatusFail);
    }
    // An id outside the tables.
    e.Begin(11, 0, 4);
    e.Emit(kInstructionCount, nullptr, nullptr, nullptr, nullptr);
    EXPECT_THROW(e.Finish(block.get()), StatusCode);
    // The encoder is usable again after a failure.
    e.Begin(11, 0, 4);
    e.RET_NEAR();
    EXPECT_EQ(Finish(), Bytes{0xC3});
}

}  // namespace
}  // namespace WGFShaderCompilerEncoder
