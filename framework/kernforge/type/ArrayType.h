// Arrays of any non-void IR type; a count of 0 is an open-sized array.
#pragma once

#include <cstddef>

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

class ArrayType : public Type {
public:
    // Refused for a null element ("Element type of array type must be non-NULL") and for a
    // void element ("Cannot have an array of voids"), in that order.
    static std::shared_ptr<ArrayType> create(std::shared_ptr<Type> elementType, std::size_t count);

    ArrayType(const ArrayType&) = default;
    ArrayType& operator=(const ArrayType&) = default;
    ~ArrayType() override = default;

    const std::shared_ptr<Type>& elementType() const { return elementType_; }
    std::size_t arrayDim() const { return count_; }
    bool hasFixedSize() const { return count_ != 0; }

    int32_t binaryClassId() const override;
    bool isArray() const override { return true; }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    ArrayType(std::shared_ptr<Type> elementType, std::size_t count)
        : elementType_(std::move(elementType)), count_(count) {}
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    std::shared_ptr<Type> elementType_;
    uint64_t count_;
};

}  // namespace Qor::Kernforge
