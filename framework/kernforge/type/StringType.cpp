#include "framework/kernforge/type/StringType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/TypeConstants.h"

namespace Qor::Kernforge {

std::shared_ptr<StringType> StringType::create() {
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) StringType());
}

int32_t StringType::binaryClassId() const { return BinaryClassIds::STRING_TYPE; }

void StringType::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    os << TypeConstants::stringTypeString_;
}

bool StringType::operator==(const Type& other) const { return other.isString(); }

void StringType::persistToObjectGraphWriterAux(ObjectGraphWriter&) const {}

}  // namespace Qor::Kernforge
