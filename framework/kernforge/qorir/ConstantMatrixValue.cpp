/*
 * Makes a matrix literal usable as a module-owned operand. create checks its inputs, names and
 * registers the constant, then sets its range; both forms of output go straight to the literal.
 */
#include "framework/kernforge/qorir/ConstantMatrixValue.h"

#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

// The type comes in separately, and nothing here compares it with the literal; create passes the
// literal's own type.
ConstantMatrixValue::ConstantMatrixValue(const std::shared_ptr<MatrixValue>& value, const Identifier& id,
                                         std::shared_ptr<Type> type, const std::shared_ptr<Module>& module)
    : ConstantValue(id, std::move(type), module), pValue_(value) {}

std::shared_ptr<ConstantMatrixValue> ConstantMatrixValue::create(const std::shared_ptr<MatrixValue>& value,
                                                                 const std::shared_ptr<Module>& module) {
    // Must come first, since the next steps dereference both pointers.
    QOR_CHECK(value && module, "pValue && pContainingModule");
    const Identifier id = module->generateIdentifier(GWIRConstants::anonConstantVectorIdRoot_);
    auto constant = adoptIRObject(QOR_NEW ConstantMatrixValue(value, id, value->type(), module));
    constant->registerValueInModule(module);
    // The range is built from the whole literal, without a walk over its components as for vector
    // constants.
    constant->setRange(Range(value));
    return constant;
}

void ConstantMatrixValue::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    pValue_->serialize(os, context);
}

int32_t ConstantMatrixValue::binaryClassId() const { return BinaryClassIds::CONSTANT_MATRIX_VALUE; }

void ConstantMatrixValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    pValue_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
