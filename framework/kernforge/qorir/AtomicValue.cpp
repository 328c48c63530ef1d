/*
 * Holds one scalar literal, prints it and writes it to an object graph. The factories pick a
 * constructor, which fills one value field and sets the atomic type; from then on that type alone
 * tells which field is valid, and the getters, the printing and the persisting all branch on it.
 */
#include "framework/kernforge/qorir/AtomicValue.h"

#include <sstream>

#include "framework/kernforge/qorir/GWIRConstants.h"
#include "framework/kernforge/qorir/IRObject.h"
#include "framework/kernforge/qorir/Utils.h"
#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/ObjectGraphWriter.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge::ir {

// The fields for the other kinds keep their zero defaults.
AtomicValue::AtomicValue(bool value) : boolValue_(value), pType_(AtomicType::create(AtomicType::Bool)) {}

AtomicValue::AtomicValue(float value) : floatValue_(value), pType_(AtomicType::create(AtomicType::Float)) {}

// Ints and sample options share intValue_, so the flavour is needed to tell them apart: createInt
// passes 1, createSampleOption passes 3.
AtomicValue::AtomicValue(int32_t value, int32_t flavour)
    : intValue_(value),
      pType_(AtomicType::create(flavour == 3 ? AtomicType::SampleOption : AtomicType::Int)) {}

std::shared_ptr<AtomicValue> AtomicValue::createBool(bool value) { return adoptIRObject(QOR_NEW AtomicValue(value)); }

std::shared_ptr<AtomicValue> AtomicValue::createFloat(float value) {
    return adoptIRObject(QOR_NEW AtomicValue(value));
}

std::shared_ptr<AtomicValue> AtomicValue::createInt(int32_t value) {
    return adoptIRObject(QOR_NEW AtomicValue(value, 1));
}

std::shared_ptr<AtomicValue> AtomicValue::createSampleOption(int32_t code) {
    return adoptIRObject(QOR_NEW AtomicValue(code, 3));
}

bool AtomicValue::getBool() const {
    QOR_ASSERT(pType_->isAtomicBool());
    return boolValue_;
}

float AtomicValue::getFloat() const {
    QOR_ASSERT(pType_->isAtomicFloat());
    return floatValue_;
}

int32_t AtomicValue::getInt() const {
    // A sample option fails here although its code sits in the same field.
    QOR_ASSERT(pType_->isAtomicInt());
    return intValue_;
}

void AtomicValue::serialize(std::ostream& os, bool asConstant) const {
    // The prefix goes out before the kind is examined, so an unexpected type throws with the
    // opening part already in the stream.
    if (asConstant) os << GWIRConstants::constTag_ << "(" << *pType_ << ", ";
    if (pType_->isAtomicFloat()) {
        os << Utils::prepareFloatForPrinting(floatValue_);
    } else if (pType_->isAtomicInt()) {
        os << intValue_;
    } else if (pType_->isAtomicBool()) {
        os << (boolValue_ ? GWIRConstants::trueString_ : GWIRConstants::falseString_);
    } else if (pType_->isAtomicSampleOption()) {
        // Prints the code as option words, where an int would appear as a number.
        printSampleOptions(os, intValue_);
    } else {
        std::ostringstream message;
        message << "Unexpected type found in AtomicValue";
        QOR_THROW(message.str());
    }
    if (asConstant) os << ")";
}

int32_t AtomicValue::binaryClassId() const { return BinaryClassIds::ATOMIC_VALUE; }

void AtomicValue::persistToObjectGraphWriterAux(ObjectGraphWriter& writer) const {
    // The kind is written first so that a reader knows which value form follows. The numbers are
    // part of the stored form: renumbering them would make existing graphs read as another kind.
    if (pType_->isAtomicBool()) {
        writer.writeEnum(0);
        writer.writeBool(boolValue_);
    } else if (pType_->isAtomicInt()) {
        writer.writeEnum(1);
        writer.writeInt(intValue_);
    } else if (pType_->isAtomicFloat()) {
        writer.writeEnum(2);
        writer.writeFloat(floatValue_);
    } else if (pType_->isAtomicSampleOption()) {
        writer.writeEnum(3);
        // Written as a bitfield, unlike the int case, though both come from intValue_.
        writer.writeBitfield(intValue_);
    } else {
        QOR_THROW("Unexpected type found in atomic value");
    }
}

}  // namespace Qor::Kernforge::ir
