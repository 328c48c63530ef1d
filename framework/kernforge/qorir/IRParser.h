// The IR text reader: builds a whole module from the text that Module::serialize writes. The
// text is cut into tokens (comments skipped, quoted strings, one pushed-back token); the module
// is read section by section through the same factories the converter uses; block references,
// inlets, outlets and phi edges are linked once a function's body has been read. Any failure
// resets the parser and leaves as an InternalException; no module is returned then, and the same
// parser can read the next text.
//
// Text from outside the library is not trusted: reading never goes past the end of the input,
// sizes in the text reserve nothing before their elements are read, and types and blocks nest at
// most kMaxNesting deep.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <memory>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/qorir/Identifier.h"
#include "framework/kernforge/qorir/MetadataEntry.h"
#include "framework/kernforge/qorir/Module.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class AtomicType;
class ImageType;
class MatrixType;
class StructType;
class Type;
class VectorType;
}  // namespace Qor::Kernforge

namespace Qor::Kernforge::ir {

class BasicBlock;
class BasicBlockValue;
class Block;
class ConstantAtomicValue;
class ConstantMatrixValue;
class ConstantStringValue;
class ConstantValue;
class ConstantVectorValue;
class Function;
class FunctionPointerValue;
class PhiEdge;
class TypeValue;
class Value;

// The text of an exception message.
inline std::string plainText(const QorString& text) { return std::string(text.begin(), text.end()); }

class IRParser {
public:
    // Types and blocks nested deeper than this are refused.
    static constexpr int32_t kMaxNesting = 200;

    IRParser() = default;
    IRParser(const IRParser&) = default;
    IRParser& operator=(const IRParser&) = default;
    ~IRParser() = default;

    // Reads one module; the parser is reset afterwards, also when the read fails.
    std::shared_ptr<Module> deserializeModule(std::istream& is);
    // Every token of the stream in order, comments left out, quoted strings as their text.
    void tokenizeStream(std::istream& is, QorVector<QorString>& tokens);

private:
    using TypeList = QorVector<std::shared_ptr<Type>>;
    using IdentifierList = QorVector<Identifier>;
    using QualifierList = QorVector<TypeQualifier>;
    using StopTokens = std::initializer_list<const char*>;

    // ---- tokens (IRParserTokens.cpp) ----
    // The next character; 0 at the end of the input, which a NUL character also marks.
    char getNextChar();
    // The next character without taking it; 0 at the end.
    char peekChar();
    void skipToEndOfLine();
    static bool isPunctuation(char c);
    static bool isWhitespace(char c);
    QorString doGetNextToken();
    QorString doGetNextDoubleQuotedStringToken();
    QorString getNextToken();
    // Makes `token` the next one read; an empty token is the end of the input and needs no
    // push-back.
    void pushBack(const QorString& token);
    // The empty token that marks the end of the input (an empty quoted string is a token).
    bool atEnd(const QorString& token) const { return token.empty() && !lastTokenQuoted_; }
    void expectToken(const QorString& expected);
    [[noreturn]] static void failExpecting(const QorString& expected, const QorString& found);
    // Numbers are read from the characters, past the token layer.
    char skipBlanksBeforeNumber();
    uint64_t readSize();
    int32_t readInt();
    float readFloat();
    [[noreturn]] void failNumber(const char* what, QorString text);
    // Counts one level of nesting for the life of the guard.
    class NestingGuard {
    public:
        explicit NestingGuard(IRParser& parser);
        ~NestingGuard() { --parser_.nesting_; }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;

    private:
        IRParser& parser_;
    };

    // ---- identifiers, qualifiers, types and constants (IRParserTokens.cpp) ----
    Identifier deserializeIdentifier();
    TypeQualifier deserializeQualifier();
    std::shared_ptr<Type> deserializeType();
    std::shared_ptr<Type> deserializeBoolTypes();
    std::shared_ptr<Type> deserializeIntTypes();
    std::shared_ptr<Type> deserializeFloatTypes();
    std::shared_ptr<Type> deserializeSampleOptionType();
    std::shared_ptr<ImageType> deserializeImageType();
    std::shared_ptr<StructType> deserializeStructType();
    std::shared_ptr<ConstantValue> deserializeConstant();
    std::shared_ptr<ConstantAtomicValue> deserializeConstantAtomic(const std::shared_ptr<AtomicType>& pType);
    std::shared_ptr<ConstantVectorValue> deserializeConstantVector(const std::shared_ptr<VectorType>& pType);
    std::shared_ptr<ConstantMatrixValue> deserializeConstantMatrix(const std::shared_ptr<MatrixType>& pType);
    std::shared_ptr<ConstantStringValue> deserializeConstantString();
    int32_t deserializeSampleOptionValue();
    std::shared_ptr<TypeValue> deserializeTypeValue();
    // A call of a function written further down refers to it by name until the functions are
    // read (resolveFunctionPointers).
    std::shared_ptr<FunctionPointerValue> deserializeFunctionPointer();
    void resolveFunctionPointers();

    // ---- modules, globals and functions (IRParser.cpp) ----
    void deserializeModuleTag();
    MetadataEntries deserializeMetadata();
    void deserializeTransformations();
    void deserializeGlobals();
    void deserializeFunctionDeclarations();
    void deserializeFunctionDeclaration();
    void deserializeFunctions();
    void deserializeFunction();
    QorString deserializeFunctionName();
    void deserializeParameterList(TypeList& types, IdentifierList& ids, QualifierList& qualifiers);
    void deserializeModuleEndTag();
    void cleanState();
    void cleanFunctionState();

    // ---- blocks (IRParserBlocks.cpp) ----
    std::shared_ptr<Block> deserializeAtLeastOneBlock(StopTokens stopTokens);
    std::shared_ptr<Block> deserializeBlock();
    std::shared_ptr<BasicBlock> deserializeBasicBlock();
    std::shared_ptr<BasicBlock> deserializeBasicBlockNaked(StopTokens stopTokens);
    std::shared_ptr<Block> deserializeIfBlock();
    std::shared_ptr<Block> deserializeForOrWhileLoopBlock();
    std::shared_ptr<Block> deserializeDoLoopBlock();
    std::shared_ptr<Block> deserializeSelectionBlock();
    using NameMultimap = std::multimap<QorString, QorString>;
    void memoizeInletsAndOutlets(NameMultimap& links, const QorString& blockName);
    std::shared_ptr<BasicBlockValue> deserializeBlockRef();
    void hookUpBlockRefs();
    void resolveInletsAndOutlets();

    // ---- instruction lines and phi edges (IRParserInstructions.cpp) ----
    void deserializeInstruction();
    static bool isVoidInstruction(const QorString& mnemonic);
    std::shared_ptr<Value> resolveValue(Identifier id);
    std::shared_ptr<PhiEdge> deserializePhiEdge();
    void resolvePhiEdges();

    // One module.
    std::istream* pInputStream_ = nullptr;
    std::shared_ptr<Module> pModule_;
    // One function (or declaration).
    std::shared_ptr<Function> pCurrentFunction_;
    std::shared_ptr<BasicBlock> pBasicBlockInConstruction_;
    // One module.
    QorString moduleName_;
    QorString nextToken_;
    bool hasNextToken_ = false;
    // Whether the pushed-back token was a quoted string (exempt from the comment test).
    bool nextTokenQuoted_ = false;
    // Whether the last token cut was a quoted string.
    bool lastTokenQuoted_ = false;
    // Set once the end of the input (or a NUL character) has been met; nothing is read after.
    bool inputEnded_ = false;
    int32_t nesting_ = 0;
    QorString transformationProfile_;
    // References to functions not read yet when the call was.
    QorVector<std::shared_ptr<FunctionPointerValue>> unresolvedFunctionPointers_;
    // One section: the module's name inside the globals, a function's name inside it.
    QorString currentScopeName_;
    // One function.
    std::map<QorString, std::shared_ptr<Type>> currentFunctionTypesByName_;
    QorVector<std::shared_ptr<BasicBlockValue>> currentFunctionBlockRefs_;
    std::map<QorString, std::shared_ptr<BasicBlock>> currentFunctionBasicBlocks_;
    NameMultimap currentFunctionInlets_;
    NameMultimap currentFunctionOutlets_;
    std::multimap<Identifier, std::shared_ptr<Value>> currentFunctionValues_;
    QorVector<std::shared_ptr<PhiEdge>> currentFunctionPhiEdges_;
    Module::Type moduleType_ = Module::ImagePerPixel;
};

}  // namespace Qor::Kernforge::ir
