#include "framework/kernforge/type/RegionType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/TypeConstants.h"

namespace Qor::Kernforge {

std::shared_ptr<RegionType> RegionType::create() {
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) RegionType());
}

int32_t RegionType::binaryClassId() const { return BinaryClassIds::REGION_TYPE; }

void RegionType::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    os << TypeConstants::regionTypeString_;
}

bool RegionType::operator==(const Type& other) const { return other.isRegion(); }

void RegionType::persistToObjectGraphWriterAux(ObjectGraphWriter&) const {}

}  // namespace Qor::Kernforge
