/*
 * Turns a zero-terminated source text into preprocessor tokens and converts the spellings of
 * constants into numbers. scanToken takes characters from next, which reads plain bytes straight
 * from the text and leaves line breaks, put-back characters and the end to the preprocessor
 * state's input. Most tokens end by reading one character too many and handing it back, so getChar
 * and ungetChar must keep position, pending characters and line counts in step. A digit run that
 * meets a float tail continues in scanFloatConstant. integerConstantValue and floatConstantValue
 * convert a spelling under the same limits, but report nothing.
 */
#include "framework/kernforge/parser/StringInputSrc.h"

#include <cmath>
#include <limits>

#include "framework/kernforge/parser/AtomTable.h"
#include "framework/kernforge/parser/CPPStruct.h"
#include "framework/kernforge/parser/PreprocessorReport.h"
#include "outside/qor_core/Exceptions.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

namespace {

// Plain ranges keep these tests independent of the locale, and the -1 that marks the end of input
// falls outside all of them, so scanning loops stop there.
bool isLetter(int32_t ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool isDigit(int32_t ch) { return ch >= '0' && ch <= '9'; }
bool isNameCharacter(int32_t ch) { return isLetter(ch) || isDigit(ch) || ch == '_'; }
bool isOctalDigit(int32_t ch) { return ch >= '0' && ch <= '7'; }
int32_t hexDigitValue(int32_t ch) {
    if (isDigit(ch)) return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}
// Characters that turn a run of digits into a float constant.
bool startsFloatTail(int32_t ch) {
    // scanFloatConstant consumes '.', 'e' and 'E' but puts the other letters back: "2f" gives the
    // float 2.0 and then the name f.
    return ch == '.' || ch == 'e' || ch == 'E' || ch == 'f' || ch == 'h' || ch == 'x';
}

// Exponents are accumulated with a ceiling far beyond any finite float, so that absurdly long
// exponents give the same infinite or zero result instead of overflowing.
constexpr int64_t kExponentCeiling = int64_t(1) << 40;

int32_t nextChar() { return preprocessorState().getChar(); }
void putBack(int32_t ch) { preprocessorState().ungetChar(ch); }

// The limits the scanner applies to hexadecimal and octal constants: digits enter the value
// only while it is at most the given bound.
constexpr uint32_t kHexBound = 0x0FFFFFFFu;
// The largest value that can take one more digit without wrapping: 0x1FFFFFFF * 8 + 7 is
// 0xFFFFFFFF, just as 0x0FFFFFFF * 16 + 15 is for the hexadecimal bound.
constexpr uint32_t kOctalBound = 0x1FFFFFFFu;

// Decimal value in wrapping 32-bit arithmetic; `tooLarge` tells whether it passed 2^31 - 1.
uint32_t decimalValue(const std::string& digits, bool& tooLarge) {
    uint32_t value = 0;
    tooLarge = false;
    for (char c : digits) {
        if (!isDigit(c)) continue;
        const uint32_t d = uint32_t(c - '0');
        // 2^31 - 1 is 2147483647, so with 214748364 gathered a last digit of 7 still fits and 8
        // does not. The test must come before the multiplication, which may wrap.
        if (value > 214748364u || (value == 214748364u && d >= 8)) tooLarge = true;
        value = value * 10u + d;
    }
    return value;
}

// Double precision power of ten by repeated squaring.
double powerOfTen(uint64_t magnitude) {
    double result = 1.0;
    double base = 10.0;
    while (magnitude != 0) {
        // Each set bit of the magnitude multiplies in one square: for 5, binary 101, the result is
        // 10 * 10^4. Magnitudes beyond the range of double end as infinity.
        if (magnitude & 1u) result *= base;
        base *= base;
        magnitude >>= 1;
    }
    return result;
}

// Rounds a non-negative double to float the way the hardware does, without relying on an
// out-of-range conversion: values from halfway past the largest float upwards become infinite.
float roundToFloat(double v) {
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    // The largest float is 2^128 - 2^104 and the next step would be 2^128; their midpoint, 2^128 -
    // 2^103, already rounds to infinity under ties-to-even.
    const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    if (v >= overflow) return std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// Gathers all digits as one whole number and scales it once: 1.25 arrives as "125" with exponent
// -2 and becomes 125 / 100. Small negative powers are divided out because 100 is exact in a double
// while 0.01 is not. The digits must be '0' to '9'; a count of zero gives 0.
float digitsToFloat(const char* digits, std::size_t count, int64_t exponent) {
    double value = 0.0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10.0 + double(digits[i] - '0');
    if (exponent > 0) value *= powerOfTen(uint64_t(exponent));
    else if (exponent < 0) value /= powerOfTen(uint64_t(-exponent));
    return roundToFloat(value);
}

}  // namespace

int32_t StringInputSrc::getChar() {
    // Characters put back come first, the latest one before the others. lastFromText_ is cleared
    // for them because they do not stand just before position_, so putting one back again must not
    // move the position.
    if (!pending_.empty()) {
        const int32_t ch = pending_.back();
        pending_.pop_back();
        if (ch == '\n') {
            raiseLine();
            incrementLine();
        }
        lastFromText_ = -1;
        return ch;
    }
    if (text_[position_] != 0 && !endInputAfterMetadata()) {
        // The unsigned type keeps bytes from 0x80 upwards positive, so none of them can be
        // mistaken for the -1 that ends the input.
        const unsigned char byte = text_[position_++];
        if (byte == '\n') {
            raiseLine();
            incrementLine();
        }
        lastFromText_ = byte;
        return byte;
    }
    lastFromText_ = -1;
    CPPStruct& state = preprocessorState();
    state.currentText_ += 1;
    // Running out of text and the stop after the metadata both end the source here; the text
    // counter returns to 0 for whatever source is read next.
    if (state.currentText_ >= state.textCount_ - 1 || endInputAfterMetadata()) {
        state.currentText_ = 0;
        // The source takes itself off the stack only while it is on top, or another source would
        // be removed. Nothing of this object may be used after the pop, which can release the last
        // reference to it.
        if (!state.inputStack_.empty() && state.inputStack_.back().get() == this)
            state.popInputSource();
        return -1;
    }
    // Only one input text is read.
    QOR_THROW("false");
}

void StringInputSrc::ungetChar(int32_t ch) {
    // Scanning code may put back whatever ended a token, the end of input included, so a negative
    // value is ignored.
    if (ch < 0) return;
    ch &= 0xff;
    // Undoes the counting done when the line break was read; reading it again will count it again.
    if (ch == '\n') {
        lowerLine();
        decrementLine();
    }
    // Stepping back works for one byte, the last one read. If 'a' and 'b' were read and both are
    // put back, 'b' moves the position and 'a' goes to pending_, so they come out again as 'a',
    // 'b'.
    if (ch == lastFromText_ && position_ > 0) {
        --position_;
    } else {
        // Not the byte just read (a line break that came from a block comment, for one): keep
        // it aside rather than touch the caller's text.
        pending_.push_back(ch);
    }
    lastFromText_ = -1;
}

// Shortcut for ordinary bytes that avoids the preprocessor state. It must leave position_ and
// lastFromText_ as getChar would, or a following ungetChar would misplace the byte; with pending
// characters waiting it has to stand aside, since those come first.
inline int32_t StringInputSrc::next() {
    if (readInPlace_ && pending_.empty()) {
        const unsigned char byte = text_[position_];
        // Line breaks go through getChar, which counts them; the end goes through the stack.
        if (byte != 0 && byte != '\n') {
            ++position_;
            lastFromText_ = byte;
            return byte;
        }
    }
    return nextChar();
}

int32_t StringInputSrc::scanToken(TokenValue& value) {
    value.text.clear();
    // Fixed once per token. While the stop after the metadata is set, characters take the long
    // way, where getChar can end the input early.
    readInPlace_ = !endInputAfterMetadata();
    for (;;) {
        value.intValue = 0;
        int32_t ch = next();
        while (ch == ' ' || ch == '\t' || ch == '\r') {
            // Records that white space stood directly before the token. Integer constants later
            // overwrite this with their value.
            value.intValue = 1;
            ch = next();
        }

        if (isLetter(ch) || ch == '_') {
            // Equality with lastFromText_ shows that the first letter lies at position_ - 1 and
            // did not come from pending_. The terminating zero is no name character, so the run
            // cannot pass the end of the text.
            if (readInPlace_ && ch == lastFromText_ && position_ > 0) {
                // The name lies in the text: intern it where it stands.
                const std::size_t start = position_ - 1;
                while (isNameCharacter(text_[position_])) ++position_;
                // The position is now past the whole name. Were the first letter still remembered,
                // putting back an 'a' after the name "ab" would step onto the 'b'.
                lastFromText_ = -1;
                value.atom = atomTable().addAtom(std::string_view(
                    reinterpret_cast<const char*>(text_ + start), position_ - start));
                return Token::Identifier;
            }
            // A name that starts with a put-back character, or is read while in-place reading is
            // off, is collected one character at a time.
            std::string name;
            while (isLetter(ch) || isDigit(ch) || ch == '_') {
                name += char(ch);
                ch = next();
            }
            putBack(ch);
            value.atom = atomTable().addAtom(name);
            return Token::Identifier;
        }

        if (isDigit(ch)) {
            if (ch == '0') {
                value.text += '0';
                ch = next();
                if (ch == 'x' || ch == 'X') {
                    value.text += char(ch);
                    ch = next();
                    uint32_t number = 0;
                    bool anyDigit = false;
                    bool reported = false;
                    for (int32_t d; (d = hexDigitValue(ch)) >= 0; ch = next()) {
                        anyDigit = true;
                        value.text += char(ch);
                        // Surplus digits are still consumed, so they do not start a token of their
                        // own, but they leave the value alone: 0x123456789 is reported once and
                        // gives 0x12345678.
                        if (number <= kHexBound) {
                            number = number * 16u + uint32_t(d);
                        } else if (!reported) {
                            reportSyntaxError("hex constant too large");
                            reported = true;
                        }
                    }
                    if (!anyDigit) {
                        reportSyntaxError("illegal character in hex constant");
                        number = 0;
                    }
                    putBack(ch);
                    // Values above 2^31 - 1 keep their bit pattern, so 0xFFFFFFFF becomes -1.
                    value.intValue = int32_t(number);
                    return Token::IntConstant;
                }
                if (isOctalDigit(ch)) {
                    uint32_t number = 0;
                    bool reported = false;
                    for (; isOctalDigit(ch); ch = next()) {
                        value.text += char(ch);
                        if (number <= kOctalBound) {
                            number = number * 8u + uint32_t(ch - '0');
                        } else if (!reported) {
                            reportSyntaxError("octal constant too large");
                            reported = true;
                        }
                    }
                    // The float is built from the spelling, not from the octal number, so 017.5 is
                    // 17.5.
                    if (startsFloatTail(ch)) return scanFloatConstant(ch, value);
                    putBack(ch);
                    value.intValue = int32_t(number);
                    return Token::IntConstant;
                }
                // A decimal constant whose first digit is this 0.
                putBack(ch);
                // The character put back is read again by the loop below, so in "0.5" the '.'
                // still ends the digit run and leads to the float scan.
                ch = '0';
            }
            for (; isDigit(ch); ch = next()) {
                if (!(value.text.empty() && ch == '0')) value.text += char(ch);
            }
            if (startsFloatTail(ch)) return scanFloatConstant(ch, value);
            putBack(ch);
            bool tooLarge = false;
            const uint32_t number = decimalValue(value.text, tooLarge);
            if (tooLarge) reportSyntaxError("integer constant too large");
            value.intValue = int32_t(number);
            // A plain 0 has been added to the text twice by now, for the leading zero and again in
            // the digit loop; this restores the single digit.
            if (number == 0) value.text.assign(1, '0');
            return Token::IntConstant;
        }

        switch (ch) {
        case -1:
            return Token::EndOfInput;
        case '.': {
            const int32_t after = next();
            if (isDigit(after)) {
                // The digit goes back so that scanFloatConstant meets it as the first fraction
                // digit: ".5" becomes 5 / 10.
                putBack(after);
                value.text.clear();
                return scanFloatConstant('.', value);
            }
            // ".." ends the input; nothing after it is read.
            if (after == '.') return Token::EndOfInput;
            putBack(after);
            return '.';
        }
        case '"': {
            std::string s = "\"";
            ch = next();
            while (ch != '"' && ch != '\n' && ch != -1) {
                // The backslash is dropped and the next character taken as it stands, so an
                // escaped quote does not close the string. The quotes at both ends are part of the
                // atom.
                if (ch == '\\') {
                    ch = next();
                    if (ch == '\n' || ch == -1) break;
                }
                s += char(ch);
                ch = next();
            }
            s += '"';
            if (ch == '"') {
                value.atom = atomTable().addAtom(s);
                return Token::StringConstant;
            }
            reportSyntaxError(ch == '\n' ? "ERROR___CPP_EOL_IN_STRING" : "string too long");
            return Token::Error;
        }
        case '/': {
            ch = next();
            if (ch == '/') {
                do ch = next();
                while (ch != '\n' && ch != -1);
                return ch == '\n' ? Token::LineBreak : Token::EndOfInput;
            }
            if (ch == '*') {
                bool sawLineBreak = false;
                ch = next();
                for (;;) {
                    if (ch == -1) {
                        reportSyntaxError("ERROR___EOF_IN_COMMENT");
                        return Token::EndOfInput;
                    }
                    if (ch == '\n') sawLineBreak = true;
                    if (ch == '*') {
                        ch = next();
                        if (ch == '/') break;
                        continue;
                    }
                    ch = next();
                }
                // A comment that spans lines yields a single LineBreak token, however many breaks
                // it held; the line counts have already followed each of them.
                if (sawLineBreak) return Token::LineBreak;
                continue;  // scan the same token afresh
            }
            if (ch == '=') return Token::DivAssign;
            putBack(ch);
            return '/';
        }
        // Operators take the longest match: one further character is read and put back if it does
        // not extend the operator. The two shifts look one character further for their assignment
        // forms.
        case '!':
            ch = next();
            if (ch == '=') return Token::NotEqual;
            putBack(ch);
            return '!';
        case '%':
            ch = next();
            if (ch == '=') return Token::ModAssign;
            if (ch == '>') return Token::PercentGreater;
            putBack(ch);
            return '%';
        case '&':
            ch = next();
            if (ch == '&') return Token::AndAnd;
            if (ch == '=') return Token::AndAssign;
            putBack(ch);
            return '&';
        case '*':
            ch = next();
            if (ch == '=') return Token::MulAssign;
            putBack(ch);
            return '*';
        case '+':
            ch = next();
            if (ch == '+') return Token::Increment;
            if (ch == '=') return Token::AddAssign;
            putBack(ch);
            return '+';
        case '-':
            ch = next();
            if (ch == '-') return Token::Decrement;
            if (ch == '=') return Token::SubAssign;
            putBack(ch);
            return '-';
        case ':':
            ch = next();
            if (ch == '>') return Token::ColonGreater;
            if (ch == ':') return Token::ColonColon;
            putBack(ch);
            return ':';
        case '<':
            ch = next();
            if (ch == '<') {
                ch = next();
                if (ch == '=') return Token::ShiftLeftAssign;
                putBack(ch);
                return Token::ShiftLeft;
            }
            if (ch == '=') return Token::LessEqual;
            if (ch == '%') return Token::LessPercent;
            if (ch == ':') return Token::LessColon;
            putBack(ch);
            return '<';
        case '=':
            ch = next();
            if (ch == '=') return Token::Equal;
            putBack(ch);
            return '=';
        case '>':
            ch = next();
            if (ch == '>') {
                ch = next();
                if (ch == '=') return Token::ShiftRightAssign;
                putBack(ch);
                return Token::ShiftRight;
            }
            if (ch == '=') return Token::GreaterEqual;
            putBack(ch);
            return '>';
        case '^':
            ch = next();
            if (ch == '^') return Token::XorXor;
            if (ch == '=') return Token::XorAssign;
            putBack(ch);
            return '^';
        case '|':
            ch = next();
            if (ch == '|') return Token::OrOr;
            if (ch == '=') return Token::OrAssign;
            putBack(ch);
            return '|';
        default:
            // Every other byte is its own token.
            return ch;
        }
    }
}

// Expects ch to be consumed already and value.text to hold the digits before it, if there are any.
// It reads through nextChar, since it is no member of the source.
int32_t scanFloatConstant(int32_t ch, TokenValue& value) {
    std::string digits;
    for (char c : value.text)
        if (isDigit(c)) digits += c;
    int64_t fractionDigits = 0;
    if (ch == '.') {
        value.text += '.';
        ch = nextChar();
        for (; isDigit(ch); ch = nextChar()) {
            value.text += char(ch);
            digits += char(ch);
            ++fractionDigits;
        }
    }
    int64_t exponent = 0;
    if (ch == 'e' || ch == 'E') {
        value.text += char(ch);
        ch = nextChar();
        bool negative = false;
        if (ch == '+' || ch == '-') {
            negative = ch == '-';
            value.text += char(ch);
            ch = nextChar();
        }
        if (!isDigit(ch)) {
            // The constant survives without an exponent: "1e;" is reported, gives 1.0 and leaves
            // the ';' for the next token.
            reportSyntaxError("illegal character in exponent");
        } else {
            for (; isDigit(ch); ch = nextChar()) {
                value.text += char(ch);
                if (exponent < kExponentCeiling) exponent = exponent * 10 + (ch - '0');
            }
        }
        if (negative) exponent = -exponent;
    }
    // Each fraction digit made the whole number ten times larger, which the exponent takes back:
    // 12.5e1 is "125" with exponent 1 - 1 = 0, hence 125.
    value.floatValue = decimalDigitsToFloat(digits.data(), digits.size(), exponent - fractionDigits);
    putBack(ch);
    return Token::FloatConstant;
}

float decimalDigitsToFloat(const char* digits, std::size_t count, int64_t exponent) {
    const float value = digitsToFloat(digits, count, exponent);
    if (std::isinf(value)) reportSyntaxError(" floating point constant too large");
    return value;
}

// The spelling decides the base: "0x1F" is 31, "017" is 15, and "089" is decimal 89 because 8 and
// 9 rule out octal. Digits beyond the limits are dropped or wrap as in the scanner.
int32_t integerConstantValue(const std::string& text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint32_t number = 0;
        for (std::size_t i = 2; i < text.size(); ++i) {
            const int32_t d = hexDigitValue(static_cast<unsigned char>(text[i]));
            if (d < 0) break;
            if (number <= kHexBound) number = number * 16u + uint32_t(d);
        }
        return int32_t(number);
    }
    bool octal = !text.empty() && text[0] == '0';
    for (char c : text)
        if (!isOctalDigit(c)) octal = false;
    if (octal) {
        uint32_t number = 0;
        for (char c : text)
            if (number <= kOctalBound) number = number * 8u + uint32_t(c - '0');
        return int32_t(number);
    }
    bool tooLarge = false;
    return int32_t(decimalValue(text, tooLarge));
}

// For "1.5e3" the digits are "15" with one fraction digit, so the result is 15 * 10^2 = 1500.
// Calling digitsToFloat directly lets an infinite result pass without a message.
float floatConstantValue(const std::string& text) {
    std::string digits;
    int64_t fractionDigits = 0;
    int64_t exponent = 0;
    bool inFraction = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            digits += c;
            if (inFraction) ++fractionDigits;
        } else if (c == '.') {
            inFraction = true;
        } else {
            break;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        // Either sign is stepped over, but only '-' negates the exponent.
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        for (; i < text.size() && isDigit(text[i]); ++i)
            if (exponent < kExponentCeiling) exponent = exponent * 10 + (text[i] - '0');
        if (negative) exponent = -exponent;
    }
    return digitsToFloat(digits.data(), digits.size(), exponent - fractionDigits);
}

// Puts the text on the input stack, from which getChar removes it at its end. The result is the
// constant 1 and says nothing about the text.
int pushSourceString(const char* text) {
    preprocessorState().pushInputSource(Qor::makeShared<StringInputSrc>(0, 1, text));
    return 1;
}

}  // namespace Qor::Kernforge
