#include "framework/kernforge/parser/TokenStream.h"

#include <gtest/gtest.h>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/tests/PreprocessorHarness.h"

namespace Qor::Kernforge {
namespace {

using test::PreprocessorSession;

TEST(TokenStream, NameKeepsLettersAndDigits) {
    PreprocessorSession session("");
    EXPECT_EQ(NewTokenStream("lib/a.b-c")->name, "lib_a_bc");
    EXPECT_EQ(NewTokenStream("macro arg")->name, "macroarg");
}

TEST(TokenStream, EncodingOfCodesAndParenthesis) {
    PreprocessorSession session("");
    auto stream = NewTokenStream("s");
    TokenValue v;
    v.intValue = 5;
    RecordToken(*stream, 300, v);
    RecordToken(*stream, '(', v);
    RecordToken(*stream, Token::AndAnd, v);
    RecordToken(*stream, '+', v);
    EXPECT_EQ(stream->bytes, (std::vector<uint8_t>{0xAC, 0x28, 0x01, 0x81, '+'}));

    TokenValue r;
    EXPECT_EQ(ReadToken(*stream, r), 300);
    EXPECT_EQ(ReadToken(*stream, r), '(');
    EXPECT_EQ(r.intValue, 1);
    EXPECT_EQ(ReadToken(*stream, r), Token::AndAnd);
    EXPECT_EQ(ReadToken(*stream, r), '+');
    EXPECT_EQ(ReadToken(*stream, r), -1);
    RewindTokenStream(*stream);
    EXPECT_EQ(ReadToken(*stream, r), 300);
}

TEST(TokenStream, NumbersKeepTheirWrittenFormAndValue) {
    PreprocessorSession session("");
    auto stream = NewTokenStream("n");
    for (const char* text : {"0x1F", "010", "008", "0", "2147483648", "0xFFFFFFFFF"}) {
        TokenValue v;
        v.text = text;
        RecordToken(*stream, Token::IntConstant, v);
    }
    for (const char* text : {"00.5", "1e", "2.5E+1", ".25"}) {
        TokenValue v;
        v.text = text;
        RecordToken(*stream, Token::FloatConstant, v);
    }
    const struct {
        const char* text;
        int32_t value;
    } ints[] = {{"0x1F", 31}, {"010", 8}, {"008", 8}, {"0", 0}, {"2147483648", INT32_MIN},
                {"0xFFFFFFFFF", -1}};
    TokenValue r;
    for (const auto& expected : ints) {
        ASSERT_EQ(ReadToken(*stream, r), Token::IntConstant);
        EXPECT_EQ(r.text, expected.text);
        EXPECT_EQ(r.intValue, expected.value) << expected.text;
    }
    const struct {
        const char* text;
        float value;
    } floats[] = {{"00.5", 0.5f}, {"1e", 1.0f}, {"2.5E+1", 25.0f}, {".25", 0.25f}};
    for (const auto& expected : floats) {
        ASSERT_EQ(ReadToken(*stream, r), Token::FloatConstant);
        EXPECT_EQ(r.text, expected.text);
        EXPECT_EQ(r.floatValue, expected.value) << expected.text;
    }
}

TEST(TokenStream, IdentifiersAndStringsTravelAsAtomStrings) {
    PreprocessorSession session("");
    auto stream = NewTokenStream("s");
    TokenValue v;
    v.atom = atomTable().addAtom("name");
    RecordToken(*stream, Token::TypeIdentifier, v);
    RecordToken(*stream, Token::Identifier, v);
    v.atom = atomTable().addAtom("\"str\"");
    RecordToken(*stream, Token::StringConstant, v);

    TokenValue r;
    EXPECT_EQ(ReadToken(*stream, r), Token::Identifier);
    EXPECT_EQ(atomTable().atomString(r.atom), "name");
    EXPECT_EQ(ReadToken(*stream, r), Token::Identifier);
    EXPECT_EQ(ReadToken(*stream, r), Token::StringConstant);
    EXPECT_EQ(atomTable().atomString(r.atom), "\"str\"");
    EXPECT_EQ(stream->readPosition, stream->bytes.size());
    EXPECT_EQ(ReadToken(*stream, r), -1);
}

TEST(TokenStream, TruncatedStreamsNeverReadPastTheirEnd) {
    PreprocessorSession session("");
    TokenStream stream;
    stream.bytes = {'(', };
    TokenValue r;
    EXPECT_EQ(ReadToken(stream, r), '(');
    EXPECT_EQ(r.intValue, -1);
    stream.bytes = {0x80 + (Token::Identifier & 0x7f), 'a', 'b'};
    stream.readPosition = 0;
    EXPECT_EQ(ReadToken(stream, r), Token::Identifier);
    EXPECT_EQ(atomTable().atomString(r.atom), "ab");
    EXPECT_EQ(ReadToken(stream, r), -1);
}

TEST(TokenInputSource, EmptyStreamHandsOverToTheSourceBelowInTheSameScan) {
    PreprocessorSession session("below");
    ReadFromTokenStream(NewTokenStream("empty"), 7);
    TokenValue v;
    CPPStruct& state = preprocessorState();
    EXPECT_EQ(state.scanToken(v), Token::Identifier);
    EXPECT_EQ(atomTable().atomString(v.atom), "below");
}

TEST(TokenInputSource, ReplaysAndCountsLines) {
    PreprocessorSession session("tail");
    auto stream = NewTokenStream("s");
    TokenValue v;
    v.text = "4";
    RecordToken(*stream, Token::IntConstant, v);
    RecordToken(*stream, Token::LineBreak, v);
    RecordToken(*stream, ';', v);
    ReadFromTokenStream(stream, 9);
    CPPStruct& state = preprocessorState();
    EXPECT_EQ(state.topTextNumber(), 9);
    EXPECT_EQ(state.topLine(), 1);
    EXPECT_EQ(state.scanToken(v), Token::IntConstant);
    EXPECT_EQ(v.intValue, 4);
    EXPECT_EQ(state.scanToken(v), Token::LineBreak);
    EXPECT_EQ(state.topLine(), 2);
    EXPECT_EQ(state.scanToken(v), ';');
    EXPECT_EQ(state.tokenLocation_.id, 9);
    EXPECT_EQ(state.scanToken(v), Token::Identifier);
    EXPECT_EQ(state.scanToken(v), Token::EndOfInput);
}

TEST(UngotTokenSource, TwoPushBacksReplayLastInFirstOut) {
    PreprocessorSession session("");
    TokenValue v;
    v.intValue = 1;
    v.text = "1";
    UngetToken(Token::IntConstant, v);
    v.intValue = 2;
    v.text = "2";
    UngetToken(Token::IntConstant, v);
    CPPStruct& state = preprocessorState();
    TokenValue r;
    EXPECT_EQ(state.scanToken(r), Token::IntConstant);
    EXPECT_EQ(r.text, "2");
    EXPECT_EQ(state.scanToken(r), Token::IntConstant);
    EXPECT_EQ(r.text, "1");
    EXPECT_EQ(r.intValue, 1);
    EXPECT_EQ(state.scanToken(r), Token::EndOfInput);
}

}  // namespace
}  // namespace Qor::Kernforge
