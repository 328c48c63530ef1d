// The expansions of "uaddc", "usubb", "swapc", "ubfe", "ibfe" and "bfi": their node shapes, and,
// with all-literal sources, the values the Scalar folder reduces them to (hand-computed).
#include <gtest/gtest.h>

#include "framework/kernforge/jit/builder/tests/BuilderTestSupport.h"

namespace {

using namespace buildertest;

class ExpansionTest : public BuilderFixture {
protected:
    void SetUp() override { Make(SHADER_TYPE_PIXEL, 8, {}, 0x20); }

    // Builds the instructions, optimises the block with folding on and reads the constants
    // stored into the four components of r`reg`.
    std::array<uint32_t, 4> Fold(std::initializer_list<DovrShaderInstruction> program, int32_t reg) {
        for (const auto& ins : program) T(ins);
        builder->OptimizeBlock(block.get());
        std::array<uint32_t, 4> out{};
        for (int32_t c = 0; c < 4; ++c) {
            uint32_t v = 0xDEADBEEF;
            EXPECT_TRUE(StoredConstant(reg, c, v)) << "r" << reg << " component " << c;
            out[c] = v;
        }
        return out;
    }
    using Words = std::array<uint32_t, 4>;
};

TEST_F(ExpansionTest, UaddcGivesSumAndCarry) {
    const auto ins = Ins(134, {DstR(0), DstR(1), ImmI({0xFFFFFFFF, 5, 0x80000000, 1}),
                               ImmI({1, 7, 0x80000000, 0xFFFFFFFE})});
    T(ins);
    EXPECT_EQ(CountOf(82), 4u);
    EXPECT_EQ(CountOf(118), 4u);
    EXPECT_EQ(CountOf(59), 4u);
    NewBlock();
    EXPECT_EQ(Fold({ins}, 0), (Words{0, 12, 0, 0xFFFFFFFF}));
    EXPECT_EQ(Fold({}, 1), (Words{1, 0, 1, 0}));
}

TEST_F(ExpansionTest, UsubbGivesDifferenceAndBorrow) {
    const auto ins = Ins(135, {DstR(0), DstR(1), ImmI({0, 7, 5, 1}), ImmI({1, 5, 5, 0x80000000})});
    EXPECT_EQ(Fold({ins}, 0), (Words{0xFFFFFFFF, 2, 0, 0x80000001}));
    EXPECT_EQ(Fold({}, 1), (Words{1, 0, 0, 1}));
}

TEST_F(ExpansionTest, SwapcExchangesWhereTheConditionHolds) {
    const auto ins = Ins(144, {DstR(0), DstR(1), ImmI({1, 0, 0xFFFFFFFF, 0}), ImmI({10, 11, 12, 13}),
                               ImmI({20, 21, 22, 23})});
    EXPECT_EQ(Fold({ins}, 0), (Words{20, 11, 22, 13}));
    EXPECT_EQ(Fold({}, 1), (Words{10, 21, 12, 23}));
}

TEST_F(ExpansionTest, UbfeExtractsFields) {
    // width 0; bits 4-11; width + offset past 32 (value >> 28); the low nibble.
    const auto ins = Ins(140, {DstR(0), ImmI({0, 8, 8, 4}), ImmI({4, 4, 28, 0}), ImmI({0x89ABCDEF})});
    EXPECT_EQ(Fold({ins}, 0), (Words{0, 0xDE, 0x8, 0xF}));
}

TEST_F(ExpansionTest, IbfeSignExtendsFromTheTopOfTheField) {
    const auto ins = Ins(141, {DstR(0), ImmI({0, 8, 8, 4}), ImmI({4, 4, 28, 4}), ImmI({0x89ABCD7F})});
    // Bits 4-11 are 0xD7 (top bit set); past 32 the value shifts arithmetically; bits 4-7 are 0x7.
    EXPECT_EQ(Fold({ins}, 0), (Words{0, 0xFFFFFFD7, 0xFFFFFFF8, 0x7}));
}

TEST_F(ExpansionTest, BfiInsertsAFieldWithWidthAndOffsetModulo32) {
    // width 0 keeps the base; width 36 and offset 33 act as 4 and 1; a byte at bit 8; a
    // nibble at bit 0.
    const auto ins = Ins(142, {DstR(0), ImmI({0, 36, 8, 4}), ImmI({4, 33, 8, 0}), ImmI({0xF, 0xA, 0xAB, 0x5}),
                               ImmI({0x12345678})});
    T(ins);
    EXPECT_EQ(CountOf(69), 4u);
    EXPECT_EQ(CountOf(68), 4u);
    NewBlock();
    EXPECT_EQ(Fold({ins}, 0), (Words{0x12345678, 0x12345674, 0x1234AB78, 0x12345675}));
}

TEST_F(ExpansionTest, ExpansionsOfLoadedValuesStayNodes) {
    T(Ins(140, {DstR(0, "x"), SrcR(1), SrcR(2), SrcR(3)}));
    ExpressionQuadScalar* out = ValueOf(0, 0);
    ASSERT_EQ(out->kind, 59);
    EXPECT_EQ(P(out, 1)->kind, 81);  // select between the two shift forms
    EXPECT_EQ(P(out, 2)->kind, 114);
    EXPECT_EQ(CountOf(67), 2u);  // logical shifts for "ubfe"
    EXPECT_EQ(CountOf(66), 0u);
}

TEST_F(ExpansionTest, DoubleReciprocalSquareRoot) {
    T(Ins(227, {DstR(0), SrcR(1)}));
    ASSERT_EQ(CountOf(173), 2u);
    ASSERT_EQ(CountOf(158), 2u);
    ExpressionQuadScalar* div = ValueOf(0, 2);
    ASSERT_EQ(div->kind, 158);
    EXPECT_EQ(div->operands[1].value.GetDouble(), 0x3FF0000000000000ull);
    EXPECT_EQ(P(div, 2)->kind, 173);
}

}  // namespace
