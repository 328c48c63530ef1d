// Vectors of an atomic element type and a dimension (1 and up).
#pragma once

#include <cstddef>

#include "framework/kernforge/type/AtomicType.h"
#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

class VectorType : public Type {
public:
    // A dimension of 0 is refused ("Vector dimension must be > 0"). The element is shared.
    static std::shared_ptr<VectorType> create(std::shared_ptr<AtomicType> elementType,
                                              std::size_t dimension);
    // Makes the element with AtomicType::create of the kind.
    static std::shared_ptr<VectorType> create(AtomicType::PrimitiveType kind, std::size_t dimension);

    VectorType(const VectorType&) = default;
    VectorType& operator=(const VectorType&) = default;
    ~VectorType() override = default;

    const std::shared_ptr<AtomicType>& elementType() const { return elementType_; }
    std::size_t vectorDim() const { return dimension_; }

    int32_t binaryClassId() const override;
    bool isVector() const override { return true; }
    bool isVectorBool() const override { return elementType_->isAtomicBool(); }
    bool isVectorFloat() const override { return elementType_->isAtomicFloat(); }
    bool isVectorInt() const override { return elementType_->isAtomicInt(); }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    VectorType(std::shared_ptr<AtomicType> elementType, std::size_t dimension)
        : elementType_(std::move(elementType)), dimension_(dimension) {}
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    std::shared_ptr<AtomicType> elementType_;
    uint64_t dimension_;
};

}  // namespace Qor::Kernforge
