// The swizzle rewrites: write swizzles put in ascending order, swizzles of computed values
// found, and given temporaries of their own.
#include <gtest/gtest.h>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/backend_utils/SwizzleOnTemporaryLocator.h"
#include "framework/kernforge/backend_utils/SwizzleSimplifier.h"
#include "framework/kernforge/backend_utils/SwizzleTemporaries.h"
#include "framework/kernforge/backend_utils/tests/AnalysisTrees.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::test {
namespace {

// Expressions as short text: symbols by name and id, swizzles with their letters.
std::string text(const ParseTreeNodePtr& node) {
    // Works by recursion over the node kinds the tests build; a null node gets a visible marker,
    // so a missing operand shows up in the compared text instead of crashing.
    if (!node) return "<null>";
    if (auto s = getAsSymbol(node)) return s->getName() + "#" + std::to_string(s->getId());
    if (auto c = getAsConstantUnion(node)) {
        // Shows only the first component, and cuts a float down to its integer part.
        const constUnion& e = (*c->getUnionArrayPointer())[0];
        return e.getType() == EbtInt ? std::to_string(e.getIConst()) : std::to_string(int(e.getFConst()));
    }
    if (auto b = getAsBinary(node)) {
        switch (b->getOp()) {
        case EOpVectorSwizzle: {
            std::string letters;
            // Each component must be an integer constant from 0 to 3, since it indexes the letters
            // directly: components 2, 0 give "zx".
            for (const auto& c : getAsAggregate(b->getRight())->getSequence()) letters += "xyzw"[intValues(c)[0]];
            return text(b->getLeft()) + "." + letters;
        }
        case EOpAssign: return text(b->getLeft()) + " = " + text(b->getRight());
        case EOpAddAssign: return text(b->getLeft()) + " += " + text(b->getRight());
        case EOpAdd: return "(" + text(b->getLeft()) + " + " + text(b->getRight()) + ")";
        // All remaining binary operators share the "?" form, so a test that must tell two of them
        // apart needs its own case above.
        default: return "(" + text(b->getLeft()) + " ? " + text(b->getRight()) + ")";
        }
    }
    if (auto u = getAsUnary(node)) {
        if (u->getOp() == EOpPostIncrement) return text(u->getOperand()) + "++";
        // Each unary operator other than the post-increment is shown as a minus sign, not just the
        // negation.
        return "-" + text(u->getOperand());
    }
    if (auto a = getAsAggregate(node)) {
        const std::string& name = a->getName();
        // Cuts the name at its parenthesis, so "f(f1;" reads as "f("; an aggregate without a name
        // becomes a plain parenthesised list.
        std::string out = name.substr(0, name.find('(')) + "(";
        for (std::size_t i = 0; i < a->getSequence().size(); ++i)
            out += (i ? ", " : "") + text(a->getSequence()[i]);
        return out + ")";
    }
    if (auto s = getAsSelection(node)) return "if " + text(s->getCondition()) + " " + text(s->getTrueBlock());
    // Loops end up here too, so a loop's body has to be checked through its own sequence.
    return "?";
}

std::vector<std::string> statements(const ParseTreeNodePtr& sequence) {
    std::vector<std::string> out;
    for (const auto& child : getAsAggregate(sequence)->getSequence()) out.push_back(text(child));
    return out;
}

using Lines = std::vector<std::string>;

const TType kFloat4 = floatType(4);
// Makes a new node on each call, so no two trees share a symbol that a rewrite could change; the
// id appears in the text as v#1.
std::shared_ptr<ParseTreeSymbol> v() { return var("v", 1, kFloat4); }
std::shared_ptr<ParseTreeSymbol> e() { return var("e", 2, kFloat4); }

// ---- swizzle simplifier ---------------------------------------------------------------------

TEST(SwizzleSimplifier, WriteSwizzlesComeInAscendingOrder) {
    struct Case {
        // Refers to numbers that live as long as the table below, so a Case must not be kept
        // beyond it.
        std::initializer_list<int32_t> target;
        BasicOperator op;
        const char* result;
    };
    // A target already in ascending order leaves the value alone. Otherwise the value gets a
    // swizzle that keeps the same pairs: {3, 0, 2} writes e.x to w, e.y to x and e.z to z, so
    // reading the targets as x, z, w gives e.yzx.
    const Case cases[] = {
        {{0, 1}, EOpAssign, "v#1.xy = e#2"},
        {{0, 2}, EOpAssign, "v#1.xz = e#2"},
        {{1, 2, 3}, EOpAssign, "v#1.yzw = e#2"},
        {{1, 0}, EOpAssign, "v#1.xy = e#2.yx"},
        // v.zx = e writes e.y into v.x and e.x into v.z.
        {{2, 0}, EOpAssign, "v#1.xz = e#2.yx"},
        {{2, 1, 0}, EOpAddAssign, "v#1.xyz += e#2.zyx"},
        {{3, 0, 2}, EOpAssign, "v#1.xzw = e#2.yzx"},
    };
    for (const Case& c : cases) {
        // Kept in a variable because the simplifier edits the node in place; the text is read from
        // this same node after the walk.
        auto statement = assign(swz(v(), c.target), e(), 0, c.op);
        // Inside an if statement, to show the traversal reaches it.
        auto tree = seq({ParseTreeSelection::create(bools({true}), seq({statement}), nullptr)});
        auto kernel = std::make_shared<Kernel>(nullptr, tree, nullptr);
        SwizzleSimplifier().analyze(kernel);
        EXPECT_EQ(text(statement), c.result);
    }
}

TEST(SwizzleSimplifier, OnlyAssignmentTargetsChange) {
    // Both swizzles run in descending order, so they would change if the simplifier touched values
    // as well as targets.
    auto value = swz(e(), {1, 0});
    auto statement = assign(v(), value);
    auto read = bin(EOpAdd, swz(e(), {3, 2}), e());
    SwizzleSimplifier simplifier;
    simplifier.analyze(seq({statement, read}));
    EXPECT_EQ(text(statement), "v#1 = e#2.yx");
    EXPECT_EQ(text(read), "(e#2.wz + e#2)");
}

TEST(SwizzleSimplifier, BrokenComponentListsAreInternalErrors) {
    // One list holds a float where an integer is required, the other a single component made of
    // two integers; neither names one vector component.
    auto floatComponent = bin(EOpVectorSwizzle, v(), seq({floats({1})}));
    auto wideComponent = bin(EOpVectorSwizzle, v(), seq({ints({1, 0})}));
    for (auto target : {floatComponent, wideComponent}) {
        // A new simplifier for each target, so nothing left over from the walk that threw can
        // affect the next one.
        SwizzleSimplifier simplifier;
        EXPECT_THROW(simplifier.analyze(assign(target, e())), Qor::InternalException);
    }
}

// ---- locator --------------------------------------------------------------------------------

TEST(SwizzleOnTemporaryLocator, FindsTheLastSwizzleOfAComputedValueOutsideAggregates) {
    auto a = var("a", 3, kFloat4), b = var("b", 4, kFloat4);
    auto ofSum = swz(bin(EOpAdd, a, b), {0, 1});
    auto ofCall = swz(call("f(", {a}, 0, kFloat4), {2});
    auto first = swz(bin(EOpAdd, a, b), {0});
    auto second = swz(bin(EOpAdd, b, a), {1});
    struct Case {
        ParseTreeNodePtr statement;
        std::shared_ptr<ParseTreeBinary> found;
    };
    // A swizzle counts only when its operand is computed, so the swizzle of plain variable a gives
    // null. With two candidates in one sum the right one is reported, because it is the last one
    // met.
    const Case cases[] = {
        {assign(v(), ofSum), ofSum},
        {assign(v(), un(EOpNegative, ofCall)), ofCall},
        {ParseTreeSelection::create(bools({true}), assign(v(), ofSum), nullptr), ofSum},
        {assign(v(), bin(EOpAdd, first, second)), second},
        {assign(v(), swz(a, {0, 1})), nullptr},
        // Call arguments and constructors are aggregates: not searched.
        {call("g(", {ofSum}), nullptr},
        {assign(v(), agg(EOpConstructFloat4, {ofSum}, 0, kFloat4)), nullptr},
    };
    // Compares pointers, so an equal-looking swizzle elsewhere in the statement would not pass.
    for (const Case& c : cases) EXPECT_EQ(SwizzleOnTemporaryLocator(c.statement).swizzleOnTemporary(), c.found);
}

// ---- temporaries ----------------------------------------------------------------------------

class SwizzleTemporaries : public ::testing::Test {
protected:
    // The ids matter: new temporaries are numbered from one above the highest id in the tree, so a
    // body that uses b (41) starts at 42, and one that uses only a (3) starts at 4.
    std::shared_ptr<ParseTreeSymbol> a = var("a", 3, kFloat4), b = var("b", 41, kFloat4);
    std::shared_ptr<ParseTreeSymbol> x = var("x", 5, floatType(2));

    // The rewritten body of evaluatePixel and the counter extractSwizzleTemporaries returns.
    Lines rewrite(std::vector<ParseTreeNodePtr> body, int32_t& next) {
        // Held separately because the rewrite inserts statements into this very sequence, which is
        // read back once the call returns.
        auto bodySequence = seq(std::move(body));
        auto tree = seq({function(EOpKernelFunction, "evaluatePixel(", {}, bodySequence)});
        next = extractSwizzleTemporaries(std::make_shared<Kernel>(nullptr, tree, nullptr));
        return statements(bodySequence);
    }
};

TEST_F(SwizzleTemporaries, ASwizzledSumGetsATemporaryBeforeItsStatement) {
    int32_t next = 0;
    EXPECT_EQ(rewrite({assign(x, swz(bin(EOpAdd, a, b), {0, 1}))}, next),
              (Lines{"pre_swizzled_val#42 = (a#3 + b#41)", "x#5 = pre_swizzled_val#42.xy"}));
    EXPECT_EQ(next, 43);
}

TEST_F(SwizzleTemporaries, TheTemporaryIsALocalOfTheOperandsType) {
    // The sum carries a parameter qualifier on purpose: a temporary that simply copied its type
    // would take that over and no longer be a local.
    auto sum = bin(EOpAdd, a, b, 0, qualified(kFloat4, EvqGlobalParameter));
    auto body = seq({assign(x, swz(sum, {0, 1}))});
    int32_t next = 7;
    // Called directly, the rewrite uses the counter as it is given: the temporary gets 7 although
    // b has id 41. Choosing a start value that collides with no existing id is therefore up to the
    // caller.
    rewriteSwizzleTemporaries(next, body);
    EXPECT_EQ(next, 8);
    auto temporary = getAsSymbol(getAsBinary(body->getSequence()[0])->getLeft());
    ASSERT_TRUE(temporary);
    EXPECT_EQ(temporary->getName(), "pre_swizzled_val");
    EXPECT_EQ(temporary->getId(), 7);
    EXPECT_EQ(temporary->getQualifier(), EvqLocal);
    EXPECT_EQ(temporary->getNominalSize(), 4);
    // The new assignment has a type of its own, and that must be local as well.
    EXPECT_EQ(getAsBinary(body->getSequence()[0])->getType().getQualifier(), EvqLocal);
}

TEST_F(SwizzleTemporaries, TwoSwizzlesGetConsecutiveTemporaries) {
    int32_t next = 0;
    // The search returns the last swizzle first, so the right operand (b + a) takes 42 and is
    // assigned first, and the left one follows with 43. The counter ends at 44, the next free id.
    EXPECT_EQ(rewrite({assign(x, bin(EOpAdd, swz(bin(EOpAdd, a, b), {0, 1}), swz(bin(EOpAdd, b, a), {2, 3})))}, next),
              (Lines{"pre_swizzled_val#42 = (b#41 + a#3)", "pre_swizzled_val#43 = (a#3 + b#41)",
                     "x#5 = (pre_swizzled_val#43.xy + pre_swizzled_val#42.zw)"}));
    EXPECT_EQ(next, 44);
}

TEST_F(SwizzleTemporaries, AnIncrementedSwizzleIsCopiedBack) {
    int32_t next = 0;
    // The increment changes only the temporary's x, so the closing assignment is needed to bring
    // the result back to a.xyz. The outer .x stays where it was and now applies to the temporary.
    EXPECT_EQ(rewrite({un(EOpPostIncrement, swz(swz(a, {0, 1, 2}), {0}))}, next),
              (Lines{"pre_swizzled_val#4 = a#3.xyz", "pre_swizzled_val#4.x++", "a#3.xyz = pre_swizzled_val#4"}));
    EXPECT_EQ(next, 5);
}

TEST_F(SwizzleTemporaries, SwizzlesOfVariablesStayAndCallArgumentsAreStatementLists) {
    int32_t next = 0;
    EXPECT_EQ(rewrite({assign(x, swz(b, {0, 1}))}, next), Lines{"x#5 = b#41.xy"});
    // No temporary was needed, yet the counter is still one above b's id.
    EXPECT_EQ(next, 42);
    // A call statement is not searched as a whole; its argument list is rewritten like a body.
    EXPECT_EQ(rewrite({call("f(", {swz(bin(EOpAdd, a, b), {0})})}, next),
              Lines{"f(pre_swizzled_val#42 = (a#3 + b#41), pre_swizzled_val#42.x)"});
    EXPECT_EQ(next, 43);
}

TEST_F(SwizzleTemporaries, NestedBlocksAreRewrittenInPlace) {
    int32_t next = 0;
    auto inner = seq({assign(x, swz(bin(EOpAdd, a, b), {1, 0}))});
    auto loop = ParseTreeLoop::create(inner, bools({true}), nullptr, true);
    // The returned lines are ignored because they would show the loop only as "?". The temporary
    // belongs inside the loop body: placed ahead of the loop, the sum would be computed once
    // instead of on each pass.
    rewrite({loop}, next);
    EXPECT_EQ(statements(inner), (Lines{"pre_swizzled_val#42 = (a#3 + b#41)", "x#5 = pre_swizzled_val#42.yx"}));
}

}  // namespace
}  // namespace Qor::Kernforge::test
