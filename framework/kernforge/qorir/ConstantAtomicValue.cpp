/*
 * Builds scalar constants around an AtomicValue literal and registers them in their module. Every
 * creator goes through make, which draws an identifier, constructs the object and registers it;
 * the typed creators then add a range whose two ends are the value. Text and object graph output
 * are passed on to the literal.
 */
#include "framework/kernforge/qorir/ConstantAtomicValue.h"

#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

// Reads the type from the literal in the initializer list, so a null literal has to be ruled out
// before construction.
ConstantAtomicValue::ConstantAtomicValue(const Identifier& id, const std::shared_ptr<AtomicValue>& value,
                                         const std::shared_ptr<Module>& module)
    : ConstantValue(id, value->type(), module), pValue_(value) {}

// Uses the module without checking it, which is why each creator checks first. There is no lookup
// for an equal constant: asking twice for 3 constructs two objects.
std::shared_ptr<ConstantAtomicValue> ConstantAtomicValue::make(const char* suffix,
                                                               const std::shared_ptr<AtomicValue>& value,
                                                               const std::shared_ptr<Module>& module) {
    const Identifier id = module->generateIdentifier(QorString(GWIRConstants::constant_) + suffix);
    auto constant = adoptIRObject(QOR_NEW ConstantAtomicValue(id, value, module));
    constant->registerValueInModule(module);
    return constant;
}

std::shared_ptr<ConstantAtomicValue> ConstantAtomicValue::create(const std::shared_ptr<AtomicValue>& value,
                                                                 const std::shared_ptr<Module>& module) {
    // Both pointers are needed at once: the module for the identifier, the literal for its type.
    QOR_CHECK(value && module, "pValue && pContainingModule");
    return make(GWIRConstants::suffixAtomicValueId_, value, module);
}

std::shared_ptr<ConstantAtomicValue> ConstantAtomicValue::createBoolConstant(bool value,
                                                                             const std::shared_ptr<Module>& module) {
    QOR_CHECK(module, "pContainingModule");
    auto constant = make(GWIRConstants::suffixBoolValueId_, AtomicValue::createBool(value), module);
    // The range is a single point, so true gives a lower and an upper end of true.
    constant->setRange(BoolRange(value, value));
    return constant;
}

std::shared_ptr<ConstantAtomicValue> ConstantAtomicValue::createFloatConstant(float value,
                                                                              const std::shared_ptr<Module>& module) {
    QOR_CHECK(module, "pContainingModule");
    auto constant = make(GWIRConstants::suffixFloatValueId_, AtomicValue::createFloat(value), module);
    constant->setRange(FloatRange(value, value));
    return constant;
}

std::shared_ptr<ConstantAtomicValue> ConstantAtomicValue::createIntConstant(int32_t value,
                                                                            const std::shared_ptr<Module>& module) {
    QOR_CHECK(module, "pContainingModule");
    auto constant = make(GWIRConstants::suffixIntValueId_, AtomicValue::createInt(value), module);
    // For 7 the range runs from 7 to 7.
    constant->setRange(IntRange(value, value));
    return constant;
}

std::shared_ptr<ConstantAtomicValue> ConstantAtomicValue::createSampleOptionConstant(
    int32_t value, const std::shared_ptr<Module>& module) {
    QOR_CHECK(module, "pContainingModule");
    // Shares the name suffix and the IntRange with the int constants, so the literal, and the type
    // taken from it, is what tells the two apart.
    auto constant = make(GWIRConstants::suffixIntValueId_, AtomicValue::createSampleOption(value), module);
    constant->setRange(IntRange(value, value));
    return constant;
}

// The context stays unnamed because the literal is written without it.
void ConstantAtomicValue::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    pValue_->serialize(os, true);
}

int32_t ConstantAtomicValue::binaryClassId() const { return BinaryClassIds::CONSTANT_ATOMIC_VALUE; }

void ConstantAtomicValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    pValue_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
