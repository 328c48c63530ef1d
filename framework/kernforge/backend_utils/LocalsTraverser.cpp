/*
 * Gathers symbols by running the base traverser with a static callback that writes into the
 * object's own map. The shorter constructors repeat their last qualifier to fill all four slots,
 * which is harmless because matching stops at the first hit.
 */
#include "framework/kernforge/backend_utils/LocalsTraverser.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

LocalsTraverser::LocalsTraverser(const ParseTreeNodePtr& root, TypeQualifier q1)
    : LocalsTraverser(root, q1, q1, q1, q1) {}

LocalsTraverser::LocalsTraverser(const ParseTreeNodePtr& root, TypeQualifier q1, TypeQualifier q2)
    : LocalsTraverser(root, q1, q2, q2, q2) {}

LocalsTraverser::LocalsTraverser(const ParseTreeNodePtr& root, TypeQualifier q1, TypeQualifier q2,
                                 TypeQualifier q3)
    : LocalsTraverser(root, q1, q2, q3, q3) {}

LocalsTraverser::LocalsTraverser(const ParseTreeNodePtr& root, TypeQualifier q1, TypeQualifier q2,
                                 TypeQualifier q3, TypeQualifier q4)
    : qualifiers_{q1, q2, q3, q4} {
    // The callback must be set before the traversal starts. A null root is allowed and leaves the
    // map empty.
    visitSymbol = &LocalsTraverser::visitSymbolNode;
    if (root) root->traverse(this);
}

void LocalsTraverser::visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser) {
    // The callback is static and gets only the base traverser, so the cast recovers the object
    // that holds the qualifiers and the map.
    auto* self = dynamic_cast<LocalsTraverser*>(traverser);
    QOR_CHECK(self != nullptr, "pLT");
    const TypeQualifier q = symbol->getQualifier();
    for (TypeQualifier wanted : self->qualifiers_) {
        if (q == wanted) {
            self->locals_.emplace(symbol->getId(), symbol);
            return;
        }
    }
}

}  // namespace Qor::Kernforge
