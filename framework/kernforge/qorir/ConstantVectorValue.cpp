/*
 * Wraps a vector literal as a module-owned operand and derives its range component by component.
 * create registers the constant first and then picks the range class from the element type; both
 * forms of output are left to the literal.
 */
#include "framework/kernforge/qorir/ConstantVectorValue.h"

#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

// Dereferences the literal for its type, so it relies on the null check in create.
ConstantVectorValue::ConstantVectorValue(const Identifier& id, const std::shared_ptr<VectorValue>& value,
                                         const std::shared_ptr<Module>& module)
    : ConstantValue(id, value->type(), module), pValue_(value) {}

std::shared_ptr<ConstantVectorValue> ConstantVectorValue::create(const std::shared_ptr<VectorValue>& value,
                                                                 const std::shared_ptr<Module>& module) {
    QOR_CHECK(value && module, "pValue && pContainingModule");
    const Identifier id = module->generateIdentifier(GWIRConstants::anonConstantVectorIdRoot_);
    auto constant = adoptIRObject(QOR_NEW ConstantVectorValue(id, value, module));
    constant->registerValueInModule(module);

    const auto& type = value->type();
    // The count comes from the type, so the literal needs at least that many elements.
    const std::size_t n = type->vectorDim();
    const auto& element = type->elementType();
    // A pair of bounds exists for each supported element type, but only the pair that fits the
    // element type is filled and used.
    QorVector<bool> boolMin(n), boolMax(n);
    QorVector<float> floatMin(n), floatMax(n);
    QorVector<int32_t> intMin(n), intMax(n);
    // Lower and upper bound get the same number: the int vector (2, 5) ends with intMin and intMax
    // both holding 2, 5, a range that admits just that vector.
    for (std::size_t i = 0; i < n; ++i) {
        const auto& literal = value->elements()[i];
        if (element->isAtomicBool()) {
            boolMin[i] = boolMax[i] = literal->getBool();
        } else if (element->isAtomicFloat()) {
            floatMin[i] = floatMax[i] = literal->getFloat();
        } else if (element->isAtomicInt()) {
            intMin[i] = intMax[i] = literal->getInt();
        } else {
            // Reached at the first component when the element type is none of the three.
            QOR_THROW("false");
        }
    }
    // The last branch can assume int, because the loop has already thrown for other element types
    // once there is a component.
    if (element->isAtomicBool())
        constant->setRange(BoolVectorRange(boolMin, boolMax));
    else if (element->isAtomicFloat())
        constant->setRange(FloatVectorRange(floatMin, floatMax));
    else
        constant->setRange(IntVectorRange(intMin, intMax));
    return constant;
}

void ConstantVectorValue::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    pValue_->serialize(os, context);
}

int32_t ConstantVectorValue::binaryClassId() const { return BinaryClassIds::CONSTANT_VECTOR_VALUE; }

void ConstantVectorValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    pValue_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
