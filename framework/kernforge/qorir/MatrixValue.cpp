/*
 * Keeps a matrix type beside its column lists and makes sure the two agree before an object
 * exists. Callers go through create, which derives the type from the lists; the private
 * constructor then compares every column with that type. Text output, binary output and element
 * access all rely on that agreement.
 */
#include "framework/kernforge/qorir/MatrixValue.h"

#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

MatrixValue::MatrixValue(std::shared_ptr<MatrixType> type, const MatrixColumns& columns)
    : pType_(std::move(type)), elements_(columns) {
    QOR_CHECK(pType_->columnDim() > 0, "Column dimension must be > 0");
    QOR_CHECK(pType_->rowDim() > 0, "Row dimension must be > 0");
    QOR_CHECK(elements_.size() == pType_->columnDim(), "Column dimension in type and initializer vector inconsistent");
    // Needed because create measures the first column alone: {{1, 2, 3}, {4, 5}} gives a type of 2
    // columns by 3 rows and is refused here at the second column.
    for (const auto& column : elements_)
        QOR_CHECK(column.size() == pType_->rowDim(), "Row dimension in type and initializer vector inconsistent");
}

std::shared_ptr<MatrixValue> MatrixValue::create(const MatrixColumns& columns) {
    // Must come before the next line, which reads columns[0].
    QOR_CHECK(!columns.empty(), "Column dimemsion must be > 0");
    auto type = MatrixType::create(columns.size(), columns[0].size());
    return adoptIRObject(QOR_NEW MatrixValue(std::move(type), columns));
}

float MatrixValue::element(uint64_t col, uint64_t row) const {
    QOR_CHECK(pType_ && (col < pType_->columnDim()) && (row < pType_->rowDim()),
              "pType_ && (col < pType_->columnDim()) && (row < pType_->rowDim())");
    // The column comes first: with {{1, 2, 3}, {4, 5, 6}}, element(1, 0) is 4.
    return elements_[col][row];
}

void MatrixValue::serialize(std::ostream& os, const std::shared_ptr<SerializationContext>&) const {
    os << GWIRConstants::constTag_ << "(" << *pType_ << ", (";
    for (std::size_t c = 0; c < elements_.size(); ++c) {
        if (c > 0) os << ", ";
        os << "(";
        for (std::size_t r = 0; r < elements_[c].size(); ++r) {
            if (r > 0) os << ", ";
            os << Utils::prepareFloatForPrinting(elements_[c][r]);
        }
        os << ")";
    }
    os << "))";
}

std::ostream& operator<<(std::ostream& os, const MatrixValue& value) {
    value.serialize(os, nullptr);
    return os;
}

int32_t MatrixValue::binaryClassId() const { return BinaryClassIds::MATRIX_VALUE; }

// The counts come first so that a reader can split the flat run of floats: a matrix of 2 columns
// and 3 rows gives 2, 3 and six floats. No length per column is needed, since the constructor made
// them equal.
void MatrixValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeInt(static_cast<int32_t>(pType_->columnDim()));
    writer.writeInt(static_cast<int32_t>(pType_->rowDim()));
    for (const auto& column : elements_)
        for (float v : column) writer.writeFloat(v);
}

}  // namespace Qor::Kernforge::ir
