// Input sources of the preprocessor: the base class and the end-of-input source.
#pragma once

#include <cstdint>
#include <climits>
#include <memory>
#include <utility>

#include "framework/kernforge/parser/TokenValue.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

// A shared object in one framework allocation, object and reference count together: the
// sources and token streams every macro call makes.
template <typename T, typename... Args>
std::shared_ptr<T> makeSharedObject(Args&&... args) {
    return std::allocate_shared<T>(Qor::QorAllocator<T>(), std::forward<Args>(args)...);
}

// What a source's scanToken returns after it has popped itself at its end, or pushed another
// source to be read first: CPPStruct::scanToken then reads on from the new top. Sources hand
// over this way instead of calling back into the stack, so that long runs of sources that end
// together (nested macro bodies, empty arguments) cost no stack depth.
constexpr int32_t kReadFromNewTop = INT32_MIN;

// A source the preprocessor reads tokens (and, for the string source, characters) from. It
// carries the number of the text it reads and a line count; sources made while expanding
// macros copy both from the source on top of the stack.
class InputSrcBase {
public:
    InputSrcBase(int32_t textNumber, int32_t line) noexcept : textNumber_(textNumber), line_(line) {}
    virtual ~InputSrcBase() = default;
    InputSrcBase(const InputSrcBase&) = delete;
    InputSrcBase& operator=(const InputSrcBase&) = delete;

    // The next token, its value filled in.
    virtual int32_t scanToken(TokenValue& value) = 0;
    // The next character as 0..255, or -1.
    virtual int32_t getChar() = 0;
    // Pushes one character back.
    virtual void ungetChar(int32_t ch) = 0;

    // Whether the source replays tokens that macro expansion produced (a macro body or an
    // argument): an expansion lasts while such sources are on the stack.
    virtual bool replaysExpansion() const noexcept { return false; }

    int32_t textNumber() const noexcept { return textNumber_; }
    int32_t line() const noexcept { return line_; }

protected:
    void raiseLine() noexcept { line_ = int32_t(uint32_t(line_) + 1u); }
    void lowerLine() noexcept { line_ = int32_t(uint32_t(line_) - 1u); }

private:
    int32_t textNumber_;
    int32_t line_;
};

// The end of input: always -1. One lies at the bottom of the stack so that reading past the
// kernel text keeps returning -1; macro-argument pre-expansion pushes one as a fence.
class EOFSrc final : public InputSrcBase {
public:
    EOFSrc(int32_t textNumber, int32_t line) noexcept : InputSrcBase(textNumber, line) {}
    int32_t scanToken(TokenValue&) override { return Token::EndOfInput; }
    int32_t getChar() override { return -1; }
    void ungetChar(int32_t) override {}
};

}  // namespace Qor::Kernforge
