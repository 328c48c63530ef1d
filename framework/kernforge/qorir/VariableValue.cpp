#include "framework/kernforge/qorir/VariableValue.h"

#include "framework/kernforge/qorir/ConstantValue.h"
#include "framework/kernforge/qorir/Function.h"
#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Module.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

namespace {
QorString loadedNameOf(const QorString& name, VariableValue::VariableMutability mutability) {
    if (mutability == VariableValue::ReadWrite || mutability == VariableValue::Write)
        return QorString(GWIRConstants::loadedPrefix_) + name;
    return QorString();
}
}  // namespace

VariableValue::VariableValue(const Identifier& id, int32_t parseTreeId, std::shared_ptr<Type> type,
                             TypeQualifier qualifier, VariableMutability mutability, const QorString& loadedName,
                             const std::shared_ptr<Function>& function, const std::shared_ptr<Module>& module,
                             const MetadataEntries& metadata)
    : Value(id, std::move(type), module),
      pParentFunction_(function),
      loadedName_(loadedName),
      mutability_(mutability),
      parseTreeId_(parseTreeId),
      qualifier_(qualifier),
      metadata_(metadata) {}

std::shared_ptr<VariableValue> VariableValue::createArgumentOrLocal(const QorString& name, int32_t parseTreeId,
                                                                    std::shared_ptr<Type> type,
                                                                    VariableMutability mutability,
                                                                    const std::shared_ptr<Function>& function) {
    QOR_CHECK(type && function, "pVarType && pFunction");
    const Identifier id = function->generateIdentifier(name, false, false);
    auto variable = adoptIRObject(QOR_NEW VariableValue(id, parseTreeId, std::move(type), EvqLocal, mutability,
                                                        loadedNameOf(name, mutability), function,
                                                        function->parentModule(), MetadataEntries()));
    variable->registerValueInFunction(function);
    return variable;
}

std::shared_ptr<VariableValue> VariableValue::createGlobal(const QorString& name, int32_t parseTreeId,
                                                           std::shared_ptr<Type> type, TypeQualifier qualifier,
                                                           VariableMutability mutability,
                                                           const std::shared_ptr<Module>& module,
                                                           const MetadataEntries& metadata) {
    QOR_CHECK(type && module, "pVarType && pModule");
    const Identifier id = module->generateIdentifier(name);
    auto variable = adoptIRObject(QOR_NEW VariableValue(id, parseTreeId, std::move(type), qualifier, mutability,
                                                        loadedNameOf(name, mutability), nullptr, module, metadata));
    variable->registerValueInModule(module);
    return variable;
}

const QorString& VariableValue::loadedNameOfMutableVariable() const {
    QOR_CHECK(mutability_ != VariableValue::Read, "mutability_ != VariableValue::Read");
    return loadedName_;
}

std::shared_ptr<Type> VariableValue::loadedTypeOfMutableVariable() const {
    QOR_CHECK(mutability_ != VariableValue::Read, "mutability_ != VariableValue::Read");
    return type();
}

void VariableValue::calculateEffectiveOperandVector(ValueVector& operands) { operands.clear(); }

void VariableValue::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    id().serialize(os, context);
}

int32_t VariableValue::binaryClassId() const { return BinaryClassIds::VARIABLE_VALUE; }

void VariableValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    id().persistValueObjectToObjectGraphWriter(writer);
    type()->persistToObjectGraphWriter(writer);
    writer.writeEnum(qualifier_);
    writer.writeEnum(mutability_);
    writer.writeInt(parseTreeId_);
    writer.writeString(loadedName_);
    writer.writeInt(static_cast<int32_t>(metadata_.size()));
    for (const auto& entry : metadata_) entry.persistValueObjectToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
