// The folder's walk over a container, in both layouts: schedule order, skipped kinds, the copy
// of constant sources into their users, two-result projections and untouched test nodes.
#include <gtest/gtest.h>

#include "framework/kernforge/jit/fold/tests/FoldTestSupport.h"

namespace foldtest {
namespace {

// The fixture's base depends on the type parameter, so the tests have to reach its members through
// this->.
template <class Layout>
class ConstantFolderTest : public FoldFixture<Layout> {};

using Layouts = ::testing::Types<ScalarLayout, PackedLayout>;
TYPED_TEST_SUITE(ConstantFolderTest, Layouts);

// Each step needs the result of the one before: 2 * 3 = 6, 6 + 2 = 8, 8 / 16 = 0.5. Folded in
// another order, a user would still see an unfolded producer. The last check reads lane 3, which
// the Packed layout alone has.
TYPED_TEST(ConstantFolderTest, ProducersFoldBeforeTheirUsers) {
    auto* two = this->ConstFloat(2.0f);
    auto* three = this->ConstFloat(3.0f);
    auto* product = this->Op(40, {two, three});
    auto* sum = this->Op(41, {product, two});
    auto* half = this->Op(42, {sum, this->ConstFloat(16.0f)});
    this->Keep(half);
    this->Fold();
    EXPECT_EQ(product->kind, 4);
    EXPECT_EQ(this->Value(product), FB(6.0f));
    EXPECT_EQ(sum->kind, 4);
    EXPECT_EQ(this->Value(sum), FB(8.0f));
    EXPECT_EQ(half->kind, 4);
    EXPECT_EQ(this->Value(half), FB(0.5f));
    if (TypeParam::kPacked) {
        EXPECT_EQ(this->Value(half, 1, 3), FB(0.5f));
    }
}

TYPED_TEST(ConstantFolderTest, KeepSourceNodesDecidesWhetherConstantsBecomeImmediates) {
    for (bool keep : {true, false}) {
        // Folding changes the nodes in place, so either mode starts from a graph of its own.
        this->Make({4});
        auto* x = this->Unknown();
        // 5 and not 0, because a Packed kind 71 with a zero constant is replaced by its other
        // operand.
        auto* c = this->Const(5);
        auto* sum = this->Op(71, {x, c});  // index arithmetic: not rewritten by any rule
        this->Keep(sum);
        this->Fold(keep);
        EXPECT_EQ(sum->kind, 71);
        if (keep) {
            EXPECT_EQ(sum->operands[2].node, c);
        } else {
            EXPECT_EQ(sum->operands[2].node, nullptr);
            EXPECT_TRUE(sum->operands[2].value.IsValid());
            EXPECT_EQ(this->Value(sum, 2), 5u);
        }
        EXPECT_EQ(sum->operands[1].node, x) << "an unknown source stays linked";
    }
}

TYPED_TEST(ConstantFolderTest, StoreOfAConstantGetsItAsAnImmediate) {
    auto* c = this->Const(9);
    auto* store = this->Keep(c);
    this->Fold(false);
    EXPECT_EQ(store->kind, 9);
    // A store has its source in operand 0, not in operand 1.
    EXPECT_EQ(store->operands[0].node, nullptr);
    EXPECT_EQ(this->Value(store, 0), 9u);
}

// Fold(false) is the mode that copies constants into users, so the links still in place show that
// these kinds were passed over.
TYPED_TEST(ConstantFolderTest, SkippedKindsAndTestNodesAreLeftAlone) {
    auto* a = this->Const(1);
    auto* b = this->Const(2);
    auto* stored = this->Op(144, {a, b, a});  // store_structured: never folded
    auto* test = this->Op(119, {a, b});       // an "if" test with a constant condition
    auto* branch = this->Op(121, {test});
    this->Fold(false);
    EXPECT_EQ(stored->kind, 144);
    EXPECT_EQ(stored->operands[1].node, a);
    EXPECT_EQ(stored->operands[2].node, b);
    EXPECT_EQ(test->kind, 119);
    EXPECT_EQ(test->operands[2].node, b) << "operand 2 of a test is not made an immediate";
    EXPECT_EQ(branch->kind, 121);
}

TYPED_TEST(ConstantFolderTest, ANodeWithoutValuesIsNotEvaluatedButAnOperand3ImmediateSuffices) {
    auto* empty = this->Op(68, {});
    this->Keep(empty);
    auto* onlyThird = this->Op(68, {});
    onlyThird->operands[3].value.SetInteger(1);
    this->Keep(onlyThird);
    this->Fold();
    EXPECT_EQ(empty->kind, 68);
    EXPECT_EQ(empty->done, 0);
    // Empty source records count as known: "not" of an unset constant.
    EXPECT_EQ(onlyThird->kind, 6);
    // Operand 1 was given no value, so its constant still has the fill pattern and "not" inverts
    // that.
    EXPECT_EQ(this->Value(onlyThird), ~kConstValFill);
}

// 0x10000 * 0x30000 = 0x300000000: the low half is 0 and the high half 3. The values reach the
// projections, while the product keeps kind 86.
TYPED_TEST(ConstantFolderTest, FullProductsReplaceTheirHalvesAndStay) {
    auto* a = this->Const(0x10000);
    auto* b = this->Const(0x30000);
    auto* product = this->Op(86, {a, b});
    auto* low = this->Op(87, {product});
    auto* high = this->Op(88, {product});
    this->Keep(low);
    this->Keep(high);
    this->Fold();
    EXPECT_EQ(product->kind, 86);
    EXPECT_EQ(low->kind, 6);
    EXPECT_EQ(this->Value(low), 0u);
    EXPECT_EQ(high->kind, 6);
    EXPECT_EQ(this->Value(high), 3u);
}

TYPED_TEST(ConstantFolderTest, FailedAllocationLeavesTheNode) {
    // NewConstant failing surfaces as the out-of-memory status, thrown as a 32-bit integer.
    struct Failing : TypeParam::Folder {
        std::unique_ptr<ConstVal> NewConstant() const override { throw WGFShaderCompilerEncoder::BadAllocation(); }
    } failing;
    auto* sum = this->Op(41, {this->ConstFloat(1.0f), this->ConstFloat(2.0f)});
    // A plain try block gives access to the thrown value, which is negative as int32_t and is cast
    // for the comparison. The kind checked afterwards shows that the throw comes before the node
    // is rewritten.
    try {
        failing.FoldNode(sum);
        FAIL() << "no throw";
    } catch (int32_t status) {
        EXPECT_EQ(static_cast<uint32_t>(status), 0x8007000Eu);
    }
    EXPECT_EQ(sum->kind, 41);
}

}  // namespace
}  // namespace foldtest
