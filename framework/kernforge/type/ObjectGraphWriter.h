// Writer of the binary object graph: records every value it is given and encodes them all at
// `finalize`, since the byte width of each kind of value depends on the smallest and largest
// value of that kind in the whole graph. Objects met more than once are written once and
// referred to by id afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "outside/qor_core/Memory.h"

namespace Qor::Kernforge {

class PersistableObject;

class ObjectGraphWriter {
public:
    // Size of the header that starts every graph.
    static constexpr std::size_t kHeaderSize = 27;
    static constexpr uint8_t kFormatVersion = 1;

    ObjectGraphWriter() = default;
    ObjectGraphWriter(const ObjectGraphWriter&) = default;
    ObjectGraphWriter& operator=(const ObjectGraphWriter&) = default;

    // Each records one entry; refused once the writer is finalized.
    void writeInt(int32_t value);
    void writeEnum(int32_t value);
    void writeBitfield(int32_t value);
    void writeFloat(float value);
    void writeBool(bool value);
    void writeString(const QorString& value);

    // True when the object's end has been recorded. Refused once finalized.
    bool isObjectFullyWritten(const PersistableObject* object) const;

    // Encodes everything recorded into the bytes and closes the writer. Refused when a
    // referenced object was never written in full (its id would lie outside the id range the
    // header describes), and when the writer is already finalized; a refused call changes
    // nothing.
    void finalize();
    bool isFinalized() const { return finalized_; }

    // The encoded graph; refused before finalize.
    const QorVector<uint8_t>& bytes() const;

private:
    friend class PersistableObject;

    enum class EntryKind : uint8_t { ClassId, ObjectId, ObjectRef, Int, Enum, Bitfield, String, Float, Bool };

    // Width (0 to 4 bytes) and base of one numbered kind, computed at finalize.
    struct Encoding {
        uint8_t width = 0;
        int32_t base = 0;
    };
    // Read positions of the recorded sequences while encoding.
    struct Positions {
        std::size_t classId = 0, objectId = 0, objectRef = 0, intValue = 0, enumValue = 0,
                    bitfield = 0, string = 0, floatValue = 0, boolValue = 0;
    };

    void beginWritingNewObject(const PersistableObject* object);
    void endWritingNewObject(const PersistableObject* object);
    void writeObjectReference(const PersistableObject* object);

    void prepareByteArray(QorVector<uint8_t>& out);
    void clearPreparatoryState();

    static void pushBytesToByteArray(QorVector<uint8_t>& out, uint32_t byteCount, uint32_t value);
    static uint32_t shiftToUnsignedInt(int32_t value, int32_t base);
    void pushClassIdToByteArray(QorVector<uint8_t>& out);
    void pushObjectIdToByteArray(QorVector<uint8_t>& out);
    void pushObjectRefToByteArray(QorVector<uint8_t>& out);
    void pushIntToByteArray(QorVector<uint8_t>& out);
    void pushEnumToByteArray(QorVector<uint8_t>& out);
    void pushBitFieldToByteArray(QorVector<uint8_t>& out);
    void pushStringToByteArray(QorVector<uint8_t>& out);
    void pushFloatToByteArray(QorVector<uint8_t>& out);
    void pushBoolToByteArray(QorVector<uint8_t>& out);

    void checkOpen() const;
    int32_t objectIdOf(const PersistableObject* object);

    std::set<const PersistableObject*> fullyWritten_;
    std::map<const PersistableObject*, int32_t> objectIds_;
    int32_t nextObjectId_ = 0;

    std::vector<int32_t> classIds_;
    std::vector<int32_t> objectIdValues_;
    std::vector<int32_t> objectRefs_;
    std::vector<int32_t> ints_;
    std::vector<int32_t> enums_;
    std::vector<int32_t> bitfields_;
    std::vector<QorString> strings_;
    std::vector<float> floats_;
    std::vector<bool> bools_;
    std::vector<EntryKind> entries_;

    Encoding classIdEnc_, objectIdEnc_, intEnc_, enumEnc_, bitfieldEnc_;
    uint8_t stringLengthWidth_ = 1;
    Positions positions_;

    bool finalized_ = false;
    QorVector<uint8_t> bytes_;
};

}  // namespace Qor::Kernforge
