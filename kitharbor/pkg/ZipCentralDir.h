// The records of a zip package in their places in the file: the central directory with its end
// records, the central entries and the local headers, read with bounds checks and written field
// by field. Entry names that could leave an extraction folder are refused while reading.
#pragma once

#include "kitharbor/pkg/PkgFileSystem.h"
#include "kitharbor/pkg/PkgPropertyMgr.h"
#include "kitharbor/pkg/ZipRecords.h"

#include <memory>
#include <string>
#include <vector>

namespace pkg::zip {

// An entry name is safe when it stays inside any folder it is unpacked into: not empty, no NUL,
// not absolute ("/" or "\" first), no drive letter, no "." or ".." segment (either separator).
bool isSafeEntryName(const std::string& name);

// The form under which an entry lands on disk when it is unpacked: separators of either kind
// as "/", empty segments and a trailing separator dropped, ASCII letters in lower case (path
// texts are matched without letter case). Two entries of one archive with the same form would
// land on the same file, so an archive that holds them is refused when it is opened.
std::string unpackedNameKey(const std::string& name);

class ZpCentralDirEntry {
public:
    virtual ~ZpCentralDirEntry() = default;
    // A new entry: empty header with versions 20, all 64-bit values 0.
    ZpCentralDirEntry() = default;

    void read(IPkgFSFile& file, PkgPropertyMgr& props);
    void write(IPkgFSFile& file, PkgPropertyMgr& props);
    // Names of at most 65,535 bytes (code 22 beyond).
    void setName(const std::string& name);
    uint64_t recordSize() const { return kCentralHeaderSize + header.nameLength + header.extraLength + header.commentLength; }
    // The extra field rebuilt for writing from the stored one and property 2.
    std::vector<uint8_t> buildExtra(const std::string& ownData) const;
    bool isLink() const;

    ZpCentralDirHeader header;
    std::string name;
    std::vector<uint8_t> extra;
    std::string comment;
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint64_t localHeaderOffset = 0;
};

class ZpLocalFileEntry {
public:
    // Reads the local header at the central entry's offset.
    void readAt(const ZpCentralDirEntry& central, IPkgFSFile& file);
    // The local header of an entry about to be written.
    void makeFor(ZpCentralDirEntry& central, bool outputCannotSeek, int descriptorOption,
                 const std::string& ownData);
    void write(IPkgFSFile& file);
    uint64_t headerSize() const { return kLocalHeaderSize + header.nameLength + header.extraLength; }

    ZpLocalFileHeader header;
    std::string name;
    std::vector<uint8_t> extra;
    bool hasDescriptor = false;
    bool zip64 = false;
    uint32_t zip64Position = 0;
};

class ZpCentralDir {
public:
    void readEndRecord(IPkgFSFile& file, PkgPropertyMgr& props);
    void readZip64Records(IPkgFSFile& file);
    void readEntries(IPkgFSFile& file, PkgPropertyMgr& props);
    void addEntry(const std::shared_ptr<ZpCentralDirEntry>& entry);
    void removeEntry(const std::string& name);
    void writeEntries(IPkgFSFile& file, PkgPropertyMgr& props);
    void writeEndRecords(IPkgFSFile& file, PkgPropertyMgr& props);
    std::shared_ptr<ZpCentralDirEntry> find(const std::string& name) const;

    ZpEndRecord endRecord;
    ZpZip64EndRecord zip64EndRecord;
    ZpZip64EndLocator zip64Locator;
    std::string comment;
    uint64_t entryCount = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
    std::vector<std::shared_ptr<ZpCentralDirEntry>> entries;
};

// Reads exactly `count` bytes or raises a PackageIOException with `code`.
void readExactly(IPkgFSFile& file, void* buffer, uint32_t count, int code);

}  // namespace pkg::zip
