/*
 * Implements a type without any state, so its class id and its word describe it completely.
 */
#include "framework/kernforge/type/ImageRefType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/TypeConstants.h"

namespace Qor::Kernforge {

std::shared_ptr<ImageRefType> ImageRefType::create() {
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) ImageRefType());
}

int32_t ImageRefType::binaryClassId() const { return BinaryClassIds::IMAGE_REF_TYPE; }

void ImageRefType::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    os << TypeConstants::imageRefTypeString_;
}

// No cast is needed, as there is no field to compare; the other type's own answer settles it.
bool ImageRefType::operator==(const Type& other) const { return other.isImageRef(); }

void ImageRefType::persistToObjectGraphWriterAux(ObjectGraphWriter&) const {}

}  // namespace Qor::Kernforge
