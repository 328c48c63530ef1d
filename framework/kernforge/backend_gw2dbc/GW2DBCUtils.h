// Bit and byte packing of byte-code records and the operations on 4-bit component masks
// (x = 8, y = 4, z = 2, w = 1; every walk over a mask goes from x to w).
//
// The field accessors take the bytes they work on as a span and refuse a field that does not
// lie inside it, so a reader of untrusted bytes can never read past them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace Qor::Kernforge {

namespace GW2DBCUtils {

// A field narrower than a byte: its first bit counted from the most significant bit of the
// first byte of the span it is read from, and its width. A field never crosses a byte.
struct BitRange {
    int32_t bitPosition_;
    int32_t nBits_;
};

// The fields of an instruction record (selection records use the last four as well).
inline constexpr BitRange opcodeRange{0, 8};
inline constexpr BitRange destMaskRange{24, 4};
inline constexpr BitRange matrixSizeRange{28, 2};
inline constexpr BitRange srcCountRange{30, 2};
inline constexpr BitRange srcSwizzleRange{48, 8};
inline constexpr BitRange textureIndexRange{56, 8};
inline constexpr BitRange alternativeASwizzleRange{80, 8};
inline constexpr BitRange alternativeACountRange{88, 2};
inline constexpr BitRange alternativeBSwizzleRange{112, 8};
inline constexpr BitRange alternativeBCountRange{120, 2};
// Bit positions of the 16-bit register words.
inline constexpr int32_t destRegisterPosition = 8;
inline constexpr int32_t srcRegisterPosition = 32;
inline constexpr int32_t alternativeARegisterPosition = 64;
inline constexpr int32_t alternativeBRegisterPosition = 96;

// Number of set components; a mask above 15 is refused ("false").
int nBitsSet(unsigned mask);
// Longest run of clear bits among the four (0 to 4); a mask above 15 is refused ("false").
int nMaxAdjacentFreeComponents(unsigned usedMask);
// The first run of n clear components, trying xy, yz, zw for n = 2 and so on; "false" when none
// fits; 0 for n outside 1 to 4.
unsigned adjacentFreeComponentMask(unsigned usedMask, int n);
// nSetBits set components of mask that follow its first `offset` set components.
unsigned subset(unsigned mask, int offset, int nSetBits);
// The number of set components of mask nearer x than the single component of testMask.
int bitPosition(unsigned mask, unsigned testMask);

unsigned readBits(std::span<const unsigned char> buffer, BitRange range);
void writeBits(std::span<unsigned char> buffer, BitRange range, unsigned value);
// Little-endian 16-bit and 32-bit fields and big-endian floats at byte-aligned bit positions.
uint16_t readShort(std::span<const unsigned char> buffer, int32_t bitPosition);
void writeShort(std::span<unsigned char> buffer, int32_t bitPosition, uint16_t value);
int32_t readInt(std::span<const unsigned char> buffer, int32_t bitPosition);
void writeInt(std::span<unsigned char> buffer, int32_t bitPosition, int32_t value);
float readFloat(std::span<const unsigned char> buffer, int32_t bitPosition);
void writeFloat(std::span<unsigned char> buffer, int32_t bitPosition, float value);

// Two lower-case hexadecimal digits, high digit first.
std::string hexByte(unsigned char byte);

}  // namespace GW2DBCUtils

}  // namespace Qor::Kernforge
