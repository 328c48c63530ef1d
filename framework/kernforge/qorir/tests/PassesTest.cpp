// The IR passes on small functions written as IR text: dead code, dead stores, dead
// allocations, assignment path reduction and phi removal, each with the cases that tell them
// apart.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/AssignmentPathReduction.h"
#include "framework/kernforge/qorir/DeadAllocationElimination.h"
#include "framework/kernforge/qorir/DeadCodeElimination.h"
#include "framework/kernforge/qorir/DeadStoreElimination.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/InstructionBuilder.h"
#include "framework/kernforge/qorir/OptimizationCoordinator.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/PhiRemover.h"
#include "framework/kernforge/qorir/TypeValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/utils/SerializationContext.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::textOf;

// The identifier without its scope.
std::string nm(const Identifier& id) {
    // A versioned identifier gives "x-0", an unversioned one such as the global g just "g".
    return std::string(id.name()) + (id.isVersioned() ? "-" + std::to_string(id.version()) : "");
}

// A module read from text; "INTOSSA" in its profile has the reader compute the uses.
struct Text {
    // Wraps the given functions and globals in the fixed frame of a module, so a test spells out
    // only what it is about. The globals are optional, and several functions can be passed by
    // joining the results of fn.
    explicit Text(const std::string& functions, const std::string& globals = "") {
        std::istringstream is("module_2d_per_pixel m transformations INTOSSA end_transformations globals " + globals +
                              " end_globals functions " + functions + " end_functions end_module_2d_per_pixel");
        module = Module::deserialize(is);
    }
    // Gives null for an unknown name. The helpers below use the result unchecked, so they must be
    // asked only for functions that exist.
    std::shared_ptr<Function> function(const char* name) const {
        for (const auto& f : module->functions())
            if (f->name() == name) return f;
        return nullptr;
    }
    std::shared_ptr<Function> f() const { return function("f"); }
    // Collects the blocks anew on each call, so it shows the function as it stands after the
    // passes run so far. As with function, a name that is not there gives null.
    std::shared_ptr<BasicBlock> block(const char* name, const char* functionName = "f") const {
        Function::BasicBlocks blocks;
        function(functionName)->calculateBasicBlockVector(blocks);
        for (const auto& b : blocks)
            if (b->name() == name) return b;
        return nullptr;
    }
    // The operations of a block as "mnemonic:name" (phi functions "phi:name"), and for stores
    // and loads their operands' names.
    std::string ops(const char* blockName, const char* functionName = "f") const {
        std::string out;
        // Operands are shown for stores, loads, add and neg only; other instructions appear with
        // mnemonic and name, as in "assign:z-0". An expectation on such an instruction therefore
        // says nothing about its operands.
        for (const auto& op : block(blockName, functionName)->operations()) {
            if (!out.empty()) out += " ";
            if (auto i = std::dynamic_pointer_cast<Instruction>(op)) {
                out += std::string(i->mnemonic());
                // Void instructions are listed by mnemonic alone, which keeps generated names such
                // as those of jumps out of the expectations.
                if (!i->type()->isVoid()) out += ":" + nm(i->id());
                if (i->opcode() == Instruction::MoveToNonSSA || i->opcode() == Instruction::MoveToSSA ||
                    i->opcode() == Instruction::Add || i->opcode() == Instruction::Negate) {
                    out += "(";
                    for (std::size_t k = 0; k < i->arity(); ++k)
                        out += (k ? "," : "") + nm(i->operand(k)->id());
                    out += ")";
                }
            } else {
                out += "phi:" + nm(op->id());
            }
        }
        return out;
    }
    // A single run on f, outside any coordinator: nothing is repeated and the helper does not
    // recompute uses, so tests that need fresh counts call calculateUses themselves.
    uint32_t run(const std::shared_ptr<Optimization>& pass) const { return pass->runOptimization(f()); }
    std::shared_ptr<Module> module;
};

// A function f(in float a, in float b, in float c) around the given body.
std::string fn(const std::string& body, const std::string& name = "f",
               const std::string& parameters = "in float a-0, in float b-0, in float c-0") {
    // The name and the parameter list can be replaced for callees. The trailing space lets several
    // functions be joined into one text.
    return "function void " + name + "(" + parameters + ") body " + body + " end_body end_function ";
}

class Passes : public test::IRTest {};

TEST_F(Passes, EmptyBlocksChangeNothing) {
    Text t(fn("basic_block e !! outlets(n) end_basic_block basic_block n !! inlets(e) end_basic_block"));
    // The conversions are spelled out because a braced list in a range-based for needs elements of
    // one type.
    for (const std::shared_ptr<Optimization>& pass :
         {std::shared_ptr<Optimization>(DeadCodeElimination::create()), std::shared_ptr<Optimization>(DeadStoreElimination::create()),
          std::shared_ptr<Optimization>(DeadAllocationElimination::create()),
          std::shared_ptr<Optimization>(AssignmentPathReduction::create())})
        EXPECT_EQ(t.run(pass), 0u) << pass->signature();
    EXPECT_EQ(DeadCodeElimination::create()->signature(), "DCE");
    EXPECT_EQ(DeadStoreElimination::create()->signature(), "DSE");
    EXPECT_EQ(DeadAllocationElimination::create()->signature(), "DAE");
    EXPECT_EQ(AssignmentPathReduction::create()->signature(), "APR");
}

TEST_F(Passes, DeadCodeGoesOneLinkPerRun) {
    // In the first run t2, u, v and w have no readers and go. t1 is read by t2, so it is still
    // counted as used and has to wait for a later run.
    Text t(fn("basic_block e !! outlets(n) t1-0 = add a-0, b-0 : float t2-0 = mul t1-0, c-0 : float jump block(n) : void "
              "end_basic_block "
              "basic_block n !! inlets(e) outlets(x) u-0 = neg a-0 : float v-0 = phi edge(a-0, e) : float "
              "jump block(x) : void end_basic_block "
              "basic_block x !! inlets(n) w-0 = neg a-0 : float ret : void end_basic_block"));
    auto dce = DeadCodeElimination::create();
    // The result tells that something changed, not how much: four operations are dropped here.
    EXPECT_EQ(t.run(dce), 1u) << "one change count for three blocks";
    EXPECT_EQ(t.ops("e"), "add:t1-0(a-0,b-0) jump");
    EXPECT_EQ(t.ops("n"), "jump") << "a phi function nobody uses goes too";
    EXPECT_EQ(t.ops("x"), "ret");
    EXPECT_EQ(t.run(dce), 0u) << "t1 still counts the use by the dropped t2";
    // Only this removes the use that the dropped t2 had recorded on t1. Without it the pass would
    // go on reporting no change while t1 stayed in the block.
    t.module->calculateUses();
    EXPECT_EQ(t.run(dce), 1u);
    EXPECT_EQ(t.ops("e"), "jump");
    t.module->calculateUses();
    EXPECT_EQ(t.run(dce), 0u);
}

// What the pass leaves when it runs until it changes nothing (the uses recomputed between runs)
// is known before the first run: a dead chain goes whole, phi functions that use one another in
// a cycle stay though nothing else reads them, a value read by a store stays with what it reads,
// a call with effects stays and a pure call's unread result goes.
TEST_F(Passes, KeptOperationsAreWhatDeadCodeLeavesWhenRunUntilDone) {
    // The block e holds a dead chain (t1, t2), a value needed only in another block (s) and two
    // calls with unread results, one of a pure function and one of a function that stores into g.
    // The blocks h and l form a loop in which x1 and x2 use each other, as do y1 and y2 through a
    // neg.
    Text t(fn("basic_block e r-0 = mul v-0, v-0 : float ret r-0 : float end_basic_block", "pure", "in float v-0") +
               fn("basic_block e moveToNonSSA v-0, g : void ret v-0 : float end_basic_block", "writesGlobal",
                  "in float v-0") +
               fn("basic_block e !! outlets(h) t1-0 = add a-0, b-0 : float t2-0 = mul t1-0, c-0 : float "
                  "s-0 = add a-0, c-0 : float p-0 = call function(pure), a-0 : float "
                  "w-0 = call function(writesGlobal), a-0 : float jump block(h) : void end_basic_block "
                  "basic_block h !! inlets(e, l) outlets(l, x) x1-0 = phi edge(a-0, e), edge(x2-0, l) : float "
                  "y1-0 = phi edge(b-0, e), edge(y2-0, l) : float jump block(l) : void end_basic_block "
                  "basic_block l !! inlets(h) outlets(h) x2-0 = phi edge(x1-0, h) : float "
                  "y2-0 = neg y1-0 : float d-0 = neg x2-0 : float jump block(h) : void end_basic_block "
                  "basic_block x !! inlets(h) u-0 = neg s-0 : float moveToNonSSA u-0, g : void "
                  "ret : void end_basic_block"),
           "global parameter float g");
    Function::BasicBlocks blocks;
    t.f()->calculateBasicBlockVector(blocks);
    // The answer has one row per block and one entry per operation, in the order of the blocks and
    // their operations. It must be taken before the first run, while the positions still match the
    // unreduced blocks.
    const auto kept = DeadCodeElimination::keptOperations(blocks);
    std::vector<std::string> expected;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // Operations are identified by address, turned into text. This shows that the surviving
        // operations are the same objects and in the same order, and the text can be compared
        // after dropped operations are gone.
        std::string names;
        const auto& operations = blocks[b]->operations();
        ASSERT_EQ(kept[b].size(), operations.size());
        for (std::size_t k = 0; k < operations.size(); ++k)
            if (kept[b][k]) names += std::to_string(reinterpret_cast<std::uintptr_t>(operations[k].get())) + " ";
        expected.push_back(names);
    }
    auto dce = DeadCodeElimination::create();
    int runs = 0;
    // This repeats what the prediction claims to foresee: run, recompute the uses, and run again
    // until nothing changes. Without the recomputation the loop would end with t1 still in place.
    while (t.run(dce) != 0) {
        t.module->calculateUses();
        ++runs;
    }
    EXPECT_GE(runs, 2) << "the dead chain goes one link per run";
    // The vector holds the same blocks that the pass has been changing, so their operations can be
    // read again here without collecting the blocks anew.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        std::string names;
        for (const auto& operation : blocks[b]->operations())
            names += std::to_string(reinterpret_cast<std::uintptr_t>(operation.get())) + " ";
        EXPECT_EQ(names, expected[b]) << blocks[b]->name();
    }
    // s stays because u in block x reads it and a store reads u. The call of pure goes with its
    // unread result, while w stays for the store inside its callee.
    EXPECT_EQ(t.ops("e"), "add:s-0(a-0,c-0) call:w-0 jump");
    EXPECT_EQ(t.ops("h"), "phi:x1-0 phi:y1-0 jump") << "phi functions in a cycle stay";
    // d was the only reader of x2 outside the cycle and has gone, yet x1 and x2 still count a use
    // from each other, and so do y1 and y2.
    EXPECT_EQ(t.ops("l"), "phi:x2-0 neg:y2-0(y1-0) jump");
    EXPECT_EQ(t.ops("x"), "neg:u-0(s-0) moveToNonSSA(u-0,g) ret");
}

TEST_F(Passes, DeadCodeAndCalls) {
    // Each callee stands for one case: no effect at all, a store into an out parameter, a store
    // into a global, a discard, a discard reached through another call, an out argument that is
    // the callee's own local, and a function that calls itself.
    const std::string helpers =
        fn("basic_block e r-0 = mul v-0, v-0 : float ret r-0 : float end_basic_block", "pure", "in float v-0") +
        fn("basic_block e moveToNonSSA v-0, w-0 : void ret v-0 : float end_basic_block", "writesOut",
           "in float v-0, out float w-0") +
        fn("basic_block e moveToNonSSA v-0, g : void ret v-0 : float end_basic_block", "writesGlobal", "in float v-0") +
        fn("basic_block e discard : void ret v-0 : float end_basic_block", "discards", "in float v-0") +
        fn("basic_block e r-0 = call function(discards), v-0 : float ret v-0 : float end_basic_block", "callsDiscard",
           "in float v-0") +
        fn("basic_block e k-0 = allocNonSSA type(float) : float "
           "r-0 = call function(writesOut), v-0, k-0 : float ret v-0 : float end_basic_block",
           "writesOwnLocal", "in float v-0") +
        fn("basic_block e r-0 = call function(recursive), v-0 : float ret v-0 : float end_basic_block", "recursive",
           "in float v-0");
    Text t(helpers +
           fn("basic_block e "
              "p-0 = call function(pure), a-0 : float "
              "call function(pure), a-0 : void "
              "o-0 = call function(writesOut), a-0, b-0 : float "
              "g-0 = call function(writesGlobal), a-0 : float "
              "d-0 = call function(callsDiscard), a-0 : float "
              "l-0 = call function(writesOwnLocal), a-0 : float "
              "r-0 = call function(recursive), a-0 : float "
              "ret : void end_basic_block"),
           "global parameter float g");
    EXPECT_EQ(t.run(DeadCodeElimination::create()), 1u);
    // The call whose only effect is its result goes; the void call stays; calls whose callee
    // writes an out argument, a module global, or (through another call) discards stay.
    EXPECT_EQ(t.ops("e"), "call call:o-0 call:g-0 call:d-0 ret");
}

// The IR text of the module with every value's use count.
std::string withUses(const Module& module) {
    // The flag is what puts the counts into the text, as in "g !! uses(1)". Two equal texts thus
    // mean equal code and equal counts.
    auto context = SerializationContext::create();
    context->setFlag(8, true);
    std::ostringstream os;
    module.serialize(os, context);
    return os.str();
}

// Through a coordinator, as the CPU back end runs them: the calls keep or lose their place as
// when the pass runs alone, and after the run every use list (the globals' too) is what a
// recomputation over the whole module gives, though only the changed function's were recomputed
// between runs.
TEST_F(Passes, ACoordinatorRunKeepsCallsWithEffectsAndLeavesExactUses) {
    const std::string helpers =
        fn("basic_block e r-0 = mul v-0, v-0 : float ret r-0 : float end_basic_block", "pure", "in float v-0") +
        fn("basic_block e moveToNonSSA v-0, g : void ret v-0 : float end_basic_block", "writesGlobal", "in float v-0") +
        fn("basic_block e r-0 = call function(writesGlobal), v-0 : float ret v-0 : float end_basic_block",
           "callsWriter", "in float v-0") +
        fn("basic_block e r-0 = call function(pure), v-0 : float ret v-0 : float end_basic_block", "callsPure",
           "in float v-0") +
        fn("basic_block e k-0 = moveToSSA g : float ret : void end_basic_block", "readsGlobal", "");
    // The effect of w lies two calls deep, in the function that callsWriter calls. p has no effect
    // at any depth but is read by d, so it can go only after d has gone and the uses have been
    // recomputed.
    Text t(helpers +
           fn("basic_block e "
              "p-0 = call function(callsPure), a-0 : float "
              "w-0 = call function(callsWriter), a-0 : float "
              "d-0 = add p-0, a-0 : float "
              "m-0 = moveToSSA g : float "
              "ret : void end_basic_block"),
           "global parameter float g");
    auto coordinator = OptimizationCoordinator::create();
    coordinator->addRepeatUntilDoneOptimization(DeadCodeElimination::create());
    EXPECT_GT(coordinator->optimize(t.module), 0u);
    EXPECT_EQ(t.ops("e"), "call:w-0 ret") << "the dead chain goes link by link; the call with effects stays";
    // The pass runs on every function of the module, not just f: the unread load of g goes here as
    // well.
    EXPECT_EQ(t.ops("e", "readsGlobal"), "ret");
    EXPECT_EQ(t.module->callEffects(), nullptr) << "the summary lives as long as the run";
    // The text must be taken before calculateUses, which replaces the counts that the run left
    // behind and that are to be checked.
    const std::string afterTheRun = withUses(*t.module);
    t.module->calculateUses();
    EXPECT_EQ(afterTheRun, withUses(*t.module));
    // The global starts with three uses: the store in writesGlobal and the loads k and m. Both
    // loads are dropped in the run, so only the store remains. The global belongs to no function,
    // so its count shows that uses dropped in several functions were all accounted for.
    EXPECT_NE(afterTheRun.find("global parameter float g !! uses(1)"), std::string::npos) << afterTheRun;
}

// A pass that makes the function "pure" store into the global g once, as a pass of a
// coordinator other than the standard ones might.
class GivesPureAnEffect : public Optimization {
public:
    static std::shared_ptr<GivesPureAnEffect> create() { return adoptIRObject(QOR_NEW GivesPureAnEffect()); }
    uint32_t runOptimization(std::shared_ptr<Function> f) const override {
        // Functions other than "pure" are left alone and reported as unchanged. The flag limits
        // the change to once per pass object, even if the object is run again.
        if (done_ || f->name() != "pure") return 0;
        done_ = true;
        Function::BasicBlocks blocks;
        f->calculateBasicBlockVector(blocks);
        // Stores the function's first argument into g, so the module must have a global of that
        // name and the function at least one parameter.
        InstructionBuilder::createMoveToNonSSA(f->arguments().front(), f->parentModule()->lookupGlobal("g"),
                                               blocks.front());
        // Reporting the change matters: the coordinator learns from the result alone that the
        // function is no longer what it was.
        return 1;
    }
    QorString signature() const override { return "GIVE"; }

private:
    GivesPureAnEffect() = default;
    mutable bool done_ = false;
};

TEST_F(Passes, ACoordinatorSeesAPassGiveACallEffects) {
    Text t(fn("basic_block e r-0 = mul v-0, v-0 : float ret r-0 : float end_basic_block", "pure", "in float v-0") +
               fn("basic_block e p-0 = call function(pure), a-0 : float ret : void end_basic_block"),
           "global parameter float g");
    auto coordinator = OptimizationCoordinator::create();
    // The order of the entries is the point of the test. The result of p is unread, so dead code
    // elimination would drop the call if it still took the callee for the pure function it was at
    // the start.
    coordinator->addNonRepeatableOptimization(GivesPureAnEffect::create());
    coordinator->addRepeatUntilDoneOptimization(DeadCodeElimination::create());
    coordinator->optimize(t.module);
    EXPECT_EQ(t.ops("e"), "call:p-0 ret") << "the call now stores into g";
}

TEST_F(Passes, DeadAllocations) {
    // x is the target of a store and so has a use, though nothing ever loads it; y has none. Only
    // y is a dead allocation.
    Text t(fn("basic_block e "
              "x-0 = allocNonSSA type(float) : float y-0 = allocNonSSA type(float-2) : float-2 "
              "moveToNonSSA a-0, x-0 : void ret : void end_basic_block"));
    EXPECT_EQ(t.run(DeadCodeElimination::create()), 0u) << "allocations are not dead code";
    EXPECT_EQ(t.run(DeadAllocationElimination::create()), 1u);
    EXPECT_EQ(t.ops("e"), "allocNonSSA:x-0 moveToNonSSA(a-0,x-0) ret");
    EXPECT_EQ(t.run(DeadAllocationElimination::create()), 0u);
}

TEST_F(Passes, DeadStores) {
    // Three situations: the same store three times in a row, the same store twice with an
    // instruction in between, and two different values stored into x one after the other.
    Text t(fn("basic_block e x-0 = allocNonSSA type(float) : float y-0 = allocNonSSA type(float) : float "
              "moveToNonSSA a-0, x-0 : void moveToNonSSA a-0, x-0 : void moveToNonSSA a-0, x-0 : void "
              "moveToNonSSA a-0, y-0 : void n-0 = neg a-0 : float moveToNonSSA a-0, y-0 : void "
              "moveToNonSSA b-0, x-0 : void moveToNonSSA c-0, x-0 : void ret : void end_basic_block"));
    // Only the first situation changes, from three stores to one. The neg between the two stores
    // into y is enough to keep both, and the store of b stays although c replaces it at once,
    // because the values differ.
    EXPECT_EQ(t.run(DeadStoreElimination::create()), 1u);
    EXPECT_EQ(t.ops("e"),
              "allocNonSSA:x-0 allocNonSSA:y-0 moveToNonSSA(a-0,x-0) moveToNonSSA(a-0,y-0) neg:n-0(a-0) "
              "moveToNonSSA(a-0,y-0) moveToNonSSA(b-0,x-0) moveToNonSSA(c-0,x-0) ret");
    // The whole row of equal stores was reduced in a single run, so nothing is left for a second
    // one.
    EXPECT_EQ(t.run(DeadStoreElimination::create()), 0u);
}

TEST_F(Passes, AssignmentPathReduction) {
    // An assignment is replaced by a copy of the operation that defines its source. Here x, v and
    // pa qualify. The others each fail on one point: s has a second reader besides z, a is an
    // argument, the source of k is a constant, m is a load of a writable global, and o is defined
    // in another block than far.
    Text t(fn("basic_block e !! outlets(n) "
              "t-0 = add a-0, b-0 : float x-0 = assign t-0 : float y-0 = neg x-0 : float "
              "s-0 = add a-0, c-0 : float z-0 = assign s-0 : float w-0 = neg s-0 : float o-0 = neg a-0 : float "
              "q-0 = assign a-0 : float k-0 = assign const(float, 1) : float "
              "m-0 = moveToSSA g : float mm-0 = assign m-0 : float "
              "jump block(n) : void end_basic_block "
              "basic_block n !! inlets(e) "
              "far-0 = assign o-0 : float u-0 = add a-0, a-0 : float v-0 = assign u-0 : float "
              "ph-0 = phi edge(a-0, e), edge(b-0, e) : float pa-0 = assign ph-0 : float uses-0 = neg pa-0 : float "
              "ret : void end_basic_block"),
           "global dependent float g");
    // Fetched before the run so that the check further down looks at the same instruction object,
    // whose operand has to be redirected from the old assignment to its replacement.
    auto y = t.block("e")->operations()[2];
    EXPECT_EQ(t.run(AssignmentPathReduction::create()), 1u) << "reductions in two blocks count as one change";
    EXPECT_EQ(t.ops("e"),
              "add:t-0(a-0,b-0) add:x-0(a-0,b-0) neg:y-0(x-0) add:s-0(a-0,c-0) assign:z-0 neg:w-0(s-0) neg:o-0(a-0) assign:q-0 "
              "assign:k-0 moveToSSA:m-0(g) assign:mm-0 jump");
    // Position 1 is where the assignment stood: the replacement takes its place and keeps the name
    // x-0.
    auto x = std::dynamic_pointer_cast<Instruction>(t.block("e")->operations()[1]);
    EXPECT_EQ(std::dynamic_pointer_cast<Instruction>(y)->operand(0), x) << "the assignment's user uses the new value";
    EXPECT_EQ(x->numUses(), 1u);
    // The pass leaves t where it is. Removing it is work for dead code elimination.
    EXPECT_EQ(t.block("e")->operations()[0]->numUses(), 0u) << "the old definition is left without uses";
    EXPECT_EQ(t.ops("n"), "assign:far-0 add:u-0(a-0,a-0) add:v-0(a-0,a-0) phi:ph-0 phi:pa-0 neg:uses-0(pa-0) ret")
        << "a source in another block stays";
    // The copied phi function must carry over both edges with their source blocks and values, as
    // well as the type; the second edge stands for them here.
    auto pa = std::dynamic_pointer_cast<PhiFunction>(t.block("n")->operations()[4]);
    ASSERT_TRUE(pa);
    ASSERT_EQ(pa->edges().size(), 2u);
    EXPECT_EQ(pa->edges()[1]->sourcePath(), t.block("e"));
    EXPECT_EQ(nm(pa->edges()[1]->sourceValue()->id()), "b-0");
    EXPECT_TRUE(*pa->type() == *makeFloatType());
    // The replacements are no longer assignments, so there is nothing for another run to reduce.
    EXPECT_EQ(t.run(AssignmentPathReduction::create()), 0u) << "the copies are gone";
}

TEST_F(Passes, CallsMoveOnlyWithoutEffects) {
    Text t(fn("basic_block e r-0 = mul v-0, v-0 : float ret r-0 : float end_basic_block", "pure", "in float v-0") +
           fn("basic_block e moveToNonSSA v-0, g : void ret v-0 : float end_basic_block", "store", "in float v-0") +
           fn("basic_block e "
              "p-0 = call function(pure), a-0 : float x-0 = assign p-0 : float "
              "q-0 = call function(pure), g : float y-0 = assign q-0 : float "
              "s-0 = call function(store), a-0 : float z-0 = assign s-0 : float "
              "ret : void end_basic_block"),
           "global dependent float g");
    // x becomes a call of pure in its own right, and p stays behind with no reader left. This is
    // harmless only because a further call of pure changes nothing but its own result.
    EXPECT_EQ(t.run(AssignmentPathReduction::create()), 1u);
    // A call of a pure function moves; one with a writable global operand stays, and so does one
    // whose callee stores into a global: made anew, it would run twice, since dead-code
    // elimination keeps such calls.
    EXPECT_EQ(t.ops("e"), "call:p-0 call:x-0 call:q-0 assign:y-0 call:s-0 assign:z-0 ret");
}

TEST_F(Passes, PhiRemoval) {
    // entry defines x-0 and branches into a loop whose header merges x-0 and the body's x-2; a
    // second phi at the header takes the argument and itself.
    Text t(fn("basic_block entry !! outlets(head) x-0 = add a-0, b-0 : float jump block(head) : void end_basic_block "
              "basic_block head !! inlets(entry, body) outlets(body, done) "
              "x-1 = phi edge(x-0, entry), edge(x-2, body) : float "
              "y-1 = phi edge(a-0, entry), edge(x-1, body) : float "
              "t-0 = lt x-1, const(float, 3) : bool branch t-0, block(body), block(done) : void end_basic_block "
              "basic_block body !! inlets(head) outlets(head) x-2 = add x-1, y-1 : float jump block(head) : void "
              "end_basic_block "
              "basic_block done !! inlets(head) z-0 = neg x-1 : float ret : void end_basic_block"));
    // Each phi function is given a variable, allocated at the start of the entry block. For x-1
    // the values x-0 and x-2 are stored into _PHIx%A directly after their definitions, and the phi
    // function becomes a load of that variable. The argument a has no defining instruction, so its
    // store stands before the jump of the edge's source block, entry.
    PhiRemover::create()->transform(t.module);
    EXPECT_EQ(t.ops("entry"),
              "allocNonSSA:_PHIx%A-0 allocNonSSA:_PHIy%A-0 add:x-0(a-0,b-0) moveToNonSSA(x-0,_PHIx%A-0) "
              "moveToNonSSA(a-0,_PHIy%A-0) jump");
    // The loads take over the names x-1 and y-1 of the phi functions they replace, so the code
    // after them reads as before.
    EXPECT_EQ(t.ops("head"),
              "moveToSSA:x-1(_PHIx%A-0) moveToNonSSA(x-1,_PHIy%A-0) moveToSSA:y-1(_PHIy%A-0) lt:t-0 branch")
        << "the store of a phi edge value that is a phi follows its load";
    EXPECT_EQ(t.ops("body"), "add:x-2(x-1,y-1) moveToNonSSA(x-2,_PHIx%A-0) jump");
    EXPECT_EQ(t.ops("done"), "neg:z-0(x-1) ret");
    auto load = t.block("head")->operations()[0];
    // Compared by pointer: the reader in another block must use the load itself, not merely a
    // value with the same name.
    EXPECT_EQ(std::dynamic_pointer_cast<Instruction>(t.block("done")->operations()[0])->operand(0), load);
    EXPECT_EQ(load->numUses(), 4u) << "uses are recomputed: the lt, the body's add, the neg and y's store";
    EXPECT_EQ(t.module->transformationProfile(), "INTOSSA PHIREMOVAL");

    // A function without phi functions is left as it was.
    Text plain(fn("basic_block e x-0 = add a-0, b-0 : float ret : void end_basic_block"));
    const std::string before = textOf(*plain.module);
    PhiRemover::create()->transform(plain.module);
    // The expected text is the old one with " PHIREMOVAL" inserted right after "INTOSSA"; the 7 is
    // the length of that word. Everything else, the function included, must be unchanged to the
    // letter.
    EXPECT_EQ(textOf(*plain.module), before.substr(0, before.find("INTOSSA") + 7) + " PHIREMOVAL" +
                                         before.substr(before.find("INTOSSA") + 7));
}

TEST_F(Passes, PhiRemovalRefusals) {
    const struct {
        std::string edge, failure;
    } rows[] = {
        {"edge(_deadValue, e)", "!(dynamic_pointer_cast<DeadValue>(pEdgeValue))"},
    };
    for (const auto& row : rows) {
        // The edge under test is spliced into an otherwise ordinary pair of blocks, so the edge
        // value is the only thing that can be refused.
        const std::string body = "basic_block e !! outlets(n) jump block(n) : void end_basic_block "
                                 "basic_block n !! inlets(e) p-0 = phi " + row.edge + " : float ret : void end_basic_block";
        EXPECT_EQ(failureOf([&] {
                      Text t(fn(body), "global dependent float g");
                      PhiRemover::create()->transform(t.module);
                  }),
                  row.failure);
    }
    // A writable global as an edge value stands in no block and is not read-only.
    Text t(fn("basic_block e !! outlets(n) jump block(n) : void end_basic_block "
              "basic_block n !! inlets(e) p-0 = phi : float ret : void end_basic_block"),
           "global dependent float g");
    // The phi function is read with no edges at all, and the one under test is then added by hand
    // as an object.
    auto phi = std::dynamic_pointer_cast<PhiFunction>(t.block("n")->operations()[0]);
    phi->addEdge(PhiEdge::create(std::shared_ptr<Value>(t.module->globals()[0]), t.block("e"), t.f()));
    // The condition allows arguments and read-only variables as values without a defining block.
    // The global g is a variable but can be written, so neither half holds.
    EXPECT_EQ(failureOf([&] { PhiRemover::create()->transform(t.module); }),
              "pArg || (pVar && (pVar->mutability() == VariableValue::Read))");
}

}  // namespace
}  // namespace Qor::Kernforge::ir

namespace Qor::Kernforge::ir {
namespace {

// The second form of the conversion, run on every phi function as it is met, without the
// substitution of the pass's own flow.
class SecondForm : public PhiRemover {
public:
    SecondForm() = default;
    void transformBasicBlock(std::shared_ptr<BasicBlock> block) override {
        for (const auto& operation : block->operations())
            if (auto phi = std::dynamic_pointer_cast<PhiFunction>(operation)) {
                // The converted phi function stays in the block and the returned load is not
                // inserted anywhere, so the load is kept in a list for the test to look at.
                auto load = transformPhiFunctionIntoStoresAndALoad(phi);
                loads.push_back(load);
                // Operand 0 of the load is the variable made for the phi function. Its uses are
                // read at once, before the end of the transform recomputes them, to show that the
                // conversion records them itself. With several phi functions the value of the last
                // one remains.
                usesOfVariable = load->operand(0)->numUses();
            }
    }
    // Goes straight to the base Transformer and so passes over PhiRemover's own work at the end of
    // a function, which belongs to the flow this class leaves out.
    void performEndOfFunctionWork() override { Transformer::performEndOfFunctionWork(); }
    ValueVector loads;
    uint64_t usesOfVariable = 0;
};

TEST_F(Passes, PhiConversionOnItsOwn) {
    // The loop is a single block: head is its own predecessor, and x-2, defined after the phi
    // function, comes back to it over the second edge. The phi function thus takes one value from
    // another block and one from its own.
    Text t(fn("basic_block entry !! outlets(head) x-0 = add a-0, b-0 : float jump block(head) : void end_basic_block "
              "basic_block head !! inlets(entry, head) outlets(head) x-1 = phi edge(x-0, entry), edge(x-2, head) : float "
              "x-2 = add x-1, x-1 : float jump block(head) : void end_basic_block"));
    SecondForm second;
    second.transform(t.module);
    ASSERT_EQ(second.loads.size(), 1u);
    auto load = std::dynamic_pointer_cast<Instruction>(second.loads[0]);
    EXPECT_EQ(nm(load->id()), "x-1");
    EXPECT_EQ(second.usesOfVariable, 3u) << "two stores and the load, recorded at once";
    // The allocation reaches the entry block through the base class's work, and the store of x-0
    // follows its definition as in the pass's own flow.
    EXPECT_EQ(t.ops("entry"), "allocNonSSA:_PHIx%A-0 add:x-0(a-0,b-0) moveToNonSSA(x-0,_PHIx%A-0) jump");
    EXPECT_EQ(t.ops("head"), "phi:x-1 add:x-2(x-1,x-1) moveToNonSSA(x-2,_PHIx%A-0) jump")
        << "the load is placed nowhere and the phi function stays";
    auto x2 = std::dynamic_pointer_cast<Instruction>(t.block("head")->operations()[1]);
    // This holds even though the phi function is still listed in the block: its readers have been
    // redirected, but it has not been removed.
    EXPECT_EQ(x2->operand(0), load) << "the phi function's users were sent to the load";

    // The edge value is an argument, which no block defines. The pass's own flow accepts one and
    // stores it before the jump, as the test of phi removal shows, but this form needs a defining
    // block and refuses.
    Text arguments(fn("basic_block entry !! outlets(head) jump block(head) : void end_basic_block "
                      "basic_block head !! inlets(entry) x-1 = phi edge(a-0, entry) : float ret : void end_basic_block"));
    SecondForm refused;
    EXPECT_EQ(failureOf([&] { refused.transform(arguments.module); }), "pValueDefinitionBlock");
}

}  // namespace
}  // namespace Qor::Kernforge::ir
