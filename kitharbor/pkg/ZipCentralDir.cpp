#include "kitharbor/pkg/ZipCentralDir.h"

#include "kitharbor/pkg/PackageException.h"

#include <algorithm>
#include <unordered_set>

namespace pkg::zip {

namespace {
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

std::string hex16(uint16_t v) {
    std::string out;
    BasePkgHexStrings::toHex(out, v);
    return out;
}

// The 8 bytes of the own field's data from property 2 (a shorter text fills the first bytes).
void ownDataBytes(const std::string& text, uint8_t (&bytes)[kOwnExtraDataSize]) {
    std::fill(std::begin(bytes), std::end(bytes), uint8_t(0));
    size_t count = kOwnExtraDataSize;
    BasePkgHexStrings::hexToBytes(text, bytes, count);
}

void appendOwnField(std::vector<uint8_t>& out, const std::string& ownData) {
    uint8_t field[kOwnExtraSize] = {};
    put16(field, kOwnExtraId);
    put16(field + 2, 12);
    std::memcpy(field + 4, "ZPIT", 4);
    uint8_t data[kOwnExtraDataSize];
    ownDataBytes(ownData, data);
    std::memcpy(field + 8, data, kOwnExtraDataSize);
    out.insert(out.end(), field, field + kOwnExtraSize);
}
}  // namespace

bool isSafeEntryName(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string segment = name.substr(start, end - start);
        if (segment == "." || segment == "..")
            return false;
        if (segment.find(':') != std::string::npos)
            return false;
        start = end + 1;
    }
    return true;
}

std::string unpackedNameKey(const std::string& name) {
    std::string key;
    key.reserve(name.size());
    bool separator = true;  // drops leading and repeated separators
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!separator)
                key += '/';
            separator = true;
            continue;
        }
        key += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        separator = false;
    }
    if (!key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

void readExactly(IPkgFSFile& file, void* buffer, uint32_t count, int code) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = file.read(p + done, count - done);
        if (n == 0)
            throw PackageIOException(code);
        done += n;
    }
}

void ZpCentralDirEntry::setName(const std::string& text) {
    if (text.size() > 65535)
        throw PackageException(22);
    name = text;
    header.nameLength = uint16_t(text.size());
}

bool ZpCentralDirEntry::isLink() const {
    // Unix hosts keep the file mode in the high half of the external attributes.
    const uint32_t mode = header.externalAttributes >> 16;
    return header.versionMadeByHost == 3 && (mode & 0170000) == 0120000;
}

void ZpCentralDirEntry::read(IPkgFSFile& file, PkgPropertyMgr& props) {
    uint8_t b[kCentralHeaderSize];
    readExactly(file, b, kCentralHeaderSize, 2);
    header.load(b);
    if (header.signature != kCentralSignature)
        throw PackageIOException(3);
    name.assign(header.nameLength, '\0');
    if (header.nameLength)
        readExactly(file, name.data(), header.nameLength, 4);
    extra.assign(header.extraLength, 0);
    if (header.extraLength)
        readExactly(file, extra.data(), header.extraLength, 5);
    comment.assign(header.commentLength, '\0');
    if (header.commentLength)
        readExactly(file, comment.data(), header.commentLength, 6);
    uncompressedSize = header.uncompressedSize;
    compressedSize = header.compressedSize;
    localHeaderOffset = header.localHeaderOffset;

    if (!isSafeEntryName(name))
        throw PackageIOException(20, "REZUVU SAMPLE ERROR MESSAGE: Not a Valid Package file: unsafe entry name \"" +
                                         std::string(name.c_str()) + "\"",
                                 Fault::unsafeName, name);
    if (isLink())
        throw PackageIOException(20, "REZUVU SAMPLE ERROR MESSAGE: Not a Valid Package file: entry \"" +
                                         name + "\" is a link",
                                 Fault::link, name);

    size_t pos = 0;
    while (pos + kExtraHeaderSize <= extra.size()) {
        const uint16_t id = get16(&extra[pos]);
        const uint16_t size = get16(&extra[pos + 2]);
        const size_t data = pos + kExtraHeaderSize;
        if (id == kZip64ExtraId) {
            size_t at = data;
            size_t left = size;
            for (uint64_t* value : {&uncompressedSize, &compressedSize, &localHeaderOffset}) {
                if (*value != kMax32 || left < 8)
                    continue;
                if (at + 8 <= extra.size())
                    *value = get64(&extra[at]);
                at += 8;
                left -= 8;
            }
        } else if (id == kOwnExtraId && size >= 12 && data + 12 <= extra.size() &&
                   std::memcmp(&extra[data], "ZPIT", 4) == 0) {
            std::string text;
            BasePkgHexStrings::bytesToHex(text, &extra[data + 4], kOwnExtraDataSize);
            props.setRecordProperty(name, 2, text, true);
        }
        pos = data + size;
    }
}

std::vector<uint8_t> ZpCentralDirEntry::buildExtra(const std::string& ownData) const {
    std::vector<uint8_t> out;
    bool hadOwn = false;
    size_t pos = 0;
    while (pos + kExtraHeaderSize <= extra.size()) {
        const uint16_t id = get16(&extra[pos]);
        const uint16_t size = get16(&extra[pos + 2]);
        if (pos + kExtraHeaderSize + size > extra.size())
            break;
        if (id == kZip64ExtraId) {
            if (uncompressedSize >= kMax32 || compressedSize >= kMax32 || localHeaderOffset >= kMax32) {
                std::vector<uint8_t> values;
                uint8_t v[8];
                if (header.uncompressedSize == kMax32) { put64(v, uncompressedSize); values.insert(values.end(), v, v + 8); }
                if (header.compressedSize == kMax32) { put64(v, compressedSize); values.insert(values.end(), v, v + 8); }
                if (header.localHeaderOffset == kMax32) { put64(v, localHeaderOffset); values.insert(values.end(), v, v + 8); }
                uint8_t h[4];
                put16(h, kZip64ExtraId);
                put16(h + 2, uint16_t(values.size()));
                out.insert(out.end(), h, h + 4);
                out.insert(out.end(), values.begin(), values.end());
            }
        } else if (id == kOwnExtraId) {
            hadOwn = true;
            if (!ownData.empty())
                appendOwnField(out, ownData);
        } else {
            out.insert(out.end(), extra.begin() + long(pos), extra.begin() + long(pos + kExtraHeaderSize + size));
        }
        pos += kExtraHeaderSize + size;
    }
    if (!hadOwn && !ownData.empty())
        appendOwnField(out, ownData);
    return out;
}

void ZpCentralDirEntry::write(IPkgFSFile& file, PkgPropertyMgr& props) {
    std::string ownData;
    if (header.nameLength) {
        const std::string date = props.getRecordProperty(name, 0);
        const std::string time = props.getRecordProperty(name, 1);
        ownData = props.getRecordProperty(name, 2);
        if (!date.empty()) BasePkgHexStrings::fromHex(date, header.date);
        if (!time.empty()) BasePkgHexStrings::fromHex(time, header.time);
    }
    extra = buildExtra(ownData);
    header.extraLength = uint16_t(extra.size());
    uint8_t b[kCentralHeaderSize];
    header.store(b);
    file.write(b, kCentralHeaderSize);
    if (!name.empty()) file.write(name.data(), uint32_t(name.size()));
    if (!extra.empty()) file.write(extra.data(), uint32_t(extra.size()));
    if (!comment.empty()) file.write(comment.data(), uint32_t(comment.size()));
}

void ZpLocalFileEntry::readAt(const ZpCentralDirEntry& central, IPkgFSFile& file) {
    if (file.isSeekable())
        file.seek(int64_t(central.localHeaderOffset), 0);
    uint8_t b[kLocalHeaderSize];
    readExactly(file, b, kLocalHeaderSize, 2);
    header.load(b);
    if (header.signature != kLocalSignature)
        throw PackageIOException(8);
    name.assign(header.nameLength, '\0');
    if (header.nameLength)
        readExactly(file, name.data(), header.nameLength, 4);
    extra.assign(header.extraLength, 0);
    if (header.extraLength)
        readExactly(file, extra.data(), header.extraLength, 5);
    zip64 = false;
    size_t pos = 0;
    while (pos + kExtraHeaderSize <= extra.size()) {
        const uint16_t id = get16(&extra[pos]);
        const uint16_t size = get16(&extra[pos + 2]);
        if (id == kZip64ExtraId && size == 16) {
            zip64 = true;
            zip64Position = uint32_t(pos);
        }
        pos += kExtraHeaderSize + size;
    }
}

void ZpLocalFileEntry::makeFor(ZpCentralDirEntry& central, bool outputCannotSeek,
                               int descriptorOption, const std::string& ownData) {
    header = localFromCentral(central.header);
    name = central.name;
    extra.clear();
    zip64 = false;
    if (central.uncompressedSize >= kMax32 || central.compressedSize >= kMax32) {
        uint8_t z[kLocalZip64ExtraSize];
        put16(z, kZip64ExtraId);
        put16(z + 2, 16);
        put64(z + 4, central.uncompressedSize);
        put64(z + 12, central.compressedSize);
        extra.insert(extra.end(), z, z + kLocalZip64ExtraSize);
        zip64 = true;
        zip64Position = 0;
    }
    if (!ownData.empty())
        appendOwnField(extra, ownData);
    header.extraLength = uint16_t(extra.size());
    header.flags |= 0x0800;
    central.header.flags |= 0x0800;
    hasDescriptor = descriptorOption == 2 || (descriptorOption != 3 && outputCannotSeek);
    if (hasDescriptor) {
        header.flags |= 0x0008;
        central.header.flags |= 0x0008;
    }
    if (outputCannotSeek && !hasDescriptor) {
        header.compressedSize = uint32_t(std::min<uint64_t>(central.compressedSize, kMax32));
        header.uncompressedSize = uint32_t(std::min<uint64_t>(central.uncompressedSize, kMax32));
    }
}

void ZpLocalFileEntry::write(IPkgFSFile& file) {
    uint8_t b[kLocalHeaderSize];
    header.extraLength = uint16_t(extra.size());
    header.store(b);
    file.write(b, kLocalHeaderSize);
    if (!name.empty()) file.write(name.data(), uint32_t(name.size()));
    if (!extra.empty()) file.write(extra.data(), uint32_t(extra.size()));
}

void ZpCentralDir::readEndRecord(IPkgFSFile& file, PkgPropertyMgr& props) {
    if (!file.isSeekable())
        throw PackageIOException(10);
    file.seek(-int64_t(kEndRecordSize), 2);
    int64_t p = file.tell();
    uint8_t b[kEndRecordSize];
    if (file.read(b, kEndRecordSize) < kEndRecordSize)
        throw PackageIOException(10);
    endRecord.load(b);
    if (endRecord.signature != kEndSignature) {
        std::vector<uint8_t> window;
        for (;;) {
            const int64_t w = p < 4096 ? p : 4096;
            if (w <= 3)
                throw PackageException(11);
            p -= (w - 3);
            file.seek(p, 0);
            window.assign(size_t(w), 0);
            if (file.read(window.data(), uint32_t(w)) < uint32_t(w))
                throw PackageIOException(10);
            int64_t match = -1;
            for (int64_t i = w - 4; i >= 0; --i)
                if (get32(&window[size_t(i)]) == kEndSignature) { match = i; break; }
            if (match < 0)
                continue;
            const int64_t inWindow = std::min<int64_t>(kEndRecordSize, w - match);
            std::memcpy(b, &window[size_t(match)], size_t(inWindow));
            if (inWindow < int64_t(kEndRecordSize))
                readExactly(file, b + inWindow, uint32_t(kEndRecordSize - inWindow), 10);
            endRecord.load(b);
            p += match;  // position of the end record
            if (endRecord.commentLength) {
                file.seek(p + kEndRecordSize, 0);
                comment.assign(endRecord.commentLength, '\0');
                readExactly(file, comment.data(), endRecord.commentLength, 6);
                props.setRecordProperty("/", 1000, comment, true);
            }
            break;
        }
    }
    entryCount = endRecord.totalEntries;
    directorySize = endRecord.directorySize;
    directoryOffset = endRecord.directoryOffset;
}

void ZpCentralDir::readZip64Records(IPkgFSFile& file) {
    if (endRecord.totalEntries != 0xFFFF && endRecord.directorySize != kMax32 &&
        endRecord.directoryOffset != kMax32)
        return;
    if (!file.isSeekable())
        throw PackageIOException(12);
    file.seek(-int64_t(kEndRecordSize + endRecord.commentLength + kZip64LocatorSize), 2);
    uint8_t l[kZip64LocatorSize];
    readExactly(file, l, kZip64LocatorSize, 12);
    zip64Locator.load(l);
    if (zip64Locator.signature != kZip64LocatorSignature)
        throw PackageIOException(13);
    file.seek(int64_t(zip64Locator.endRecordOffset), 0);
    uint8_t r[kZip64EndSize];
    readExactly(file, r, kZip64EndSize, 14);
    zip64EndRecord.load(r);
    if (zip64EndRecord.signature != kZip64EndSignature)
        throw PackageIOException(15);
    entryCount = zip64EndRecord.totalEntries;
    directorySize = zip64EndRecord.directorySize;
    directoryOffset = zip64EndRecord.directoryOffset;
}

void ZpCentralDir::readEntries(IPkgFSFile& file, PkgPropertyMgr& props) {
    if (entryCount > 0x1FFFFFFF)
        throw PackageIOException(9);
    // Reserve no more than the directory can hold: a central header takes at least 46 bytes.
    entries.reserve(size_t(std::min<uint64_t>(entryCount, directorySize / kCentralHeaderSize) + 10));
    if (file.isSeekable())
        file.seek(int64_t(directoryOffset), 0);
    std::unordered_set<std::string> keys;
    for (uint64_t i = 0; i < entryCount; ++i) {
        auto entry = std::make_shared<ZpCentralDirEntry>();
        entry->read(file, props);
        if (!keys.insert(unpackedNameKey(entry->name)).second)
            throw PackageIOException(20, "REZUVU SAMPLE ERROR MESSAGE: Not a Valid Package file: entry \"" +
                                             entry->name + "\" appears twice (letter case aside)",
                                     Fault::twice, entry->name);
        entries.push_back(entry);
        props.setRecordProperty(entry->name, 0, hex16(entry->header.date), true);
        props.setRecordProperty(entry->name, 1, hex16(entry->header.time), true);
    }
}

void ZpCentralDir::addEntry(const std::shared_ptr<ZpCentralDirEntry>& entry) {
    entries.push_back(entry);
    ++entryCount;
    directorySize += entry->recordSize();
}

void ZpCentralDir::removeEntry(const std::string& name) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if ((*it)->name == name) {
            --entryCount;
            directorySize -= (*it)->recordSize();
            entries.erase(it);
            return;
        }
    }
}

std::shared_ptr<ZpCentralDirEntry> ZpCentralDir::find(const std::string& name) const {
    for (const auto& e : entries)
        if (e->name == name)
            return e;
    return nullptr;
}

void ZpCentralDir::writeEntries(IPkgFSFile& file, PkgPropertyMgr& props) {
    const int64_t start = file.tell();
    for (const auto& e : entries)
        e->write(file, props);
    directorySize = uint64_t(file.tell() - start);
    entryCount = entries.size();
}

void ZpCentralDir::writeEndRecords(IPkgFSFile& file, PkgPropertyMgr& props) {
    if (entryCount >= 0xFFFF || directorySize >= kMax32 || directoryOffset >= kMax32) {
        zip64EndRecord = ZpZip64EndRecord();
        zip64EndRecord.entriesOnDisk = entryCount;
        zip64EndRecord.totalEntries = entryCount;
        zip64EndRecord.directorySize = directorySize;
        zip64EndRecord.directoryOffset = directoryOffset;
        zip64Locator = ZpZip64EndLocator();
        zip64Locator.endRecordOffset = uint64_t(file.tell());
        uint8_t r[kZip64EndSize];
        zip64EndRecord.store(r);
        file.write(r, kZip64EndSize);
        uint8_t l[kZip64LocatorSize];
        zip64Locator.store(l);
        file.write(l, kZip64LocatorSize);
    }
    const uint16_t count = entryCount >= 0xFFFF ? 0xFFFF : uint16_t(entryCount);
    endRecord.signature = kEndSignature;
    endRecord.entriesOnDisk = count;
    endRecord.totalEntries = count;
    endRecord.directorySize = uint32_t(std::min<uint64_t>(directorySize, kMax32));
    endRecord.directoryOffset = uint32_t(std::min<uint64_t>(directoryOffset, kMax32));
    comment = props.getRecordProperty("/", 1000);
    endRecord.commentLength = uint16_t(comment.size());
    uint8_t b[kEndRecordSize];
    endRecord.store(b);
    file.write(b, kEndRecordSize);
    if (!comment.empty())
        file.write(comment.data(), uint32_t(comment.size()));
}

}  // namespace pkg::zip
