// The image-kernel scanner over texts that went through the preprocessor: token codes, values,
// lines and the scanner's diagnostics.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/kernforge/parser_image_kernel/tests/ImageKernelHarness.h"
#include "framework/kernforge/parser_image_kernel/tests/ImageKernelTokens.h"

namespace Qor::Kernforge::test {
namespace {

// Reduces a run to its codes, in order, so that a whole token sequence is compared in one step and
// a failure prints both lists.
std::vector<int> codesOf(const ScanRun& run) {
    std::vector<int> codes;
    for (const ScannedToken& t : run.tokens) codes.push_back(t.code);
    return codes;
}

// The codes are the complete sequence expected, without the 0 that ends a scan, since the harness
// does not record it.
struct TokenCase {
    const char* text;
    std::vector<int> codes;
};

class ScannerTokens : public ::testing::TestWithParam<TokenCase> {};

// An empty diagnostics list and afterEndOfInput together show that the scan stopped because the
// text ran out. The codes alone could not tell that from a scan cut short by a refused token,
// which also ends with 0.
TEST_P(ScannerTokens, GivesTheLanguagesTokenNumbers) {
    const ScanRun run = scanImageKernelText(GetParam().text);
    EXPECT_EQ(codesOf(run), GetParam().codes) << GetParam().text;
    EXPECT_TRUE(run.diagnostics.empty()) << GetParam().text;
    EXPECT_TRUE(run.afterEndOfInput) << GetParam().text;
}

using namespace ik;
// Different spellings can share a code: pixel1 gives FLOAT_TYPE and pixel3 gives FLOAT3, and the
// digraph <% gives LEFT_BRACE. The words vertex and kernel become one token across any white space
// between them, but vertex alone or before another word is an identifier. After a dot a word is a
// FIELD_SELECTION even when it is a keyword, as in a.float.
INSTANTIATE_TEST_SUITE_P(
    Table, ScannerTokens,
    ::testing::Values(
        TokenCase{"const break continue do for while if else in out inout return",
                  {CONST_QUAL, BREAK, CONTINUE, DO, FOR, WHILE, IF, ELSE, IN_QUAL, OUT_QUAL,
                   INOUT_QUAL, RETURN}},
        TokenCase{"float int void bool float2 float3 float4 int2 int3 int4 bool2 bool3 bool4",
                  {FLOAT_TYPE, INT_TYPE, VOID_TYPE, BOOL_TYPE, FLOAT2, FLOAT3, FLOAT4, INT2, INT3,
                   INT4, BOOL2, BOOL3, BOOL4}},
        TokenCase{"float2x2 float3x3 float4x4 pixel1 pixel2 pixel3 pixel4",
                  {FLOAT2X2, FLOAT3X3, FLOAT4X4, FLOAT_TYPE, FLOAT2, FLOAT3, FLOAT4}},
        TokenCase{"image1 image2 image3 image4 region imageRef kernel library import",
                  {IMAGE1, IMAGE2, IMAGE3, IMAGE4, REGION_TYPE, IMAGE_REF_TYPE, QOR_KERNEL,
                   LIBRARY, IMPORT}},
        TokenCase{"parameter dependent input output languageVersion true false",
                  {PARAMETER, DEPENDENT, INPUT_IMAGE, OUTPUT_PIXEL, LANGUAGE_VERSION,
                   BOOLCONSTANT, BOOLCONSTANT}},
        TokenCase{"vertex \t \n kernel", {VERTEX_KERNEL}},
        TokenCase{"material kernel", {MATERIAL_KERNEL}},
        TokenCase{"vertex x", {IDENTIFIER, IDENTIFIER}},
        TokenCase{"vertexkernel materialkernel", {IDENTIFIER, IDENTIFIER}},
        TokenCase{"vertex", {IDENTIFIER}},
        TokenCase{"floatx Float _a9 kernel2", {IDENTIFIER, IDENTIFIER, IDENTIFIER, IDENTIFIER}},
        TokenCase{"+= -= *= /= &= ^= |= ++ -- && || ^^ <= >= == !=",
                  {ADD_ASSIGN, SUB_ASSIGN, MUL_ASSIGN, DIV_ASSIGN, AND_ASSIGN, XOR_ASSIGN,
                   OR_ASSIGN, INC_OP, DEC_OP, AND_OP, OR_OP, XOR_OP, LE_OP, GE_OP, EQ_OP, NE_OP}},
        TokenCase{"; { } , :: : = ( ) [ ] ! - ~ + * / % < > ^ & ? |",
                  {SEMICOLON, LEFT_BRACE, RIGHT_BRACE, COMMA, DOUBLE_COLON, COLON, EQUAL,
                   LEFT_PAREN, RIGHT_PAREN, LEFT_BRACKET, RIGHT_BRACKET, BANG, DASH, TILDE, PLUS,
                   STAR, SLASH, PERCENT, LEFT_ANGLE, RIGHT_ANGLE, CARET, AMPERSAND, QUESTION,
                   VERTICAL_BAR}},
        TokenCase{"<% %> <: :>", {LEFT_BRACE, RIGHT_BRACE, LEFT_BRACKET, RIGHT_BRACKET}},
        TokenCase{"a.b", {IDENTIFIER, DOT, FIELD_SELECTION}},
        TokenCase{"a . e1", {IDENTIFIER, DOT, FIELD_SELECTION}},
        TokenCase{"a.float", {IDENTIFIER, DOT, FIELD_SELECTION}},
        TokenCase{"\"one two\" x", {STRING_CONSTANT, IDENTIFIER}},
        TokenCase{"1. .5 1e3 1.5e-2 7", {FLOATCONSTANT, FLOATCONSTANT, FLOATCONSTANT,
                                         FLOATCONSTANT, INTCONSTANT}},
        TokenCase{"", {}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) {
        // Rows have no name of their own, so tests are numbered by position, and a row inserted in
        // the middle renumbers those after it.
        return "Case" + std::to_string(info.index);
    });

TEST(ImageKernelScanner, IntegerValues) {
    struct Case {
        const char* text;
        int value;
    };
    // The prefix picks the base: 0x1F is 1*16+15 = 31 and 017 is 1*8+7 = 15. Values above the
    // largest int are clamped, not wrapped, so 0x80000000, which is 2147483648, gives 2147483647.
    const Case cases[] = {{"0x1F", 31},         {"0XfF", 255},       {"017", 15},
                          {"0", 0},             {"42", 42},          {"2147483647", 2147483647},
                          {"2147483648", 2147483647}, {"99999999999999999999", 2147483647},
                          {"0x80000000", 2147483647}};
    for (const Case& c : cases) {
        // Diagnostics are not compared in this loop, so a message about a large constant does not
        // fail a row; its token and value still have to be right.
        const ScanRun run = scanImageKernelText(c.text);
        // (The preprocessor itself reports decimal constants that are too large.)
        ASSERT_EQ(codesOf(run), std::vector<int>{ik::INTCONSTANT}) << c.text;
        EXPECT_EQ(run.tokens[0].i, c.value) << c.text;
    }
}

TEST(ImageKernelScanner, FloatValuesRoundToTheNearestFloat) {
    struct Case {
        const char* text;
        float value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The rows cover both ends of the range. 1e39 exceeds the largest float and becomes infinity,
    // while 3.4028235e38 is that largest float and stays finite. 1e-40 is kept as a subnormal, but
    // 1e-50 lies below the smallest one and becomes 0.
    const Case cases[] = {{"1.", 1.0f},      {".5", 0.5f},       {"1e3", 1000.0f},
                          {"1.5e-2", 0.015f}, {"0.1", 0.1f},      {"1e39", inf},
                          {"1e-50", 0.0f},   {"1e-40", 1e-40f},  {"3.4028235e38", 3.4028235e38f}};
    for (const Case& c : cases) {
        const ScanRun run = scanImageKernelText(c.text);
        ASSERT_EQ(codesOf(run), std::vector<int>{ik::FLOATCONSTANT}) << c.text;
        // Compared exactly, without a tolerance, because a result one step away from the nearest
        // float has to fail.
        EXPECT_EQ(run.tokens[0].f, c.value) << c.text;
    }
}

TEST(ImageKernelScanner, SuffixIsNotPartOfANumber) {
    const ScanRun run = scanImageKernelText("1.5f 2u");
    // The parentheses around the vector are needed: without them the macro would take the commas
    // inside the braces as separators between its own arguments.
    ASSERT_EQ(codesOf(run), (std::vector<int>{ik::FLOATCONSTANT, ik::IDENTIFIER, ik::INTCONSTANT,
                                              ik::IDENTIFIER}));
    EXPECT_EQ(run.tokens[0].f, 1.5f);
    EXPECT_EQ(run.tokens[1].text, "f");
    EXPECT_EQ(run.tokens[2].i, 2);
    EXPECT_EQ(run.tokens[3].text, "u");
}

// The bad number still yields an INTCONSTANT, with value 0, and the 5 after it is scanned as
// usual, so the error costs neither a token nor the rest of the text.
TEST(ImageKernelScanner, InvalidOctalGoesOnWithZero) {
    const ScanRun run = scanImageKernelText("08 5");
    ASSERT_EQ(codesOf(run), (std::vector<int>{ik::INTCONSTANT, ik::INTCONSTANT}));
    EXPECT_EQ(run.tokens[0].i, 0);
    EXPECT_EQ(run.tokens[1].i, 5);
    // The token text is quoted as the preprocessor hands it over.
    ASSERT_EQ(run.diagnostics.size(), 1u);
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(run.diagnostics[0].rfind("E|1: '", 0), 0u);
    EXPECT_TRUE(run.diagnostics[0].ends_with("8' : Invalid Octal number. ")) << run.diagnostics[0];
}

TEST(ImageKernelScanner, TokenValuesCarryTextAndLine) {
    const ScanRun run = scanImageKernelText("a\n\n<: \"x  y\" true\nfalse . w");
    // The checks below index up to 6, so any other count has to stop the test here.
    ASSERT_EQ(run.tokens.size(), 7u);
    EXPECT_EQ(run.tokens[0].text, "a");
    EXPECT_EQ(run.tokens[0].line, 1);
    EXPECT_EQ(run.tokens[1].text, "<:");
    EXPECT_EQ(run.tokens[1].line, 3);
    EXPECT_EQ(run.tokens[2].text, "\"x  y\"");
    EXPECT_TRUE(run.tokens[3].b);
    EXPECT_FALSE(run.tokens[4].b);
    EXPECT_EQ(run.tokens[4].line, 4);
    // The dot keeps what the token before it left in the value.
    EXPECT_EQ(run.tokens[5].code, ik::DOT);
    EXPECT_EQ(run.tokens[5].line, 4);
    EXPECT_EQ(run.tokens[6].code, ik::FIELD_SELECTION);
    EXPECT_EQ(run.tokens[6].text, "w");
}

TEST(ImageKernelScanner, TwoWordKeywordTakesTheLineOfItsSecondWord) {
    const ScanRun run = scanImageKernelText("vertex\n\nkernel");
    ASSERT_EQ(codesOf(run), std::vector<int>{ik::VERTEX_KERNEL});
    EXPECT_EQ(run.tokens[0].line, 3);
}

// The parser's messages quote this text, which is why the grammar test for a missing semicolon
// expects "1" and not the identifier that follows it.
TEST(ImageKernelScanner, CurrentTokenTextIsTheLastTokenScanned) {
    EXPECT_EQ(scanImageKernelText("x = 3 ;").currentTokenText, ";");
    // Identifiers do not set it.
    EXPECT_EQ(scanImageKernelText("( y").currentTokenText, "(");
}

// Here diagnostics is the full list of the run, with nothing filtered out, and codesBefore holds
// the tokens delivered before the refusal.
struct StopCase {
    const char* text;
    std::vector<int> codesBefore;
    std::vector<std::string> diagnostics;
};

class ScannerStops : public ::testing::TestWithParam<StopCase> {};

// A refused token ends the scan with 0 just as the end of the text does; afterEndOfInput staying
// false is what tells them apart. In "x discard y" the y is therefore never delivered.
TEST_P(ScannerStops, ReportsAndEndsTheTokens) {
    const ScanRun run = scanImageKernelText(GetParam().text);
    EXPECT_EQ(codesOf(run), GetParam().codesBefore) << GetParam().text;
    EXPECT_EQ(run.diagnostics, GetParam().diagnostics) << GetParam().text;
    EXPECT_FALSE(run.afterEndOfInput) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScannerStops,
    ::testing::Values(
        StopCase{"x discard y", {IDENTIFIER}, {"E|1: 'discard' : Reserved word. "}},
        StopCase{"\n uniform", {}, {"E|2: 'uniform' : Reserved word. "}},
        StopCase{"struct", {}, {"E|1: 'struct' : Reserved word. "}},
        StopCase{"a . 5", {IDENTIFIER, DOT}, {"E|1: '5' : Unknown char  "}},
        StopCase{"a.\n\n 7", {IDENTIFIER, DOT}, {"E|3: '7' : Unknown char  "}},
        StopCase{"a . . b", {IDENTIFIER, DOT}, {"E|1: '.' : Unknown char  "}}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
        return "Case" + std::to_string(info.index);
    });

}  // namespace
}  // namespace Qor::Kernforge::test
