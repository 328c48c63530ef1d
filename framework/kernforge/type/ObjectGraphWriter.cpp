/*
 * Turns a graph of persistable objects into one compact byte array, in two phases. While the
 * writer is open, each write appends its value to a list for its kind and a tag to entries_, which
 * keeps the order across kinds. finalize then derives a width and base for each numbered kind,
 * writes them as a header and replays entries_, taking the next value from the list each tag
 * names. Objects are known by address, and one already written in full becomes a reference.
 */
#include "framework/kernforge/type/ObjectGraphWriter.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_set>

#include "framework/kernforge/type/BinaryClassIds.h"
#include "framework/kernforge/type/PersistableObject.h"
#include "outside/qor_core/Exceptions.h"

namespace Qor::Kernforge {

namespace {

constexpr const char* kFinalizedText =
    "Cannot write further information once the finalization step has been taken";

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

// Bytes needed for `count` different values (a span or a length): 1 to 4.
uint8_t widthFor(uint64_t count) {
    // Steps on the count itself: a span of 255 takes 1 byte and a span of 256 takes 2. A span of
    // 2^32 still fits 4, as its largest offset is 2^32 - 1.
    if (count >= 0x1000000u) return 4;
    if (count >= 0x10000u) return 3;
    if (count >= 0x100u) return 2;
    return 1;
}

// Width and base of one numbered kind from its recorded values (and 0, when `withZero`);
// width 0 and base 0 when there is nothing.
template <typename Encoding>
Encoding encodingOf(const std::vector<int32_t>& values, bool withZero) {
    Encoding e;
    if (values.empty() && !withZero) return e;
    // 64-bit bounds keep the span from overflowing: values from -2^31 to 2^31 - 1 span 2^32.
    int64_t lo = withZero ? 0 : values.front();
    int64_t hi = lo;
    for (int32_t v : values) {
        lo = std::min<int64_t>(lo, v);
        hi = std::max<int64_t>(hi, v);
    }
    // Values 50, 51 and 60 give a span of 11, so width 1 and base 50; 60 is then written as 10.
    e.width = widthFor(static_cast<uint64_t>(hi - lo + 1));
    e.base = static_cast<int32_t>(lo);
    return e;
}

}  // namespace

// ---- PersistableObject ---------------------------------------------------------------------

void PersistableObject::persistToObjectGraphWriter(ObjectGraphWriter& writer) const {
    // An object counts as fully written only after its body ends. A body that leads back to an
    // object still being written must use persistReferenceToObjectGraphWriter, as this method
    // would start that object again and recurse.
    if (writer.isObjectFullyWritten(this)) {
        writer.writeObjectReference(this);
        return;
    }
    writer.beginWritingNewObject(this);
    persistToObjectGraphWriterAux(writer);
    writer.endWritingNewObject(this);
}

void PersistableObject::persistReferenceToObjectGraphWriter(ObjectGraphWriter& writer) const {
    writer.writeObjectReference(this);
}

// ---- recording -----------------------------------------------------------------------------

void ObjectGraphWriter::checkOpen() const {
    if (finalized_) throw InternalException(__FILE__, __LINE__, kFinalizedText);
}

// Hands out ids in order of first sight, by header or by reference, so an object can have an id
// before its header is written. Objects must stay alive until finalize: a new one at a freed
// address would be taken for the old.
int32_t ObjectGraphWriter::objectIdOf(const PersistableObject* object) {
    auto it = objectIds_.find(object);
    if (it != objectIds_.end()) return it->second;
    const int32_t id = nextObjectId_;
    objectIds_.emplace(object, id);
    ++nextObjectId_;
    return id;
}

// Value and tag go in together, as in the other write methods; the replay takes one value per tag,
// so a missing push would shift the rest. checkOpen comes first so that a refused call records
// nothing.
void ObjectGraphWriter::writeInt(int32_t value) {
    checkOpen();
    ints_.push_back(value);
    entries_.push_back(EntryKind::Int);
}

void ObjectGraphWriter::writeEnum(int32_t value) {
    checkOpen();
    enums_.push_back(value);
    entries_.push_back(EntryKind::Enum);
}

void ObjectGraphWriter::writeBitfield(int32_t value) {
    checkOpen();
    bitfields_.push_back(value);
    entries_.push_back(EntryKind::Bitfield);
}

void ObjectGraphWriter::writeFloat(float value) {
    checkOpen();
    floats_.push_back(value);
    entries_.push_back(EntryKind::Float);
}

void ObjectGraphWriter::writeBool(bool value) {
    checkOpen();
    bools_.push_back(value);
    entries_.push_back(EntryKind::Bool);
}

void ObjectGraphWriter::writeString(const QorString& value) {
    checkOpen();
    // The length field holds at most 32 bits; a longer string could not be read back whole.
    QOR_CHECK(value.size() <= std::numeric_limits<uint32_t>::max(),
              "String too long for the object graph");
    strings_.push_back(value);
    entries_.push_back(EntryKind::String);
}

bool ObjectGraphWriter::isObjectFullyWritten(const PersistableObject* object) const {
    checkOpen();
    return fullyWritten_.count(object) != 0;
}

void ObjectGraphWriter::beginWritingNewObject(const PersistableObject* object) {
    checkOpen();
    QOR_CHECK(fullyWritten_.count(object) == 0, "!isObjectFullyWritten(pToSerialize)");
    const int32_t classId = object->binaryClassId();
    const int32_t id = objectIdOf(object);
    classIds_.push_back(classId);
    entries_.push_back(EntryKind::ClassId);
    objectIdValues_.push_back(id);
    entries_.push_back(EntryKind::ObjectId);
}

void ObjectGraphWriter::endWritingNewObject(const PersistableObject* object) {
    checkOpen();
    fullyWritten_.insert(object);
}

void ObjectGraphWriter::writeObjectReference(const PersistableObject* object) {
    checkOpen();
    objectRefs_.push_back(objectIdOf(object));
    entries_.push_back(EntryKind::ObjectRef);
}

// ---- encoding ------------------------------------------------------------------------------

void ObjectGraphWriter::finalize() {
    checkOpen();
    // Every reference must name an object whose header is in the graph: the object-id width
    // and base cover those ids only, so any other id could be written truncated.
    if (!objectRefs_.empty()) {
        // Headers count here, not finished bodies, so a reference from inside an object's own body
        // passes.
        const std::unordered_set<int32_t> written(objectIdValues_.begin(), objectIdValues_.end());
        for (int32_t id : objectRefs_)
            QOR_CHECK(written.count(id) != 0,
                      "An object referenced in the object graph was never written in full");
    }
    QorVector<uint8_t> out;
    // Builds into a local and swaps at the end, so if encoding throws, the writer stays open with
    // its recorded values.
    prepareByteArray(out);
    bytes_.swap(out);
    finalized_ = true;
    clearPreparatoryState();
}

const QorVector<uint8_t>& ObjectGraphWriter::bytes() const {
    QOR_CHECK(finalized_,
              "ObjectGraphWriter must be finalized prior to reading out the binary representation");
    return bytes_;
}

void ObjectGraphWriter::prepareByteArray(QorVector<uint8_t>& out) {
    // A reference is written with the class id OBJECT_REF, so it takes part in the class ids.
    classIdEnc_ = encodingOf<Encoding>(classIds_, !objectRefs_.empty());
    objectIdEnc_ = encodingOf<Encoding>(objectIdValues_, false);
    intEnc_ = encodingOf<Encoding>(ints_, false);
    enumEnc_ = encodingOf<Encoding>(enums_, false);
    bitfieldEnc_ = encodingOf<Encoding>(bitfields_, false);
    std::size_t longest = 0;
    for (const QorString& s : strings_) longest = std::max(longest, s.size());
    // With no strings the width is 1; a longest string of 300 bytes makes it 2 for every string.
    stringLengthWidth_ = widthFor(longest);

    out.clear();
    out.reserve(kHeaderSize + entries_.size() * 2);
    out.push_back(kFormatVersion);
    // The version byte, five widths with their 4-byte bases and the string width make 27 bytes
    // ahead of the entries. A kind with no values shows width 0 and base 0.
    for (const Encoding* e : {&classIdEnc_, &objectIdEnc_, &intEnc_, &enumEnc_, &bitfieldEnc_}) {
        out.push_back(e->width);
        pushBytesToByteArray(out, 4, static_cast<uint32_t>(e->base));
    }
    out.push_back(stringLengthWidth_);

    positions_ = Positions{};
    for (EntryKind kind : entries_) {
        switch (kind) {
        case EntryKind::ClassId: pushClassIdToByteArray(out); break;
        case EntryKind::ObjectId: pushObjectIdToByteArray(out); break;
        case EntryKind::ObjectRef: pushObjectRefToByteArray(out); break;
        case EntryKind::Int: pushIntToByteArray(out); break;
        case EntryKind::Enum: pushEnumToByteArray(out); break;
        case EntryKind::Bitfield: pushBitFieldToByteArray(out); break;
        case EntryKind::String: pushStringToByteArray(out); break;
        case EntryKind::Float: pushFloatToByteArray(out); break;
        case EntryKind::Bool: pushBoolToByteArray(out); break;
        }
    }
}

// Runs once the bytes are complete. It also drops the object pointers, so the writer no longer
// depends on the objects' lifetime.
void ObjectGraphWriter::clearPreparatoryState() {
    fullyWritten_.clear();
    objectIds_.clear();
    classIds_.clear();
    objectIdValues_.clear();
    objectRefs_.clear();
    ints_.clear();
    enums_.clear();
    bitfields_.clear();
    strings_.clear();
    floats_.clear();
    bools_.clear();
    entries_.clear();
}

void ObjectGraphWriter::pushBytesToByteArray(QorVector<uint8_t>& out, uint32_t byteCount,
                                             uint32_t value) {
    // A width of 0 or 1 writes one byte; the most significant byte comes first.
    const uint32_t n = std::clamp<uint32_t>(byteCount, 1, 4);
    // For n = 2 and value 0x0123 this pushes 0x01 and then 0x23. Bytes above n are dropped, so the
    // width has to cover the value.
    for (uint32_t i = n; i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Subtracts modulo 2^32, which avoids signed overflow: value 3 with base -5 gives 8.
uint32_t ObjectGraphWriter::shiftToUnsignedInt(int32_t value, int32_t base) {
    return static_cast<uint32_t>(value) - static_cast<uint32_t>(base);
}

void ObjectGraphWriter::pushClassIdToByteArray(QorVector<uint8_t>& out) {
    pushBytesToByteArray(out, classIdEnc_.width,
                         shiftToUnsignedInt(classIds_[positions_.classId++], classIdEnc_.base));
}

void ObjectGraphWriter::pushObjectIdToByteArray(QorVector<uint8_t>& out) {
    pushBytesToByteArray(
        out, objectIdEnc_.width,
        shiftToUnsignedInt(objectIdValues_[positions_.objectId++], objectIdEnc_.base));
}

void ObjectGraphWriter::pushObjectRefToByteArray(QorVector<uint8_t>& out) {
    // Stands where a new object has its class id, so it must use the same width and base. With
    // references present the base is at most 0, so base 0 gives a field of 0.
    pushBytesToByteArray(out, classIdEnc_.width,
                         shiftToUnsignedInt(BinaryClassIds::OBJECT_REF, classIdEnc_.base));
    pushBytesToByteArray(out, objectIdEnc_.width,
                         shiftToUnsignedInt(objectRefs_[positions_.objectRef++], objectIdEnc_.base));
}

void ObjectGraphWriter::pushIntToByteArray(QorVector<uint8_t>& out) {
    pushBytesToByteArray(out, intEnc_.width, shiftToUnsignedInt(ints_[positions_.intValue++], intEnc_.base));
}

void ObjectGraphWriter::pushEnumToByteArray(QorVector<uint8_t>& out) {
    pushBytesToByteArray(out, enumEnc_.width,
                         shiftToUnsignedInt(enums_[positions_.enumValue++], enumEnc_.base));
}

void ObjectGraphWriter::pushBitFieldToByteArray(QorVector<uint8_t>& out) {
    pushBytesToByteArray(out, bitfieldEnc_.width,
                         shiftToUnsignedInt(bitfields_[positions_.bitfield++], bitfieldEnc_.base));
}

void ObjectGraphWriter::pushStringToByteArray(QorVector<uint8_t>& out) {
    const QorString& s = strings_[positions_.string++];
    pushBytesToByteArray(out, stringLengthWidth_, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

void ObjectGraphWriter::pushFloatToByteArray(QorVector<uint8_t>& out) {
    // Writes the raw IEEE bits, so 1.0f becomes 3F 80 00 00 and nothing is rounded.
    pushBytesToByteArray(out, 4, std::bit_cast<uint32_t>(floats_[positions_.floatValue++]));
}

void ObjectGraphWriter::pushBoolToByteArray(QorVector<uint8_t>& out) {
    out.push_back(bools_[positions_.boolValue++] ? 0xFF : 0x00);
}

}  // namespace Qor::Kernforge
