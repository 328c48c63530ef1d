// The vertex-kernel grammar over whole texts: its qualifiers and kernel-level prototypes, and the
// syntax errors (with their lines) of what it rejects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/parser_image_kernel/tests/ImageKernelHarness.h"

namespace Qor::Kernforge::test {
namespace {

std::vector<std::string> syntaxErrors(const std::vector<std::string>& diagnostics) {
    std::vector<std::string> out;
    for (const auto& d : diagnostics)
        if (d.find("syntax error") != std::string::npos || d.find("Reserved word.") != std::string::npos)
            out.push_back(d);
    return out;
}

std::string syntaxError(int line, const std::string& token) {
    return "E|" + std::to_string(line) + ": '" + token + "' :  syntax error";
}

// A vertex kernel around `body` (from line 3 on).
std::string kernel(const std::string& body) {
    return "<languageVersion : 1.0;>\nvertex kernel V {\n" + body + "\n}";
}

struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> syntaxErrors;  // empty: accepted
};

class VertexGrammar : public ::testing::TestWithParam<Case> {};

TEST_P(VertexGrammar, AcceptsOrEndsAtTheFirstSyntaxError) {
    const ImageKernelRun run = parseKernelText(EShLangVertexKernel, GetParam().text);
    EXPECT_EQ(syntaxErrors(run.diagnostics), GetParam().syntaxErrors) << GetParam().text;
    if (!GetParam().syntaxErrors.empty()) {
        EXPECT_EQ(run.diagnostics.back(), GetParam().syntaxErrors.back()) << "the parse ends there";
        EXPECT_EQ(run.result, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VertexGrammar,
    ::testing::Values(
        Case{"StorageQualifiers",
             kernel("const float k = 1.0;\nparameter float p;\ndependent float d;\ninput vertex float3 v;\n"
                    "output vertex float2 o;\noutput float4 c;\ninput image4 t;"),
             {}},
        Case{"KernelLevelPrototype", kernel("float f(float x);\nfloat f(float x) { return x; }"), {}},
        Case{"LibraryWithPrototype", "<languageVersion : 1.0;>\nlibrary L { float f(float x); }", {}},
        Case{"SecondDefinition", kernel("float x;") + "\nvertex kernel W { float y; }",
             {syntaxError(5, "vertex kernel")}},
        Case{"Discard", kernel("void f() {\n discard;\n}"), {"E|4: 'discard' : Reserved word. ", syntaxError(4, "{")}},
        Case{"BitwiseOr", kernel("void f() {\n int a = 1 | 2;\n}"), {syntaxError(4, "|")}},
        // "interpolated" is a name here; a name does not set the quoted text, "{" did last.
        Case{"Interpolated", kernel("interpolated float i;"), {syntaxError(3, "{")}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The same kernel-level prototype is a syntax error in an image kernel.
TEST(VertexKernelGrammar, ImageKernelsHaveNoKernelLevelPrototypes) {
    const ImageKernelRun run =
        parseKernelText(EShLangImageKernel, "<languageVersion : 1.0;>\nkernel K {\nfloat f(float x);\n}");
    EXPECT_EQ(syntaxErrors(run.diagnostics), std::vector<std::string>{syntaxError(3, ";")});
}

}  // namespace
}  // namespace Qor::Kernforge::test
