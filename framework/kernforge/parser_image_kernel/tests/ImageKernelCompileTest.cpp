// Whole image-kernel sources compiled through the real driver, grammar actions and built-in
// tables: per-kernel records with their trees, lists, symbols, metadata and diagnostics.
#include "framework/kernforge/glintwork/GlintworkType.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/ParserUtils.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/kernforge/parser_image_kernel/tests/CompileFixture.h"

namespace Qor::Kernforge::test {
namespace {

using Lines = std::vector<std::string>;

// Adds a wrapper for tests that care about a kernel body alone. It builds the surrounding source,
// compiles it as an image kernel and returns that kernel's diagnostics as text.
class ImageKernelCompile : public CompileFixture {
protected:
    // The diagnostics of a kernel whose body is `body`, after an output declaration on line 3.
    Lines kernelDiagnostics(const std::string& body) {
        const auto run = compile("<languageVersion : 1.0;>\nkernel K {\n output pixel4 dst;\n" + body + "\n}");
        EXPECT_EQ(run.kernels.size(), 1u);
        // EXPECT_EQ does not stop the function, so the empty case is handled here instead of
        // indexing a missing record.
        return run.kernels.empty() ? Lines() : run.kernels[0].diagnostics;
    }
};

const char* const kTwoKernels = R"(<languageVersion : 1.0;>
kernel Small <version : 1;>
{
    input image2 src;
    output float4 dst;
    parameter float gain <minValue : 0.0; defaultValue : 1.0;>;
    const float two = 2.0;
    void evaluatePixel()
    {
        float2 s = sample(src, outCoord());
        dst = float4(sin(s.x) * gain, two, s.y, 1.0);
    }
}
kernel Second
{
    output float dst;
    parameter float gain;
    void evaluatePixel() { dst = gain; }
}
)";

// Checks the full record of both kernels, including an exact text dump of their trees. A change in
// node wording, indentation, constant folding or line tracking shows up here first.
TEST_F(ImageKernelCompile, TwoKernelsGiveTwoRecords) {
    const auto run = compile(kTwoKernels);
    EXPECT_TRUE(run.success);
    // Stops the test on a wrong count, because the references below index the vector.
    ASSERT_EQ(run.kernels.size(), 2u);
    const CompiledKernel& small = run.kernels[0];
    EXPECT_EQ(small.name, "Small");
    EXPECT_EQ(small.metadata, Lines{"version=1"});
    EXPECT_EQ(small.inputs, Lines{"src"});
    EXPECT_EQ(small.outputs, Lines{"dst"});
    EXPECT_EQ(small.parameters, Lines{"gain"});
    EXPECT_TRUE(small.dependents.empty());
    // The keys are expected in alphabetical order, not in the order of declaration, which is src,
    // dst, gain, two. A function's key carries an opening parenthesis followed by codes for its
    // parameters, so evaluatePixel without parameters ends in "(".
    EXPECT_EQ(small.declared, (Lines{"dst", "evaluatePixel(", "gain", "src", "two"}));
    // Entries keep their source order, and the values 0.0 and 1.0 print as 0 and 1 through the
    // stream. at() throws if gain had no metadata at all, which fails the test.
    EXPECT_EQ(small.variableMetadata.at("gain"), (Lines{"minValue=0", "defaultValue=1"}));
    EXPECT_TRUE(small.diagnostics.empty());
    // sample is the image language's linear sampling; the constant two and the constructor's
    // constant arguments stay folded; s.x and s.y are direct indexes.
    EXPECT_EQ(small.tree,
              "0:?   Sequence\n"
              "0:   8  Kernel Function Definition: evaluatePixel( (void)\n"
              "0:   8    Function Parameters: \n"
              "0:  10    Sequence\n"
              "0:  10      Sequence\n"
              "0:  10        move second child to first child (2-component vector of float)\n"
              "0:  10          's' (2-component vector of float)\n"
              "0:  10          sampleLinear (2-component vector of float)\n"
              "0:  10            'src' (input image sampler of 2-component vector of float)\n"
              "0:  10            outCoord (2-component vector of float)\n"
              "0:  11      move second child to first child (4-component vector of float)\n"
              "0:  11        'dst' (output pixel 4-component vector of float)\n"
              "0:  11        Construct float4 (4-component vector of float)\n"
              "0:  11          component-wise multiply (float)\n"
              "0:  11            sine (float)\n"
              "0:  11              direct index (float)\n"
              "0:  11                's' (2-component vector of float)\n"
              "0:  11                0 (const int)\n"
              "0:  11            'gain' (global parameter float)\n"
              "0:  11          2 (const float)\n"
              "0:  11          direct index (float)\n"
              "0:  11            's' (2-component vector of float)\n"
              "0:  11            1 (const int)\n"
              "0:  11          1 (const float)\n");

    // The second kernel starts with fresh scopes: its own gain is no redefinition.
    const CompiledKernel& second = run.kernels[1];
    EXPECT_EQ(second.name, "Second");
    EXPECT_TRUE(second.metadata.empty());
    EXPECT_EQ(second.parameters, Lines{"gain"});
    // Nothing of the first kernel may leak in: src and two are absent, while dst and gain are
    // Second's own declarations.
    EXPECT_EQ(second.declared, (Lines{"dst", "evaluatePixel(", "gain"}));
    EXPECT_TRUE(second.diagnostics.empty());
    EXPECT_EQ(second.tree,
              "0:?   Sequence\n"
              "0:  18  Kernel Function Definition: evaluatePixel( (void)\n"
              "0:  18    Function Parameters: \n"
              "0:  18    Sequence\n"
              "0:  18      move second child to first child (float)\n"
              "0:  18        'dst' (output pixel float)\n"
              "0:  18        'gain' (global parameter float)\n");
}

// Covers the functions with a special role (evaluateDependents, needed, changed) next to
// evaluatePixel, with a parameter array feeding a dependent array in a loop. The loop runs i from
// 0 to 2, which fills three of the four weights from the three radii.
TEST_F(ImageKernelCompile, SpecialFunctionsDependentsAndLoops) {
    const auto run = compile(R"(<languageVersion : 1.0;>
kernel Blur
{
    input image4 src;
    output pixel4 dst;
    parameter float radius[3];
    dependent float weights[4];
    void evaluateDependents()
    {
        for (int i = 0; i < 3; ++i)
            weights[i] = radius[i] * 0.5;
    }
    region needed(region outputRegion, imageRef inputRef) { return outset(outputRegion, float2(1.0, 1.0)); }
    region changed(region inputRegion, imageRef inputRef) { return inputRegion; }
    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * weights[0]; }
}
)");
    ASSERT_EQ(run.kernels.size(), 1u);
    const CompiledKernel& k = run.kernels[0];
    // Prints the diagnostics on failure, since a bare false would not tell what the front end
    // objected to.
    EXPECT_TRUE(run.success) << ::testing::PrintToString(k.diagnostics);
    // Arrays are listed by bare name, without their size; parameters and dependents go to separate
    // lists.
    EXPECT_EQ(k.parameters, Lines{"radius"});
    EXPECT_EQ(k.dependents, Lines{"weights"});
    // The two region functions share the signature codes "r1;1;" because both take a region and an
    // imageRef.
    EXPECT_EQ(k.declared, (Lines{"changed(r1;1;", "dst", "evaluateDependents(", "evaluatePixel(", "needed(r1;1;",
                                 "radius", "src", "weights"}));
    // Looks for fragments instead of the whole dump, so unrelated parts of this larger tree may
    // change. "indirect index" comes from weights[i] and radius[i], whose index is a loop
    // variable; a constant index such as s.x in the first test gives "direct index". The full tree
    // is printed when a fragment is absent.
    for (const char* expected : {"Evaluate Dependents Function Definition: evaluateDependents( (void)",
                                 "Needed Function Definition: needed(r1;1; (region)",
                                 "Changed Function Definition: changed(r1;1; (region)",
                                 "'outputRegion' (in region)", "'inputRef' (in imageRef)", "Loop Terminal Expression",
                                 "indirect index (float)", "outset (region)", "sampleNearest (4-component vector of float)"})
        EXPECT_NE(k.tree.find(expected), std::string::npos) << expected << "\n" << k.tree;
}

// Runs host-supplied variables through the driver: they are turned into predefined globals first,
// then used by a kernel that never declares them.
TEST_F(ImageKernelCompile, PredefinedGlobalsAreDeclaredBeforeTheSource) {
    std::vector<PredefinedVariable> predefined;
    const std::vector<ParameterNameType> parameters{{"gain", GlintworkType(GlintworkType::Float)},
                                                    {"tint", GlintworkType(GlintworkType::Float3)}};
    const std::vector<ParameterNameType> dependents{{"scale", GlintworkType(GlintworkType::Float)}};
    // The functor is built with a qualifier and then applied to a name and type, so one list
    // yields global parameters and the other global dependents. The order of insertion matters for
    // the indexes below: gain is 0, tint 1 and scale 2.
    for (const auto& p : parameters) predefined.push_back(makePredefinedGlobal{EvqGlobalParameter}(p));
    for (const auto& d : dependents) predefined.push_back(makePredefinedGlobal{EvqGlobalDependent}(d));
    ASSERT_EQ(predefined.size(), 3u);
    // Float3 has to arrive as a three-component type, otherwise tint.x in the source below would
    // not be a valid selection.
    EXPECT_EQ(predefined[1].type.getNominalSize(), 3);
    EXPECT_EQ(predefined[2].qualifier, EvqGlobalDependent);

    const auto run = compile("<languageVersion : 1.0;>\nkernel K {\n output float4 dst;\n"
                             " void evaluatePixel() { dst = float4(tint.x * gain * scale); gain = 1.0; }\n}",
                             EShLangImageKernel, predefined);
    ASSERT_EQ(run.kernels.size(), 1u);
    // They are known by name and keep their qualifiers: a parameter cannot be assigned.
    EXPECT_EQ(run.kernels[0].diagnostics,
              Lines{"E|4: 'assign' :  l-value required \"gain\" (can't modify a parameter)"});
    // They live in the kernel's global scope, so the kernel's symbols list them too.
    EXPECT_EQ(run.kernels[0].declared, (Lines{"dst", "evaluatePixel(", "gain", "scale", "tint"}));
}

// Compiles a library twice, first with a constant used ahead of its declaration and then with the
// declaration moved up, to show that the order alone makes the difference.
TEST_F(ImageKernelCompile, LibraryUnits) {
    const auto run = compile("<languageVersion : 1.0;>\nlibrary L {\n float f(float x) { return x * k; }\n"
                             " const float k = 3.0;\n float g(float y) { return f(y); }\n}",
                             EShLangFunctionLibrary);
    ASSERT_EQ(run.kernels.size(), 1u);
    const CompiledKernel& lib = run.kernels[0];
    // k is referenced ahead of its declaration: names are resolved in source order. (The substitute
    // variable lived in the function's scope only.)
    EXPECT_EQ(lib.diagnostics, Lines{"E|3: 'k' : undeclared identifier "});
    EXPECT_EQ(lib.name, "L");
    // Keys of library members carry the library's name as a prefix. k is present although its
    // earlier use failed, so the error does not block the later declaration.
    EXPECT_EQ(lib.declared, (Lines{"L::f(f1;", "L::g(f1;", "L::k"}));

    const auto fine = compile("<languageVersion : 1.0;>\nlibrary L {\n const float k = 3.0;\n"
                              " float f(float x) { return x * k; }\n float g(float y) { return f(y); }\n}",
                              EShLangFunctionLibrary);
    ASSERT_EQ(fine.kernels.size(), 1u);
    EXPECT_TRUE(fine.success) << ::testing::PrintToString(fine.kernels[0].diagnostics);
    EXPECT_EQ(fine.kernels[0].declared, (Lines{"L::f(f1;", "L::g(f1;", "L::k"}));
    // g calls plain f, and the tree must show the call resolved to the qualified key.
    EXPECT_NE(fine.kernels[0].tree.find("Function Call: L::f(f1; (float)"), std::string::npos) << fine.kernels[0].tree;
}

// General-purpose source has neither a kernel or library block nor a version header. It must
// compile cleanly, whereas a kernel without the header gets "no language version found".
TEST_F(ImageKernelCompile, BareUnitsNeedNoVersion) {
    const auto run = compile("float f(float x);\nfloat f(float x) { return x * 2.0; }\nfloat h(float y) { return f(y); }",
                             EShLangGeneralPurpose);
    ASSERT_EQ(run.kernels.size(), 1u);
    EXPECT_TRUE(run.success) << ::testing::PrintToString(run.kernels[0].diagnostics);
    // The prototype and the definition of f share one key, so f is listed once and the definition
    // is no redefinition.
    EXPECT_EQ(run.kernels[0].declared, (Lines{"f(f1;", "h(f1;"}));
}

// Pairs source headers with a language they were not written for. In each case a record must still
// come out, so the caller has somewhere to read the errors from.
TEST_F(ImageKernelCompile, HeadersThatDoNotMatchTheLanguage) {
    const auto library = compile("<languageVersion : 1.0>\nlibrary L {\n const int k = 3;\n}");
    ASSERT_EQ(library.kernels.size(), 1u);
    EXPECT_EQ(library.kernels[0].diagnostics,
              (Lines{"E|0: '' : old style language version found, semicolon missing. Use <languageVersion : x.x;> ",
                     "E|2: 'library' :  supported in library code only  "}));

    // The comparison includes order: the complaint about the member comes before the one about the
    // enclosing kernel.
    const auto kernelAsLibrary = compile("<languageVersion : 1.0;>\nkernel K { output float o; }", EShLangFunctionLibrary);
    ASSERT_EQ(kernelAsLibrary.kernels.size(), 1u);
    EXPECT_EQ(kernelAsLibrary.kernels[0].diagnostics,
              (Lines{"E|2: 'output' :  supported in kernel code only  ",
                     "E|2: 'kernel' :  supported in kernel code only  "}));

    // The name M is still recorded even though the kernel is of the wrong kind.
    const auto material = compile("<languageVersion : 1.0;>\nmaterial kernel M { output float4 c; }");
    ASSERT_EQ(material.kernels.size(), 1u);
    EXPECT_EQ(material.kernels[0].name, "M");
    EXPECT_EQ(material.kernels[0].diagnostics, Lines{"E|2: '' : expected image kernel, found material kernel "});
}

TEST_F(ImageKernelCompile, ImportsAreListedEvenWhenUnknown) {
    const auto run = compile("kernel A { import Lib; output float o; void evaluatePixel() { o = 1.0; } }");
    ASSERT_EQ(run.kernels.size(), 1u);
    EXPECT_EQ(run.kernels[0].imports, Lines{"Lib"});
    EXPECT_EQ(run.kernels[0].diagnostics,
              (Lines{"E|0: '' : no language version found ", "E|1: 'Lib' : Could not import library "}));
}

// One row of the table: a kernel body and the diagnostics it must give. The name becomes part of
// the test's name, so it has to be unique and made of letters, digits or underscores.
struct BodyCase {
    const char* name;
    const char* body;  // from line 4 on
    // The complete list in the order reported; empty means the body must compile without a
    // diagnostic.
    Lines diagnostics;
};

// Joins the compile helper with the parameter interface: the first base supplies
// kernelDiagnostics() and the test class, the second GetParam().
class KernelBodies : public ImageKernelCompile, public ::testing::WithParamInterface<BodyCase> {};

// Compares whole lists, so an extra, absent or reordered message fails the row. For example, the
// second assignment to `undeclared` in the Assignments row must stay silent, because the name is
// reported on its first use only.
TEST_P(KernelBodies, ReportExactly) { EXPECT_EQ(kernelDiagnostics(GetParam().body), GetParam().diagnostics); }

INSTANTIATE_TEST_SUITE_P(
    Table, KernelBodies,
    ::testing::Values(
        BodyCase{"Clean", "void evaluatePixel() { dst = float4(1.0); }", {}},
        BodyCase{"ConstantsAndSelections",
                 "void evaluatePixel() {\n int big = 65536;\n int ok = 65535;\n float2 v = float2(1.0, 2.0);\n"
                 " float x = v[2];\n float y = v.z;\n float4 w = v.xyxy;\n dst = w;\n}",
                 {"E|5: '' :  integer constant overflow ", "E|8: '[' :  field selection out of range '2'",
                  "E|9: 'z' : vector field selection out of range "}},
        BodyCase{"NegativeConstantIndexes",
                 "parameter float a[3];\nvoid evaluatePixel() {\n float2 v = float2(1.0, 2.0);\n"
                 " float x = v[-1] + a[-1] + a[3] + float2(3.0, 4.0)[-1];\n dst = float4(x);\n}",
                 {"E|7: '[' :  field selection out of range '-1'", "E|7: '[' :  array index out of range '-1'",
                  "E|7: '[' :  array index out of range '3'", "E|7: '[' :  vector field selection out of range '-1'"}},
        BodyCase{"NegativeIndexesOfMatricesAndUnsizedArrays",
                 "dependent float u[];\nvoid evaluatePixel() {\n float2x2 m = float2x2(1.0);\n"
                 " float2 c = m[-1] + float2x2(2.0)[-1];\n dst = float4(c.x + u[-1]);\n}",
                 {"E|4: 'u' : cannot have array of unknown size ", "E|7: '[' :  field selection out of range '-1'",
                  "E|7: '[' :  matrix field selection out of range '-1'",
                  "E|8: '[' :  array index out of range '-1'"}},
        // After a failed selection of a constant the fold holds one value and is typed so.
        BodyCase{"FailedConstantSwizzleIsOneComponent",
                 "void evaluatePixel() { float f = float2(1.0, 2.0).xk; dst = float4(f); }",
                 {"E|4: 'xk' : illegal vector field selection "}},
        BodyCase{"Assignments",
                 "parameter float p;\nvoid evaluatePixel() {\n p = 1.0;\n dst.xx = float2(1.0);\n"
                 " float a = 1.0 < true;\n +dst;\n undeclared = 2.0;\n undeclared = 3.0;\n dst = f(1.0);\n}",
                 {"E|6: 'assign' :  l-value required \"p\" (can't modify a parameter)",
                  "E|7: 'assign' :  l-value of swizzle cannot have duplicate components ",
                  "E|8: '<' :  wrong operand types  no operation '<' exists that takes a left-hand operand of type "
                  "'const float' and a right operand of type 'const bool' (or there is no acceptable conversion)",
                  "E|8: '=' :  cannot convert from 'const bool' to 'float'",
                  "E|10: 'undeclared' : undeclared identifier ", "E|12: 'f' : no matching overloaded function found ",
                  "E|12: 'assign' :  cannot convert from 'const float' to 'output pixel 4-component vector of float'"}},
        BodyCase{"Declarations",
                 "parameter float a, b;\ndependent float d[4];\nint n;\nparameter float2 q[2];\nparameter image4 im;\n"
                 "output int4 o2;\nvoid evaluatePixel() {\n float arr[3];\n parameter float z;\n"
                 " dst = float4(d.length());\n}",
                 {"E|6: 'n' : only parameters, dependents and constants allowed at kernel scope ",
                  "E|7: 'q' : only a float type of array is supported ", "E|8: 'parameter' : can not have image type ",
                  "E|9: 'o2' : requires pixel or float output type ",
                  "E|11: 'arr' : no local arrays allowed (only parameter or dependent variable can be declared as an "
                  "array) ",
                  "E|12: 'parameter' : only allowed at global scope "}},
        BodyCase{"Functions",
                 "float evaluatePixel() { return 1.0; }\n"
                 "region needed(region r, imageRef i, int k) { return r; }\n"
                 "region changed(float r, imageRef i) { return r; }\n"
                 "void g(float a, void) { }\nvoid e() { }\nvoid e() { }\nfloat h() { }",
                 {"E|4: 'float' : Incorrect return type, function requires void return ",
                  "E|5: 'needed' : must have 2 parameters (possibly using old-style Glintwork) ",
                  "E|6: 'r' : must be of type region ",
                  "E|6: 'return' : function return is not matching type ",
                  "E|7: 'void' : cannot be an argument type except for '(void)' ",
                  "E|9: 'e' : function already has a body ", "E|10: '' : function does not return a value: h"}},
        BodyCase{"EmptyFunctionWithoutEarlierErrors", "void e() { }", {"E|4: '' : function is empty: e"}},
        BodyCase{"Statements",
                 "float r(float x) { if (x > 0.0) return x; for (int i = 0; i < 2; i++) return 1.0; return 2.0; }\n"
                 "void t() { break; continue; return 1.0; for (;;) {} }",
                 {"E|4: '' : return not allowed in conditionals ", "E|4: '' : return not allowed in loops ",
                  "E|5: '' : break statement only allowed in loops ",
                  "E|5: '' : continue statement only allowed in loops ",
                  "E|5: 'return' : void function cannot return a value ", "E|0: '' : for loop must have a condition "}},
        BodyCase{"CallsAndConstructors",
                 "float o(out float v) { v = 1.0; return v; }\n"
                 "void evaluatePixel() {\n float3 c = float3(1.0, 2.0, 3.0, 4.0);\n float2 h = float2(float2(1.0), 1.0);\n"
                 " float f = o(2.0);\n dst = float4(float(1.0).length());\n imageRef r = imageRef(1.0);\n}",
                 {"E|6: 'constructor' : too many arguments ", "E|7: 'constructor' : too many arguments ",
                  "E|8: 'assign' :  l-value required (can't modify a const)",
                  "E|8: 'Error' : Constant value cannot be passed for 'out' or 'inout' parameters. ",
                  "E|9: '' : methods are not supported ", "E|9: 'length' : no matching overloaded function found ",
                  "E|10: 'imageRef' : cannot construct this type ",
                  "E|10: '=' :  cannot convert from 'const float' to 'imageRef'"}},
        // pixelSize and pixelAspectRatio measure an image named by their argument; what a
        // computed value measures is asked nowhere (the analysis judges named variables).
        BodyCase{"PixelMeasuresOfComputedValues",
                 "input image4 src;\nvoid evaluatePixel() {\n float a = 1.0;\n"
                 " dst = float4(pixelAspectRatio(a + a));\n float2 s = pixelSize(a * 2.0) + pixelSize(src);\n"
                 " float r = pixelAspectRatio(src) + pixelAspectRatio(a);\n}",
                 {"E|7: 'pixelAspectRatio' : argument must name an image ",
                  "E|8: 'pixelSize' : argument must name an image "}},
        BodyCase{"Metadata",
                 "parameter float b;\nparameter float a <minValue : 0; defaultValue : b; step : 1.0; step : 2.0;>;\n"
                 "dependent float d <minValue : 0.0;>;\ninput image3 src <colorSpace : \"RGBA\";>;\n"
                 "parameter float c <maxValue : 1.0 + 2.0; colorSpace : \"NONE\";>;",
                 {"E|5: 'defaultValue' : metadata must be constant ", "E|5: 'step' : redefinition ",
                  "E|5: 'a' : contains mismatched type and value ",
                  "E|6: 'EvqGlobalDependent' : cannot have metadata on this variable type ",
                  "E|7: 'RGBA' : color space # channels does not match "}}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// The metadata header language through the driver: the records hold names and metadata, no tree.
TEST_F(ImageKernelCompile, MetadataHeaderThroughTheDriver) {
    // Uses the same source as the full compile, so the two results can be compared: names and the
    // version metadata agree, while the tree is absent.
    const auto run = compile(kTwoKernels, EShLangKernelMetadata);
    // Both records must exist even though the parse of the second one fails.
    ASSERT_EQ(run.kernels.size(), 2u);
    EXPECT_EQ(run.kernels[0].name, "Small");
    EXPECT_EQ(run.kernels[0].metadata, Lines{"version=1"});
    EXPECT_FALSE(run.kernels[0].hasTree);
    EXPECT_EQ(run.kernels[1].name, "Second");
    // Kernel bodies are skipped; Second has no block, which ends the header's parse.
    EXPECT_EQ(run.kernels[1].diagnostics, Lines{"E|16: 'kernel' :  syntax error"});
    // The driver reports the trees it did not receive.
    EXPECT_EQ(run.kernels[0].diagnostics, Lines{"E|0: No kernel found (possibly empty file)"});
    // Either kernel's error is enough to expect a failed compile, although the names and metadata
    // above are usable.
    EXPECT_FALSE(run.success);
}

}  // namespace
}  // namespace Qor::Kernforge::test

namespace Qor::Kernforge::test {
namespace {

// The built-in declarations parsed through the real grammar (the fixture checks they gave no
// diagnostic) and related to their operators.
TEST_F(ImageKernelCompile, BuiltInsAreRelatedToOperators) {
    // Each language has its own table, so the checks repeat for all three; a grammar that lost
    // built-ins for just one of them would be caught.
    for (EShLanguage language : {EShLangImageKernel, EShLangFunctionLibrary, EShLangGeneralPurpose}) {
        const TSymbolTable& table = builtInSymbolTable(language);
        // Exactly one level is expected, the one holding the built-ins. The assertion also guards
        // the level(0) access on the next line.
        ASSERT_EQ(table.levelCount(), 1u);
        // A lower bound, not an exact count, so adding built-ins does not break the test while a
        // mostly empty table does.
        EXPECT_GT(table.level(0)->size(), 200u);
        // Overloads are told apart by key, here sin with one float. The cast gives null both when
        // the key is not found and when it names something other than a function, so the assertion
        // must come before the pointer is used.
        const auto sine = std::dynamic_pointer_cast<TFunction>(table.find("sin(f1;"));
        ASSERT_TRUE(sine);
        EXPECT_EQ(sine->getBuiltInOp(), EOpSin);
        // This key selects the overload for a four-component image with a float2 coordinate. Its
        // result must have four components too, as the size check below confirms.
        const auto nearest = std::dynamic_pointer_cast<TFunction>(table.find("sampleNearest(sf4;vf2;"));
        ASSERT_TRUE(nearest);
        EXPECT_EQ(nearest->getBuiltInOp(), EOpSampleNearest);
        EXPECT_EQ(nearest->getReturnType().getNominalSize(), 4);
    }
}

}  // namespace
}  // namespace Qor::Kernforge::test
