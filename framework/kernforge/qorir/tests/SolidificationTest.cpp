// Control-flow solidification of hand-built function bodies: which blocks each basic block
// jumps or branches to, the order of inlets and outlets, the dead iteration block of a loop,
// and the refusals of the block family.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/qorir/BasicBlockValue.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/IfBlock.h"
#include "framework/kernforge/qorir/LoopBlock.h"
#include "framework/kernforge/qorir/SelectionBlock.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using Names = std::vector<std::string>;

// A function "f" of module "m" whose body is the multi-block `top`.
struct Body {
    // Builds its own module and function, so a test can create a second body, or let one fail
    // halfway, without touching the blocks or the profile of the first.
    Body()
        : module(Module::create(Module::ImagePerPixel, "m")),
          function(Function::create("f", makeVoidType(), Function::TypeList{}, Function::NameList{},
                                    Function::QualifierList{}, module, false)),
          top(MultiBlock::create(function)) {
        // The body is set while still empty; add fills the same object later through the shared
        // pointer.
        function->setBody(top);
    }

    // A basic block with the given instructions: "c" computes a bool, "x" a float; the
    // structured exits by mnemonic.
    std::shared_ptr<BasicBlock> bb(const char* name, std::initializer_list<const char*> ops = {}) {
        // The function given here does not place the block in the body. It takes part in control
        // flow once it is added to the body or to a block within it.
        auto block = BasicBlock::create(name, function);
        for (const char* op : ops) {
            // Any string other than "c" and "x" is looked up as an opcode mnemonic and also names
            // the instruction, so "ret", "break", "continue" and "discard" need no case of their
            // own.
            const std::string o(op);
            if (o == "c")
                InstructionBuilder::createUnary(Instruction::Assign, makeBoolType(),
                                                ConstantAtomicValue::createBoolConstant(true, module), "c", block);
            else if (o == "x")
                InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(),
                                                ConstantAtomicValue::createFloatConstant(1.f, module), "x", block);
            else
                InstructionBuilder::createNAry(Instruction::lookupOpcode(op), makeVoidType(), {}, op, block);
        }
        return block;
    }
    // The order of the list matters: a block that does not end in an exit of its own continues at
    // the one after it.
    void add(std::initializer_list<std::shared_ptr<Block>> blocks) {
        for (const auto& b : blocks) top->addSubordinateBlock(b);
    }
    // Parent pointers come first, because a block at the end of its parent has to ask outwards for
    // its successor, and break and continue look for their loop the same way.
    void solidify() {
        top->propagateParentBlockPointers(nullptr);
        module->performControlFlowSolidification();
    }

    // The links are weak pointers, and lock() gives null for a released block, so the linked
    // blocks must still be alive when this is called.
    static Names names(const BasicBlock::Links& links) {
        Names out;
        for (const auto& l : links) out.emplace_back(l.lock()->name());
        return out;
    }
    // The mnemonic of the block's last operation and the blocks it names.
    static Names ending(const std::shared_ptr<BasicBlock>& block) {
        // The block must end in an instruction, as the cast result is used unchecked. Operands
        // that name no block are skipped, so a branch on a bool to a or after reads as "branch",
        // "a", "after", without its condition.
        auto last = std::dynamic_pointer_cast<Instruction>(block->finalOperation());
        Names out{std::string(last->mnemonic())};
        for (const auto& operand : last->operands())
            if (auto target = std::dynamic_pointer_cast<BasicBlockValue>(operand)) out.emplace_back(target->targetBlockName());
        return out;
    }

    // The constructor relies on this order: the function needs the module, and the multi-block
    // needs the function.
    std::shared_ptr<Module> module;
    std::shared_ptr<Function> function;
    std::shared_ptr<MultiBlock> top;
};

// The tables come first and go last; the body lives in between.
class Solidify : public test::IRTest, public Body {};

// An if without an else takes the block after it as the false target; with an else, the two arms
// both lead to that block.
TEST_F(Solidify, IfWithoutAndWithElse) {
    auto pre = bb("pre"), t = bb("t", {"c"}), a = bb("a", {"x"}), after = bb("after", {"ret"});
    add({pre, IfBlock::create(function, t, a, nullptr), after});
    solidify();
    EXPECT_EQ(ending(pre), (Names{"jump", "t"}));
    // The true target comes before the false one, and the outlets keep the same order.
    EXPECT_EQ(ending(t), (Names{"branch", "a", "after"}));
    EXPECT_EQ(names(t->outlets()), (Names{"a", "after"}));
    EXPECT_EQ(ending(a), (Names{"jump", "after"}));
    // The test gains its links before the arm does, so its inlet is first even though the arm
    // stands before the block after the if.
    EXPECT_EQ(names(after->inlets()), (Names{"t", "a"}));
    EXPECT_EQ(ending(after), (Names{"ret"})) << "the final block's return needs no jump";
    EXPECT_EQ(module->transformationProfile(), "SCF");

    Body second;  // if with else, in a fresh function
    auto t2 = second.bb("t", {"c"}), yes = second.bb("yes"), no = second.bb("no"), end = second.bb("end", {"ret"});
    second.add({IfBlock::create(second.function, t2, yes, no), end});
    second.solidify();
    EXPECT_EQ(ending(t2), (Names{"branch", "yes", "no"}));
    EXPECT_EQ(names(t2->outlets()), (Names{"yes", "no"}));
    EXPECT_EQ(names(yes->inlets()), (Names{"t"}));
    // The test is missing here, since with both arms present it has no direct path to the end.
    EXPECT_EQ(names(end->inlets()), (Names{"yes", "no"}));
}

// The full cycle of a for loop: the test enters the body, the body runs into the step, the step
// returns to the test, and a false test leaves the loop.
TEST_F(Solidify, ForLoopWithItsIterationBlock) {
    auto pre = bb("pre"), test = bb("test", {"c"}), body = bb("body", {"x"}), step = bb("step"),
         after = bb("after", {"ret"});
    auto loop = LoopBlock::create(LoopBlock::ForOrWhileDo, function, test, body, step);
    add({pre, loop, after});
    solidify();
    EXPECT_EQ(ending(pre), (Names{"jump", "test"}));
    EXPECT_EQ(ending(test), (Names{"branch", "body", "after"}));
    EXPECT_EQ(ending(body), (Names{"jump", "step"}));
    EXPECT_EQ(ending(step), (Names{"jump", "test"}));
    // The entry into the loop precedes the back edge. Phi edges in the SSA tests appear in the
    // same order, so a change here would reorder them.
    EXPECT_EQ(names(test->inlets()), (Names{"pre", "step"}));
    EXPECT_EQ(loop->iterationBlock(), step) << "reached: kept";
}

// An iteration block that nothing jumps to is dropped from the loop. Here the body ends in an exit
// of its own, so it never runs into the step.
TEST_F(Solidify, ContinueAndBreakLeaveTheIterationBlockDead) {
    auto test = bb("test", {"c"}), body = bb("body", {"x", "continue"}), step = bb("step"),
         after = bb("after", {"ret"});
    auto loop = LoopBlock::create(LoopBlock::ForOrWhileDo, function, test, body, step);
    add({loop, after});
    std::weak_ptr<BasicBlock> stepSeen = step;
    // The test must give up its own reference; otherwise the block would stay alive and the later
    // expired() check could not show that the loop let go of it.
    step.reset();
    solidify();
    EXPECT_EQ(ending(body), (Names{"jump", "test"})) << "continue goes to the loop's test";
    EXPECT_EQ(loop->iterationBlock(), nullptr);
    EXPECT_TRUE(stepSeen.expired()) << "the dead iteration block is released";
    EXPECT_EQ(names(test->inlets()), (Names{"body"})) << "no inlet from the dropped block";

    Body second;
    auto t2 = second.bb("test", {"c"}), b2 = second.bb("body", {"break"}), s2 = second.bb("step"),
         a2 = second.bb("after", {"ret"});
    auto loop2 = LoopBlock::create(LoopBlock::ForOrWhileDo, second.function, t2, b2, s2);
    second.add({loop2, a2});
    second.solidify();
    EXPECT_EQ(ending(b2)[0], "jump");
    EXPECT_EQ(ending(b2)[1], "after");
    EXPECT_EQ(loop2->iterationBlock(), nullptr);
    // The block after the loop has two ways in: the false side of the test and the break in the
    // body.
    EXPECT_EQ(names(a2->inlets()), (Names{"test", "body"}));
}

TEST_F(Solidify, WhileAndDoLoops) {
    auto test = bb("test", {"c"}), body = bb("body"), middle = bb("middle"), dtest = bb("dtest", {"c"}),
         dbody = bb("dbody", {"continue"}), after = bb("after", {"ret"});
    // The loops are separated by one plain block, which shows both the exit of the first and the
    // entry of the second.
    add({LoopBlock::create(LoopBlock::ForOrWhileDo, function, test, body, nullptr), middle,
         LoopBlock::create(LoopBlock::DoWhile, function, dtest, dbody, nullptr), after});
    solidify();
    EXPECT_EQ(ending(test), (Names{"branch", "body", "middle"}));
    // Without an iteration block the end of the body goes directly to the test.
    EXPECT_EQ(ending(body), (Names{"jump", "test"}));
    EXPECT_EQ(ending(middle), (Names{"jump", "dbody"})) << "a do loop is entered at its body";
    EXPECT_EQ(ending(dbody), (Names{"jump", "dtest"})) << "continue in a do loop still runs the test";
    // The true side of a do loop's test returns to the body, which is also where the loop was
    // entered.
    EXPECT_EQ(ending(dtest), (Names{"branch", "dbody", "after"}));

    // Loops without a body branch back to their own test.
    Body second;
    auto lone = second.bb("lone", {"c"}), doLone = second.bb("doLone", {"c"}), end = second.bb("end", {"ret"});
    second.add({LoopBlock::create(LoopBlock::ForOrWhileDo, second.function, lone, nullptr, nullptr),
                LoopBlock::create(LoopBlock::DoWhile, second.function, doLone, nullptr, nullptr), end});
    second.solidify();
    // The true target is the test itself. The false target is doLone, because a do loop without a
    // body is entered at its test.
    EXPECT_EQ(ending(lone), (Names{"branch", "lone", "doLone"}));
    EXPECT_EQ(ending(doLone), (Names{"branch", "doLone", "end"}));
}

// Checks that targets are found through several levels: an if inside the inner loop, the inner
// loop inside a sequence, and that sequence as the body of the outer loop.
TEST_F(Solidify, NestedLoopsWithAnIfBetween) {
    auto outerTest = bb("outerTest", {"c"}), innerTest = bb("innerTest", {"c"}), cond = bb("cond", {"c"}),
         leave = bb("leave", {"break"}), again = bb("again", {"continue"}), rest = bb("rest"),
         after = bb("after", {"ret"});
    // The if is the whole body of the inner loop, so both of its arms must find their loop one
    // level above their own parent.
    auto inner = LoopBlock::create(LoopBlock::ForOrWhileDo, function, innerTest,
                                   IfBlock::create(function, cond, leave, again), nullptr);
    auto outerBody = MultiBlock::create(function);
    outerBody->addSubordinateBlock(inner);
    outerBody->addSubordinateBlock(rest);
    add({LoopBlock::create(LoopBlock::ForOrWhileDo, function, outerTest, outerBody, nullptr), after});
    solidify();
    // A block can only jump to a basic block, so the outer test goes to the first one inside its
    // body, which is the inner loop's test.
    EXPECT_EQ(ending(outerTest), (Names{"branch", "innerTest", "after"}));
    // The inner loop's false side does not leave the outer loop: rest still follows it in the
    // outer body.
    EXPECT_EQ(ending(innerTest), (Names{"branch", "cond", "rest"}));
    EXPECT_EQ(ending(cond), (Names{"branch", "leave", "again"}));
    EXPECT_EQ(ending(leave), (Names{"jump", "rest"})) << "break leaves the innermost loop";
    EXPECT_EQ(ending(again), (Names{"jump", "innerTest"}));
    // As rest is the last block of the outer body and there is no iteration block, it closes the
    // outer loop.
    EXPECT_EQ(ending(rest), (Names{"jump", "outerTest"}));
    EXPECT_EQ(names(rest->inlets()), (Names{"innerTest", "leave"}));
}

TEST_F(Solidify, SelectionsAndMultiBlocksAsTests) {
    // A selection on its own, then an if whose test is a selection, then one whose test is a
    // sequence of two blocks.
    auto st = bb("st", {"c"}), sa = bb("sa"), sb = bb("sb"), sf = bb("sf", {"x"});
    auto it = bb("it", {"c"}), ia = bb("ia"), ib = bb("ib"), iF = bb("iF", {"c"}), then1 = bb("then1");
    auto p = bb("p"), q = bb("q", {"c"}), then2 = bb("then2"), after = bb("after", {"ret"});
    // The first block of the sequence computes nothing and the last one computes the bool, since
    // the branch of the if is placed in the last.
    auto multiTest = MultiBlock::create(function);
    multiTest->addSubordinateBlock(p);
    multiTest->addSubordinateBlock(q);
    // The four entries follow one another, so the way out of one is the first basic block of the
    // next, even where that block lies inside a test: sf leads to it, and the second if's false
    // side leads to p.
    add({SelectionBlock::create(function, st, sa, sb, sf),
         IfBlock::create(function, SelectionBlock::create(function, it, ia, ib, iF), then1, nullptr),
         IfBlock::create(function, multiTest, then2, nullptr), after});
    solidify();
    EXPECT_EQ(ending(st), (Names{"branch", "sa", "sb"}));
    EXPECT_EQ(ending(sa), (Names{"jump", "sf"}));
    EXPECT_EQ(ending(sb), (Names{"jump", "sf"}));
    EXPECT_EQ(names(sf->inlets()), (Names{"sa", "sb"}));
    // A selection that stands alone goes on with a plain jump, so its final block may compute a
    // float; iF, used as a test, must compute a bool.
    EXPECT_EQ(ending(sf), (Names{"jump", "it"}));
    EXPECT_EQ(ending(iF), (Names{"branch", "then1", "p"})) << "the selection's final block takes the if's branch";
    EXPECT_EQ(ending(then1), (Names{"jump", "p"}));
    EXPECT_EQ(ending(p), (Names{"jump", "q"})) << "all but the last block of a test sequence are solidified";
    EXPECT_EQ(ending(q), (Names{"branch", "then2", "after"}));
}

// Shows how a return, a discard and a block that already ends in a jump are treated when they
// stand before the last block.
TEST_F(Solidify, ReturnsDiscardsAndFinishedBlocks) {
    auto early = bb("early", {"ret"}), discard = bb("discard", {"discard"}), done = bb("done"),
         exit = bb("exit", {"ret"});
    // The first parameter is the target, so done jumps to exit. This adds the instruction but no
    // inlet or outlet.
    InstructionBuilder::createJump(exit, done);
    add({early, discard, done, exit});
    solidify();
    // An early return does not end the function on the spot; it is followed by a jump to the last
    // block, which holds the final return.
    EXPECT_EQ(ending(early), (Names{"jump", "exit"}));
    EXPECT_EQ(early->operations().size(), 2u) << "ret, then the jump to the final block";
    // A discard does not redirect control: the block continues at its neighbour like an ordinary
    // one.
    EXPECT_EQ(ending(discard), (Names{"jump", "done"}));
    EXPECT_EQ(done->operations().size(), 1u) << "a block that ends in a jump is left alone";
    EXPECT_TRUE(done->outlets().empty());
    // The jump from done is not listed, because solidification skipped that block and so never
    // linked it.
    EXPECT_EQ(names(exit->inlets()), (Names{"early"}));
    // A second run meets blocks that already end in jumps and leaves them as they are, yet the
    // profile still records it as a further pass.
    module->performControlFlowSolidification();
    EXPECT_EQ(early->operations().size(), 2u) << "solidifying again changes nothing";
    EXPECT_EQ(module->transformationProfile(), "SCF SCF");
}

// The failures compare the exact text of a message or of a failed condition. A new Body in each
// case keeps a half-solidified function from affecting the next.
TEST_F(Solidify, Refusals) {
    EXPECT_EQ(failureOf([&] {
                  Body s;
                  // The body holds no loop, so the outward search for one from the break ends
                  // without a result.
                  s.add({s.bb("lost", {"break"}), s.bb("end", {"ret"})});
                  s.solidify();
              }),
              "Break or continue must be contained within a loop construction");
    EXPECT_EQ(failureOf([&] {
                  Body s;
                  s.add({s.bb("open")});
                  s.solidify();
              }),
              "Terminal BasicBlock found but no return instruction present");
    EXPECT_EQ(failureOf([&] {
                  Body s;
                  // A single basic block replaces the multi-block as the body. A missing return is
                  // then reported with a different message than for the last block of a sequence.
                  s.function->setBody(s.bb("alone"));
                  s.function->body()->propagateParentBlockPointers(nullptr);
                  s.module->performControlFlowSolidification();
              }),
              "Return was expected but not seen in BasicBlock");
    EXPECT_EQ(failureOf([&] {
                  Body s;
                  // The test block does end in a value, but in a float, so the type check is the
                  // one that fails.
                  s.add({IfBlock::create(s.function, s.bb("t", {"x"}), s.bb("a"), nullptr), s.bb("end", {"ret"})});
                  s.solidify();
              }),
              "pTestValue->type()->isAtomicBool()");
    EXPECT_EQ(failureOf([&] {
                  Body s;
                  // A selection needs a parent to tell it what follows its final block, which the
                  // top level of a function cannot do.
                  auto sel = SelectionBlock::create(s.function, s.bb("t", {"c"}), s.bb("a"), s.bb("b"), s.bb("f"));
                  s.function->setBody(sel);
                  sel->propagateParentBlockPointers(nullptr);
                  s.module->performControlFlowSolidification();
              }),
              "A SelectionBlock cannot be the top level block of a function");
    EXPECT_EQ(failureOf([&] {
                  Body s;
                  auto test = MultiBlock::create(s.function);
                  // An if is refused as a test at creation, but wrapped in a sequence it passes
                  // that check. The failure comes during solidification, as the sequence does not
                  // end in a block that could supply the bool.
                  test->addSubordinateBlock(IfBlock::create(s.function, s.bb("t", {"c"}), s.bb("a"), nullptr));
                  s.add({SelectionBlock::create(s.function, test, s.bb("x"), s.bb("y"), s.bb("z")), s.bb("end", {"ret"})});
                  s.solidify();
              }),
              "pTestSource");
    EXPECT_EQ(failureOf([&] {
                  Body s;
                  auto body = s.bb("b", {"break"});
                  // The loop is no part of a body and has no parent, so nothing follows it. The
                  // body block is solidified directly, with its loop passed in, to reach the break
                  // without going through the function.
                  auto loop = LoopBlock::create(LoopBlock::ForOrWhileDo, s.function, s.bb("t", {"c"}), body, nullptr);
                  loop->propagateParentBlockPointers(nullptr);
                  body->performControlFlowSolidification(loop);
              }),
              "In order to break out of a loop, there must be a place to break to");
    // A return with nowhere to go: the body's last block is no basic block.
    EXPECT_EQ(failureOf([&] {
                  Body s;
                  // Both arms return, but a return before the end needs a final basic block to
                  // jump to, and here the body ends in an if.
                  s.add({IfBlock::create(s.function, s.bb("t", {"c"}), s.bb("a", {"ret"}), s.bb("b", {"ret"}))});
                  s.solidify();
              }),
              "pFinalBlock");
}

// These checks run when a block is created, before any parent pointers or solidification, so
// malformed structures are stopped early.
TEST_F(Solidify, CreationRefusals) {
    auto b = bb("b");
    auto loopTest = bb("lt", {"c"});
    // Used below as the wrong kind of block: an if yields no value, so it can be neither a test
    // nor an iteration block.
    auto ifBlock = IfBlock::create(function, bb("t", {"c"}), bb("a"), nullptr);
    // The expected text is the failed condition as it is spelled in the block classes, shared by
    // all three kinds of construct. Rewording that condition means changing this string too.
    const char* testKind =
        "dynamic_pointer_cast<BasicBlock>(pTestBlock) || dynamic_pointer_cast<SelectionBlock>(pTestBlock) || "
        "dynamic_pointer_cast<MultiBlock>(pTestBlock)";
    EXPECT_EQ(failureOf([&] { IfBlock::create(function, nullptr, b, nullptr); }),
              "pTestBlock && pTrueBlock && pParentFunction");
    EXPECT_EQ(failureOf([&] { IfBlock::create(function, ifBlock, b, nullptr); }), testKind);
    // Several arguments are null here, and the expected message shows that the parent function is
    // checked before the test block.
    EXPECT_EQ(failureOf([&] { LoopBlock::create(LoopBlock::DoWhile, nullptr, nullptr, nullptr, nullptr); }),
              "Parent function cannot be NULL");
    EXPECT_EQ(failureOf([&] { LoopBlock::create(LoopBlock::DoWhile, function, nullptr, nullptr, nullptr); }),
              "LoopBlocks must have a test block, even if it is only a constant scalar true");
    EXPECT_EQ(failureOf([&] { LoopBlock::create(LoopBlock::DoWhile, function, ifBlock, nullptr, nullptr); }), testKind);
    // An iteration block may be absent, but when present it is limited to the same three kinds as
    // a test.
    EXPECT_EQ(failureOf([&] { LoopBlock::create(LoopBlock::ForOrWhileDo, function, loopTest, nullptr, ifBlock); }),
              "(!pIterationBlock) || (dynamic_pointer_cast<BasicBlock>(pIterationBlock)) || "
              "(dynamic_pointer_cast<SelectionBlock>(pIterationBlock)) || "
              "(dynamic_pointer_cast<MultiBlock>(pIterationBlock))");
    // The block passed is valid in itself; a do loop takes no iteration block at all.
    EXPECT_EQ(failureOf([&] { LoopBlock::create(LoopBlock::DoWhile, function, loopTest, nullptr, b); }),
              "!pIterationBlock");
    // The two arms and the final block of a selection are mandatory, unlike the false arm of an
    // if.
    EXPECT_EQ(failureOf([&] { SelectionBlock::create(function, b, b, b, nullptr); }),
              "pParentFunction && pTestBlock && pTrueBlock && pFalseBlock && pFinalBlock");
    EXPECT_EQ(failureOf([&] { SelectionBlock::create(function, ifBlock, b, b, b); }), testKind);
    EXPECT_EQ(failureOf([&] { top->addSubordinateBlock(nullptr); }), "pNewBlock");
}

// These queries are what solidification uses to find jump targets. They are called here without
// propagating parent pointers, so the hand-built outermost blocks have no parent to ask.
TEST_F(Solidify, WhatFollowsABlock) {
    // An empty sequence answers null when asked for its first or last block, while asking what
    // follows a block it does not hold is a failure.
    auto empty = MultiBlock::create(function);
    EXPECT_EQ(empty->firstBasicBlock(), nullptr);
    EXPECT_EQ(empty->finalBlock(), nullptr);
    EXPECT_EQ(empty->finalBasicBlockInFinalBlock(), nullptr);
    auto stranger = bb("stranger");
    EXPECT_EQ(failureOf([&] { empty->basicBlockAfterBlock(stranger); }), "Indicated block not part of multiblock");

    auto one = MultiBlock::create(function), three = MultiBlock::create(function);
    one->addSubordinateBlock(bb("a"));
    // The sequence is filled before it is added to the other one, whose list then receives its
    // blocks and not the sequence itself.
    for (const char* n : {"b", "c", "d"}) three->addSubordinateBlock(bb(n));
    one->addSubordinateBlock(three);
    one->addSubordinateBlock(empty);
    // The count is a, then b, c and d from the spliced sequence, then nothing from the empty one:
    // 1 + 3 + 0 = 4.
    ASSERT_EQ(one->subordinateBlocks().size(), 4u) << "a sequence is spliced in, an empty one adds nothing";
    for (const auto& sub : one->subordinateBlocks()) EXPECT_FALSE(std::dynamic_pointer_cast<MultiBlock>(sub));
    // Index 1 is b and index 3 is d, so the successor of the first is c, and the second has none.
    EXPECT_EQ(one->basicBlockAfterBlock(one->subordinateBlocks()[1])->name(), "c");
    EXPECT_EQ(one->basicBlockAfterBlock(one->subordinateBlocks()[3]), nullptr) << "last, and no parent";

    auto inner = SelectionBlock::create(function, bb("it", {"c"}), bb("ia"), bb("ib"), bb("iF"));
    auto outer = SelectionBlock::create(function, bb("ot", {"c"}), inner, bb("ob"), bb("oF"));
    EXPECT_EQ(outer->basicBlockAfterBlock(inner)->name(), "oF");
    // The final block of a nested selection is accepted in place of the selection, and both lead
    // to the outer final block.
    EXPECT_EQ(outer->basicBlockAfterBlock(inner->finalBlock())->name(), "oF");
    EXPECT_EQ(failureOf([&] { outer->basicBlockAfterBlock(outer->testBlock()); }),
              "basicBlockAfterBlock not well defined for test block");
    // Nothing inside the selection follows its final block, so the question goes to the parent.
    // Without one this is a failure, where a multi-block answers null.
    EXPECT_EQ(failureOf([&] { outer->basicBlockAfterBlock(outer->finalBlock()); }),
              "SelectionBlock cannot be top level block in a function");
    EXPECT_EQ(failureOf([&] { outer->basicBlockAfterBlock(stranger); }),
              "SelectionBlock::basicBlockAfterBasicBlock not well defined for input block");

    auto t = bb("t", {"c"});
    auto ifBlock = IfBlock::create(function, t, bb("a"), nullptr);
    // A test has two possible successors, the true and the false side, so an if refuses to name
    // one.
    EXPECT_EQ(failureOf([&] { ifBlock->basicBlockAfterBlock(t); }),
              "basicBlockAfterBlock is not well defined for the test block");
    EXPECT_EQ(failureOf([&] { ifBlock->basicBlockAfterBlock(stranger); }), "Indicated block not part of IfBlock");
    auto lt = bb("lt", {"c"}), body = bb("body");
    auto loop = LoopBlock::create(LoopBlock::ForOrWhileDo, function, lt, body, nullptr);
    // A loop does answer for its test, with the body. After the body comes the test again, as this
    // loop has no iteration block.
    EXPECT_EQ(loop->basicBlockAfterBlock(lt), body);
    EXPECT_EQ(loop->basicBlockAfterBlock(body), lt);
    EXPECT_EQ(failureOf([&] { loop->basicBlockAfterBlock(stranger); }),
              "The indicated block is not a part of the loop block");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
