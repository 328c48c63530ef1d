// A matrix constant of a module: a matrix literal as an operand, with the literal's point
// range. It has no text of its own: it writes its literal.
#pragma once

#include <memory>

#include "framework/kernforge/qorir/ConstantValue.h"
#include "framework/kernforge/qorir/MatrixValue.h"

namespace Qor::Kernforge::ir {

class ConstantMatrixValue : public ConstantValue {
public:
    // Refuses an empty literal or module ("pValue && pContainingModule"). Named
    // "_anonConstantVec" like the vector constants; every call makes a new constant.
    static std::shared_ptr<ConstantMatrixValue> create(const std::shared_ptr<MatrixValue>& value,
                                                       const std::shared_ptr<Module>& module);

    ConstantMatrixValue(const ConstantMatrixValue&) = default;
    ConstantMatrixValue& operator=(const ConstantMatrixValue&) = default;
    ~ConstantMatrixValue() override = default;

    std::shared_ptr<MatrixValue> value() const { return pValue_; }

    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    int32_t binaryClassId() const override;

protected:
    ConstantMatrixValue(const std::shared_ptr<MatrixValue>& value, const Identifier& id,
                        std::shared_ptr<Type> type, const std::shared_ptr<Module>& module);
    // The literal object only.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    std::shared_ptr<MatrixValue> pValue_;
};

}  // namespace Qor::Kernforge::ir
