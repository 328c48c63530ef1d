/*
 * Holds a text as a module-owned constant. Unlike the other constants it stores the text directly
 * instead of wrapping a literal object, so it writes its own text form and its own object graph
 * entry.
 */
#include "framework/kernforge/qorir/ConstantStringValue.h"

#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/StringType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

// With no literal to ask, the type is always a string type made here.
ConstantStringValue::ConstantStringValue(const Identifier& id, const QorString& text,
                                         const std::shared_ptr<Module>& module)
    : ConstantValue(id, StringType::create(), module), value_(text) {}

std::shared_ptr<ConstantStringValue> ConstantStringValue::create(const QorString& text,
                                                                 const std::shared_ptr<Module>& module) {
    QOR_CHECK(module, "pContainingModule");
    // Same root and suffix as the untyped atomic constants, so the name doesn't reveal which kind
    // a constant is.
    const Identifier id =
        module->generateIdentifier(QorString(GWIRConstants::constant_) + GWIRConstants::suffixAtomicValueId_);
    auto constant = adoptIRObject(QOR_NEW ConstantStringValue(id, text, module));
    constant->registerValueInModule(module);
    return constant;
}

void ConstantStringValue::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    // The quotes are added only on output; value_ holds the bare text.
    os << GWIRConstants::constTag_ << "(" << *type() << ", " << '"' << value_ << '"' << ")";
}

int32_t ConstantStringValue::binaryClassId() const { return BinaryClassIds::CONSTANT_STRING_VALUE; }

void ConstantStringValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeString(value_);
}

}  // namespace Qor::Kernforge::ir
