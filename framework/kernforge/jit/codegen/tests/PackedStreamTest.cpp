// Geometry-stream callbacks and discard in the Packed layout, compiled through ICompiler::Compile
// and run natively at levels 1, 2 and 3: an emit whose callback refuses the vertex ends the
// shader, the callbacks of stream 2 are called with the host pointer, and a discard leaves on the
// flags its condition test set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/kernforge/jit/codegen/tests/GeometryStreamSupport.h"
#include "framework/kernforge/jit/codegen/tests/PackedTestSupport.h"

namespace {

using namespace packedtest;

using namespace streamtest;

ShaderOperand Stream(int32_t n) { return Reg(OPERAND_TYPE_STREAM, n); }

class PackedStream : public PackedLevels {};

// cut, emit, cut on stream 2: the second cut runs only when the emit callback answered 1.
TEST_P(PackedStream, EmitAnswersOtherThanOneEndTheShader) {
    PackedProgram p(GetParam(),
                    {Ins(OPCODE_CUT_STREAM, {Stream(2)}), Ins(OPCODE_EMIT_STREAM, {Stream(2)}),
                     Ins(OPCODE_CUT_STREAM, {Stream(2)}), Ins(OPCODE_RET)},
                    0, nullptr, SHADER_TYPE_GEOMETRY);
    ASSERT_EQ(p.result, 0);
    int host = 0;
    const auto put = [&](int32_t slot, int32_t element, const void* value) {
        std::memcpy(p.SlotAddress(slot, element), &value, 8);
    };
    put(10, 0, &host);
    for (int32_t stream = 0; stream < 4; ++stream) {
        put(11, stream, stream == 2 ? reinterpret_cast<const void*>(&EmitCallback) : reinterpret_cast<const void*>(&WrongStream));
        put(12, stream, stream == 2 ? reinterpret_cast<const void*>(&CutCallback) : reinterpret_cast<const void*>(&WrongStream));
    }
    for (const uint32_t answer : {1u, 0u, 2u}) {
        SCOPED_TRACE(answer);
        gStream = {};
        gStream.answer = answer;
        p.Run();
        EXPECT_EQ(gStream.emits, 1);
        EXPECT_EQ(gStream.cuts, answer == 1 ? 2 : 1);
        EXPECT_EQ(gStream.emitHost, reinterpret_cast<uint64_t>(&host));
        EXPECT_EQ(gStream.cutHost, reinterpret_cast<uint64_t>(&host));
    }
}

ShaderOperand Cb(int32_t buffer, int32_t element, uint8_t component) {
    ShaderOperand o = jittest::Sel(OPERAND_TYPE_CONSTANT_BUFFER, buffer, component);
    o.index[1].immediate = element;
    o.indexDimension = 2;
    return o;
}

// "discard_nz" / "discard_z" of cb0[0].x: a discarding pixel leaves before o0 is written. The
// discard node branches to the rest of the shader when its condition lets the pixel live (kind
// 127 on a zero condition, 126 on a nonzero one) and clears the word of context area 22 on that
// path; a discarded pixel leaves with the word as it was. Between the condition's TEST and the
// branch only MOV of an immediate, CMOV and MOV stand, so the branch sees the test's flags.
TEST_P(PackedStream, DiscardClearsTheMaskWordAndLeaves) {
    for (const bool nonZero : {true, false}) {
        DovrShaderInstruction discard = Ins(OPCODE_DISCARD, {Cb(0, 0, 0)});
        discard.declWord0 = nonZero ? 1 : 0;
        PackedProgram p(GetParam(), {discard, Ins(OPCODE_MOV, {O(0), LitInt(7)}), Ins(OPCODE_RET)}, 0, nullptr,
                        SHADER_TYPE_PIXEL);
        ASSERT_EQ(p.result, 0);
        const std::vector<std::string> texts = p.Texts();
        size_t test = texts.size();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].rfind("test", 0) == 0) test = i;
        ASSERT_LT(test + 4, texts.size());
        EXPECT_EQ(texts[test + 1].rfind("mov", 0), 0u) << texts[test + 1];
        EXPECT_NE(texts[test + 1].find(", 0x00"), std::string::npos) << texts[test + 1];
        EXPECT_EQ(texts[test + 2].rfind(nonZero ? "cmovnz" : "cmovz", 0), 0u) << texts[test + 2];
        EXPECT_EQ(texts[test + 3].rfind("mov", 0), 0u) << texts[test + 3];
        EXPECT_EQ(texts[test + 4].rfind(nonZero ? "jz" : "jnz", 0), 0u) << texts[test + 4];
        for (const uint32_t condition : {0u, 5u}) {
            SCOPED_TRACE(::testing::Message() << (nonZero ? "discard_nz " : "discard_z ") << condition);
            const uint32_t cb[4] = {condition, 0, 0, 0};
            p.BindConstantBuffer(0, cb, sizeof cb);
            p.BindOutput(0);
            const uint32_t all = 0xFFFFFFFFu;
            std::memcpy(p.SlotAddress(22, 0), &all, 4);
            p.Run();
            const bool discarded = (condition != 0) == nonZero;
            uint32_t word;
            std::memcpy(&word, p.SlotAddress(22, 0), 4);
            EXPECT_EQ(word, discarded ? all : 0u);
            EXPECT_EQ(p.OutputBits(0)[0], discarded ? 0xCDCDCDCDu : 7u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, PackedStream, ::testing::Values(1, 2, 3));

}  // namespace
