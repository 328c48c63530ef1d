// Renames selected variables of a tree in place: every symbol node whose qualifier is in the
// qualifier set and whose name is in the name set gets the prefix before its name, a plain
// type (the old basic type with the new qualifier, as many components as the old type had,
// neither matrix, array nor image) and its id moved by the offset. The image arguments of
// pixelSize and pixelAspectRatio are left alone. The pass runs in the constructor.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class VariableModifier : public ParseTreeTraverser {
public:
    VariableModifier(const ParseTreeNodePtr& root, const std::set<TypeQualifier>& qualifiers,
                     const std::set<std::string>& names, TypeQualifier newQualifier, const std::string& prefix,
                     int32_t idOffset);
    ~VariableModifier() override = default;

private:
    static void visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser);
    static bool visitUnaryNode(bool visit, std::shared_ptr<ParseTreeUnary> node, ParseTreeTraverser* traverser);

    std::set<TypeQualifier> qualifiers_;
    const std::set<std::string>& names_;
    TypeQualifier newQualifier_;
    std::string prefix_;
    int32_t idOffset_;
};

// Runs a VariableModifier over root and returns root.
ParseTreeNodePtr modifyVariables(const ParseTreeNodePtr& root, const std::set<TypeQualifier>& qualifiers,
                                 const std::set<std::string>& names, TypeQualifier newQualifier,
                                 const std::string& prefix, int32_t idOffset);

}  // namespace Qor::Kernforge
