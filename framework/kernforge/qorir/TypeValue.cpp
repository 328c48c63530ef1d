/*
 * Wraps a type as a value of a function so that it can stand among operands. Creation checks its
 * inputs, takes a name from the function, and then registers the finished object with it.
 */
#include "framework/kernforge/qorir/TypeValue.h"

#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

TypeValue::TypeValue(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Module>& module,
                     const std::shared_ptr<Function>& function)
    : Value(id, std::move(type), module), pContainingFunction_(function) {}

std::shared_ptr<TypeValue> TypeValue::create(std::shared_ptr<Type> type, const std::shared_ptr<Function>& function) {
    QOR_CHECK(function, "pContainingFunction");
    QOR_CHECK(type, "pType");
    // With both flags false, repeated calls give the same name and no version, so type values of
    // one function cannot be told apart by identifier.
    const Identifier id = function->generateIdentifier(GWIRConstants::anonTypeValueIdRoot_, false, false);
    auto value = adoptIRObject(QOR_NEW TypeValue(id, std::move(type), function->parentModule(), function));
    // Registration needs the shared pointer, so it has to follow adoptIRObject.
    value->registerValueInFunction(function);
    return value;
}

std::shared_ptr<Function> TypeValue::containingFunction() const {
    return std::shared_ptr<Function>(pContainingFunction_);
}

void TypeValue::calculateEffectiveOperandVector(ValueVector& operands) { operands.clear(); }

void TypeValue::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    os << GWIRConstants::typeTag_ << "(" << *type() << ")";
}

int32_t TypeValue::binaryClassId() const { return BinaryClassIds::TYPE_VALUE; }

// Only the type is written, not the identifier, which is the same fixed name for each type value.
void TypeValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    type()->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
