// A vector constant of a module: a vector literal as an operand, with the point range of its
// components.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/ConstantValue.h"
#include "framework/kernforge/qorir/VectorValue.h"

namespace Qor::Kernforge::ir {

class ConstantVectorValue : public ConstantValue {
public:
    // Refuses an empty literal or module ("pValue && pContainingModule"). Named
    // "_anonConstantVec"; registered before its range is made, which refuses a vector of
    // sample options ("false") and leaves that constant registered.
    static std::shared_ptr<ConstantVectorValue> create(const std::shared_ptr<VectorValue>& value,
                                                       const std::shared_ptr<Module>& module);

    ConstantVectorValue(const ConstantVectorValue&) = default;
    ConstantVectorValue& operator=(const ConstantVectorValue&) = default;
    ~ConstantVectorValue() override = default;

    std::shared_ptr<VectorValue> value() const { return pValue_; }

    // The literal's text.
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    // The literal object.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    ConstantVectorValue(const Identifier& id, const std::shared_ptr<VectorValue>& value,
                        const std::shared_ptr<Module>& module);

    std::shared_ptr<VectorValue> pValue_;
};

}  // namespace Qor::Kernforge::ir
