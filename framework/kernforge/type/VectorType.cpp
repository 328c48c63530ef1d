#include "framework/kernforge/type/VectorType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

std::shared_ptr<VectorType> VectorType::create(std::shared_ptr<AtomicType> elementType,
                                               std::size_t dimension) {
    QOR_CHECK(dimension > 0, "Vector dimension must be > 0");
    // A vector without element could neither print nor compare.
    QOR_CHECK(elementType != nullptr, "Element type of vector type must be non-NULL");
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) VectorType(std::move(elementType), dimension));
}

std::shared_ptr<VectorType> VectorType::create(AtomicType::PrimitiveType kind, std::size_t dimension) {
    return create(AtomicType::create(kind), dimension);
}

int32_t VectorType::binaryClassId() const { return BinaryClassIds::VECTOR_TYPE; }

void VectorType::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    elementType_->serialize(os, context);
    os << '-' << dimension_;
}

bool VectorType::operator==(const Type& other) const {
    if (!other.isVector()) return false;
    const auto* o = dynamic_cast<const VectorType*>(&other);
    if (o == nullptr || o->dimension_ != dimension_) return false;
    // Both as Type, so the comparison is the one virtual operator, not it and its reversed form.
    const Type& mine = *elementType_;
    const Type& theirs = *o->elementType_;
    return mine == theirs;
}

void VectorType::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeInt(static_cast<int32_t>(static_cast<uint32_t>(dimension_)));
    elementType_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge
