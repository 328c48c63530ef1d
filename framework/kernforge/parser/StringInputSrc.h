// The string source: reads the kernel text byte by byte and cuts it into tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/kernforge/parser/InputSrcBase.h"

namespace Qor::Kernforge {

class StringInputSrc final : public InputSrcBase {
public:
    // `text` is NUL-terminated; the caller owns it and keeps it alive for the whole compile.
    // The source never writes into it.
    StringInputSrc(int32_t textNumber, int32_t line, const char* text) noexcept
        : InputSrcBase(textNumber, line), text_(reinterpret_cast<const unsigned char*>(text)) {}

    // The character scanner. Every read goes through the top of the input stack, so when this
    // source pops itself at the end of its text the rest of a token reads -1.
    int32_t scanToken(TokenValue& value) override;
    int32_t getChar() override;
    void ungetChar(int32_t ch) override;

private:
    // The next character for scanToken: straight from the text while nothing is pushed back
    // and the text goes on (this source is then the top of the stack), else through the stack.
    int32_t next();

    const unsigned char* text_;
    std::size_t position_ = 0;
    // The byte the last getChar returned from the text, or -1 when the last character did not
    // come from the text (or was already pushed back).
    int32_t lastFromText_ = -1;
    // Characters pushed back that are not the byte just read; they are read again, last pushed
    // first, before the text continues. The text itself is never written.
    std::vector<int32_t> pending_;
    // Whether scanToken may read the text in place: the end-input-after-metadata flag was
    // clear when the scan began (only the parse context sets it, between tokens).
    bool readInPlace_ = false;
};

// Scans the rest of a float constant whose digits so far are in value.text; `ch` is the
// character that ended them ("." or an exponent letter, or another that ends the constant).
// Returns 267.
int32_t scanFloatConstant(int32_t ch, TokenValue& value);

// The digits times ten to `exponent`, in double precision rounded to float; an infinite result
// reports " floating point constant too large".
float decimalDigitsToFloat(const char* digits, std::size_t count, int64_t exponent);

// The value of an integer constant from its written form as the scanner leaves it (hexadecimal
// after 0x, octal when it starts with 0 and holds only octal digits, else decimal), with the
// scanner's limits; nothing is reported.
int32_t integerConstantValue(const std::string& text);
// The value of a float constant from its written form; nothing is reported.
float floatConstantValue(const std::string& text);

}  // namespace Qor::Kernforge
