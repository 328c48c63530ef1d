// The Packed dispatch: shared swizzles, single-value shift counts and factors, the placement of
// the doubles' results, the refused and ignored opcodes, atomics, saturation and the indexed
// accesses.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "framework/kernforge/jit/builder/tests/PackedTestSupport.h"

namespace {

using namespace buildertest;

// Feeds shader instructions to the Packed builder and checks the graph it builds, in which one
// node carries all four components of a value. After T() translates an instruction, ValueOf finds
// what the last store into a register stores, and the checks walk back from there through merge
// and swizzle nodes to the operation. Masks hold one bit per component and swizzle bytes two, x
// lowest in both, so 0xE4 leaves everything in place. Tests that count nodes over several cases
// call NewBlock or Make before each, because the counts and LoadOf search the whole block and
// would find an earlier case's nodes.
class PackedTranslate : public PackedFixture {
protected:
    // The node a swizzle node reads, or null when the node is no swizzle.
    ExpressionQuadPacked* Unswizzled(ExpressionQuadPacked* n) {
        return n != nullptr && n->kind == NODE_SWIZZLE ? P(n, 1) : nullptr;
    }
};

// When both sources carry the same swizzle, the registers are added as loaded and the sum is
// swizzled once. Different swizzles have to be resolved before the addition, otherwise the wrong
// components would meet.
TEST_F(PackedTranslate, SharedSourceSwizzlesAreAppliedOnceToTheResult) {
    struct Case {
        const char* what;
        ShaderOperand a, b;
        const char* mask;
        size_t swizzlesBefore;   // swizzle nodes that sources read through
        int32_t resultSwizzle;   // byte of the swizzle over the sum, -1 for none
        uint8_t reads;           // components read of r1 and of r2
    };
    // yxwz selects 1, 0, 3, 2, so its byte is 1 + (0 << 2) + (3 << 4) + (2 << 6) = 0xB1. When only
    // xy is written, z and w keep their own place: xxxx gives 0, 0, 2, 3 = 0xE0 and a selected z
    // gives 2, 2, 2, 3 = 0xEA. With different swizzles only r1 needs a node, as xyzw moves
    // nothing.
    const Case cases[] = {
        {"same swizzle", SrcR(1, "yxwz"), SrcR(2, "yxwz"), "xyzw", 0, 0xB1, 0xF},
        {"r1.xxxx + r2.xxxx into xy", SrcR(1, "xxxx"), SrcR(2, "xxxx"), "xy", 0, 0xE0, 0x1},
        {"different swizzles", SrcR(1, "yxzw"), SrcR(2, "xyzw"), "xyzw", 1, -1, 0xF},
        {"select-1 of one component", Sel(OPERAND_TYPE_TEMP, 1, 'z'), Sel(OPERAND_TYPE_TEMP, 2, 'z'), "xy", 0, 0xEA,
         0x4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewBlock();
        T(Ins(kAdd, {DstR(0, c.mask), c.a, c.b}));
        ASSERT_EQ(Nodes(41).size(), 1u);
        ExpressionQuadPacked* add = Nodes(41)[0];
        size_t before = 0;
        for (int slot : {1, 2})
            if (P(add, slot)->kind == NODE_SWIZZLE) ++before;
        EXPECT_EQ(before, c.swizzlesBefore);
        // The load masks count register components before any swizzling, so r1.xxxx reads only 0x1
        // although two components are written.
        EXPECT_EQ(LoadOf(1)->mask, c.reads);
        EXPECT_EQ(LoadOf(2)->mask, c.reads);
        ExpressionQuadPacked* value = ValueOf(0);
        // A write of fewer than four components stores a merge of the new and the old value.
        // Operand 1 is the new value, and the shared swizzle is expected there.
        if (value->kind == NODE_MERGE) value = P(value, 1);
        if (c.resultSwizzle < 0) {
            EXPECT_EQ(value, add);
        } else {
            ASSERT_EQ(value->kind, NODE_SWIZZLE);
            EXPECT_EQ(Byte(value), static_cast<uint32_t>(c.resultSwizzle));
            EXPECT_EQ(P(value, 1), add);
        }
    }
}

// A left shift whose count is one value for all components becomes kind 65, which takes the count
// from x; a count that can differ by component becomes kind 76. Using kind 65 for the count 1, 2,
// 3, 4 would shift every component by 1.
TEST_F(PackedTranslate, ShiftCountsOfOneValueShiftByComponentX) {
    struct Case {
        const char* what;
        ShaderOperand count;
        int32_t kind;
        int32_t select;  // byte of the swizzle that moves the count into x, -1 for none
    };
    // 0xE5 is 1, 1, 2, 3: y is copied into x and the other components stay. The immediates need no
    // such move, since their first word is already in x.
    const Case cases[] = {
        {"one-component immediate", ImmI({3}), 65, -1},
        {"four equal immediates", ImmI({3, 3, 3, 3}), 65, -1},
        {"select-1 register r1.y", Sel(OPERAND_TYPE_TEMP, 1, 'y'), 65, 0xE5},
        {"register read through a four-component swizzle", SrcR(1, "xyzw"), 76, -1},
        {"four distinct immediates", ImmI({1, 2, 3, 4}), 76, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewBlock();
        T(Ins(kIshl, {DstR(0), SrcR(2), c.count}));
        ASSERT_EQ(ValueOf(0)->kind, c.kind);
        ExpressionQuadPacked* count = P(ValueOf(0), 2);
        if (c.select < 0) {
            EXPECT_NE(count->kind, NODE_SWIZZLE);
        } else {
            ASSERT_EQ(count->kind, NODE_SWIZZLE);
            EXPECT_EQ(Byte(count), static_cast<uint32_t>(c.select));
        }
    }
    // The right shifts have per-component kinds of their own, 77 for ushr and 78 for ishr, so
    // swapping the logical and the arithmetic shift would show here.
    NewBlock();
    T(Ins(kUshr, {DstR(0), SrcR(2), SrcR(1, "xyzw")}));
    EXPECT_EQ(ValueOf(0)->kind, 77);
    NewBlock();
    T(Ins(kIshr, {DstR(0), SrcR(2), SrcR(1, "xyzw")}));
    EXPECT_EQ(ValueOf(0)->kind, 78);
}

// The destination of the high half comes first in imul, so r0 is fed by kind 85 and r3 by kind 84,
// while the multiplication itself is a single node of kind 83. Both sources are single components,
// so the product is formed in x and spread afterwards.
TEST_F(PackedTranslate, ProductOfTwoSelectOneSourcesIsSpreadFromX) {
    T(Ins(kImul, {DstR(0, "xy"), DstR(3, "zw"), Sel(OPERAND_TYPE_TEMP, 1, 'y'), Sel(OPERAND_TYPE_TEMP, 2, 'x')}));
    ASSERT_EQ(CountOf(83), 1u);
    ExpressionQuadPacked* product = Nodes(83)[0];
    ExpressionQuadPacked* a = P(product, 1);
    ASSERT_EQ(a->kind, NODE_SWIZZLE);  // y moved into x
    EXPECT_EQ(Byte(a), 0xE5u);
    EXPECT_EQ(P(product, 2), LoadOf(2));  // x is already in place
    for (auto [reg, half] : {std::pair{0, 85}, std::pair{3, 84}}) {
        ExpressionQuadPacked* merge = ValueOf(reg);
        // Each destination writes just two components, so a merge with the register's old value
        // sits between the store and the spread.
        ASSERT_EQ(merge->kind, NODE_MERGE);
        ExpressionQuadPacked* spread = P(merge, 1);
        ASSERT_EQ(spread->kind, NODE_SWIZZLE);
        EXPECT_EQ(Byte(spread), 0x00u);  // every written component of either destination takes x
        EXPECT_EQ(P(spread, 1)->kind, half);
    }
}

// The loads have to be narrowed together with the operation: dp3 has mask 7 and loads x, y and z
// of both registers, leaving w unread.
TEST_F(PackedTranslate, DotProductsReadTheirComponentsOnly) {
    struct Case {
        int32_t opcode;
        uint8_t reads;
        uint32_t mask;
    };
    for (const Case& c : {Case{kDp2, 3, 3}, Case{kDp3, 7, 7}, Case{kDp4, 15, 15}}) {
        SCOPED_TRACE(c.opcode);
        NewBlock();
        T(Ins(c.opcode, {DstR(0, "x"), SrcR(1), SrcR(2)}));
        ASSERT_EQ(CountOf(NODE_DOT_PRODUCT), 1u);
        ExpressionQuadPacked* dot = Nodes(NODE_DOT_PRODUCT)[0];
        EXPECT_EQ(Byte(dot), c.mask);
        EXPECT_EQ(LoadOf(1)->mask, c.reads);
        EXPECT_EQ(LoadOf(2)->mask, c.reads);
    }
}

// The double operations leave their results in fixed components, dtof in x and y, the comparisons
// in x and z. A swizzle moves each result to where the destination mask wants it, and a merge
// keeps the unwritten components.
TEST_F(PackedTranslate, DoubleResultsAreMovedIntoTheWrittenComponents) {
    struct Case {
        const char* what;
        DovrShaderInstruction ins;
        int32_t kind;
        uint32_t swizzle;
    };
    // Read from the low bits, 0x84 is 0, 1, 0, 2: x and y stay, z takes x and w takes z. 0xA0 is
    // 0, 0, 2, 2, where the unwritten z simply selects itself.
    const Case cases[] = {
        {"dtof r0.zw", Ins(kDtof, {DstR(0, "zw"), SrcR(1)}), 170, 0x44},  // z from x, w from y
        {"deq r0.zw", Ins(kDeq, {DstR(0, "zw"), SrcR(1), SrcR(2)}), 160, 0x84},  // z from x, w from z
        {"dlt r0.yw", Ins(kDlt, {DstR(0, "yw"), SrcR(1), SrcR(2)}), 162, 0xA0},  // y from x, w from z
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewBlock();
        T(c.ins);
        ExpressionQuadPacked* merge = ValueOf(0);
        ASSERT_EQ(merge->kind, NODE_MERGE);
        // The expected merge mask is parsed from the last two letters of the case's name, so every
        // name has to end in the two components its instruction writes.
        EXPECT_EQ(Byte(merge), MaskOf(c.what + std::strlen(c.what) - 2) >> 4);
        ExpressionQuadPacked* placed = P(merge, 1);
        ASSERT_EQ(placed->kind, NODE_SWIZZLE);
        EXPECT_EQ(Byte(placed), c.swizzle);
        EXPECT_EQ(P(placed, 1)->kind, c.kind);
    }
}

// Two outcomes are kept apart: an ignored opcode leaves the block empty without failing, whereas a
// refused one ends the translation with kStatusFail.
TEST_F(PackedTranslate, IgnoredAndRefusedOpcodes) {
    const ShaderOperand t0 = Src(OPERAND_TYPE_RESOURCE, 0), s0 = Src(OPERAND_TYPE_SAMPLER, 0);
    for (int32_t op : std::initializer_list<int32_t>{kSample, kSampleB, kSampleNearest, kSampleLinear, kLdRawTransposed,
                                                    kDldRawTransposed}) {
        SCOPED_TRACE(op);
        NewBlock();
        T(Ins(op, {DstR(0), SrcR(1), t0, s0}));
        EXPECT_EQ(Count(), 0u);
    }
    for (int32_t op : std::initializer_list<int32_t>{kDerivRtx, kDerivRty, kDerivRtxCoarse, kDerivRtyCoarse, 125, 127,
                                                    108, 145, 208, 239, -1}) {
        SCOPED_TRACE(op);
        NewBlock();
        EXPECT_EQ(BUILDER_STATUS(T(Ins(op, {DstR(0), SrcR(1)}))), kStatusFail);
    }
}

// The atomic returns one value, in x, and byte 0x00 lets all four components read it. As r0 is
// written in full, no merge stands between the store and the swizzle.
TEST_F(PackedTranslate, ReturnedAtomicValueIsSpreadOverTheWrittenComponents) {
    Make(SHADER_TYPE_COMPUTE, 8);
    decl->DeclareUAV(0, 11, 0);
    T(Ins(kImmAtomicIadd, {DstR(0), Src(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0), Sel(OPERAND_TYPE_TEMP, 1, 'x'),
                           ImmI({1})}));
    ExpressionQuadPacked* spread = ValueOf(0);
    ASSERT_EQ(spread->kind, NODE_SWIZZLE);
    EXPECT_EQ(Byte(spread), 0x00u);
    EXPECT_EQ(P(spread, 1)->kind, 152);
}

// An atomic changes memory, so equal instructions must remain separate nodes. Were the second
// replaced by the first one's result, the addressed word would grow by 1 instead of 2.
TEST_F(PackedTranslate, EqualAtomicsAreNeverShared) {
    Make(SHADER_TYPE_COMPUTE, 8);
    decl->DeclareUAV(0, 11, 0);
    const DovrShaderInstruction add =
        Ins(kImmAtomicIadd, {DstR(0, "x"), Src(OPERAND_TYPE_UNORDERED_ACCESS_VIEW, 0), Sel(OPERAND_TYPE_TEMP, 1, 'x'),
                             ImmI({1})});
    T(add);
    T(add);
    EXPECT_EQ(CountOf(152), 2u);
}

// Saturation wraps the value in two nodes: kind 55 takes the larger of the value and 0, then kind
// 54 the smaller of 1 and that result, so -0.5 becomes 0 and 3.0 becomes 1. The operand positions
// are pinned as well, one in operand 1 and zero in operand 2.
TEST_F(PackedTranslate, SaturatedFloatIsClampedBetweenZeroAndOne) {
    DovrShaderInstruction ins = Ins(kMov, {DstR(0), SrcR(1)});
    ins.saturate = 1;
    T(ins);
    ExpressionQuadPacked* low = ValueOf(0);
    ASSERT_EQ(low->kind, 54);
    const LiteralValue& one = low->operands[1].value;
    EXPECT_EQ(one.tag, LITERAL_TAG_IMMEDIATE);
    EXPECT_EQ(one.kind, LITERAL_FLOAT);
    // All four lanes must hold the bound, because the clamp works on every component at once.
    for (uint32_t w : one.lanes) EXPECT_EQ(w, FB(1.0f));
    ExpressionQuadPacked* high = P(low, 2);
    ASSERT_EQ(high->kind, 55);
    EXPECT_EQ(P(high, 1), LoadOf(1));
    const LiteralValue& zero = high->operands[2].value;
    EXPECT_EQ(zero.tag, LITERAL_TAG_IMMEDIATE);
    for (uint32_t w : zero.lanes) EXPECT_EQ(w, 0u);

    // Integers stay as they are.
    NewBlock();
    ins = Ins(kIadd, {DstR(0), SrcR(1), SrcR(2)});
    ins.saturate = 1;
    T(ins);
    EXPECT_EQ(ValueOf(0)->kind, 82);
}

// The operand x0[r1.x] is the same in every case; the node's kind follows from the type of data
// the instruction handles.
TEST_F(PackedTranslate, IndexedAccessesByDataClass) {
    Make(SHADER_TYPE_PIXEL, 8, {4});
    struct Case {
        const char* what;
        DovrShaderInstruction ins;
        int32_t kind;
    };
    // The double load shares kind 14 with the integer load, while the stores have a kind for each
    // class: 16 for float, 17 for double, 18 for integer.
    const Case cases[] = {
        {"float load", Ins(kMov, {DstR(0), XRel(XSrc(0, 0), 1)}), 12},
        {"integer load", Ins(kIadd, {DstR(0), XRel(XSrc(0, 0), 1), SrcR(2)}), 14},
        {"double load", Ins(kDmov, {DstR(0), XRel(XSrc(0, 0), 1)}), 14},
        {"float store", Ins(kMov, {XRel(XDst(0, 0), 1), SrcR(2)}), 16},
        {"double store", Ins(kDmov, {XRel(XDst(0, 0), 1), SrcR(2)}), 17},
        {"integer store", Ins(kIadd, {XRel(XDst(0, 0), 1), SrcR(2), SrcR(3)}), 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewBlock();
        T(c.ins);
        ASSERT_EQ(CountOf(c.kind), 1u);
        ExpressionQuadPacked* n = Nodes(c.kind)[0];
        // No base: the array is the node's.
        EXPECT_EQ(n->operands[1].value.tag, LITERAL_TAG_EMPTY);
        EXPECT_EQ(n->operands[1].value.kind, LITERAL_NONE);
        EXPECT_EQ(n->arrayIndex, 0);
        EXPECT_EQ(n->operands[2].mask, 1);  // the index is r1.x
        ASSERT_NE(P(n, 2), nullptr);
    }
}

TEST_F(PackedTranslate, IndexedAccessesWithABaseReadTheBaseInX) {
    // An input read and a partial output write: both address their register through a base.
    T(Ins(kMov, {Dst(OPERAND_TYPE_OUTPUT, 1, "xy"), Src(OPERAND_TYPE_INPUT, 0)}));
    // The checks on loads[1] below rely on the input being loaded before the output's old value.
    const auto loads = Nodes(NODE_INDEXED_LOAD_FLOAT);
    ASSERT_EQ(loads.size(), 2u);  // the input, and the output's old value
    for (ExpressionQuadPacked* load : loads) {
        ASSERT_NE(P(load, 1), nullptr);
        EXPECT_EQ(P(load, 1)->kind, NODE_REGISTER_ADDRESS);
        EXPECT_EQ(load->operands[1].mask, 1);
        EXPECT_EQ(load->arrayIndex, -1);
    }
    // 0xC is z and w, the components the move leaves alone. Equal masks mean that the load has no
    // real reader and serves only to write those components back.
    EXPECT_EQ(loads[1]->mask, 0xC);
    EXPECT_EQ(loads[1]->unneededMask, 0xC);
    const auto stores = Nodes(NODE_INDEXED_STORE_FLOAT);
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0]->operands[1].mask, 1);
    EXPECT_EQ(stores[0]->mask, 3);
    EXPECT_EQ(P(stores[0], 1), P(loads[1], 1));  // one address node for the output
}

// A partial write needs the old value of its destination, and the addressing decides the load:
// plain for a temp or a constant array index, indexed for a register index and also for an output
// with a constant number. A null destination keeps nothing and loads nothing.
TEST_F(PackedTranslate, OldValuesOfPartialWritesByRegisterFile) {
    Make(SHADER_TYPE_PIXEL, 8, {4});
    struct Case {
        const char* what;
        ShaderOperand destination;
        int32_t oldKind;  // kind of the old-value load, 0 for none
    };
    const Case cases[] = {
        {"r0.x", DstR(0, "x"), NODE_LOAD_FLOAT},
        {"x0[1].x", XDst(0, 1, "x"), NODE_LOAD_FLOAT},
        {"x0[r1.x].x", XRel(XDst(0, 0, "x"), 1), NODE_INDEXED_LOAD_FLOAT},
        {"o0.x", Dst(OPERAND_TYPE_OUTPUT, 0, "x"), NODE_INDEXED_LOAD_FLOAT},
        {"null", Dst(OPERAND_TYPE_NULL, 0, "x"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewBlock();
        T(Ins(kMov, {c.destination, SrcR(2)}));
        // Old-value loads are recognised by a nonzero unneededMask. The load of r2 is a real read
        // and has none, and nodes of kind 0 are dead. Writing x leaves y, z and w to preserve,
        // hence 0xE.
        std::vector<ExpressionQuadPacked*> old;
        for (uint32_t i = 0; i < Count(); ++i)
            if (N(i)->kind != 0 && N(i)->unneededMask != 0) old.push_back(N(i));
        ASSERT_EQ(old.size(), c.oldKind != 0 ? 1u : 0u);
        if (c.oldKind == 0) continue;
        EXPECT_EQ(old[0]->kind, c.oldKind);
        EXPECT_EQ(old[0]->mask, 0xE);
        EXPECT_EQ(old[0]->unneededMask, 0xE);
    }
    // Registers that are only read cannot take a partial write.
    for (int32_t type : {OPERAND_TYPE_INPUT, OPERAND_TYPE_CONSTANT_BUFFER, OPERAND_TYPE_IMMEDIATE32}) {
        SCOPED_TRACE(type);
        NewBlock();
        EXPECT_EQ(BUILDER_STATUS(T(Ins(kMov, {Dst(type, 0, "x"), SrcR(2)}))), kStatusFail);
    }
}

// Calls two predicates of the builder directly: whether one swizzle can serve both sources, and
// whether both sources are single values.
TEST_F(PackedTranslate, SharedSwizzleAndScalarOperandTests) {
    struct Case {
        const char* what;
        ShaderOperand a, b;
        bool share, scalar;
    };
    // The operand's form counts, not just its value: r1.xxxx repeats one component, yet it is not
    // scalar beside an immediate, while a select-1 is. Four immediate words pass as one value only
    // if all are equal, so 7, 7, 7, 8 fails. Two immediates share their swizzle but are not
    // reported as scalar.
    const Case cases[] = {
        {"equal swizzles", SrcR(1, "zyxw"), SrcR(2, "zyxw"), true, false},
        {"different swizzles", SrcR(1, "zyxw"), SrcR(2, "xyzw"), false, false},
        {"equal select-1", Sel(OPERAND_TYPE_TEMP, 1, 'y'), Sel(OPERAND_TYPE_TEMP, 2, 'y'), true, true},
        {"different select-1", Sel(OPERAND_TYPE_TEMP, 1, 'y'), Sel(OPERAND_TYPE_TEMP, 2, 'x'), false, true},
        {"two immediates", ImmI({1}), ImmI({2}), true, false},
        {"select-1 and a one-component immediate", Sel(OPERAND_TYPE_TEMP, 1, 'w'), ImmI({7}), false, true},
        {"select-1 and four equal immediates", Sel(OPERAND_TYPE_TEMP, 1, 'w'), ImmI({7, 7, 7, 7}), false, true},
        {"select-1 and four different immediates", Sel(OPERAND_TYPE_TEMP, 1, 'w'), ImmI({7, 7, 7, 8}), false,
         false},
        {"swizzle and immediate", SrcR(1, "xxxx"), ImmI({7}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(builder->SourcesShareSwizzle(c.a, c.b), c.share);
        EXPECT_EQ(builder->AreScalarOperands(c.a, c.b), c.scalar);
        // The scalar test has to give the same answer with its operands swapped.
        EXPECT_EQ(builder->AreScalarOperands(c.b, c.a), c.scalar);
    }
}

}  // namespace

namespace {

// The one-value source of a query ("resinfo"'s mip level, "samplepos"'s sample index) names the
// component it is read from, whatever the operand's form: the select-1 component, x of an
// immediate, the first selector of a swizzle. Its producer survives the component-mask passes.
TEST_F(PackedTranslate, QuerySourcesOfOneValueNameTheirComponent) {
    struct Case {
        const char* name;
        ShaderOperand source;
        uint8_t mask;
    };
    // The mask is the bit of the component read: x is 1, y is 2, z is 4. Of the immediate 2, 7, 7,
    // 7 only the first word is the query's value.
    const Case cases[] = {{"immediate", ImmI({1}), 1},
                          {"four immediates", ImmI({2, 7, 7, 7}), 1},
                          {"select-1", Sel(OPERAND_TYPE_TEMP, 1, 'y'), 2},
                          {"swizzle", SrcR(1, "zzzz"), 4}};
    for (const Case& c : cases) {
        for (const int32_t op : {kResinfo, kSamplepos}) {
            SCOPED_TRACE(std::string(c.name) + (op == kResinfo ? " resinfo" : " samplepos"));
            Make(SHADER_TYPE_PIXEL, 8);
            decl->DeclareResource(0, 3, 0);
            const ShaderOperand t0 = Src(OPERAND_TYPE_RESOURCE, 0);
            // resinfo takes the value before the resource and samplepos after it, yet both nodes
            // hold the value in operand 1.
            T(op == kResinfo ? Ins(kResinfo, {DstR(0), c.source, t0}) : Ins(kSamplepos, {DstR(0), t0, c.source}));
            // The passes have to run before the checks, since they drop components without a
            // reader. A query that named the wrong component could lose its producer here, which
            // would then show kind 0 or a mask lacking that component.
            builder->OptimizeBlock(block.get());
            const auto queries = Nodes(op == kResinfo ? 29 : 136);
            ASSERT_EQ(queries.size(), 1u);
            const ExpressionQuadPacked* q = queries[0];
            EXPECT_EQ(q->operands[1].mask, c.mask);
            const ExpressionQuadPacked* source = P(q, 1);
            ASSERT_NE(source, nullptr);
            EXPECT_NE(source->kind, 0);
            EXPECT_NE(source->GetMask() & c.mask, 0);
            EXPECT_TRUE(ProducersInBlock(C()));
        }
    }
}

}  // namespace
