// Base of the module-owned constants that make literals usable as operands. A constant reads
// nothing (its effective operands are none) and is named in its module's scope.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/Value.h"

namespace Qor::Kernforge::ir {

class ConstantValue : public Value {
public:
    ~ConstantValue() override = default;

    // Empties the vector.
    void calculateEffectiveOperandVector(ValueVector& operands) override;

protected:
    ConstantValue(const Identifier& id, std::shared_ptr<Type> type, const std::shared_ptr<Module>& module)
        : Value(id, std::move(type), module) {}
    ConstantValue(const ConstantValue&) = default;
    ConstantValue& operator=(const ConstantValue&) = default;
};

}  // namespace Qor::Kernforge::ir
