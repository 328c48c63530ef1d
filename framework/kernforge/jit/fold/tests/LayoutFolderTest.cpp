// The Scalar and Packed folders' rewrites of nodes with some constant sources, and their folding
// of constant-buffer addresses, buffer loads and indexed accesses, in both layouts.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/kernforge/jit/core/ShaderTokens.h"
#include "framework/kernforge/jit/fold/tests/FoldTestSupport.h"

namespace foldtest {
namespace {

// Every test here runs once per layout and checks how a node changes when some of its sources are
// constants. The helpers build a small graph, store its results so they have a user, fold, and
// hand back nodes for inspection. A rewrite shows as a new kind and new operands on the same node.
// A node that ends with kind 0 has been dropped, and its users then read one of its sources
// directly. User lists are checked in places too, since a rewrite must keep them in step with the
// operands.
template <class Layout>
class LayoutFolderTest : public FoldFixture<Layout> {
protected:
    // x / divisor, with the divisor a constant node.
    std::pair<ExpressionQuad*, ExpressionQuad*> Division(float divisor, bool keep) {
        // Tests call this helper repeatedly, so each division gets a fresh block and earlier
        // results must be read before the next call.
        this->Make({4});
        auto* k = this->ConstFloat(divisor);
        auto* d = this->Op(42, {this->Unknown(), k});
        this->Keep(d);
        this->Fold(keep);
        return {d, k};
    }
    // A full multiplication of an unknown value by a constant, with the given projections.
    ExpressionQuad* Multiply(uint32_t factor, std::initializer_list<int32_t> projections,
                             std::vector<ExpressionQuad*>* users = nullptr) {
        this->Make({4});
        auto* x = this->Unknown();
        // Kind 83 yields a double-width product that is read through projections: 84 for the low
        // half and 85 for the high half. Which projections exist decides whether the product can
        // be simplified.
        auto* product = this->Op(83, {x, this->Const(factor)});
        for (int32_t kind : projections) {
            auto* u = this->Op(kind, {product});
            this->Keep(u);
            if (users) users->push_back(u);
        }
        this->Fold();
        return product;
    }
    // A constant-buffer (or immediate-constant-buffer) element load: buffer register 0 of
    // `bufferType`, element index and slot as immediates.
    ExpressionQuad* BufferLoad(uint32_t bufferType, uint32_t index, uint32_t slot, ExpressionQuad** address = nullptr,
                               uint8_t componentOffset = 255) {
        // The address node carries the register in operand 1, the element index in operand 2 and
        // the slot in operand 3; the load then takes the address as its source.
        typename Layout::Node n;
        n.kind = 8;
        n.operands[0].value = Identifier(900, LITERAL_ADDRESS);
        n.operands[1].value = RegisterKey(bufferType, 0);
        n.operands[2].value.SetInteger(index);
        n.operands[3].value.SetInteger(slot);
        auto* a = this->B().Add(n);
        auto* load = this->Op(14, {a});
        // The constexpr test is needed because the cast would not compile for Packed, whose nodes
        // are of another type.
        if constexpr (!Layout::kPacked) static_cast<ExpressionQuadScalar*>(load)->componentOffset = componentOffset;
        this->Keep(load);
        if (address) *address = a;
        return load;
    }
};

using Layouts = ::testing::Types<ScalarLayout, PackedLayout>;
TYPED_TEST_SUITE(LayoutFolderTest, Layouts);

TYPED_TEST(LayoutFolderTest, DivisionByAConstantBecomesMultiplicationByItsReciprocal) {
    {
        auto [d, k] = this->Division(4.0f, true);
        EXPECT_EQ(d->kind, 40);
        EXPECT_EQ(d->operands[2].node, k) << "kept: the constant node now holds the reciprocal";
        EXPECT_EQ(this->Value(k), FB(0.25f));
    }
    {
        // Without kept source nodes, 0.25 moves into operand 2 itself, and the constant must no
        // longer list the node as a user.
        auto [d, k] = this->Division(4.0f, false);
        EXPECT_EQ(d->kind, 40);
        EXPECT_EQ(d->operands[2].node, nullptr);
        EXPECT_EQ(this->Value(d, 2), FB(0.25f));
        EXPECT_FALSE(k->users.Contains(d));
    }
    // Zero is accepted as a divisor: its reciprocal is infinity, and multiplying by that is still
    // the rewrite.
    EXPECT_EQ(this->Division(0.0f, false).first->kind, 40);
    EXPECT_EQ(this->Value(this->Division(0.0f, false).first, 2), FB(INFINITY));
    EXPECT_EQ(this->Division(-INFINITY, false).first->kind, 42) << "reciprocal -0: stays a division";
    // 1 / 2^127 is 2^-127, below the smallest normal float 2^-126, so the division is left alone.
    EXPECT_EQ(this->Division(std::ldexp(1.0f, 127), false).first->kind, 42) << "reciprocal denormal";
    auto* byNaN = this->Division(NAN, false).first;
    EXPECT_EQ(byNaN->kind, 40);
    EXPECT_EQ(this->Value(byNaN, 2), FB(NAN));
}

TYPED_TEST(LayoutFolderTest, MultiplicationByOneAddsNegativeZero) {
    // Adding -0 leaves each number as it was, including -0 itself, while adding +0 would turn -0
    // into +0. That is why the literal must be 0x80000000 and not 0.
    auto* x = this->Unknown();
    auto* one = this->ConstFloat(1.0f);
    auto* m = this->Op(40, {one, x});  // the constant moves to operand 2 first
    this->Keep(m);
    this->Fold();
    EXPECT_EQ(m->kind, 41);
    EXPECT_EQ(m->operands[1].node, x);
    EXPECT_EQ(m->operands[2].node, nullptr);
    EXPECT_EQ(this->Value(m, 2), 0x80000000u);
    EXPECT_FALSE(one->users.Contains(m));
}

TYPED_TEST(LayoutFolderTest, ConstantOfACommutativeNodeMovesToOperand2) {
    auto* x = this->Unknown();
    auto* m = this->Op(40, {this->ConstFloat(3.0f), x});
    this->Keep(m);
    this->Fold();
    EXPECT_EQ(m->kind, 40);
    EXPECT_EQ(m->operands[1].node, x);
    // ASSERT rather than EXPECT, because the next line dereferences the node.
    ASSERT_NE(m->operands[2].node, nullptr);
    EXPECT_EQ(this->Value(m->operands[2].node), FB(3.0f));
}

TYPED_TEST(LayoutFolderTest, AdditionOrShiftByZeroForwardsTheOtherOperand) {
    // 82 is the addition, 65 the left shift and 67 the right shift; each returns its first operand
    // when the second is 0.
    for (int32_t kind : {82, 65, 67}) {
        this->Make({4});
        auto* x = this->Unknown();
        auto* n = this->Op(kind, {x, this->Const(0)});
        auto* store = this->Keep(n);
        this->Fold();
        EXPECT_EQ(n->kind, 0) << kind;
        EXPECT_EQ(store->operands[0].node, x) << kind;
    }
    // A shift of the constant 0 by an unknown count is not a shift by zero.
    auto* count = this->Unknown();
    // Shifts do not commute, so the zero must stay in operand 1 and not be taken for the count.
    // This graph is added to the block left by the last loop pass, so that block is folded a
    // second time.
    auto* shift = this->Op(65, {this->Const(0), count});
    this->Keep(shift);
    this->Fold();
    EXPECT_EQ(shift->kind, 65);
}

TYPED_TEST(LayoutFolderTest, FullMultiplicationRewrites) {
    std::vector<ExpressionQuad*> users;
    // 8 is 2^3, so the low half becomes a left shift by 3. The projection itself turns into the
    // shift and reads the unknown value directly, which leaves the product without users.
    auto* product = this->Multiply(8, {84}, &users);
    EXPECT_EQ(product->kind, 0);
    EXPECT_EQ(users[0]->kind, 65) << "a left shift";
    EXPECT_EQ(this->Value(users[0], 2), 3u);
    EXPECT_EQ(users[0]->operands[2].node, nullptr);
    ASSERT_NE(users[0]->operands[1].node, nullptr);
    EXPECT_EQ(users[0]->operands[1].node->kind, 4) << "the unknown value";
    // The shift now bypasses the product, so it has to be registered as a user of the unknown
    // value.
    EXPECT_TRUE(users[0]->operands[1].node->users.Contains(users[0]));

    users.clear();
    // 256 is a power of two as well, yet the multiplication is expected to stay: being a power of
    // two is not enough for this rewrite.
    EXPECT_EQ(this->Multiply(256, {84}, &users)->kind, 83);
    EXPECT_EQ(users[0]->kind, 84);
    users.clear();
    // A left shift gives only the low half, so one high projection keeps the product for both.
    EXPECT_EQ(this->Multiply(8, {84, 85}, &users)->kind, 83) << "a high half is needed";
    EXPECT_EQ(users[0]->kind, 84);
    EXPECT_EQ(users[1]->kind, 85);
    users.clear();
    // Both halves of a product with zero are 0, so here the high projection does not block the
    // rewrite.
    this->Multiply(0, {84, 85}, &users);
    for (auto* u : users) {
        EXPECT_EQ(u->kind, 6);
        EXPECT_EQ(this->Value(u), 0u);
    }
    // By one: the Packed layout forwards the other operand at once; the Scalar layout makes a
    // shift by 0, which then forwards it.
    users.clear();
    this->Multiply(1, {84}, &users);
    EXPECT_EQ(users[0]->kind, 0);
}

TYPED_TEST(LayoutFolderTest, IntegerDivisionRewrites) {
    // Kind 89 divides unsigned and 92 signed; projection 90 reads the quotient and 91 the
    // remainder, and both are stored so neither is unused.
    auto divide = [&](int32_t kind, uint32_t divisor, ExpressionQuad** q, ExpressionQuad** r) {
        this->Make({4});
        auto* d = this->Op(kind, {this->Unknown(), this->Const(divisor)});
        *q = this->Op(90, {d});
        *r = this->Op(91, {d});
        this->Keep(*q);
        this->Keep(*r);
        this->Fold();
        return d;
    };
    ExpressionQuad *q, *r;
    // 16 is 2^4, so the quotient is a right shift by 4 and the remainder an AND with 15. For 37
    // that gives 2 and 5.
    auto* d = divide(89, 16, &q, &r);
    EXPECT_EQ(d->kind, 0);
    EXPECT_EQ(q->kind, 67);
    EXPECT_EQ(this->Value(q, 2), 4u);
    EXPECT_EQ(r->kind, 59);
    EXPECT_EQ(this->Value(r, 2), 15u);
    EXPECT_EQ(q->operands[1].node, r->operands[1].node);
    EXPECT_EQ(q->operands[1].node->kind, 4);
    // Division by zero folds to all ones in quotient and remainder alike, and for the signed kind
    // too.
    for (int32_t kind : {89, 92}) {
        divide(kind, 0, &q, &r);
        EXPECT_EQ(q->kind, 6);
        EXPECT_EQ(this->Value(q), 0xFFFFFFFFu);
        EXPECT_EQ(r->kind, 6);
        EXPECT_EQ(this->Value(r), 0xFFFFFFFFu);
    }
    // A right shift rounds down while signed division truncates: -1 / 16 is 0, but -1 shifted
    // right by 4 is -1.
    EXPECT_EQ(divide(92, 16, &q, &r)->kind, 92) << "signed division stays";
    EXPECT_EQ(q->kind, 90);
}

TYPED_TEST(LayoutFolderTest, PowerWithBaseTwoOrOne) {
    auto* e = this->Unknown();
    // 2 to the power e needs only the exponent, so it moves from operand 2 to operand 1 of the
    // one-source kind 48.
    auto* p = this->Op(128, {this->ConstFloat(2.0f), e});
    this->Keep(p);
    this->Fold();
    EXPECT_EQ(p->kind, 48);
    EXPECT_EQ(p->operands[1].node, e);
    EXPECT_EQ(p->operands[2].node, nullptr);

    this->Make({4});
    auto* one = this->ConstFloat(1.0f);
    // 1 to any power is 1, so the store reads the existing constant node and no new one is
    // required.
    auto* q = this->Op(128, {one, this->Unknown()});
    auto* store = this->Keep(q);
    this->Fold();
    EXPECT_EQ(q->kind, 0);
    EXPECT_EQ(store->operands[0].node, one);
}

TYPED_TEST(LayoutFolderTest, ConditionalMoveWithAConstantCondition) {
    auto* a = this->Unknown(0);
    auto* b = this->Unknown(1);
    auto* zero = this->Const(0);
    // Operand 1 is the condition; operand 2 is taken where it is nonzero and operand 3 where it is
    // zero. A zero condition therefore forwards b.
    auto* movc = this->Op(80, {zero, a, b});
    auto* store = this->Keep(movc);
    this->Fold();
    EXPECT_EQ(movc->kind, 0);
    EXPECT_EQ(store->operands[0].node, b);
    // Only Packed constants can differ between lanes, so only there can a constant condition pick
    // from both sources.
    if constexpr (TypeParam::kPacked) {
        this->Make({4});
        // Lanes 0 and 2 are nonzero and take x; lanes 1 and 3 take y. Neither source can be
        // forwarded whole, so the node becomes a two-source combination with the choice held as a
        // literal in operand 3.
        const uint32_t mixed[4] = {1, 0, 5, 0};
        auto* x = this->Unknown(0);
        auto* y = this->Unknown(1);
        auto* m = this->Op(80, {this->ConstLanes(mixed), x, y});
        this->Keep(m);
        this->Fold();
        EXPECT_EQ(m->kind, 3);
        EXPECT_EQ(m->operands[1].node, x);
        EXPECT_EQ(m->operands[2].node, y);
        EXPECT_EQ(m->operands[3].node, nullptr);
        EXPECT_EQ(this->Value(m, 3), 0x45u);
    }
}

TYPED_TEST(LayoutFolderTest, ConstantBufferAddressesAndOutOfRangeLoads) {
    ExpressionQuad* address = nullptr;
    // The slot goes into the address node's register key, and the index leaves the address for the
    // load as a byte offset: element 7 at 16 bytes each is 112.
    auto* load = this->BufferLoad(OPERAND_TYPE_CONSTANT_BUFFER, 7, 2, &address);
    this->Fold();
    EXPECT_EQ(address->kind, 7);
    EXPECT_EQ(this->Value(address), MakeOperandKey(OPERAND_TYPE_CONSTANT_BUFFER, 2));
    EXPECT_EQ(address->operands[2].value.kind, LITERAL_NONE);
    EXPECT_EQ(load->kind, 14);
    EXPECT_EQ(this->Value(load, 2), 112u);

    // Slot 128, index 4096 and a negative index (unsigned: far out of range) load 0.
    for (auto [index, slot] : {std::pair{7u, 128u}, std::pair{4096u, 0u}, std::pair{0xFFFFFFF9u, 0u}}) {
        this->Make({4});
        auto* out = this->BufferLoad(OPERAND_TYPE_CONSTANT_BUFFER, index, slot, &address);
        this->Fold();
        // The address is not resolved when slot or index is out of range. The load becomes the
        // integer constant 0 and drops its source.
        EXPECT_EQ(address->kind, 8) << index << " " << slot;
        EXPECT_EQ(out->kind, 6) << index << " " << slot;
        EXPECT_EQ(this->Value(out), 0u);
        EXPECT_EQ(out->operands[1].node, nullptr);
    }
}

TYPED_TEST(LayoutFolderTest, ImmediateConstantBufferLoads) {
    const uint32_t data[8] = {10, 11, 12, 13, 20, 21, 22, 23};
    auto load = [&](uint32_t index) {
        this->Make({4});
        // Must follow Make, which replaces the declarations, and precede Fold, which reads the
        // data. The size is in bytes: 32, or two elements of four words.
        this->decl->SetImmediateConstantBuffer(data, sizeof data);
        auto* l = this->BufferLoad(OPERAND_TYPE_IMMEDIATE_CONSTANT_BUFFER, index, 0, nullptr, 8);  // component z
        this->Fold();
        return l;
    };
    auto* inside = load(1);
    EXPECT_EQ(inside->kind, 6);
    // Element 1 starts at word 4. Packed loads all four words, 20 to 23, while Scalar loads the
    // one at byte offset 8, which is 22.
    if (TypeParam::kPacked) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(this->Value(inside, 1, i), data[4 + i]);
    } else {
        EXPECT_EQ(this->Value(inside), 22u);
    }
    // Index 2 is the first past the end. 0x80000000 times 16 wraps to 0 in 32 bits, so a range
    // check made on a 32-bit byte offset would accept it.
    for (uint32_t index : {2u, 0x80000000u, 0xFFFFFFFFu}) {
        auto* beyond = load(index);
        EXPECT_EQ(beyond->kind, 6) << index;
        EXPECT_EQ(this->Value(beyond), 0u) << index;
    }
}

TYPED_TEST(LayoutFolderTest, IndexedTempAccessWithAConstantIndexBecomesDirect) {
    // The index counts bytes into array 0, which has 4 elements of 16 bytes. 36 is 2 * 16 + 4, so
    // it names element 2, component 1. Offset 64 is the first beyond the array.
    auto access = [&](uint32_t byteIndex) {
        this->Make({4});
        typename TypeParam::Node n;
        n.kind = 14;
        n.operands[0].value = Identifier(800, LITERAL_INTEGER);
        n.operands[2].value.SetInteger(byteIndex);
        n.arrayIndex = 0;
        auto* l = this->B().Add(n);
        this->Keep(l);
        this->Fold();
        return l;
    };
    auto* direct = access(36);
    EXPECT_EQ(direct->kind, 6);
    // Integer constants have kind 6 too, so the tag is what marks this value as a component index
    // of an indexable temp and not a number.
    EXPECT_EQ(direct->operands[1].value.tag, LITERAL_TAG_INDEXABLE_TEMP);
    EXPECT_EQ(this->Value(direct), static_cast<uint32_t>(this->decl->GetFlatComponentIndex(0, 2, 1)));
    // Outside the array (a negative index included) the access stays indexed.
    for (uint32_t index : {64u, 0xFFFFFFFCu}) EXPECT_EQ(access(index)->kind, 14) << index;
}

}  // namespace
}  // namespace foldtest
