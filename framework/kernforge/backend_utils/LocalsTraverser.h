// Collects the symbol nodes of a tree whose qualifier is one of up to four qualifiers, one per
// symbol id (the first node met keeps the entry), ordered by id. The traversal runs in the
// constructor; afterwards the object only holds the result.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"

namespace Qor::Kernforge {

class LocalsTraverser : public ParseTreeTraverser {
public:
    using SymbolMap = std::map<int32_t, std::shared_ptr<ParseTreeSymbol>>;

    LocalsTraverser(const ParseTreeNodePtr& root, TypeQualifier q1);
    LocalsTraverser(const ParseTreeNodePtr& root, TypeQualifier q1, TypeQualifier q2);
    LocalsTraverser(const ParseTreeNodePtr& root, TypeQualifier q1, TypeQualifier q2, TypeQualifier q3);
    ~LocalsTraverser() override = default;

    SymbolMap& locals() { return locals_; }

private:
    LocalsTraverser(const ParseTreeNodePtr& root, TypeQualifier q1, TypeQualifier q2, TypeQualifier q3,
                    TypeQualifier q4);
    static void visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser);

    SymbolMap locals_;
    TypeQualifier qualifiers_[4];
};

}  // namespace Qor::Kernforge
