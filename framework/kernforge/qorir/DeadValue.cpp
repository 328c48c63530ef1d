/*
 * Builds a placeholder value of a given type for a function and writes it out as its type alone.
 * Objects come from create, which constructs the value and then registers it in the function.
 */
#include "framework/kernforge/qorir/DeadValue.h"

#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

DeadValue::DeadValue(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Function>& function)
    : Value(id, std::move(type), function->parentModule()) {}

std::shared_ptr<DeadValue> DeadValue::create(std::shared_ptr<Type> type,
                                             const std::shared_ptr<Function>& containingFunction) {
    // Checked before construction, because the constructor reads the parent module through the
    // function pointer.
    QOR_CHECK(containingFunction, "pContainingFunction");
    QOR_CHECK(type, "pType");
    // Two dead values cannot be told apart by identifier; compare the objects instead.
    const Identifier id(GWIRConstants::deadValueName_, GWIRConstants::deadValueName_, -1);
    auto value = adoptIRObject(QOR_NEW DeadValue(id, std::move(type), containingFunction));
    value->registerValueInFunction(containingFunction);
    return value;
}

int32_t DeadValue::binaryClassId() const { return BinaryClassIds::DEAD_VALUE; }

void DeadValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    type()->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
