// A type used as an operand (the storage type of "allocNonSSA"). The type it stands for is the
// value's own type.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class TypeValue : public Value {
public:
    // Refuses an empty function ("pContainingFunction"), then an empty type ("pType"). Named
    // "_anonTypeValue" in the function's scope, neither versioned nor unique.
    static std::shared_ptr<TypeValue> create(std::shared_ptr<Type> type, const std::shared_ptr<Function>& function);

    TypeValue(const TypeValue&) = default;
    TypeValue& operator=(const TypeValue&) = default;
    ~TypeValue() override = default;

    const std::shared_ptr<Type>& targetType() const { return type(); }
    // Throws std::bad_weak_ptr once the function is gone.
    std::shared_ptr<Function> containingFunction() const;

    // Empties the vector: a type value reads nothing.
    void calculateEffectiveOperandVector(ValueVector& operands) override;
    // "type(" type ")".
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    // The type object.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    TypeValue(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Module>& module,
              const std::shared_ptr<Function>& function);

    std::weak_ptr<Function> pContainingFunction_;
};

}  // namespace Qor::Kernforge::ir
