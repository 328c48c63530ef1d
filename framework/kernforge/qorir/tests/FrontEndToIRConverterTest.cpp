// Kernels compiled from text through the real front end (compile driver, splitter, semantic
// analysis, kernel data, interface) and converted into IR modules: the IR text of each module
// against a hand-checked text, the text read back by the IR reader, the module globals per
// module kind, the entry and exit blocks of the kinds of functions, and the refusals. Every test
// also checks that it leaves no framework memory behind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/kernforge/FunctionLibrary.h"
#include "framework/kernforge/Kernel.h"
#include "framework/kernforge/LibraryFrontEndCompiler.h"
#include "framework/kernforge/MaterialKernel.h"
#include "framework/kernforge/MaterialKernelFrontEndCompiler.h"
#include "framework/kernforge/VertexKernel.h"
#include "framework/kernforge/VertexKernelFrontEndCompiler.h"
#include "framework/kernforge/backend_utils/FunctionData.h"
#include "framework/kernforge/backend_utils/MaterialKernelInterface.h"
#include "framework/kernforge/backend_utils/MaterialKernelInterfaceBuilder.h"
#include "framework/kernforge/backend_utils/ParseTreeSplitter.h"
#include "framework/kernforge/backend_utils/tests/FrontEndFixture.h"
#include "framework/kernforge/parse_tree/ParseTreeUtils.h"
#include "framework/kernforge/qorir/Argument.h"
#include "framework/kernforge/qorir/FrontEndToIRConverter.h"
#include "framework/kernforge/qorir/UnresolvedValue.h"
#include "framework/kernforge/qorir/VariableValue.h"
#include "framework/kernforge/qorir/tests/IRTestSupport.h"
#include "framework/kernforge/tests/FrontEndTestSupport.h"

namespace Qor::Kernforge::ir {
namespace {

using test::failureOf;
using test::functionLines;
using test::readBack;
using test::textOf;
using Lines = std::vector<std::string>;

// The tree of the unit's definitions whose signature names start with one of the names, in tree
// order; with `dropReturns` each body loses a final return statement.
std::shared_ptr<ParseTreeAggregate> definitions(const ParseTreeNodePtr& root, const Lines& names, bool dropReturns) {
    // A fresh aggregate collects the picks, so the child list of the unit's own tree is not
    // changed. With no match, or with empty `names`, the result is an empty sequence rather than
    // null.
    auto sequence = ParseTreeAggregate::create(EOpSequence);
    // Tree order decides the order of the result: passing {"b", "a"} for a unit that defines a and
    // then b still gives a, b.
    for (const auto& node : getAsAggregate(root)->getSequence()) {
        // The root's children have to be aggregates here, because the name is read from the result
        // of the cast directly.
        auto function = getAsAggregate(node);
        bool wanted = false;
        // The opening parenthesis is part of the prefix, so "h" picks a name that begins "h(" but
        // not one that begins "hue(". Calling rfind with position 0 tests the start of the string
        // alone. Overloads share this prefix, so asking for one name takes all its overloads.
        for (const auto& name : names) wanted = wanted || function->getName().rfind(name + "(", 0) == 0;
        if (!wanted) continue;
        if (dropReturns) {
            // The body is the function's second child. The reference is deliberate: pop_back below
            // edits the node in the unit's own tree, not a copy, so a later conversion from the
            // same tree also sees the shortened body.
            auto& statements = getAsAggregate(function->getSequence()[1])->getSequence();
            // Any trailing branch node is taken off, whatever its kind, and a body that ends in
            // another statement stays whole: `h` in kFunctions ends in `c.x = a;` and loses
            // nothing. The body needs at least one statement, since back() on an empty sequence is
            // undefined.
            if (getAsBranch(statements.back())) statements.pop_back();
        }
        // The node is shared between the unit's tree and the new sequence, not cloned.
        sequence->getSequence().push_back(function);
    }
    return sequence;
}

// Fixture for conversions that start from analysed image kernels. It sets up the IR's instruction
// tables and patterns itself, and it brackets the whole test with two counts of live framework
// blocks. googletest destroys the fixture after the test body has returned, so the test's local
// kernels, converters and modules are already released when the second count is taken.
class Converter : public Kernforge::test::FrontEndFixture {
protected:
    // The count is taken in the initializer list, ahead of the constructor body, so the blocks of
    // the tables and patterns are not part of the baseline and have to be given back too. The base
    // class is constructed earlier still, so what its constructor allocates is in the baseline.
    Converter() : liveBefore_(Memory::liveBlocks()) {
        IRTestAccess::initializeInstructionTables();
        IRTestAccess::initializePatterns();
    }
    // Tears down in the reverse order of the constructor, and before the comparison; counting
    // first would report the tables and patterns themselves as left behind.
    ~Converter() override {
        IRTestAccess::terminatePatterns();
        IRTestAccess::terminateInstructionTables();
        // An EXPECT is used because the ASSERT macros contain a return statement that googletest
        // does not allow in a destructor. Anything a test keeps alive beyond its body, such as a
        // module in a static, would show up here.
        EXPECT_EQ(Memory::liveBlocks(), liveBefore_) << "framework memory left behind";
    }

    // The analysed image kernel of the declarations and functions in `body`.
    Kernforge::test::AnalyzedKernel analyzed(const std::string& body) {
        // imageKernel() wraps the declarations and functions into a full kernel source, so `body`
        // must not bring its own kernel header.
        auto k = analyzeImageKernel(imageKernel(body));
        // The function returns a value, so it cannot use ASSERT. A failed analysis is recorded
        // with its diagnostics and the result is still returned; callers check `kernelData`
        // themselves before they use it.
        EXPECT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
        return k;
    }
    static std::shared_ptr<Kernel> kernelOf(const Kernforge::test::AnalyzedKernel& k) {
        // The kernel takes the same KernelData pointer and parse tree as the analysis result, so
        // ids found in a converted module can be compared with the records in `k.kernelData`. The
        // list of errors and warnings is passed empty. Calling this twice gives two kernels over
        // one tree.
        return makeShared<Kernel>(k.kernelInterface, k.frontEnd.parseTree(), k.perPixelFunctions, k.perFrameFunctions,
                                  std::vector<ErrorWarningInfo>(), k.kernelData);
    }
    // The IR text of the kernel's module of that kind, checked to read back to itself.
    std::string converted(const std::string& body, Module::Type type) {
        // Analysis, conversion, printing and reading back are chained here so that a table-driven
        // test needs a body and a module kind and nothing else.
        auto k = analyzed(body);
        // The failure has already been reported by analyzed(). The empty text makes the caller's
        // comparison fail as well, and no kernel is built around null data.
        if (!k.kernelData) return std::string();
        FrontEndToIRConverter converter;
        auto module = converter.generateIRFromParseTree(kernelOf(k), type);
        // The finished module must have been handed over in full: after a conversion the converter
        // is expected to be empty and ready for the next one.
        EXPECT_FALSE(converter.holdsModule());
        // A count of 1 means that the local `module` is the sole owner. A second owner, for
        // instance a cached pointer inside the converter, would raise it to 2 even if
        // holdsModule() said false.
        EXPECT_EQ(module.use_count(), 1) << "the converter keeps no reference";
        const std::string text = textOf(*module);
        // Printing, reading and printing again has to reproduce the text exactly. This covers the
        // whole module, including the globals and functions that the caller does not compare line
        // by line.
        EXPECT_EQ(readBack(text), text);
        return text;
    }
    // The named definitions of the whole tree converted through the general entry.
    std::string convertedDefinitions(const Kernforge::test::AnalyzedKernel& k, const Lines& names, Module::Type type,
                                     bool dropReturns) {
        // Converts chosen functions on their own, which allows module kinds that the Kernel entry
        // is not used for here, such as Library. With `dropReturns` the tree inside `k` is changed
        // even though `k` is a const reference, because the reference protects the pointer and not
        // the nodes behind it.
        FrontEndToIRConverter converter;
        // The module is called "L" in all these conversions. The interface's parameters supply the
        // metadata of the globals, and the last argument, the module's own metadata, is left
        // empty.
        auto module = converter.generateIRFromParseTree("L", definitions(k.frontEnd.parseTree(), names, dropReturns),
                                                        k.kernelData, type, k.kernelInterface.parameters(), {});
        const std::string text = textOf(*module);
        EXPECT_EQ(readBack(text), text);
        return text;
    }

private:
    // Number of live framework blocks before the tables were set up; the destructor compares
    // against it.
    std::size_t liveBefore_;
};

// ---- straight-line kernels ----------------------------------------------------------------------

const char* const kHeader = "input image4 src;\noutput pixel4 dst;\nparameter float amount;\n";

// Compares a complete module, indentation and blank lines included, where the tables further down
// look at one function at a time. It is the place where a change in the printer's layout of an
// image kernel shows up first.
TEST_F(Converter, WholeModuleOfAKernel) {
    // The source is written out whole instead of going through analyzed(), because the expected
    // text depends on the kernel's name, namespace, vendor and version, and on the minValue of
    // `amount`.
    const std::string text =
        "<languageVersion : 1.0;>\nkernel K\n<namespace : \"n\"; vendor : \"v\"; version : 2;>\n{\n"
        "input image4 src;\noutput pixel4 dst;\nparameter float amount <minValue : 0.0;>;\n"
        "void evaluatePixel() { float2 c = outCoord(); dst = float4(c.x * amount, c.y - amount, amount, 1.0); }\n}\n";
    // One source text can give several compiled records; this one holds a single kernel.
    auto records = compileFrontEnd(text);
    // The size has to be asserted before records[0] is used.
    ASSERT_EQ(records.size(), 1u);
    auto k = Kernforge::test::analyzeImageKernel(records[0]);
    ASSERT_TRUE(k.kernelData) << ::testing::PrintToString(k.diagnostics);
    FrontEndToIRConverter converter;
    auto module = converter.generateIRFromParseTree(kernelOf(k), Module::ImagePerPixel);
    // Three blocks make up the function. The entry allocates `c` and loads `c` and `dst` into
    // their `_LD_` values, the middle block computes on those values, and the exit stores
    // `_LD_dst` back. `amount` is a parameter that is never written, so it is used directly
    // without a load. `c.x` becomes extractVE with index 0 and `c.y` with index 1. The letters
    // after % count the uses of one base name: `_LD_cElem%A`, then `_LD_cElem%B`.
    const std::string expected =
        "module_2d_per_pixel K\n"
        "\n"
        "    metadata\n"
        "        namespace const(string, \"n\")\n"
        "        vendor const(string, \"v\")\n"
        "        version const(int, 2)\n"
        "    end_metadata\n"
        "\n"
        "    transformations\n"
        "        SCF\n"
        "    end_transformations\n"
        "\n"
        "    globals\n"
        "        global parameter float amount\n"
        "            metadata\n"
        "                minValue const(float, 0)\n"
        "            end_metadata\n"
        "        input image image-4 src\n"
        "        output pixel image-4 _imgdst\n"
        "        output pixel float-4 dst\n"
        "    end_globals\n"
        "\n"
        "    functions\n"
        "        external_function void evaluatePixel()\n"
        "            body\n"
        "                basic_block entry%A !! outlets(basic%A)\n"
        "                    c = allocNonSSA type(float-2) : float-2\n"
        "                    _LD_c = moveToSSA c : float-2\n"
        "                    _LD_dst = moveToSSA dst : float-4\n"
        "                    jump block(basic%A) : void\n"
        "                end_basic_block\n"
        "                basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
        "                    _outCoordResult%A = outCoord : float-2\n"
        "                    _LD_c = assign _outCoordResult%A : float-2\n"
        "                    _LD_cElem%A = extractVE _LD_c, const(int, 0) : float\n"
        "                    _mulResult%A = mul _LD_cElem%A, amount : float\n"
        "                    _LD_cElem%B = extractVE _LD_c, const(int, 1) : float\n"
        "                    _subResult%A = sub _LD_cElem%B, amount : float\n"
        "                    _anonVec%A = makeFloatVector _mulResult%A, _subResult%A, amount, const(float, 1) : "
        "float-4\n"
        "                    _LD_dst = assign _anonVec%A : float-4\n"
        "                    jump block(exit%A) : void\n"
        "                end_basic_block\n"
        "                basic_block exit%A !! inlets(basic%A)\n"
        "                    moveToNonSSA _LD_dst, dst : void\n"
        "                    ret : void\n"
        "                end_basic_block\n"
        "            end_body\n"
        "        end_external_function\n"
        "    end_functions\n"
        "\n"
        "end_module_2d_per_pixel\n"
        "\n";
    // The comparison is against a fixed text and not against another conversion, so an error
    // shared by printer and reader cannot cancel itself out.
    EXPECT_EQ(textOf(*module), expected);
    EXPECT_EQ(readBack(textOf(*module)), expected);
    // Checked again here because this test does not go through converted().
    EXPECT_FALSE(converter.holdsModule());
}

// The body of evaluatePixel (or of evaluateDependents in a per-frame module) of each kernel,
// declared after kHeader: the entry block, the body's block and the exit block.
const struct StraightLine {
    // Goes into the trace of a failing row, so it should tell the row apart from its neighbours.
    const char* name;
    // Inserted between kHeader and the function, at kernel level. Each declaration ends in a
    // newline, and a row without extra declarations uses an empty string.
    const char* declarations;
    // Statements for the inside of the braces. Writing a part of a value rebuilds the whole value:
    // `v.zx = outCoord()` becomes swizzleLHS with the indices (2, 0), since x, y, z, w are 0 to 3,
    // and its float-4 result is assigned to `_LD_v`. `m[1][2] = amount` goes down and up again:
    // extractMC takes column 1, insertVE replaces its element 2, insertMC puts the column back at
    // 1, and `_LD_m` takes the new matrix.
    const char* body;
    // Chooses the function that receives `body` as well as the module: ImagePerFrame puts it into
    // evaluateDependents, the other rows into evaluatePixel.
    Module::Type type;
    // The function's lines without indentation, each ended by a newline. Operands made of
    // constants alone are folded: `float2x2(2.0)` appears as const(float-2-2, ((2, 0), (0, 2)))
    // with no instruction of its own, while `float2x2(amount)` needs two column vectors, (amount,
    // 0) and (0, amount), and a makeFloatMatrix.
    const char* expected;
} kStraightLine[] = {
    {"swizzle reads and writes", "", "float4 v = float4(amount); v.zx = outCoord(); dst = v.wzyx;",
     Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "v = allocNonSSA type(float-4) : float-4\n"
     "_LD_v = moveToSSA v : float-4\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_anonVec%A = makeFloatVector amount, amount, amount, amount : float-4\n"
     "_LD_v = assign _anonVec%A : float-4\n"
     "_outCoordResult%A = outCoord : float-2\n"
     "_swizzleLHSResult%A = swizzleLHS _LD_v, const(int-2, (2, 0)), _outCoordResult%A : float-4\n"
     "_LD_v = assign _swizzleLHSResult%A : float-4\n"
     "_anonSwizzle%A = swizzleRHS _LD_v, const(int-4, (3, 2, 1, 0)) : float-4\n"
     "_LD_dst = assign _anonSwizzle%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"element, column and element-of-column writes", "",
     "float4 v = float4(amount); v[1] = 2.0; float3x3 m = float3x3(amount); m[1] = float3(amount); "
     "m[1][2] = amount; dst = v * m[1][2];",
     Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "v = allocNonSSA type(float-4) : float-4\n"
     "_LD_v = moveToSSA v : float-4\n"
     "m = allocNonSSA type(float-3-3) : float-3-3\n"
     "_LD_m = moveToSSA m : float-3-3\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_anonVec%A = makeFloatVector amount, amount, amount, amount : float-4\n"
     "_LD_v = assign _anonVec%A : float-4\n"
     "_insertVEResult%A = insertVE const(float, 2), _LD_v, const(int, 1) : float-4\n"
     "_LD_v = assign _insertVEResult%A : float-4\n"
     "_anonCol%A = makeFloatVector amount, const(float, 0), const(float, 0) : float-3\n"
     "_anonCol%B = makeFloatVector const(float, 0), amount, const(float, 0) : float-3\n"
     "_anonCol%C = makeFloatVector const(float, 0), const(float, 0), amount : float-3\n"
     "_anonMatrix%A = makeFloatMatrix _anonCol%A, _anonCol%B, _anonCol%C : float-3-3\n"
     "_LD_m = assign _anonMatrix%A : float-3-3\n"
     "_anonVec%B = makeFloatVector amount, amount, amount : float-3\n"
     "_insertMCResult%A = insertMC _anonVec%B, _LD_m, const(int, 1) : float-3-3\n"
     "_LD_m = assign _insertMCResult%A : float-3-3\n"
     "_LD_mElem%A = extractMC _LD_m, const(int, 1) : float-3\n"
     "_insertVEResult%B = insertVE amount, _LD_mElem%A, const(int, 2) : float-3\n"
     "_insertMCResult%B = insertMC _insertVEResult%B, _LD_m, const(int, 1) : float-3-3\n"
     "_LD_m = assign _insertMCResult%B : float-3-3\n"
     "_LD_mElem%B = extractMC _LD_m, const(int, 1) : float-3\n"
     "_LD_mElem%BElem%A = extractVE _LD_mElem%B, const(int, 2) : float\n"
     "_mulResult%A = mul _LD_v, _LD_mElem%BElem%A : float-4\n"
     "_LD_dst = assign _mulResult%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"array reads", "parameter float w[3];\n", "int i = 2; dst = float4(w[1], w[i], 0.0, 1.0);", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "i = allocNonSSA type(int) : int\n"
     "_LD_i = moveToSSA i : int\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_LD_i = assign const(int, 2) : int\n"
     "wElem%A = moveArrayElementToSSA w, const(int, 1) : float\n"
     "wElem%B = moveArrayElementToSSA w, _LD_i : float\n"
     "_anonVec%A = makeFloatVector wElem%A, wElem%B, const(float, 0), const(float, 1) : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"matrix constructors", "",
     "float2x2 a = float2x2(amount, 1.0, 2.0, amount); float2x2 b = float2x2(2.0); "
     "float3x3 c = float3x3(float3(amount), float3(1.0), float3(amount)); "
     "dst = float4(a[0][1] * b[1][1] * c[2][2]);",
     Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "a = allocNonSSA type(float-2-2) : float-2-2\n"
     "_LD_a = moveToSSA a : float-2-2\n"
     "b = allocNonSSA type(float-2-2) : float-2-2\n"
     "_LD_b = moveToSSA b : float-2-2\n"
     "c = allocNonSSA type(float-3-3) : float-3-3\n"
     "_LD_c = moveToSSA c : float-3-3\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_anonCol%A = makeFloatVector amount, const(float, 1) : float-2\n"
     "_anonCol%B = makeFloatVector const(float, 2), amount : float-2\n"
     "_anonMatrix%A = makeFloatMatrix _anonCol%A, _anonCol%B : float-2-2\n"
     "_LD_a = assign _anonMatrix%A : float-2-2\n"
     "_LD_b = assign const(float-2-2, ((2, 0), (0, 2))) : float-2-2\n"
     "_anonVec%A = makeFloatVector amount, amount, amount : float-3\n"
     "_anonVec%B = makeFloatVector amount, amount, amount : float-3\n"
     "_anonMatrix%B = makeFloatMatrix _anonVec%A, const(float-3, (1, 1, 1)), _anonVec%B : float-3-3\n"
     "_LD_c = assign _anonMatrix%B : float-3-3\n"
     "_LD_aElem%A = extractMC _LD_a, const(int, 0) : float-2\n"
     "_LD_aElem%AElem%A = extractVE _LD_aElem%A, const(int, 1) : float\n"
     "_LD_bElem%A = extractMC _LD_b, const(int, 1) : float-2\n"
     "_LD_bElem%AElem%A = extractVE _LD_bElem%A, const(int, 1) : float\n"
     "_mulResult%A = mul _LD_aElem%AElem%A, _LD_bElem%AElem%A : float\n"
     "_LD_cElem%A = extractMC _LD_c, const(int, 2) : float-3\n"
     "_LD_cElem%AElem%A = extractVE _LD_cElem%A, const(int, 2) : float\n"
     "_mulResult%B = mul _mulResult%A, _LD_cElem%AElem%A : float\n"
     "_anonVec%C = makeFloatVector _mulResult%B, _mulResult%B, _mulResult%B, _mulResult%B : float-4\n"
     "_LD_dst = assign _anonVec%C : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"conversions", "",
     "int i = int(amount); float f = float(i); bool b = bool(i); bool3 bv = bool3(b); float3 fv = float3(bv); "
     "dst = float4(fv.x, fv.y, fv.z, f);",
     Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "i = allocNonSSA type(int) : int\n"
     "_LD_i = moveToSSA i : int\n"
     "f = allocNonSSA type(float) : float\n"
     "_LD_f = moveToSSA f : float\n"
     "b = allocNonSSA type(bool) : bool\n"
     "_LD_b = moveToSSA b : bool\n"
     "bv = allocNonSSA type(bool-3) : bool-3\n"
     "_LD_bv = moveToSSA bv : bool-3\n"
     "fv = allocNonSSA type(float-3) : float-3\n"
     "_LD_fv = moveToSSA fv : float-3\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_ftoiResult%A = ftoi amount : int\n"
     "_LD_i = assign _ftoiResult%A : int\n"
     "_itofResult%A = itof _LD_i : float\n"
     "_LD_f = assign _itofResult%A : float\n"
     "_itobResult%A = itob _LD_i : bool\n"
     "_LD_b = assign _itobResult%A : bool\n"
     "_anonVec%A = makeBoolVector _LD_b, _LD_b, _LD_b : bool-3\n"
     "_LD_bv = assign _anonVec%A : bool-3\n"
     "_btofResult%A = btof _LD_bv : float-3\n"
     "_LD_fv = assign _btofResult%A : float-3\n"
     "_LD_fvElem%A = extractVE _LD_fv, const(int, 0) : float\n"
     "_LD_fvElem%B = extractVE _LD_fv, const(int, 1) : float\n"
     "_LD_fvElem%C = extractVE _LD_fv, const(int, 2) : float\n"
     "_anonVec%B = makeFloatVector _LD_fvElem%A, _LD_fvElem%B, _LD_fvElem%C, _LD_f : float-4\n"
     "_LD_dst = assign _anonVec%B : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"vector copies, int vectors and a chained assignment", "",
     "float4 v = float4(amount); float4 w = float4(v); float a; float b; a = b = amount; int k = int(amount); "
     "int3 n = int3(k, 2, k); dst = w * a * b * float(n.y);",
     Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "v = allocNonSSA type(float-4) : float-4\n"
     "_LD_v = moveToSSA v : float-4\n"
     "w = allocNonSSA type(float-4) : float-4\n"
     "_LD_w = moveToSSA w : float-4\n"
     "b = allocNonSSA type(float) : float\n"
     "_LD_b = moveToSSA b : float\n"
     "a = allocNonSSA type(float) : float\n"
     "_LD_a = moveToSSA a : float\n"
     "k = allocNonSSA type(int) : int\n"
     "_LD_k = moveToSSA k : int\n"
     "n = allocNonSSA type(int-3) : int-3\n"
     "_LD_n = moveToSSA n : int-3\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_anonVec%A = makeFloatVector amount, amount, amount, amount : float-4\n"
     "_LD_v = assign _anonVec%A : float-4\n"
     "_anonVec%B = assign _LD_v : float-4\n"
     "_LD_w = assign _anonVec%B : float-4\n"
     "_LD_b = assign amount : float\n"
     "_LD_a = assign amount : float\n"
     "_ftoiResult%A = ftoi amount : int\n"
     "_LD_k = assign _ftoiResult%A : int\n"
     "_anonVec%C = makeIntVector _LD_k, const(int, 2), _LD_k : int-3\n"
     "_LD_n = assign _anonVec%C : int-3\n"
     "_mulResult%A = mul _LD_w, _LD_a : float-4\n"
     "_mulResult%B = mul _mulResult%A, _LD_b : float-4\n"
     "_LD_nElem%A = extractVE _LD_n, const(int, 1) : int\n"
     "_itofResult%A = itof _LD_nElem%A : float\n"
     "_mulResult%C = mul _mulResult%B, _itofResult%A : float-4\n"
     "_LD_dst = assign _mulResult%C : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"increments", "", "float x = amount; float y = x++; float z = ++x; dst = float4(x, y, z, 1.0);",
     Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "x = allocNonSSA type(float) : float\n"
     "_LD_x = moveToSSA x : float\n"
     "y = allocNonSSA type(float) : float\n"
     "_LD_y = moveToSSA y : float\n"
     "z = allocNonSSA type(float) : float\n"
     "_LD_z = moveToSSA z : float\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_LD_x = assign amount : float\n"
     "_inc_LD_xSaved%A = assign _LD_x : float\n"
     "_LD_x = inc _LD_x : float\n"
     "_LD_y = assign _inc_LD_xSaved%A : float\n"
     "_LD_x = inc _LD_x : float\n"
     "_LD_z = assign _LD_x : float\n"
     "_anonVec%A = makeFloatVector _LD_x, _LD_y, _LD_z, const(float, 1) : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    // The increment of an element is written back through the element's insertion; the new
    // element value carries the name of the element read.
    {"increment of a vector element", "", "float4 v = float4(amount); v.y++; dst = v;", Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "v = allocNonSSA type(float-4) : float-4\n"
     "_LD_v = moveToSSA v : float-4\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_anonVec%A = makeFloatVector amount, amount, amount, amount : float-4\n"
     "_LD_v = assign _anonVec%A : float-4\n"
     "_LD_vElem%A = extractVE _LD_v, const(int, 1) : float\n"
     "_inc_LD_vElem%ASaved%A = assign _LD_vElem%A : float\n"
     "_LD_vElem%A = inc _LD_vElem%A : float\n"
     "_insertVEResult%A = insertVE _LD_vElem%A, _LD_v, const(int, 1) : float-4\n"
     "_LD_v = assign _insertVEResult%A : float-4\n"
     "_LD_dst = assign _LD_v : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"locals shadowing a parameter and each other", "",
     "float s = amount; float amount = s + 1.0; { float t = amount; s = t; } { float t = s; dst = float4(t); }",
     Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "s = allocNonSSA type(float) : float\n"
     "_LD_s = moveToSSA s : float\n"
     "_shadowamount%A = allocNonSSA type(float) : float\n"
     "_LD__shadowamount%A = moveToSSA _shadowamount%A : float\n"
     "t = allocNonSSA type(float) : float\n"
     "_LD_t = moveToSSA t : float\n"
     "_shadowt%A = allocNonSSA type(float) : float\n"
     "_LD__shadowt%A = moveToSSA _shadowt%A : float\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_LD_s = assign amount : float\n"
     "_addResult%A = add _LD_s, const(float, 1) : float\n"
     "_LD__shadowamount%A = assign _addResult%A : float\n"
     "_LD_t = assign _LD__shadowamount%A : float\n"
     "_LD_s = assign _LD_t : float\n"
     "_LD__shadowt%A = assign _LD_s : float\n"
     "_anonVec%A = makeFloatVector _LD__shadowt%A, _LD__shadowt%A, _LD__shadowt%A, _LD__shadowt%A : float-4\n"
     "_LD_dst = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"operators", "",
     "float2x2 a = float2x2(amount); float2x2 p = a * a; float2x2 q = matrixCompMult(a, p); float2x2 r = q / a; "
     "float2x2 s = r * 2.0; float3 u = float3(amount); bool3 lt = lessThan(u, float3(1.0, 2.0, 3.0)); "
     "float3 cl = clamp(u, 0.0, 1.0); bool2 nb = not(lt.xy); bool n = !any(lt); "
     "dst = float4(s[0][0], cl.x, -amount, 1.0);",
     Module::ImagePerPixel,
     "external_function void evaluatePixel()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "a = allocNonSSA type(float-2-2) : float-2-2\n"
     "_LD_a = moveToSSA a : float-2-2\n"
     "p = allocNonSSA type(float-2-2) : float-2-2\n"
     "_LD_p = moveToSSA p : float-2-2\n"
     "q = allocNonSSA type(float-2-2) : float-2-2\n"
     "_LD_q = moveToSSA q : float-2-2\n"
     "r = allocNonSSA type(float-2-2) : float-2-2\n"
     "_LD_r = moveToSSA r : float-2-2\n"
     "s = allocNonSSA type(float-2-2) : float-2-2\n"
     "_LD_s = moveToSSA s : float-2-2\n"
     "u = allocNonSSA type(float-3) : float-3\n"
     "_LD_u = moveToSSA u : float-3\n"
     "lt = allocNonSSA type(bool-3) : bool-3\n"
     "_LD_lt = moveToSSA lt : bool-3\n"
     "cl = allocNonSSA type(float-3) : float-3\n"
     "_LD_cl = moveToSSA cl : float-3\n"
     "nb = allocNonSSA type(bool-2) : bool-2\n"
     "_LD_nb = moveToSSA nb : bool-2\n"
     "n = allocNonSSA type(bool) : bool\n"
     "_LD_n = moveToSSA n : bool\n"
     "_LD_dst = moveToSSA dst : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_anonCol%A = makeFloatVector amount, const(float, 0) : float-2\n"
     "_anonCol%B = makeFloatVector const(float, 0), amount : float-2\n"
     "_anonMatrix%A = makeFloatMatrix _anonCol%A, _anonCol%B : float-2-2\n"
     "_LD_a = assign _anonMatrix%A : float-2-2\n"
     "_matrixMulResult%A = matrixMul _LD_a, _LD_a : float-2-2\n"
     "_LD_p = assign _matrixMulResult%A : float-2-2\n"
     "_matrixCompMulResult%A = matrixCompMul _LD_a, _LD_p : float-2-2\n"
     "_LD_q = assign _matrixCompMulResult%A : float-2-2\n"
     "_matrixCompDivResult%A = matrixCompDiv _LD_q, _LD_a : float-2-2\n"
     "_LD_r = assign _matrixCompDivResult%A : float-2-2\n"
     "_mulResult%A = mul _LD_r, const(float, 2) : float-2-2\n"
     "_LD_s = assign _mulResult%A : float-2-2\n"
     "_anonVec%A = makeFloatVector amount, amount, amount : float-3\n"
     "_LD_u = assign _anonVec%A : float-3\n"
     "_ltResult%A = lt _LD_u, const(float-3, (1, 2, 3)) : bool-3\n"
     "_LD_lt = assign _ltResult%A : bool-3\n"
     "_clampResult%A = clamp _LD_u, const(float, 0), const(float, 1) : float-3\n"
     "_LD_cl = assign _clampResult%A : float-3\n"
     "_anonSwizzle%A = swizzleRHS _LD_lt, const(int-2, (0, 1)) : bool-2\n"
     "_notResult%A = not _anonSwizzle%A : bool-2\n"
     "_LD_nb = assign _notResult%A : bool-2\n"
     "_anyResult%A = any _LD_lt : bool\n"
     "_notResult%B = not _anyResult%A : bool\n"
     "_LD_n = assign _notResult%B : bool\n"
     "_LD_sElem%A = extractMC _LD_s, const(int, 0) : float-2\n"
     "_LD_sElem%AElem%A = extractVE _LD_sElem%A, const(int, 0) : float\n"
     "_LD_clElem%A = extractVE _LD_cl, const(int, 0) : float\n"
     "_negResult%A = neg amount : float\n"
     "_anonVec%B = makeFloatVector _LD_sElem%AElem%A, _LD_clElem%A, _negResult%A, const(float, 1) : float-4\n"
     "_LD_dst = assign _anonVec%B : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_dst, dst : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
    {"dependents written once per frame",
     "parameter float w[3];\ndependent float d;\ndependent float arr[2];\n"
     "dependent float2x2 dm;\n",
     "d = amount * w[1]; arr[1] = d; dm = float2x2(d); dm[1][0] += 5.0;", Module::ImagePerFrame,
     "external_function void evaluateDependents()\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_LD_d = moveToSSA d : float\n"
     "_LD_dm = moveToSSA dm : float-2-2\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "wElem%A = moveArrayElementToSSA w, const(int, 1) : float\n"
     "_mulResult%A = mul amount, wElem%A : float\n"
     "_LD_d = assign _mulResult%A : float\n"
     "moveArrayElementToNonSSA _LD_d, arr, const(int, 1) : void\n"
     "_anonCol%A = makeFloatVector _LD_d, const(float, 0) : float-2\n"
     "_anonCol%B = makeFloatVector const(float, 0), _LD_d : float-2\n"
     "_anonMatrix%A = makeFloatMatrix _anonCol%A, _anonCol%B : float-2-2\n"
     "_LD_dm = assign _anonMatrix%A : float-2-2\n"
     "_LD_dmElem%A = extractMC _LD_dm, const(int, 1) : float-2\n"
     "_LD_dmElem%AElem%A = extractVE _LD_dmElem%A, const(int, 0) : float\n"
     "_addResult%A = add _LD_dmElem%AElem%A, const(float, 5) : float\n"
     "_LD_dmElem%B = extractMC _LD_dm, const(int, 1) : float-2\n"
     "_insertVEResult%A = insertVE _addResult%A, _LD_dmElem%B, const(int, 0) : float-2\n"
     "_insertMCResult%A = insertMC _insertVEResult%A, _LD_dm, const(int, 1) : float-2-2\n"
     "_LD_dm = assign _insertMCResult%A : float-2-2\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_d, d : void\n"
     "moveToNonSSA _LD_dm, dm : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
};

// The increments row shows why the order of the lines matters. With amount = 3, `y = x++` saves 3,
// raises x to 4 and gives y the saved 3; `z = ++x` raises x to 5 and gives z that 5, so dst is (5,
// 3, 5, 1). Without the saved copy y would read 4, because `_LD_x` is one name that is assigned
// again and again.
TEST_F(Converter, StraightLineKernels) {
    // Names stay distinct within a function even where the source reuses them. In the shadowing
    // row the local `amount` becomes `_shadowamount%A`, so the parameter can still be read for
    // `s`. The first `t` keeps its name and the `t` of the second block becomes `_shadowt%A`,
    // although the two scopes do not overlap.
    for (const auto& c : kStraightLine) {
        SCOPED_TRACE(c.name);
        // Just the last row is per-frame. It shows the difference between dependents: `d` and `dm`
        // are loaded at the entry and stored at the exit, while the array `arr` has no `_LD_`
        // value and `arr[1] = d` is stored at once with moveArrayElementToNonSSA.
        const bool perFrame = c.type == Module::ImagePerFrame;
        // A new kernel is built and analysed for each row, so no row depends on another.
        std::string body = std::string(kHeader) + c.declarations;
        // The kernel still needs an evaluatePixel besides evaluateDependents. The one supplied
        // here reads `d`, so a per-frame row has to declare a dependent of that name that float4()
        // accepts.
        if (perFrame)
            body +=
                "void evaluateDependents() { " + std::string(c.body) + " }\nvoid evaluatePixel() { dst = float4(d); }";
        else
            body += "void evaluatePixel() { " + std::string(c.body) + " }";
        // converted() has already checked the round trip of the whole module when the text arrives
        // here.
        const std::string text = converted(body, c.type);
        // Compares the function under test alone. In the per-frame row the supplied evaluatePixel
        // is not part of the comparison.
        EXPECT_EQ(functionLines(text, perFrame ? "evaluateDependents" : "evaluatePixel"), c.expected);
    }
}

// ---- module globals -----------------------------------------------------------------------------

// "name qualifier mutability id metadata-count" per global, in module order; "own" stands for
// the id of the kernel data's record of that name.
Lines globalRows(const Module& module, const KernelData& data) {
    // Turns the globals into rows of plain text so that a mismatch prints in a readable form, and
    // leaves out the numeric ids, which depend on how the front end numbers its symbols.
    Lines rows;
    for (const auto& global : module.globals()) {
        // The framework's string is copied into a std::string through its C string.
        const std::string name(global->id().name().c_str());
        // The kinds of records are kept apart in the kernel data, so they are asked one after
        // another and the first hit is kept. A global that the converter makes up, such as
        // `_imgdst`, is found in none of them and leaves `record` null.
        std::shared_ptr<ParameterData> record = data.findGlobal(name);
        if (!record) record = data.findDependent(name);
        if (!record) record = data.findOutput(name);
        if (!record) record = data.findInputVertex(name);
        if (!record) record = data.findInterpolated(name);
        std::ostringstream row;
        row << name << " " << global->qualifier() << " " << global->mutability() << " ";
        // Finding the name is not enough: the id has to match too. Otherwise the actual id is
        // printed, which makes the row differ from an expected "own". `_imgdst` has no record and
        // prints its -1.
        if (record && record->id() == global->parseTreeId())
            row << "own";
        else
            row << global->parseTreeId();
        // The count and not the content: `amount` with its minValue gives 1, globals without
        // annotations give 0.
        row << " " << global->metadata().size();
        rows.push_back(row.str());
    }
    return rows;
}

// Shows which globals a module kind takes from one set of kernel data and whether they can be
// written. The kernel has a parameter, an input image, an output pixel, a scalar dependent and an
// array dependent, so one source serves all four cases.
TEST_F(Converter, GlobalsPerModuleKind) {
    // `d` is declared before `arr` but the rows below list `arr` first: the order of the globals
    // is not the order of declaration.
    auto k = analyzed(
        "input image4 src;\noutput pixel4 dst;\nparameter float amount <minValue : 0.0;>;\n"
        "dependent float d;\ndependent float arr[2];\n"
        "void evaluateDependents() { d = amount; arr[0] = d; arr[1] = d; }\nvoid evaluatePixel() { dst = float4(d); }");
    ASSERT_TRUE(k.kernelData);
    const struct {
        // Module kind to build from the same kernel data.
        Module::Type type;
        // Mutability, the number after the qualifier, is what changes most between the kinds: `d`
        // is 0 in the per-pixel module, which reads it, and 2 in the other three. `arr` stays at 0
        // throughout. The output appears as `_imgdst` plus `dst` per pixel, as `_imgdst` alone per
        // frame, as a fragment output in a fragment program, and not at all in a library.
        Lines rows;
    } cases[] = {
        {Module::ImagePerPixel,
         {"amount EvqGlobalParameter 0 own 1", "src EvqGlobalInputImage 0 own 0", "arr EvqGlobalDependent 0 own 0",
          "d EvqGlobalDependent 0 own 0", "_imgdst EvqGlobalOutputPixel 0 -1 0", "dst EvqGlobalOutputPixel 2 own 0"}},
        {Module::ImagePerFrame,
         {"amount EvqGlobalParameter 0 own 1", "src EvqGlobalInputImage 0 own 0", "arr EvqGlobalDependent 0 own 0",
          "d EvqGlobalDependent 2 own 0", "_imgdst EvqGlobalOutputPixel 0 -1 0"}},
        {Module::FragmentProgram,
         {"amount EvqGlobalParameter 0 own 1", "src EvqGlobalInputImage 0 own 0", "arr EvqGlobalDependent 0 own 0",
          "d EvqGlobalDependent 2 own 0", "dst EvqGlobalOutputFragment 2 own 0"}},
        {Module::Library,
         {"amount EvqGlobalParameter 0 own 1", "src EvqGlobalInputImage 0 own 0", "arr EvqGlobalDependent 0 own 0",
          "d EvqGlobalDependent 2 own 0"}},
    };
    // The kinds are independent of one another, so their order in the table does not matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        FrontEndToIRConverter converter;
        // With an empty sequence there is no function to convert, so whatever appears in the
        // module comes from the kernel data, the module kind and the parameter list.
        auto module = converter.generateIRFromParseTree("G", ParseTreeAggregate::create(EOpSequence), k.kernelData,
                                                        c.type, k.kernelInterface.parameters(), {});
        EXPECT_EQ(globalRows(*module, *k.kernelData), c.rows);
        // Nothing may be added on the converter's own account: no stub function, and no metadata
        // when an empty list was passed.
        EXPECT_TRUE(module->functions().empty());
        EXPECT_TRUE(module->metadata().empty());
        // The entry that takes a Kernel is compared for the two image kinds; the Refusals test
        // below shows that it turns down a fragment program.
        if (c.type == Module::ImagePerPixel || c.type == Module::ImagePerFrame) {
            // The same converter is used a second time, right after its first module, and must
            // give the same globals through the other entry although the functions are now
            // converted as well.
            auto fromKernel = converter.generateIRFromParseTree(kernelOf(k), c.type);
            EXPECT_EQ(globalRows(*fromKernel, *k.kernelData), c.rows);
        }
    }
    // Without the parameter list no global has metadata.
    FrontEndToIRConverter converter;
    // The same call as in the per-pixel case, except that the parameters are left out.
    auto bare = converter.generateIRFromParseTree("G", ParseTreeAggregate::create(EOpSequence), k.kernelData,
                                                  Module::ImagePerPixel, {}, {});
    // Global 0 is `amount`, the first row in all the cases above, where it has one metadata entry.
    // The declaration's minValue therefore reaches the module through the parameter list and not
    // through the kernel data.
    EXPECT_EQ(bare->globals()[0]->metadata().size(), 0u);
}

// ---- functions ----------------------------------------------------------------------------------

// The lines of one basic block of a function's lines.
std::string blockLines(const std::string& function, const std::string& block) {
    // Works on the lines that functionLines() gives, which carry no indentation; with leading
    // spaces the tests for the start of a line would not match.
    std::istringstream is(function);
    std::string line, out;
    bool inside = false;
    while (std::getline(is, line)) {
        // A header has either more text after the block's name or nothing. The space in the first
        // test keeps "basic%A" from matching a longer label such as "basic%AB", and the second
        // test covers a block without inlets and outlets.
        if (line.rfind("basic_block " + block + " ", 0) == 0 || line == "basic_block " + block) inside = true;
        // Lines ahead of the block are skipped, while the header itself is kept because the flag
        // is set before this test.
        if (!inside) continue;
        out += line + "\n";
        // Blocks are not nested, so the first end line belongs to the block being copied.
        if (line == "end_basic_block") break;
    }
    // Empty when the block is not there, which then differs from any expected text.
    return out;
}

// Checks the entry block of a Library module, where locals get a zero value in place of the
// moveToSSA that image modules use. The types cover scalars, vectors and a matrix, because each
// shape is zeroed by different instructions: assign for scalars, one makeVector instruction for
// vectors, and columns plus makeFloatMatrix for matrices.
TEST_F(Converter, LocalsOfA3DModuleStartAtZero) {
    // `t` and `i` are read without ever being assigned, so their zero value is what the body would
    // see. evaluatePixel does not call zeros(); it is there to complete the kernel.
    auto k = analyzed(std::string(kHeader) +
                      "void zeros() { float f = amount; bool t; int i; float3 f3; bool2 b2 = bool2(t, true); "
                      "f3 = float3(float(i)); float2x2 m = float2x2(f); }\n"
                      "void evaluatePixel() { dst = float4(amount); }");
    ASSERT_TRUE(k.kernelData);
    // Takes zeros() alone from the tree. It has no return statement, so there is nothing to drop.
    const std::string text = convertedDefinitions(k, {"zeros"}, Module::Library, false);
    // The allocations follow the first use in the body and not the declarations: `bool2(t, true)`
    // brings `t` and then `b2` ahead of `i` and `f3`, although those two are declared earlier. The
    // zero matrix uses the columns C and D and the matrix B because `float2x2(f)` in the body has
    // taken the earlier letters, so the entry block is completed after the body has been walked.
    EXPECT_EQ(blockLines(functionLines(text, "zeros_"), "entry%A"),
              "basic_block entry%A !! outlets(basic%A)\n"
              "f = allocNonSSA type(float) : float\n"
              "_LD_f = assign const(float, 0) : float\n"
              "t = allocNonSSA type(bool) : bool\n"
              "_LD_t = assign const(bool, false) : bool\n"
              "b2 = allocNonSSA type(bool-2) : bool-2\n"
              "_LD_b2 = makeBoolVector const(bool, false), const(bool, false) : bool-2\n"
              "i = allocNonSSA type(int) : int\n"
              "_LD_i = assign const(int, 0) : int\n"
              "f3 = allocNonSSA type(float-3) : float-3\n"
              "_LD_f3 = makeFloatVector const(float, 0), const(float, 0), const(float, 0) : float-3\n"
              "m = allocNonSSA type(float-2-2) : float-2-2\n"
              "_anonCol%C = makeFloatVector const(float, 0), const(float, 0) : float-2\n"
              "_anonCol%D = makeFloatVector const(float, 0), const(float, 0) : float-2\n"
              "_anonMatrix%B = makeFloatMatrix _anonCol%C, _anonCol%D : float-2-2\n"
              "_LD_m = assign _anonMatrix%B : float-2-2\n"
              "jump block(basic%A) : void\n"
              "end_basic_block\n");
}

// Functions whose bodies end in a return lose it here: the entry and exit blocks do not depend on
// it (FrontEndToIRControlFlowTest.cpp converts returns).
const struct FunctionCase {
    // Label of the case in a failure trace.
    const char* name;
    // A complete definition; the test adds it after kHeader and in front of an evaluatePixel that
    // does not call it.
    const char* definition;
    // Passed to definitions(), which adds the parenthesis, so it is written without parameters.
    const char* function;  // the source name
    // An ordinary function carries its parameter types in its name: `scaled` with one float is
    // `scaled_f1_`, and `h` with float, float and float4 is `h_f1_f1_vf4_`. The external function
    // `changed` keeps its bare name.
    const char* irName;    // the name in the module
    // Decides how locals start: `r` in the Library case is set to zero by makeFloatVector, while
    // the locals of `changed` in the per-frame case are loaded with moveToSSA. `_returnVal` is
    // loaded in both.
    Module::Type type;
    // In `h` the `in` parameter `a` is used directly. `b` and `c` are loaded at the entry and
    // stored at the exit, and for `b` this holds although it is `out` and its old value is never
    // read.
    const char* expected;
} kFunctions[] = {
    {"returning float4", "float4 scaled(float a) { float4 r = float4(a); return r; }", "scaled", "scaled_f1_",
     Module::Library,
     "function float-4 scaled_f1_(in float a)\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_returnVal = allocNonSSA type(float-4) : float-4\n"
     "_LD__returnVal = moveToSSA _returnVal : float-4\n"
     "r = allocNonSSA type(float-4) : float-4\n"
     "_LD_r = makeFloatVector const(float, 0), const(float, 0), const(float, 0), const(float, 0) : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_anonVec%A = makeFloatVector a, a, a, a : float-4\n"
     "_LD_r = assign _anonVec%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "ret _LD__returnVal : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_function\n"},
    {"out and inout parameters", "void h(in float a, out float b, inout float4 c) { b = a; c.x = a; }", "h",
     "h_f1_f1_vf4_", Module::ImagePerPixel,
     "function void h_f1_f1_vf4_(in float a,\n"
     "out float b,\n"
     "inout float-4 c)\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_LD_b = moveToSSA b : float\n"
     "_LD_c = moveToSSA c : float-4\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_LD_b = assign a : float\n"
     "_insertVEResult%A = insertVE a, _LD_c, const(int, 0) : float-4\n"
     "_LD_c = assign _insertVEResult%A : float-4\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "moveToNonSSA _LD_b, b : void\n"
     "moveToNonSSA _LD_c, c : void\n"
     "ret : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_function\n"},
    // The returned region travels in "_ReturnValue", which becomes the return type; r and i are
    // known as "_Region" and "_InputIndex"; dod() adds "_InputDOD", which gets no argument.
    {"special parameters", "region changed(region r, imageRef i) { region a = dod(i); region b = r; return r; }",
     "changed", "changed", Module::ImagePerFrame,
     "external_function region changed(in region _Region,\n"
     "in imageRef _InputIndex)\n"
     "body\n"
     "basic_block entry%A !! outlets(basic%A)\n"
     "_returnVal = allocNonSSA type(region) : region\n"
     "_LD__returnVal = moveToSSA _returnVal : region\n"
     "a = allocNonSSA type(region) : region\n"
     "_LD_a = moveToSSA a : region\n"
     "b = allocNonSSA type(region) : region\n"
     "_LD_b = moveToSSA b : region\n"
     "jump block(basic%A) : void\n"
     "end_basic_block\n"
     "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
     "_dodResult%A = dod _InputIndex : region\n"
     "_LD_a = assign _dodResult%A : region\n"
     "_LD_b = assign _Region : region\n"
     "jump block(exit%A) : void\n"
     "end_basic_block\n"
     "basic_block exit%A !! inlets(basic%A)\n"
     "ret _LD__returnVal : void\n"
     "end_basic_block\n"
     "end_body\n"
     "end_external_function\n"},
};

// Looks at what the converter puts around a body: the loads and allocations ahead of it and the
// stores and the `ret` after it.
TEST_F(Converter, EntryAndExitBlocks) {
    for (const auto& c : kFunctions) {
        SCOPED_TRACE(c.name);
        // The kernel is analysed anew for every case. This is needed because the conversion below
        // cuts the final return out of the tree it is given.
        auto k = analyzed(std::string(kHeader) + c.definition + "\nvoid evaluatePixel() { dst = float4(amount); }");
        ASSERT_TRUE(k.kernelData);
        // With the return gone nothing assigns `_LD__returnVal`, yet the exit block still returns
        // it: the allocation, the load and the `ret` depend on the return type alone.
        const std::string text = convertedDefinitions(k, {c.function}, c.type, true);
        EXPECT_EQ(functionLines(text, c.irName), c.expected);
    }
}

// A material kernel: its fragment program (with the declaration of a function it does not
// define) and its material vertex program.
TEST_F(Converter, MaterialKernelPrograms) {
    // Compiled for the material kernel language, so the source can hold a vertex and a fragment
    // function together. `shade` is declared but has no body, and its first parameter has no name.
    auto records = compileFrontEnd(
        "<languageVersion : 1.0;>\nmaterial kernel M\n{\n  input vertex float3 position;\n  interpolated float2 uv;\n"
        "  parameter float gloss;\n  output float4 color;\n  float4 shade(float4, float k);\n"
        "  void evaluateVertex() { uv = position.xy; }\n"
        "  void evaluateFragment() { float k = gloss; color = float4(uv.x, uv.y, k, 1.0); }\n}\n",
        EShLangMaterialKernel);
    // Asserted before the first record is used.
    ASSERT_EQ(records.size(), 1u);
    // Any diagnostic at all stops the test, since the steps below would work on an incomplete
    // tree.
    ASSERT_TRUE(records[0].diagnostics().empty())
        << ::testing::PrintToString(Kernforge::test::printedDiagnostics(records[0].diagnostics()));
    // The kernel data is set up in two steps, creation and then construct(). It has to be filled
    // before the interface builder and the converter receive it.
    auto data = makeShared<KernelData>();
    // The data is built once from the whole unit, before the split, and serves both programs; this
    // is why a global of one program is also known to the other.
    data->construct(records[0].variableMap(), records[0].parseTree(), KernelData::CodeSourceMaterialKernel,
                    records[0].declaredSymbols());
    // Gives the two programs as separate trees. `split` stays in scope for the whole test, as both
    // trees are asked for more than once.
    ParseTreeSplitter split(records[0].parseTree());
    // Filled in by the builder through a reference; the converter later takes the external globals
    // and the kernel's metadata from it.
    MaterialKernelInterface mi;
    MaterialKernelInterfaceBuilder::buildMaterialKernelInterface(mi, records[0], split.pFragmentProgramParseTree(),
                                                                 split.pMaterialVertexProgramParseTree(), data);
    // One converter makes both modules in turn, so nothing of the fragment module may remain when
    // the vertex module is built.
    FrontEndToIRConverter converter;

    // The fragment program: the interpolated value is read-only, the output a writable pixel
    // that starts at zero; a local starts at zero too.
    auto fragment =
        converter.generateIRFromParseTree("M", split.pFragmentProgramParseTree(), data, Module::FragmentProgram,
                                          mi.externalGlobals(), mi.materialKernelMetadata());
    // `position` is listed although evaluateFragment never reads it: the vertex inputs come from
    // the shared kernel data. The single metadata entry of `uv` does not stem from an annotation,
    // since the source has none.
    EXPECT_EQ(globalRows(*fragment, *data),
              (Lines{"gloss EvqGlobalParameter 0 own 0", "position EvqGlobalInputVertex 0 own 0",
                     "uv EvqGlobalInterpolated 0 own 1", "color EvqGlobalOutputFragment 2 own 0"}));
    // Printed once and used for the round trip and for both functions below.
    const std::string fragmentText = textOf(*fragment);
    EXPECT_EQ(readBack(fragmentText), fragmentText);
    // The declared-only function, its unnamed parameter called after its position.
    EXPECT_EQ(functionLines(fragmentText, "shade"),
              "function_declaration float-4 shade(in float-4 _anonThrowaway0,\n"
              "in float k)\n"
              "end_function_declaration\n");
    // `gloss` and `uv` are not written here and so are read without a load; the element of `uv` is
    // named `uvElem%A`, without the `_LD_` that a loaded value such as `_LD_k` carries. Neither
    // `k` nor `color` has a moveToSSA, because both begin as zeros.
    EXPECT_EQ(
        functionLines(fragmentText, "evaluateFragment"),
        "external_function void evaluateFragment()\n"
        "body\n"
        "basic_block entry%A !! outlets(basic%A)\n"
        "_LD_color = makeFloatVector const(float, 0), const(float, 0), const(float, 0), const(float, 0) : float-4\n"
        "k = allocNonSSA type(float) : float\n"
        "_LD_k = assign const(float, 0) : float\n"
        "jump block(basic%A) : void\n"
        "end_basic_block\n"
        "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
        "_LD_k = assign gloss : float\n"
        "uvElem%A = extractVE uv, const(int, 0) : float\n"
        "uvElem%B = extractVE uv, const(int, 1) : float\n"
        "_anonVec%A = makeFloatVector uvElem%A, uvElem%B, _LD_k, const(float, 1) : float-4\n"
        "_LD_color = assign _anonVec%A : float-4\n"
        "jump block(exit%A) : void\n"
        "end_basic_block\n"
        "basic_block exit%A !! inlets(basic%A)\n"
        "moveToNonSSA _LD_color, color : void\n"
        "ret : void\n"
        "end_basic_block\n"
        "end_body\n"
        "end_external_function\n");

    // The material vertex program writes the interpolated value, which starts at zero.
    auto vertex = converter.generateIRFromParseTree("M", split.pMaterialVertexProgramParseTree(), data,
                                                    Module::MaterialVertexProgram, mi.externalGlobals(), {});
    // Against the fragment program `uv` changes from 0 to 2, since this program writes it, and
    // `color` is gone. The record of `uv` is the same one, so the id still counts as "own".
    EXPECT_EQ(globalRows(*vertex, *data),
              (Lines{"gloss EvqGlobalParameter 0 own 0", "position EvqGlobalInputVertex 0 own 0",
                     "uv EvqGlobalInterpolated 2 own 1"}));
    // The vertex module is printed and read back on its own, independently of the fragment text.
    const std::string vertexText = textOf(*vertex);
    EXPECT_EQ(readBack(vertexText), vertexText);
    // `position.xy` is a swizzle of two elements and gives one swizzleRHS with (0, 1), where the
    // fragment program's separate `uv.x` and `uv.y` give two extractVE. The value of `uv` reaches
    // its global in the exit block.
    EXPECT_EQ(functionLines(vertexText, "evaluateVertex"),
              "external_function void evaluateVertex()\n"
              "body\n"
              "basic_block entry%A !! outlets(basic%A)\n"
              "_LD_uv = makeFloatVector const(float, 0), const(float, 0) : float-2\n"
              "jump block(basic%A) : void\n"
              "end_basic_block\n"
              "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
              "_anonSwizzle%A = swizzleRHS position, const(int-2, (0, 1)) : float-2\n"
              "_LD_uv = assign _anonSwizzle%A : float-2\n"
              "jump block(exit%A) : void\n"
              "end_basic_block\n"
              "basic_block exit%A !! inlets(basic%A)\n"
              "moveToNonSSA _LD_uv, uv : void\n"
              "ret : void\n"
              "end_basic_block\n"
              "end_body\n"
              "end_external_function\n");
}

// ---- argument passing and the expression stack --------------------------------------------------

// Stands in for the call handler: passes the arguments and reloads the out arguments, as a call
// does around the call instruction.
class PassingConverter : public FrontEndToIRConverter {
public:
    // `data` may be null as long as no function call is converted, which is how the test of the
    // expression stack uses the class.
    explicit PassingConverter(std::shared_ptr<KernelData> data) : data_(std::move(data)) {}

    // Pushes `count` placeholders, drains to `depth` and gives the names left, oldest first.
    std::string drained(int count, int depth) {
        // The placeholders are called v0, v1 and so on in the order in which they are pushed, so
        // the names that remain tell which end of the stack was cut. With `count` 0 nothing is
        // pushed.
        for (int i = 0; i < count; ++i)
            expressionStack().push_back(UnresolvedValue::create(
                IRTestAccess::identifier("", ("v" + std::to_string(i)).c_str(), -1), makeFloatType(), nullptr));
        // `depth` is the number of values that may stay, not the number to remove.
        drainExpressionStack(depth);
        std::string names;
        // Walks from the bottom of the stack upwards and puts a space after each name, so the
        // result for two values is "v0 v1 " with a trailing space.
        for (const auto& value : expressionStack()) names += std::string(value->id().name().c_str()) + " ";
        // Clears what is left, so that the next call on the same converter starts from an empty
        // stack. Without it the names of an earlier call would appear in front of the new ones.
        drainExpressionStack();
        return names;
    }

protected:
    // Leaves out the call instruction itself, so the block shows nothing but the traffic around a
    // call: the store of an argument before it and the reload after it.
    void walkFunctionCall(std::shared_ptr<ParseTreeAggregate> call) override {
        // Shared ownership is needed because the queued lambda below uses the lists after this
        // function has returned.
        const auto passed = std::make_shared<PassedArguments>();
        // The callee's record is needed to know which arguments are `out` or `inout`; it is looked
        // up by the identifier in the call node. The symbols to be reloaded afterwards are
        // collected in `passed`.
        prepareArgumentsForFunctionCall(data_->findFunction(getFunctionIdentifier(call)), call->getSequence(), passed);
        // Queued and not done at once, so that it comes after the work on the arguments. Reloading
        // first would put moveToSSA ahead of moveToNonSSA, and the caller would go on with a value
        // read before the store. The lambda holds `passed` by value and keeps it alive.
        later([this, passed] { reloadSymbols(passed->symbolsToReload, passed->symbolIdsToReload); });
    }

private:
    // Shared with the test's analysis result. Null in the test of the expression stack, which
    // never reaches walkFunctionCall.
    std::shared_ptr<KernelData> data_;
};

// `x` lives in `_LD_x` while the caller computes, but a callee writes the variable itself. The
// caller therefore has to store the value before the call and load it again afterwards, or the
// later reads of `x` would miss what the callee wrote.
TEST_F(Converter, OutArgumentsAreStoredAndReloaded) {
    // The first argument is an `in` parameter and the second an `out` parameter, so one call shows
    // both ways of passing.
    auto k = analyzed(std::string(kHeader) +
                      "void h(in float a, out float b) { b = a; }\n"
                      "void evaluatePixel() { float x = amount; h(amount, x); dst = float4(x); }");
    ASSERT_TRUE(k.kernelData);
    PassingConverter converter(k.kernelData);
    // The module comes through the ordinary Kernel entry; the override is reached from inside the
    // walk over evaluatePixel.
    auto module = converter.generateIRFromParseTree(kernelOf(k), Module::ImagePerPixel);
    // For `x` there is one store followed by one load. `amount` is passed `in` and leaves no
    // instruction in the block. The float4 built afterwards uses the reloaded `_LD_x`.
    EXPECT_EQ(blockLines(functionLines(textOf(*module), "evaluatePixel"), "basic%A"),
              "basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
              "_LD_x = assign amount : float\n"
              "moveToNonSSA _LD_x, x : void\n"
              "_LD_x = moveToSSA x : float\n"
              "_anonVec%A = makeFloatVector _LD_x, _LD_x, _LD_x, _LD_x : float-4\n"
              "_LD_dst = assign _anonVec%A : float-4\n"
              "jump block(exit%A) : void\n"
              "end_basic_block\n");
}

// The three calls share one converter, so they also show that drained() leaves nothing behind for
// the next call.
TEST_F(Converter, DrainingTheExpressionStackKeepsTheOldest) {
    PassingConverter converter(nullptr);
    // Five values cut to two: v4, v3 and v2 go, and v0 and v1 stay.
    EXPECT_EQ(converter.drained(5, 2), "v0 v1 ");
    // A stack that is already lower than the depth is left as it is; nothing is added to reach it.
    EXPECT_EQ(converter.drained(1, 2), "v0 ");
    // Depth 0 empties the stack, so no name is left and the text is empty.
    EXPECT_EQ(converter.drained(3, 0), "");
}

// ---- refusals -----------------------------------------------------------------------------------

TEST_F(Converter, Refusals) {
    // `h(v.x)` is valid source for the front end, so the analysis succeeds. The refusal comes from
    // the converter, which cannot pass a part of a vector to an `out` parameter.
    auto k = analyzed(std::string(kHeader) +
                      "void h(out float b) { b = 1.0; }\n"
                      "void evaluatePixel() { float4 v = float4(amount); h(v.x); dst = v; }");
    ASSERT_TRUE(k.kernelData);
    auto kernel = kernelOf(k);
    // Two output pixels also pass the analysis; the converter is the one that accepts a single
    // output.
    auto twoOutputs = analyzed(
        "input image4 src;\noutput pixel4 dst;\noutput pixel4 spare;\n"
        "void evaluatePixel() { dst = float4(1.0); spare = dst; }");
    // Each analysis is asserted by itself, because the table below uses both results.
    ASSERT_TRUE(twoOutputs.kernelData);
    // Shared by the case with null kernel data, which needs a valid tree so that the missing data
    // is the one thing wrong with the call.
    auto sequence = definitions(k.frontEnd.parseTree(), {"evaluatePixel"}, false);

    // The cases reuse this converter after earlier failures, so a refused conversion must leave it
    // able to start again. If state from one case stayed behind, the next could fail with a
    // different text.
    FrontEndToIRConverter converter;
    // Has its own walkFunctionCall, so the refusal of `v.x` is reached here through
    // prepareArgumentsForFunctionCall as called by the override; the last case reaches the same
    // message through the converter's own handling of calls.
    PassingConverter passing(k.kernelData);
    const struct {
        // The whole failure text, compared for equality. Several are the text of the condition
        // that was checked, so renaming a variable in such a condition changes the expected
        // string.
        const char* text;
        // Wrapped in a function so that it runs inside failureOf() and not while the table is
        // being built. The lambdas capture by reference and are called before the locals of the
        // test go out of scope.
        std::function<void()> conversion;
        // The converter the lambda uses. It has to be named separately because the check after the
        // failure cannot look into the lambda; for `passing` the reference binds to its base
        // class.
        FrontEndToIRConverter& by;
    } cases[] = {
        {"false", [&] { converter.generateIRFromParseTree(kernel, Module::FragmentProgram); }, converter},
        {"pKernelData_",
         [&] { converter.generateIRFromParseTree("K", sequence, nullptr, Module::ImagePerPixel, {}, {}); }, converter},
        {"pFunctions", [&] { converter.generateIRFromParseTree("K", nullptr, k.kernelData, Module::Library, {}, {}); },
         converter},
        {"ppOutput == outputs.end()",
         [&] { converter.generateIRFromParseTree(kernelOf(twoOutputs), Module::ImagePerPixel); }, converter},
        {"In/out parameters must take whole values at present",
         [&] { passing.generateIRFromParseTree(kernel, Module::ImagePerPixel); }, passing},
        {"In/out parameters must take whole values at present",
         [&] { converter.generateIRFromParseTree(kernel, Module::ImagePerPixel); }, converter},
    };
    // The cases run in table order on the two shared converters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // If a conversion went through without failing, there would be no matching text and this
        // comparison would report it.
        EXPECT_EQ(failureOf(c.conversion), c.text);
        // The failures happen at different depths, some on the arguments and some in the middle of
        // a function body. In all of them the partly built module has to be let go, or it would
        // also be missing from the block count at the end.
        EXPECT_FALSE(c.by.holdsModule());
    }
}

// ---- the entries of the compiled units ----------------------------------------------------------

// Material kernels, vertex kernels and function libraries compiled from text by the public front
// ends on a library started as a host starts it (which also sets up the IR's instruction tables),
// and converted through their own entries.
class UnitEntries : public Kernforge::fetest::InitializedLibraryTest {
protected:
    // Unlike Converter, this fixture does not set up instruction tables itself. The count is taken
    // after the base class has been constructed, so what the base constructor allocates belongs to
    // the baseline.
    UnitEntries() : liveBefore_(Memory::liveBlocks()) {}
    // Compares when the units, converters and modules of the test body are already destroyed; what
    // the base class releases in its own destructor comes later and is not counted.
    ~UnitEntries() override { EXPECT_EQ(Memory::liveBlocks(), liveBefore_) << "framework memory left behind"; }

    static std::shared_ptr<MaterialKernel> materialKernel() {
        // The compiler is a temporary that is destroyed at the end of the statement, while the
        // kernel lives on through the returned pointer. The source has one interpolated value
        // written by one function and read by the other, so both programs have something to show.
        auto k = MaterialKernelFrontEndCompiler(
                     "<languageVersion : 1.0;>\nmaterial kernel M\n<namespace : \"n\"; vendor : \"v\"; version : 2;>\n{\n"
                     "  input vertex float3 position;\n  interpolated float2 uv;\n  parameter float gloss;\n"
                     "  output float4 color;\n"
                     "  void evaluateVertex() { uv = position.xy; }\n"
                     "  void evaluateFragment() { color = float4(uv.x, uv.y, gloss, 1.0); }\n}\n",
                     nullptr, {})
                     .materialKernel();
        // The pointer is tested before isValid() is called on it. Being an EXPECT it does not stop
        // the test, so callers assert the pointer again.
        EXPECT_TRUE(k && k->isValid());
        return k;
    }
    static std::shared_ptr<VertexKernel> vertexKernel() {
        // The output of a vertex kernel is a plain `float4` in the source; it is the converted
        // module that lists it as a clipcoord output.
        auto k = VertexKernelFrontEndCompiler(
                     "<languageVersion : 1.0;>\nvertex kernel V\n<namespace : \"n\"; vendor : \"v\"; version : 3;>\n{\n"
                     "  input vertex float4 position;\n  output float4 clip;\n  parameter float scale;\n"
                     "  void evaluateVertex() { clip = position * scale; }\n}\n",
                     nullptr, {})
                     .vertexKernel();
        // Same pattern as for the material kernel: the failure is recorded here and the caller
        // decides whether to go on.
        EXPECT_TRUE(k && k->isValid());
        return k;
    }
    // The libraries A and B (B imports A), compiled in the order A, B.
    static std::shared_ptr<FunctionLibrary> functionLibrary() {
        // The importing library B is given first on purpose: if the sources were compiled as
        // listed, B would come before the A it needs. `A::twice(y, y)` also passes one variable as
        // `in` and `out` at once.
        auto library =
            LibraryFrontEndCompiler(
                {"<languageVersion : 1.0;>\nlibrary B {\nimport A;\n"
                 "void quad(in float x, out float y) { A::twice(x, y); A::twice(y, y); }\n}\n",
                 "<languageVersion : 1.0;>\nlibrary A {\n"
                 "void twice(in float x, out float y) { y = x * 2.0; }\n}\n"},
                {})
                .functionLibrary();
        // The printed messages go into the failure output, so a source that no longer compiles can
        // be understood from the test log.
        EXPECT_TRUE(library->errorsAndWarnings().empty())
            << ::testing::PrintToString(Kernforge::fetest::printed(library->errorsAndWarnings()));
        // Both libraries have to be present, including the A that is imported.
        EXPECT_EQ(library->nLibraries(), 2);
        return library;
    }

    // The IR text of the unit's module of that kind, checked to read back to itself and to be
    // held by nothing but the caller.
    template <class Unit>
    static std::string converted(const std::shared_ptr<Unit>& unit, Module::Type type) {
        // Written as a template because the unit types have no need of a common base here: the
        // overload of generateIRFromParseTree is chosen by the type of the pointer that is passed.
        FrontEndToIRConverter converter;
        auto module = converter.generateIRFromParseTree(unit, type);
        EXPECT_FALSE(converter.holdsModule());
        // With `module` as the sole owner the module is destroyed at the end of this function,
        // ahead of the block count in the destructor.
        EXPECT_EQ(module.use_count(), 1) << "the converter keeps no reference";
        // The kind is checked on the module itself as well as through the text, where it appears
        // in the opening and closing lines.
        EXPECT_EQ(module->moduleType(), type);
        const std::string text = textOf(*module);
        EXPECT_EQ(readBack(text), text);
        return text;
    }

private:
    // Baseline for the destructor, set once in the constructor.
    std::size_t liveBefore_;
};

// Kind 2 takes the fragment program (read-only interpolated value, the output a writable pixel
// that starts at zero), kind 1 the material vertex program (the interpolated value writable and
// starting at zero, no output); both carry the kernel's metadata in its order.
TEST_F(UnitEntries, MaterialKernel) {
    // One compiled kernel is used for both conversions, so the first must leave the kernel's trees
    // and data as the second needs them.
    auto kernel = materialKernel();
    // Stops here if compilation gave no kernel, since the conversions would work on a null unit.
    ASSERT_TRUE(kernel);
    // `uv` carries an `id` entry that the source does not write, and `gloss` is read directly as
    // an operand. evaluateVertex is not in the text: a module holds the functions of its own
    // program alone.
    EXPECT_EQ(converted(kernel, Module::FragmentProgram),
        "module_fragment_program M\n"
        "\n"
        "    metadata\n"
        "        namespace const(string, \"n\")\n"
        "        vendor const(string, \"v\")\n"
        "        version const(int, 2)\n"
        "    end_metadata\n"
        "\n"
        "    transformations\n"
        "        SCF\n"
        "    end_transformations\n"
        "\n"
        "    globals\n"
        "        global parameter float gloss\n"
        "        input vertex float-3 position\n"
        "        interpolated float-2 uv\n"
        "            metadata\n"
        "                id const(string, \"_0_uv\")\n"
        "            end_metadata\n"
        "        output fragment float-4 color\n"
        "    end_globals\n"
        "\n"
        "    functions\n"
        "        external_function void evaluateFragment()\n"
        "            body\n"
        "                basic_block entry%A !! outlets(basic%A)\n"
        "                    _LD_color = makeFloatVector const(float, 0), const(float, 0), const(float, 0), const(float, 0) : float-4\n"
        "                    jump block(basic%A) : void\n"
        "                end_basic_block\n"
        "                basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
        "                    uvElem%A = extractVE uv, const(int, 0) : float\n"
        "                    uvElem%B = extractVE uv, const(int, 1) : float\n"
        "                    _anonVec%A = makeFloatVector uvElem%A, uvElem%B, gloss, const(float, 1) : float-4\n"
        "                    _LD_color = assign _anonVec%A : float-4\n"
        "                    jump block(exit%A) : void\n"
        "                end_basic_block\n"
        "                basic_block exit%A !! inlets(basic%A)\n"
        "                    moveToNonSSA _LD_color, color : void\n"
        "                    ret : void\n"
        "                end_basic_block\n"
        "            end_body\n"
        "        end_external_function\n"
        "    end_functions\n"
        "\n"
        "end_module_fragment_program\n"
        "\n");
    // Differs from the fragment module in three places: the module kind, the missing `color`
    // global, and the function. The `id` of `uv` is the same "_0_uv" in both, so the two programs
    // name the interpolated value alike.
    EXPECT_EQ(converted(kernel, Module::MaterialVertexProgram),
        "module_material_vertex_program M\n"
        "\n"
        "    metadata\n"
        "        namespace const(string, \"n\")\n"
        "        vendor const(string, \"v\")\n"
        "        version const(int, 2)\n"
        "    end_metadata\n"
        "\n"
        "    transformations\n"
        "        SCF\n"
        "    end_transformations\n"
        "\n"
        "    globals\n"
        "        global parameter float gloss\n"
        "        input vertex float-3 position\n"
        "        interpolated float-2 uv\n"
        "            metadata\n"
        "                id const(string, \"_0_uv\")\n"
        "            end_metadata\n"
        "    end_globals\n"
        "\n"
        "    functions\n"
        "        external_function void evaluateVertex()\n"
        "            body\n"
        "                basic_block entry%A !! outlets(basic%A)\n"
        "                    _LD_uv = makeFloatVector const(float, 0), const(float, 0) : float-2\n"
        "                    jump block(basic%A) : void\n"
        "                end_basic_block\n"
        "                basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
        "                    _anonSwizzle%A = swizzleRHS position, const(int-2, (0, 1)) : float-2\n"
        "                    _LD_uv = assign _anonSwizzle%A : float-2\n"
        "                    jump block(exit%A) : void\n"
        "                end_basic_block\n"
        "                basic_block exit%A !! inlets(basic%A)\n"
        "                    moveToNonSSA _LD_uv, uv : void\n"
        "                    ret : void\n"
        "                end_basic_block\n"
        "            end_body\n"
        "        end_external_function\n"
        "    end_functions\n"
        "\n"
        "end_module_material_vertex_program\n"
        "\n");
}

// The vertex program with the kernel's metadata: the clip-space output starts at zero and is
// stored at the exit; the product keeps its operands in source order.
TEST_F(UnitEntries, VertexKernel) {
    // Compiled through the vertex front end, whose kernels have one program, so there is one
    // conversion to check.
    auto kernel = vertexKernel();
    ASSERT_TRUE(kernel);
    // `position * scale` multiplies a float4 by a float and stays one `mul` with a float-4 result;
    // the scalar is not spread into a vector first. Both operands are read without a load, as
    // neither is written.
    EXPECT_EQ(converted(kernel, Module::VertexProgram),
        "module_vertex_program V\n"
        "\n"
        "    metadata\n"
        "        namespace const(string, \"n\")\n"
        "        vendor const(string, \"v\")\n"
        "        version const(int, 3)\n"
        "    end_metadata\n"
        "\n"
        "    transformations\n"
        "        SCF\n"
        "    end_transformations\n"
        "\n"
        "    globals\n"
        "        global parameter float scale\n"
        "        input vertex float-4 position\n"
        "        output clipcoord float-4 clip\n"
        "    end_globals\n"
        "\n"
        "    functions\n"
        "        external_function void evaluateVertex()\n"
        "            body\n"
        "                basic_block entry%A !! outlets(basic%A)\n"
        "                    _LD_clip = makeFloatVector const(float, 0), const(float, 0), const(float, 0), const(float, 0) : float-4\n"
        "                    jump block(basic%A) : void\n"
        "                end_basic_block\n"
        "                basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
        "                    _mulResult%A = mul position, scale : float-4\n"
        "                    _LD_clip = assign _mulResult%A : float-4\n"
        "                    jump block(exit%A) : void\n"
        "                end_basic_block\n"
        "                basic_block exit%A !! inlets(basic%A)\n"
        "                    moveToNonSSA _LD_clip, clip : void\n"
        "                    ret : void\n"
        "                end_basic_block\n"
        "            end_body\n"
        "        end_external_function\n"
        "    end_functions\n"
        "\n"
        "end_module_vertex_program\n"
        "\n");
}

// Only the first library compiled (A, which B imports) is converted: no globals, no metadata;
// the out argument is loaded at the entry and stored at the exit.
TEST_F(UnitEntries, FunctionLibrary) {
    // The sources were handed over as B, A, so a front entry named A shows that the import decided
    // the order.
    auto library = functionLibrary();
    // Asserted before front() is called, which needs a non-empty list.
    ASSERT_EQ(library->nLibraries(), 2);
    EXPECT_EQ(library->libraries().front().name, "A");
    // The function carries the library's name as a prefix, `A::twice_f1_f1_`, and `quad` of B does
    // not appear. Although locals in a Library module start at zero, the `out` parameter `y` is
    // loaded with moveToSSA. An empty globals section is still printed, while a missing metadata
    // section leaves a blank line.
    EXPECT_EQ(converted(library, Module::Library),
        "module_library A\n"
        "\n"
        "\n"
        "    transformations\n"
        "        SCF\n"
        "    end_transformations\n"
        "\n"
        "    globals\n"
        "    end_globals\n"
        "\n"
        "    functions\n"
        "        function void A::twice_f1_f1_(in float x,\n"
        "                                      out float y)\n"
        "            body\n"
        "                basic_block entry%A !! outlets(basic%A)\n"
        "                    _LD_y = moveToSSA y : float\n"
        "                    jump block(basic%A) : void\n"
        "                end_basic_block\n"
        "                basic_block basic%A !! inlets(entry%A) outlets(exit%A)\n"
        "                    _mulResult%A = mul x, const(float, 2) : float\n"
        "                    _LD_y = assign _mulResult%A : float\n"
        "                    jump block(exit%A) : void\n"
        "                end_basic_block\n"
        "                basic_block exit%A !! inlets(basic%A)\n"
        "                    moveToNonSSA _LD_y, y : void\n"
        "                    ret : void\n"
        "                end_basic_block\n"
        "            end_body\n"
        "        end_function\n"
        "    end_functions\n"
        "\n"
        "end_module_library\n"
        "\n");
}

// Refused before anything is built; the converter is left holding nothing.
TEST_F(UnitEntries, Refusals) {
    // The kernel itself is valid, so the refusals below are due to the module kind alone.
    auto material = materialKernel();
    ASSERT_TRUE(material);
    // Compiling no sources still gives a library object, one with no entries; the refusal is about
    // its count and not about a null pointer.
    auto empty = LibraryFrontEndCompiler({}, {}).functionLibrary();
    // Asserted first, as the last case has a meaning only for an empty library.
    ASSERT_EQ(empty->nLibraries(), 0);
    // Shared by all cases, so a refusal must not disturb the one that follows it.
    FrontEndToIRConverter converter;
    const struct {
        // Expected failure text, matched in full: a message for the wrong module kind and the text
        // of the checked condition for the empty library.
        const char* text;
        // Run later inside failureOf(); captures the units and the converter by reference.
        std::function<void()> conversion;
    } cases[] = {
        {"Unknown module type for material kernel",
         [&] { converter.generateIRFromParseTree(material, Module::VertexProgram); }},
        {"Unknown module type for material kernel",
         [&] { converter.generateIRFromParseTree(material, Module::Library); }},
        {"Unknown module type for material kernel",
         [&] { converter.generateIRFromParseTree(material, Module::ImagePerPixel); }},
        {"library->nLibraries() > 0", [&] { converter.generateIRFromParseTree(empty, Module::Library); }},
    };
    // Three kinds that belong to other units are tried on the material kernel: a vertex program, a
    // library and an image module. None falls back to one of the two programs it does have.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A conversion that succeeded would not give the expected text, so an accepted module kind
        // is reported as well as a wrong message.
        EXPECT_EQ(failureOf(c.conversion), c.text);
        // Checked after each case and not once at the end, so the trace names the refusal that
        // left a module behind.
        EXPECT_FALSE(converter.holdsModule());
    }
}

}  // namespace
}  // namespace Qor::Kernforge::ir
