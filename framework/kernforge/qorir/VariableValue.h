// A named storage location: an argument or local of a function, or a global of a module.
// Instructions read and write it through the load and store instructions; a variable is never
// an SSA value itself. A mutable variable is loaded under the name "_LD_" + its name.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/kernforge/common/TypeQualifier.h"
#include "framework/kernforge/qorir/MetadataEntry.h"
#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class Utils;

class VariableValue : public Value {
public:
    enum VariableMutability : int32_t { Read = 0, ReadWrite = 1, Write = 2 };

    // A local or argument of the function: qualifier EvqLocal, no metadata, named in the
    // function's scope (unversioned, not unique). Refuses an empty type or function
    // ("pVarType && pFunction").
    static std::shared_ptr<VariableValue> createArgumentOrLocal(const QorString& name, int32_t parseTreeId,
                                                                std::shared_ptr<Type> type,
                                                                VariableMutability mutability,
                                                                const std::shared_ptr<Function>& function);
    // A global of the module, registered in it; adding it to the module's globals is the
    // caller's step. Refuses an empty type or module ("pVarType && pModule").
    static std::shared_ptr<VariableValue> createGlobal(const QorString& name, int32_t parseTreeId,
                                                       std::shared_ptr<Type> type, TypeQualifier qualifier,
                                                       VariableMutability mutability,
                                                       const std::shared_ptr<Module>& module,
                                                       const MetadataEntries& metadata);

    VariableValue(const VariableValue&) = default;
    VariableValue& operator=(const VariableValue&) = default;
    ~VariableValue() override = default;

    VariableMutability mutability() const { return mutability_; }
    int32_t parseTreeId() const { return parseTreeId_; }
    TypeQualifier qualifier() const { return qualifier_; }
    const MetadataEntries& metadata() const { return metadata_; }
    // Empty for a global and once the function is gone.
    std::shared_ptr<Function> parentFunction() const { return pParentFunction_.lock(); }
    // Both refuse a Read variable ("mutability_ != VariableValue::Read").
    const QorString& loadedNameOfMutableVariable() const;
    std::shared_ptr<Type> loadedTypeOfMutableVariable() const;

    // Empties the vector: a variable reads nothing.
    void calculateEffectiveOperandVector(ValueVector& operands) override;
    // The identifier.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    // Identifier, type object, qualifier, mutability, parse-tree id, loaded name, then the
    // metadata count and entries.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    friend class Utils;

    VariableValue(const Identifier& id, int32_t parseTreeId, std::shared_ptr<Type> type, TypeQualifier qualifier,
                  VariableMutability mutability, const QorString& loadedName,
                  const std::shared_ptr<Function>& function, const std::shared_ptr<Module>& module,
                  const MetadataEntries& metadata);

    std::weak_ptr<Function> pParentFunction_;
    QorString loadedName_;
    VariableMutability mutability_;
    int32_t parseTreeId_;
    TypeQualifier qualifier_;
    MetadataEntries metadata_;
};

}  // namespace Qor::Kernforge::ir
