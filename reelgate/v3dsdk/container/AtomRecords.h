// Record objects parsed from the atoms of a V3D file, and the visitors that consume them.
#pragma once

#include <cstdint>
#include <memory>

#include "reelgate/v3dsdk/container/ClipHeaderRecord.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/io/RecordCursor.h"

namespace V3DSDK {

class RecordVisitor;
class HeaderRecord;
class FooterRecord;
class FrameRecord;
class AudioDescription;
class MetadataBlob;

class AtomRecord {
public:
    virtual ~AtomRecord() = default;
    // Calls the one visitor operation that belongs to the record's kind.
    virtual bool Accept(RecordVisitor& visitor) = 0;
};

class RecordVisitor {
public:
    virtual ~RecordVisitor() = default;
    virtual bool VisitHeader(HeaderRecord&) { return true; }
    virtual bool VisitFooter(FooterRecord&) { return true; }
    // No record of this kind is ever built; the slot keeps the visitor's shape.
    virtual bool VisitKind3(AtomRecord&) { return true; }
    virtual bool VisitFrame(FrameRecord&) { return true; }
    virtual bool VisitAudio(AudioDescription&) { return true; }
    virtual bool VisitBlob(MetadataBlob&) { return true; }
};

// The header atom of either generation.
class HeaderRecord : public AtomRecord {
public:
    // Reads the file's first atom through the cursor; null unless it is a header that parses.
    static std::unique_ptr<HeaderRecord> Create(RecordCursor& cursor);
    // Parses a header payload whose atom code is given.
    static std::unique_ptr<HeaderRecord> Parse(uint32_t code, ByteBuffer& payload);
    bool Accept(RecordVisitor& visitor) override { return visitor.VisitHeader(*this); }

    uint8_t major = 0, minor = 0;
    uint16_t cameraModel = 0;
    uint32_t formatCode = 0;
    uint8_t clipIdentifier[16] = {};
    uint8_t partIdentifier[16] = {};
    uint32_t partNumber = 0;
    uint32_t width = 0, height = 0;
    uint32_t rateNumerator = 0;
    uint16_t rateDenominator = 1;
    float frameRate = 0;
    uint8_t channelCount = 0;
    uint8_t alignment = 0;
    char fileName[256] = {};
    int32_t firmwareBuild = -1;
    uint8_t trackFlags = 1;
    uint8_t trackCount = 1;
    uint8_t trackOrder = 0;
    uint8_t audioFlag = 0;
    uint32_t clipValue = 0;
    uint32_t auxValue = 0;        // bytes 8 to 11 of the first auxiliary entry
    uint32_t thirdStreamValue = 0;  // bytes 12 to 15 of the first auxiliary entry
    bool firstGeneration = false;

    uint16_t Version() const { return static_cast<uint16_t>(major << 8 | minor); }
};

// The footer atom: where the index atoms are, and the counts.
class FooterRecord : public AtomRecord {
public:
    // Looks for the footer at the end of the source (56 bytes before it below version 0x500,
    // 4096 bytes from 0x500); null when none matches or it does not parse.
    static std::unique_ptr<FooterRecord> Create(RecordCursor& cursor, uint16_t version);
    bool Accept(RecordVisitor& visitor) override { return visitor.VisitFooter(*this); }

    uint32_t videoIndex[2] = {};   // offsets atom (first generation) or combined index atom
    uint32_t videoSecond[2] = {};  // sizes atom, or the track's largest frame size
    uint32_t frameCount[2] = {};
    uint32_t audioIndex = 0, audioSecond = 0, audioCount = 0;
    uint32_t auxIndex = 0, auxSecond = 0, auxCount = 0;
    uint32_t fileSize = 0;
    uint32_t trackCount = 0;
};

// One frame: its values, its metadata tag block and where its compressed picture starts.
class FrameRecord : public AtomRecord {
public:
    // Parses a whole frame atom or a frame payload, in the four forms of the format. The record
    // keeps a reference to the buffer, whose cursor is left at the compressed picture.
    static std::unique_ptr<FrameRecord> Create(ByteBuffer& input);
    bool Accept(RecordVisitor& visitor) override { return visitor.VisitFrame(*this); }
    ~FrameRecord() override;

    uint8_t major = 0, minor = 0;
    uint32_t frameNumber = 0;
    uint32_t frameValue = 0;
    uint32_t width = 0, height = 0;
    uint32_t keptValue1 = 0, keptValue2 = 0;
    std::unique_ptr<MetadataBlob> blob;
    ByteBuffer* input = nullptr;
    // Where a conversion writes its code-stream: the caller's buffer, or one the conversion
    // made (kept in ownedOutput and released with the record).
    ByteBuffer* output = nullptr;
    std::unique_ptr<ByteBuffer> ownedOutput;
    uint32_t outputLength = 0;
};

// The description at the start of a clip's first audio block.
class AudioDescription : public AtomRecord {
public:
    static std::unique_ptr<AudioDescription> Create(ByteBuffer& payload, uint16_t version,
                                                    int32_t firmwareBuild, uint32_t channelCount);
    bool Accept(RecordVisitor& visitor) override { return visitor.VisitAudio(*this); }

    uint32_t sampleRate = 0;
    uint32_t channelMask = 0;
    uint32_t sampleSize = 0;
    uint8_t major = 0, minor = 0;
    uint32_t value1 = 0, value2 = 0, value3 = 0;
};

// A metadata tag block in a buffer of its own.
class MetadataBlob : public AtomRecord {
public:
    // n bytes from the buffer's cursor; null when n is 0 or fewer remain.
    static std::unique_ptr<MetadataBlob> FromBuffer(ByteBuffer& buffer, uint32_t n);
    // The current atom of the cursor when it is a metadata "uuid" box; the blob holds its
    // payload after the 16 identifier bytes.
    static std::unique_ptr<MetadataBlob> FromCursor(RecordCursor& cursor);
    bool Accept(RecordVisitor& visitor) override { return visitor.VisitBlob(*this); }

    ByteBuffer& Tags() { return *tags_; }

private:
    std::unique_ptr<ByteBuffer> tags_;
};

// Copies a header's values into the two clip header records of a part file and the footer's
// counts into them.
class HeaderVisitor : public RecordVisitor {
public:
    HeaderVisitor(ClipHeaderRecord* track1, ClipHeaderRecord* track2)
        : track1_(track1), track2_(track2) {}
    bool VisitHeader(HeaderRecord& header) override;
    bool VisitFooter(FooterRecord& footer) override;

private:
    ClipHeaderRecord* track1_;
    ClipHeaderRecord* track2_;
};

}  // namespace V3DSDK
