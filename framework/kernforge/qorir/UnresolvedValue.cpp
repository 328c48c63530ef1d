/*
 * Creates and writes placeholders that stand for a name until its definition is found. Both ways
 * of creating one end in the overload that takes an identifier, which ties the placeholder to a
 * function and its module only when a function is given.
 */
#include "framework/kernforge/qorir/UnresolvedValue.h"

#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/utils/SerializationContext.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

UnresolvedValue::UnresolvedValue(const Identifier& id, std::shared_ptr<Type> type,
                                 const std::shared_ptr<Function>& function, const std::shared_ptr<Module>& module)
    : Value(id, std::move(type), module), pContainingFunction_(function) {}

std::shared_ptr<UnresolvedValue> UnresolvedValue::create(const QorString& baseName, std::shared_ptr<Type> type,
                                                         const std::shared_ptr<Function>& function) {
    // All checks come before generateIdentifier, so a refused call enters no name in the
    // function's scope.
    QOR_CHECK(type, "pType");
    QOR_CHECK(baseName != "", "baseName != \"\"");
    QOR_CHECK(function, "pFunction");
    // Asking twice for the same base name gives the same unversioned identifier, so several
    // placeholders can stand for one variable.
    return create(function->generateIdentifier(baseName, false, false), std::move(type), function);
}

std::shared_ptr<UnresolvedValue> UnresolvedValue::create(const Identifier& id, std::shared_ptr<Type> type,
                                                         const std::shared_ptr<Function>& function) {
    // Checked again because this overload can also be called directly.
    QOR_CHECK(type, "pType");
    // The module is derived from the function, so the two cannot disagree.
    std::shared_ptr<Module> module = function ? function->parentModule() : nullptr;
    auto value = adoptIRObject(QOR_NEW UnresolvedValue(id, std::move(type), function, module));
    if (function) value->registerValueInFunction(function);
    return value;
}

void UnresolvedValue::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    // Without a context or without the flag, a placeholder is written exactly like a plain
    // identifier and cannot be recognized in the text.
    const bool wrapped = context && context->isFlagSet(1);
    if (wrapped) os << GWIRConstants::unresolvedTag_ << "(";
    id().serialize(os, context);
    if (wrapped) os << ")";
}

int32_t UnresolvedValue::binaryClassId() const { return BinaryClassIds::UNRESOLVED_VALUE; }

void UnresolvedValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    // The identifier is written because the name is what a placeholder is resolved by; the
    // containing function is not part of the output.
    id().persistValueObjectToObjectGraphWriter(writer);
    type()->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
