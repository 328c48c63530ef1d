// A literal float matrix, held column by column: the outer index is the column, the inner one
// the row. Not an IR value: a constant matrix wraps it. Immutable once made.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "framework/kernforge/type/MatrixType.h"
#include "framework/kernforge/type/PersistableObject.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class SerializationContext;
}

namespace Qor::Kernforge::ir {

using MatrixColumns = QorVector<QorVector<float>>;

class MatrixValue final : public PersistableObject, public std::enable_shared_from_this<MatrixValue> {
public:
    // Column count from the list, row count from the first column. Refuses no columns
    // ("Column dimemsion must be > 0"), an empty first column ("rowCount > 0") and columns of
    // unequal length ("Row dimension in type and initializer vector inconsistent").
    static std::shared_ptr<MatrixValue> create(const MatrixColumns& columns);

    MatrixValue(const MatrixValue&) = default;
    MatrixValue& operator=(const MatrixValue&) = default;
    ~MatrixValue() = default;

    const MatrixColumns& elements() const { return elements_; }
    const std::shared_ptr<MatrixType>& type() const { return pType_; }
    // Both indices are checked.
    float element(uint64_t col, uint64_t row) const;

    // "const(" type ", (" columns "))", each column "(" values from the first row ")".
    void serialize(std::ostream& os, const std::shared_ptr<SerializationContext>& context) const;

    int32_t binaryClassId() const override;

protected:
    // Column count, row count, then the floats column by column; no type object.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    MatrixValue(std::shared_ptr<MatrixType> type, const MatrixColumns& columns);

    std::shared_ptr<MatrixType> pType_;
    MatrixColumns elements_;
};

std::ostream& operator<<(std::ostream& os, const MatrixValue& value);

}  // namespace Qor::Kernforge::ir
