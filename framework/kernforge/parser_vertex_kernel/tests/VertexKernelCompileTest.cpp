// Whole vertex-kernel sources compiled through the real driver, grammar actions and built-in
// tables: the kernel record (tree, lists, symbols, metadata) and the exact diagnostics.
#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/kernforge/parser_image_kernel/tests/CompileFixture.h"

namespace Qor::Kernforge::test {
namespace {

using Lines = std::vector<std::string>;

class VertexKernelCompile : public CompileFixture {
protected:
    // Fixes the language to the vertex kernel's. A test that needs another language calls
    // compile() itself and passes it.
    CompileRun compileVertex(const std::string& text) { return compile(text, EShLangVertexKernel); }

    // The one record of a vertex kernel whose body is `body` (from line 4 on), after a
    // clip-space position output on line 3.
    CompiledKernel kernelWithBody(const std::string& body) {
        const auto run = compileVertex("<languageVersion : 1.0;>\nvertex kernel V {\n output float4 clip;\n" + body + "\n}");
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // one. The failure is recorded here instead, and the empty kernel below only keeps the
        // caller from indexing an empty vector. A case that expects no diagnostics still fails,
        // although the empty kernel may match it.
        EXPECT_EQ(run.kernels.size(), 1u);
        return run.kernels.empty() ? CompiledKernel() : run.kernels[0];
    }
};

const char* const kWave = R"(<languageVersion : 1.0;>
vertex kernel Wave
<
    namespace : "Example";
    version : 2;
>
{
    input vertex float4 position;
    input vertex float2 texCoord;
    output vertex float2 uv;
    output float4 clipPosition;
    input image1 heights;
    parameter float amplitude <defaultValue : 0.5;>;
    parameter float4x4 modelView;
    float4 lift(float4 p);
    void evaluateVertex()
    {
        uv = texCoord;
        clipPosition = modelView * lift(position);
    }
    float4 lift(float4 p) { return p + float4(0.0, amplitude, 0.0, 0.0); }
}
)";

TEST_F(VertexKernelCompile, KernelRecord) {
    const auto run = compileVertex(kWave);
    ASSERT_EQ(run.kernels.size(), 1u);
    const CompiledKernel& k = run.kernels[0];
    EXPECT_TRUE(run.success) << ::testing::PrintToString(k.diagnostics);
    EXPECT_TRUE(k.diagnostics.empty());
    EXPECT_EQ(k.name, "Wave");
    // Values are recorded as written in the source: the string keeps its quotes, the number has
    // none.
    EXPECT_EQ(k.metadata, (Lines{"namespace=\"Example\"", "version=2"}));
    // Input and output vertices and the clip-space position are no list's: they reach the
    // record as declared symbols only.
    EXPECT_EQ(k.inputs, Lines{"heights"});
    EXPECT_TRUE(k.outputs.empty());
    EXPECT_EQ(k.parameters, (Lines{"amplitude", "modelView"}));
    // The expected names are in alphabetical order, not in order of declaration. Functions appear
    // under their mangled names: "evaluateVertex(" has no parameters, and "lift(vf4;" takes one
    // float4. The prototype and the definition of lift share that name and so make one entry.
    EXPECT_EQ(k.declared, (Lines{"amplitude", "clipPosition", "evaluateVertex(", "heights", "lift(vf4;", "modelView",
                                 "position", "texCoord", "uv"}));
    EXPECT_EQ(k.variableMetadata.at("amplitude"), Lines{"defaultValue=0.5"});
    EXPECT_EQ(k.tree,
              "0:?   Sequence\n"
              "0:  16  Vertex Program Function Definition: evaluateVertex( (void)\n"
              "0:  16    Function Parameters: \n"
              "0:  18    Sequence\n"
              "0:  18      move second child to first child (2-component vector of float)\n"
              "0:  18        'uv' (output vertex 2-component vector of float)\n"
              "0:  18        'texCoord' (input vertex 2-component vector of float)\n"
              "0:  19      move second child to first child (4-component vector of float)\n"
              "0:  19        'clipPosition' (output clipcoord 4-component vector of float)\n"
              "0:  19        matrix-times-vector (4-component vector of float)\n"
              "0:  19          'modelView' (global parameter 4X4 matrix of float)\n"
              "0:  19          Function Call: lift(vf4; (4-component vector of float)\n"
              "0:  19            'position' (input vertex 4-component vector of float)\n"
              "0:  21  Function Definition: lift(vf4; (4-component vector of float)\n"
              "0:  21    Function Parameters: \n"
              "0:  21      'p' (in 4-component vector of float)\n"
              "0:  21    Sequence\n"
              "0:  21      Branch: Return with expression\n"
              "0:  21        add (4-component vector of float)\n"
              "0:  21          'p' (in 4-component vector of float)\n"
              "0:  21          Construct float4 (4-component vector of float)\n"
              "0:  21            0 (const float)\n"
              "0:  21            'amplitude' (global parameter float)\n"
              "0:  21            0 (const float)\n"
              "0:  21            0 (const float)\n");
}

struct BodyCase {
    const char* name;
    const char* body;  // from line 4 on
    // The complete list in the order reported; empty means the body compiles without a diagnostic.
    Lines diagnostics;
};

// The fixture already derives from the test base class, so only the parameter interface is added.
// TestWithParam would bring in that base a second time and make it ambiguous.
class VertexBodies : public VertexKernelCompile, public ::testing::WithParamInterface<BodyCase> {};

// Nothing is filtered here, so one extra, missing or reordered diagnostic fails the case.
TEST_P(VertexBodies, ReportExactly) { EXPECT_EQ(kernelWithBody(GetParam().body).diagnostics, GetParam().diagnostics); }

INSTANTIATE_TEST_SUITE_P(
    Table, VertexBodies,
    ::testing::Values(
        BodyCase{"Clean", "void evaluateVertex() { clip = float4(1.0); }", {}},
        BodyCase{"GlobalQualifiersOfTheLanguage",
                 "parameter float p;\ninput image4 t;\ninput vertex float3 v;\noutput vertex float o;\ndependent float d;",
                 {"E|8: 'dependent' :  supported in kernel code only  "}},
        BodyCase{"QualifiersOnlyAtGlobalScope",
                 "void f() {\n parameter float p;\n input vertex float3 v;\n output vertex float o;\n output float c;\n"
                 " input image4 t;\n}",
                 {"E|5: 'parameter' : only allowed at global scope ",
                  "E|6: 'input vertex' : only allowed at global scope ",
                  "E|7: 'output vertex' : only allowed at global scope ",
                  "E|8: 'output clip space position' : only allowed at global scope ",
                  "E|9: 'input' : only allowed at global scope ", "E|9: 't' : no local images allowed "}},
        BodyCase{"EvaluateVertexTakesNoParameters", "void evaluateVertex(float x) { }",
                 {"E|4: '' : evaluateVertex takes no parameters "}},
        BodyCase{"EvaluateVertexReturnsNothing", "float evaluateVertex() { return 1.0; }",
                 {"E|4: 'float' : Incorrect return type, function requires void return "}},
        BodyCase{"RegionFunctionsReturnRegions", "float needed(region r, imageRef i) { return 1.0; }",
                 {"E|4: 'float' : Incorrect return type, function requires region return "}},
        BodyCase{"LoopsAreRefused", "void evaluateVertex() {\n int i = 0;\n while (i < 2) i++;\n}",
                 {"E|6: 'Error' :  Loop not supported in this kernel"}},
        BodyCase{"SwizzleAssignmentsInOrder", "void evaluateVertex() {\n clip.xw = float2(1.0);\n clip.wx = float2(1.0);\n}",
                 {"E|6: 'assign' :  swizzle components must be in order "}},
        BodyCase{"KernelLevelPrototypes",
                 "float4 f(float4 c);\nvoid evaluateVertex() { clip = f(clip); }\nfloat4 f(float4 c) { return c; }", {}},
        BodyCase{"SixteenInputImages",
                 "input image1 i0, i1, i2, i3, i4, i5, i6, i7, i8, i9, i10, i11, i12, i13, i14;\ninput image1 i15;",
                 {"E|5: 'i15' : Too many input images - a maximum of 15 are allowed "}}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST_F(VertexKernelCompile, ForeignDefinitionsAreRefused) {
    struct Case {
        const char* text;
        const char* name;
        Lines diagnostics;
    };
    // Each definition is of a kind the vertex compile does not take, yet it still yields a record
    // under its own name, which carries the diagnostics. The image kernel gets two of them on the
    // same line, the others one.
    const Case cases[] = {
        {"<languageVersion : 1.0;>\nkernel K\n{ const float k = 1.0; }",
         "K",
         {"E|2: '' : expected vertex kernel, found image kernel ", "E|2: 'kernel' :  supported in kernel code only  "}},
        {"<languageVersion : 1.0;>\nmaterial kernel M\n{ const float k = 1.0; }",
         "M",
         {"E|2: '' : expected vertex kernel, found material kernel "}},
        {"<languageVersion : 1.0;>\nlibrary L\n{ float f(float x) { return x; } }",
         "L",
         {"E|2: 'library' :  supported in library code only  "}},
    };
    for (const Case& c : cases) {
        const auto run = compileVertex(c.text);
        // Guards the indexing below. A failure leaves the whole test, so later cases do not run;
        // the printed text tells which one failed.
        ASSERT_EQ(run.kernels.size(), 1u) << c.text;
        EXPECT_EQ(run.kernels[0].name, c.name);
        EXPECT_EQ(run.kernels[0].diagnostics, c.diagnostics) << c.text;
        EXPECT_FALSE(run.success) << c.text;
    }
}

TEST_F(VertexKernelCompile, OneDefinitionPerSource) {
    const auto run = compileVertex(
        "<languageVersion : 1.0;>\nvertex kernel A { output float4 c; }\nvertex kernel B { output float4 c; }");
    ASSERT_EQ(run.kernels.size(), 1u);
    EXPECT_EQ(run.kernels[0].name, "A");
    // The first kernel keeps its record and its name, but the error at the start of the second is
    // charged to it and makes the run fail. The second leaves no record.
    EXPECT_EQ(run.kernels[0].diagnostics, Lines{"E|3: 'vertex kernel' :  syntax error"});
    EXPECT_FALSE(run.success);
}

// evaluateVertex is the vertex language's: in an image kernel it is an ordinary function.
TEST_F(VertexKernelCompile, EvaluateVertexOfAnImageKernelIsOrdinary) {
    // The function returns a float and takes a parameter, both of which a vertex kernel refuses
    // for this name, so a clean compile shows that the name has no special meaning here.
    const auto run = compile("<languageVersion : 1.0;>\nkernel K {\n output float4 dst;\n"
                             " float evaluateVertex(float x) { return x; }\n"
                             " void evaluatePixel() { dst = float4(evaluateVertex(1.0)); }\n}",
                             EShLangImageKernel);
    ASSERT_EQ(run.kernels.size(), 1u);
    EXPECT_TRUE(run.success) << ::testing::PrintToString(run.kernels[0].diagnostics);
    // The text pins the line number directly before "Function Definition", so a node printed as
    // "Vertex Program Function Definition" would not match.
    EXPECT_NE(run.kernels[0].tree.find("0:   4  Function Definition: evaluateVertex(f1; (float)"), std::string::npos)
        << run.kernels[0].tree;
}

// The vertex built-ins (the common functions, no sampling) parse through the vertex grammar
// (the fixture checks they gave no diagnostic) and are related to their operators.
TEST_F(VertexKernelCompile, BuiltInsParseThroughTheVertexGrammar) {
    const TSymbolTable& table = builtInSymbolTable(EShLangVertexKernel);
    // Asserted first because level(0) is read next. The single level holds the built-ins, with no
    // scope of a kernel on top.
    ASSERT_EQ(table.levelCount(), 1u);
    EXPECT_GT(table.level(0)->size(), 200u);
    // Looks up by mangled name, here cross with two float3 parameters. The cast gives null both
    // for a missing name and for a symbol that is no function, hence the assertion before the
    // pointer is used.
    const auto cross = std::dynamic_pointer_cast<TFunction>(table.find("cross(vf3;vf3;"));
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->getBuiltInOp(), EOpCross);
    EXPECT_FALSE(table.isFunctionName("sample"));
}

}  // namespace
}  // namespace Qor::Kernforge::test
