// The kernel metadata header language over whole sources: version, kernel names and metadata,
// the specified errors, and bodies of any content skipped.
#include <gtest/gtest.h>

#include "framework/kernforge/parser_kernel_metadata/tests/KernelMetadataHarness.h"

namespace Qor::Kernforge::test {
namespace {

// Starts with the quote that closes the token name, so "E|3: 'kernel" plus this gives the full
// message.
const std::string kSyntaxError = "' :  syntax error";

// The parameter's minValue and maxValue stand in the body and must not turn up among the entries,
// which come from the kernel's header block alone. The body also mixes operators, calls and number
// forms that the skipping has to get through.
TEST(KernelMetadata, VersionNamesAndEntriesInOrder) {
    const auto run = parseKernelMetadataText(
        "<languageVersion : 1.0;>\n"
        "kernel K\n"
        "<   namespace : \"Example\";\n"
        "    version : 2;\n"
        ">\n"
        "{\n"
        "    input image4 src;\n"
        "    output pixel4 dst;\n"
        "    parameter float amount < minValue : 0.0; maxValue : 1.0; >;\n"
        "    void evaluatePixel() { dst = sampleNearest(src, outCoord()) * (amount + .5e1) / 2; }\n"
        "    float f(float a, int b[3]) { if (a >= 1.0 && b[0] != 2) return -a; else return +a; }\n"
        "}\n");
    EXPECT_EQ(run.result, 0);
    EXPECT_FLOAT_EQ(run.languageVersion, 1.0f);
    EXPECT_EQ(run.kernelName, "K");
    ASSERT_EQ(run.kernels.size(), 1u);
    EXPECT_EQ(run.kernels[0].name, "K");
    EXPECT_EQ(run.kernels[0].entries, (std::vector<std::string>{"namespace=\"Example\"", "version=2"}));
    EXPECT_TRUE(run.kernels[0].diagnostics.empty());
}

// Each record keeps its own name and entries, while the context's single kernelName is overwritten
// and ends as the last kernel, B. The hexadecimal 0x10 is stored as the integer 16.
TEST(KernelMetadata, TwoKernelsKeepTheirOwnNamesAndEntries) {
    const auto run = parseKernelMetadataText(
        "<languageVersion : 1.0;>\n"
        "kernel A < version : 1; > { output float o; }\n"
        "kernel B < vendor : \"V\"; version : 0x10; > { input image1 i; output float o; }\n");
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.kernels.size(), 2u);
    EXPECT_EQ(run.kernels[0].name, "A");
    EXPECT_EQ(run.kernels[0].entries, std::vector<std::string>{"version=1"});
    EXPECT_EQ(run.kernels[1].name, "B");
    EXPECT_EQ(run.kernels[1].entries, (std::vector<std::string>{"vendor=\"V\"", "version=16"}));
    EXPECT_EQ(run.kernelName, "B");
}

TEST(KernelMetadata, VersionHeaderProblemsReachEveryKernel) {
    const auto oldStyle = parseKernelMetadataText("<languageVersion : 1.0>\nkernel K < version : 2; > { x; }");
    EXPECT_EQ(oldStyle.result, 1);
    EXPECT_EQ(oldStyle.languageVersion, 0.0f);
    ASSERT_EQ(oldStyle.kernels.size(), 1u);
    EXPECT_EQ(oldStyle.kernels[0].entries, std::vector<std::string>{"version=2"});
    EXPECT_EQ(oldStyle.kernels[0].diagnostics,
              std::vector<std::string>{
                  "E|0: '' : old style language version found, semicolon missing. Use <languageVersion : x.x;> "});

    // One missing header is reported once in each of the two records, so a reader of either record
    // sees why the compile failed.
    const auto missing = parseKernelMetadataText("kernel A < a : 1; > { x; }\nkernel B < b : 2; > { y; }");
    EXPECT_EQ(missing.result, 1);
    ASSERT_EQ(missing.kernels.size(), 2u);
    for (const auto& k : missing.kernels)
        EXPECT_EQ(k.diagnostics, std::vector<std::string>{"E|0: '' : no language version found "});
}

TEST(KernelMetadata, EntryProblems) {
    const auto run = parseKernelMetadataText(
        "<languageVersion : 1.0;>\nkernel K <\n version : 08;\n version : 3;\n> { x; }");
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(run.kernels.size(), 1u);
    EXPECT_EQ(run.kernels[0].entries, std::vector<std::string>{"version=0"});  // the first value stays
    ASSERT_EQ(run.kernels[0].diagnostics.size(), 2u);
    // The quoted number is the preprocessor's written form of the literal.
    EXPECT_TRUE(run.kernels[0].diagnostics[0].starts_with("E|3: '0")) << run.kernels[0].diagnostics[0];
    EXPECT_TRUE(run.kernels[0].diagnostics[0].ends_with("8' : Invalid Octal number. ")) << run.kernels[0].diagnostics[0];
    EXPECT_EQ(run.kernels[0].diagnostics[1], "E|4: 'version' : redefinition ");
}

// One refused source. The expected message is a std::string because the table builds it by
// appending kSyntaxError.
struct Broken {
    const char* name;
    const char* text;
    std::string lastDiagnostic;
};

class KernelMetadataRejects : public ::testing::TestWithParam<Broken> {};

TEST_P(KernelMetadataRejects, WithOneSyntaxError) {
    const auto run = parseKernelMetadataText(GetParam().text);
    EXPECT_EQ(run.result, 1);
    std::vector<std::string> all = run.globalDiagnostics;
    // Once a kernel record exists, the last one holds the message being checked; the global list
    // is consulted only when no record was opened. The two lists are never merged.
    if (!run.kernels.empty()) all = run.kernels.back().diagnostics;
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), GetParam().lastDiagnostic);
    int syntaxErrors = 0;
    // Each comparison adds 0 or 1, so the sum counts messages. Exactly one shows that the parser
    // stops at the first syntax error without reporting follow-ups.
    for (const auto& d : all) syntaxErrors += d.find("syntax error") != std::string::npos;
    EXPECT_EQ(syntaxErrors, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KernelMetadataRejects,
    ::testing::Values(
        Broken{"NoMetadataBlock", "<languageVersion : 1.0;>\nkernel K\n{ x; }", "E|3: 'kernel" + kSyntaxError},
        Broken{"EmptyBlock", "<languageVersion : 1.0;>\nkernel K < > { x; }", "E|2: '>" + kSyntaxError},
        Broken{"EmptyBody", "<languageVersion : 1.0;>\nkernel K < v : 1; >\n{ }",
               "E|3: 'pre-mature EOF" + kSyntaxError},
        Broken{"FloatValue", "<languageVersion : 1.0;>\nkernel K < v : 1.5; > { x; }", "E|2: '1.5" + kSyntaxError},
        Broken{"BoolValueIsAName", "<languageVersion : 1.0;>\nkernel K < v : true; > { x; }",
               "E|2: ':" + kSyntaxError},
        Broken{"MaterialKernel", "<languageVersion : 1.0;>\nmaterial kernel M < v : 1; > { x; }",
               // Names set no token text: the last token that did closes the header.
               "E|2: '>" + kSyntaxError},
        Broken{"VersionWordInTheBody", "<languageVersion : 1.0;>\nkernel K < v : 1; > { languageVersion; }",
               "E|2: 'languageVersion" + kSyntaxError}),
    [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

// The first body holds nested brace pairs, so its end must be found by matching braces and not at
// the first closing one. Kernel L checks this: it gets a record of its own with w=2 only if
// skipping stopped at the right place. Its body adds non-ASCII bytes and words that are keywords
// elsewhere.
TEST(KernelMetadata, BodiesOfAnyContentAreSkipped) {
    const auto run = parseKernelMetadataText(
        "<languageVersion : 1.0;>\n"
        "kernel K < v : 1; >\n"
        "{ ~!@$%^&*()[]{}|?,./ float4 x = float4(1.0); if (x.r < 0.5) { return; } struct S {}; goto z; \"s\" 0x1F }\n"
        "kernel L < w : 2; > { \xC3\xA9 material vertex true false }\n");
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.kernels.size(), 2u);
    EXPECT_TRUE(run.kernels[0].diagnostics.empty());
    EXPECT_TRUE(run.kernels[1].diagnostics.empty());
    EXPECT_EQ(run.kernels[1].entries, std::vector<std::string>{"w=2"});
}

// The record of a kernel opens before its keyword is read; at the end of an input that gave no
// token the syntax error is not reported.
TEST(KernelMetadata, EmptySource) {
    const auto run = parseKernelMetadataText("");
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(run.kernels.size(), 1u);
    EXPECT_TRUE(run.kernels[0].entries.empty());
    EXPECT_EQ(run.kernels[0].diagnostics, std::vector<std::string>{"E|0: '' : no language version found "});
}

}  // namespace
}  // namespace Qor::Kernforge::test
