#include "framework/kernforge/type/StructType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

std::shared_ptr<StructType> StructType::create(const Fields& fields) {
    QOR_CHECK(!fields.empty(), "Empty structures not permitted");
    for (const auto& field : fields) {
        // A null field could neither print nor compare.
        QOR_CHECK(field != nullptr, "Field type of structure type must be non-NULL");
        QOR_CHECK(!field->isVoid(), "Fields cannot be voids");
    }
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) StructType(fields));
}

int32_t StructType::binaryClassId() const { return BinaryClassIds::STRUCT_TYPE; }

void StructType::serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const {
    os << '{';
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i != 0) os << ", ";
        fields_[i]->serialize(os, context);
    }
    os << '}';
}

bool StructType::operator==(const Type& other) const {
    if (!other.isStruct()) return false;
    const auto* o = dynamic_cast<const StructType*>(&other);
    if (o == nullptr || o->fields_.size() != fields_.size()) return false;
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (!(*fields_[i] == *o->fields_[i])) return false;
    return true;
}

void StructType::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeInt(static_cast<int32_t>(fields_.size()));
    for (const auto& field : fields_) field->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge
