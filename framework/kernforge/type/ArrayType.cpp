/*
 * Creates, compares, prints and persists array types, each holding a shared element type and a
 * count. Printing, comparing and persisting all go on into the element, so an array of arrays is
 * handled level by level.
 */
#include "framework/kernforge/type/ArrayType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

std::shared_ptr<ArrayType> ArrayType::create(std::shared_ptr<Type> elementType, std::size_t count) {
    QOR_CHECK(elementType != nullptr, "Element type of array type must be non-NULL");
    // Dereferences the pointer, so the null check has to come first.
    QOR_CHECK(!elementType->isVoid(), "Cannot have an array of voids");
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) ArrayType(std::move(elementType), count));
}

int32_t ArrayType::binaryClassId() const { return BinaryClassIds::ARRAY_TYPE; }

void ArrayType::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    os << '[' << count_ << " x ";
    elementType_->serialize(os, context);
    os << ']';
}

bool ArrayType::operator==(const Type& other) const {
    if (!other.isArray()) return false;
    const auto* o = dynamic_cast<const ArrayType*>(&other);
    // Compares the elements by value, not by pointer: arrays built from two separate float types
    // are equal when their counts match.
    return o != nullptr && o->count_ == count_ && *elementType_ == *o->elementType_;
}

void ArrayType::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    // The graph holds the low 32 bits of the count.
    writer.writeInt(static_cast<int32_t>(static_cast<uint32_t>(count_)));
    elementType_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge
