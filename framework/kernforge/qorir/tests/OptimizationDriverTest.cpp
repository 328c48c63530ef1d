// The optimisation driver: repetition rules, use recomputation after changing runs, sequences,
// signatures in the profile, and the transformer base with its helpers.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/DeadAllocationElimination.h"
#include "framework/kernforge/qorir/DeadCodeElimination.h"
#include "framework/kernforge/qorir/DeadStoreElimination.h"
#include "framework/kernforge/qorir/AssignmentPathReduction.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/OptimizationCoordinator.h"
#include "framework/kernforge/qorir/OptimizationSequence.h"
#include "framework/kernforge/qorir/PhiRemover.h"
#include "framework/kernforge/qorir/Transformer.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::SmallFunction;

// A pass that answers from a script (then always the last answer) and records, for each run,
// how many uses the instruction it watches had when the run began.
class CountingPass : public Optimization {
public:
    // The list of answers must not be empty, since each run reads its front. An answer is the
    // change count that the coordinator will see for that run.
    static std::shared_ptr<CountingPass> create(std::deque<uint32_t> answers, const char* name = "CNT") {
        auto pass = adoptIRObject(QOR_NEW CountingPass());
        pass->answers_ = std::move(answers);
        pass->name_ = name;
        return pass;
    }
    uint32_t runOptimization(std::shared_ptr<Function>) const override {
        ++runs;
        // The count is taken before the uses are cleared. A later run therefore sees a nonzero
        // count only if someone recomputed the uses in between, and that is what the tests detect.
        if (watched) seenUses.push_back(watched->numUses());
        // The run drops the watched value's uses, as a pass that rewrote its users would.
        if (watched) IRTestAccess::clearUses(*watched);
        // The last answer is never popped, so it repeats for ever: {3, 1, 0} answers 3, 1, 0, 0
        // and so on, and {1} reports a change on every run.
        const uint32_t answer = answers_.front();
        if (answers_.size() > 1) answers_.pop_front();
        return answer;
    }
    QorString signature() const override { return name_; }
    // Tells the coordinator whether a changing run leaves the use lists in need of recomputation;
    // tests switch it through modifiesUses.
    bool isModifierOfUses() const override { return modifiesUses; }

    // The counters and the script are mutable because runOptimization is const.
    mutable int runs = 0;
    mutable std::vector<uint64_t> seenUses;
    std::shared_ptr<Value> watched;
    bool modifiesUses = true;

private:
    CountingPass() = default;
    mutable std::deque<uint32_t> answers_;
    QorString name_;
};

class Driver : public test::IRTest {};

TEST_F(Driver, RepetitionRules) {
    SmallFunction f;
    // The sum is the total of the answers given. {3, 1, 0} run until done stops at the 0 after 3
    // runs with 3 + 1 + 0 = 4. {2} with a limit of 2 is cut off after 2 runs with 2 + 2 = 4. {1,
    // 1, 0} with a limit of 5 stops early at the 0, after 3 runs with a sum of 2.
    const struct {
        std::deque<uint32_t> answers;
        int rule;  // 0 once, -1 until done, n at most n
        int runs;
        uint32_t sum;
    } rows[] = {
        {{3, 1, 0}, -1, 3, 4},
        {{5}, 0, 1, 5},
        {{0}, -1, 1, 0},
        {{2}, 2, 2, 4},
        {{1, 1, 0}, 5, 3, 2},
        {{0}, 3, 1, 0},
    };
    // The module holds a single function here, so the run count is the number of repetitions. A
    // new pass and a new coordinator are made for each row to start the script and the counter
    // afresh.
    for (const auto& row : rows) {
        auto pass = CountingPass::create(row.answers);
        auto coordinator = OptimizationCoordinator::create();
        if (row.rule == 0)
            coordinator->addNonRepeatableOptimization(pass);
        else if (row.rule == -1)
            coordinator->addRepeatUntilDoneOptimization(pass);
        else
            coordinator->addLimitedRepeatingOptimization(pass, row.rule);
        EXPECT_EQ(coordinator->optimize(f.module), row.sum) << row.rule;
        EXPECT_EQ(pass->runs, row.runs) << row.rule;
    }
    // A pass that reports a change every time meets the guard on the iteration count. The guard
    // holds for limited repetition too: with a limit of 2000 the failure still comes after 1001
    // runs, before the limit is reached.
    for (int rule : {-1, 2000}) {
        auto always = CountingPass::create({1});
        auto coordinator = OptimizationCoordinator::create();
        if (rule == -1)
            coordinator->addRepeatUntilDoneOptimization(always);
        else
            coordinator->addLimitedRepeatingOptimization(always, rule);
        EXPECT_EQ(failureOf([&] { coordinator->optimize(f.module); }), "iterations < 1001");
        EXPECT_EQ(always->runs, 1001);
    }
}

TEST_F(Driver, UsesAreRecomputedOnlyAfterChangingRuns) {
    SmallFunction f;
    auto x = InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(),
                                             ConstantAtomicValue::createFloatConstant(1.f, f.module), "x", f.entry);
    // This is the only instruction that reads x, so x has 1 use whenever uses have just been
    // computed and 0 once the pass has cleared them.
    InstructionBuilder::createUnary(Instruction::Negate, makeFloatType(), x, "y", f.entry);
    // The same pass stands in two entries and its script runs on across them: 1 and 0 finish the
    // repeating entry, and the last 0 serves the single run of the second.
    auto pass = CountingPass::create({1, 0, 0});
    pass->watched = x;
    auto coordinator = OptimizationCoordinator::create();
    coordinator->addRepeatUntilDoneOptimization(pass);
    coordinator->addNonRepeatableOptimization(pass);
    coordinator->optimize(f.module);
    // optimize computes uses (1); the changing run is followed by a recomputation (1); the run
    // that changed nothing is not, so the next entry's run sees what the last run left (0).
    EXPECT_EQ(pass->seenUses, (std::vector<uint64_t>{1, 1, 0}));

    // The first coordinator left x with 0 uses, so the 1 seen by the first run here comes from the
    // computation at the start of optimize. That run clears the uses and reports a change, yet the
    // second run still sees 0.
    auto quiet = CountingPass::create({1, 0});
    quiet->watched = x;
    quiet->modifiesUses = false;
    auto second = OptimizationCoordinator::create();
    second->addRepeatUntilDoneOptimization(quiet);
    second->optimize(f.module);
    EXPECT_EQ(quiet->seenUses, (std::vector<uint64_t>{1, 0})) << "a pass that keeps uses valid gets no recomputation";
}

TEST_F(Driver, SequencesAndSignatures) {
    SmallFunction f;
    // A second function beside f doubles the number of runs per coordinator counted further down.
    Function::create("g", makeVoidType(), Function::TypeList{}, Function::NameList{}, Function::QualifierList{},
                     f.module, false);
    auto dce = DeadCodeElimination::create();
    auto limited = OptimizationCoordinator::create();
    limited->addLimitedRepeatingOptimization(dce, 3);
    // A limited repetition is written as the pass's signature followed by ^ and the limit.
    EXPECT_EQ(limited->signature(), "OPT(DCE^3)");

    auto sequence = OptimizationSequence::create();
    sequence->addNonRepeatableOptimization(DeadStoreElimination::create());
    sequence->addRepeatUntilDoneOptimization(dce);
    auto second = OptimizationCoordinator::create();
    second->addNonRepeatableOptimization(DeadAllocationElimination::create());
    second->addRepeatUntilDoneOptimization(sequence);
    // A single run has no suffix and repetition until done adds a star. Entries are separated by
    // spaces, and a sequence puts its own list in braces, so the inner star belongs to DCE and the
    // outer one to the whole sequence.
    EXPECT_EQ(second->signature(), "OPT(DAE {DSE DCE*}*)");
    EXPECT_EQ(OptimizationCoordinator::create()->signature(), "OPT()");
    EXPECT_EQ(OptimizationSequence::create()->signature(), "{}");

    // The sequence's list runs once per run of the sequence, in every coordinator holding it.
    auto a = CountingPass::create({0}, "A");
    auto b = CountingPass::create({0}, "B");
    auto shared = OptimizationSequence::create();
    shared->addNonRepeatableOptimization(a);
    shared->addNonRepeatableOptimization(b);
    auto one = OptimizationCoordinator::create();
    one->addNonRepeatableOptimization(shared);
    auto two = OptimizationCoordinator::create();
    // The limit of 4 is not used up: both passes answer 0, so the sequence reports no change and
    // stops after one run per function. That gives 2 functions times 2 coordinators, or 4 runs for
    // each pass.
    two->addLimitedRepeatingOptimization(shared, 4);
    one->optimize(f.module);
    two->optimize(f.module);
    EXPECT_EQ(a->runs, 4) << "two functions, two coordinators";
    EXPECT_EQ(b->runs, 4);
    // Each call of optimize appends its coordinator's signature to the module's profile, in the
    // order of the calls.
    EXPECT_EQ(f.module->transformationProfile(), "OPT({A B}) OPT({A B}^4)");

    OptimizationSequence copy(*shared);
    EXPECT_THROW(copy.shared_from_this(), std::bad_weak_ptr) << "a copy has no self link until it is owned";
    EXPECT_EQ(copy.signature(), "{A B}") << "a copy shares the list";
}

TEST_F(Driver, RefusedRequests) {
    auto coordinator = OptimizationCoordinator::create();
    EXPECT_EQ(failureOf([&] { coordinator->addNonRepeatableOptimization(nullptr); }), "pOpt");
    EXPECT_EQ(failureOf([&] { coordinator->addRepeatUntilDoneOptimization(nullptr); }), "pOpt");
    // A limit of 0 is refused, so 1 is the smallest number of repetitions that can be asked for.
    // The null pass below trips the same combined condition.
    EXPECT_EQ(failureOf([&] { coordinator->addLimitedRepeatingOptimization(DeadCodeElimination::create(), 0); }),
              "pOpt && (maxRepetitions > 0)");
    EXPECT_EQ(failureOf([&] { coordinator->addLimitedRepeatingOptimization(nullptr, 2); }),
              "pOpt && (maxRepetitions > 0)");
    EXPECT_EQ(failureOf([&] { coordinator->optimize(nullptr); }), "pModule");
    EXPECT_EQ(failureOf([&] { OptimizationSequence::create()->runOptimization(nullptr); }), "pFunction");
    // The refused additions must leave no entry behind.
    EXPECT_TRUE(coordinator->optimizations().empty());
}

// A transformer that records the blocks it visits, injects with the helpers and keeps a
// prologue.
class Recorder : public Transformer {
public:
    Recorder() : Transformer("REC") {}
    void transformBasicBlock(std::shared_ptr<BasicBlock> block) override {
        visited += std::string(block->name()) + " ";
        // Calling an empty std::function would throw, so a Recorder without a hook only records
        // the names. The name is recorded first, so a block counts as visited even when its hook
        // fails.
        if (!hook) return;
        hook(*this, block);
    }
    using Transformer::createInstruction;
    using Transformer::entryBlockPrologue_;
    using Transformer::findBasicBlockForValue;
    using Transformer::injectAfterValue;
    using Transformer::injectBeforeControlFlow;
    std::string visited;
    std::function<void(Recorder&, const std::shared_ptr<BasicBlock>&)> hook;
};

// Lists a block as "mnemonic/name" pairs. The block may hold instructions only: for a phi function
// the cast gives null, and the result is used unchecked.
std::string mnemonics(const std::shared_ptr<BasicBlock>& block) {
    std::string out;
    for (const auto& op : block->operations())
        out += std::string(std::dynamic_pointer_cast<Instruction>(op)->mnemonic()) + "/" +
               std::string(op->id().name()) + " ";
    return out;
}

TEST_F(Driver, TransformerWalksAndSplices) {
    SmallFunction f;
    auto next = BasicBlock::create("next", f.function);
    f.body->addSubordinateBlock(next);
    auto one = ConstantAtomicValue::createFloatConstant(1.f, f.module);
    auto x = InstructionBuilder::createUnary(Instruction::Assign, makeFloatType(), one, "x", f.entry);
    InstructionBuilder::createNAry(Instruction::Return, makeVoidType(), {}, "r", next);
    f.body->propagateParentBlockPointers(nullptr);
    // The entry block was given no jump by hand. Solidification supplies the jump to next, which
    // injectBeforeControlFlow needs as its anchor, and leaves "SCF" in the profile.
    f.module->performControlFlowSolidification();
    // With the uses cleared, the count checked after the transform can only come from a
    // recomputation.
    IRTestAccess::clearUses(*x);

    Recorder recorder;
    recorder.hook = [&](Recorder& r, const std::shared_ptr<BasicBlock>& block) {
        if (block != f.entry) return;
        // Only a value that stands in a block has one to be found: x gives the entry block,
        // whereas the constant and the argument give null.
        EXPECT_EQ(r.findBasicBlockForValue(x), f.entry);
        EXPECT_EQ(r.findBasicBlockForValue(one), nullptr);
        EXPECT_EQ(r.findBasicBlockForValue(Argument::create("a", makeFloatType(), EvqFunctionParameterIn, f.function)),
                  nullptr);
        // Both injections name x as their anchor and each goes directly behind it, so the later
        // one ends up in front: x, n2, n1.
        r.injectAfterValue(r.createInstruction(Instruction::Negate, IRTestAccess::identifier("f", "n1", -1),
                                               makeFloatType(), {x}),
                           x, block);
        r.injectAfterValue(r.createInstruction(Instruction::Negate, IRTestAccess::identifier("f", "n2", -1),
                                               makeFloatType(), {x}),
                           x, block);
        r.injectBeforeControlFlow(r.createInstruction(Instruction::Negate, IRTestAccess::identifier("f", "last", -1),
                                                      makeFloatType(), {x}),
                                  block);
        // Instructions collected here end up at the very start of the entry block, ahead of x,
        // although they are added after the other injections.
        r.entryBlockPrologue_.push_back(
            r.createInstruction(Instruction::AllocNonSSA, IRTestAccess::identifier("f", "v", -1), makeFloatType(), {}));
        // A constant is no operation of the block, so it cannot serve as an anchor. The
        // instruction z is not placed and does not appear in the listing below.
        EXPECT_EQ(failureOf([&] {
                      r.injectAfterValue(r.createInstruction(Instruction::Negate, IRTestAccess::identifier("f", "z", -1),
                                                             makeFloatType(), {x}),
                                         one, block);
                  }),
                  "Value to inject after not found in block");
    };
    recorder.transform(f.module);
    EXPECT_EQ(recorder.visited, "entry next ");
    EXPECT_EQ(mnemonics(f.entry), "allocNonSSA/v assign/x neg/n2 neg/n1 neg/last jump/_anonJump%A ");
    EXPECT_EQ(f.module->transformationProfile(), "SCF REC");
    // The three uses are the operands of n1, n2 and last.
    EXPECT_EQ(x->numUses(), 3u) << "uses are recomputed after the transform";

    Recorder failing;
    failing.hook = [&](Recorder& r, const std::shared_ptr<BasicBlock>& block) {
        if (block != next) return;
        r.injectBeforeControlFlow(
            r.createInstruction(Instruction::Negate, IRTestAccess::identifier("f", "w", -1), makeFloatType(), {x}), block);
    };
    EXPECT_EQ(failureOf([&] { failing.transform(f.module); }), "Block did not end with a control flow operation")
        << "a block ending in ret has no control transfer to stand before";

    // The block is not part of the function's body, so the walk does not visit it; it only serves
    // as the target of the injection. It holds x twice, and meeting the anchor a second time after
    // the injection has been made is the failure expected.
    auto twice = BasicBlock::create("twice", f.function);
    IRTestAccess::addOperation(twice, x);
    IRTestAccess::addOperation(twice, x);
    Recorder doubled;
    doubled.hook = [&](Recorder& r, const std::shared_ptr<BasicBlock>& block) {
        if (block != f.entry) return;
        EXPECT_EQ(failureOf([&] {
                      r.injectAfterValue(r.createInstruction(Instruction::Negate, IRTestAccess::identifier("f", "d", -1),
                                                             makeFloatType(), {x}),
                                         x, twice);
                  }),
                  "!injected");
    };
    doubled.transform(f.module);

    // A module without functions can still be transformed, and the profile records the pass all
    // the same.
    auto empty = Module::create(Module::ImagePerPixel, "e");
    PhiRemover::create()->transform(empty);
    EXPECT_EQ(empty->transformationProfile(), "PHIREMOVAL");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
