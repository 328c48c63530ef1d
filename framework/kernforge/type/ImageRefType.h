// References to images (the kernel language's imageRef).
#pragma once

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

class ImageRefType : public Type {
public:
    // A new object each call; all ImageRefType objects are equal.
    static std::shared_ptr<ImageRefType> create();

    ImageRefType(const ImageRefType&) = default;
    ImageRefType& operator=(const ImageRefType&) = default;
    ~ImageRefType() override = default;

    int32_t binaryClassId() const override;
    bool isImageRef() const override { return true; }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    ImageRefType() = default;
    // Writes nothing: the class id says all.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;
};

}  // namespace Qor::Kernforge
