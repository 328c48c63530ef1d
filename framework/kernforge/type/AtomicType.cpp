#include "framework/kernforge/type/AtomicType.h"

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "framework/kernforge/type/TypeConstants.h"

namespace Qor::Kernforge {

std::shared_ptr<AtomicType> AtomicType::create(PrimitiveType kind) {
    return own(new (kMemoryTypeObject, __FILE__, __LINE__) AtomicType(kind));
}

int32_t AtomicType::binaryClassId() const { return BinaryClassIds::ATOMIC_TYPE; }

void AtomicType::serialize(std::ostream& os, std::shared_ptr<SerializationContext>) const {
    switch (kind_) {
    case Bool: os << TypeConstants::boolTypeString_; break;
    case Float: os << TypeConstants::floatTypeString_; break;
    case Int: os << TypeConstants::intTypeString_; break;
    case SampleOption: os << TypeConstants::sampleOptionTypeString_; break;
    }
}

bool AtomicType::operator==(const Type& other) const {
    if (!other.isAtomic()) return false;
    const auto* o = dynamic_cast<const AtomicType*>(&other);
    return o != nullptr && o->kind_ == kind_;
}

void AtomicType::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    writer.writeEnum(kind_);
}

void printSampleOptions(std::ostream& os, int32_t sampleOptions) {
    struct Field {
        int32_t shift;
        const char* words[3];
    };
    static const Field kFields[] = {
        {SampleOptions::kFilterShift, {"nearest", "linear", nullptr}},
        {SampleOptions::kMipMappingShift, {"mipdisable", "mipnearest", "miplinear"}},
        {SampleOptions::kWrappingShift, {"clamp", "repeat", nullptr}},
        {SampleOptions::kDimensionalityShift, {"2D", "cube", "3D"}},
    };
    const uint32_t value = static_cast<uint32_t>(sampleOptions);
    for (const Field& f : kFields) {
        const uint32_t bits = value & (SampleOptions::kFieldMask << f.shift);
        for (uint32_t i = 0; i < 3; ++i) {
            if (f.words[i] != nullptr && bits == (i << f.shift)) {
                os << f.words[i] << ' ';
                break;
            }
        }
    }
}

}  // namespace Qor::Kernforge
