/*
 * Turns preprocessor tokens into a compact byte sequence, decodes them again and replays them
 * through the preprocessor's input stack. RecordToken and ReadToken are the two halves of one
 * encoding, so a change to either needs its counterpart in the other. A replay starts with
 * ReadFromTokenStream, after which scanToken decodes one token per call until the stream ends and
 * the source pops itself. Names are stored as strings and looked up in the atom table again on
 * reading. TokenCollector builds new streams from what is read, borrowing bytes until a token from
 * elsewhere forces a recording.
 */
#include "framework/kernforge/parser/TokenStream.h"

#include <algorithm>
#include <cstring>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/StringInputSrc.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

// Appends a token's first byte, its text and the text's zero byte.
void appendToken(TokenStream& stream, uint8_t first, std::string_view text) {
    auto& bytes = stream.bytes;
    const std::size_t at = bytes.size();
    const std::size_t needed = at + text.size() + 2;
    // Reserving exactly what is needed would reallocate on nearly every token, so the capacity at
    // least doubles. With capacity 16, 10 bytes used and a six-character text, 18 bytes are needed
    // and 32 are reserved.
    if (needed > bytes.capacity()) bytes.reserve(std::max(needed, 2 * bytes.capacity()));
    bytes.push_back(first);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
}

// A text up to its zero byte, or up to the end of the bytes; the read position moves past the
// zero byte. The view lies in the bytes.
std::string_view readText(std::span<const uint8_t> bytes, std::size_t& position) {
    const std::size_t size = bytes.size();
    const std::size_t start = position;
    if (start >= size) return {};
    const auto* begin = bytes.data() + start;
    const void* zero = std::memchr(begin, 0, size - start);
    const std::size_t length =
        zero != nullptr ? std::size_t(static_cast<const uint8_t*>(zero) - begin) : size - start;
    // For the bytes "ab", zero, "c" read from 0, the length is 2 and the position becomes 3, the
    // start of the next token.
    position = start + length + (zero != nullptr ? 1 : 0);
    return std::string_view(reinterpret_cast<const char*>(begin), length);
}

// A stream that shares bytes takes a copy of them before it is written to.
void ownBytes(TokenStream& stream) {
    if (!stream.shared) return;
    const std::span<const uint8_t> shared = encodedTokens(stream);
    stream.bytes.reserve(2 * shared.size());
    // The span lies in the other stream's bytes, so the copy must be finished before the reset
    // below, which may release them. The read position counts from the start of the stretch and
    // stays valid.
    stream.bytes.assign(shared.begin(), shared.end());
    stream.shared.reset();
    stream.sharedBegin = stream.sharedEnd = 0;
}

}  // namespace

std::shared_ptr<TokenStream> NewTokenStream(const std::string& name) {
    auto stream = makeSharedObject<TokenStream>();
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            stream->name += c;
        else if (c == '.' || c == '/')
            stream->name += '_';
    }
    return stream;
}

void RecordToken(TokenStream& stream, int32_t token, const TokenValue& value) {
    // This comes before any byte is appended: while `shared` is set, encodedTokens ignores the
    // stream's own bytes.
    ownBytes(stream);
    ++stream.tokens;
    // An identifier, 270, has the low seven bits 14 and is stored as 142; ReadToken adds 128 to
    // get 270 back. Codes 257 to 383 fit this scheme.
    const uint8_t first = token > 256 ? uint8_t(0x80u | (uint32_t(token) & 0x7fu))
                                      : uint8_t(uint32_t(token) & 0x7fu);
    switch (token) {
    case '(':
        stream.bytes.insert(stream.bytes.end(), {first, uint8_t(value.intValue != 0 ? 1 : 0)});
        break;
    case Token::FloatConstant:
    case Token::IntConstant:
        appendToken(stream, first, value.text);
        break;
    case Token::Identifier:
    case Token::StringConstant:
    case Token::TypeIdentifier:
        appendToken(stream, first, atomTable().atomString(value.atom));
        break;
    default:
        stream.bytes.push_back(first);
        break;
    }
}

void RewindTokenStream(TokenStream& stream) { stream.readPosition = 0; }

int32_t ReadToken(TokenStream& stream, TokenValue& value) {
    const std::span<const uint8_t> bytes = encodedTokens(stream);
    std::size_t& position = stream.readPosition;
    if (position >= bytes.size()) return -1;
    const uint8_t b = bytes[position++];
    const int32_t token = b < 128 ? int32_t(b) : int32_t(b) + 128;
    switch (token) {
    case '(':
        // The flag byte may be missing at the end of the bytes, which gives -1. Token kinds
        // without an integer value leave intValue as the caller had it.
        value.intValue = position < bytes.size() ? bytes[position++] : -1;
        break;
    case Token::FloatConstant:
        value.text = readText(bytes, position);
        value.floatValue = floatConstantValue(value.text);
        break;
    case Token::IntConstant:
        value.text = readText(bytes, position);
        value.intValue = integerConstantValue(value.text);
        break;
    case Token::Identifier:
    case Token::TypeIdentifier:
        value.atom = atomTable().lookUpAddString(readText(bytes, position));
        return Token::Identifier;
    case Token::StringConstant:
        value.atom = atomTable().lookUpAddString(readText(bytes, position));
        break;
    default:
        break;
    }
    return token;
}

int ReadFromTokenStream(const std::shared_ptr<TokenStream>& stream, int32_t name) {
    auto source = makeSharedObject<TokenInputSrc>(name, 1, stream);
    // The position is kept in the stream and not in the source, so two sources over one stream
    // would advance the same position.
    RewindTokenStream(*stream);
    preprocessorState().pushInputSource(std::move(source));
    return 1;
}

void UngetToken(int32_t token, const TokenValue& value) {
    CPPStruct& state = preprocessorState();
    state.pushInputSource(
        makeSharedObject<UngotToken>(state.topTextNumber(), state.topLine(), token, value));
}

int32_t TokenInputSrc::scanToken(TokenValue& value) {
    CPPStruct& state = preprocessorState();
    TokenStream& stream = *stream_;
    const std::size_t start = stream.readPosition;
    // Once macro expansion has spent its budget, replayed arguments end at once.
    const int32_t token = state.expansionBudgetSpent() ? -1 : ReadToken(stream, value);
    // This source is the top of the stack.
    state.tokenLocation_ = TSourceLoc{textNumber(), line()};
    // A zero token ends the replay just as -1 does. No member is used after the pop, because the
    // stack may have held the last reference to this source.
    if (token <= 0) {
        state.popInputSource();
        return kReadFromNewTop;
    }
    // Together with the read position after the token, this gives lastTokenOrigin the token's byte
    // range.
    lastStart_ = start;
    state.replayedBy_ = this;
    state.countExpandedToken();
    if (token == Token::LineBreak) raiseLine();
    return token;
}

void TokenCollector::addOtherwise(int32_t token, const TokenValue& value) {
    TokenStream& stream = *stream_;
    if (state_ == State::Empty && origin_ != nullptr && origin_ == start_.get()) {
        state_ = State::Sharing;
        // Ownership moves from start_ to the stream, which keeps the borrowed bytes alive after
        // the replaying source is gone. A first token at bytes 0 to 3 shares that range, and `add`
        // extends it if the next one begins at 3.
        stream.shared = std::move(start_);
        stream.sharedBegin = begin_;
        stream.sharedEnd = end_;
        ++stream.tokens;
        return;
    }
    // Recording is final. If the stream was sharing, RecordToken below first copies the stretch,
    // so the earlier tokens are kept.
    if (state_ != State::Recording) {
        state_ = State::Recording;
        start_.reset();
        stream.bytes.reserve(expectedBytes_);
    }
    RecordToken(stream, token, value);
}

int32_t UngotToken::scanToken(TokenValue& value) {
    value.intValue = value_.intValue;
    value.floatValue = value_.floatValue;
    value.atom = value_.atom;
    value.text = value_.text;
    // The token is copied out before the pop, which may destroy this object.
    const int32_t token = token_;
    preprocessorState().popInputSource();
    return token;
}

}  // namespace Qor::Kernforge
