/*
 * Turns a record header into a tag and a payload length, limiting the claimed size to what the
 * source holds. Reading a header leaves the source just past it, and the payload reads continue
 * from there without seeking, so they belong directly after it. next_ is kept apart from the
 * source's position: peeks move the source and replace the tag and payload length, but not next_.
 */
#include "reelgate/v3dsdk/io/RecordCursor.h"

namespace V3DSDK {

RecordCursor::RecordCursor(ByteSource& source, uint32_t headerLength)
    : source_(&source), headerBuffer_(headerLength, "record header"), headerLength_(headerLength) {}

// On failure next_ keeps its value, and the zero tag makes the payload reads refuse.
bool RecordCursor::ReadHeaderAt(uint64_t position, bool advance) {
    if (!source_->ReadAt(headerBuffer_, position)) {
        tag_ = payloadLength_ = 0;
        return false;
    }
    const uint32_t h = headerLength_;
    const uint8_t* raw = headerBuffer_.Data();
    uint32_t size = h == 8 ? LoadU32(raw) : LoadU16(raw);
    const uint32_t code = h == 8 ? LoadU32(raw + 4) : LoadU16(raw + 2);
    const uint64_t remaining = source_->Remaining();
    if (h == 4 && size == 0) size = static_cast<uint32_t>(remaining + h);
    // Cameras may write the first-generation header's size with 0x01 in its top byte; it is
    // the same 324-byte atom and must not be read as running to the end of the file.
    if (h == 8 && code == kVed1Code && size == kVed1OddPayload + 8) size = kVed1Payload + 8;
    // A size below h wraps to a huge value here and so also runs to the end: size 3 with h 8 and
    // 100 bytes remaining becomes 108, a payload of 100.
    if (uint64_t{static_cast<uint32_t>(size - h)} > remaining)
        size = static_cast<uint32_t>(remaining + h);
    if (advance) next_ = position + size;
    tag_ = code;
    payloadLength_ = size >= h ? size - h : 0;
    return true;
}

bool RecordCursor::PeekTrailing(uint32_t n) {
    // With 8-byte headers, a total of 1000 and n 100, the header is read at 892.
    const uint64_t back = uint64_t{headerLength_} + n;
    if (source_->Total() < back) return false;
    return ReadHeaderAt(source_->Total() - back, false);
}

bool RecordCursor::PeekAt(uint64_t position) {
    if (position > source_->Total()) return false;
    return ReadHeaderAt(position, false);
}

void RecordCursor::Align(uint32_t exponent) {
    if (exponent == 0 || exponent > 30) return;
    const uint64_t unit = uint64_t{1} << exponent;
    if (next_ % unit == 0) return;
    // For next_ 1001 and exponent 2 the step is 3. The source moves by the same step, so it lands
    // on the boundary only if it stood at next_.
    uint64_t step = unit - next_ % unit;
    if (step > source_->Remaining()) step = source_->Remaining();
    source_->Skip(step);
    next_ += step;
}

uint32_t RecordCursor::EffectivePayloadLength() const {
    return AtomKind(tag_, payloadLength_).PayloadSize();
}

std::unique_ptr<ByteBuffer> RecordCursor::ReadPayload() {
    if (tag_ == 0 || payloadLength_ == 0) return nullptr;
    auto buffer = std::make_unique<ByteBuffer>(EffectivePayloadLength(), "payload");
    if (!source_->ReadAll(*buffer)) return nullptr;
    return buffer;
}

bool RecordCursor::ReadPayloadInto(ByteBuffer& destination, uint32_t* length) {
    const uint32_t n = EffectivePayloadLength();
    if (tag_ == 0 || payloadLength_ == 0 || destination.Size() < n) return false;
    if (length) *length = n;
    return source_->Read(destination, n);
}

std::unique_ptr<ByteBuffer> RecordCursor::ReadRecordAt(uint64_t position, uint32_t size) {
    const uint32_t n = size > headerLength_ ? size - headerLength_ : size;
    // A size taken from an index must not make us allocate more than the source holds.
    const uint64_t total = source_->Total();
    // The first test must pass before the subtraction, which would otherwise wrap.
    if (position + headerLength_ > total || n > total - position - headerLength_) return nullptr;
    if (!source_->Seek(position + headerLength_)) return nullptr;
    auto buffer = std::make_unique<ByteBuffer>(n, "record");
    if (buffer->Size() != n || !source_->ReadAll(*buffer)) return nullptr;
    return buffer;
}

bool RecordCursor::ReadRecordAtInto(ByteBuffer& destination, uint64_t position, uint32_t size) {
    const uint32_t n = size > headerLength_ ? size - headerLength_ : size;
    // Nothing is allocated here, so the source's own check of the bytes left is enough.
    if (destination.Size() < n) return false;
    if (!source_->Seek(position + headerLength_)) return false;
    return source_->Read(destination, n);
}

void RecordCursor::AccountSize(uint32_t& size) {
    // Expects the source just past the header. With 100 bytes remaining and an 8-byte header, size
    // 500 is cut to 108, next_ grows by 108 and size comes back as 100.
    const uint64_t limit = source_->Remaining() + headerLength_;
    if (size > limit) size = static_cast<uint32_t>(limit);
    next_ += size;
    size = size >= headerLength_ ? size - headerLength_ : 0;
}

}  // namespace V3DSDK
