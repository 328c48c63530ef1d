/*
 * Builds literal vectors from shared atomic literals and writes them as text and as binary. Both
 * create overloads end in the private constructor, the repeating one by first filling a list, and
 * the constructor checks that list against the vector type. The binary writer relies on this: it
 * writes the type object first and then bare element values, choosing the kind once from the type.
 */
#include "framework/kernforge/qorir/VectorValue.h"

#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

VectorValue::VectorValue(std::shared_ptr<VectorType> type, const AtomicValues& elements)
    : elements_(elements), pType_(std::move(type)) {
    QOR_CHECK(!elements_.empty(), "Vectors cannot have zero length");
    QOR_CHECK(elements_.size() == pType_->vectorDim(), "Type and initializer dimension mismatch");
    // The type objects are compared, not their pointers, so elements with separately made but
    // equal types pass. A list of a float and then an int fails at index 1.
    const Type& first = *elements_[0]->type();
    for (std::size_t i = 1; i < elements_.size(); ++i) {
        const Type& element = *elements_[i]->type();
        QOR_CHECK(element == first, "Inconsistent types in initialization vector");
    }
}

std::shared_ptr<VectorValue> VectorValue::create(const AtomicValues& elements) {
    QOR_CHECK(!elements.empty(), "Zero length vectors not permitted");
    // This has to come before the type is made, because the next step dereferences the first
    // element and the constructor dereferences them all.
    for (const auto& element : elements) QOR_CHECK(element, "element");
    auto type = VectorType::create(elements[0]->type(), elements.size());
    return adoptIRObject(QOR_NEW VectorValue(std::move(type), elements));
}

std::shared_ptr<VectorValue> VectorValue::create(const std::shared_ptr<AtomicValue>& element, uint64_t count) {
    // A count of 0 gives an empty list, which the other overload refuses.
    return create(AtomicValues(count, element));
}

std::shared_ptr<AtomicValue> VectorValue::getElement(uint64_t i) const {
    QOR_CHECK(i < elements_.size(), "i < elements_.size()");
    return elements_[i];
}

void VectorValue::serialize(std::ostream& os, const std::shared_ptr<SerializationContext>&) const {
    // The type is named once and the elements follow bare: two floats of value 1 give
    // const(float-2, (1, 1)).
    os << GWIRConstants::constTag_ << "(" << *pType_ << ", (";
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (i > 0) os << ", ";
        elements_[i]->serialize(os, false);
    }
    os << "))";
}

std::ostream& operator<<(std::ostream& os, const VectorValue& value) {
    value.serialize(os, nullptr);
    return os;
}

int32_t VectorValue::binaryClassId() const { return BinaryClassIds::VECTOR_VALUE; }

void VectorValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    pType_->persistToObjectGraphWriter(writer);
    for (const auto& element : elements_) {
        // For a vector of another kind the throw comes at the first element, when the type object
        // has already been written.
        if (pType_->isVectorBool())
            writer.writeBool(element->getBool());
        else if (pType_->isVectorFloat())
            writer.writeFloat(element->getFloat());
        else if (pType_->isVectorInt())
            writer.writeInt(element->getInt());
        else
            QOR_THROW("Unexpected type in VectorValue");
    }
}

}  // namespace Qor::Kernforge::ir
