/*
 * Answers questions about four-bit component masks and moves fields between byte spans and host
 * values, without any state of its own. Each field accessor first turns its bit position into a
 * checked byte index through byteOf or alignedByte and only then touches the buffer. Bytes are
 * combined by shifts, so the stored layout does not depend on the host's byte order. Each reader
 * and its writer must keep the same layout: low byte first for integers, high byte first for
 * floats.
 */
#include "framework/kernforge/backend_gw2dbc/GW2DBCUtils.h"

#include <cstring>

#include "outside/qor_core/Exceptions.h"

// readFloat and writeFloat copy four bytes between a float and a uint32_t, which is the whole
// value only at this size.
static_assert(sizeof(float) == 4, "floats are stored as four bytes");

namespace Qor::Kernforge::GW2DBCUtils {

int nBitsSet(unsigned mask) {
    QOR_CHECK(mask <= 15, "false");
    return int((mask >> 3) & 1) + int((mask >> 2) & 1) + int((mask >> 1) & 1) + int(mask & 1);
}

int nMaxAdjacentFreeComponents(unsigned usedMask) {
    QOR_CHECK(usedMask <= 15, "false");
    int best = 0, run = 0;
    for (unsigned bit = 8; bit != 0; bit >>= 1) {
        // A taken component ends the run. With usedMask 4 (y) the run goes 1, 0, 1, 2 and the
        // answer is 2, for zw.
        run = (usedMask & bit) ? 0 : run + 1;
        if (run > best) best = run;
    }
    return best;
}

unsigned adjacentFreeComponentMask(unsigned usedMask, int n) {
    if (n < 1 || n > 4) return 0;
    // The runs of n components from x towards w: 8, 4, 2, 1 / 12, 6, 3 / 14, 7 / 15.
    const unsigned run = (1u << n) - 1;
    // Starts at the run that touches x. For n = 2 and usedMask 8, the candidate 12 overlaps x, so
    // 6 (yz) is returned.
    for (int shift = 4 - n; shift >= 0; --shift) {
        const unsigned candidate = run << shift;
        if ((candidate & usedMask) == 0) return candidate;
    }
    QOR_THROW("false");
}

unsigned subset(unsigned mask, int offset, int nSetBits) {
    QOR_CHECK(mask < 16, "mask < 16");
    QOR_CHECK(nBitsSet(mask) >= nSetBits, "nBitsSet( mask ) >= nSetBits");
    unsigned result = 0;
    int seen = 0, taken = 0;
    for (unsigned bit = 8; bit != 0 && taken < nSetBits; bit >>= 1) {
        if (!(mask & bit)) continue;
        // Skips the first offset set bits. Mask 13 (x, y, w) with offset 1 and one bit gives 4,
        // which is y. An offset that leaves too few set bits yields a smaller result, down to 0;
        // GW2DBCValue::applySwizzle tests for that 0.
        if (seen++ < offset) continue;
        result |= bit;
        ++taken;
    }
    return result;
}

int bitPosition(unsigned mask, unsigned testMask) {
    QOR_CHECK(mask < 16, "mask < 16");
    QOR_CHECK(nBitsSet(testMask) == 1, "nBitsSet( testMask ) == 1");
    // The bits above testMask's bit: every bit of the nibble that is larger.
    const unsigned above = 0xF & ~((testMask << 1) - 1);
    // For testMask 2 (z) the bits above are 12; mask 11 (x, z, w) keeps only x of them, so z has
    // position 1. The tested component itself is never counted.
    return nBitsSet(mask & above);
}

namespace {

// The byte a field of one byte or less lies in, checked against the span.
std::size_t byteOf(std::size_t size, BitRange range) {
    QOR_CHECK(range.bitPosition_ >= 0 && range.nBits_ > 0, "false");
    // A field may end exactly at the byte's edge: bit 30 with width 2 gives 6 + 2 = 8 and lies in
    // byte 3.
    QOR_CHECK(range.bitPosition_ % 8 + range.nBits_ <= 8, "offsetFromLeft + range.nBits_ <= 8");
    const std::size_t byte = std::size_t(range.bitPosition_) / 8;
    QOR_CHECK(byte < size, "bitPosition / 8 < buffer.size()");
    return byte;
}

// The first byte of an aligned field of n bytes, checked against the span.
std::size_t alignedByte(std::size_t size, int32_t bitPosition, std::size_t n) {
    QOR_CHECK(bitPosition >= 0 && (bitPosition % 8) == 0, "( bitPosition % 8 ) == 0");
    const std::size_t byte = std::size_t(bitPosition) / 8;
    // The first test has to come first: size - byte is unsigned and would wrap to a huge number if
    // byte were larger.
    QOR_CHECK(byte <= size && n <= size - byte, "bitPosition / 8 + n <= buffer.size()");
    return byte;
}

}  // namespace

unsigned readBits(std::span<const unsigned char> buffer, BitRange range) {
    const std::size_t byte = byteOf(buffer.size(), range);
    // Positions count from the most significant bit, shifts from the least. For bit 28 and width 2
    // the shift is 8 - 2 - 4 = 2 and the field mask is 12.
    const int shift = 8 - range.nBits_ - range.bitPosition_ % 8;
    const unsigned fieldMask = ((1u << range.nBits_) - 1) << shift;
    return (buffer[byte] & fieldMask) >> shift;
}

void writeBits(std::span<unsigned char> buffer, BitRange range, unsigned value) {
    const std::size_t byte = byteOf(buffer.size(), range);
    const int shift = 8 - range.nBits_ - range.bitPosition_ % 8;
    const unsigned fieldMask = ((1u << range.nBits_) - 1) << shift;
    // The other bits of the byte stay as they were, so fields sharing a byte can be written in any
    // order. A value too wide for its field loses its high bits: 5 in a two-bit field is stored as
    // 1.
    buffer[byte] = static_cast<unsigned char>((buffer[byte] & ~fieldMask) | ((value << shift) & fieldMask));
}

uint16_t readShort(std::span<const unsigned char> buffer, int32_t bitPosition) {
    const std::size_t b = alignedByte(buffer.size(), bitPosition, 2);
    return static_cast<uint16_t>(buffer[b] | (buffer[b + 1] << 8));
}

void writeShort(std::span<unsigned char> buffer, int32_t bitPosition, uint16_t value) {
    const std::size_t b = alignedByte(buffer.size(), bitPosition, 2);
    buffer[b] = static_cast<unsigned char>(value & 0xFF);
    buffer[b + 1] = static_cast<unsigned char>(value >> 8);
}

int32_t readInt(std::span<const unsigned char> buffer, int32_t bitPosition) {
    const std::size_t b = alignedByte(buffer.size(), bitPosition, 4);
    const uint32_t u = uint32_t(buffer[b]) | (uint32_t(buffer[b + 1]) << 8) | (uint32_t(buffer[b + 2]) << 16) |
                       (uint32_t(buffer[b + 3]) << 24);
    return static_cast<int32_t>(u);
}

void writeInt(std::span<unsigned char> buffer, int32_t bitPosition, int32_t value) {
    const std::size_t b = alignedByte(buffer.size(), bitPosition, 4);
    const uint32_t u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) buffer[b + i] = static_cast<unsigned char>(u >> (8 * i));
}

float readFloat(std::span<const unsigned char> buffer, int32_t bitPosition) {
    const std::size_t b = alignedByte(buffer.size(), bitPosition, 4);
    const uint32_t u = (uint32_t(buffer[b]) << 24) | (uint32_t(buffer[b + 1]) << 16) | (uint32_t(buffer[b + 2]) << 8) |
                       uint32_t(buffer[b + 3]);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void writeFloat(std::span<unsigned char> buffer, int32_t bitPosition, float value) {
    const std::size_t b = alignedByte(buffer.size(), bitPosition, 4);
    uint32_t u;
    std::memcpy(&u, &value, 4);
    // The shifts run 24, 16, 8, 0, so 1.0 is stored as 3F 80 00 00.
    for (int i = 0; i < 4; ++i) buffer[b + i] = static_cast<unsigned char>(u >> (24 - 8 * i));
}

std::string hexByte(unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    return {digits[byte >> 4], digits[byte & 0xF]};
}

}  // namespace Qor::Kernforge::GW2DBCUtils
