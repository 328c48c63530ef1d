// Recorded token sequences (macro bodies and arguments) and the sources that replay them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/kernforge/parser/InputSrcBase.h"
#include "framework/kernforge/parser/TokenValue.h"

namespace Qor::Kernforge {

// Tokens in a compact byte encoding: one byte per token (codes up to 256 as their low seven
// bits, higher codes as 128 plus their low seven bits), followed for "(" by its
// preceded-by-blank flag, for numbers by their written form and a zero byte, and for
// identifiers, string constants and type identifiers by their atom's string and a zero byte.
//
// A stream can share a stretch of another stream's bytes instead of holding its own (macro
// arguments that are a run of a replayed argument: nested calls would otherwise copy the inner
// arguments again at every level). Such a stream keeps its `bytes` empty and reads bytes
// [sharedBegin, sharedEnd) of `shared`, which never shares in turn; recording into it first
// copies the stretch. Its read position counts from the stretch's start.
struct TokenStream {
    std::string name;
    std::size_t readPosition = 0;
    std::vector<uint8_t> bytes;
    // The number of tokens the stream holds (recorded, or shared).
    uint64_t tokens = 0;
    std::shared_ptr<const TokenStream> shared;
    std::size_t sharedBegin = 0;
    std::size_t sharedEnd = 0;
};

// The bytes that encode the stream's tokens: its own, or the stretch it shares.
inline std::span<const uint8_t> encodedTokens(const TokenStream& stream) noexcept {
    if (stream.shared)
        return {stream.shared->bytes.data() + stream.sharedBegin,
                stream.sharedEnd - stream.sharedBegin};
    return stream.bytes;
}

// A new empty stream; the name keeps letters and digits, turns "." and "/" into "_" and drops
// every other character.
std::shared_ptr<TokenStream> NewTokenStream(const std::string& name);
void RecordToken(TokenStream& stream, int32_t token, const TokenValue& value);
void RewindTokenStream(TokenStream& stream);
// The next token with its value, or -1 when the stream is exhausted. Identifiers and string
// constants are interned again; a recorded type identifier comes back as an identifier.
int32_t ReadToken(TokenStream& stream, TokenValue& value);
// Rewinds the stream and pushes a TokenInputSrc (text number `name`, line 1) replaying it.
// Returns 1.
int ReadFromTokenStream(const std::shared_ptr<TokenStream>& stream, int32_t name);
// Pushes an UngotToken holding the token and a copy of its value; it takes the numbers of the
// source on top.
void UngetToken(int32_t token, const TokenValue& value);

// Where a token lies in a replayed stream: bytes [begin, end) of `stream`.
struct TokenOrigin {
    const TokenStream* stream = nullptr;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Replays a recorded stream; at its end it pops itself and hands over to the source beneath.
// With each token it hands out it names itself in the preprocessor state
// (CPPStruct::replayedBy_), so that a caller collecting tokens can ask where the token's bytes
// lie and share them.
class TokenInputSrc final : public InputSrcBase {
public:
    TokenInputSrc(int32_t name, int32_t line, std::shared_ptr<TokenStream> stream) noexcept
        : InputSrcBase(name, line), stream_(std::move(stream)) {}
    int32_t scanToken(TokenValue& value) override;
    int32_t getChar() override { return -1; }
    void ungetChar(int32_t) override {}
    bool replaysExpansion() const noexcept override { return true; }

    // The stream that holds the replayed bytes (the shared one when the stream shares).
    std::shared_ptr<const TokenStream> bytesOwner() const noexcept {
        if (stream_->shared) return stream_->shared;
        return stream_;
    }
    // Where the last token this source handed out lies, in the stream that holds the bytes.
    TokenOrigin lastTokenOrigin() const noexcept {
        const TokenStream& stream = *stream_;
        if (stream.shared)
            return {stream.shared.get(), stream.sharedBegin + lastStart_,
                    stream.sharedBegin + stream.readPosition};
        return {&stream, lastStart_, stream.readPosition};
    }

private:
    std::shared_ptr<TokenStream> stream_;
    std::size_t lastStart_ = 0;
};

// One token read ahead and handed back; it pops itself when it is read.
class UngotToken final : public InputSrcBase {
public:
    UngotToken(int32_t name, int32_t line, int32_t token, const TokenValue& value)
        : InputSrcBase(name, line), token_(token), value_(value) {}
    int32_t scanToken(TokenValue& value) override;
    int32_t getChar() override { return -1; }
    void ungetChar(int32_t) override {}

private:
    int32_t token_;
    TokenValue value_;
};

// Builds a stream out of tokens read from the input stack (a macro argument, or an argument
// with its macros expanded). While the tokens are consecutive tokens of one replayed stream,
// the stream shares that stretch instead of recording a copy; the first token from elsewhere
// makes it record from then on. Call `noteOrigin` with CPPStruct::replayedBy_ right after the
// token was read (before anything reads on), and `add` when the token is to be kept.
class TokenCollector {
public:
    // `expectedBytes`: room to reserve once the stream starts recording (0: grow as needed).
    explicit TokenCollector(std::shared_ptr<TokenStream> stream, std::size_t expectedBytes = 0) noexcept
        : stream_(std::move(stream)), expectedBytes_(expectedBytes) {}

    // `replayedBy` is the source that replayed the token, or null.
    void noteOrigin(const TokenInputSrc* replayedBy) {
        if (state_ == State::Recording) return;
        if (replayedBy == nullptr) {
            origin_ = nullptr;
            return;
        }
        const TokenOrigin origin = replayedBy->lastTokenOrigin();
        origin_ = origin.stream;
        begin_ = origin.begin;
        end_ = origin.end;
        // Only an empty stream starts sharing; the replaying source is alive until the next
        // read, so the stream it replays is taken now.
        if (state_ == State::Empty && start_.get() != origin_) start_ = replayedBy->bytesOwner();
    }

    void add(int32_t token, const TokenValue& value) {
        TokenStream& stream = *stream_;
        if (state_ == State::Recording) {
            RecordToken(stream, token, value);
            return;
        }
        if (state_ == State::Sharing && origin_ == stream.shared.get() &&
            begin_ == stream.sharedEnd) {
            stream.sharedEnd = end_;
            ++stream.tokens;
            return;
        }
        addOtherwise(token, value);
    }

    const std::shared_ptr<TokenStream>& stream() const noexcept { return stream_; }

private:
    // `add` for a token that does not extend the shared run.
    void addOtherwise(int32_t token, const TokenValue& value);

    enum class State { Empty, Sharing, Recording };
    std::shared_ptr<TokenStream> stream_;
    std::size_t expectedBytes_;
    State state_ = State::Empty;
    // Where the last noted token lies: bytes [begin_, end_) of origin_ (null when it was not
    // replayed from a stream); while the stream is empty, start_ keeps origin_ alive.
    const TokenStream* origin_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::shared_ptr<const TokenStream> start_;
};

}  // namespace Qor::Kernforge
