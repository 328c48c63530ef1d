// The value that travels on the value stacks of the kernel-language parsers and that the
// scanners fill: a token part (`lex`) and a construct part (`interm`). One record serves all
// four grammars; it is copied by value (strings copied, shared pointers shared).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/kernforge/common/TType.h"
#include "framework/kernforge/parse_tree/BasicOperator.h"
#include "framework/kernforge/parser/SourceLocation.h"

namespace Qor::Kernforge {

// Front-end records the grammar actions produce. They are complete where their owners define
// them; the parser only stores shared pointers to them.
class TSymbol;
class TFunction;
class ParseTreeNode;
class ParseTreeTyped;
class ParseTreeAggregate;
class ParserMetadataEntry;

struct semantic_type {
    // Filled by the scanner for each token.
    struct Lex {
        TSourceLoc line;                  // where the token was matched
        std::string text;                 // identifier, type name, field, string, "[" / "<:"
        float f = 0.0f;                   // float constant
        int i = 0;                        // int constant
        bool b = false;                   // bool constant
        std::shared_ptr<TSymbol> symbol;  // what the identifier names, if anything
    } lex;

    // Filled by the grammar actions.
    struct Interm {
        TSourceLoc line;
        BasicOperator op = EOpNull;  // a unary or assignment operator
        std::shared_ptr<ParseTreeNode> node;
        std::pair<std::shared_ptr<ParseTreeNode>, std::shared_ptr<ParseTreeNode>> branches;
        std::shared_ptr<ParseTreeTyped> typedNode;
        std::shared_ptr<ParseTreeAggregate> aggregate;
        std::shared_ptr<TFunction> function;
        TPublicType type;                         // a type with its qualifier
        TypeQualifier qualifier = EvqLocal;       // a parameter qualifier (in, out, inout)
        struct Param {
            std::string name;                     // empty for an unnamed parameter
            std::shared_ptr<TType> type;
        } param;                                  // one formal parameter
        std::shared_ptr<ParserMetadataEntry> metadataEntry;
        std::vector<std::shared_ptr<ParserMetadataEntry>> metadataEntries;
    } interm;
};

}  // namespace Qor::Kernforge
