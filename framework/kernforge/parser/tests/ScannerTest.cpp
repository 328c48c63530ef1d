/*
 * Feeds short texts to the preprocessor's scanner and compares the tokens, their values and the
 * reported syntax errors with expected ones. The table tests go through scanAll, which turns each
 * token into a string with describe, and then look at the diagnostics the session gathered during
 * that scan. The later tests step through scanToken by hand to check line counting and the end of
 * input, and the last two drive a StringInputSrc directly. The scanner works on shared state,
 * preprocessorState() and currentLocation, so every test creates a PreprocessorSession before it
 * scans or reads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/StringInputSrc.h"
#include "framework/kernforge/parser/tests/PreprocessorHarness.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {
namespace {

using test::PreprocessorSession;
using test::syntaxErrorAt;

// Puts code and payload of a token into one comparable string, reading only the TokenValue field
// that belongs to the code. Numbers show both the kept text and the value, so "010" gives
// "int:010=8"; "(" shows its blank flag. Other codes above 256 are spelled through the atom table,
// 33 to 126 stand for themselves, and the rest appear as "#" and the number, such as "#200".
std::string describe(int32_t token, const TokenValue& v) {
    char buffer[64];
    switch (token) {
    case Token::Identifier: return "id:" + atomTable().atomString(v.atom);
    case Token::StringConstant: return "str:" + atomTable().atomString(v.atom);
    case Token::IntConstant: return "int:" + v.text + "=" + std::to_string(v.intValue);
    case Token::FloatConstant:
        // "%g" rounds to six significant digits, which hides float noise: the float nearest to
        // 0.01 still prints as "0.01". Infinity prints as "inf", which the overflow rows rely on.
        std::snprintf(buffer, sizeof buffer, "%g", double(v.floatValue));
        return "float:" + v.text + "=" + buffer;
    case Token::Error: return "err";
    case Token::LineBreak: return "NL";
    case '(': return "(" + std::to_string(v.intValue);
    default:
        if (token > 256) return atomTable().atomString(token);
        if (token > 32 && token < 127) return std::string(1, char(token));
        return "#" + std::to_string(token);
    }
}

// Raw tokens of the character scanner, up to the end of the input.
std::vector<std::string> scanAll(PreprocessorSession&) {
    // The session parameter is unnamed because nothing is read from it; the scan runs on the
    // global state, which needs a live session.
    std::vector<std::string> out;
    TokenValue v;
    // The bound keeps a scanner that never reports the end from hanging the test. It also cuts off
    // longer output without notice, so a text must stay below 1000 tokens.
    for (int i = 0; i < 1000; ++i) {
        const int32_t token = preprocessorState().scanToken(v);
        if (token == Token::EndOfInput) break;
        out.push_back(describe(token, v));
    }
    return out;
}

// One row of a table. The tokens are in the form describe() produces, and the diagnostics are bare
// messages that syntaxErrorAt later combines with the line; all messages of a row share that one
// line.
struct ScanCase {
    const char* text;
    std::vector<std::string> tokens;
    std::vector<std::string> diagnostics;  // texts of syntax errors
    int line = 1;                          // the line they are reported on
};

// GoogleTest prints a parameter through this operator, so a failing row is named by its text.
std::ostream& operator<<(std::ostream& os, const ScanCase& c) { return os << '"' << c.text << '"'; }

class ScannerTable : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScannerTable, TokensAndDiagnostics) {
    const ScanCase& c = GetParam();
    PreprocessorSession session(c.text);
    // The scan has to come before the diagnostics are compared, since it is what produces them.
    EXPECT_EQ(scanAll(session), c.tokens) << c.text;
    std::vector<std::string> expected;
    for (const std::string& d : c.diagnostics) expected.push_back(syntaxErrorAt(c.line, d));
    EXPECT_EQ(session.diagnostics(), expected) << c.text;
}

// An 8 after a leading zero adds a zero to the kept text ("08" becomes "008"), as does a point
// ("0.5" becomes "00.5"). Too many hex or octal digits leave the value at what fitted: 0x100000000
// stops at 0x10000000, which is 268435456. Decimal values wrap modulo 2^32 instead: 99999999999 -
// 23 * 4294967296 = 1215752191. A float that is too large becomes infinity with a message, one
// that is too small becomes 0 silently. A suffix letter arrives as a separate identifier, yet "7h"
// still makes the 7 a float.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ScannerTable,
    ::testing::Values(
        ScanCase{"08", {"int:008=8"}, {}},
        ScanCase{"0", {"int:0=0"}, {}},
        ScanCase{"00", {"int:00=0"}, {}},
        ScanCase{"007", {"int:007=7"}, {}},
        ScanCase{"010", {"int:010=8"}, {}},
        ScanCase{"0.5", {"float:00.5=0.5"}, {}},
        ScanCase{".25", {"float:.25=0.25"}, {}},
        ScanCase{"012.5", {"float:012.5=12.5"}, {}},
        ScanCase{"0x1F", {"int:0x1F=31"}, {}},
        ScanCase{"0x;", {"int:0x=0", ";"}, {"illegal character in hex constant"}},
        ScanCase{"0xFFFFFFFF", {"int:0xFFFFFFFF=-1"}, {}},
        ScanCase{"0x100000000", {"int:0x100000000=268435456"}, {"hex constant too large"}},
        ScanCase{"0xFFFFFFFFF", {"int:0xFFFFFFFFF=-1"}, {"hex constant too large"}},
        ScanCase{"037777777777", {"int:037777777777=-1"}, {}},
        ScanCase{"0377777777777", {"int:0377777777777=-1"}, {"octal constant too large"}},
        ScanCase{"2147483647", {"int:2147483647=2147483647"}, {}},
        ScanCase{"2147483648", {"int:2147483648=-2147483648"}, {"integer constant too large"}},
        ScanCase{"99999999999", {"int:99999999999=1215752191"}, {"integer constant too large"}},
        ScanCase{"1e;", {"float:1e=1", ";"}, {"illegal character in exponent"}},
        ScanCase{"1e-2", {"float:1e-2=0.01"}, {}},
        ScanCase{"2.5E+1", {"float:2.5E+1=25"}, {}},
        ScanCase{"3.4e38", {"float:3.4e38=3.4e+38"}, {}},
        ScanCase{"3.5e38", {"float:3.5e38=inf"}, {" floating point constant too large"}},
        ScanCase{"1e99999999999999999999", {"float:1e99999999999999999999=inf"},
                 {" floating point constant too large"}},
        ScanCase{"1e-99999999999999999999", {"float:1e-99999999999999999999=0"}, {}},
        ScanCase{"1.0f", {"float:1.0=1", "id:f"}, {}},
        ScanCase{"7h", {"float:7=7", "id:h"}, {}},
        ScanCase{"08x", {"float:008=8", "id:x"}, {}}));

// The longest operator wins, so each row lists the long spellings before their prefixes, parted by
// blanks to keep them from joining. Bytes without a meaning come through as their unsigned value:
// \xc8 must give 200, not a negative number. Carriage return and tab only separate tokens.
INSTANTIATE_TEST_SUITE_P(
    Operators, ScannerTable,
    ::testing::Values(
        ScanCase{"<<= << <= <% <: <", {"<<=", "<<", "<=", "<%", "<:", "<"}, {}},
        ScanCase{">>= >> >= >", {">>=", ">>", ">=", ">"}, {}},
        ScanCase{"!= ! %= %> % && &= &", {"!=", "!", "%=", "%>", "%", "&&", "&=", "&"}, {}},
        ScanCase{"*= * ++ += + -- -= -", {"*=", "*", "++", "+=", "+", "--", "-=", "-"}, {}},
        ScanCase{":> :: : == = ^^ ^= ^", {":>", "::", ":", "==", "=", "^^", "^=", "^"}, {}},
        ScanCase{"|| |= | /= /", {"||", "|=", "|", "/=", "/"}, {}},
        ScanCase{"#$'(),;?[\\]{}~@`", {"#", "$", "'", "(0", ")", ",", ";", "?", "[", "\\", "]",
                                        "{", "}", "~", "@", "`"}, {}},
        ScanCase{"\x01\x0b\x0c\x7f\xc8\xff", {"#1", "#11", "#12", "#127", "#200", "#255"}, {}},
        ScanCase{"a\r\tb", {"id:a", "id:b"}, {}}));

INSTANTIATE_TEST_SUITE_P(
    CommentsStringsAndEnds, ScannerTable,
    ::testing::Values(
        // ".." ends the input: nothing after it is read.
        ScanCase{"a..b", {"id:a"}, {}},
        ScanCase{"a . b", {"id:a", ".", "id:b"}, {}},
        ScanCase{"a// note\nb", {"id:a", "NL", "id:b"}, {}},
        ScanCase{"a// note", {"id:a"}, {}},
        ScanCase{"a/* x */b", {"id:a", "id:b"}, {}},
        ScanCase{"a/*\n\n\n*/b", {"id:a", "NL", "id:b"}, {}},
        ScanCase{"a/** x **/b", {"id:a", "id:b"}, {}},
        ScanCase{"a /* x", {"id:a"}, {"ERROR___EOF_IN_COMMENT"}},
        ScanCase{"/*/", {}, {"ERROR___EOF_IN_COMMENT"}},
        // The preceded-by-blank flag of "(": a comment without line break starts it afresh.
        ScanCase{"a/**/(", {"id:a", "(0"}, {}},
        ScanCase{"a /**/(", {"id:a", "(0"}, {}},
        ScanCase{"a/**/ (", {"id:a", "(1"}, {}},
        ScanCase{"a (", {"id:a", "(1"}, {}},
        ScanCase{"\"a\\\"b\"", {"str:\"a\"b\""}, {}},
        ScanCase{"\"a\\\\\"", {"str:\"a\\\""}, {}},
        ScanCase{"\"ab\nc", {"err", "id:c"}, {"ERROR___CPP_EOL_IN_STRING"}, 2},
        ScanCase{"\"ab\\\nc", {"err", "id:c"}, {"ERROR___CPP_EOL_IN_STRING"}, 2},
        ScanCase{"\"ab", {"err"}, {"string too long"}},
        ScanCase{"_a1 b_2", {"id:_a1", "id:b_2"}, {}}));

TEST(Scanner, LongIdentifiersAndNumbersHaveNoLimit) {
    const std::string name(20000, 'k');
    // This is 1e300 * 1e-300. The digits alone are far beyond the float range, so the value 1 only
    // results if the exponent is applied before narrowing to float.
    const std::string digits = "1" + std::string(300, '0') + ".0e-300";
    PreprocessorSession session(name + " " + digits);
    auto tokens = scanAll(session);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], "id:" + name);
    // Only the value is compared, as the last two characters of the described token.
    EXPECT_EQ(tokens[1].substr(tokens[1].size() - 2), "=1");
}

// The comment holds three line breaks but gives one token, so the line jumps from 1 to 4 in a
// single scan; the plain break after "b" then makes it 5.
TEST(Scanner, LinesCountAsLineBreaksAreRead) {
    PreprocessorSession session("a/*\n\n\n*/b\nc");
    TokenValue v;
    CPPStruct& state = preprocessorState();
    EXPECT_EQ(state.scanToken(v), Token::Identifier);
    EXPECT_EQ(currentLocation.line, 1);
    EXPECT_EQ(state.scanToken(v), Token::LineBreak);
    EXPECT_EQ(currentLocation.line, 4);
    EXPECT_EQ(state.topLine(), 4);
    EXPECT_EQ(state.scanToken(v), Token::Identifier);
    EXPECT_EQ(state.scanToken(v), Token::LineBreak);
    EXPECT_EQ(currentLocation.line, 5);
}

TEST(Scanner, EndOfInputRepeatsFromTheEndOfFileSource) {
    PreprocessorSession session("x");
    TokenValue v;
    CPPStruct& state = preprocessorState();
    EXPECT_EQ(state.scanToken(v), Token::Identifier);
    // Scanning past the end is allowed and keeps giving the same answer, because the end-of-file
    // source stays as the one remaining entry of the stack.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(state.scanToken(v), Token::EndOfInput);
    EXPECT_TRUE(state.topIsEndOfFileSource());
    EXPECT_EQ(state.inputStack_.size(), 1u);
}

TEST(Scanner, EndInputAfterMetadataStopsTheText) {
    PreprocessorSession session("a b");
    TokenValue v;
    CPPStruct& state = preprocessorState();
    EXPECT_EQ(state.scanToken(v), Token::Identifier);
    // Takes effect on the next scan although "b" is still unread.
    setEndInputAfterMetadata(true);
    EXPECT_EQ(state.scanToken(v), Token::EndOfInput);
    // Clearing the switch does not bring "b" back: once the end has been reported, the rest of the
    // text is gone.
    setEndInputAfterMetadata(false);
    EXPECT_EQ(state.scanToken(v), Token::EndOfInput);
}

TEST(Scanner, MoreThanTwoDeclaredTextsIsAnInternalError) {
    PreprocessorSession session("");
    preprocessorState().textCount_ = 3;
    TokenValue v;
    try {
        preprocessorState().scanToken(v);
        // Reached only if nothing was thrown; without it the test would pass when the check is
        // missing.
        ADD_FAILURE();
    } catch (const Qor::InternalException& e) {
        EXPECT_EQ(e.text(), "false");
    }
}

// Push-backs never write into the caller's text.
TEST(StringSource, PushBackOfTheByteJustReadStepsBack) {
    const char text[] = "a\xc8z";
    PreprocessorSession session("");
    auto source = std::make_shared<StringInputSrc>(0, 1, text);
    preprocessorState().pushInputSource(source);
    EXPECT_EQ(source->getChar(), 'a');
    // 0xC8 must come back as 200. Returned as a signed char it would be -56 and could be mistaken
    // for an end marker or another negative code.
    EXPECT_EQ(source->getChar(), 200);
    source->ungetChar(200);
    EXPECT_EQ(source->getChar(), 200);
    EXPECT_EQ(source->getChar(), 'z');
    // Four bytes, so the terminating zero is compared as well.
    EXPECT_EQ(std::memcmp(text, "a\xc8z", 4), 0);
}

TEST(StringSource, PushBackOfAnotherCharacterIsReadAgainWithoutTouchingTheText) {
    const char text[] = "/x";
    PreprocessorSession session("");
    auto source = std::make_shared<StringInputSrc>(0, 1, text);
    preprocessorState().pushInputSource(source);
    // The source's own line is still 1, so the two counters differ here. Pushing back a line break
    // must lower both, 2 to 1 and 1 to 0, and reading it again raises the global one to 2.
    currentLocation.line = 2;
    EXPECT_EQ(source->getChar(), '/');
    source->ungetChar('\n');
    EXPECT_EQ(currentLocation.line, 1);
    EXPECT_EQ(source->line(), 0);
    EXPECT_EQ(std::string(text), "/x");
    EXPECT_EQ(source->getChar(), '\n');
    EXPECT_EQ(currentLocation.line, 2);
    EXPECT_EQ(source->getChar(), 'x');
    // A push-back after a push-back does not step the position back twice.
    source->ungetChar('x');
    // The position already points at 'x' again, so 'q' is merely held in front of it. A second
    // step back would make the reads give 'q' and then '/'.
    source->ungetChar('q');
    EXPECT_EQ(source->getChar(), 'q');
    EXPECT_EQ(source->getChar(), 'x');
    EXPECT_EQ(std::string(text), "/x");
}

}  // namespace
}  // namespace Qor::Kernforge
