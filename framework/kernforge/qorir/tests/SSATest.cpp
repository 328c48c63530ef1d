// SSA conversion of hand-built, solidified functions: block numbering and immediate
// dominators, phi placement and edges, resolution of placeholders, versions, and the
// refusal of a read that nothing defines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/DeadValue.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/SSA.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using Names = std::vector<std::string>;

// A function "f" of module "m" with one float argument "arg", built block by block.
class SSA : public test::IRTest {
protected:
    SSA()
        : module(Module::create(Module::ImagePerPixel, "m")),
          function(Function::create("f", makeVoidType(), Function::TypeList{makeFloatType()}, Function::NameList{"arg"},
                                    Function::QualifierList{EvqFunctionParameterIn}, module, false)),
          top(MultiBlock::create(function)) {
        function->setBody(top);
    }

    std::shared_ptr<BasicBlock> bb(const char* name) { return BasicBlock::create(name, function); }
    // A read of the name's current value.
    std::shared_ptr<Value> read(const char* name) { return UnresolvedValue::create(name, makeFloatType(), function); }
    // Serves both as an initial value and as the second operand of the adds, so a test that counts
    // uses or compares operands looks at named values and not at this constant.
    std::shared_ptr<Value> one() { return ConstantAtomicValue::createFloatConstant(1.f, module); }
    // name = operand + 1
    std::shared_ptr<Instruction> define(const char* name, std::shared_ptr<Value> operand,
                                        const std::shared_ptr<BasicBlock>& block) {
        // The result joins the block here, at creation, so the order of the define calls in a test
        // is the program order that the conversion sees.
        return InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), std::move(operand), one(), name, block);
    }
    // A test block has to end in a bool value, because solidification turns that value into the
    // branch and refuses a test of another type.
    std::shared_ptr<Instruction> condition(const std::shared_ptr<BasicBlock>& block) {
        return InstructionBuilder::createUnary(Instruction::Assign, makeBoolType(),
                                               ConstantAtomicValue::createBoolConstant(true, module), "c", block);
    }
    // The last block of the body needs this; solidification fails on a terminal block without a
    // return.
    void ret(const std::shared_ptr<BasicBlock>& block) {
        InstructionBuilder::createNAry(Instruction::Return, makeVoidType(), {}, "r", block);
    }
    // The order of the steps is fixed. Parent pointers let solidification find what follows a
    // block, solidification creates the jumps and the inlets and outlets, and SSA conversion walks
    // those links to place phis. Blocks are appended to the body, so a test calls this once, after
    // the instructions are built.
    void convert(std::initializer_list<std::shared_ptr<Block>> blocks) {
        for (const auto& b : blocks) top->addSubordinateBlock(b);
        top->propagateParentBlockPointers(nullptr);
        module->performControlFlowSolidification();
        module->convertToSSAForm();
    }
    // Null means that the operation at this index is no phi. The index itself must exist, since
    // at() throws beyond the end.
    static std::shared_ptr<PhiFunction> phiAt(const std::shared_ptr<BasicBlock>& block, std::size_t i) {
        return std::dynamic_pointer_cast<PhiFunction>(block->operations().at(i));
    }
    // The predecessor names in edge order, which the tests compare with the order in which the
    // block gained its inlets.
    static Names edgeBlocks(const std::shared_ptr<PhiFunction>& phi) {
        Names out;
        for (const auto& e : phi->edges()) out.emplace_back(e->sourcePathReference());
        return out;
    }

    // Declaration order is construction order: the function is created from the module, and the
    // multi-block from the function.
    std::shared_ptr<Module> module;
    std::shared_ptr<Function> function;
    std::shared_ptr<MultiBlock> top;
};

// One block without predecessors, so each read must resolve to an earlier definition in the block
// or to the argument. Versions count from 0 for each name separately: x gets 0 and 1, while y and
// z both start at 0.
TEST_F(SSA, StraightLine) {
    auto entry = bb("entry");
    auto x1 = define("x", one(), entry);
    auto y = InstructionBuilder::createBinary(Instruction::Add, makeFloatType(), read("x"), read("x"), "y", entry);
    // Reads and redefines the same name. The operand has to resolve before the new definition
    // counts, otherwise the instruction would read itself.
    auto x2 = define("x", read("x"), entry);
    auto z = define("z", read("x"), entry);
    auto fromArgument = define("w", read("arg"), entry);
    ret(entry);
    convert({entry});
    EXPECT_EQ(y->operands(), (ValueVector{x1, x1}));
    EXPECT_EQ(x2->operand(0), x1);
    EXPECT_EQ(z->operand(0), x2) << "the last earlier definition";
    EXPECT_EQ(fromArgument->operand(0), function->arguments()[0]);
    for (const auto& op : entry->operations()) EXPECT_FALSE(std::dynamic_pointer_cast<PhiFunction>(op));
    EXPECT_EQ(function->arguments()[0]->id().fullName(), "f::arg-0");
    EXPECT_EQ(x1->id().fullName(), "f::x-0");
    EXPECT_EQ(y->id().fullName(), "f::y-0");
    EXPECT_EQ(x2->id().fullName(), "f::x-1");
    EXPECT_EQ(z->id().fullName(), "f::z-0");
    // Version -1 marks an identifier that was not numbered; the return yields no value to number.
    EXPECT_EQ(entry->finalOperation()->id().version(), -1) << "void operations keep their identifier";
    EXPECT_TRUE(module->isInSSAForm());
    // Passes add their tags in the order they ran: solidification first, then the conversion.
    EXPECT_EQ(module->transformationProfile(), "SCF INTOSSA");
    // Two uses are the operands of y and the third is the operand of x2; z reads x2 and so does
    // not count.
    EXPECT_EQ(x1->numUses(), 3u) << "uses are recomputed after the conversion";
}

// Both arms define x and the join reads it, so neither definition alone can serve the read.
TEST_F(SSA, DiamondJoinGetsAPhi) {
    auto entry = bb("entry"), a = bb("A"), b = bb("B"), join = bb("J");
    condition(entry);
    auto xa = define("x", one(), a);
    auto xb = define("x", one(), b);
    auto use = define("y", read("x"), join);
    ret(join);
    convert({IfBlock::create(function, entry, a, b), join});

    BlockList blocks;
    BlockNumbers numbers;
    ImmediateDominators idom;
    // Run again on the converted function, since the conversion does not hand out its numbering.
    // The call fills all three containers.
    calculateImmediateDominators(entry, blocks, numbers, idom);
    Names order;
    for (const auto& block : blocks) order.emplace_back(block->name());
    // The numbers match a depth-first walk that takes outlets in order: entry 0, A 1, then J 2
    // through A, and B 3 last.
    EXPECT_EQ(order, (Names{"entry", "A", "J", "B"}));
    EXPECT_EQ(numbers[b], 3);
    EXPECT_EQ(idom[entry], nullptr);
    EXPECT_EQ(idom[a], entry);
    EXPECT_EQ(idom[b], entry);
    // J can be reached through A or through B, so neither dominates it, and the nearest block on
    // both paths is entry.
    EXPECT_EQ(idom[join], entry);

    auto phi = phiAt(join, 0);
    ASSERT_TRUE(phi);
    EXPECT_EQ(phi->id().name(), "x");
    EXPECT_EQ(edgeBlocks(phi), (Names{"A", "B"}));
    EXPECT_EQ(phi->edges()[0]->sourceValue(), xa);
    EXPECT_EQ(phi->edges()[1]->sourceValue(), xb);
    EXPECT_EQ(use->operand(0), phi);
    // Versions follow the block numbering and not the order of execution: A gives x-0, the phi in
    // J x-1, and B x-2.
    EXPECT_EQ(phi->id().version(), 1) << "after x-0 in A; J comes before B in the numbering";
    EXPECT_EQ(xb->id().version(), 2);
    EXPECT_TRUE(module->isInSSAForm());
}

// The header has two predecessors, the block before the loop and the body, and x is defined on
// both paths.
TEST_F(SSA, LoopHeaderPhiTakesTheBackEdge) {
    auto entry = bb("entry"), header = bb("H"), body = bb("L"), after = bb("after");
    auto before = define("x", one(), entry);
    auto test = InstructionBuilder::createBinary(Instruction::LessThan, makeBoolType(), read("x"), one(), "c", header);
    auto inLoop = define("x", read("x"), body);
    ret(after);
    // Without an iteration block the body itself jumps back to the header, so L is the source of
    // the back edge.
    convert({entry, LoopBlock::create(LoopBlock::ForOrWhileDo, function, header, body, nullptr), after});

    BlockList blocks;
    BlockNumbers numbers;
    ImmediateDominators idom;
    calculateImmediateDominators(entry, blocks, numbers, idom);
    EXPECT_EQ(idom[header], entry);
    EXPECT_EQ(idom[body], header);
    // The loop is left from its test, so H and not L dominates the block after it.
    EXPECT_EQ(idom[after], header);

    auto phi = phiAt(header, 0);
    ASSERT_TRUE(phi);
    EXPECT_EQ(edgeBlocks(phi), (Names{"entry", "L"}));
    EXPECT_EQ(phi->edges()[0]->sourceValue(), before);
    // The phi and the body's add refer to each other: the add reads the phi, and the phi's second
    // edge reads the add. An edge value can therefore come from a block that is numbered after the
    // phi's own.
    EXPECT_EQ(phi->edges()[1]->sourceValue(), inLoop);
    EXPECT_EQ(test->operand(0), phi);
    EXPECT_EQ(inLoop->operand(0), phi) << "the body reads the header's phi";
    // The return stands at index 0, so the null result says that no phi was put before it.
    EXPECT_EQ(phiAt(after, 0), nullptr) << "no read after the loop, no phi";
}

// With no else block, entry branches straight to J and becomes a predecessor that carries no x.
// Such a path does not make the conversion fail; its edge gets a dead value of the variable's
// type.
TEST_F(SSA, OneSidedDefinitionGivesADeadEdge) {
    auto entry = bb("entry"), a = bb("A"), join = bb("J");
    condition(entry);
    auto xa = define("x", one(), a);
    define("y", read("x"), join);
    ret(join);
    convert({IfBlock::create(function, entry, a, nullptr), join});
    auto phi = phiAt(join, 0);
    ASSERT_TRUE(phi);
    EXPECT_EQ(edgeBlocks(phi), (Names{"entry", "A"}));
    auto dead = std::dynamic_pointer_cast<DeadValue>(phi->edges()[0]->sourceValue());
    ASSERT_TRUE(dead);
    EXPECT_TRUE(*dead->type() == *makeFloatType());
    EXPECT_EQ(phi->edges()[1]->sourceValue(), xa);
}

// In both arms and in the join, alpha comes before beta, so the expected order, beta then alpha,
// can come from the names alone and not from definitions or reads.
TEST_F(SSA, TwoPhisStandInDescendingNameOrder) {
    auto entry = bb("entry"), a = bb("A"), b = bb("B"), join = bb("J");
    condition(entry);
    for (const auto& side : {a, b}) {
        define("alpha", one(), side);
        define("beta", one(), side);
    }
    define("y", read("alpha"), join);
    define("z", read("beta"), join);
    ret(join);
    convert({IfBlock::create(function, entry, a, b), join});
    // A null phi must stop the test here, since the next lines dereference both.
    ASSERT_TRUE(phiAt(join, 0) && phiAt(join, 1));
    EXPECT_EQ(phiAt(join, 0)->id().name(), "beta");
    EXPECT_EQ(phiAt(join, 1)->id().name(), "alpha");
}

// Block U is created for the function but never added to its body, so no path from entry leads to
// it.
TEST_F(SSA, UnreachedBlocksAreLeftAlone) {
    auto entry = bb("entry"), a = bb("A"), join = bb("J"), lost = bb("U");
    condition(entry);
    define("x", one(), a);
    define("y", read("x"), join);
    ret(join);
    // Kept in a variable so that the test can check that the very same placeholder object is still
    // the operand.
    auto lostRead = read("x");
    auto lostOp = define("x", lostRead, lost);
    convert({IfBlock::create(function, entry, a, nullptr), join});
    EXPECT_EQ(lostOp->operand(0), lostRead) << "its placeholder stays";
    EXPECT_EQ(lostOp->id().version(), -1);

    // An inlet from an unreached block takes no part and gets no phi edge.
    auto module2 = Module::create(Module::ImagePerPixel, "m2");
    auto g = Function::create("g", makeVoidType(), Function::TypeList{}, Function::NameList{}, Function::QualifierList{},
                              module2, false);
    auto body = MultiBlock::create(g);
    g->setBody(body);
    auto e = BasicBlock::create("e", g), left = BasicBlock::create("left", g), right = BasicBlock::create("right", g),
         j = BasicBlock::create("j", g), u = BasicBlock::create("u", g);
    InstructionBuilder::createUnary(Instruction::Assign, makeBoolType(),
                                    ConstantAtomicValue::createBoolConstant(true, module2), "c", e);
    // The unreached block defines x as well, so a wrongly counted inlet would show up as a third
    // phi edge.
    for (const auto& side : {left, right, u})
        InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(),
                                        ConstantAtomicValue::createFloatConstant(2.f, module2), "x", side);
    auto reader = InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(),
                                                  UnresolvedValue::create("x", makeFloatType(), g), "y", j);
    InstructionBuilder::createNAry(Instruction::Return, makeVoidType(), {}, "r", j);
    body->addSubordinateBlock(IfBlock::create(g, e, left, right));
    body->addSubordinateBlock(j);
    body->propagateParentBlockPointers(nullptr);
    module2->performControlFlowSolidification();
    // The link from u is made by hand, after solidification and before conversion, which is why
    // this part cannot use convert. Creating the jump, whose target is the first parameter, does
    // not connect the blocks, so the outlet and the inlet are added separately.
    InstructionBuilder::createJump(j, u);
    u->addOutlet(j);
    j->addInlet(u);
    module2->convertToSSAForm();
    auto phi = std::dynamic_pointer_cast<PhiFunction>(j->operations().at(0));
    ASSERT_TRUE(phi);
    EXPECT_EQ(edgeBlocks(phi), (Names{"left", "right"}));
    EXPECT_EQ(reader->operand(0), phi);
    EXPECT_EQ(u->operations()[0]->id().version(), -1);
}

// An argument and an instruction of the same name share one version counter. The argument takes 0,
// the instruction takes 1, and the instruction's own read still means the argument.
TEST_F(SSA, ArgumentsAreVersionedBeforeOperations) {
    auto entry = bb("entry");
    auto same = define("arg", read("arg"), entry);
    ret(entry);
    convert({entry});
    EXPECT_EQ(function->arguments()[0]->id().fullName(), "f::arg-0");
    EXPECT_EQ(same->id().fullName(), "f::arg-1");
    EXPECT_EQ(same->operand(0), function->arguments()[0]);
}

TEST_F(SSA, ReadsResolveToGlobalsOrFail) {
    auto global = VariableValue::createGlobal("g", -1, makeFloatType(), EvqGlobalParameter, VariableValue::Read, module, {});
    // The name is looked up among the module's globals once the function offers no definition, so
    // the global must be registered before the conversion.
    module->addGlobal(global);
    auto entry = bb("entry");
    auto fromGlobal = define("y", read("g"), entry);
    define("z", read("nothing"), entry);
    ret(entry);
    // The two reads are resolved in program order, so y already holds the global when the read in
    // z stops the conversion.
    EXPECT_EQ(failureOf([&] { convert({entry}); }), "pResolvedOperand");
    EXPECT_EQ(fromGlobal->operand(0), global) << "resolved before the failure";
}

// Nothing is solidified or converted here, so the entry block needs no return.
TEST_F(SSA, VariableTest) {
    auto entry = bb("entry");
    // Both inner calls work on entry and C++ leaves their order open, so the checks must not
    // depend on which instruction comes first.
    auto store = InstructionBuilder::createMoveToNonSSA(define("x", one(), entry),
                                                        InstructionBuilder::createAlloc(makeFloatType(), "s", entry), entry);
    EXPECT_FALSE(isSSAVariableValue(store));
    EXPECT_FALSE(isSSAVariableValue(function->arguments()[0]));
    EXPECT_TRUE(isSSAVariableValue(read("x")));
    // A placeholder counts as a variable by its type too: the float one above does, the void one
    // does not.
    EXPECT_FALSE(isSSAVariableValue(UnresolvedValue::create("v", makeVoidType(), function)));
    EXPECT_TRUE(isSSAVariableValue(
        VariableValue::createArgumentOrLocal("l", -1, makeIntType(), VariableValue::ReadWrite, function)));
    auto phi = PhiFunction::create("p", makeFloatType(), entry);
    EXPECT_FALSE(isSSAVariableValue(phi));
    EXPECT_EQ(failureOf([&] { PhiFunction::create("q", makeVoidType(), entry); }),
              "Type of a phi function must be defined and must be non-NULL");
    EXPECT_EQ(failureOf([&] { phi->addEdge(nullptr); }), "pNewEdge");

    // A function without a body is left unchanged.
    auto declaration = Function::createDeclaration("d", makeVoidType(), Function::TypeList{makeIntType()},
                                                   Function::NameList{"a"},
                                                   Function::QualifierList{EvqFunctionParameterIn}, module, false);
    // With a body, the argument would receive version 0, as in the tests above; here it stays at
    // -1.
    convertFunctionToSSAForm(declaration);
    EXPECT_EQ(declaration->arguments()[0]->id().version(), -1);
}

}  // namespace
}  // namespace Qor::Kernforge::ir
