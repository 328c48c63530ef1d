/*
 * Creates, compares, prints and persists float matrix types from two counts. The element, row and
 * column types are not stored but built anew on each call, so callers should compare them by
 * value, not by pointer.
 */
#include "framework/kernforge/type/MatrixType.h"

#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/TypeConstants.h"
#include "framework/kernforge/type/VectorType.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

std::shared_ptr<MatrixType> MatrixType::create(std::size_t columnCount, std::size_t rowCount) {
    QOR_CHECK(columnCount > 0, "columnCount > 0");
    QOR_CHECK(rowCount > 0, "rowCount > 0");
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) MatrixType(columnCount, rowCount));
}

std::shared_ptr<AtomicType> MatrixType::elementType() const {
    return AtomicType::create(AtomicType::Float);
}

// A row has one element per column: with 3 columns and 2 rows, rowType has 3 elements and
// columnType has 2.
std::shared_ptr<VectorType> MatrixType::rowType() const {
    return VectorType::create(AtomicType::Float, columnCount_);
}

std::shared_ptr<VectorType> MatrixType::columnType() const {
    return VectorType::create(AtomicType::Float, rowCount_);
}

int32_t MatrixType::binaryClassId() const { return BinaryClassIds::MATRIX_TYPE; }

void MatrixType::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    // Columns come first: 3 columns and 2 rows print as the float word followed by "-3-2".
    os << TypeConstants::floatTypeString_ << '-' << columnCount_ << '-' << rowCount_;
}

bool MatrixType::operator==(const Type& other) const {
    if (!other.isMatrix()) return false;
    const auto* o = dynamic_cast<const MatrixType*>(&other);
    return o != nullptr && o->columnCount_ == columnCount_ && o->rowCount_ == rowCount_;
}

void MatrixType::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    // The two ints carry no label, so their order, columns and then rows, is part of the format.
    writer.writeInt(static_cast<int32_t>(static_cast<uint32_t>(columnCount_)));
    writer.writeInt(static_cast<int32_t>(static_cast<uint32_t>(rowCount_)));
}

}  // namespace Qor::Kernforge
