// Float matrices of a column count and a row count. The element is always float.
#pragma once

#include <cstddef>

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

class AtomicType;
class VectorType;

class MatrixType : public Type {
public:
    // Refused for 0 columns ("columnCount > 0"), then for 0 rows ("rowCount > 0").
    static std::shared_ptr<MatrixType> create(std::size_t columnCount, std::size_t rowCount);

    MatrixType(const MatrixType&) = default;
    MatrixType& operator=(const MatrixType&) = default;
    ~MatrixType() override = default;

    std::size_t columnDim() const { return columnCount_; }
    std::size_t rowDim() const { return rowCount_; }
    // A new float type.
    std::shared_ptr<AtomicType> elementType() const;
    // One row: a new float vector of column-count elements.
    std::shared_ptr<VectorType> rowType() const;
    // One column: a new float vector of row-count elements.
    std::shared_ptr<VectorType> columnType() const;

    int32_t binaryClassId() const override;
    bool isMatrix() const override { return true; }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    MatrixType(std::size_t columnCount, std::size_t rowCount)
        : columnCount_(columnCount), rowCount_(rowCount) {}
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    uint64_t columnCount_;
    uint64_t rowCount_;
};

}  // namespace Qor::Kernforge
