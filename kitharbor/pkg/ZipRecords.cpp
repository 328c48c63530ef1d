/*
 * Turns zip records into fixed-size byte images and back, packs clock times into DOS date-time
 * values and converts integers to and from hexadecimal text. Each store has a load using the same
 * offsets, so a change of layout must be made in both. The loads copy whatever bytes they get,
 * signature included, and leave checking to the caller. Integers travel least significant byte
 * first, in the records and in the texts alike.
 */
#include "kitharbor/pkg/ZipRecords.h"
#include "kitharbor/pkg/PkgMutualExclusion.h"

#include <cstdlib>
#include <atomic>
#include <ctime>

namespace pkg::zip {

// Fields go out one at a time because the struct in memory may have padding and the machine's own
// byte order. The array reference fixes the buffer size at compile time.
void ZpLocalFileHeader::store(uint8_t (&b)[kLocalHeaderSize]) const {
    put32(b, signature);
    b[4] = versionNeeded;
    b[5] = versionNeededHost;
    put16(b + 6, flags);
    put16(b + 8, method);
    put16(b + 10, time);
    put16(b + 12, date);
    put32(b + 14, crc32);
    put32(b + 18, compressedSize);
    put32(b + 22, uncompressedSize);
    put16(b + 26, nameLength);
    put16(b + 28, extraLength);
}

// Overwrites the default signature too, so the caller can compare it afterwards to learn whether a
// local header was there.
void ZpLocalFileHeader::load(const uint8_t (&b)[kLocalHeaderSize]) {
    signature = get32(b);
    versionNeeded = b[4];
    versionNeededHost = b[5];
    flags = get16(b + 6);
    method = get16(b + 8);
    time = get16(b + 10);
    date = get16(b + 12);
    crc32 = get32(b + 14);
    compressedSize = get32(b + 18);
    uncompressedSize = get32(b + 22);
    nameLength = get16(b + 26);
    extraLength = get16(b + 28);
}

// The extra version pair at 4 and 5 moves the fields from flags to extraLength two bytes further
// than in the local header: flags sit at 8 here, at 6 there.
void ZpCentralDirHeader::store(uint8_t (&b)[kCentralHeaderSize]) const {
    put32(b, signature);
    b[4] = versionMadeBy;
    b[5] = versionMadeByHost;
    b[6] = versionNeeded;
    b[7] = versionNeededHost;
    put16(b + 8, flags);
    put16(b + 10, method);
    put16(b + 12, time);
    put16(b + 14, date);
    put32(b + 16, crc32);
    put32(b + 20, compressedSize);
    put32(b + 24, uncompressedSize);
    put16(b + 28, nameLength);
    put16(b + 30, extraLength);
    put16(b + 32, commentLength);
    put16(b + 34, diskNumberStart);
    put16(b + 36, internalAttributes);
    put32(b + 38, externalAttributes);
    put32(b + 42, localHeaderOffset);
}

void ZpCentralDirHeader::load(const uint8_t (&b)[kCentralHeaderSize]) {
    signature = get32(b);
    versionMadeBy = b[4];
    versionMadeByHost = b[5];
    versionNeeded = b[6];
    versionNeededHost = b[7];
    flags = get16(b + 8);
    method = get16(b + 10);
    time = get16(b + 12);
    date = get16(b + 14);
    crc32 = get32(b + 16);
    compressedSize = get32(b + 20);
    uncompressedSize = get32(b + 24);
    nameLength = get16(b + 28);
    extraLength = get16(b + 30);
    commentLength = get16(b + 32);
    diskNumberStart = get16(b + 34);
    internalAttributes = get16(b + 36);
    externalAttributes = get32(b + 38);
    localHeaderOffset = get32(b + 42);
}

ZpLocalFileHeader localFromCentral(const ZpCentralDirHeader& c) {
    ZpLocalFileHeader l;
    l.versionNeeded = c.versionNeeded;
    l.versionNeededHost = c.versionNeededHost;
    l.flags = c.flags;
    l.method = c.method;
    l.time = c.time;
    l.date = c.date;
    l.crc32 = c.crc32;
    l.compressedSize = c.compressedSize;
    l.uncompressedSize = c.uncompressedSize;
    l.nameLength = c.nameLength;
    // The lengths of the extra fields are independent in the two headers, so the central one is
    // not taken over; a caller that adds a local extra field must set this itself.
    l.extraLength = 0;
    return l;
}

void ZpEndRecord::store(uint8_t (&b)[kEndRecordSize]) const {
    put32(b, signature);
    put16(b + 4, diskNumber);
    put16(b + 6, directoryDisk);
    put16(b + 8, entriesOnDisk);
    put16(b + 10, totalEntries);
    put32(b + 12, directorySize);
    put32(b + 16, directoryOffset);
    put16(b + 20, commentLength);
}

void ZpEndRecord::load(const uint8_t (&b)[kEndRecordSize]) {
    signature = get32(b);
    diskNumber = get16(b + 4);
    directoryDisk = get16(b + 6);
    entriesOnDisk = get16(b + 8);
    totalEntries = get16(b + 10);
    directorySize = get32(b + 12);
    directoryOffset = get32(b + 16);
    commentLength = get16(b + 20);
}

void ZpZip64EndRecord::store(uint8_t (&b)[kZip64EndSize]) const {
    put32(b, signature);
    // The default recordSize of 44 is the 56-byte record less the 4-byte signature and this 8-byte
    // field.
    put64(b + 4, recordSize);
    b[12] = versionMadeBy;
    b[13] = versionMadeByHost;
    b[14] = versionNeeded;
    b[15] = versionNeededHost;
    put32(b + 16, diskNumber);
    put32(b + 20, directoryDisk);
    put64(b + 24, entriesOnDisk);
    put64(b + 32, totalEntries);
    put64(b + 40, directorySize);
    put64(b + 48, directoryOffset);
}

void ZpZip64EndRecord::load(const uint8_t (&b)[kZip64EndSize]) {
    signature = get32(b);
    recordSize = get64(b + 4);
    versionMadeBy = b[12];
    versionMadeByHost = b[13];
    versionNeeded = b[14];
    versionNeededHost = b[15];
    diskNumber = get32(b + 16);
    directoryDisk = get32(b + 20);
    entriesOnDisk = get64(b + 24);
    totalEntries = get64(b + 32);
    directorySize = get64(b + 40);
    directoryOffset = get64(b + 48);
}

void ZpZip64EndLocator::store(uint8_t (&b)[kZip64LocatorSize]) const {
    put32(b, signature);
    put32(b + 4, disk);
    put64(b + 8, endRecordOffset);
    put32(b + 16, diskCount);
}

void ZpZip64EndLocator::load(const uint8_t (&b)[kZip64LocatorSize]) {
    signature = get32(b);
    disk = get32(b + 4);
    endRecordOffset = get64(b + 8);
    diskCount = get32(b + 16);
}

uint32_t ZpDosFromTime(int64_t seconds) {
    // Rounds up to an even second before the split into calendar fields, so a carry reaches
    // minutes, hours and date: 7 becomes 8, 8 stays 8, and 12:59:59 becomes 13:00:00.
    std::time_t t = std::time_t((seconds + 1) & ~int64_t(1));
    std::tm local{};
    // The year is stored as an offset from 1980 and cannot be negative; a failed conversion gets
    // the same fixed value.
    if (!localtime_r(&t, &local) || local.tm_year + 1900 < 1980)
        return 0x00150000;
    // Year offset from bit 9, month from bit 5, day below: 5 March 2024 gives 44, 3 and 5, or
    // 0x5865.
    const uint16_t date = uint16_t(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                   local.tm_mday);
    // Seconds are kept in steps of two to fit five bits: 13:45:30 gives 13, 45 and 15, or 0x6DAF.
    const uint16_t time =
        uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return uint32_t(date) * 65536u + time;
}

uint32_t ZpDosNow() { return ZpDosFromTime(int64_t(std::time(nullptr))); }

namespace {
// Constant initialization sets the pointer before any dynamic initializer runs, so a call from
// another static object's constructor finds null, not an unset value.
constinit std::atomic<BasePkgHexStrings*> gHexStrings{nullptr};
}  // namespace

// Made on first use under its own guard and destroyed when the process exits.
BasePkgHexStrings& BasePkgHexStrings::getInstance() {
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees the finished object without taking the guard.
    if (BasePkgHexStrings* instance = gHexStrings.load(std::memory_order_acquire))
        return *instance;
    std::lock_guard<PkgMutualExclusion> guard(PkgGlobalGuard(kPkgHexStringsGuard));
    // Another thread may have made the object while this one waited. Relaxed order is enough here
    // because the guard already orders the accesses.
    if (gHexStrings.load(std::memory_order_relaxed) == nullptr) {
        gHexStrings.store(new BasePkgHexStrings(), std::memory_order_release);
        std::atexit([] { delete gHexStrings.exchange(nullptr); });
    }
    return *gHexStrings.load(std::memory_order_relaxed);
}

void BasePkgHexStrings::bytesToHex(std::string& out, const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

namespace {
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}
}  // namespace

// A null buffer makes this a size query. Otherwise count is the capacity on entry and the number
// of bytes written on return. An odd last digit is ignored: "504" yields one byte.
void BasePkgHexStrings::hexToBytes(const std::string& text, uint8_t* buffer, size_t& count) {
    const size_t available = text.size() / 2;
    if (!buffer) {
        count = available;
        return;
    }
    const size_t n = available < count ? available : count;
    for (size_t i = 0; i < n; ++i)
        buffer[i] = uint8_t(digitValue(text[2 * i]) * 16 + digitValue(text[2 * i + 1]));
    count = n;
}

// At most 8 bytes fit the local array. The lowest byte comes first, so 0x04034B50 in 4 bytes
// becomes "504B0304".
void BasePkgHexStrings::toHexN(std::string& out, uint64_t value, int bytes) {
    uint8_t b[8];
    for (int i = 0; i < bytes; ++i) b[i] = uint8_t(value >> (8 * i));
    bytesToHex(out, b, size_t(bytes));
}

uint64_t BasePkgHexStrings::fromHexN(const std::string& text, int bytes) {
    // Zeroed because short text fills only the first bytes: "504B" read as 4 bytes gives 0x4B50.
    // Digits beyond the asked width are ignored.
    uint8_t b[8] = {};
    size_t count = size_t(bytes);
    hexToBytes(text, b, count);
    uint64_t value = 0;
    // The cast must come before the shift, since a byte would otherwise be promoted to int, too
    // narrow for shifts up to 56.
    for (int i = 0; i < bytes; ++i) value |= uint64_t(b[i]) << (8 * i);
    return value;
}

}  // namespace pkg::zip
