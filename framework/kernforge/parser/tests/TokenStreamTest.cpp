/*
 * Checks how preprocessor tokens are recorded as bytes and replayed. RecordToken appends to a
 * TokenStream and ReadToken decodes from its read position; ReadFromTokenStream and UngetToken put
 * recorded or returned tokens on the input stack, where scanToken takes them before the text
 * beneath. The last tests cover sharing: a stream may refer to a stretch of another stream instead
 * of owning bytes, and TokenCollector builds such a stretch as long as the tokens come from one
 * replay. The atom table and input stack are global, so each test opens a PreprocessorSession
 * first.
 */
#include "framework/kernforge/parser/TokenStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/tests/PreprocessorHarness.h"

namespace Qor::Kernforge {
namespace {

using test::PreprocessorSession;

// "/" and "." turn into "_", while "-" and the blank are dropped.
TEST(TokenStream, NameKeepsLettersAndDigits) {
    PreprocessorSession session("");
    EXPECT_EQ(NewTokenStream("lib/a.b-c")->name, "lib_a_bc");
    EXPECT_EQ(NewTokenStream("macro arg")->name, "macroarg");
}

// A code above 256 takes one byte, 0x80 plus its low seven bits: 300 = 256 + 44 becomes 0x80 +
// 0x2C = 0xAC, and reading adds the 256 back. Smaller codes are stored as they are. "(" is
// followed by a byte for its blank flag, which is reduced to 0 or 1, so the 5 set below is written
// and read as 1.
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
    // The end of a stream is reported as -1, and the position stays at the end until the stream is
    // rewound.
    EXPECT_EQ(ReadToken(*stream, r), -1);
    RewindTokenStream(*stream);
    EXPECT_EQ(ReadToken(*stream, r), 300);
}

TEST(TokenStream, NumbersKeepTheirWrittenFormAndValue) {
    PreprocessorSession session("");
    auto stream = NewTokenStream("n");
    for (const char* text : {"0x1F", "010", "008", "0", "2147483648", "0xFFFFFFFFF"}) {
        TokenValue v;
        // Only the text is filled in. The values checked further down must therefore come from
        // ReadToken, which evaluates the text again.
        v.text = text;
        RecordToken(*stream, Token::IntConstant, v);
    }
    for (const char* text : {"00.5", "1e", "2.5E+1", ".25"}) {
        TokenValue v;
        v.text = text;
        RecordToken(*stream, Token::FloatConstant, v);
    }
    // The rows must keep the order of recording, since the stream is read straight through. Values
    // out of range follow the scanner's rules: 2147483648 wraps to INT32_MIN, and 0xFFFFFFFFF
    // stops at 0xFFFFFFFF, which is -1.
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
    // The distinction is lost in the stream: a type identifier comes back as a plain identifier,
    // so whoever replays it has to classify the name again.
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
    // Every byte is used up, including the zero that ends the last string.
    EXPECT_EQ(stream->readPosition, stream->bytes.size());
    EXPECT_EQ(ReadToken(*stream, r), -1);
}

TEST(TokenStream, TruncatedStreamsNeverReadPastTheirEnd) {
    PreprocessorSession session("");
    TokenStream stream;
    // The flag byte after "(" is missing; the read gives -1 for it instead of going beyond the
    // vector.
    stream.bytes = {'(', };
    TokenValue r;
    EXPECT_EQ(ReadToken(stream, r), '(');
    EXPECT_EQ(r.intValue, -1);
    // The name lacks its closing zero, so the end of the bytes ends it and "ab" is still
    // delivered.
    stream.bytes = {0x80 + (Token::Identifier & 0x7f), 'a', 'b'};
    // The bytes were replaced by hand, so the old position has to be reset with them.
    stream.readPosition = 0;
    EXPECT_EQ(ReadToken(stream, r), Token::Identifier);
    EXPECT_EQ(atomTable().atomString(r.atom), "ab");
    EXPECT_EQ(ReadToken(stream, r), -1);
}

TEST(TokenInputSource, EmptyStreamHandsOverToTheSourceBelowInTheSameScan) {
    PreprocessorSession session("below");
    // Lies on top of "below". Its end must not surface as a token or as the end of the input: the
    // same scan goes on with the source beneath.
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
    // The number given to ReadFromTokenStream becomes the source's text number and, after a scan,
    // the id of the token's location. Lines count from 1 and grow with each replayed line break.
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
    // v is reused for the second push-back, so the first one must have kept its own copy of the
    // value.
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

// Records `a ( 12 b ;` and returns the stream.
std::shared_ptr<TokenStream> fiveTokens() {
    auto stream = NewTokenStream("s");
    TokenValue v;
    v.atom = atomTable().addAtom("a");
    RecordToken(*stream, Token::Identifier, v);
    // One TokenValue serves all five records and keeps stale fields; that is harmless because
    // RecordToken uses only the field belonging to the code.
    v.intValue = 1;
    RecordToken(*stream, '(', v);
    v.text = "12";
    RecordToken(*stream, Token::IntConstant, v);
    v.atom = atomTable().addAtom("b");
    RecordToken(*stream, Token::Identifier, v);
    RecordToken(*stream, ';', v);
    return stream;
}

// The texts of the tokens read from the stream's start ("(" as "(", numbers by their text).
std::vector<std::string> readBack(TokenStream& stream) {
    RewindTokenStream(stream);
    std::vector<std::string> out;
    TokenValue v;
    // Ends at the -1 of an exhausted stream. The cast to char below fits single-character codes
    // only, so operators with codes above 256 cannot be read back here.
    for (int32_t t; (t = ReadToken(stream, v)) > 0;) {
        if (t == Token::Identifier) out.push_back(atomTable().atomString(v.atom));
        else if (t == Token::IntConstant) out.push_back(v.text);
        else out.push_back(std::string(1, char(t)));
    }
    return out;
}

TEST(TokenStream, ASharedStretchReadsLikeACopyAndIsCopiedBeforeItIsWritten) {
    PreprocessorSession session("");
    auto whole = fiveTokens();
    const std::vector<uint8_t> wholeBytes = whole->bytes;
    // Bytes of "( 12 b": after the "a" and its zero byte, up to the ";".
    TokenStream part;
    part.shared = whole;
    // "a" takes three bytes: its code, the letter and the closing zero. The end is exclusive and
    // leaves out the one byte of ";", which is why the encoded part is 3 + 1 = 4 bytes shorter
    // than the whole.
    part.sharedBegin = 3;
    part.sharedEnd = whole->bytes.size() - 1;
    part.tokens = 3;
    EXPECT_EQ(readBack(part), (std::vector<std::string>{"(", "12", "b"}));
    EXPECT_EQ(encodedTokens(part).size(), whole->bytes.size() - 4);

    TokenValue v;
    // The first write turns the shared stretch into the stream's own bytes and then appends.
    // Writing without that copy would change the stream it was borrowed from, which the checks on
    // whole rule out.
    RecordToken(part, ',', v);
    EXPECT_EQ(part.shared, nullptr);
    EXPECT_EQ(part.tokens, 4u);
    EXPECT_EQ(readBack(part), (std::vector<std::string>{"(", "12", "b", ","}));
    EXPECT_EQ(whole->bytes, wholeBytes);
    EXPECT_EQ(readBack(*whole), (std::vector<std::string>{"a", "(", "12", "b", ";"}));
}

// Reads the next token off the input stack into the collector, as macro expansion does.
int32_t collectNext(TokenCollector& collector) {
    CPPStruct& state = preprocessorState();
    TokenValue v;
    const int32_t token = state.scanToken(v);
    // replayedBy_ describes the token just scanned, so it is passed on after the scan and before
    // the token is added. The end of the input is noted too but not added.
    collector.noteOrigin(state.replayedBy_);
    if (token > 0) collector.add(token, v);
    return token;
}

TEST(TokenCollector, SharesARunOfOneReplayedStreamAndCopiesFromTheFirstOtherToken) {
    PreprocessorSession session("text");
    auto whole = fiveTokens();
    // The replay starts after "a": the collected run begins inside the stream.
    TokenValue skipped;
    ReadFromTokenStream(whole, 0);
    preprocessorState().scanToken(skipped);
    TokenCollector collector(NewTokenStream("macro arg"));
    // Takes "( 12 b ;", all from the same replay, so the collector only widens its stretch and the
    // stream's own bytes stay empty.
    for (int i = 0; i < 4; ++i) collectNext(collector);
    const TokenStream& run = *collector.stream();
    EXPECT_EQ(run.shared, whole);
    EXPECT_TRUE(run.bytes.empty());
    EXPECT_EQ(run.tokens, 4u);
    // "text" comes from the string source beneath: from here on the stream has its own copy.
    EXPECT_EQ(collectNext(collector), Token::Identifier);
    EXPECT_EQ(run.shared, nullptr);
    EXPECT_EQ(run.tokens, 5u);
    EXPECT_EQ(readBack(*collector.stream()), (std::vector<std::string>{"(", "12", "b", ";", "text"}));
}

TEST(TokenCollector, RecordsWhatDoesNotStartWithAReplayedToken) {
    PreprocessorSession session("text");
    auto whole = fiveTokens();
    ReadFromTokenStream(whole, 0);
    // Sits above the replay and is scanned first. As the collection does not begin with a replayed
    // token, "a" and "(" are recorded as copies too, although they come from one stream.
    UngetToken(';', TokenValue{});
    TokenCollector collector(NewTokenStream("macro arg"));
    for (int i = 0; i < 3; ++i) collectNext(collector);
    EXPECT_EQ(collector.stream()->shared, nullptr);
    EXPECT_EQ(readBack(*collector.stream()), (std::vector<std::string>{";", "a", "("}));
}

}  // namespace
}  // namespace Qor::Kernforge
