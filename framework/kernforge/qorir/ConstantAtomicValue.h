// A scalar constant of a module: a bool, float, int or sample-option literal as an operand. The
// typed creators give the constant the point range of its value.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/AtomicValue.h"
#include "framework/kernforge/qorir/ConstantValue.h"

namespace Qor::Kernforge::ir {

class ConstantAtomicValue : public ConstantValue {
public:
    // Wraps the literal; the range stays unset ("pValue && pContainingModule").
    static std::shared_ptr<ConstantAtomicValue> create(const std::shared_ptr<AtomicValue>& value,
                                                       const std::shared_ptr<Module>& module);
    // Each refuses an empty module ("pContainingModule") and names the constant
    // "_constantBool", "_constantFloat" or "_constantInt" (the sample option too).
    static std::shared_ptr<ConstantAtomicValue> createBoolConstant(bool value, const std::shared_ptr<Module>& module);
    static std::shared_ptr<ConstantAtomicValue> createFloatConstant(float value, const std::shared_ptr<Module>& module);
    static std::shared_ptr<ConstantAtomicValue> createIntConstant(int32_t value, const std::shared_ptr<Module>& module);
    static std::shared_ptr<ConstantAtomicValue> createSampleOptionConstant(int32_t value,
                                                                           const std::shared_ptr<Module>& module);

    ConstantAtomicValue(const ConstantAtomicValue&) = default;
    ConstantAtomicValue& operator=(const ConstantAtomicValue&) = default;
    ~ConstantAtomicValue() override = default;

    // The literal, shared.
    std::shared_ptr<AtomicValue> value() const { return pValue_; }

    // "const(" type ", " literal ")".
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    // The literal object.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    ConstantAtomicValue(const Identifier& id, const std::shared_ptr<AtomicValue>& value,
                        const std::shared_ptr<Module>& module);
    static std::shared_ptr<ConstantAtomicValue> make(const char* suffix, const std::shared_ptr<AtomicValue>& value,
                                                     const std::shared_ptr<Module>& module);

    std::shared_ptr<AtomicValue> pValue_;
};

}  // namespace Qor::Kernforge::ir
