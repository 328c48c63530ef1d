// The material-kernel grammar over whole texts: where sample options, "discard", the
// "_sample_option" parameter and kernel-level prototypes may stand, and the syntax errors (with
// their lines) of what it rejects. The actions' own diagnostics are the compile tests' matter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/parser_image_kernel/tests/ImageKernelHarness.h"

namespace Qor::Kernforge::test {
namespace {

// Keeps the order of the diagnostics and drops everything but the grammar's and scanner's
// refusals. The table can therefore use texts that the grammar actions may complain about, such as
// the undeclared names in "x = a % b", and still compare only where the parse stops. Reserved
// words count because the scanner ends the tokens at one.
std::vector<std::string> syntaxErrors(const std::vector<std::string>& diagnostics) {
    std::vector<std::string> out;
    for (const auto& d : diagnostics)
        if (d.find("syntax error") != std::string::npos || d.find("Reserved word.") != std::string::npos)
            out.push_back(d);
    return out;
}

// Builds the whole line, since the comparison is by equality: the two spaces after the colon
// matter. syntaxError(5, "|") gives "E|5: '|' :  syntax error".
std::string syntaxError(int line, const std::string& token) {
    return "E|" + std::to_string(line) + ": '" + token + "' :  syntax error";
}

// A material kernel around `body` (from line 3 on).
std::string kernel(const std::string& body) {
    return "<languageVersion : 1.0;>\nmaterial kernel M {\n" + body + "\n}";
}

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> syntaxErrors;  // empty: accepted
};

class MaterialGrammar : public ::testing::TestWithParam<Case> {};

TEST_P(MaterialGrammar, AcceptsOrEndsAtTheFirstSyntaxError) {
    const ImageKernelRun run = parseKernelText(EShLangMaterialKernel, GetParam().text);
    EXPECT_EQ(syntaxErrors(run.diagnostics), GetParam().syntaxErrors) << GetParam().text;
    if (!GetParam().syntaxErrors.empty()) {
        // Compares against the unfiltered list, so a diagnostic of any kind after the syntax error
        // fails the test. This is what shows that the parser does not recover and carry on.
        EXPECT_EQ(run.diagnostics.back(), GetParam().syntaxErrors.back()) << "the parse ends there";
        EXPECT_EQ(run.result, 1);
    }
}

// Accepted texts come first, then rejected ones with the line and the token quoted. Several form
// pairs: an option passes as the third argument of "sample" but not as the first argument of "g".
// The name of a case becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, MaterialGrammar,
    ::testing::Values(
        // Wherever the grammar takes an expression, sample options may stand.
        Case{"OptionsAsExpressions",
             kernel("int f(int i) {\n"
                    " GW3D_LINEAR;\n"
                    " (GW3D_NEAREST);\n"
                    " if (GW3D_LINEAR | GW3D_REPEAT) i = 1;\n"
                    " int a[2]; a[GW3D_2D] = 0;\n"
                    " i = true ? GW3D_CLAMP : 1;\n"
                    " return GW3D_LINEAR;\n"
                    "}"),
             {}},
        Case{"OptionsAsLaterArguments",
             kernel("input image4 t;\nvoid g() { float4 c = sample(t, float2(0.0), GW3D_NEAREST | GW3D_REPEAT); }"),
             {}},
        Case{"UnnamedOptionParameter",
             kernel("float4 s(image4 i, float2 c, _sample_option) { return float4(0.0); }\n"
                    "float4 r(_sample_option, in _sample_option);"),
             {}},
        Case{"Discard", kernel("void evaluateFragment() { if (true) discard; discard; }"), {}},
        Case{"KernelLevelPrototype", kernel("float f(float x);\nfloat f(float x) { return x; }"), {}},
        Case{"StorageQualifiers",
             kernel("const float k = 1.0;\nparameter float p;\ndependent float d;\ninput vertex float3 v;\n"
                    "interpolated float2 i;\ninput image4 t;\noutput float4 o;"),
             {}},
        Case{"LibraryWithPrototype", "<languageVersion : 1.0;>\nlibrary L { float f(float x); }", {}},
        // Sample options are no operands, initialisers or first arguments.
        Case{"BarBetweenInts", kernel("void f() {\n int a = 1;\n int b = a | a;\n}"), {syntaxError(5, "|")}},
        Case{"OptionAsInitialiser", kernel("void f() {\n int a = GW3D_LINEAR;\n}"), {syntaxError(4, "GW3D_LINEAR")}},
        Case{"OptionAsFirstArgument", kernel("void f() {\n g(GW3D_LINEAR);\n}"), {syntaxError(4, "GW3D_LINEAR")}},
        Case{"OptionAsOperand", kernel("void f() {\n int a = 1 + GW3D_LINEAR;\n}"), {syntaxError(4, "GW3D_LINEAR")}},
        Case{"BarAfterAnOptionInParentheses", kernel("void f() {\n (GW3D_LINEAR) | GW3D_CUBE;\n}"),
             {syntaxError(4, "|")}},
        Case{"SecondDefinition", kernel("float x;") + "\nmaterial kernel N { float y; }",
             {syntaxError(5, "material kernel")}},
        Case{"KernelsAfterAnExternalDeclaration", "float x;\nmaterial kernel N { float y; }",
             {syntaxError(2, "material kernel")}},
        Case{"Modulo", kernel("void f() {\n x = a % b;\n}"), {syntaxError(4, "%")}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Qor::Kernforge::test
