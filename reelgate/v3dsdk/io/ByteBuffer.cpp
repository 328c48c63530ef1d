#include "reelgate/v3dsdk/io/ByteBuffer.h"

#include <cstdlib>
#include <cstring>

namespace V3DSDK {

namespace {
constexpr size_t kAlignment = 4096;
}

ByteBuffer::ByteBuffer(uint32_t size, const char* /*label*/) {
    if (size == 0) return;
    void* block = nullptr;
    if (posix_memalign(&block, kAlignment, size) != 0) return;
    start_ = cur_ = static_cast<uint8_t*>(block);
    limit_ = size;
    owns_ = true;
}

ByteBuffer::ByteBuffer(uint8_t* data, uint32_t size)
    : start_(data), cur_(data), limit_(data ? size : 0) {}

ByteBuffer::~ByteBuffer() {
    if (owns_) std::free(start_);
}

uint32_t ByteBuffer::Consume() {
    const uint32_t old = pos_;
    cur_ += pos_;
    limit_ -= pos_;
    pos_ = 0;
    return old;
}

void ByteBuffer::Rewind() {
    limit_ += static_cast<uint32_t>(cur_ - start_);
    cur_ = start_;
    pos_ = 0;
}

const uint8_t* ByteBuffer::Take(uint32_t n) {
    // 64-bit sum: pos + n cannot wrap past the limit.
    if (uint64_t{pos_} + n > limit_) throw BufferOverrun{1};
    const uint8_t* p = cur_ + pos_;
    pos_ += n;
    return p;
}

void ByteBuffer::Skip(uint32_t n) { Take(n); }
uint8_t ByteBuffer::ReadU8() { return *Take(1); }
uint16_t ByteBuffer::ReadU16() { return LoadU16(Take(2)); }
uint32_t ByteBuffer::ReadU32() { return LoadU32(Take(4)); }
uint64_t ByteBuffer::ReadU64() { return LoadU64(Take(8)); }

float ByteBuffer::ReadFloat() {
    const uint32_t bits = ReadU32();
    float value;
    static_assert(sizeof value == sizeof bits);
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void ByteBuffer::ReadBytes(void* destination, uint32_t n) {
    const uint8_t* p = Take(n);
    if (n) std::memcpy(destination, p, n);
}

}  // namespace V3DSDK
