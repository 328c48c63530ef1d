// Kernel modules go through the standard preparation: solidification, SSA form, uses, the first
// coordinator, phi removal and the second coordinator. No phi function remains, the profile
// records the passes, and each prepared module's text reads back. The modules are written as IR
// text in the shape the parse-tree converter gives them, and converted from kernel texts compiled
// by the public front end.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/KernelFrontEndCompiler.h"
#include "framework/kernforge/qorir/AssignmentPathReduction.h"
#include "framework/kernforge/qorir/DeadAllocationElimination.h"
#include "framework/kernforge/qorir/DeadCodeElimination.h"
#include "framework/kernforge/qorir/DeadStoreElimination.h"
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/OptimizationCoordinator.h"
#include "framework/kernforge/qorir/OptimizationSequence.h"
#include "framework/kernforge/qorir/PhiFunction.h"
#include "framework/kernforge/qorir/PhiRemover.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::textOf;

// Builds a module from IR text; the tests also use it to read a prepared module's own text back.
std::shared_ptr<Module> readText(const std::string& text) {
    std::istringstream is(text);
    return Module::deserialize(is);
}

// The preparation the CPU back end runs on a converted (and so solidified) module, one dead-code
// pass shared by three lists.
void prepareSolidified(const std::shared_ptr<Module>& module) {
    // Uses are calculated on the SSA form, so the conversion comes first. Of these two calls only
    // the conversion shows up in the profile, as INTOSSA.
    module->convertToSSAForm();
    module->calculateUses();
    // One pass object goes into the first coordinator, the reduction sequence and the store
    // sequence, so any state it holds is shared by all three. Passes appear in the profile in the
    // order they are added, with a star for the repeated ones and braces around a sequence.
    auto dce = DeadCodeElimination::create();
    auto first = OptimizationCoordinator::create();
    first->addRepeatUntilDoneOptimization(dce);
    auto reduce = OptimizationSequence::create();
    reduce->addNonRepeatableOptimization(AssignmentPathReduction::create());
    reduce->addRepeatUntilDoneOptimization(dce);
    // The sequence as a whole repeats, so path reduction takes turns with the dead-code pass that
    // follows it, although it is itself added as non-repeatable.
    first->addRepeatUntilDoneOptimization(reduce);
    first->optimize(module);
    // Phi removal turns a merged value into a variable that each branch stores and the join
    // reloads, so the allocation and store passes can only deal with that new code if they come
    // after it.
    PhiRemover::create()->transform(module);
    auto second = OptimizationCoordinator::create();
    second->addNonRepeatableOptimization(DeadAllocationElimination::create());
    auto stores = OptimizationSequence::create();
    stores->addNonRepeatableOptimization(DeadStoreElimination::create());
    stores->addRepeatUntilDoneOptimization(dce);
    second->addRepeatUntilDoneOptimization(stores);
    second->optimize(module);
}

// Modules read from text still hold structured if, while, for and selection regions, so control
// flow is solidified here first, which puts SCF at the head of the profile. Converted modules skip
// this step and go straight to prepareSolidified.
void prepare(const std::shared_ptr<Module>& module) {
    module->performControlFlowSolidification();
    prepareSolidified(module);
}

// No phi function is left in any basic block of the module.
void expectNoPhiFunction(const Module& module) {
    // Looks at the operations by type, so a phi function is found whatever its printed form; the
    // callers search the text for the word as well.
    for (const auto& function : module.functions()) {
        Function::BasicBlocks blocks;
        function->calculateBasicBlockVector(blocks);
        for (const auto& block : blocks)
            for (const auto& operation : block->operations())
                EXPECT_FALSE(std::dynamic_pointer_cast<PhiFunction>(operation)) << textOf(*operation);
    }
}

// Shared by the text kernels, whose bodies use src, dst and amount by name. The closing space
// keeps end_globals apart from the word that kernel appends.
const char* const kGlobals =
    "globals input image image-4 src output pixel float-4 dst global parameter float amount end_globals ";

// Wraps function texts in a per-pixel module with an empty transformation list, so the profile
// holds only what the preparation adds and can be compared whole.
std::string kernel(const std::string& functions) {
    return std::string("module_2d_per_pixel k transformations end_transformations ") + kGlobals + "functions " +
           functions + " end_functions end_module_2d_per_pixel";
}

// Adds the closing exit block with its ret, which is why the expected mnemonics contain exit: ret.
// The body has to consist of whole blocks and regions.
std::string evaluatePixel(const std::string& body) {
    return "external_function void evaluatePixel() body " + body +
           " basic_block exit ret : void end_basic_block end_body end_external_function ";
}

// Loaded values such as _LD_v are assigned more than once, in branches or round a loop, which is
// what makes the SSA conversion need phi functions. In the first kernel the add named unused has
// no reader and must disappear. WhatStaysOfEachKernel picks entries 1 and 4 by position, so a new
// kernel goes at the end or those indices move with it.
const struct {
    const char* name;
    std::string text;
} kKernels[] = {
    {"straight line",
     kernel(evaluatePixel("basic_block entry c = outCoord : float-2 s = sampleNearest src, c : float-4 "
                          "x = allocNonSSA type(float-4) : float-4 _LD_x = assign s : float-4 "
                          "moveToNonSSA _LD_x, x : void _LD_x = moveToSSA x : float-4 "
                          "y = mul _LD_x, amount : float-4 unused = add amount, amount : float "
                          "moveToNonSSA y, dst : void end_basic_block"))},
    {"if and else",
     kernel(evaluatePixel("basic_block entry _LD_v = assign const(float, 0) : float end_basic_block "
                          "if condition basic_block test _test%A = gt amount, const(float, 0.5) : bool end_basic_block "
                          "end_condition then basic_block yes _LD_v = mul amount, const(float, 2) : float "
                          "end_basic_block end_then else basic_block no _LD_v = sub amount, const(float, 1) : float "
                          "end_basic_block end_else end_if "
                          "basic_block join r = makeFloatVector _LD_v, _LD_v, _LD_v, _LD_v : float-4 "
                          "moveToNonSSA r, dst : void end_basic_block"))},
    {"while loop",
     kernel(evaluatePixel("basic_block entry _LD_i = assign const(int, 0) : int _LD_acc = assign const(float, 0) : float "
                          "end_basic_block "
                          "while condition basic_block test _test%A = lt _LD_i, const(int, 4) : bool end_basic_block "
                          "end_condition body basic_block body _LD_acc = add _LD_acc, amount : float "
                          "_LD_i = add _LD_i, const(int, 1) : int end_basic_block end_body end_while "
                          "basic_block after r = makeFloatVector _LD_acc, _LD_acc, _LD_acc, const(float, 1) : float-4 "
                          "moveToNonSSA r, dst : void end_basic_block"))},
    {"for loop and selection",
     kernel(evaluatePixel("basic_block entry _LD_i = assign const(int, 0) : int _LD_m = assign amount : float "
                          "end_basic_block "
                          "for condition basic_block test _test%A = lt _LD_i, const(int, 3) : bool end_basic_block "
                          "end_condition body "
                          "selection condition basic_block sc _test%B = gt _LD_m, const(float, 1) : bool end_basic_block "
                          "end_condition select_on_true basic_block st _LD_m = mul _LD_m, const(float, 0.5) : float "
                          "end_basic_block end_select_on_true select_on_false basic_block sf "
                          "_LD_m = add _LD_m, const(float, 0.25) : float end_basic_block end_select_on_false "
                          "selection_complete basic_block sd end_basic_block end_selection_complete end_selection "
                          "end_body iteration basic_block it _LD_i = add _LD_i, const(int, 1) : int end_basic_block "
                          "end_iteration end_for "
                          "basic_block after r = makeFloatVector _LD_m, _LD_m, _LD_m, _LD_m : float-4 "
                          "moveToNonSSA r, dst : void end_basic_block"))},
    {"helper writing an out argument",
     kernel("function float helper(in float v, out float w) body "
            "basic_block e _LD_w = mul v, const(float, 2) : float moveToNonSSA _LD_w, w : void end_basic_block "
            "basic_block x ret v : void end_basic_block end_body end_function " +
            evaluatePixel("basic_block entry o = allocNonSSA type(float) : float "
                          "r = call function(helper), amount, o : float _LD_o = moveToSSA o : float "
                          "q = makeFloatVector _LD_o, _LD_o, _LD_o, _LD_o : float-4 moveToNonSSA q, dst : void "
                          "end_basic_block"))},
};

class StandardPreparation : public test::IRTest {};

TEST_F(StandardPreparation, KernelsComeOutWithoutPhiFunctionsAndReadBack) {
    for (const auto& k : kKernels) {
        SCOPED_TRACE(k.name);
        auto module = readText(k.text);
        prepare(module);
        // The whole profile is compared here, starting with SCF, because the text kernels come in
        // with no earlier entries.
        EXPECT_EQ(module->transformationProfile(), "SCF INTOSSA OPT(DCE* {APR DCE*}*) PHIREMOVAL OPT(DAE {DSE DCE*}*)");
        expectNoPhiFunction(*module);
        const std::string text = textOf(*module);
        // The blanks on both sides match the operation word and not a name that merely contains
        // phi.
        EXPECT_EQ(text.find(" phi "), std::string::npos) << text;
        // Only the straight-line kernel defines this name; for the others the check holds anyway.
        EXPECT_EQ(text.find("unused"), std::string::npos) << "dead code is gone";
        EXPECT_EQ(textOf(*readText(text)), text);
    }
}

// Gives the shape of a function as one string: each block's name and a colon, its mnemonics, then
// a semicolon and a blank, with the blocks in the order calculateBasicBlockVector yields. Operands
// are left out, so tests that care about them search the module text too.
std::string mnemonics(const std::shared_ptr<Module>& module, const char* functionName) {
    std::string out;
    Function::BasicBlocks blocks;
    module->findFunction(functionName)->calculateBasicBlockVector(blocks);
    for (const auto& block : blocks) {
        out += std::string(block->name()) + ":";
        for (const auto& operation : block->operations())
            out += " " + std::string(std::dynamic_pointer_cast<Instruction>(operation)->mnemonic());
        out += "; ";
    }
    return out;
}

TEST_F(StandardPreparation, WhatStaysOfEachKernel) {
    // The if: the join loads the merged value that each branch stored.
    auto branches = readText(kKernels[1].text);
    prepare(branches);
    // The initial 0 given to _LD_v is gone from entry, because both branches overwrite it before
    // join reads it; what remains there is the variable that holds the merged value. Block no
    // comes after exit, since the order follows the yes path to its end before turning to the
    // other branch. The last blank belongs to the expected string.
    EXPECT_EQ(mnemonics(branches, "evaluatePixel"),
              "entry: allocNonSSA jump; test: gt branch; yes: mul moveToNonSSA jump; join: moveToSSA makeFloatVector "
              "moveToNonSSA jump; exit: ret; no: sub moveToNonSSA jump; ");

    // The helper's call keeps its place although nobody uses its result: it writes the out
    // argument that the reload right after it reads.
    auto helper = readText(kKernels[4].text);
    prepare(helper);
    // The five operations written in the kernel all remain in order, followed by a jump to the
    // exit block. Had the call been dropped as dead, moveToSSA would load a variable nobody had
    // written.
    EXPECT_EQ(mnemonics(helper, "evaluatePixel"), "entry: allocNonSSA call moveToSSA makeFloatVector moveToNonSSA jump; "
                                                  "exit: ret; ");
    const std::string text = textOf(*helper);
    EXPECT_NE(text.find("call function(helper), amount, o-0 : float"), std::string::npos) << text;
    EXPECT_NE(text.find("_LD_o-0 = moveToSSA o-0 : float"), std::string::npos) << text;
}

// ---- kernels compiled from text ------------------------------------------------------------------

class KernelsFromText : public Kernforge::fetest::InitializedLibraryTest {
protected:
    // The count is taken before the test body runs and compared in the destructor, when the body's
    // modules and compiled kernels are already gone. gtest allows no fatal assertion in a
    // destructor, hence EXPECT_EQ there.
    KernelsFromText() : liveBefore_(Memory::liveBlocks()) {}
    ~KernelsFromText() override { EXPECT_EQ(Memory::liveBlocks(), liveBefore_) << "framework memory left behind"; }

    // The module of that kind of the one kernel of the text, compiled by the public front end.
    static std::shared_ptr<Module> converted(const std::string& body, Module::Type type) {
        auto kernels = KernelFrontEndCompiler(Kernforge::fetest::imageKernelText("K", body), nullptr, {}).kernels();
        EXPECT_EQ(kernels.size(), 1u);
        // A kernel that does not compile is reported with its errors and warnings and gives null,
        // which callers stop on with ASSERT_TRUE before they touch the module.
        if (kernels.size() != 1 || !kernels[0]->isValid()) {
            ADD_FAILURE() << ::testing::PrintToString(Kernforge::fetest::printed(kernels[0]->errorsAndWarnings()));
            return nullptr;
        }
        return FrontEndToIRConverter().generateIRFromParseTree(kernels[0], type);
    }

private:
    std::size_t liveBefore_;
};

const char* const kHeader = "input image4 src;\noutput pixel4 dst;\nparameter float amount;\n";

// The texts cover early exits from loops, selections with and without an increment in an arm,
// returned values, inout arguments, and callees that touch the output or assign dependents. The
// kernel with evaluateDependents asks for its ImagePerFrame module, the others for ImagePerPixel.
const struct {
    const char* name;
    std::string text;
    Module::Type type;
} kTextKernels[] = {
    {"if and else in a helper with an out argument",
     std::string(kHeader) + "void g(bool c, out float r) { if (c) r = 1.0; else r = 2.0; }\n"
                            "void evaluatePixel() { float r; g(amount > 0.5, r); dst = float4(r); }",
     Module::ImagePerPixel},
    {"for loop with break and continue",
     std::string(kHeader) + "void evaluatePixel() { float acc = 0.0; for (int i = 0; i < 8; i++) { "
                            "if (acc > amount) break; if (i == 2) continue; acc += 1.0; } dst = float4(acc); }",
     Module::ImagePerPixel},
    {"while and do loops",
     std::string(kHeader) + "void evaluatePixel() { int k = 0; float acc = amount; while (k < 3) { k++; "
                            "if (k == 1) continue; acc *= 2.0; } do { acc -= 1.0; if (acc < 0.0) break; } "
                            "while (acc > 4.0); dst = float4(acc); }",
     Module::ImagePerPixel},
    {"selections with and without side effects",
     std::string(kHeader) + "void evaluatePixel() { int i = 0; int j = 1; bool c = amount > 0.5; "
                            "float x = c ? amount + 1.0 : 2.0; int y = c ? i++ : j; "
                            "float z = (c ? i++ : j) > 0 ? x : 2.0; dst = float4(x, float(y), z, float(i)); }",
     Module::ImagePerPixel},
    {"returns and inout arguments",
     std::string(kHeader) + "float f(float x) { float y = x * 2.0; return y + 1.0; }\n"
                            "void v(inout float y) { y = y * 3.0; return; }\n"
                            "void evaluatePixel() { float a = f(amount); v(a); dst = float4(a); }",
     Module::ImagePerPixel},
    {"callees using the output",
     std::string(kHeader) + "void wr() { dst = float4(amount); }\nfloat rd() { return dst.x; }\n"
                            "void evaluatePixel() { wr(); float r = rd(); dst = float4(r) * pixelAspectRatio(dst); }",
     Module::ImagePerPixel},
    {"callees of callees assigning dependents",
     std::string(kHeader) + "dependent float d;\ndependent float e;\nvoid setE(float x) { e = x; }\n"
                            "void setD(float x) { d = x; setE(x); }\nvoid evaluateDependents() { setD(amount); }\n"
                            "void evaluatePixel() { dst = float4(d, e, 0.0, 1.0); }",
     Module::ImagePerFrame},
    {"indirect sampling of two inputs",
     "input image4 a;\ninput image4 b;\noutput pixel4 dst;\n"
     "float4 take(image4 img, float2 p) { return sampleLinear(img, p); }\n"
     "void evaluatePixel() { float2 p = outCoord(); dst = take(a, p) + take(b, p); }",
     Module::ImagePerPixel},
};

TEST_F(KernelsFromText, StandardPreparationLeavesNoPhiFunctionAndReadsBack) {
    for (const auto& k : kTextKernels) {
        SCOPED_TRACE(k.name);
        auto module = converted(k.text, k.type);
        ASSERT_TRUE(module);
        prepareSolidified(module);
        const std::string profile = module->transformationProfile().c_str();
        const std::string sequence = "INTOSSA OPT(DCE* {APR DCE*}*) PHIREMOVAL OPT(DAE {DSE DCE*}*)";
        // Sizes are unsigned: if the profile were shorter than the sequence, the subtraction below
        // would wrap to a huge position, so this check has to stop the test first.
        ASSERT_GE(profile.size(), sequence.size());
        // Only the end of the profile is compared, because the conversion may already have put
        // entries of its own in front.
        EXPECT_EQ(profile.substr(profile.size() - sequence.size()), sequence) << profile;
        expectNoPhiFunction(*module);
        const std::string text = textOf(*module);
        EXPECT_EQ(text.find(" phi "), std::string::npos) << text;
        EXPECT_EQ(textOf(*readText(text)), text);
    }
}

// The helper's result is ignored, but it writes its out argument: its call stays, and so does
// the reload of the argument right after it, which the rest of the kernel reads.
TEST_F(KernelsFromText, IgnoredCallWritingAnOutArgumentStays) {
    auto module = converted(std::string(kHeader) +
                                "float h(float a, out float b) { b = a * 2.0; return a; }\n"
                                "void evaluatePixel() { float o; h(amount, o); dst = float4(o); }",
                            Module::ImagePerPixel);
    ASSERT_TRUE(module);
    prepareSolidified(module);
    // The call stands directly before the moveToSSA that reloads its out argument. The pixel value
    // is built in the same block, but its store waits until the exit block, unlike in the
    // hand-written kernels.
    EXPECT_EQ(mnemonics(module, "evaluatePixel"),
              "entry%A: allocNonSSA moveToSSA jump; basic%A: moveToNonSSA call moveToSSA makeFloatVector jump; "
              "exit%A: moveToNonSSA ret; ");
    const std::string text = textOf(*module);
    // Follows the value by name: the call gets o-0, the reload reads o-0 into _LD_o-1, and all
    // four components of the pixel come from _LD_o-1.
    for (const char* line : {"_RVh_f1_f1_%A-0 = call function(h_f1_f1_), amount, o-0 : float",
                             "_LD_o-1 = moveToSSA o-0 : float",
                             "_LD_dst-1 = makeFloatVector _LD_o-1, _LD_o-1, _LD_o-1, _LD_o-1 : float-4"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
}  // namespace Qor::Kernforge::ir
