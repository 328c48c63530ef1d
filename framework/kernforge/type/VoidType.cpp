/*
 * Implements a type that carries no state: its class id, text and graph fields are fixed, so
 * equality needs only the other object's kind and two separately created objects compare equal.
 */
#include "framework/kernforge/type/VoidType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/TypeConstants.h"

namespace Qor::Kernforge {

std::shared_ptr<VoidType> VoidType::create() {
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) VoidType());
}

int32_t VoidType::binaryClassId() const { return BinaryClassIds::VOID_TYPE; }

void VoidType::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    os << TypeConstants::voidTypeString_;
}

bool VoidType::operator==(const Type& other) const { return other.isVoid(); }

void VoidType::persistToObjectGraphWriterAux(ObjectGraphWriter&) const {}

}  // namespace Qor::Kernforge
