// Whole material-kernel sources compiled through the real driver, grammar actions and built-in
// tables: the kernel record (tree, lists, symbols, metadata) and the exact diagnostics.
#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/parser/Function.h"
#include "framework/kernforge/parser/SymbolTable.h"
#include "framework/kernforge/parser_image_kernel/tests/CompileFixture.h"

namespace Qor::Kernforge::test {
namespace {

using Lines = std::vector<std::string>;

// Fixes the language to the material kernel for the suites below. The fixture's compile does the
// work and returns one record per kernel definition, with its tree, lists, symbols and
// diagnostics.
class MaterialKernelCompile : public CompileFixture {
protected:
    CompileRun compileMaterial(const std::string& text) { return compile(text, EShLangMaterialKernel); }

    // The one record of a material kernel whose body is `body` (from line 5 on), after an input
    // image on line 3 and an output on line 4.
    CompiledKernel kernelWithBody(const std::string& body) {
        const auto run = compileMaterial("<languageVersion : 1.0;>\nmaterial kernel M {\n input image4 tex;\n"
                                         " output float4 color;\n" +
                                         body + "\n}");
        // This is an EXPECT because gtest's ASSERT macros return without a value and so cannot be
        // used in a method that returns one. The test goes on after a failure, which is why the
        // return below falls back to an empty record instead of indexing an empty vector.
        EXPECT_EQ(run.kernels.size(), 1u);
        return run.kernels.empty() ? CompiledKernel() : run.kernels[0];
    }
};

const char* const kShiny = R"(<languageVersion : 1.0;>
material kernel Shiny
<
    namespace : "Example";
    version : 1;
>
{
    input image4 tex;
    input vertex float3 position;
    interpolated float2 uv;
    parameter float gloss <minValue : 0.0; maxValue : 1.0;>;
    output float4 color;
    float4 shade(float4 c);
    void evaluateVertex()
    {
        uv = position.xy;
    }
    void evaluateFragment()
    {
        float4 base = sample(tex, uv);
        float4 wrapped = sample(tex, uv, GW3D_LINEAR | GW3D_REPEAT | GW3D_2D);
        if (base.a < 0.5)
            discard;
        color = shade(base + wrapped) * gloss;
    }
    float4 shade(float4 c) { return c * 0.5; }
}
)";

// Checks one complete record, ending with the exact tree. A few shapes in it follow from the
// source: position.xy picks two components and becomes a swizzle with the constants 0 and 1, while
// base.a picks one and becomes a direct index 3. Multiplying a float4 by a float, as in c * 0.5,
// becomes vector-scale. Nodes that have no source location print "0:?" in place of a line.
TEST_F(MaterialKernelCompile, KernelRecord) {
    const auto run = compileMaterial(kShiny);
    // Stops the test here if the count is wrong, since the next line takes a reference to the
    // first record.
    ASSERT_EQ(run.kernels.size(), 1u);
    const CompiledKernel& k = run.kernels[0];
    EXPECT_TRUE(run.success) << ::testing::PrintToString(k.diagnostics);
    EXPECT_EQ(k.name, "Shiny");
    EXPECT_EQ(k.metadata, (Lines{"namespace=\"Example\"", "version=1"}));
    // Input vertices and interpolated values are no list's; they are declared symbols.
    EXPECT_EQ(k.inputs, Lines{"tex"});
    EXPECT_EQ(k.outputs, Lines{"color"});
    EXPECT_EQ(k.parameters, Lines{"gloss"});
    EXPECT_TRUE(k.dependents.empty());
    // Functions appear under their mangled names: evaluateVertex( has no parameters, and
    // shade(vf4; takes a four-component float vector. The prototype and the definition of shade
    // share one name, so it is listed once. Parameters and local variables such as c, base and
    // wrapped are not listed.
    EXPECT_EQ(k.declared, (Lines{"color", "evaluateFragment(", "evaluateVertex(", "gloss", "position", "shade(vf4;",
                                 "tex", "uv"}));
    // The interpolated value gets its generated id.
    EXPECT_EQ(k.variableMetadata.at("uv"), Lines{"id=\"_0_uv\""});
    // Metadata floats print in their shortest form, so the source's 0.0 and 1.0 show as 0 and 1.
    EXPECT_EQ(k.variableMetadata.at("gloss"), (Lines{"minValue=0", "maxValue=1"}));
    EXPECT_TRUE(k.diagnostics.empty());
    // The two-argument sample gets the option 0 (no location); the or'd words fold into one
    // constant; discard is a branch of its own; the entry functions get their operators; the
    // kernel-level prototype leaves no node.
    EXPECT_EQ(k.tree,
              "0:?   Sequence\n"
              "0:  14  Material Vertex Program Function Definition: evaluateVertex( (void)\n"
              "0:  14    Function Parameters: \n"
              "0:  16    Sequence\n"
              "0:  16      move second child to first child (2-component vector of float)\n"
              "0:  16        'uv' (interpolated 2-component vector of float)\n"
              "0:  16        vector swizzle (2-component vector of float)\n"
              "0:  16          'position' (input vertex 3-component vector of float)\n"
              "0:  16          Sequence\n"
              "0:  16            0 (const int)\n"
              "0:  16            1 (const int)\n"
              "0:  18  Fragment Program Function Definition: evaluateFragment( (void)\n"
              "0:  18    Function Parameters: \n"
              "0:  20    Sequence\n"
              "0:  20      Sequence\n"
              "0:  20        move second child to first child (4-component vector of float)\n"
              "0:  20          'base' (4-component vector of float)\n"
              "0:  20          sample (4-component vector of float)\n"
              "0:  20            'tex' (input image sampler of 4-component vector of float)\n"
              "0:  20            'uv' (interpolated 2-component vector of float)\n"
              "0:?               nearest mipdisable clamp 2D  (const _sample_option)\n"
              "0:  21      Sequence\n"
              "0:  21        move second child to first child (4-component vector of float)\n"
              "0:  21          'wrapped' (4-component vector of float)\n"
              "0:  21          sample (4-component vector of float)\n"
              "0:  21            'tex' (input image sampler of 4-component vector of float)\n"
              "0:  21            'uv' (interpolated 2-component vector of float)\n"
              "0:  21            linear mipdisable repeat 2D  (const _sample_option)\n"
              "0:  22      Test condition and select (void)\n"
              "0:  22        Condition\n"
              "0:  22        Compare Less Than (bool)\n"
              "0:  22          direct index (float)\n"
              "0:  22            'base' (4-component vector of float)\n"
              "0:  22            3 (const int)\n"
              "0:  22          0.5 (const float)\n"
              "0:  22        true case\n"
              "0:  23        Branch: Unknown Branch\n"
              "0:  24      move second child to first child (4-component vector of float)\n"
              "0:  24        'color' (output fragment 4-component vector of float)\n"
              "0:  24        vector-scale (4-component vector of float)\n"
              "0:  24          Function Call: shade(vf4; (4-component vector of float)\n"
              "0:  24            add (4-component vector of float)\n"
              "0:  24              'base' (4-component vector of float)\n"
              "0:  24              'wrapped' (4-component vector of float)\n"
              "0:  24          'gloss' (global parameter float)\n"
              "0:  26  Function Definition: shade(vf4; (4-component vector of float)\n"
              "0:  26    Function Parameters: \n"
              "0:  26      'c' (in 4-component vector of float)\n"
              "0:  26    Sequence\n"
              "0:  26      Branch: Return with expression\n"
              "0:  26        vector-scale (4-component vector of float)\n"
              "0:  26          'c' (in 4-component vector of float)\n"
              "0:  26          0.5 (const float)\n");
}

TEST_F(MaterialKernelCompile, SampleOptionChainsFoldAtTheirLastBar) {
    // GW3D_LINEAR | GW3D_REPEAT | GW3D_2D: 0x01000000 | 0x00010000 | 0 = 16842752, one constant at
    // the second bar (line 8); a single word stays at its own line (10).
    const CompiledKernel k = kernelWithBody(
        "void evaluateFragment() {\n color = sample(tex, float2(0.0),\n  GW3D_LINEAR\n  | GW3D_REPEAT |\n  GW3D_2D)"
        " + sample(tex, float2(0.0),\n GW3D_CLAMP);\n}");
    EXPECT_TRUE(k.diagnostics.empty()) << ::testing::PrintToString(k.diagnostics);
    EXPECT_NE(k.tree.find("0:   8            linear mipdisable repeat 2D  (const _sample_option)\n"), std::string::npos)
        << k.tree;
    // GW3D_CLAMP alone prints as nearest, mipdisable, clamp and 2D: the settings it does not name
    // take the same values as the option added to a two-argument sample.
    EXPECT_NE(k.tree.find("0:  10            nearest mipdisable clamp 2D  (const _sample_option)\n"), std::string::npos)
        << k.tree;
    // A call with its options gets none added.
    EXPECT_EQ(k.tree.find("0:?"), k.tree.find("0:?   Sequence")) << k.tree;
}

// One body and the full list of messages it must give; an empty list means that the body compiles
// without any.
struct BodyCase {
    const char* name;
    const char* body;  // from line 5 on
    Lines diagnostics;
};

// Uses WithParamInterface because the fixture already derives from ::testing::Test; TestWithParam
// would bring in that base a second time.
class MaterialBodies : public MaterialKernelCompile, public ::testing::WithParamInterface<BodyCase> {};

// Compares whole lists, so a missing, extra or reordered message fails the case as surely as a
// wrong text.
TEST_P(MaterialBodies, ReportExactly) { EXPECT_EQ(kernelWithBody(GetParam().body).diagnostics, GetParam().diagnostics); }

INSTANTIATE_TEST_SUITE_P(
    Table, MaterialBodies,
    ::testing::Values(
        BodyCase{"Clean", "void evaluateFragment() { color = sample(tex, float2(0.5)); }", {}},
        BodyCase{"GlobalQualifiersOfTheLanguage",
                 "parameter float p;\ninput vertex float3 v;\ninterpolated float i;\ndependent float d;", {
                     "E|8: 'dependent' :  supported in kernel code only  "}},
        BodyCase{"QualifiersOnlyAtGlobalScope",
                 "void f() {\n parameter float p;\n input vertex float3 v;\n interpolated float i;\n output float o;\n}",
                 {"E|6: 'parameter' : only allowed at global scope ", "E|7: 'input vertex' : only allowed at global scope ",
                  "E|8: 'interpolated' : only allowed at global scope ", "E|9: 'output' : only allowed at global scope "}},
        BodyCase{"EvaluateFragmentTakesNoParameters", "void evaluateFragment(float x) { }",
                 {"E|5: '' : evaluateFragment takes no parameters "}},
        BodyCase{"EvaluateFragmentReturnsNothing", "float4 evaluateFragment() { return color; }",
                 {"E|5: 'float' : Incorrect return type, function requires void return "}},
        // A material kernel's evaluateVertex may return a value, but takes no parameters.
        BodyCase{"MaterialEvaluateVertex", "float4 evaluateVertex() { return color; }", {}},
        BodyCase{"MaterialEvaluateVertexTakesNoParameters", "void evaluateVertex(float x) { }",
                 {"E|5: '' : evaluateVertex in the material kernel takes no parameters "}},
        BodyCase{"LoopsAreRefused",
                 "void evaluateFragment() {\n for (int i = 0; i < 2; ++i) color = float4(1.0);\n"
                 " while (color.x < 1.0) color.x = 1.0;\n}",
                 {"E|6: 'Error' :  Loop not supported in this kernel", "E|7: 'Error' :  Loop not supported in this kernel"}},
        BodyCase{"MipmappingAndCubeOptions",
                 "void evaluateFragment() {\n color = sample(tex, float2(0.0), GW3D_MIPLINEAR)\n"
                 "  + sample(tex, float2(0.0), GW3D_CUBE | GW3D_MIPNEAREST);\n}",
                 {"E|6: 'Error' :  mipmapping not supported", "E|7: 'Error' :  mipmapping not supported",
                  "E|7: 'Error' :  cube sampling not supported"}},
        BodyCase{"SwizzleAssignmentsInOrder",
                 "void evaluateFragment() {\n color.xz = float2(1.0);\n color.zx = float2(1.0);\n}",
                 {"E|7: 'assign' :  swizzle components must be in order "}},
        BodyCase{"DiscardOutsideLoops", "void f() { discard; }\nvoid evaluateFragment() { discard; }", {}},
        BodyCase{"KernelLevelPrototypes",
                 "float4 shade(float4 c);\nvoid evaluateFragment() { color = shade(color); }\n"
                 "float4 shade(float4 c) { return c; }",
                 {}}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// Ids go to a declaration of one plain name, and to the first name of a list; not to a name
// with metadata, a later name of a list or an initialised one.
TEST_F(MaterialKernelCompile, InterpolatedIds) {
    // The number in an id counts upwards within the kernel: a is declared first and gets _0_a, b
    // follows and gets _1_b. The variable d keeps just the metadata written for it, with no id
    // entry beside minValue.
    const CompiledKernel k = kernelWithBody(
        "interpolated float a;\ninterpolated float b, c;\ninterpolated float2 d <minValue : 0.0;>;\n"
        "interpolated float e = 1.0;\nparameter float p;");
    EXPECT_EQ(k.variableMetadata.at("a"), Lines{"id=\"_0_a\""});
    EXPECT_EQ(k.variableMetadata.at("b"), Lines{"id=\"_1_b\""});
    EXPECT_EQ(k.variableMetadata.at("d"), Lines{"minValue=0"});
    // Looks with count because a variable without metadata has no key at all here, not an empty
    // list.
    for (const char* none : {"c", "e", "p"}) EXPECT_EQ(k.variableMetadata.count(none), 0u) << none;
}

// A foreign definition is refused but still parsed: each case must leave one record that carries
// the definition's name next to its errors.
TEST_F(MaterialKernelCompile, ForeignDefinitionsAreRefused) {
    struct Case {
        const char* text;
        const char* name;
        Lines diagnostics;
    };
    const Case cases[] = {
        {"<languageVersion : 1.0;>\nkernel K\n{ const float k = 1.0; }",
         "K",
         {"E|2: '' : expected material kernel, found image kernel ",
          "E|2: 'kernel' :  supported in kernel code only  "}},
        {"<languageVersion : 1.0;>\nvertex kernel V\n{ void evaluateVertex() { } }",
         "V",
         {"E|2: '' : expected material kernel, found vertex kernel "}},
        {"<languageVersion : 1.0;>\nlibrary L\n{ float f(float x) { return x; } }",
         "L",
         {"E|2: 'library' :  supported in library code only  "}},
    };
    // The cases share one test, so the source text is streamed into the checks to show which one
    // failed. The ASSERT inside ends the whole loop, as the lines after it index the first record.
    for (const Case& c : cases) {
        const auto run = compileMaterial(c.text);
        ASSERT_EQ(run.kernels.size(), 1u) << c.text;
        EXPECT_EQ(run.kernels[0].name, c.name);
        EXPECT_EQ(run.kernels[0].diagnostics, c.diagnostics) << c.text;
        EXPECT_FALSE(run.success) << c.text;
    }
}

TEST_F(MaterialKernelCompile, OneDefinitionPerSource) {
    const auto run = compileMaterial(
        "<languageVersion : 1.0;>\nmaterial kernel A { output float4 c; }\nmaterial kernel B { output float4 c; }");
    ASSERT_EQ(run.kernels.size(), 1u);
    EXPECT_EQ(run.kernels[0].name, "A");
    EXPECT_EQ(run.kernels[0].diagnostics, Lines{"E|3: 'material kernel' :  syntax error"});
    EXPECT_FALSE(run.success);
}

// The material sample built-in takes its options as an unnamed third parameter.
TEST_F(MaterialKernelCompile, BuiltInSampleWithOptions) {
    // The search covers level 0 of the table alone, with no source compiled, so it sees the
    // built-in declarations as they were set up.
    const TSymbolTable& table = builtInSymbolTable(EShLangMaterialKernel);
    std::shared_ptr<TFunction> withOptions;
    // The name alone does not identify the function, so the parameter count and the four-component
    // return type narrow the choice. The cast gives null for symbols that are not functions, so f
    // is tested before it is used. The loop has no break: if several overloads matched, the last
    // would be kept.
    for (const auto& symbol : table.level(0)->symbols())
        if (const auto f = std::dynamic_pointer_cast<TFunction>(symbol);
            f && f->plainName() == "sample" && f->getParamCount() == 3 && f->getReturnType().getNominalSize() == 4)
            withOptions = f;
    // Ends the test when nothing matched, because the checks below dereference the pointer; the
    // parameter's type is guarded in the same way. Parameters count from 0, so index 2 is the
    // third one, the options.
    ASSERT_TRUE(withOptions);
    EXPECT_EQ(withOptions->getBuiltInOp(), EOpSample);
    EXPECT_TRUE(withOptions->getParam(2).name.empty());
    ASSERT_TRUE(withOptions->getParam(2).type);
    EXPECT_EQ(withOptions->getParam(2).type->getBasicType(), EbtSampleOption);
}

}  // namespace
}  // namespace Qor::Kernforge::test
