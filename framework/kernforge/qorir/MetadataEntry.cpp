/*
 * Writes a metadata entry as text or into an object graph, the label before the constant in both.
 */
#include "framework/kernforge/qorir/MetadataEntry.h"

#include "framework/kernforge/qorir/ConstantValue.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

void MetadataEntry::serialize(std::ostream& os, const std::shared_ptr<SerializationContext>& context) const {
    // The constructor accepts an empty value, so it is refused here, before the label goes out.
    QOR_CHECK(pValue_, "pValue_");
    os << label_ << " ";
    pValue_->serialize(os, context);
}

void MetadataEntry::persistValueObjectToObjectGraphWriter(ObjectGraphWriter& writer) const {
    QOR_CHECK(pValue_, "pValue_");
    writer.writeString(label_);
    pValue_->persistToObjectGraphWriter(writer);
}

}  // namespace Qor::Kernforge::ir
