// Recorded token sequences (macro bodies and arguments) and the sources that replay them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/kernforge/parser/InputSrcBase.h"
#include "framework/kernforge/parser/TokenValue.h"

namespace Qor::Kernforge {

// Tokens in a compact byte encoding: one byte per token (codes up to 256 as their low seven
// bits, higher codes as 128 plus their low seven bits), followed for "(" by its
// preceded-by-blank flag, for numbers by their written form and a zero byte, and for
// identifiers, string constants and type identifiers by their atom's string and a zero byte.
struct TokenStream {
    std::string name;
    std::size_t readPosition = 0;
    std::vector<uint8_t> bytes;
    // The number of tokens RecordToken has written.
    uint64_t tokens = 0;
};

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

// Replays a recorded stream; at its end it pops itself and hands over to the source beneath.
class TokenInputSrc final : public InputSrcBase {
public:
    TokenInputSrc(int32_t name, int32_t line, std::shared_ptr<TokenStream> stream) noexcept
        : InputSrcBase(name, line), stream_(std::move(stream)) {}
    int32_t scanToken(TokenValue& value) override;
    int32_t getChar() override { return -1; }
    void ungetChar(int32_t) override {}
    bool replaysExpansion() const noexcept override { return true; }

private:
    std::shared_ptr<TokenStream> stream_;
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

}  // namespace Qor::Kernforge
