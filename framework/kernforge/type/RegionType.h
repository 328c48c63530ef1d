// Regions of the image plane (the kernel language's region).
#pragma once

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

class RegionType : public Type {
public:
    // A new object each call; all RegionType objects are equal.
    static std::shared_ptr<RegionType> create();

    RegionType(const RegionType&) = default;
    RegionType& operator=(const RegionType&) = default;
    ~RegionType() override = default;

    int32_t binaryClassId() const override;
    bool isRegion() const override { return true; }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    RegionType() = default;
    // Writes nothing: the class id says all.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;
};

}  // namespace Qor::Kernforge
