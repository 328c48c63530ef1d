/*
 * Creates, compares, prints and persists image types, whose one property is the channel count. The
 * count check sits in create, since the constructor takes any value.
 */
#include "framework/kernforge/type/ImageType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/TypeConstants.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

std::shared_ptr<ImageType> ImageType::create(std::size_t channelCount) {
    QOR_CHECK(channelCount > 0, "channelCount must be > 0");
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) ImageType(channelCount));
}

int32_t ImageType::binaryClassId() const { return BinaryClassIds::IMAGE_TYPE; }

void ImageType::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    // Three channels print as the image word followed by "-3".
    os << TypeConstants::imageTypeString_ << '-' << channelCount_;
}

bool ImageType::operator==(const Type& other) const {
    if (!other.isImage()) return false;
    const auto* o = dynamic_cast<const ImageType*>(&other);
    // Equal means the same channel count; separately created objects compare equal.
    return o != nullptr && o->channelCount_ == channelCount_;
}

void ImageType::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeInt(static_cast<int32_t>(static_cast<uint32_t>(channelCount_)));
}

}  // namespace Qor::Kernforge
