// The image-kernel grammar over whole kernel texts: what it accepts, and the syntax errors
// (with their lines) of what it rejects. The actions' own diagnostics are left to the compile
// tests; here only what ends a parse counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/parser_image_kernel/tests/ImageKernelHarness.h"

namespace Qor::Kernforge::test {
namespace {

// The diagnostics that end a parse: syntax errors and the scanner's refusals.
std::vector<std::string> parseEnding(const std::vector<std::string>& diagnostics) {
    // Filters by substring and keeps the reported order. A message with none of the three phrases
    // is dropped, for example "Invalid Octal number.", so a test that cares about it has to look
    // at run.diagnostics itself.
    std::vector<std::string> out;
    for (const auto& d : diagnostics)
        if (d.find("syntax error") != std::string::npos || d.find("Reserved word.") != std::string::npos ||
            d.find("Unknown char ") != std::string::npos)
            out.push_back(d);
    return out;
}

// A kernel that uses most of the language.
const char* const kFullKernel = R"(<languageVersion : 1.0;>
kernel Tint
<   namespace : "Example";
    vendor : "Example Vendor";
    version : 2;
    description : "tints and blurs";
>
{
    input image4 src;
    input image1 mask;
    output pixel4 dst;
    parameter float amount
    <
        minValue : 0.0;
        maxValue : 1.0;
        defaultValue : 0.5;
        description : "how much";
    >;
    parameter float3 tint <defaultValue : float3(1.0, 0.5, 0.25);>;
    parameter int radius[3] <defaultValue : 2;>;
    dependent float weights[];
    dependent float2x2 rotation;
    const float kScale = 1.0 / 255.0;
    region area;
    imageRef ref;

    void evaluateDependents()
    {
        for (int i = 0; i < 3; ++i)
            weights[i] = float(i) * kScale;
        rotation = float2x2(1.0, 0.0, 0.0, 1.0);
    }

    region needed(region outputRegion, imageRef inputRef)
    {
        return outset(outputRegion, float2(1.0, 1.0));
    }

    region changed(region inputRegion, imageRef inputRef)
    {
        return inputRegion;
    }

    float helper(in float a, out float b, inout float4 c, const float d, float e[2])
    {
        b = a * d;
        c.rgb += tint;
        c.a -= e[0];
        return a > 0.5 ? a : -a;
    }

    void evaluatePixel()
    {
        float4 p = sampleNearest(src, outCoord());
        float m = sample(mask, outCoord()).x;
        float b;
        bool2 flags = bool2(true, false);
        int4 n = int4(0x1F, 017, 0, -3);
        float3x3 k = float3x3(1.0);
        if (m < 0.5 && !flags.x || flags.y ^^ (amount >= 0.25))
            p.rgb = p.bgr;
        else if (m == 1.0)
        {
            p *= 2.0;
        }
        else
            p /= 2.0;
        int i = 0;
        while (i <= 3) { i++; if (i != 2) continue; break; }
        do { --i; } while (i > 0);
        for (;;) { break; }
        for (float t = 0.0; t < 1.0; t += 0.25) ;
        while (bool go = false) { }
        {
            float inner = helper(p.r, b, p, 1.e-3, weights);
        }
        dst = mix(p, float4(1.0) - p, amount) + float4(n) * 0.0 + k[0].xxxx * 0.0;
        dst.a = length(float2(1.0)) > .5 ? 1.0 : 0.0;
        return;
    }
}
)";

// Both pointers refer to string data with static storage, so copies of a case stay valid while
// gtest holds them. The name becomes part of the test's name, so it has to be unique in the table,
// with no spaces or dashes.
struct AcceptCase {
    const char* name;
    const char* text;
};

class GrammarAccepts : public ::testing::TestWithParam<AcceptCase> {};

// The result code is not compared, so a text may draw errors from the actions and still pass:
// FaultsLeftToTheActions gives version twice and is accepted as long as parseEnding lets nothing
// through.
TEST_P(GrammarAccepts, WithoutSyntaxErrors) {
    const ImageKernelRun run = parseImageKernelText(GetParam().text);
    EXPECT_EQ(parseEnding(run.diagnostics), std::vector<std::string>{}) << GetParam().text;
}

// Some rows pair with the reject table: a source may hold two kernels but not two libraries, and a
// prototype may stand outside a kernel but not inside one. VertexKernelHeader breaks its header
// over two lines, which the scanner still joins into one token. In Digraphs, a<:2:> reads as a[2].
// The lambda at the end takes the test name from the row.
INSTANTIATE_TEST_SUITE_P(
    Table, GrammarAccepts,
    ::testing::Values(
        AcceptCase{"FullKernel", kFullKernel},
        AcceptCase{"VersionWithoutSemicolon",
                   "<languageVersion : 1.0>\nkernel K { output pixel4 dst; }"},
        AcceptCase{"NoVersionHeader", "kernel K { void evaluatePixel() { } }"},
        AcceptCase{"TwoKernels",
                   "<languageVersion : 1.0;> kernel A { output float o; }\n"
                   "kernel B <version : 1;> { input image1 i; output float o; }"},
        AcceptCase{"KernelWithImport",
                   "kernel K { import Lib; void evaluatePixel() { Lib::f(1); } }"},
        AcceptCase{"Library",
                   "<languageVersion : 1.0;>\nlibrary Lib { float f(float x) { return x; } "
                   "const int k = 3; }"},
        AcceptCase{"MaterialKernelHeader",
                   "<languageVersion : 1.0;> material kernel M { output float4 c; }"},
        AcceptCase{"VertexKernelHeader",
                   "<languageVersion : 1.0;> vertex\n  kernel V { output float4 c; }"},
        AcceptCase{"BareUnitWithPrototype",
                   "float f(float x);\nfloat f(float x) { return x * 2.0; }\nint g = 3;"},
        AcceptCase{"QualifiedNamesAndMethods",
                   "void f() { float x = a::b; x = c::d(x); x = weights.length(); }"},
        AcceptCase{"CallWithVoid", "void f() { g(void); h(); }"},
        AcceptCase{"ForWithoutCondition", "void f() { for (int i = 0; ; i++) { } }"},
        AcceptCase{"DanglingElse",
                   "void f() { if (a) if (b) x = 1; else x = 2; if (c) { } else { } }"},
        AcceptCase{"Digraphs", "void f() <% float a<:2:>; a<:0:> = 1.0; %>"},
        AcceptCase{"DeclaratorLists",
                   "float a, b[2], c[], d[2] = e, f[] = g, h = 1.0;\nvoid k(float, int2) { }"},
        AcceptCase{"Comments", "// leading comment\nkernel K /* a\nb */ { output float o; }"},
        // Texts whose faults only the grammar's actions report: syntactically sound.
        AcceptCase{"FaultsLeftToTheActions",
                   "kernel K <version : 1; version : 2;> {\n"
                   "  output pixel4 dst;\n"
                   "  float evaluatePixel(void) { parameter float p; int i = 65536;\n"
                   "    float4 v = float4(1.0); float3 w = v.xyz; float a[]; break;\n"
                   "    if (true) return 1.0; for (;;) return 2.0; }\n"
                   "  void g(float a, void) { }\n"
                   "  void e() { }\n"
                   "}"},
        AcceptCase{"DefinitionsPrologue", "#define N 4\n#line 0\nkernel K { float a[N]; }"}),
    [](const ::testing::TestParamInfo<AcceptCase>& info) { return std::string(info.param.name); });

// The expected list is what parseEnding keeps, in order and exact to the last space, not every
// message of the run. It must hold at least one entry, because the test calls back() on it.
struct RejectCase {
    const char* name;
    const char* text;
    std::vector<std::string> diagnostics;
};

class GrammarRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(GrammarRejects, WithTheSyntaxErrorAndItsLine) {
    const ImageKernelRun run = parseImageKernelText(GetParam().text);
    EXPECT_EQ(parseEnding(run.diagnostics), GetParam().diagnostics) << GetParam().text;
    // An ASSERT, since calling back() on an empty vector in the next statement would be undefined
    // behaviour.
    ASSERT_FALSE(run.diagnostics.empty());
    // This reads the unfiltered list, so a message from an action after the syntax error fails the
    // test even though parseEnding would have hidden it.
    EXPECT_EQ(run.diagnostics.back(), GetParam().diagnostics.back()) << "the parse ends at its first syntax error";
    EXPECT_EQ(run.result, 1) << GetParam().text;
}

// Builds the message in the harness's form: syntaxError(3, "}") gives E|3: '}' :  syntax error.
// The two spaces after the second colon belong to the text, since the comparison is exact.
std::string syntaxError(int line, const std::string& token) {
    return "E|" + std::to_string(line) + ": '" + token + "' :  syntax error";
}

INSTANTIATE_TEST_SUITE_P(
    Table, GrammarRejects,
    ::testing::Values(
        RejectCase{"EmptyKernel", "kernel K\n{\n}", {syntaxError(3, "}")}},
        RejectCase{"PrototypeInKernel", "kernel K {\n void f()\n;\n}", {syntaxError(3, ";")}},
        RejectCase{"PrototypeInLibrary", "library L { float f(float x); }",
                   {syntaxError(1, ";")}},
        RejectCase{"TwoLibraries", "library A { int a; }\nlibrary B { int b; }",
                   {syntaxError(2, "library")}},
        RejectCase{"KernelAfterMaterial",
                   "material kernel M { int a; }\nkernel K { int b; }",
                   {syntaxError(2, "kernel")}},
        RejectCase{"MissingSemicolon", "void f()\n{\n  x = 1\n  y = 2;\n}",
                   // Identifiers do not set the quoted text: the last token that did is "1".
                   {syntaxError(4, "1")}},
        RejectCase{"Modulo", "void f() {\n x = a % b;\n}", {syntaxError(2, "%")}},
        RejectCase{"BitwiseAndAssign", "void f() { x &= 1; }", {syntaxError(1, "&=")}},
        RejectCase{"Tilde", "void f() { x = ~y; }", {syntaxError(1, "~")}},
        RejectCase{"CommaOperator", "void f() { x = 1, y = 2; }", {syntaxError(1, ",")}},
        RejectCase{"SecondElse", "void f() { if (a) x; else y; else z; }",
                   {syntaxError(1, "else")}},
        RejectCase{"KernelMetadataFloat", "kernel K <version : 1.5;> { int a; }",
                   {syntaxError(1, "1.5")}},
        RejectCase{"UnclosedBody", "kernel K {\n void evaluatePixel() {\n",
                   {"E|3: 'pre-mature EOF' :  syntax error"}},
        RejectCase{"VersionOnly", "<languageVersion : 1.0;>",
                   {"E|1: 'pre-mature EOF' :  syntax error"}},
        RejectCase{"ReservedWordEndsTheParse", "kernel K {\n struct S",
                   {"E|2: 'struct' : Reserved word. ", syntaxError(2, "{")}},
        RejectCase{"UnknownCharEndsTheParse", "void f() {\n x = a. 5; }",
                   {"E|2: '5' : Unknown char  ", syntaxError(2, "5")}},
        RejectCase{"CharacterThePreprocessorDoesNotKnow", "void f() {\n x = $; }",
                   {syntaxError(2, "<")}}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

// The leading zero makes 09 octal, and 9 is no octal digit. The declaration of b still parses and
// adds no second message, yet the result is 1: a parse that goes on past an error does not count
// as a success.
TEST(ImageKernelGrammar, InvalidOctalIsReportedAndTheParseGoesOn) {
    const ImageKernelRun run = parseImageKernelText("int a = 09;\nint b = 1;");
    ASSERT_EQ(run.diagnostics.size(), 1u);
    EXPECT_TRUE(run.diagnostics[0].ends_with("9' : Invalid Octal number. ")) << run.diagnostics[0];
    EXPECT_EQ(run.result, 1);
}

// An empty text succeeds, unlike a text with a version header alone, which the VersionOnly row
// expects to fail with a pre-mature EOF.
TEST(ImageKernelGrammar, EmptySourceReportsNothing) {
    const ImageKernelRun run = parseImageKernelText("");
    EXPECT_TRUE(run.diagnostics.empty());
    EXPECT_EQ(run.result, 0);
}

TEST(ImageKernelGrammar, ElseBelongsToTheInnermostIf) {
    std::string trace;
    // All three variables are declared, so the actions find no unknown names and the result can be
    // 0.
    const ImageKernelRun run =
        traceImageKernelText("void f() { bool a; bool b; int x; if (a) if (b) x = 1; else x = 2; }", trace);
    ASSERT_EQ(run.result, 0) << ::testing::PrintToString(run.diagnostics);
    // The inner selection takes the else (rule 167) and is reduced first; the outer one is
    // then complete without one (rule 168).
    const auto withElse = trace.find("Reducing stack by rule 167 ");
    // Rule numbers follow the order of the rules in the grammar, so adding or removing a rule
    // ahead of these two shifts them, and the search strings have to follow. The trailing space
    // keeps 168 from matching a longer number.
    const auto withoutElse = trace.find("Reducing stack by rule 168 ");
    ASSERT_NE(withElse, std::string::npos);
    ASSERT_NE(withoutElse, std::string::npos);
    // Were the else bound to the outer if, the inner one would be reduced first without an else,
    // and 168 would come before 167.
    EXPECT_LT(withElse, withoutElse);
    // Searching again from just past the first hit shows that a single selection took the else.
    EXPECT_EQ(trace.find("Reducing stack by rule 167 ", withElse + 1), std::string::npos);
}

}  // namespace
}  // namespace Qor::Kernforge::test
