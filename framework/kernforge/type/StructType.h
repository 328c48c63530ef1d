// Structures: an ordered list of field types, without names.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/kernforge/type/Type.h"

namespace Qor::Kernforge {

class StructType : public Type {
public:
    using Fields = std::vector<std::shared_ptr<Type>>;

    // Refused when empty ("Empty structures not permitted"), when a field is null, and when a
    // field is void ("Fields cannot be voids"). The structure keeps its own copy of the list.
    static std::shared_ptr<StructType> create(const Fields& fields);

    StructType(const StructType&) = default;
    StructType& operator=(const StructType&) = default;
    ~StructType() override = default;

    const Fields& fields() const { return fields_; }
    std::size_t numFields() const { return fields_.size(); }

    int32_t binaryClassId() const override;
    bool isStruct() const override { return true; }
    void serialize(std::ostream& os, std::shared_ptr<SerializationContext> context) const override;
    bool operator==(const Type& other) const override;
    using Type::operator!=;

protected:
    explicit StructType(const Fields& fields) : fields_(fields) {}
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    Fields fields_;
};

}  // namespace Qor::Kernforge
