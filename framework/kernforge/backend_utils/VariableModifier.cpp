/*
 * Rewrites matching symbol nodes during one traversal started by the constructor. The callbacks
 * are static and reach the settings through the traverser argument, which must therefore be a
 * VariableModifier.
 */
#include "framework/kernforge/backend_utils/VariableModifier.h"

#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

VariableModifier::VariableModifier(const ParseTreeNodePtr& root, const std::set<TypeQualifier>& qualifiers,
                                   const std::set<std::string>& names, TypeQualifier newQualifier,
                                   const std::string& prefix, int32_t idOffset)
    : qualifiers_(qualifiers), names_(names), newQualifier_(newQualifier), prefix_(prefix), idOffset_(idOffset) {
    visitSymbol = &VariableModifier::visitSymbolNode;
    visitUnary = &VariableModifier::visitUnaryNode;
    if (root) root->traverse(this);
    // `names_` refers to the caller's set and may dangle after construction. With no qualifiers
    // left, visitSymbolNode returns before it reads the names.
    qualifiers_.clear();
}

void VariableModifier::visitSymbolNode(std::shared_ptr<ParseTreeSymbol> symbol, ParseTreeTraverser* traverser) {
    auto* self = dynamic_cast<VariableModifier*>(traverser);
    QOR_CHECK(self != nullptr, "pVM");
    if (self->qualifiers_.count(symbol->getQualifier()) == 0) return;
    if (self->names_.count(symbol->getName()) == 0) return;
    // The old type is copied first because its basic type and size are needed to build the
    // replacement.
    const TType old = symbol->getType();
    symbol->setName(self->prefix_ + symbol->getName());
    symbol->setType(TType(old.getBasicType(), self->newQualifier_, old.getInstanceSize(), false, false));
    // Added as unsigned so that an overflowing id wraps instead of being undefined signed
    // overflow.
    symbol->setId(int32_t(uint32_t(symbol->getId()) + uint32_t(self->idOffset_)));
}

bool VariableModifier::visitUnaryNode(bool, std::shared_ptr<ParseTreeUnary> node, ParseTreeTraverser* traverser) {
    QOR_CHECK(dynamic_cast<VariableModifier*>(traverser) != nullptr, "pVM");
    const BasicOperator op = node->getOp();
    // False for these two operators keeps the traversal away from their operand, so the image
    // symbol is not renamed.
    return op != EOpPixelExtent && op != EOpPixelAspectRatio;
}

ParseTreeNodePtr modifyVariables(const ParseTreeNodePtr& root, const std::set<TypeQualifier>& qualifiers,
                                 const std::set<std::string>& names, TypeQualifier newQualifier,
                                 const std::string& prefix, int32_t idOffset) {
    VariableModifier modifier(root, qualifiers, names, newQualifier, prefix, idOffset);
    return root;
}

}  // namespace Qor::Kernforge
