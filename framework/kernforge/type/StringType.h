// Strings (the type of string constants such as metadata texts).
#pragma once

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

class StringType : public Type {
public:
    // A new object each call; all StringType objects are equal.
    static std::shared_ptr<StringType> create();

    StringType(const StringType&) = default;
    StringType& operator=(const StringType&) = default;
    ~StringType() override = default;

    int32_t binaryClassId() const override;
    bool isString() const override { return true; }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    StringType() = default;
    // Writes nothing: the class id says all.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;
};

}  // namespace Qor::Kernforge
