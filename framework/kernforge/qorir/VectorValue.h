// A literal vector of atomic literals, all of one atomic type. Not an IR value: a constant
// vector wraps it. Immutable once made; the same element may stand at several positions.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "framework/kernforge/qorir/AtomicValue.h"
#include "framework/kernforge/type/PersistableObject.h"
#include "framework/kernforge/type/VectorType.h"
#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class SerializationContext;
}

namespace Qor::Kernforge::ir {

using AtomicValues = QorVector<std::shared_ptr<AtomicValue>>;

class VectorValue final : public PersistableObject, public std::enable_shared_from_this<VectorValue> {
public:
    // Refuses an empty list ("Zero length vectors not permitted"), a null element, and elements
    // whose types differ from the first's ("Inconsistent types in initialization vector"). The
    // type is the first element's type with the element count as dimension.
    static std::shared_ptr<VectorValue> create(const AtomicValues& elements);
    // The one element `count` times, every position sharing it.
    static std::shared_ptr<VectorValue> create(const std::shared_ptr<AtomicValue>& element, uint64_t count);

    VectorValue(const VectorValue&) = default;
    VectorValue& operator=(const VectorValue&) = default;
    ~VectorValue() = default;

    const AtomicValues& elements() const { return elements_; }
    const std::shared_ptr<VectorType>& type() const { return pType_; }
    // Refuses an index at or beyond the element count ("i < elements_.size()").
    std::shared_ptr<AtomicValue> getElement(uint64_t i) const;

    // "const(" type ", (" elements joined by ", " "))".
    void serialize(std::ostream& os, const std::shared_ptr<SerializationContext>& context) const;

    int32_t binaryClassId() const override;

protected:
    // The vector type object, then each element by the element kind; no count.
    void persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const override;

private:
    VectorValue(std::shared_ptr<VectorType> type, const AtomicValues& elements);

    AtomicValues elements_;
    std::shared_ptr<VectorType> pType_;
};

std::ostream& operator<<(std::ostream& os, const VectorValue& value);

}  // namespace Qor::Kernforge::ir
