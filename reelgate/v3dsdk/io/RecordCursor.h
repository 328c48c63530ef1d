// Cursors that walk runs of self-sized records: atoms (8-byte header: uint32 size, four-character
// code) and metadata tags (4-byte header: uint16 size, uint16 tag word).
#pragma once

#include <cstdint>
#include <memory>

#include "reelgate/v3dsdk/io/AtomKind.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/io/ByteSource.h"

namespace V3DSDK {

class RecordCursor {
public:
    RecordCursor(ByteSource& source, uint32_t headerLength);
    virtual ~RecordCursor() = default;
    RecordCursor(const RecordCursor&) = delete;
    RecordCursor& operator=(const RecordCursor&) = delete;

    // Reads the header at `next` and moves `next` past the record. A record that claims more
    // than remains, or less than its own header, runs to the end of the source. On failure the
    // tag and payload length become 0.
    virtual bool ReadHeader() = 0;
    // Reads the header of the record that starts header length + n bytes before the end.
    virtual bool PeekTrailing(uint32_t n);
    // Reads the header at a position; neither peek moves `next`.
    virtual bool PeekAt(uint64_t position);

    virtual bool Is(uint32_t code, uint32_t n) const { return tag_ == code && payloadLength_ == n; }
    virtual bool IsAtLeast(uint32_t code, uint32_t n) const {
        return tag_ == code && payloadLength_ >= n;
    }
    virtual bool IsFamilyAtLeast(uint32_t code, uint32_t n) const {
        return (tag_ >> 8) == (code >> 8) && payloadLength_ >= n;
    }
    bool Is(const AtomKind& kind) const { return Is(kind.Code(), kind.Size()); }
    bool IsAtLeast(const AtomKind& kind) const { return IsAtLeast(kind.Code(), kind.Size()); }
    bool IsFamilyAtLeast(const AtomKind& kind) const {
        return IsFamilyAtLeast(kind.Code(), kind.Size());
    }

    virtual uint32_t Tag() const { return tag_; }
    // Moves `next` (and the source) up to a multiple of 2^exponent.
    virtual void Align(uint32_t exponent);
    // The current record's payload in a new owning buffer; null when there is none or the
    // read fails.
    virtual std::unique_ptr<ByteBuffer> ReadPayload();
    virtual bool ReadPayloadInto(ByteBuffer& destination, uint32_t* length = nullptr);
    // The payload of the record of `size` bytes (header included) whose header is at position.
    virtual std::unique_ptr<ByteBuffer> ReadRecordAt(uint64_t position, uint32_t size);
    virtual bool ReadRecordAtInto(ByteBuffer& destination, uint64_t position, uint32_t size);

    // Accounts a record size supplied by the caller as ReadHeader would: limits it to what
    // remains, adds it to `next`, and turns it into the payload length.
    void AccountSize(uint32_t& size);

    uint32_t PayloadLength() const { return payloadLength_; }
    // The payload length with the first-generation header rule applied.
    uint32_t EffectivePayloadLength() const;
    uint32_t HeaderLength() const { return headerLength_; }
    uint64_t Next() const { return next_; }
    void SetNext(uint64_t next) { next_ = next; }
    ByteSource& Source() const { return *source_; }

protected:
    bool ReadHeaderAt(uint64_t position, bool advance);

private:
    ByteSource* source_;
    ByteBuffer headerBuffer_;
    uint32_t tag_ = 0;
    uint32_t payloadLength_ = 0;
    uint32_t headerLength_;
    uint64_t next_ = 0;
};

class AtomCursor : public RecordCursor {
public:
    explicit AtomCursor(ByteSource& source) : RecordCursor(source, 8) {}
    bool ReadHeader() override { return ReadHeaderAt(Next(), true); }
};

class TagCursor : public RecordCursor {
public:
    explicit TagCursor(ByteSource& source) : RecordCursor(source, 4) {}
    bool ReadHeader() override { return ReadHeaderAt(Next(), true); }
};

}  // namespace V3DSDK
