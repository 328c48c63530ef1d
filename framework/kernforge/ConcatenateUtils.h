// Small parse-tree traversers of kernel concatenation and of the GLSL outputs rewrite. Each one
// walks its tree in its constructor; afterwards it only answers what it met.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/parse_tree/ParseTreeNode.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

// The largest symbol id of a tree (0 when none is larger), and for each of the given names the
// id of the first symbol met with that name and the given qualifier (pre-order, left to right).
class VariableIdTraverser : public ParseTreeTraverser {
public:
    explicit VariableIdTraverser(const ParseTreeNodePtr& root) : VariableIdTraverser(root, {}, EvqLocal) {}
    VariableIdTraverser(const ParseTreeNodePtr& root, std::set<std::string> names, TypeQualifier qualifier)
        : names_(std::move(names)), qualifier_(qualifier) {
        visitSymbol = &VariableIdTraverser::visitSymbolNode;
        if (root) root->traverse(this);
    }
    ~VariableIdTraverser() override = default;

    // The largest symbol id met, at least 0.
    int32_t get() const { return variableId_; }
    int32_t variableId() const { return variableId_; }
    // Name to id of the listed names met on a symbol of the qualifier.
    const std::map<std::string, int32_t>& ids() const { return ids_; }

private:
    static void visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser) {
        auto* self = dynamic_cast<VariableIdTraverser*>(traverser);
        QOR_CHECK(self != nullptr, "pVIT");
        if (symbol->getId() > self->variableId_) self->variableId_ = symbol->getId();
        if (symbol->getQualifier() == self->qualifier_ && self->names_.count(symbol->getName()))
            self->ids_.emplace(symbol->getName(), symbol->getId());
    }

    int32_t variableId_ = 0;
    std::set<std::string> names_;
    TypeQualifier qualifier_;
    std::map<std::string, int32_t> ids_;
};

}  // namespace Qor::Kernforge
