// The IR text reader's lowest layers: characters and tokens, comments, quoted strings, numbers,
// and the readers of identifiers, qualifiers, types, constants and the type and function
// operands.
#include <charconv>
#include <cmath>
#include <limits>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/common/TypeQualifierConstants.h"
#include "framework/kernforge/qorir/ConstantAtomicValue.h"
#include "framework/kernforge/qorir/ConstantMatrixValue.h"
#include "framework/kernforge/qorir/ConstantStringValue.h"
#include "framework/kernforge/qorir/ConstantVectorValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/FunctionPointerValue.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRParser.h"
#include "framework/kernforge/qorir/MatrixValue.h"
#include "framework/kernforge/qorir/TypeValue.h"
#include "framework/kernforge/qorir/VectorValue.h"
#include "framework/kernforge/type/ArrayType.h"
#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/ImageRefType.h"
#include "framework/kernforge/type/ImageType.h"
#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/RegionType.h"
#include "framework/kernforge/type/SampleOptionWords.h"
#include "framework/kernforge/type/StringType.h"
#include "framework/kernforge/type/StructType.h"
#include "framework/kernforge/type/TypeConstants.h"
#include "framework/kernforge/type/VectorType.h"
#include "framework/kernforge/type/VoidType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {
using C = GWIRConstants;

QorString quoted(const QorString& text) { return "\"" + text + "\""; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Characters and tokens.

char IRParser::getNextChar() {
    // Once the end has been met the stream is not touched again, so every later call gives 0 as
    // well.
    if (inputEnded_ || !pInputStream_) return 0;
    // get returns an int, which keeps a byte of value 255 apart from the end-of-file value; the
    // cast to char comes only after that test.
    const int c = pInputStream_->get();
    if (c == std::char_traits<char>::eof() || c == 0) {
        inputEnded_ = true;
        return 0;
    }
    return static_cast<char>(c);
}

// Leaves inputEnded_ alone: the end is recorded only when getNextChar actually takes it.
char IRParser::peekChar() {
    if (inputEnded_ || !pInputStream_) return 0;
    const int c = pInputStream_->peek();
    if (c == std::char_traits<char>::eof() || c == 0) return 0;
    return static_cast<char>(c);
}

// Either line end character stops the skip. With "\r\n" the remaining "\n" is then passed over as
// white space.
void IRParser::skipToEndOfLine() {
    for (char c = getNextChar(); c != 0; c = getNextChar())
        if (c == '\n' || c == '\r') return;
}

// These characters end a word and form tokens of their own. Because "-" is one of them, x-3 is cut
// into x, "-" and 3, which deserializeIdentifier and the type readers rely on.
bool IRParser::isPunctuation(char c) {
    switch (c) {
        case '(': case ')': case '*': case ',': case '-': case ':': case ';': case '=': case '[': case ']':
        case '{': case '}':
            return true;
        default:
            return false;
    }
}

bool IRParser::isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Cuts one raw token, comment marks included; getNextToken removes the comments. A pushed-back
// token goes first, together with its quoted flag. Otherwise white space is skipped and the result
// is a quoted string, a two-character mark, a punctuation character or a word. lastTokenQuoted_
// always describes the token just returned.
QorString IRParser::doGetNextToken() {
    if (hasNextToken_) {
        QorString token;
        token.swap(nextToken_);
        hasNextToken_ = false;
        lastTokenQuoted_ = nextTokenQuoted_;
        nextTokenQuoted_ = false;
        return token;
    }
    lastTokenQuoted_ = false;
    char c = getNextChar();
    while (c != 0 && isWhitespace(c)) c = getNextChar();
    // An empty token with lastTokenQuoted_ false is the end mark that atEnd recognizes.
    if (c == 0) return QorString();
    if (c == '"') {
        QorString text = doGetNextDoubleQuotedStringToken();
        // Set only after the text has been read, and it is what tells the empty string "" from the
        // end of the input.
        lastTokenQuoted_ = true;
        return text;
    }
    const char next = peekChar();
    if ((c == '/' && next == '*') || (c == '*' && next == '/') || (c == ':' && next == ':')) {
        getNextChar();
        return QorString{c, next};
    }
    if (isPunctuation(c)) return QorString(1, c);
    QorString word(1, c);
    // Peeking first leaves the character that ends the word in the stream, for the next token or
    // for a number reader.
    for (char n = peekChar(); n != 0 && !isWhitespace(n) && !isPunctuation(n); n = peekChar()) word += getNextChar();
    return word;
}

// Called with the opening quote already taken. There are no escapes: a backslash is kept as it is,
// the next quote ends the text, and line breaks may be part of it.
QorString IRParser::doGetNextDoubleQuotedStringToken() {
    QorString text;
    for (char c = getNextChar(); c != '"'; c = getNextChar()) {
        // Both the end of the input and a NUL character give 0, so an unclosed string fails here.
        QOR_CHECK(c != 0, "The IR text ends inside a quoted string");
        text += c;
    }
    return text;
}

// Returns the next token that is not part of a comment. Quoted strings leave before the comment
// tests, so the string "//" is ordinary text.
QorString IRParser::getNextToken() {
    for (;;) {
        QorString token = doGetNextToken();
        if (lastTokenQuoted_) return token;
        // The mark has to be a whole word, which it is when white space or punctuation follows it.
        // The line end is still unread then, so the skip stops at the end of the same line.
        if (token == "//") {
            skipToEndOfLine();
            continue;
        }
        if (token == "/*") {
            // The comment's contents are cut like any text: a quoted "*/" does not end it.
            for (token = doGetNextToken(); !atEnd(token); token = doGetNextToken())
                if (token == "*/" && !lastTokenQuoted_) break;
            // A comment may follow a comment.
            continue;
        }
        return token;
    }
}

// There is one slot, so a second push-back before the next read fails. The quoted flag is taken
// from lastTokenQuoted_, not from the argument: push back only the token cut last, before anything
// else is read.
void IRParser::pushBack(const QorString& token) {
    // Reading at the end gives the end mark again anyway, so nothing has to be stored.
    if (token.empty() && !lastTokenQuoted_) return;
    QOR_CHECK(!hasNextToken_, "nextToken_.empty()");
    nextToken_ = token;
    hasNextToken_ = true;
    nextTokenQuoted_ = lastTokenQuoted_;
}

void IRParser::failExpecting(const QorString& expected, const QorString& found) {
    QOR_THROW(plainText("Was expecting " + quoted(expected) + ". Instead found " + quoted(found)));
}

// Takes the token in every case. At the end of the input the message shows an empty string as the
// one found.
void IRParser::expectToken(const QorString& expected) {
    const QorString token = getNextToken();
    if (token != expected) failExpecting(expected, token);
}

IRParser::NestingGuard::NestingGuard(IRParser& parser) : parser_(parser) {
    // Types and blocks share one counter, so a type inside nested blocks starts from their depth.
    // With the limit of 200, the 200th level is accepted and the 201st is refused. The check
    // throws before the increment, and as the destructor does not run for a guard that was never
    // built, the count stays right.
    QOR_CHECK(parser_.nesting_ < kMaxNesting, "The IR text nests types or blocks too deeply");
    ++parser_.nesting_;
}

// ---------------------------------------------------------------------------------------------
// Numbers. Read from the characters after white space, taking only what can continue the number
// (4x gives 4 and leaves x). Text that is no number, and a number out of the range of its field,
// fail: the read value would otherwise be undefined.

void IRParser::failNumber(const char* what, QorString text) {
    // Name what stands there: the rest of the word, or at least its next character.
    if (text.empty() && peekChar() != 0 && !isWhitespace(peekChar())) text += getNextChar();
    // The limit of 40 characters keeps the message short when a very long word stands where a
    // number was expected.
    for (char c = peekChar(); c != 0 && !isWhitespace(c) && !isPunctuation(c) && text.size() < 40; c = peekChar())
        text += getNextChar();
    QOR_THROW(plainText(QorString("Was expecting ") + what + ". Instead found " + quoted(text)));
}

char IRParser::skipBlanksBeforeNumber() {
    // Numbers follow a token just taken, never a pushed-back one.
    QOR_ASSERT(!hasNextToken_);
    char c = peekChar();
    // Only white space is skipped here; comments belong to the token layer, so one standing
    // directly before a number is not passed over. The first other character is returned but stays
    // in the stream.
    while (c != 0 && isWhitespace(c)) {
        getNextChar();
        c = peekChar();
    }
    return c;
}

// Reads an unsigned decimal number. A sign is not accepted: "-4" yields no digits and fails as no
// size.
uint64_t IRParser::readSize() {
    skipBlanksBeforeNumber();
    QorString digits;
    while (isDigit(peekChar())) digits += getNextChar();
    if (digits.empty()) failNumber("a size", digits);
    uint64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits are all valid here, so the one possible failure is overflow: 18446744073709551615
    // is read, and one more is refused.
    if (result.ec != std::errc()) failNumber("a size of 64 bits", digits);
    return value;
}

// Takes an optional sign and digits. Going through the token layer would split "-5" into "-" and
// "5".
int32_t IRParser::readInt() {
    const char c = skipBlanksBeforeNumber();
    QorString text;
    if (c == '-' || c == '+') text += getNextChar();
    while (isDigit(peekChar())) text += getNextChar();
    // from_chars accepts a leading minus but no plus, so a plus is stepped over. It stays in text
    // for the error message.
    const char* begin = text.data() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    // Catches a missing number as well as a lone sign: "+" leaves nothing after the step, and "-"
    // leaves only itself.
    if (begin == end || (*begin == '-' && begin + 1 == end)) failNumber("an int", text);
    int32_t value = 0;
    const auto result = std::from_chars(begin, end, value);
    // Values from -2147483648 to 2147483647 pass; 2147483648 is reported as out of range and
    // fails.
    if (result.ec != std::errc() || result.ptr != end) failNumber("an int of 32 bits", text);
    return value;
}

// Collects the longest text that has the form of a number and then converts it as a whole. The
// token layer could not deliver it in one piece, since 1e-5 would be cut at the minus.
float IRParser::readFloat() {
    const char c = skipBlanksBeforeNumber();
    // Optional sign, digits with an optional point and fraction, optional exponent.
    QorString text;
    if (c == '-' || c == '+') text += getNextChar();
    bool digits = false;
    while (isDigit(peekChar())) {
        text += getNextChar();
        digits = true;
    }
    if (peekChar() == '.') {
        text += getNextChar();
        while (isDigit(peekChar())) {
            text += getNextChar();
            digits = true;
        }
    }
    // At least one digit is needed before or after the point: "5." and ".5" both pass, while "."
    // and "-" fail. This also guarantees that text is not empty when text[0] is read below.
    if (!digits) failNumber("a float", text);
    if (peekChar() == 'e' || peekChar() == 'E') {
        text += getNextChar();
        if (peekChar() == '-' || peekChar() == '+') text += getNextChar();
        // An e that follows the digits is always taken as the start of an exponent, so "1e" and
        // "1e+" fail instead of leaving the e behind.
        if (!isDigit(peekChar())) failNumber("a float", text);
        while (isDigit(peekChar())) text += getNextChar();
    }
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    float value = 0.f;
    const auto result = std::from_chars(begin, end, value);
    // A float overflows or underflows with the same error code, so the text is read again as a
    // double to tell them apart. 1e-50 gives a double below 1 and becomes 0 as a float; 1e50 is
    // not below 1 and fails.
    if (result.ec == std::errc::result_out_of_range) {
        // Too small for a float reads as the nearest one (zero or subnormal); too large fails.
        double wide = 0.0;
        const auto again = std::from_chars(begin, end, wide);
        if (again.ec != std::errc() || !(std::fabs(wide) < 1.0)) failNumber("a float in range", text);
        return static_cast<float>(wide);
    }
    if (result.ec != std::errc() || result.ptr != end) failNumber("a float", text);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Whole streams.

void IRParser::tokenizeStream(std::istream& is, QorVector<QorString>& tokens) {
    // The parser's state is reset before the read and on both ways out, so neither a finished nor
    // a failed run carries over into the next use.
    cleanState();
    pInputStream_ = &is;
    tokens.clear();
    try {
        // atEnd is the loop test, and not an empty token, so that empty quoted strings are listed
        // too.
        for (QorString token = getNextToken(); !atEnd(token); token = getNextToken())
            tokens.push_back(token);
    } catch (...) {
        cleanState();
        throw;
    }
    cleanState();
}

// ---------------------------------------------------------------------------------------------
// Identifiers and qualifiers.

Identifier IRParser::deserializeIdentifier() {
    QorString name = getNextToken();
    QorString token = getNextToken();
    if (token == "::") {
        name += "::";
        name += getNextToken();
    } else {
        // The token goes back only to be read again for the version test, because "::" and "-" are
        // both optional.
        pushBack(token);
    }
    int32_t version = -1;
    token = getNextToken();
    if (token == "-")
        version = readInt();
    else
        pushBack(token);
    return Identifier(currentScopeName_, name, version);
}

// Reads a qualifier of one or two words and fails on anything else.
TypeQualifier IRParser::deserializeQualifier() {
    using W = TypeQualifierConstants;
    const QorString first = getNextToken();
    if (first == W::localString_) return EvqLocal;
    if (first == W::memberString_) return EvqMember;
    if (first == W::constString_) return EvqConst;
    if (first == W::interpolatedString_) return EvqGlobalInterpolated;
    if (first == W::inString_) return EvqFunctionParameterIn;
    if (first == W::outString_) return EvqFunctionParameterOut;
    if (first == W::inOutString_) return EvqFunctionParameterInOut;
    // Read only after all one-word qualifiers have returned; reading it earlier would swallow the
    // token that follows them.
    const QorString second = getNextToken();
    if (first == W::globalString_) {
        if (second == W::parameterString_) return EvqGlobalParameter;
        if (second == W::dependentString_) return EvqGlobalDependent;
        if (second == W::internalString_) return EvqGlobalInternal;
    } else if (first == W::inputString_) {
        if (second == W::vertexString_) return EvqGlobalInputVertex;
        if (second == W::imageString_) return EvqGlobalInputImage;
    } else if (first == W::outputString_) {
        if (second == W::vertexString_) return EvqGlobalOutputVertex;
        if (second == W::pixelString_) return EvqGlobalOutputPixel;
        if (second == W::fragmentString_) return EvqGlobalOutputFragment;
        if (second == W::clipCoordString_) return EvqGlobalOutputClipSpacePosition;
    }
    QOR_THROW("no legal qualifier found");
}

// ---------------------------------------------------------------------------------------------
// Types.

std::shared_ptr<Type> IRParser::deserializeType() {
    NestingGuard guard(*this);
    const QorString token = getNextToken();
    if (token == TypeConstants::boolTypeString_) return deserializeBoolTypes();
    if (token == TypeConstants::intTypeString_) return deserializeIntTypes();
    if (token == TypeConstants::floatTypeString_) return deserializeFloatTypes();
    if (token == TypeConstants::sampleOptionTypeString_) return deserializeSampleOptionType();
    if (token == TypeConstants::imageTypeString_) return deserializeImageType();
    if (token == TypeConstants::imageRefTypeString_) return ImageRefType::create();
    if (token == TypeConstants::regionTypeString_) return RegionType::create();
    if (token == TypeConstants::stringTypeString_) return StringType::create();
    if (token == TypeConstants::voidTypeString_) return VoidType::create();
    // An array is written as its size, an x and the element type: [4 x T] has four elements of T.
    // readSize stops after the digits, so the x is left to be read as a token.
    if (token == "[") {
        const uint64_t size = readSize();
        expectToken("x");
        auto element = deserializeType();
        expectToken("]");
        return ArrayType::create(element, size);
    }
    if (token == "{") {
        // deserializeStructType expects the opening brace itself.
        pushBack(token);
        return deserializeStructType();
    }
    QOR_THROW(plainText("Unknown type beginning with " + quoted(token)));
}

std::shared_ptr<Type> IRParser::deserializeBoolTypes() {
    const QorString token = getNextToken();
    // With "-4" after the type word this is a vector of four; without a "-" the token belongs to
    // what follows and is pushed back. The int reader works the same way.
    if (token == "-") return VectorType::create(AtomicType::Bool, readSize());
    pushBack(token);
    return AtomicType::create(AtomicType::Bool);
}

std::shared_ptr<Type> IRParser::deserializeIntTypes() {
    const QorString token = getNextToken();
    if (token == "-") return VectorType::create(AtomicType::Int, readSize());
    pushBack(token);
    return AtomicType::create(AtomicType::Int);
}

// Up to two sizes may follow the type word: none gives the atomic type, "-4" a vector of four, and
// "-4-3" a matrix created from 4 columns and then 3. A token that is no "-" ends the type and is
// pushed back.
std::shared_ptr<Type> IRParser::deserializeFloatTypes() {
    QorString token = getNextToken();
    if (token != "-") {
        pushBack(token);
        return AtomicType::create(AtomicType::Float);
    }
    const uint64_t columns = readSize();
    token = getNextToken();
    if (token == "-") return MatrixType::create(columns, readSize());
    pushBack(token);
    return VectorType::create(AtomicType::Float, columns);
}

std::shared_ptr<Type> IRParser::deserializeSampleOptionType() { return AtomicType::create(AtomicType::SampleOption); }

std::shared_ptr<ImageType> IRParser::deserializeImageType() {
    expectToken("-");
    return ImageType::create(readSize());
}

// Reads field types up to the closing brace. Commas are skipped wherever they stand, and {} gives
// a struct type without fields.
std::shared_ptr<StructType> IRParser::deserializeStructType() {
    expectToken("{");
    StructType::Fields members;
    for (;;) {
        const QorString token = getNextToken();
        if (token == "}") break;
        if (token == ",") continue;
        // An unclosed struct ends here at the end of the input.
        QOR_CHECK(!atEnd(token), "s != QorString()");
        pushBack(token);
        members.push_back(deserializeType());
    }
    return StructType::create(members);
}

// ---------------------------------------------------------------------------------------------
// Constants and the type and function operands.

std::shared_ptr<ConstantValue> IRParser::deserializeConstant() {
    expectToken(C::constTag_);
    expectToken("(");
    auto pType = deserializeType();
    expectToken(",");
    std::shared_ptr<ConstantValue> constant;
    if (auto atomic = std::dynamic_pointer_cast<AtomicType>(pType))
        constant = deserializeConstantAtomic(atomic);
    else if (auto vector = std::dynamic_pointer_cast<VectorType>(pType))
        constant = deserializeConstantVector(vector);
    else if (auto matrix = std::dynamic_pointer_cast<MatrixType>(pType))
        constant = deserializeConstantMatrix(matrix);
    else if (pType->isString())
        constant = deserializeConstantString();
    else
        QOR_THROW("Unexpected constant type");
    expectToken(")");
    return constant;
}

std::shared_ptr<ConstantAtomicValue> IRParser::deserializeConstantAtomic(const std::shared_ptr<AtomicType>& pType) {
    if (pType->isAtomicBool()) return ConstantAtomicValue::createBoolConstant(getNextToken() == C::trueString_, pModule_);
    if (pType->isAtomicFloat()) return ConstantAtomicValue::createFloatConstant(readFloat(), pModule_);
    if (pType->isAtomicInt()) return ConstantAtomicValue::createIntConstant(readInt(), pModule_);
    if (pType->isAtomicSampleOption())
        return ConstantAtomicValue::createSampleOptionConstant(deserializeSampleOptionValue(), pModule_);
    QOR_THROW("false");
}

// Combines any number of option words by or-ing their shifted values: a word with value 2 and
// shift 4 contributes 32. The first token that is no option word is pushed back, normally the
// closing parenthesis, and no words at all give 0.
int32_t IRParser::deserializeSampleOptionValue() {
    uint32_t options = 0;
    for (;;) {
        const QorString token = getNextToken();
        const SampleOptionWord* found = nullptr;
        for (const SampleOptionWord& word : sampleOptionWords())
            if (token == word.text) found = &word;
        if (!found) {
            pushBack(token);
            return static_cast<int32_t>(options);
        }
        options |= found->value << found->shift;
    }
}

std::shared_ptr<ConstantVectorValue> IRParser::deserializeConstantVector(const std::shared_ptr<VectorType>& pType) {
    const auto& element = pType->elementType();
    // Only these three element types have a reader in the loop below, whose last branch takes
    // everything else as an int.
    QOR_CHECK(element->isAtomicBool() || element->isAtomicFloat() || element->isAtomicInt(),
              "pType->elementType()->isAtomicInt()");
    expectToken("(");
    // The count comes from the text: elements are kept only as they are read.
    AtomicValues elements;
    // Each element after the first needs a comma, so a dimension larger than the list in the text
    // fails at the first missing one instead of running on.
    for (uint64_t i = 0; i < pType->vectorDim(); ++i) {
        if (i > 0) expectToken(",");
        if (element->isAtomicBool())
            elements.push_back(AtomicValue::createBool(getNextToken() == C::trueString_));
        else if (element->isAtomicFloat())
            elements.push_back(AtomicValue::createFloat(readFloat()));
        else
            elements.push_back(AtomicValue::createInt(readInt()));
    }
    expectToken(")");
    return ConstantVectorValue::create(VectorValue::create(elements), pModule_);
}

std::shared_ptr<ConstantMatrixValue> IRParser::deserializeConstantMatrix(const std::shared_ptr<MatrixType>& pType) {
    expectToken("(");
    MatrixColumns columns;
    // Values are grouped by column: with two columns of two rows, ((1, 2), (3, 4)) gives the
    // columns {1, 2} and {3, 4}. Numbers of columns and rows must match the type exactly, as the
    // separators and parentheses are all expected.
    for (uint64_t c = 0; c < pType->columnDim(); ++c) {
        if (c > 0) expectToken(",");
        expectToken("(");
        QorVector<float> column;
        for (uint64_t r = 0; r < pType->rowDim(); ++r) {
            if (r > 0) expectToken(",");
            column.push_back(readFloat());
        }
        expectToken(")");
        columns.push_back(std::move(column));
    }
    expectToken(")");
    return ConstantMatrixValue::create(MatrixValue::create(columns), pModule_);
}

std::shared_ptr<ConstantStringValue> IRParser::deserializeConstantString() {
    // The token layer has already removed the quotes, so the text is used as it was cut.
    return ConstantStringValue::create(getNextToken(), pModule_);
}

std::shared_ptr<TypeValue> IRParser::deserializeTypeValue() {
    expectToken(C::typeTag_);
    expectToken("(");
    // The operand is a whole type, nested ones included, and deserializeType leaves the closing
    // parenthesis for the next line.
    auto pType = deserializeType();
    expectToken(")");
    return TypeValue::create(pType, pCurrentFunction_);
}

// A function the module already knows is bound at once. Otherwise the pointer carries only the
// name and is put on the list that resolveFunctionPointers works through.
std::shared_ptr<FunctionPointerValue> IRParser::deserializeFunctionPointer() {
    expectToken(C::functionTag_);
    expectToken("(");
    const QorString name = deserializeFunctionName();
    expectToken(")");
    QOR_CHECK(pModule_, "false");
    if (auto target = pModule_->findFunction(name)) return FunctionPointerValue::create(target, pCurrentFunction_);
    auto pointer = FunctionPointerValue::createUnresolvedFunctionPointerValue(name, pCurrentFunction_);
    unresolvedFunctionPointers_.push_back(pointer);
    return pointer;
}

// Has to run once all functions of the module are known and while pModule_ is still set. Pointers
// already bound when read are not on the list.
void IRParser::resolveFunctionPointers() {
    // A name that no function or declaration of the module carries is refused as before.
    for (const auto& pointer : unresolvedFunctionPointers_) {
        auto target = pModule_->findFunction(pointer->targetFunctionName());
        QOR_CHECK(target, "false");
        pointer->setTargetFunction(target);
    }
    // The list spans the whole module, not one function, and is emptied once every pointer on it
    // has its target.
    unresolvedFunctionPointers_.clear();
}

}  // namespace Qor::Kernforge::ir
