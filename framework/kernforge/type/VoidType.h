// The type of no value (results of functions that return nothing).
#pragma once

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

class VoidType : public Type {
public:
    // A new object each call; all VoidType objects are equal.
    static std::shared_ptr<VoidType> create();

    VoidType(const VoidType&) = default;
    VoidType& operator=(const VoidType&) = default;
    ~VoidType() override = default;

    int32_t binaryClassId() const override;
    bool isVoid() const override { return true; }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    VoidType() = default;
    // Writes nothing: the class id says all.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;
};

}  // namespace Qor::Kernforge
