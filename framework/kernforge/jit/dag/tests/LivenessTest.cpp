#include <gtest/gtest.h>

#include "framework/kernforge/jit/dag/BlockLiveness.h"
#include "framework/kernforge/jit/dag/ExpressionQuadScalar.h"
#include "framework/kernforge/jit/dag/TempIdentifierManager.h"
#include "framework/kernforge/jit/dag/tests/DagTestSupport.h"

namespace {

using namespace dagtest;

TEST(TempIdentifierManager, NumbersValues) {
    TempIdentifierManager ids;
    LiteralValue v;
    v.lanes[3] = 9;
    v.distinct = 1;
    ids.NewIdentifier(v, LITERAL_FLOAT);
    EXPECT_EQ(v, Identifier(0, LITERAL_FLOAT));
    EXPECT_EQ(ids.NewIdentifier(v, LITERAL_ADDRESS), Identifier(1, LITERAL_ADDRESS));
    // Types outside 1-4 give an untyped identifier and use no number.
    for (int32_t type : {0, 5, -1}) {
        LiteralValue w;
        ids.NewIdentifier(w, type);
        EXPECT_EQ(w.kind, 0);
        EXPECT_EQ(w.tag, LITERAL_TAG_IDENTIFIER);
        EXPECT_EQ(w.lanes[0], 0u);
    }
    EXPECT_EQ(ids.NewIdentifier(v, LITERAL_DOUBLE).lanes[0], 2u);
    ids.Reset();
    EXPECT_EQ(ids.NewIdentifier(v, LITERAL_INTEGER).lanes[0], 0u);
}

TEST(BitSet, SizesAndKnownClear) {
    BitSet s;
    s.Allocate(36);  // 9 temps x 4
    EXPECT_EQ(s.BitCount(), 36u);
    EXPECT_EQ(s.ByteSize(), 8u);
    EXPECT_TRUE(s.IsKnownClear());
    // Bits past the words are ignored and leave the set known clear; bits past the count
    // but inside the words are kept.
    s.Set(64);
    s.Set(-1);
    EXPECT_TRUE(s.IsKnownClear());
    EXPECT_FALSE(s.Test(64));
    s.Set(40);
    EXPECT_TRUE(s.Test(40));
    EXPECT_FALSE(s.IsKnownClear());
    s.Reset(40);
    EXPECT_FALSE(s.IsKnownClear());  // clearing a bit does not restore the flag
    s.Set(3);
    s.Clear();
    EXPECT_TRUE(s.IsKnownClear());
    EXPECT_FALSE(s.Test(3));

    BitSet a, b;
    a.Allocate(64);
    b.Allocate(64);
    b.Set(5);
    a.UnionWith(b);  // into a clear set: a copy
    EXPECT_TRUE(a.Test(5));
    EXPECT_TRUE(a.SameAs(b));
    BitSet clear;
    clear.Allocate(64);
    a.UnionWith(clear);
    EXPECT_TRUE(a.SameAs(b));
    a.Subtract(b);
    EXPECT_FALSE(a.Test(5));
    // Equal words, different flags: not the same (a step reports a change).
    EXPECT_FALSE(a.SameAs(clear));
    a.CopyFrom(clear);
    EXPECT_TRUE(a.SameAs(clear));
    a.Fill();
    EXPECT_TRUE(a.Test(63));
    EXPECT_TRUE(a.Test(64));  // the spare word is filled too
}

class BlockLivenessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Four temps and the scratch temp (flat registers 0-4), x0 of three registers (5-7),
        // x1 of two (8-9).
        decl = MakeDeclarations(SHADER_TYPE_PIXEL, 4, {3, 2});
        live.Initialize(decl.get(), decl->GetRegisterCount() * 4);
    }
    std::unique_ptr<CDeclarations> decl;
    BlockLiveness live;
};

TEST_F(BlockLivenessTest, UsesBeforeDefinitions) {
    EXPECT_EQ(live.componentCount, 40);
    EXPECT_EQ(live.used.BitCount(), 44u);
    live.MarkUsed(3);
    live.MarkDefined(3);
    EXPECT_TRUE(live.used.Test(3));
    EXPECT_TRUE(live.defined.Test(3));
    live.MarkDefined(6);
    live.MarkUsed(6);
    EXPECT_FALSE(live.used.Test(6));
    live.MarkDefined(1000);
    EXPECT_TRUE(live.used.Test(3));

    BlockLiveness fresh;
    fresh.Initialize(decl.get(), 40);
    fresh.MarkDefined(1000);
    EXPECT_TRUE(fresh.defined.IsKnownClear());
}

TEST_F(BlockLivenessTest, ArraysAndVariance) {
    ExpressionQuadScalar read;
    read.arrayIndex = 0;
    live.MarkDefined(decl->GetFlatComponentIndex(0, 1, 2));
    live.MarkArrayUsed(read, 2);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(live.used.Test(decl->GetFlatComponentIndex(0, i, 2)), i != 1) << i;
    EXPECT_EQ(decl->GetFlatComponentIndex(0, 0, 2), 22);
    EXPECT_FALSE(live.used.Test(decl->GetFlatComponentIndex(1, 0, 2)));

    BlockLiveness writes;
    writes.Initialize(decl.get(), 40);
    writes.SetWriteVarying(5, true);
    writes.SetWriteVarying(5, false);
    EXPECT_TRUE(writes.used.Test(5));
    EXPECT_FALSE(writes.defined.Test(5));
    writes.SetWriteVarying(5, true);
    EXPECT_FALSE(writes.used.Test(5));
    EXPECT_TRUE(writes.defined.Test(5));

    ExpressionQuadScalar write;
    write.arrayIndex = 1;
    writes.SetWriteVarying(decl->GetFlatComponentIndex(1, 1, 0), false);
    writes.MarkArrayVarying(write, 0);
    for (int32_t i = 0; i < 2; ++i) {
        const int32_t bit = decl->GetFlatComponentIndex(1, i, 0);
        EXPECT_TRUE(writes.defined.Test(bit));
        EXPECT_FALSE(writes.used.Test(bit));
    }
}

}  // namespace
