// A string constant of a module (metadata texts).
#pragma once

#include <memory>

#include "framework/kernforge/qorir/ConstantValue.h"

namespace Qor::Kernforge::ir {

class ConstantStringValue : public ConstantValue {
public:
    // Refuses an empty module ("pContainingModule"); keeps its own copy of the text. Named
    // "_constantAtomicValue"; no range.
    static std::shared_ptr<ConstantStringValue> create(const QorString& text, const std::shared_ptr<Module>& module);

    ConstantStringValue(const ConstantStringValue&) = default;
    ConstantStringValue& operator=(const ConstantStringValue&) = default;
    ~ConstantStringValue() override = default;

    // A copy of the text.
    QorString value() const { return value_; }

    // "const(string, \"" text "\")", the text unchanged.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    // The text.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    ConstantStringValue(const Identifier& id, const QorString& text, const std::shared_ptr<Module>& module);

    QorString value_;
};

}  // namespace Qor::Kernforge::ir
