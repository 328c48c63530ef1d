// Kernels compiled from text through the public front end (which also rewrites each continue of
// a for loop to run the loop's step first) and converted into IR modules: conditionals,
// selections, loops and jumps, returns, calls with the stores and reloads around them, built-in
// functions, pixel queries and sampling, each against a hand-checked IR text; every module then
// goes into SSA form, and converting a kernel twice gives the same text. Also the order of the
// moves around a call, the indirect sampling functions and the refusals. Every test checks that
// it leaves no framework memory behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/MaterialKernel.h"
#include "framework/kernforge/MaterialKernelFrontEndCompiler.h"
#include "framework/kernforge/VertexKernel.h"
#include "framework/kernforge/VertexKernelFrontEndCompiler.h"
#include "framework/kernforge/backend_utils/KernelData.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/common/ConstUnion.h"
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::functionLines;
using test::readBack;
using test::textOf;

// The three declarations that stand in front of a case's functions. Their kinds decide what the
// expected texts show: dst is written, so it is loaded as _LD_dst at the entry and stored back at
// the exit, while amount is only read and appears under its own name without a move. The text has
// three lines, so changing it shifts the kernel lines that OperationsCarryTheLineOfTheirStatement
// expects.
const char* const kHeader = "input image4 src;\noutput pixel4 dst;\nparameter float amount;\n";

// The first aggregate with the operator, depth first in child order.
std::shared_ptr<ParseTreeAggregate> findAggregate(const ParseTreeNodePtr& node, BasicOperator op) {
    // The child lists below may hold a null, for instance where an if has no else. Handling null
    // here lets each branch list its children without testing them one by one.
    if (!node) return nullptr;
    std::vector<ParseTreeNodePtr> children;
    if (auto aggregate = getAsAggregate(node)) {
        // The node is tested before its children, so of two nested calls with the same operator
        // the outer one is returned. The pointer shares the node in the tree, so a caller that
        // renames it, changes its operator or replaces an argument changes what a later conversion
        // sees.
        if (aggregate->getOp() == op) return aggregate;
        children = aggregate->getSequence();
    } else if (auto binary = getAsBinary(node)) {
        // In a statement such as dst = sampleLinear(src, outCoord()) the call is an operand of the
        // assignment, so the search has to go through operand nodes and not only through statement
        // lists. The left operand is searched first.
        children = {binary->getLeft(), binary->getRight()};
    } else if (auto unary = getAsUnary(node)) {
        children = {unary->getOperand()};
    } else if (auto selection = getAsSelection(node)) {
        // Condition, true block and false block are searched in the order in which they are
        // written, so the earliest match in the source is the one returned.
        children = {selection->getCondition(), selection->getTrueBlock(), selection->getFalseBlock()};
    } else if (auto loop = getAsLoop(node)) {
        // The terminal is the step of a for loop. It is searched after the body, which is the
        // order of running and not of writing: in the text the step stands before the body.
        children = {loop->test, loop->body, loop->terminal};
    } else if (auto branch = getAsBranch(node)) {
        children = {branch->expression};
    }
    // A node of any other kind, such as a symbol or a constant, leaves the list empty and so ends
    // this path of the recursion. The first hit is passed straight up, and later siblings are not
    // visited.
    for (const auto& child : children)
        if (auto found = findAggregate(child, op)) return found;
    // Reached when neither this node nor anything below it matches. The refusal cases dereference
    // the result directly, so the operator they name must be present in their kernel text.
    return nullptr;
}

// The first loop, depth first in child order.
std::shared_ptr<ParseTreeLoop> findLoop(const ParseTreeNodePtr& node) {
    if (!node) return nullptr;
    // The loop is returned without looking inside it, so of nested loops the outer one is found.
    if (auto loop = getAsLoop(node)) return loop;
    std::vector<ParseTreeNodePtr> children;
    // Only statement lists and the blocks of a selection are entered, because a loop is a
    // statement and cannot stand inside an expression. A node that is neither kind leaves the list
    // empty and the search below it ends with null.
    if (auto aggregate = getAsAggregate(node)) children = aggregate->getSequence();
    if (auto selection = getAsSelection(node)) children = {selection->getTrueBlock(), selection->getFalseBlock()};
    for (const auto& child : children)
        if (auto found = findLoop(child)) return found;
    return nullptr;
}

// A constant of `count` floats (or ints) of the value 1.
ParseTreeTypedPtr constantVector(TBasicType type, int count) {
    auto values = createConstUnionArray(count);
    for (int i = 0; i < count; ++i) {
        // The setter has to agree with the type given to TType below. Ints are set for EbtInt
        // alone and any other type gets floats: constantVector(EbtFloat, 3) holds three 1.0f,
        // constantVector(EbtInt, 2) holds two integer ones.
        if (type == EbtInt)
            (*values)[std::size_t(i)].setIConst(1);
        else
            (*values)[std::size_t(i)].setFConst(1.0f);
    }
    // The count serves both as the length of the value array and as the vector size of the type,
    // so the two cannot disagree. The refusal cases depend on this size and on the element type,
    // not on the values.
    return ParseTreeConstantUnion::create(values, TType(type, EvqConst, count, false, false));
}

// The fixture of all tests here. Its static helpers cover the usual path: compiled turns kernel
// text into a valid kernel or null, converted turns that kernel into a module and makes the checks
// that hold for any module, and withPerPixelVariable prepares kernel data that a single compiled
// kernel would not have. Around them the constructor and destructor compare the number of live
// framework blocks, so a test must let go of everything it made before it ends.
class KernelModules : public Kernforge::fetest::InitializedLibraryTest {
protected:
    // The base class is constructed before this member is set, so whatever its constructor
    // allocates already counts in the baseline and is not reported as left behind.
    KernelModules() : liveBefore_(Memory::liveBlocks()) {}
    // googletest destroys the fixture after the test body has returned, so the kernels, modules
    // and converters held in the body's locals are gone by now. It also runs before the base
    // destructor, so the library state that the base keeps is still there, as it was when the
    // baseline was taken.
    ~KernelModules() override { EXPECT_EQ(Memory::liveBlocks(), liveBefore_) << "framework memory left behind"; }

    // The one kernel of the body, compiled by the public image-kernel front end.
    static std::shared_ptr<Kernel> compiled(const std::string& body) {
        // The compiler object is a temporary that is gone at the end of this statement, so the
        // returned kernels must live on without it. The kernel is named K, the name that tests
        // calling the longer generateIRFromParseTree overload pass again.
        auto kernels = KernelFrontEndCompiler(Kernforge::fetest::imageKernelText("K", body), nullptr, {}).kernels();
        EXPECT_EQ(kernels.size(), 1u);
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // by the EXPECT above and the function then returns null. The callers stop their test with
        // ASSERT_TRUE on the result. Without this return, kernels[0] would be read from an empty
        // list.
        if (kernels.size() != 1) return nullptr;
        // On failure the diagnostics of the front end are printed, so a mistake in a case's kernel
        // text shows up as its error message and not only as a null kernel.
        EXPECT_TRUE(kernels[0]->isValid())
            << ::testing::PrintToString(Kernforge::fetest::printed(kernels[0]->errorsAndWarnings()));
        // An invalid kernel is turned into null, so no test goes on to convert a kernel that has
        // errors.
        return kernels[0]->isValid() ? kernels[0] : nullptr;
    }
    // The kernel's module of that kind; the converter keeps nothing, and the text reads back.
    static std::shared_ptr<Module> converted(const std::shared_ptr<Kernel>& kernel, Module::Type type) {
        // A fresh converter for each call, so nothing can carry over from one conversion to the
        // next. A test that converts the same kernel twice therefore compares two independent
        // runs.
        FrontEndToIRConverter converter;
        auto module = converter.generateIRFromParseTree(kernel, type);
        // The converter must have given its module up by the time it returns. Refusals makes the
        // same check for the path where the conversion throws.
        EXPECT_FALSE(converter.holdsModule());
        // One owner means that the local variable holds the only shared pointer. A count of 2
        // would mean that the converter, or an object inside the module that points back to it
        // with an owning pointer, still holds it; such a cycle would also show up as live memory
        // at the end of the test.
        EXPECT_EQ(module.use_count(), 1) << "the converter keeps no reference";
        // The text is written, read into a module and written again, and both texts must be equal.
        // This covers the whole module, including functions that a test does not compare with an
        // expected text.
        EXPECT_EQ(readBack(textOf(*module)), textOf(*module));
        return module;
    }
    // The kernel data of the kernel with the dependent `name` listed as a mutable per-pixel
    // variable instead (as kernels joined into one list the outputs of the earlier ones), over
    // the given function tree.
    static std::shared_ptr<KernelData> withPerPixelVariable(const std::shared_ptr<Kernel>& kernel,
                                                            const std::string& name, const ParseTreeNodePtr& tree) {
        // The lists are taken from the kernel's own data and rearranged into a new object, so the
        // kernel keeps its data unchanged and can still be converted in the ordinary way.
        const auto old = kernel->pKernelData();
        KernelData::ParameterList mutables, dependents;
        // Each dependent goes to exactly one of the two lists, in its original order. With
        // dependents d and t and the name t, mutables gets t and dependents keeps d. A name that
        // matches nothing leaves mutables empty, and the data then describes the kernel as it was.
        for (const auto& p : old->dependents()) (p->name() == name ? mutables : dependents).push_back(p);
        // Each list is consumed from its back.
        const auto reversed = [](KernelData::ParameterList list) {
            // The list is taken by value, so the reversal works on a copy and the lists of the old
            // kernel data keep their order.
            std::reverse(list.begin(), list.end());
            return list;
        };
        auto data = makeShared<KernelData>();
        // Since construct takes from the back, handing each list over reversed restores the
        // declaration order: d, t is passed as t, d and is taken as d, then t. The order matters
        // to the tests, because the moves around a call follow the order of the variables.
        data->construct(reversed(mutables), reversed(old->globals()), reversed(dependents), reversed(old->outputs()),
                        tree, "K", old->functionDeclarations());
        return data;
    }

private:
    // The number of live framework blocks before the test body ran. It is set once in the
    // constructor and read once in the destructor.
    std::size_t liveBefore_;
};

// ---- the table of kernels -----------------------------------------------------------------------

// Each kernel is kHeader followed by `functions`; `expected` is the named function of its module.
const struct Case {
    // Shown by SCOPED_TRACE when a check fails, which is the only link from a failure back to its
    // row, since all rows run in one test. The cases build on each other: plain ifs, selections,
    // the three loop kinds, returns, calls, built-in functions and sampling.
    const char* name;
    // The source decides which form is expected. A selection whose arms have no side effects
    // becomes one select instruction and both arms are computed. With i++ in an arm it becomes
    // blocks, so that only the chosen arm runs: in c ? i++ : j with i = 0 and j = 1, an amount of
    // 0.9 gives y = 0 and i = 1, while 0.2 gives y = 1 and leaves i at 0.
    const char* functions;
    // Helpers carry their argument types in the name: f(float) is f_f1_, g(bool, out float) is
    // g_b1_f1_ and take(image4, float2) is take_sf4_vf2_, while a function without arguments, such
    // as wr, becomes wr_. The entry points evaluatePixel and evaluateDependents keep their plain
    // names and are written as external functions.
    const char* function;  // its name in the module
    // Selects the entry point whose tree is converted: evaluatePixel and its helpers for
    // ImagePerPixel, evaluateDependents and its helpers for ImagePerFrame. The function named
    // above has to belong to that module.
    Module::Type type;
    // The exact lines of that function. The entry block allocates the locals and loads what the
    // function writes, the exit block stores outputs back and returns. In the for loop, continue
    // jumps to the test and not to the iteration block, so the step stands in front of it: at i =
    // 2 the inc makes i 3 before the jump, and without it the loop would test i = 2 forever. In
    // the while and do loops no step is added, and break jumps to the block behind the loop.
    const char* expected;
} kKernels[] = {
    {"if without else on a bool variable",
     "void evaluatePixel() { float4 v = float4(amount); bool c = amount > 0.5; if (c) v = v * 2.0; dst = v; }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "v = allocNonSSA type(float-4) : float-4\n"
     "_LD_v = moveToSSA v : float-4\n"
     "c = allocNonSSA type(bool) : bool\n"
     "_LD_c = moveToSSA c : bool\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(conditionTestIf%A)\n"
     "_anonVec%A = makeFloatVector amount, amount, amount, amount : float-4\n"
     "_LD_v = assign _anonVec%A : float-4\n"
     "_gtResult%A = gt amount, const(float, 0.5) : bool\n"
     "_LD_c = assign _gtResult%A : bool\n"
     "jump block(conditionTestIf%A) : void\n"
     "end_basic_block\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%A !! inlets(basic%A) outlets(trueBranchIf%A, basic%B)\n"
     "_testIf%A = assign _LD_c : bool\n"
     "branch _testIf%A, block(trueBranchIf%A), block(basic%B) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%A !! inlets(conditionTestIf%A) outlets(basic%B)\n"
     "_mulResult%A = mul _LD_v, const(float, 2) : float-4\n"
     "_LD_v = assign _mulResult%A : float-4\n"
     "jump block(basic%B) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "end_if\n"
     "basic_block basic%B !! inlets(conditionTestIf%A, trueBranchIf%A) outlets(exit%A)\n"
     "_LD_dst = assign _LD_v : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%B)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"if and else writing an out argument",
     "void g(bool c, out float r) { if (c) r = 1.0; else r = 2.0; }\n"
     "void evaluatePixel() { float r; g(amount > 0.5, r); dst = float4(r); }",
     "g_b1_f1_", Module::ImagePerPixel,
     "function void g_b1_f1_(in bool c,\n"
     "out float r)\n"
     "body\n"
     "basic_block entry%A !! outlets(conditionTestIf%A)\n"
     "_LD_r = moveToSSA r : float\n"
     "jump block(conditionTestIf%A) : void\n"
     "end_basic_block\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%A !! inlets(entry%A) outlets(trueBranchIf%A, falseBranchIf%A%A)\n"
     "_testIf%A = assign c : bool\n"
     "branch _testIf%A, block(trueBranchIf%A), block(falseBranchIf%A%A) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%A !! inlets(conditionTestIf%A) outlets(exit%A)\n"
     "_LD_r = assign const(float, 1) : float\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "else\n"
     "basic_block falseBranchIf%A%A !! inlets(conditionTestIf%A) outlets(exit%A)\n"
     "_LD_r = assign const(float, 2) : float\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "end_else\n"
     "end_if\n"
     "basic_block exit%A !! inlets(trueBranchIf%A, falseBranchIf%A%A)\n"
     "moveToNonSSA _LD_r, r : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_function\n"},
    {"nested ifs and branches that emit nothing",
     "void evaluatePixel() { float4 v = float4(amount); if (amount > 0.5) { if (amount > 0.75) v = v * 2.0; else v = v * 3.0; v = v + 1.0; } if (amount < 0.25) { } else { } dst = v; }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "v = allocNonSSA type(float-4) : float-4\n"
     "_LD_v = moveToSSA v : float-4\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(conditionTestIf%A)\n"
     "_anonVec%A = makeFloatVector amount, amount, amount, amount : float-4\n"
     "_LD_v = assign _anonVec%A : float-4\n"
     "jump block(conditionTestIf%A) : void\n"
     "end_basic_block\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%A !! inlets(basic%A) outlets(conditionTestIf%B, conditionTestIf%C)\n"
     "_gtResult%A = gt amount, const(float, 0.5) : bool\n"
     "_testIf%A = assign _gtResult%A : bool\n"
     "branch _testIf%A, block(conditionTestIf%B), block(conditionTestIf%C) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%B !! inlets(conditionTestIf%A) outlets(trueBranchIf%B, falseBranchIf%B%A)\n"
     "_gtResult%B = gt amount, const(float, 0.75) : bool\n"
     "_testIf%B = assign _gtResult%B : bool\n"
     "branch _testIf%B, block(trueBranchIf%B), block(falseBranchIf%B%A) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%B !! inlets(conditionTestIf%B) outlets(basic%B)\n"
     "_mulResult%A = mul _LD_v, const(float, 2) : float-4\n"
     "_LD_v = assign _mulResult%A : float-4\n"
     "jump block(basic%B) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "else\n"
     "basic_block falseBranchIf%B%A !! inlets(conditionTestIf%B) outlets(basic%B)\n"
     "_mulResult%B = mul _LD_v, const(float, 3) : float-4\n"
     "_LD_v = assign _mulResult%B : float-4\n"
     "jump block(basic%B) : void\n"
     "end_basic_block\n"
     "end_else\n"
     "end_if\n"
     "basic_block basic%B !! inlets(trueBranchIf%B, falseBranchIf%B%A) outlets(conditionTestIf%C)\n"
     "_addResult%A = add _LD_v, const(float, 1) : float-4\n"
     "_LD_v = assign _addResult%A : float-4\n"
     "jump block(conditionTestIf%C) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "end_if\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%C !! inlets(conditionTestIf%A, basic%B) outlets(trueBranchIf%C, basic%C)\n"
     "_ltResult%A = lt amount, const(float, 0.25) : bool\n"
     "_testIf%C = assign _ltResult%A : bool\n"
     "branch _testIf%C, block(trueBranchIf%C), block(basic%C) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%C !! inlets(conditionTestIf%C) outlets(basic%C)\n"
     "jump block(basic%C) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "end_if\n"
     "basic_block basic%C !! inlets(conditionTestIf%C, trueBranchIf%C) outlets(exit%A)\n"
     "_LD_dst = assign _LD_v : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%C)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"selection without side effects",
     "void evaluatePixel() { bool c = amount > 0.5; float x = c ? amount + 1.0 : 2.0; dst = float4(x); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "c = allocNonSSA type(bool) : bool\n"
     "_LD_c = moveToSSA c : bool\n"
     "x = allocNonSSA type(float) : float\n"
     "_LD_x = moveToSSA x : float\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_gtResult%A = gt amount, const(float, 0.5) : bool\n"
     "_LD_c = assign _gtResult%A : bool\n"
     "_addResult%A = add amount, const(float, 1) : float\n"
     "_selectResult%A = select _LD_c, _addResult%A, const(float, 2) : float\n"
     "_LD_x = assign _selectResult%A : float\n"
     "_anonVec%A = makeFloatVector _LD_x, _LD_x, _LD_x, _LD_x : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"selection with side effects",
     "void evaluatePixel() { int i = 0; int j = 1; bool c = amount > 0.5; int y = c ? i++ : j; dst = float4(float(y), float(i), 0.0, 1.0); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "i = allocNonSSA type(int) : int\n"
     "_LD_i = moveToSSA i : int\n"
     "j = allocNonSSA type(int) : int\n"
     "_LD_j = moveToSSA j : int\n"
     "c = allocNonSSA type(bool) : bool\n"
     "_LD_c = moveToSSA c : bool\n"
     "y = allocNonSSA type(int) : int\n"
     "_LD_y = moveToSSA y : int\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(conditionSelection%A)\n"
     "_LD_i = assign const(int, 0) : int\n"
     "_LD_j = assign const(int, 1) : int\n"
     "_gtResult%A = gt amount, const(float, 0.5) : bool\n"
     "_LD_c = assign _gtResult%A : bool\n"
     "jump block(conditionSelection%A) : void\n"
     "end_basic_block\n"
     "selection\n"
     "condition\n"
     "basic_block conditionSelection%A !! inlets(basic%A) outlets(trueSelection%A, falseSelection%A)\n"
     "_testSelection%A = assign _LD_c : bool\n"
     "branch _testSelection%A, block(trueSelection%A), block(falseSelection%A) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "select_on_true\n"
     "basic_block trueSelection%A !! inlets(conditionSelection%A) outlets(finalSelection%A)\n"
     "_inc_LD_iSaved%A = assign _LD_i : int\n"
     "_LD_i = inc _LD_i : int\n"
     "_partialSelection%A = assign _inc_LD_iSaved%A : int\n"
     "jump block(finalSelection%A) : void\n"
     "end_basic_block\n"
     "end_select_on_true\n"
     "select_on_false\n"
     "basic_block falseSelection%A !! inlets(conditionSelection%A) outlets(finalSelection%A)\n"
     "_partialSelection%A = assign _LD_j : int\n"
     "jump block(finalSelection%A) : void\n"
     "end_basic_block\n"
     "end_select_on_false\n"
     "selection_complete\n"
     "basic_block finalSelection%A !! inlets(trueSelection%A, falseSelection%A) outlets(basic%B)\n"
     "_finalSelection%A = assign _partialSelection%A : int\n"
     "jump block(basic%B) : void\n"
     "end_basic_block\n"
     "end_selection_complete\n"
     "end_selection\n"
     "basic_block basic%B !! inlets(finalSelection%A) outlets(exit%A)\n"
     "_LD_y = assign _finalSelection%A : int\n"
     "_itofResult%A = itof _LD_y : float\n"
     "_itofResult%B = itof _LD_i : float\n"
     "_anonVec%A = makeFloatVector _itofResult%A, _itofResult%B, const(float, 0), const(float, 1) : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%B)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"selection with side effects in a condition",
     "void evaluatePixel() { int i = 0; int j = 1; bool a = amount > 0.5; float z = (a ? i++ : j) > 0 ? amount : 2.0; dst = float4(z); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "i = allocNonSSA type(int) : int\n"
     "_LD_i = moveToSSA i : int\n"
     "j = allocNonSSA type(int) : int\n"
     "_LD_j = moveToSSA j : int\n"
     "a = allocNonSSA type(bool) : bool\n"
     "_LD_a = moveToSSA a : bool\n"
     "z = allocNonSSA type(float) : float\n"
     "_LD_z = moveToSSA z : float\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(conditionSelection%B)\n"
     "_LD_i = assign const(int, 0) : int\n"
     "_LD_j = assign const(int, 1) : int\n"
     "_gtResult%A = gt amount, const(float, 0.5) : bool\n"
     "_LD_a = assign _gtResult%A : bool\n"
     "jump block(conditionSelection%B) : void\n"
     "end_basic_block\n"
     "selection\n"
     "condition\n"
     "selection\n"
     "condition\n"
     "basic_block conditionSelection%B !! inlets(basic%A) outlets(trueSelection%B, falseSelection%B)\n"
     "_testSelection%B = assign _LD_a : bool\n"
     "branch _testSelection%B, block(trueSelection%B), block(falseSelection%B) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "select_on_true\n"
     "basic_block trueSelection%B !! inlets(conditionSelection%B) outlets(finalSelection%B)\n"
     "_inc_LD_iSaved%A = assign _LD_i : int\n"
     "_LD_i = inc _LD_i : int\n"
     "_partialSelection%B = assign _inc_LD_iSaved%A : int\n"
     "jump block(finalSelection%B) : void\n"
     "end_basic_block\n"
     "end_select_on_true\n"
     "select_on_false\n"
     "basic_block falseSelection%B !! inlets(conditionSelection%B) outlets(finalSelection%B)\n"
     "_partialSelection%B = assign _LD_j : int\n"
     "jump block(finalSelection%B) : void\n"
     "end_basic_block\n"
     "end_select_on_false\n"
     "selection_complete\n"
     "basic_block finalSelection%B !! inlets(trueSelection%B, falseSelection%B) outlets(basic%B)\n"
     "_finalSelection%B = assign _partialSelection%B : int\n"
     "jump block(basic%B) : void\n"
     "end_basic_block\n"
     "end_selection_complete\n"
     "end_selection\n"
     "basic_block basic%B !! inlets(finalSelection%B) outlets(trueSelection%A, falseSelection%A)\n"
     "_gtResult%B = gt _finalSelection%B, const(int, 0) : bool\n"
     "_testSelection%A = assign _gtResult%B : bool\n"
     "branch _testSelection%A, block(trueSelection%A), block(falseSelection%A) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "select_on_true\n"
     "basic_block trueSelection%A !! inlets(basic%B) outlets(finalSelection%A)\n"
     "_partialSelection%A = assign amount : float\n"
     "jump block(finalSelection%A) : void\n"
     "end_basic_block\n"
     "end_select_on_true\n"
     "select_on_false\n"
     "basic_block falseSelection%A !! inlets(basic%B) outlets(finalSelection%A)\n"
     "_partialSelection%A = assign const(float, 2) : float\n"
     "jump block(finalSelection%A) : void\n"
     "end_basic_block\n"
     "end_select_on_false\n"
     "selection_complete\n"
     "basic_block finalSelection%A !! inlets(trueSelection%A, falseSelection%A) outlets(basic%C)\n"
     "_finalSelection%A = assign _partialSelection%A : float\n"
     "jump block(basic%C) : void\n"
     "end_basic_block\n"
     "end_selection_complete\n"
     "end_selection\n"
     "basic_block basic%C !! inlets(finalSelection%A) outlets(exit%A)\n"
     "_LD_z = assign _finalSelection%A : float\n"
     "_anonVec%A = makeFloatVector _LD_z, _LD_z, _LD_z, _LD_z : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%C)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"selections with side effects nested as branches",
     "void evaluatePixel() { int i = 0; int j = 0; int k = 2; bool c = amount > 0.5; bool d = amount > 0.7; "
     "int r = c ? (d ? i++ : j++) : k; int s = c ? k : (d ? i++ : j++); dst = float4(float(r + s)); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "i = allocNonSSA type(int) : int\n"
     "_LD_i = moveToSSA i : int\n"
     "j = allocNonSSA type(int) : int\n"
     "_LD_j = moveToSSA j : int\n"
     "k = allocNonSSA type(int) : int\n"
     "_LD_k = moveToSSA k : int\n"
     "c = allocNonSSA type(bool) : bool\n"
     "_LD_c = moveToSSA c : bool\n"
     "d = allocNonSSA type(bool) : bool\n"
     "_LD_d = moveToSSA d : bool\n"
     "r = allocNonSSA type(int) : int\n"
     "_LD_r = moveToSSA r : int\n"
     "s = allocNonSSA type(int) : int\n"
     "_LD_s = moveToSSA s : int\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(conditionSelection%A)\n"
     "_LD_i = assign const(int, 0) : int\n"
     "_LD_j = assign const(int, 0) : int\n"
     "_LD_k = assign const(int, 2) : int\n"
     "_gtResult%A = gt amount, const(float, 0.5) : bool\n"
     "_LD_c = assign _gtResult%A : bool\n"
     "_gtResult%B = gt amount, const(float, 0.7) : bool\n"
     "_LD_d = assign _gtResult%B : bool\n"
     "jump block(conditionSelection%A) : void\n"
     "end_basic_block\n"
     "selection\n"
     "condition\n"
     "basic_block conditionSelection%A !! inlets(basic%A) outlets(conditionSelection%B, falseSelection%A)\n"
     "_testSelection%A = assign _LD_c : bool\n"
     "branch _testSelection%A, block(conditionSelection%B), block(falseSelection%A) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "select_on_true\n"
     "selection\n"
     "condition\n"
     "basic_block conditionSelection%B !! inlets(conditionSelection%A) outlets(trueSelection%B, falseSelection%B)\n"
     "_testSelection%B = assign _LD_d : bool\n"
     "branch _testSelection%B, block(trueSelection%B), block(falseSelection%B) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "select_on_true\n"
     "basic_block trueSelection%B !! inlets(conditionSelection%B) outlets(finalSelection%B)\n"
     "_inc_LD_iSaved%A = assign _LD_i : int\n"
     "_LD_i = inc _LD_i : int\n"
     "_partialSelection%B = assign _inc_LD_iSaved%A : int\n"
     "jump block(finalSelection%B) : void\n"
     "end_basic_block\n"
     "end_select_on_true\n"
     "select_on_false\n"
     "basic_block falseSelection%B !! inlets(conditionSelection%B) outlets(finalSelection%B)\n"
     "_inc_LD_jSaved%A = assign _LD_j : int\n"
     "_LD_j = inc _LD_j : int\n"
     "_partialSelection%B = assign _inc_LD_jSaved%A : int\n"
     "jump block(finalSelection%B) : void\n"
     "end_basic_block\n"
     "end_select_on_false\n"
     "selection_complete\n"
     "basic_block finalSelection%B !! inlets(trueSelection%B, falseSelection%B) outlets(finalSelection%A)\n"
     "_finalSelection%B = assign _partialSelection%B : int\n"
     "_partialSelection%A = assign _finalSelection%B : int\n"
     "jump block(finalSelection%A) : void\n"
     "end_basic_block\n"
     "end_selection_complete\n"
     "end_selection\n"
     "end_select_on_true\n"
     "select_on_false\n"
     "basic_block falseSelection%A !! inlets(conditionSelection%A) outlets(finalSelection%A)\n"
     "_partialSelection%A = assign _LD_k : int\n"
     "jump block(finalSelection%A) : void\n"
     "end_basic_block\n"
     "end_select_on_false\n"
     "selection_complete\n"
     "basic_block finalSelection%A !! inlets(finalSelection%B, falseSelection%A) outlets(basic%B)\n"
     "_finalSelection%A = assign _partialSelection%A : int\n"
     "jump block(basic%B) : void\n"
     "end_basic_block\n"
     "end_selection_complete\n"
     "end_selection\n"
     "basic_block basic%B !! inlets(finalSelection%A) outlets(conditionSelection%C)\n"
     "_LD_r = assign _finalSelection%A : int\n"
     "jump block(conditionSelection%C) : void\n"
     "end_basic_block\n"
     "selection\n"
     "condition\n"
     "basic_block conditionSelection%C !! inlets(basic%B) outlets(trueSelection%C, conditionSelection%D)\n"
     "_testSelection%C = assign _LD_c : bool\n"
     "branch _testSelection%C, block(trueSelection%C), block(conditionSelection%D) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "select_on_true\n"
     "basic_block trueSelection%C !! inlets(conditionSelection%C) outlets(finalSelection%C)\n"
     "_partialSelection%C = assign _LD_k : int\n"
     "jump block(finalSelection%C) : void\n"
     "end_basic_block\n"
     "end_select_on_true\n"
     "select_on_false\n"
     "selection\n"
     "condition\n"
     "basic_block conditionSelection%D !! inlets(conditionSelection%C) outlets(trueSelection%D, falseSelection%D)\n"
     "_testSelection%D = assign _LD_d : bool\n"
     "branch _testSelection%D, block(trueSelection%D), block(falseSelection%D) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "select_on_true\n"
     "basic_block trueSelection%D !! inlets(conditionSelection%D) outlets(finalSelection%D)\n"
     "_inc_LD_iSaved%B = assign _LD_i : int\n"
     "_LD_i = inc _LD_i : int\n"
     "_partialSelection%D = assign _inc_LD_iSaved%B : int\n"
     "jump block(finalSelection%D) : void\n"
     "end_basic_block\n"
     "end_select_on_true\n"
     "select_on_false\n"
     "basic_block falseSelection%D !! inlets(conditionSelection%D) outlets(finalSelection%D)\n"
     "_inc_LD_jSaved%B = assign _LD_j : int\n"
     "_LD_j = inc _LD_j : int\n"
     "_partialSelection%D = assign _inc_LD_jSaved%B : int\n"
     "jump block(finalSelection%D) : void\n"
     "end_basic_block\n"
     "end_select_on_false\n"
     "selection_complete\n"
     "basic_block finalSelection%D !! inlets(trueSelection%D, falseSelection%D) outlets(finalSelection%C)\n"
     "_finalSelection%D = assign _partialSelection%D : int\n"
     "_partialSelection%C = assign _finalSelection%D : int\n"
     "jump block(finalSelection%C) : void\n"
     "end_basic_block\n"
     "end_selection_complete\n"
     "end_selection\n"
     "end_select_on_false\n"
     "selection_complete\n"
     "basic_block finalSelection%C !! inlets(trueSelection%C, finalSelection%D) outlets(basic%C)\n"
     "_finalSelection%C = assign _partialSelection%C : int\n"
     "jump block(basic%C) : void\n"
     "end_basic_block\n"
     "end_selection_complete\n"
     "end_selection\n"
     "basic_block basic%C !! inlets(finalSelection%C) outlets(exit%A)\n"
     "_LD_s = assign _finalSelection%C : int\n"
     "_addResult%A = add _LD_r, _LD_s : int\n"
     "_itofResult%A = itof _addResult%A : float\n"
     "_anonVec%A = makeFloatVector _itofResult%A, _itofResult%A, _itofResult%A, _itofResult%A : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%C)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"for loop with break and continue",
     "void evaluatePixel() { float acc = 0.0; for (int i = 0; i < 8; i++) { if (acc > amount) break; if (i == 2) continue; acc += 1.0; } dst = float4(acc); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "acc = allocNonSSA type(float) : float\n"
     "_LD_acc = moveToSSA acc : float\n"
     "i = allocNonSSA type(int) : int\n"
     "_LD_i = moveToSSA i : int\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(testLoop%A)\n"
     "_LD_acc = assign const(float, 0) : float\n"
     "_LD_i = assign const(int, 0) : int\n"
     "jump block(testLoop%A) : void\n"
     "end_basic_block\n"
     "for\n"
     "condition\n"
     "basic_block testLoop%A !! inlets(basic%A, trueBranchIf%B, iterationLoop%A) outlets(conditionTestIf%A, basic%C)\n"
     "_ltResult%A = lt _LD_i, const(int, 8) : bool\n"
     "_testLoop%A = assign _ltResult%A : bool\n"
     "branch _testLoop%A, block(conditionTestIf%A), block(basic%C) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "body\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%A !! inlets(testLoop%A) outlets(trueBranchIf%A, conditionTestIf%B)\n"
     "_gtResult%A = gt _LD_acc, amount : bool\n"
     "_testIf%A = assign _gtResult%A : bool\n"
     "branch _testIf%A, block(trueBranchIf%A), block(conditionTestIf%B) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%A !! inlets(conditionTestIf%A) outlets(basic%C)\n"
     "break : void\n"
     "jump block(basic%C) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "end_if\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%B !! inlets(conditionTestIf%A) outlets(trueBranchIf%B, basic%B)\n"
     "_eqResult%A = eq _LD_i, const(int, 2) : bool\n"
     "_testIf%B = assign _eqResult%A : bool\n"
     "branch _testIf%B, block(trueBranchIf%B), block(basic%B) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%B !! inlets(conditionTestIf%B) outlets(testLoop%A)\n"
     "_inc_LD_iSaved%A = assign _LD_i : int\n"
     "_LD_i = inc _LD_i : int\n"
     "continue : void\n"
     "jump block(testLoop%A) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "end_if\n"
     "basic_block basic%B !! inlets(conditionTestIf%B) outlets(iterationLoop%A)\n"
     "_addResult%A = add _LD_acc, const(float, 1) : float\n"
     "_LD_acc = assign _addResult%A : float\n"
     "jump block(iterationLoop%A) : void\n"
     "end_basic_block\n"
     "end_body\n"
     "iteration\n"
     "basic_block iterationLoop%A !! inlets(basic%B) outlets(testLoop%A)\n"
     "_inc_LD_iSaved%B = assign _LD_i : int\n"
     "_LD_i = inc _LD_i : int\n"
     "jump block(testLoop%A) : void\n"
     "end_basic_block\n"
     "end_iteration\n"
     "end_for\n"
     "basic_block basic%C !! inlets(testLoop%A, trueBranchIf%A) outlets(exit%A)\n"
     "_anonVec%A = makeFloatVector _LD_acc, _LD_acc, _LD_acc, _LD_acc : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%C)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"while loop with break and continue",
     "void evaluatePixel() { int k = 0; float acc = amount; while (k < 3) { k++; if (k == 1) continue; if (acc > 4.0) break; acc *= 2.0; } dst = float4(acc); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "k = allocNonSSA type(int) : int\n"
     "_LD_k = moveToSSA k : int\n"
     "acc = allocNonSSA type(float) : float\n"
     "_LD_acc = moveToSSA acc : float\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(testLoop%A)\n"
     "_LD_k = assign const(int, 0) : int\n"
     "_LD_acc = assign amount : float\n"
     "jump block(testLoop%A) : void\n"
     "end_basic_block\n"
     "while\n"
     "condition\n"
     "basic_block testLoop%A !! inlets(basic%A, trueBranchIf%A, basic%B) outlets(bodyLoop%A, basic%C)\n"
     "_ltResult%A = lt _LD_k, const(int, 3) : bool\n"
     "_testLoop%A = assign _ltResult%A : bool\n"
     "branch _testLoop%A, block(bodyLoop%A), block(basic%C) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "body\n"
     "basic_block bodyLoop%A !! inlets(testLoop%A) outlets(conditionTestIf%A)\n"
     "_inc_LD_kSaved%A = assign _LD_k : int\n"
     "_LD_k = inc _LD_k : int\n"
     "jump block(conditionTestIf%A) : void\n"
     "end_basic_block\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%A !! inlets(bodyLoop%A) outlets(trueBranchIf%A, conditionTestIf%B)\n"
     "_eqResult%A = eq _LD_k, const(int, 1) : bool\n"
     "_testIf%A = assign _eqResult%A : bool\n"
     "branch _testIf%A, block(trueBranchIf%A), block(conditionTestIf%B) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%A !! inlets(conditionTestIf%A) outlets(testLoop%A)\n"
     "continue : void\n"
     "jump block(testLoop%A) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "end_if\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%B !! inlets(conditionTestIf%A) outlets(trueBranchIf%B, basic%B)\n"
     "_gtResult%A = gt _LD_acc, const(float, 4) : bool\n"
     "_testIf%B = assign _gtResult%A : bool\n"
     "branch _testIf%B, block(trueBranchIf%B), block(basic%B) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%B !! inlets(conditionTestIf%B) outlets(basic%C)\n"
     "break : void\n"
     "jump block(basic%C) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "end_if\n"
     "basic_block basic%B !! inlets(conditionTestIf%B) outlets(testLoop%A)\n"
     "_mulResult%A = mul _LD_acc, const(float, 2) : float\n"
     "_LD_acc = assign _mulResult%A : float\n"
     "jump block(testLoop%A) : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_while\n"
     "basic_block basic%C !! inlets(testLoop%A, trueBranchIf%B) outlets(exit%A)\n"
     "_anonVec%A = makeFloatVector _LD_acc, _LD_acc, _LD_acc, _LD_acc : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%C)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"do loop with break and continue",
     "void evaluatePixel() { int k = 0; float acc = amount; do { k++; if (acc < 0.0) break; if (k == 2) continue; acc -= 1.0; } while (k < 4); dst = float4(acc); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "k = allocNonSSA type(int) : int\n"
     "_LD_k = moveToSSA k : int\n"
     "acc = allocNonSSA type(float) : float\n"
     "_LD_acc = moveToSSA acc : float\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(bodyLoop%A)\n"
     "_LD_k = assign const(int, 0) : int\n"
     "_LD_acc = assign amount : float\n"
     "jump block(bodyLoop%A) : void\n"
     "end_basic_block\n"
     "do\n"
     "body\n"
     "basic_block bodyLoop%A !! inlets(basic%A, testLoop%A) outlets(conditionTestIf%A)\n"
     "_inc_LD_kSaved%A = assign _LD_k : int\n"
     "_LD_k = inc _LD_k : int\n"
     "jump block(conditionTestIf%A) : void\n"
     "end_basic_block\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%A !! inlets(bodyLoop%A) outlets(trueBranchIf%A, conditionTestIf%B)\n"
     "_ltResult%B = lt _LD_acc, const(float, 0) : bool\n"
     "_testIf%A = assign _ltResult%B : bool\n"
     "branch _testIf%A, block(trueBranchIf%A), block(conditionTestIf%B) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%A !! inlets(conditionTestIf%A) outlets(basic%C)\n"
     "break : void\n"
     "jump block(basic%C) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "end_if\n"
     "if\n"
     "condition\n"
     "basic_block conditionTestIf%B !! inlets(conditionTestIf%A) outlets(trueBranchIf%B, basic%B)\n"
     "_eqResult%A = eq _LD_k, const(int, 2) : bool\n"
     "_testIf%B = assign _eqResult%A : bool\n"
     "branch _testIf%B, block(trueBranchIf%B), block(basic%B) : void\n"
     "end_basic_block\n"
     "end_condition\n"
     "then\n"
     "basic_block trueBranchIf%B !! inlets(conditionTestIf%B) outlets(testLoop%A)\n"
     "continue : void\n"
     "jump block(testLoop%A) : void\n"
     "end_basic_block\n"
     "end_then\n"
     "end_if\n"
     "basic_block basic%B !! inlets(conditionTestIf%B) outlets(testLoop%A)\n"
     "_subResult%A = sub _LD_acc, const(float, 1) : float\n"
     "_LD_acc = assign _subResult%A : float\n"
     "jump block(testLoop%A) : void\n"
     "end_basic_block\n"
     "end_body\n"
     "while\n"
     "basic_block testLoop%A !! inlets(trueBranchIf%B, basic%B) outlets(bodyLoop%A, basic%C)\n"
     "_ltResult%A = lt _LD_k, const(int, 4) : bool\n"
     "_testLoop%A = assign _ltResult%A : bool\n"
     "branch _testLoop%A, block(bodyLoop%A), block(basic%C) : void\n"
     "end_basic_block\n"
     "end_while\n"
     "end_do\n"
     "basic_block basic%C !! inlets(testLoop%A, trueBranchIf%A) outlets(exit%A)\n"
     "_anonVec%A = makeFloatVector _LD_acc, _LD_acc, _LD_acc, _LD_acc : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%C)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"return of a value",
     "float f(float x) { float y = x * 2.0; return y + 1.0; }\n"
     "void v(inout float y) { y = y * 3.0; return; }\n"
     "void evaluatePixel() { float a = f(amount); v(a); dst = float4(a); }",
     "f_f1_", Module::ImagePerPixel,
     "function float f_f1_(in float x)\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_returnVal = allocNonSSA type(float) : float\n"
     "_LD__returnVal = moveToSSA _returnVal : float\n"
     "y = allocNonSSA type(float) : float\n"
     "_LD_y = moveToSSA y : float\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_mulResult%A = mul x, const(float, 2) : float\n"
     "_LD_y = assign _mulResult%A : float\n"
     "_addResult%A = add _LD_y, const(float, 1) : float\n"
     "_LD__returnVal = assign _addResult%A : float\n"
     "interiorReturn _addResult%A : void\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "ret _LD__returnVal : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_function\n"},
    {"return in a void function",
     "float f(float x) { float y = x * 2.0; return y + 1.0; }\n"
     "void v(inout float y) { y = y * 3.0; return; }\n"
     "void evaluatePixel() { float a = f(amount); v(a); dst = float4(a); }",
     "v_f1_", Module::ImagePerPixel,
     "function void v_f1_(inout float y)\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_LD_y = moveToSSA y : float\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_mulResult%A = mul _LD_y, const(float, 3) : float\n"
     "_LD_y = assign _mulResult%A : float\n"
     "interiorReturn : void\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_y, y : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_function\n"},
    {"helper with in, out and inout arguments",
     "void h(in float a, out float b, inout float c) { b = a * c; c = c + 1.0; }\n"
     "void evaluatePixel() { float x; float y = amount; h(amount, x, y); dst = float4(x, y, 0.0, 1.0); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "y = allocNonSSA type(float) : float\n"
     "_LD_y = moveToSSA y : float\n"
     "x = allocNonSSA type(float) : float\n"
     "_LD_x = moveToSSA x : float\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_LD_y = assign amount : float\n"
     "moveToNonSSA _LD_x, x : void\n"
     "moveToNonSSA _LD_y, y : void\n"
     "call function(h_f1_f1_f1_), amount, x, y : void\n"
     "_LD_x = moveToSSA x : float\n"
     "_LD_y = moveToSSA y : float\n"
     "_anonVec%A = makeFloatVector _LD_x, _LD_y, const(float, 0), const(float, 1) : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"callees using the output",
     "void wr() { dst = float4(amount); }\n"
     "float rd() { return dst.x; }\n"
     "float rd2() { return rd(); }\n"
     "void evaluatePixel() { wr(); float r = rd2(); dst = float4(r); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "r = allocNonSSA type(float) : float\n"
     "_LD_r = moveToSSA r : float\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "call function(wr_) : void\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "_RVrd2_%A = call function(rd2_) : float\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "_LD_r = assign _RVrd2_%A : float\n"
     "_anonVec%A = makeFloatVector _LD_r, _LD_r, _LD_r, _LD_r : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"callees of callees assigning dependents",
     "dependent float d;\n"
     "dependent float e;\n"
     "void setE(float x) { e = x; }\n"
     "void setD(float x) { d = x; setE(x); }\n"
     "void evaluateDependents() { setD(amount); }\n"
     "void evaluatePixel() { dst = float4(d, e, 0.0, 1.0); }",
     "evaluateDependents", Module::ImagePerFrame,
     "external_function void evaluateDependents()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_LD_d = moveToSSA d : float\n"
     "_LD_e = moveToSSA e : float\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "moveToNonSSA _LD_d, d : void\n"
     "moveToNonSSA _LD_e, e : void\n"
     "call function(setD_f1_), amount : void\n"
     "_LD_d = moveToSSA d : float\n"
     "_LD_e = moveToSSA e : float\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_d, d : void\n"
     "moveToNonSSA _LD_e, e : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"intrinsics",
     "void evaluatePixel() { float r = amount; dst = float4(atan(r, 2.0), atan(r), pow(r, 2.0), mix(r, 1.0, 0.5)) + float4(length(float2(r)), dot(float2(r), float2(1.0)), floor(r), sqrt(r)); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "r = allocNonSSA type(float) : float\n"
     "_LD_r = moveToSSA r : float\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_LD_r = assign amount : float\n"
     "_atan2Result%A = atan2 _LD_r, const(float, 2) : float\n"
     "_atanResult%A = atan _LD_r : float\n"
     "_powResult%A = pow _LD_r, const(float, 2) : float\n"
     "_mixResult%A = mix _LD_r, const(float, 1), const(float, 0.5) : float\n"
     "_anonVec%A = makeFloatVector _atan2Result%A, _atanResult%A, _powResult%A, _mixResult%A : float-4\n"
     "_anonVec%B = makeFloatVector _LD_r, _LD_r : float-2\n"
     "_lengthResult%A = length _anonVec%B : float\n"
     "_anonVec%C = makeFloatVector _LD_r, _LD_r : float-2\n"
     "_dotResult%A = dot _anonVec%C, const(float-2, (1, 1)) : float\n"
     "_floorResult%A = floor _LD_r : float\n"
     "_sqrtResult%A = sqrt _LD_r : float\n"
     "_anonVec%D = makeFloatVector _lengthResult%A, _dotResult%A, _floorResult%A, _sqrtResult%A : float-4\n"
     "_addResult%A = add _anonVec%A, _anonVec%D : float-4\n"
     "_LD_dst = assign _addResult%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"pixel queries of an input and of the output",
     "void evaluatePixel() { float2 s = pixelSize(src); dst = float4(s.x, s.y, pixelAspectRatio(dst), pixelSize(dst).x); }",
     "evaluatePixel", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "s = allocNonSSA type(float-2) : float-2\n"
     "_LD_s = moveToSSA s : float-2\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_pixelExtentResult%A = pixelExtent src : float-2\n"
     "_LD_s = assign _pixelExtentResult%A : float-2\n"
     "_LD_sElem%A = extractVE _LD_s, const(int, 0) : float\n"
     "_LD_sElem%B = extractVE _LD_s, const(int, 1) : float\n"
     "_parResult%A = par _imgdst : float\n"
     "_pixelExtentResult%B = pixelExtent _imgdst : float-2\n"
     "_pixelExtentResult%BElem%A = extractVE _pixelExtentResult%B, const(int, 0) : float\n"
     "_anonVec%A = makeFloatVector _LD_sElem%A, _LD_sElem%B, _parResult%A, _pixelExtentResult%BElem%A : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"pixel query of the output in a per-frame module",
     "dependent float2 e;\n"
     "void evaluateDependents() { e = pixelSize(dst); }\n"
     "void evaluatePixel() { dst = float4(e.x, e.y, 0.0, 1.0); }",
     "evaluateDependents", Module::ImagePerFrame,
     "external_function void evaluateDependents()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_LD_e = moveToSSA e : float-2\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_pixelExtentResult%A = pixelExtent _imgdst : float-2\n"
     "_LD_e = assign _pixelExtentResult%A : float-2\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_e, e : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"sampling of one input through a helper's image parameter",
     "float4 take(image4 img, float2 p) { return sampleLinear(img, p); }\n"
     "void evaluatePixel() { dst = take(src, outCoord()) + sampleLinear(src, outCoord()); }",
     "take_sf4_vf2_", Module::ImagePerPixel,
     "function float-4 take_sf4_vf2_(in image-4 img,\n"
     "in float-2 p)\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_returnVal = allocNonSSA type(float-4) : float-4\n"
     "_LD__returnVal = moveToSSA _returnVal : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_sampleLinearResult%A = sampleLinear src, p : float-4\n"
     "_LD__returnVal = assign _sampleLinearResult%A : float-4\n"
     "interiorReturn _sampleLinearResult%A : void\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "ret _LD__returnVal : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_function\n"},
};

// Runs each row through the whole path: compile, convert, compare the one function, convert again,
// then go to SSA form. A wrong text is reported and the loop goes on, so one run shows all rows
// that differ.
TEST_F(KernelModules, TableOfKernels) {
    for (const auto& c : kKernels) {
        SCOPED_TRACE(c.name);
        // The row's functions follow the header directly, which works because the header ends in a
        // line break.
        auto kernel = compiled(std::string(kHeader) + c.functions);
        // This ends the whole test and not just the row, so the rows after a kernel that does not
        // compile are not run until that one is put right.
        ASSERT_TRUE(kernel);
        auto module = converted(kernel, c.type);
        // The text is kept before the module goes into SSA form, because that step changes the
        // module in place. Taken afterwards it would match neither the expected lines nor the
        // second conversion.
        const std::string text = textOf(*module);
        // Only the named function is cut out of the module text and compared. For the rows with
        // helpers the other functions are covered by the read-back in converted and by the
        // comparison of the two full texts below.
        EXPECT_EQ(functionLines(text, c.function), c.expected);
        // The second conversion starts from the same kernel object, so this shows two things: the
        // first conversion left the parse tree as it found it, and the numbering of names such as
        // _gtResult%A starts afresh with each module.
        EXPECT_EQ(textOf(*converted(kernel, c.type)), text) << "the same kernel converts to the same text";
        // The expected texts assign to the same name more than once, for example _LD_v in the
        // entry block, in the basic block and in an if branch. That is what the SSA step has to
        // resolve, and the loops and nested selections in the table give it different block graphs
        // to do it on.
        module->convertToSSAForm();
        // On failure the module is printed in the state the SSA step left it in, since the
        // expected text of the row shows only the form before it.
        EXPECT_TRUE(module->isInSSAForm()) << textOf(*module);
    }
}

// Each operation carries the kernel line of the statement it was made for (the test of an if its
// line too); what the conversion adds after the body (the return) has none. The lines do not
// enter the IR text.
TEST_F(KernelModules, OperationsCarryTheLineOfTheirStatement) {
    // kHeader takes kernel lines 5 to 7.
    auto kernel = compiled(std::string(kHeader) +
                           "void evaluatePixel() {\n"        // 8
                           "    float q = amount * 3.0;\n"   // 9
                           "    if (q > 1.0) {\n"            // 10
                           "        q = q - 2.0;\n"          // 11
                           "    }\n"                         // 12
                           "    dst = float4(q);\n"          // 13
                           "}");
    ASSERT_TRUE(kernel);
    // The conversion runs over the ordinary path, so the lines are read from the operations of a
    // module that has already passed the read-back. They have to be taken from the objects,
    // because the text does not hold them.
    auto module = converted(kernel, Module::ImagePerPixel);
    std::shared_ptr<Function> pixel;
    // The function is looked up by name and not by position, so the test does not depend on the
    // order in which the module lists its functions.
    for (const auto& f : module->functions())
        if (f->name() == "evaluatePixel") pixel = f;
    // Without this stop a missing function would be a null dereference in the next step.
    ASSERT_TRUE(pixel);
    Function::BasicBlocks blocks;
    // Fills the vector with the function's blocks, including those nested inside the if, which is
    // how the sub in the true branch is reached.
    pixel->calculateBasicBlockVector(blocks);
    // emplace leaves an existing key alone, so the first instruction of each mnemonic wins. That
    // is enough here because the kernel uses each of the checked mnemonics for a single statement.
    std::map<std::string, int32_t> lines;  // the line of each mnemonic's first instruction
    for (const auto& block : blocks)
        for (const auto& operation : block->operations())
            if (auto instruction = std::dynamic_pointer_cast<Instruction>(operation))
                lines.emplace(std::string(instruction->mnemonic()), operation->sourceLine());
    EXPECT_EQ(lines["mul"], 9);
    // The comparison belongs to the test of the if and carries the line on which the if stands,
    // not the line of the first statement inside it.
    EXPECT_EQ(lines["gt"], 10);
    // A statement inside the branch has its own line and does not inherit that of the if around
    // it.
    EXPECT_EQ(lines["sub"], 11);
    EXPECT_EQ(lines["makeFloatVector"], 13);
    // The exit block is added by the conversion and has no statement in the kernel; 0 stands for
    // no line.
    EXPECT_EQ(lines["ret"], 0);
}

// A loop whose node has no test (the language always writes one; other producers of trees need
// not) tests the constant true; the break leaves it.
TEST_F(KernelModules, LoopWithoutATestTestsTrue) {
    // The kernel is compiled with an ordinary test and changed afterwards, because a tree without
    // one cannot be got from kernel text. The break in the body gives the loop a way out once the
    // test is gone.
    auto kernel = compiled(std::string(kHeader) +
                           "void evaluatePixel() { float acc = 0.0; "
                           "for (int i = 0; i < 4; i++) { acc += 1.0; if (acc > amount) break; } dst = float4(acc); }");
    ASSERT_TRUE(kernel);
    // The node found here is the one in the kernel's own tree, not a copy, so clearing its test
    // below changes what the conversion reads.
    auto loop = findLoop(kernel->pPerPixelFunctionsParseTree());
    ASSERT_TRUE(loop);
    // Only the test is removed. The body and the step i++ stay, so the loop still gets its
    // iteration block, which appears among the inlets of the test block below.
    loop->test = nullptr;
    auto module = converted(kernel, Module::ImagePerPixel);
    const std::string text = functionLines(textOf(*module), "evaluatePixel");
    // The words basic_block in front of the name find the header of the block and not one of the
    // inlet or outlet lists that also mention testLoop%A. If the block were missing, find would
    // give npos and substr would throw, which googletest reports as a failure of the test.
    const std::string testBlock = text.substr(text.find("basic_block testLoop%A"));
    // The comparison stops in front of end_basic_block, so it covers the header, the assignment
    // and the branch. The branch keeps both of its targets although the test is constant: basic%B
    // behind the loop is still an outlet of the test block, just as for a loop with a real test.
    EXPECT_EQ(testBlock.substr(0, testBlock.find("end_basic_block")),
              "basic_block testLoop%A !! inlets(basic%A, iterationLoop%A) outlets(bodyLoop%A, basic%B)\n"
              "_testLoop%A = assign const(bool, true) : bool\n"
              "branch _testLoop%A, block(bodyLoop%A), block(basic%B) : void\n");
    // The constant test goes through the SSA step as well, so a loop of this shape is covered up
    // to the same point as the loops in the table.
    module->convertToSSAForm();
    EXPECT_TRUE(module->isInSSAForm());
}

// ---- calls --------------------------------------------------------------------------------------

// Around one call: the inout argument's store, the output pixel (group b) and the mutable
// per-pixel variable (group c) stored, the call, the argument reloaded, then the globals.
TEST_F(KernelModules, MovesAroundACallInOrder) {
    // The call in evaluatePixel touches all three kinds of storage. wrap changes its inout
    // argument q, writes dst itself, and reaches t only through peek, so the moves of t show that
    // the converter looks through the callee into what it calls. With amount = 1 and t = 1, wrap
    // returns 2 and leaves q at 2, so the sum is 2 + 2 + 1 = 5. Without the reload of q it would
    // be 4.
    auto kernel = compiled(std::string(kHeader) +
                           "dependent float t;\n"
                           "float peek() { return t * 2.0; }\n"
                           "float wrap(inout float q) { q = q + 1.0; dst = float4(q); return peek(); }\n"
                           "void evaluateDependents() { t = amount; }\n"
                           "void evaluatePixel() { float q = amount; float w = wrap(q); dst = float4(w + q + t); }");
    ASSERT_TRUE(kernel);
    // In the compiled kernel t is a dependent, which a per-pixel function cannot write. Listing it
    // as a mutable per-pixel variable makes it subject to stores and reloads in evaluatePixel,
    // like dst.
    auto data = withPerPixelVariable(kernel, "t", kernel->pPerPixelFunctionsParseTree());
    FrontEndToIRConverter converter;
    // This overload takes the name, the tree and the kernel data one by one, which is what allows
    // the changed data to be used with the kernel's own tree. The shorter overload would take the
    // data from the kernel.
    auto module = converter.generateIRFromParseTree("K", kernel->pPerPixelFunctionsParseTree(), data,
                                                    Module::ImagePerPixel, kernel->kernelInterface().parameters(), {});
    // The argument q is passed as the variable, not as _LD_q, so the store before the call and the
    // load after it are what connect the two. In the entry block w comes after dst and t, although
    // dst is first named later in the text: the call that gives w its value is converted before w
    // itself. The exit block stores dst and t but not q, which is a local.
    EXPECT_EQ(functionLines(textOf(*module), "evaluatePixel"),
              "external_function void evaluatePixel()\n"
              "body\n"
              "basic_block entry%A !! outlets(basic%A)\n"
              "q = allocNonSSA type(float) : float\n"
              "_LD_q = moveToSSA q : float\n"
              "_LD_dst = moveToSSA dst : float-4\n"
              "_LD_t = moveToSSA t : float\n"
              "w = allocNonSSA type(float) : float\n"
              "_LD_w = moveToSSA w : float\n"
              "jump block(basic%A) : void\n"
              "end_basic_block\n"
              "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
              "_LD_q = assign amount : float\n"
              "moveToNonSSA _LD_q, q : void\n"
              "moveToNonSSA _LD_dst, dst : void\n"
              "moveToNonSSA _LD_t, t : void\n"
              "_RVwrap_f1_%A = call function(wrap_f1_), q : float\n"
              "_LD_q = moveToSSA q : float\n"
              "_LD_dst = moveToSSA dst : float-4\n"
              "_LD_t = moveToSSA t : float\n"
              "_LD_w = assign _RVwrap_f1_%A : float\n"
              "_addResult%A = add _LD_w, _LD_q : float\n"
              "_addResult%B = add _addResult%A, _LD_t : float\n"
              "_anonVec%A = makeFloatVector _addResult%B, _addResult%B, _addResult%B, _addResult%B : float-4\n"
              "_LD_dst = assign _anonVec%A : float-4\n"
              "jump block(exit%A) : void\n"
              "end_basic_block\n"
              "basic_block exit%A !! inlets(basic%A)\n"
              "moveToNonSSA _LD_dst, dst : void\n"
              "moveToNonSSA _LD_t, t : void\n"
              "ret : void\n"
              "end_basic_block\n"
              "end_body\n"
              "end_external_function\n");
}

// The same tree and kernel data in a per-pixel and in a per-frame module: only the per-pixel one
// stores and reloads the mutable per-pixel variable around the call.
TEST_F(KernelModules, PerPixelVariablesMoveOnlyInPerPixelModules) {
    // The per-frame function assigns t, calls peek, which reads t, and then uses both values, so a
    // store before the call and a load after it have a place in the text. evaluatePixel is there
    // because an image kernel needs it; its tree is not converted in this test.
    auto kernel = compiled(std::string(kHeader) +
                           "dependent float t;\n"
                           "float peek() { return t * 2.0; }\n"
                           "void evaluateDependents() { t = amount; t = t + peek(); }\n"
                           "void evaluatePixel() { dst = float4(t); }");
    ASSERT_TRUE(kernel);
    // The data is built over the per-frame function tree, because that is the tree both cases
    // convert. Here t is listed as a mutable per-pixel variable and no longer as a dependent.
    auto data = withPerPixelVariable(kernel, "t", kernel->pPerFrameFunctionsParseTree());
    // Two rows that differ in the module type alone. Tree, kernel data and parameters are the same
    // for both, so any difference between the texts comes from the type.
    const struct {
        Module::Type type;
        // The two texts differ by exactly two lines, the store of _LD_t in front of the call and
        // the load after it. The load in the entry block and the store in the exit block are in
        // both, so it is only the treatment of calls that depends on the module type.
        const char* expected;
    } cases[] = {
        {Module::ImagePerPixel,
         "external_function void evaluateDependents()\n"
         "body\n"
         "basic_block entry%A !! outlets(basic%A)\n"
         "_LD_t = moveToSSA t : float\n"
         "jump block(basic%A) : void\n"
         "end_basic_block\n"
         "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
         "_LD_t = assign amount : float\n"
         "moveToNonSSA _LD_t, t : void\n"
         "_RVpeek_%A = call function(peek_) : float\n"
         "_LD_t = moveToSSA t : float\n"
         "_addResult%A = add _LD_t, _RVpeek_%A : float\n"
         "_LD_t = assign _addResult%A : float\n"
         "jump block(exit%A) : void\n"
         "end_basic_block\n"
         "basic_block exit%A !! inlets(basic%A)\n"
         "moveToNonSSA _LD_t, t : void\n"
         "ret : void\n"
         "end_basic_block\n"
         "end_body\n"
         "end_external_function\n"},
        {Module::ImagePerFrame,
         "external_function void evaluateDependents()\n"
         "body\n"
         "basic_block entry%A !! outlets(basic%A)\n"
         "_LD_t = moveToSSA t : float\n"
         "jump block(basic%A) : void\n"
         "end_basic_block\n"
         "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
         "_LD_t = assign amount : float\n"
         "_RVpeek_%A = call function(peek_) : float\n"
         "_addResult%A = add _LD_t, _RVpeek_%A : float\n"
         "_LD_t = assign _addResult%A : float\n"
         "jump block(exit%A) : void\n"
         "end_basic_block\n"
         "basic_block exit%A !! inlets(basic%A)\n"
         "moveToNonSSA _LD_t, t : void\n"
         "ret : void\n"
         "end_basic_block\n"
         "end_body\n"
         "end_external_function\n"},
    };
    for (const auto& c : cases) {
        // A converter of its own for each row, so the second module cannot pick up anything from
        // the first.
        FrontEndToIRConverter converter;
        // The tree is the per-frame one even for the row that asks for a per-pixel module. The
        // converter takes the tree it is given and uses the type only for the rules, which is why
        // evaluateDependents is the function to look for in both modules.
        auto module = converter.generateIRFromParseTree("K", kernel->pPerFrameFunctionsParseTree(), data, c.type,
                                                        kernel->kernelInterface().parameters(), {});
        EXPECT_EQ(functionLines(textOf(*module), "evaluateDependents"), c.expected);
    }
}

// A helper of a vertex program that writes the clip-space output, and one of a material vertex
// program that writes an interpolated value through a further call: the caller stores its value
// before the call and loads the callee's after it, so its own write-back at the exit keeps what
// the callee wrote instead of the zero it started with.
TEST_F(KernelModules, VertexProgramOutputsMoveAroundCalls) {
    // The helper writes clip directly, one call below the entry point. It also reads position and
    // scale, but these are inputs that nobody writes, so they need no move around the call and do
    // not appear in the expected text.
    auto vertex = VertexKernelFrontEndCompiler(
                      "<languageVersion : 1.0;>\nvertex kernel V\n<namespace : \"n\"; vendor : \"v\"; version : 3;>\n{\n"
                      "  input vertex float4 position;\n  output float4 clip;\n  parameter float scale;\n"
                      "  void setClip() { clip = position * scale; }\n"
                      "  void evaluateVertex() { setClip(); }\n}\n",
                      nullptr, {})
                      .vertexKernel();
    // The pointer is tested first, so a compiler that returns no kernel gives a failed assertion
    // and not a null dereference. The material kernel below is tested in the same way.
    ASSERT_TRUE(vertex && vertex->isValid());
    // Here the write is two calls away: evaluateVertex calls setUV, setUV calls inner, and inner
    // assigns uv. The caller sees only setUV, so the moves around that call show that the writes
    // of a callee's callee are counted.
    auto material = MaterialKernelFrontEndCompiler(
                        "<languageVersion : 1.0;>\nmaterial kernel M\n<namespace : \"n\"; vendor : \"v\"; version : 1;>\n{\n"
                        "  input vertex float3 position;\n  interpolated float2 uv;\n  output float4 color;\n"
                        "  void inner() { uv = position.xy; }\n  void setUV() { inner(); }\n"
                        "  void evaluateVertex() { setUV(); }\n"
                        "  void evaluateFragment() { color = float4(uv.x, uv.y, 0.0, 1.0); }\n}\n",
                        nullptr, {})
                        .materialKernel();
    ASSERT_TRUE(material && material->isValid());
    // Both programs must give the same shape, so one function builds the two texts and only four
    // things vary: the output, its zero components, its type and the callee. A change in the order
    // of the moves has to be made here once for both.
    const auto expected = [](const std::string& name, const std::string& zero, const std::string& type,
                             const std::string& callee) {
        // The entry block builds a zero vector where the image kernels load the variable with
        // moveToSSA. That is why the load after the call matters: it is the only place where
        // _LD_clip or _LD_uv takes on a value other than zero before the exit block stores it.
        return "external_function void evaluateVertex()\n"
               "body\n"
               "basic_block entry%A !! outlets(basic%A)\n"
               "_LD_" + name + " = makeFloatVector " + zero + " : " + type + "\n"
               "jump block(basic%A) : void\n"
               "end_basic_block\n"
               "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
               "moveToNonSSA _LD_" + name + ", " + name + " : void\n"
               "call function(" + callee + ") : void\n"
               "_LD_" + name + " = moveToSSA " + name + " : " + type + "\n"
               "jump block(exit%A) : void\n"
               "end_basic_block\n"
               "basic_block exit%A !! inlets(basic%A)\n"
               "moveToNonSSA _LD_" + name + ", " + name + " : void\n"
               "ret : void\n"
               "end_basic_block\n"
               "end_body\n"
               "end_external_function\n";
    };
    // One converter serves both programs in turn, so the second conversion also shows that the
    // first left nothing behind that disturbs it.
    FrontEndToIRConverter converter;
    const std::string vertexText = textOf(*converter.generateIRFromParseTree(vertex, Module::VertexProgram));
    // clip is a float4, so its starting value has four zero components. setClip takes no arguments
    // and is therefore called as setClip_.
    EXPECT_EQ(functionLines(vertexText, "evaluateVertex"),
              expected("clip", "const(float, 0), const(float, 0), const(float, 0), const(float, 0)", "float-4",
                       "setClip_"));
    // A material kernel holds a vertex and a fragment part; this type selects the vertex one, so
    // evaluateVertex is the entry point of the module.
    const std::string materialText =
        textOf(*converter.generateIRFromParseTree(material, Module::MaterialVertexProgram));
    // uv is a float2 and so starts with two zero components. It is an interpolated value and not
    // an output of the vertex part in the kernel text, yet it is stored at the exit in the same
    // way as clip.
    EXPECT_EQ(functionLines(materialText, "evaluateVertex"),
              expected("uv", "const(float, 0), const(float, 0)", "float-2", "setUV_"));
}

// ---- sampling -----------------------------------------------------------------------------------

// The function names of the module, in order.
std::string functionNames(const Module& module) {
    std::string names;
    // Each name is followed by a space, the last one too, so the strings the tests compare with
    // must also end in a space: two functions give "evaluateFragment shade_vf4_ ".
    for (const auto& function : module.functions()) names += std::string(function->name().c_str()) + " ";
    return names;
}

// Two four-channel inputs sampled through helpers' image parameters: one indirect function for
// linear sampling, made at the first such call and reused by the second, first in the function
// list, with one if block per four-channel input in global order. Nearest sampling of the two
// one-channel inputs through a parameter adds a second function in front of it, which tests only
// those. A global image is sampled directly.
TEST_F(KernelModules, IndirectSamplingFunctions) {
    // The shared header is not used here because the test needs inputs of two channel counts. They
    // are declared in the mixed order a, m, b, n, so the expected functions show both the
    // selection by channel count and the order: a and b for four channels, m and n for one. With a
    // single matching input no indirect function is made, as the row for one input in the table
    // shows.
    auto kernel = compiled(
        "input image4 a;\ninput image1 m;\ninput image4 b;\ninput image1 n;\noutput pixel4 dst;\n"
        "float4 take(image4 img, float2 p) { return sampleLinear(img, p); }\n"
        "float4 take2(image4 img, float2 p) { return sampleLinear(img, p * 2.0); }\n"
        "float near(image1 img, float2 p) { return sampleNearest(img, p); }\n"
        "void evaluatePixel() { float2 p = outCoord(); "
        "dst = take(a, p) + take2(b, p) + sampleLinear(a, p) * (near(m, p) + near(n, p)); }");
    ASSERT_TRUE(kernel);
    auto module = converted(kernel, Module::ImagePerPixel);
    const std::string text = textOf(*module);
    // Each indirect function is put at the head of the list when it is made. Linear sampling is
    // met first, in take, and nearest sampling later, in near, so the nearest one ends up in
    // front. take2 adds no name because it uses the function made for take. The helpers follow in
    // the order of the source, with the entry point last.
    EXPECT_EQ(functionNames(*module), "_indirect_cc1_sampleNearest _indirect_cc4_sampleLinear take_sf4_vf2_ take2_sf4_vf2_ near_sf1_vf2_ evaluatePixel ");
    // The image is found by comparing the parameter with each global in turn. For a call with b,
    // test%A compares a and goes on to test%B, which matches, and ifBody%B samples b and returns.
    // If nothing matches, the last block returns _pixelRemembered with the zeros it was given at
    // the start. The function has no entry and exit blocks like those of converted functions,
    // since it is built directly and not from a parse tree.
    EXPECT_EQ(functionLines(text, "_indirect_cc4_sampleLinear"),
              "function float-4 _indirect_cc4_sampleLinear(in image-4 _imageToSample,\n"
              "in float-2 _locationToSample)\n"
              "body\n"
              "basic_block basic%A !! outlets(test%A)\n"
              "_pixelRemembered = assign const(float-4, (0, 0, 0, 0)) : float-4\n"
              "jump block(test%A) : void\n"
              "end_basic_block\n"
              "if\n"
              "condition\n"
              "basic_block test%A !! inlets(basic%A) outlets(ifBody%A, test%B)\n"
              "_ifTest = eq a, _imageToSample : bool\n"
              "branch _ifTest, block(ifBody%A), block(test%B) : void\n"
              "end_basic_block\n"
              "end_condition\n"
              "then\n"
              "basic_block ifBody%A !! inlets(test%A) outlets(basic%B)\n"
              "_pixelRemembered = sampleLinear a, _locationToSample : float-4\n"
              "ret _pixelRemembered : void\n"
              "jump block(basic%B) : void\n"
              "end_basic_block\n"
              "end_then\n"
              "end_if\n"
              "if\n"
              "condition\n"
              "basic_block test%B !! inlets(test%A) outlets(ifBody%B, basic%B)\n"
              "_ifTest = eq b, _imageToSample : bool\n"
              "branch _ifTest, block(ifBody%B), block(basic%B) : void\n"
              "end_basic_block\n"
              "end_condition\n"
              "then\n"
              "basic_block ifBody%B !! inlets(test%B) outlets(basic%B)\n"
              "_pixelRemembered = sampleLinear b, _locationToSample : float-4\n"
              "ret _pixelRemembered : void\n"
              "jump block(basic%B) : void\n"
              "end_basic_block\n"
              "end_then\n"
              "end_if\n"
              "basic_block basic%B !! inlets(ifBody%A, test%B, ifBody%B)\n"
              "ret _pixelRemembered : void\n"
              "end_basic_block\n"
              "end_body\n"
              "end_function\n");
    // The same shape for one channel: the result and its starting zero are a plain float and the
    // parameter is an image-1. Only m and n are tested, because a and b have another type and
    // could never be passed here.
    EXPECT_EQ(functionLines(text, "_indirect_cc1_sampleNearest"),
              "function float _indirect_cc1_sampleNearest(in image-1 _imageToSample,\n"
              "in float-2 _locationToSample)\n"
              "body\n"
              "basic_block basic%A !! outlets(test%A)\n"
              "_pixelRemembered = assign const(float, 0) : float\n"
              "jump block(test%A) : void\n"
              "end_basic_block\n"
              "if\n"
              "condition\n"
              "basic_block test%A !! inlets(basic%A) outlets(ifBody%A, test%B)\n"
              "_ifTest = eq m, _imageToSample : bool\n"
              "branch _ifTest, block(ifBody%A), block(test%B) : void\n"
              "end_basic_block\n"
              "end_condition\n"
              "then\n"
              "basic_block ifBody%A !! inlets(test%A) outlets(basic%B)\n"
              "_pixelRemembered = sampleNearest m, _locationToSample : float\n"
              "ret _pixelRemembered : void\n"
              "jump block(basic%B) : void\n"
              "end_basic_block\n"
              "end_then\n"
              "end_if\n"
              "if\n"
              "condition\n"
              "basic_block test%B !! inlets(test%A) outlets(ifBody%B, basic%B)\n"
              "_ifTest = eq n, _imageToSample : bool\n"
              "branch _ifTest, block(ifBody%B), block(basic%B) : void\n"
              "end_basic_block\n"
              "end_condition\n"
              "then\n"
              "basic_block ifBody%B !! inlets(test%B) outlets(basic%B)\n"
              "_pixelRemembered = sampleNearest n, _locationToSample : float\n"
              "ret _pixelRemembered : void\n"
              "jump block(basic%B) : void\n"
              "end_basic_block\n"
              "end_then\n"
              "end_if\n"
              "basic_block basic%B !! inlets(ifBody%A, test%B, ifBody%B)\n"
              "ret _pixelRemembered : void\n"
              "end_basic_block\n"
              "end_body\n"
              "end_function\n");
    // The location p * 2.0 is computed first and handed over together with the image parameter, so
    // the indirect function receives final coordinates. Its result is assigned to _LD__returnVal,
    // which the exit block returns, and is also named by interiorReturn. No moves surround the
    // call, because the indirect function writes no variable of the caller.
    EXPECT_EQ(functionLines(text, "take2_sf4_vf2_"),
              "function float-4 take2_sf4_vf2_(in image-4 img,\n"
              "in float-2 p)\n"
              "body\n"
              "basic_block entry%A !! outlets(basic%A)\n"
              "_returnVal = allocNonSSA type(float-4) : float-4\n"
              "_LD__returnVal = moveToSSA _returnVal : float-4\n"
              "jump block(basic%A) : void\n"
              "end_basic_block\n"
              "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
              "_mulResult%A = mul p, const(float, 2) : float-2\n"
              "_RV_indirect_cc4_sampleLinear%A = call function(_indirect_cc4_sampleLinear), img, _mulResult%A : float-4\n"
              "_LD__returnVal = assign _RV_indirect_cc4_sampleLinear%A : float-4\n"
              "interiorReturn _RV_indirect_cc4_sampleLinear%A : void\n"
              "jump block(exit%A) : void\n"
              "end_basic_block\n"
              "basic_block exit%A !! inlets(basic%A)\n"
              "ret _LD__returnVal : void\n"
              "end_basic_block\n"
              "end_body\n"
              "end_function\n");
    // The three calls cover both ways of naming an image. Helpers receive the global itself as an
    // argument, and the sampling of a in evaluatePixel stays a plain sampleLinear instruction,
    // because the image is known there and no comparison is needed. Only these fragments are
    // looked for, so the rest of evaluatePixel is left open.
    for (const char* call : {"call function(take_sf4_vf2_), a, _LD_p : float-4",
                             "_sampleLinearResult%A = sampleLinear a, _LD_p : float-4",
                             "call function(near_sf1_vf2_), n, _LD_p : float"})
        EXPECT_NE(functionLines(text, "evaluatePixel").find(call), std::string::npos) << call;
    // The indirect functions take part in this step too. They assign _pixelRemembered three times
    // and _ifTest twice, so they are not in SSA form as built.
    module->convertToSSAForm();
    EXPECT_TRUE(module->isInSSAForm());
}

// ---- a fragment program ---------------------------------------------------------------------------

// A fragment program: a discard is one instruction in the if's true block; sampling keeps its
// options (a call without them gets nearest, clamped); and a call reaches a function that is
// declared first and defined further down, which the module lists after its caller and whose
// text reads back.
TEST_F(KernelModules, FragmentProgram) {
    // shade is declared before its use and defined after evaluateFragment, so the call is
    // converted while the body of the callee is still to come. The two sample calls differ only in
    // the options, which makes the default visible next to an explicit choice. evaluateVertex is
    // needed for a complete material kernel but does not enter the fragment module.
    auto kernel = MaterialKernelFrontEndCompiler(
                      "<languageVersion : 1.0;>\nmaterial kernel M\n<namespace : \"n\"; vendor : \"v\"; version : 1;>\n{\n"
                      "  input image4 tex;\n  input vertex float3 position;\n  interpolated float2 uv;\n"
                      "  parameter float gloss;\n  output float4 color;\n  float4 shade(float4 c);\n"
                      "  void evaluateVertex() { uv = position.xy; }\n"
                      "  void evaluateFragment() {\n"
                      "    float4 base = sample(tex, uv);\n"
                      "    float4 wrapped = sample(tex, uv, GW3D_LINEAR | GW3D_REPEAT | GW3D_2D);\n"
                      "    if (base.a < 0.5) discard;\n"
                      "    color = shade(base + wrapped) * gloss;\n"
                      "  }\n"
                      "  float4 shade(float4 c) { return c * 0.5; }\n"
                      "}\n",
                      nullptr, {})
                      .materialKernel();
    ASSERT_TRUE(kernel && kernel->isValid());
    // The converter is used directly and not through converted, so the read-back that converted
    // makes for other kernels has to be written out below.
    FrontEndToIRConverter converter;
    auto module = converter.generateIRFromParseTree(kernel, Module::FragmentProgram);
    const std::string text = textOf(*module);
    // This is the check that a call to a function listed further down can be read: the reader
    // meets function(shade_vf4_) before it has seen that function.
    EXPECT_EQ(readBack(text), text);
    // The order is that of the definitions. The early declaration of shade does not move it in
    // front of evaluateFragment.
    EXPECT_EQ(functionNames(*module), "evaluateFragment shade_vf4_ ");
    // Locals start as zero vectors here, where those of the image kernels are loaded with
    // moveToSSA. base.a becomes the extraction of component 3. The block with the discard still
    // jumps to the block after the if, so the graph has the same form as for any if without an
    // else. There are no moves around the call of shade, which neither reads nor writes color, and
    // gloss, being a parameter, is used under its own name.
    EXPECT_EQ(functionLines(text, "evaluateFragment"),
              "external_function void evaluateFragment()\n"
              "body\n"
              "basic_block entry%A !! outlets(basic%A)\n"
              "_LD_color = makeFloatVector const(float, 0), const(float, 0), const(float, 0), const(float, 0) : float-4\n"
              "base = allocNonSSA type(float-4) : float-4\n"
              "_LD_base = makeFloatVector const(float, 0), const(float, 0), const(float, 0), const(float, 0) : float-4\n"
              "wrapped = allocNonSSA type(float-4) : float-4\n"
              "_LD_wrapped = makeFloatVector const(float, 0), const(float, 0), const(float, 0), const(float, 0) : float-4\n"
              "jump block(basic%A) : void\n"
              "end_basic_block\n"
              "basic_block basic%A !! inlets(entry%A) outlets(conditionTestIf%A)\n"
              "_sampleResult%A = sample tex, uv, const(_sample_option, nearest mipdisable clamp 2D ) : float-4\n"
              "_LD_base = assign _sampleResult%A : float-4\n"
              "_sampleResult%B = sample tex, uv, const(_sample_option, linear mipdisable repeat 2D ) : float-4\n"
              "_LD_wrapped = assign _sampleResult%B : float-4\n"
              "jump block(conditionTestIf%A) : void\n"
              "end_basic_block\n"
              "if\n"
              "condition\n"
              "basic_block conditionTestIf%A !! inlets(basic%A) outlets(trueBranchIf%A, basic%B)\n"
              "_LD_baseElem%A = extractVE _LD_base, const(int, 3) : float\n"
              "_ltResult%A = lt _LD_baseElem%A, const(float, 0.5) : bool\n"
              "_testIf%A = assign _ltResult%A : bool\n"
              "branch _testIf%A, block(trueBranchIf%A), block(basic%B) : void\n"
              "end_basic_block\n"
              "end_condition\n"
              "then\n"
              "basic_block trueBranchIf%A !! inlets(conditionTestIf%A) outlets(basic%B)\n"
              "discard : void\n"
              "jump block(basic%B) : void\n"
              "end_basic_block\n"
              "end_then\n"
              "end_if\n"
              "basic_block basic%B !! inlets(conditionTestIf%A, trueBranchIf%A) outlets(exit%A)\n"
              "_addResult%A = add _LD_base, _LD_wrapped : float-4\n"
              "_RVshade_vf4_%A = call function(shade_vf4_), _addResult%A : float-4\n"
              "_mulResult%A = mul _RVshade_vf4_%A, gloss : float-4\n"
              "_LD_color = assign _mulResult%A : float-4\n"
              "jump block(exit%A) : void\n"
              "end_basic_block\n"
              "basic_block exit%A !! inlets(basic%B)\n"
              "moveToNonSSA _LD_color, color : void\n"
              "ret : void\n"
              "end_basic_block\n"
              "end_body\n"
              "end_external_function\n");
    // The text has been compared by now, so the module may be changed. The discard block is part
    // of the graph that the SSA step has to walk.
    module->convertToSSAForm();
    EXPECT_TRUE(module->isInSSAForm());
}

// ---- refusals -----------------------------------------------------------------------------------

// Kernels the front end accepts, a few with their trees changed where the front end would refuse
// the text itself; each conversion fails with its text and leaves the converter holding nothing.
TEST_F(KernelModules, Refusals) {
    // Each row names the exact text of the check that must fail, so a kernel that is refused for
    // some other reason does not pass. Comparing the whole text also means that a row has to
    // follow when the wording of its check in the converter changes.
    const struct {
        const char* text;
        // The rows cover a helper call renamed to an entry point, a two-argument call turned into
        // an operation that needs three arguments, two locations of a wrong type, and a selection
        // with side effects that stands below an addition inside an arm. The last one is the
        // counterpart of the nested selections in the table, which convert because there the inner
        // selection is the whole arm.
        const char* functions;
        // Edits the compiled tree in place before the conversion. An empty function means that the
        // kernel is refused just as it was written.
        std::function<void(const ParseTreeNodePtr&)> change;
    } cases[] = {
        {"!isExternalFunction(functionName)",
         "void h() { dst = float4(amount); }\nvoid evaluatePixel() { h(); }",
         [](const ParseTreeNodePtr& tree) { findAggregate(tree, EOpFunctionCall)->setName("evaluatePixel("); }},
        {"argSequence.size() == 3", "void evaluatePixel() { dst = sampleLinear(src, outCoord()); }",
         [](const ParseTreeNodePtr& tree) { findAggregate(tree, EOpSampleLinear)->setOperator(EOpSample); }},
        {"pLocationType && pLocationType->elementType()->isAtomicFloat() && (pLocationType->vectorDim() == 2 )",
         "void evaluatePixel() { dst = sampleLinear(src, outCoord()); }",
         [](const ParseTreeNodePtr& tree) {
             // Argument 0 is the image and argument 1 the location. The replacement has float
             // elements, so the first parts of the check hold and only the dimension is wrong: 3
             // where 2 is required.
             findAggregate(tree, EOpSampleLinear)->getSequence()[1] = constantVector(EbtFloat, 3);
         }},
        {"pLocationType && pLocationType->elementType()->isAtomicFloat() && (pLocationType->vectorDim() == 2 )",
         "void evaluatePixel() { dst = sampleNearest(src, outCoord()); }",
         [](const ParseTreeNodePtr& tree) {
             // The opposite case: the dimension of 2 is right but the elements are ints, so the
             // check fails on the element type. It uses nearest sampling, so both sampling
             // operations are seen to make this check.
             findAggregate(tree, EOpSampleNearest)->getSequence()[1] = constantVector(EbtInt, 2);
         }},
        {"pBlockAsSelection",
         "void evaluatePixel() { int i = 0; int j = 0; int k = 2; bool c = amount > 0.5; bool d = amount > 0.7; "
         "int r = c ? (d ? i++ : j++) + 1 : k; dst = float4(float(r)); }",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.functions);
        // A new kernel is compiled for each row, so the change made to one tree cannot reach
        // another row. The text must be valid as written, since the change comes only after
        // compiled has accepted it.
        auto kernel = compiled(std::string(kHeader) + c.functions);
        ASSERT_TRUE(kernel);
        // The nullptr in the last row makes an empty std::function, which tests false here;
        // calling it would throw std::bad_function_call. The tree passed is the one the conversion
        // below reads from the kernel, so the edit takes effect without handing anything back.
        if (c.change) c.change(kernel->pPerPixelFunctionsParseTree());
        // Declared outside the lambda, so that it outlives the failed conversion and can be asked
        // about its module afterwards.
        FrontEndToIRConverter converter;
        EXPECT_EQ(failureOf([&] { converter.generateIRFromParseTree(kernel, Module::ImagePerPixel); }), c.text);
        // After an exception the half-built module must be dropped as well. If the converter kept
        // it, the module would stay alive until the converter itself is destroyed, and this check
        // is what would show it, since the memory count at the end of the test would still come
        // out even.
        EXPECT_FALSE(converter.holdsModule());
    }
}

}  // namespace
}  // namespace Qor::Kernforge::ir
