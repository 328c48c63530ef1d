// The vertex-kernel scanner: the two-word keywords and the "output" keyword that set it apart
// from the image scanner, the words it shares with the image scanner against the material one,
// and the vertex grammar's own token numbers (written out by hand as the language numbers them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/parser_image_kernel/tests/ImageKernelHarness.h"
#include "framework/kernforge/parser_image_kernel/tests/ImageKernelTokens.h"

namespace Qor::Kernforge::test {
namespace {

// Up to MATERIAL_KERNEL (340) the numbers are the image grammar's; from there on its own.
namespace vk {
enum : int {
    INPUT_VERTEX = 341, OUTPUT_VERTEX, PARAMETER, DEPENDENT, IMAGE1, IMAGE2, IMAGE3, IMAGE4, REGION_TYPE,
    IMAGE_REF_TYPE, STRING_CONSTANT, INPUT_IMAGE, OUTPUT_CLIP_SPACE_POSITION, LANGUAGE_VERSION,
};
}  // namespace vk

std::vector<int> codesOf(const ScanRun& run) {
    std::vector<int> codes;
    for (const ScannedToken& t : run.tokens) codes.push_back(t.code);
    return codes;
}

struct TokenCase {
    const char* text;
    std::vector<int> codes;
};

class VertexScannerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(VertexScannerTokens, GivesTheVertexGrammarsNumbers) {
    const ScanRun run = scanKernelText(EShLangVertexKernel, GetParam().text);
    EXPECT_EQ(codesOf(run), GetParam().codes) << GetParam().text;
    EXPECT_TRUE(run.diagnostics.empty()) << GetParam().text;
    EXPECT_TRUE(run.afterEndOfInput) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, VertexScannerTokens,
    ::testing::Values(
        TokenCase{"output\nvertex", {vk::OUTPUT_VERTEX}},
        TokenCase{"output \t vertex output", {vk::OUTPUT_VERTEX, vk::OUTPUT_CLIP_SPACE_POSITION}},
        TokenCase{"input   vertex input", {vk::INPUT_VERTEX, vk::INPUT_IMAGE}},
        TokenCase{"vertex output", {ik::IDENTIFIER, vk::OUTPUT_CLIP_SPACE_POSITION}},
        // The material language's words are identifiers here.
        TokenCase{"GW3D_CUBE interpolated _sample_option", {ik::IDENTIFIER, ik::IDENTIFIER, ik::IDENTIFIER}},
        TokenCase{"parameter dependent image1 image4 region imageRef \"s\" languageVersion",
                  {vk::PARAMETER, vk::DEPENDENT, vk::IMAGE1, vk::IMAGE4, vk::REGION_TYPE, vk::IMAGE_REF_TYPE,
                   vk::STRING_CONSTANT, vk::LANGUAGE_VERSION}},
        TokenCase{"const break while kernel material kernel vertex kernel | x",
                  {ik::CONST_QUAL, ik::BREAK, ik::WHILE, ik::QOR_KERNEL, ik::MATERIAL_KERNEL, ik::VERTEX_KERNEL,
                   ik::VERTICAL_BAR, ik::IDENTIFIER}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return "Case" + std::to_string(info.index); });

TEST(VertexKernelScanner, DiscardIsAReservedWord) {
    const ScanRun run = scanKernelText(EShLangVertexKernel, "x\ndiscard;");
    EXPECT_EQ(codesOf(run), std::vector<int>{ik::IDENTIFIER});
    EXPECT_EQ(run.diagnostics, std::vector<std::string>{"E|2: 'discard' : Reserved word. "});
    EXPECT_FALSE(run.afterEndOfInput);
}

// The image scanner knows neither the material words nor the two-word vertex qualifiers.
TEST(VertexKernelScanner, TheImageScannerReadsTheWordsApart) {
    const ScanRun run = scanImageKernelText("GW3D_CUBE interpolated input vertex output vertex");
    EXPECT_EQ(codesOf(run), (std::vector<int>{ik::IDENTIFIER, ik::IDENTIFIER, ik::INPUT_IMAGE, ik::IDENTIFIER,
                                              ik::OUTPUT_PIXEL, ik::IDENTIFIER}));
}

}  // namespace
}  // namespace Qor::Kernforge::test
