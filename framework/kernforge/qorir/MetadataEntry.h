// One metadata item of a module or a global: a label and a module constant.
#pragma once

#include <memory>
#include <ostream>

#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {
class ObjectGraphWriter;
class SerializationContext;
}  // namespace Qor::Kernforge

namespace Qor::Kernforge::ir {

class ConstantValue;

class MetadataEntry {
public:
    // No checks: an empty value is kept as given.
    MetadataEntry(const QorString& label, std::shared_ptr<ConstantValue> value)
        : label_(label), pValue_(std::move(value)) {}

    const QorString& metadataLabel() const { return label_; }
    const std::shared_ptr<ConstantValue>& value() const { return pValue_; }

    // The label, one blank, the constant's text.
    void serialize(std::ostream& os, const std::shared_ptr<SerializationContext>& context) const;
    // The label, then the constant object.
    void persistValueObjectToObjectGraphWriter(ObjectGraphWriter& writer) const;

private:
    QorString label_;
    std::shared_ptr<ConstantValue> pValue_;
};

using MetadataEntries = QorVector<MetadataEntry>;

}  // namespace Qor::Kernforge::ir
