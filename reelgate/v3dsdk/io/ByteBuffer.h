// A block of bytes with a big-endian read cursor: the unit every clip read and write goes through.
#pragma once

#include <cstdint>

namespace V3DSDK {

// Thrown by every ByteBuffer read that would pass the end of its window. It carries the code
// 1; the operations that start a parse catch it and answer with failure.
struct BufferOverrun {
    int code = 1;
};

class ByteBuffer {
public:
    // Owning buffer of `size` bytes, 4096-byte aligned. When the allocation fails the buffer is
    // empty (size 0) and every read fails through the overrun check. The label only names the
    // buffer for a reader of the code.
    explicit ByteBuffer(uint32_t size, const char* label = nullptr);
    // Wraps memory owned by someone else; a null pointer gives an empty buffer.
    ByteBuffer(uint8_t* data, uint32_t size);
    virtual ~ByteBuffer();

    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Start of the unread window and its size.
    uint8_t* Data() const { return cur_; }
    uint32_t Size() const { return limit_; }
    // Read cursor, counted from Data().
    uint32_t Position() const { return pos_; }
    bool Owns() const { return owns_; }

    // Moves the window start past what was read; returns the bytes stepped over.
    uint32_t Consume();
    // Moves the window back to the block start.
    void Rewind();
    void ResetCursor() { pos_ = 0; }

    void Skip(uint32_t n);
    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU32();
    uint64_t ReadU64();
    float ReadFloat();
    void ReadBytes(void* destination, uint32_t n);

private:
    // Throws BufferOverrun unless n more bytes lie inside the window.
    const uint8_t* Take(uint32_t n);

    uint8_t* start_ = nullptr;
    uint8_t* cur_ = nullptr;
    uint32_t limit_ = 0;
    uint32_t pos_ = 0;
    bool owns_ = false;
};

// Big-endian field helpers for byte-exact records built in memory.
inline uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t LoadU32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint64_t LoadU64(const uint8_t* p) { return (uint64_t{LoadU32(p)} << 32) | LoadU32(p + 4); }
inline void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline void StoreU64(uint8_t* p, uint64_t v) {
    StoreU32(p, static_cast<uint32_t>(v >> 32));
    StoreU32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace V3DSDK
