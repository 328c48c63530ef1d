// The records of a zip package, byte for byte: little-endian fields written and read one by one,
// the DOS date and time, and the hexadecimal texts in which record values travel as properties.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pkg::zip {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kOwnExtraId = 0x2705;

constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kZip64EndSize = 56;
constexpr uint32_t kZip64LocatorSize = 20;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kExtraHeaderSize = 4;
constexpr uint32_t kOwnExtraDataSize = 8;
constexpr uint32_t kOwnExtraSize = 16;
constexpr uint32_t kLocalZip64ExtraSize = 20;

inline bool isLocalHeaderSignature(uint32_t value) { return value == kLocalSignature; }

// Little-endian field access over a byte buffer.
inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64(const uint8_t* p) { return get32(p) | (uint64_t(get32(p + 4)) << 32); }
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void put64(uint8_t* p, uint64_t v) { put32(p, uint32_t(v)); put32(p + 4, uint32_t(v >> 32)); }

// Local file header (30 bytes).
struct ZpLocalFileHeader {
    uint32_t signature = kLocalSignature;
    uint8_t versionNeeded = 20;
    uint8_t versionNeededHost = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;

    void store(uint8_t (&b)[kLocalHeaderSize]) const;
    void load(const uint8_t (&b)[kLocalHeaderSize]);
};

// Central directory header (46 bytes).
struct ZpCentralDirHeader {
    uint32_t signature = kCentralSignature;
    uint8_t versionMadeBy = 20;
    uint8_t versionMadeByHost = 0;
    uint8_t versionNeeded = 20;
    uint8_t versionNeededHost = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;

    void store(uint8_t (&b)[kCentralHeaderSize]) const;
    void load(const uint8_t (&b)[kCentralHeaderSize]);
    // Sets time (low half) and date (high half) from one DOS date-time value.
    void setDateTime(uint32_t dosDateTime) { time = uint16_t(dosDateTime); date = uint16_t(dosDateTime >> 16); }
};

// A local header made from a central header: versions, flags, method, time, date, CRC, sizes and
// name length copied; extra length 0.
ZpLocalFileHeader localFromCentral(const ZpCentralDirHeader& c);

// End of central directory record (22 bytes).
struct ZpEndRecord {
    uint32_t signature = kEndSignature;
    uint16_t diskNumber = 0;
    uint16_t directoryDisk = 0;
    uint16_t entriesOnDisk = 0;
    uint16_t totalEntries = 0;
    uint32_t directorySize = 0;
    uint32_t directoryOffset = 0;
    uint16_t commentLength = 0;

    void store(uint8_t (&b)[kEndRecordSize]) const;
    void load(const uint8_t (&b)[kEndRecordSize]);
};

// Zip64 end of central directory record (56 bytes).
struct ZpZip64EndRecord {
    uint32_t signature = kZip64EndSignature;
    uint64_t recordSize = 44;
    uint8_t versionMadeBy = 45;
    uint8_t versionMadeByHost = 0;
    uint8_t versionNeeded = 0;
    uint8_t versionNeededHost = 0;
    uint32_t diskNumber = 0;
    uint32_t directoryDisk = 0;
    uint64_t entriesOnDisk = 0;
    uint64_t totalEntries = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;

    void store(uint8_t (&b)[kZip64EndSize]) const;
    void load(const uint8_t (&b)[kZip64EndSize]);
};

// Zip64 end of central directory locator (20 bytes).
struct ZpZip64EndLocator {
    uint32_t signature = kZip64LocatorSignature;
    uint32_t disk = 0;
    uint64_t endRecordOffset = 0;
    uint32_t diskCount = 1;

    void store(uint8_t (&b)[kZip64LocatorSize]) const;
    void load(const uint8_t (&b)[kZip64LocatorSize]);
};

// DOS date and time as one value: the time word in the low half, the date word in the high half.
// The present moment, an odd second rounded up to the next even one; 0x00150000 before 1980.
uint32_t ZpDosNow();
// The same for a given calendar time (seconds since 1970), as local time.
uint32_t ZpDosFromTime(int64_t seconds);

// Hexadecimal texts of record values: upper-case digits, bytes least significant first.
class BasePkgHexStrings {
public:
    static BasePkgHexStrings& getInstance();
    static void bytesToHex(std::string& out, const uint8_t* bytes, size_t count);
    // Number of bytes the text encodes; with a buffer decodes at most `count` of them.
    static void hexToBytes(const std::string& text, uint8_t* buffer, size_t& count);
    static void toHex(std::string& out, uint64_t value) { toHexN(out, value, 8); }
    static void toHex(std::string& out, uint32_t value) { toHexN(out, value, 4); }
    static void toHex(std::string& out, uint16_t value) { toHexN(out, value, 2); }
    static void toHex(std::string& out, uint8_t value) { toHexN(out, value, 1); }
    static void fromHex(const std::string& text, uint64_t& value) { value = fromHexN(text, 8); }
    static void fromHex(const std::string& text, uint32_t& value) { value = uint32_t(fromHexN(text, 4)); }
    static void fromHex(const std::string& text, uint16_t& value) { value = uint16_t(fromHexN(text, 2)); }
    static void fromHex(const std::string& text, uint8_t& value) { value = uint8_t(fromHexN(text, 1)); }

private:
    static void toHexN(std::string& out, uint64_t value, int bytes);
    static uint64_t fromHexN(const std::string& text, int bytes);
};

}  // namespace pkg::zip
