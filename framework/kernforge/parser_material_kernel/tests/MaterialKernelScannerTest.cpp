// The material-kernel scanner: the words and two-word keywords that set it apart from the image
// scanner, the sample-option words and their bits, and the material grammar's own token numbers
// (written out by hand as the language numbers them, from 258 in its token list).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/parser_image_kernel/tests/ImageKernelHarness.h"

namespace Qor::Kernforge::test {
namespace {

namespace mk {
enum : int {
    CONST_QUAL = 258, FLOAT_TYPE = 260, SAMPLE_OPTION_TYPE = 262, BREAK = 263, CONTINUE = 264, DISCARD = 265,
    RETURN = 270, FLOAT2 = 277, FLOAT4 = 279, VOID_TYPE = 289, WHILE = 290, IDENTIFIER = 291, INTCONSTANT = 294,
    SAMPLEOPTIONSCONSTANT = 296, LEFT_PAREN = 314, RIGHT_PAREN = 315, LEFT_BRACKET = 316, SEMICOLON = 325,
    VERTICAL_BAR = 338, QOR_KERNEL = 339, VERTEX_KERNEL = 342, MATERIAL_KERNEL = 343, INPUT_VERTEX = 344,
    INTERPOLATED = 345, PARAMETER = 346, DEPENDENT = 347, IMAGE4 = 351, STRING_CONSTANT = 354, INPUT_IMAGE = 355,
    OUTPUT = 356, LANGUAGE_VERSION = 357,
};
}  // namespace mk

std::vector<int> codesOf(const ScanRun& run) {
    std::vector<int> codes;
    for (const ScannedToken& t : run.tokens) codes.push_back(t.code);
    return codes;
}

struct TokenCase {
    const char* text;
    std::vector<int> codes;
};

class MaterialScannerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(MaterialScannerTokens, GivesTheMaterialGrammarsNumbers) {
    const ScanRun run = scanKernelText(EShLangMaterialKernel, GetParam().text);
    EXPECT_EQ(codesOf(run), GetParam().codes) << GetParam().text;
    EXPECT_TRUE(run.diagnostics.empty()) << GetParam().text;
    EXPECT_TRUE(run.afterEndOfInput) << GetParam().text;
}

using namespace mk;
INSTANTIATE_TEST_SUITE_P(
    Table, MaterialScannerTokens,
    ::testing::Values(
        TokenCase{"discard _sample_option interpolated", {DISCARD, SAMPLE_OPTION_TYPE, INTERPOLATED}},
        // Any white space between the words of "input vertex"; alone, each word is what it is.
        TokenCase{"input vertex", {INPUT_VERTEX}},
        TokenCase{"input \t\n vertex", {INPUT_VERTEX}},
        TokenCase{"input", {INPUT_IMAGE}},
        TokenCase{"vertex input", {IDENTIFIER, INPUT_IMAGE}},
        // "output vertex" is no keyword of material kernels.
        TokenCase{"output vertex", {OUTPUT, IDENTIFIER}},
        TokenCase{"output", {OUTPUT}},
        TokenCase{"GW3D_LINEAR | GW3D_CUBE", {SAMPLEOPTIONSCONSTANT, VERTICAL_BAR, SAMPLEOPTIONSCONSTANT}},
        TokenCase{"gw3d_linear GW3D_LINEARX GW3D", {IDENTIFIER, IDENTIFIER, IDENTIFIER}},
        TokenCase{"const float break continue return while void",
                  {CONST_QUAL, FLOAT_TYPE, BREAK, CONTINUE, RETURN, WHILE, VOID_TYPE}},
        TokenCase{"kernel vertex kernel material kernel parameter dependent",
                  {QOR_KERNEL, VERTEX_KERNEL, MATERIAL_KERNEL, PARAMETER, DEPENDENT}},
        TokenCase{"image4 float2 float4 languageVersion \"s\" ( ) [ ; 7",
                  {IMAGE4, FLOAT2, FLOAT4, LANGUAGE_VERSION, STRING_CONSTANT, LEFT_PAREN, RIGHT_PAREN, LEFT_BRACKET,
                   SEMICOLON, INTCONSTANT}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return "Case" + std::to_string(info.index); });

TEST(MaterialKernelScanner, SampleOptionWordsCarryTheirBits) {
    struct Case {
        const char* word;
        int bits;
    };
    // Filter at bit 24, mipmapping at 28, wrapping at 16, dimensionality at 8.
    const Case cases[] = {{"GW3D_NEAREST", 0},          {"GW3D_LINEAR", 16777216},     {"GW3D_MIPDISABLE", 0},
                          {"GW3D_MIPNEAREST", 268435456}, {"GW3D_MIPLINEAR", 536870912}, {"GW3D_CLAMP", 0},
                          {"GW3D_REPEAT", 65536},         {"GW3D_2D", 0},                {"GW3D_CUBE", 256}};
    for (const Case& c : cases) {
        const ScanRun run = scanKernelText(EShLangMaterialKernel, std::string("x\n") + c.word);
        ASSERT_EQ(codesOf(run), (std::vector<int>{IDENTIFIER, SAMPLEOPTIONSCONSTANT})) << c.word;
        EXPECT_EQ(run.tokens[1].i, c.bits) << c.word;
        EXPECT_EQ(run.tokens[1].line, 2) << c.word;
        EXPECT_EQ(run.currentTokenText, c.word);
    }
}

TEST(MaterialKernelScanner, TwoWordKeywordTakesTheLineOfItsSecondWord) {
    const ScanRun run = scanKernelText(EShLangMaterialKernel, "input\n\nvertex");
    ASSERT_EQ(codesOf(run), std::vector<int>{INPUT_VERTEX});
    EXPECT_EQ(run.tokens[0].line, 3);
}

// Unlike the image scanner's, "[" leaves the text the token before it set.
TEST(MaterialKernelScanner, BracketKeepsTheTextBeforeIt) {
    const ScanRun run = scanKernelText(EShLangMaterialKernel, "a [ <:");
    ASSERT_EQ(codesOf(run), (std::vector<int>{IDENTIFIER, LEFT_BRACKET, LEFT_BRACKET}));
    EXPECT_EQ(run.tokens[1].text, "a");
    EXPECT_EQ(run.tokens[2].text, "a");
}

TEST(MaterialKernelScanner, ReservedWordsEndTheTokens) {
    const ScanRun run = scanKernelText(EShLangMaterialKernel, "x struct y");
    EXPECT_EQ(codesOf(run), std::vector<int>{IDENTIFIER});
    EXPECT_EQ(run.diagnostics, std::vector<std::string>{"E|1: 'struct' : Reserved word. "});
    EXPECT_FALSE(run.afterEndOfInput);
}

}  // namespace
}  // namespace Qor::Kernforge::test
