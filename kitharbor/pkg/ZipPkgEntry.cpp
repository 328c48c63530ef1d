/*
 * Keeps each archive entry's two sets of records, current ones for what the package file holds and
 * new ones for what the running update writes, and moves an entry from one to the other. Writing
 * goes beginWrite, then the data through a stream, then setSizes and finishWrite; adoptNewRecords
 * later makes the new records current, while dropNewRecords forgets them. One file at a time may
 * write straight to the output, holding the package's m_directWriter; other writes go to a
 * temporary file and wait on m_pending or m_updateList until write() copies them.
 */
#include "kitharbor/pkg/ZipPkgEntry.h"

#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/ZipPackage.h"
#include "kitharbor/pkg/ZipPkgStream.h"

#include <algorithm>

namespace pkg::zip {

namespace {
// Largest value of a 32-bit zip field. It doubles as the marker for "see the zip64 extra field",
// so a real value equal to it already counts as too large.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
}

ZipPkgEntry::ZipPkgEntry(ZipPackage* package, const std::string& name, int type,
                         std::shared_ptr<ZpCentralDirEntry> record)
    : m_package(package), m_name(name), m_type(type), m_currentRecord(std::move(record)) {
    if (!package)
        throw PackageException(22);
    // The record parameter has been moved from, so the body has to test the member. The root "/"
    // gets no local header, which makes dataOffset(false) throw for it.
    if (m_currentRecord) {
        if (m_name != "/") {
            m_currentLocal = std::make_unique<ZpLocalFileEntry>();
            m_currentLocal->readAt(*m_currentRecord, *package->m_file);
        }
        // Any compressed method is folded into 8; the file's own method number stays in the
        // record.
        m_method = m_currentRecord->header.method != 0 ? 8 : 0;
        m_announcedSize = m_currentRecord->uncompressedSize;
        m_announcedCrc = m_currentRecord->header.crc32;
    } else {
        // A package default of -1 stands for deflate here.
        m_method = package->m_defaultCompression == -1 ? 8 : package->m_defaultCompression;
    }
    if (type == kDirectoryEntry)
        m_method = 0;
}

ZipPkgEntry::~ZipPkgEntry() = default;

IPackage* ZipPkgEntry::getPackage() const { return m_package; }

void ZipPkgEntry::setCompressionMethod(int method) {
    if (method != 0 && method != 8)
        throw PackageException(22);
    m_method = method;
}

// Takes the entry out of the directory or marks it for a later update, then clears what the size
// and CRC getters would report.
void ZipPkgEntry::remove() {
    if ((m_package->getOption(100) & 1) && m_name == "mimetype")
        throw PackageException(45);
    // With both mode bits set the directory is changed at once: the new one during an update,
    // otherwise the current one. In the other modes the removal is just flagged on entry and
    // package.
    if ((m_package->m_openMode & 3) == 3) {
        if (m_package->m_updating && m_package->m_newDir)
            m_package->m_newDir->removeEntry(m_name);
        else if (m_package->m_currentDir)
            m_package->m_currentDir->removeEntry(m_name);
        m_modified = false;
    } else {
        m_modified = true;
        m_package->m_modified = true;
    }
    m_removed = true;
    // getSize64 and getCrc32 look at the records first and at the announced values second, so both
    // places are zeroed or the old numbers would still show.
    for (auto* record : {m_currentRecord.get(), m_newRecord.get()}) {
        if (record) {
            record->header.crc32 = 0;
            record->uncompressedSize = 0;
        }
    }
    m_announcedSize = 0;
    m_announcedCrc = 0;
}

// Adds the local header's own size to its offset. The central record can't supply that size,
// because its extra field may differ in length from the local one. A header at offset 100 taking
// 35 bytes puts the data at 135. Code 24 means the record or local header is missing.
uint64_t ZipPkgEntry::dataOffset(bool newRecords) const {
    const auto& record = newRecords ? m_newRecord : m_currentRecord;
    const auto& local = newRecords ? m_newLocal : m_currentLocal;
    if (!record || !local)
        throw PackageException(24);
    return record->localHeaderOffset + local->headerSize();
}

// Prepares the new central record and local header at the end of the output, without writing a
// byte yet. m_newDir and m_output must exist. With raw and a current record, that record is
// copied, so its method, CRC and date carry over; otherwise a new one is built from m_method and
// the entry's properties.
void ZipPkgEntry::beginWrite(bool raw) {
    ZipPackage& package = *m_package;
    auto& newDir = *package.m_newDir;
    // A record of the same name already in the new directory (written earlier in this update,
    // or carried over unchanged) gives way to the one written now.
    newDir.removeEntry(m_name);
    const bool fresh = !(raw && m_currentRecord);
    try {
        if (!fresh) {
            m_newRecord = std::make_shared<ZpCentralDirEntry>(*m_currentRecord);
        } else {
            m_newRecord = std::make_shared<ZpCentralDirEntry>();
            m_newRecord->header.flags = m_method == 8 ? 2 : 0;
            m_newRecord->header.method = uint16_t(m_method);
            m_newRecord->setName(m_name);
        }
        IPkgFSFile& output = *package.m_output;
        if (output.isSeekable())
            output.seek(0, 2);
        // The full offset goes in the 64-bit member, and the 32-bit header field is capped at the
        // marker value. An offset of 5,000,000,000 is therefore stored there as 0xFFFFFFFF.
        const uint64_t offset = uint64_t(output.tell());
        m_newRecord->localHeaderOffset = offset;
        m_newRecord->header.localHeaderOffset = uint32_t(std::min<uint64_t>(offset, kMax32));
    } catch (...) {
        // A half-made record must not stay behind, since the size and CRC getters prefer
        // m_newRecord whenever it is set.
        m_newRecord.reset();
        throw;
    }
    if (fresh) {
        PkgPropertyMgr& props = package.m_properties;
        // The DOS timestamp carries the date in its high 16 bits and the time in the low 16. Date
        // and time properties set earlier, kept as hex text, win over it; a missing one is filled
        // in from the clock and stored back.
        const uint32_t now = ZpDosNow();
        std::string date = props.getRecordProperty(m_name, 0);
        std::string time = props.getRecordProperty(m_name, 1);
        uint16_t d = uint16_t(now >> 16), t = uint16_t(now);
        if (!date.empty()) {
            BasePkgHexStrings::fromHex(date, d);
        } else {
            BasePkgHexStrings::toHex(date, d);
            props.setRecordProperty(m_name, 0, date, true);
        }
        if (!time.empty()) {
            BasePkgHexStrings::fromHex(time, t);
        } else {
            BasePkgHexStrings::toHex(time, t);
            props.setRecordProperty(m_name, 1, time, true);
        }
        m_newRecord->header.date = d;
        m_newRecord->header.time = t;
    }
    // 0x10 is the MS-DOS directory attribute.
    if (m_type == kDirectoryEntry)
        m_newRecord->header.externalAttributes |= 0x10;
    newDir.addEntry(m_newRecord);
    m_newLocal = std::make_unique<ZpLocalFileEntry>();
    m_newLocal->makeFor(*m_newRecord, !package.m_output->isSeekable(), package.getOption(0),
                        package.m_properties.getRecordProperty(m_name, 2));
    // A header on an output that can't seek can't be corrected afterwards, so the announced CRC
    // goes in up front. finishEntry in the stream later compares it with the real one.
    if (!package.m_output->isSeekable() && (package.getOption(1) == 0 || package.getOption(1) == 4))
        m_newLocal->header.crc32 = m_announcedCrc;
}

// Enters the final sizes in the new central record and decides whether it needs zip64. The local
// header's size fields are left to the stream, apart from the method of an empty entry.
void ZipPkgEntry::setSizes(uint64_t uncompressedSize, uint64_t compressedSize) {
    ZpCentralDirEntry& record = *m_newRecord;
    // Empty data is stored, not deflated: the stream emits no deflate bytes for it, so method 8
    // would announce a compressed stream that isn't there.
    if (uncompressedSize == 0) {
        m_newLocal->header.method = 0;
        record.header.method = 0;
        compressedSize = 0;
    }
    record.uncompressedSize = uncompressedSize;
    record.compressedSize = compressedSize;
    const bool zip64 = uncompressedSize >= kMax32 || compressedSize >= kMax32 ||
                       record.localHeaderOffset >= kMax32;
    // Zip format version 4.5 is the first with zip64; 2.0 is enough for deflate and directories.
    const uint8_t version = zip64 ? 45 : 20;
    record.header.versionMadeBy = version;
    record.header.versionNeeded = version;
    std::vector<uint8_t> values;
    uint8_t v[8];
    // Values that don't fit are collected for the extra field while their 32-bit field gets the
    // marker. The calls below must keep the order uncompressed, compressed, offset, because a
    // reader assigns the 64-bit values by that order. For 5,368,709,120 bytes packed into 1,000 at
    // offset 0, just the first value is collected, so the extra field is 4 + 8 = 12 bytes.
    auto fit = [&](uint64_t value, uint32_t& field) {
        if (value < kMax32) {
            field = uint32_t(value);
        } else {
            field = uint32_t(kMax32);
            put64(v, value);
            values.insert(values.end(), v, v + 8);
        }
    };
    fit(uncompressedSize, record.header.uncompressedSize);
    fit(compressedSize, record.header.compressedSize);
    fit(record.localHeaderOffset, record.header.localHeaderOffset);
    if (zip64) {
        std::vector<uint8_t> extra(4);
        put16(extra.data(), kZip64ExtraId);
        put16(extra.data() + 2, uint16_t(values.size()));
        extra.insert(extra.end(), values.begin(), values.end());
        record.extra = extra;
        record.header.extraLength = uint16_t(extra.size());
    }
}

// Writes the local header at the place beginWrite chose. On an output that can't seek it has to
// run before any data, since the header then lands wherever the output stands.
void ZipPkgEntry::finishWrite() {
    IPkgFSFile& output = *m_package->m_output;
    if (output.isSeekable())
        output.seek(int64_t(m_newRecord->localHeaderOffset), 0);
    m_newLocal->write(output);
}

void ZipPkgEntry::adoptNewRecords() {
    if (m_newRecord) {
        m_currentRecord = m_newRecord;
        m_newRecord.reset();
        // Sizes and CRC announced before the write are replaced by what was really written.
        m_announcedSize = m_currentRecord->uncompressedSize;
        m_announcedCrc = m_currentRecord->header.crc32;
    }
}

// After this the getters fall back to the current records.
void ZipPkgEntry::dropNewRecords() {
    m_newLocal.reset();
    m_newRecord.reset();
}

// ---- files ----

ZipPkgFile::ZipPkgFile(ZipPackage* package, const std::string& name,
                       std::shared_ptr<ZpCentralDirEntry> record)
    : ZipPkgEntry(package, name, kFileEntry, std::move(record)) {}

ZipPkgFile::~ZipPkgFile() {
    // Closing a stream erases it from m_openStreams, so the loop walks a copy. Streams hold a
    // plain pointer to this entry and have to be closed while it still exists; their later
    // destruction then finds them closed.
    for (ZipPkgStreamBuf* stream : std::vector<ZipPkgStreamBuf*>(m_openStreams)) {
        try {
            stream->close();
        } catch (...) {
        }
    }
    releaseTempSource();
}

std::shared_ptr<IPkgFile> ZipPkgFile::asFile() { return shareEntry<IPkgFile>(this); }
std::shared_ptr<IPkgDirectory> ZipPkgFile::asDirectory() { throw PackageException(23); }

// Every stream that closes also closes this file, but the name is kept, so content written earlier
// can be reopened. A set m_tempName is also the sign that the entry has content outside the
// archive.
std::shared_ptr<IPkgFSFile> ZipPkgFile::tempFile() {
    if (!m_tempFile) {
        if (!m_tempName) {
            m_tempFile = m_package->m_fs->createTempFile();
            m_tempName = m_tempFile->getFileName();
        } else {
            m_tempFile = m_package->m_fs->openFileAgain(m_tempName, 0x03);
        }
    }
    return m_tempFile;
}

// The file is closed before it is deleted. Clearing the name sends later reads back to the package
// file.
void ZipPkgFile::releaseTempSource() {
    if (m_tempFile) {
        try {
            m_tempFile->close();
        } catch (...) {
        }
        m_tempFile.reset();
    }
    if (m_tempName) {
        m_package->m_fs->removeFile(m_tempName);
        m_tempName.reset();
    }
}

// Opens for reading (1) or writing (2), not both. A read takes the temporary content if there is
// any, unless raw is asked for. A write goes straight to the output if an update is running and no
// other file is being written; otherwise it goes to the temporary file and the entry is queued.
std::shared_ptr<IPkgStream> ZipPkgFile::openStream(int mode, bool raw) {
    ZipPackage& package = *m_package;
    if (!(mode & 3))
        throw PackageException(22);
    if ((mode & 3) == 3)
        throw PackageException(19);
    if (mode & 1) {
        if (!(package.m_openMode & 1) && !m_tempName)
            throw PackageException(26);
        if (!m_currentRecord && !m_tempName)
            throw PackageException(21);
        return std::make_shared<ZipPkgStream>(this, 1, raw);
    }
    // Under this option the mimetype entry must be stored uncompressed and may be written once.
    if ((package.getOption(100) & 1) && m_name == "mimetype" &&
        (m_method != 0 || package.m_mimetypePlaced))
        throw PackageException(45);
    std::shared_ptr<IPkgStream> stream;
    if (package.m_updating && !package.m_directWriter) {
        package.removeFromList(package.m_updateList, this);
        m_onUpdateList = false;
        // The stream's constructor asks for dataOffset(true) and compares m_directWriter with this
        // entry, so the new records and the writer slot must both be set before it runs.
        beginWrite(raw);
        package.m_directWriter = this;
        package.m_written = true;
        // If the stream can't be built, nobody would close it and free the writer slot, so that is
        // done here.
        try {
            stream = std::make_shared<ZipPkgStream>(this, 2, raw);
        } catch (...) {
            package.m_directWriter = nullptr;
            throw;
        }
    } else {
        if (package.m_updating) {
            if (!m_onUpdateList) {
                m_onUpdateList = true;
                package.addToList(package.m_updateList, this);
            }
        } else {
            if (!ZipPackage::onList(package.m_pending, this))
                package.addToList(package.m_pending, this);
            m_modified = true;
            package.m_modified = true;
        }
        // Drops content from an earlier write. Temporary content is kept uncompressed, hence raw
        // is false whatever the caller asked; compression happens when write() copies it to the
        // output.
        tempFile()->setSize(0);
        stream = std::make_shared<ZipPkgStream>(this, 2, false);
    }
    m_streamOpened = true;
    if (m_name == "mimetype")
        package.m_mimetypePlaced = true;
    return stream;
}

// A zero in the record counts as "not known yet" and gives way to the announced size. During an
// update the new record comes first.
uint64_t ZipPkgFile::getSize64() const {
    const auto& record = m_newRecord ? m_newRecord : m_currentRecord;
    const uint64_t size = record ? record->uncompressedSize : 0;
    return size != 0 ? size : m_announcedSize;
}

uint32_t ZipPkgFile::getSize() const { return uint32_t(std::min<uint64_t>(getSize64(), kMax32)); }

uint64_t ZipPkgFile::getCompressedSize64() const {
    const auto& record = m_newRecord ? m_newRecord : m_currentRecord;
    return record ? record->compressedSize : 0;
}

uint32_t ZipPkgFile::getCompressedSize() const {
    return uint32_t(std::min<uint64_t>(getCompressedSize64(), kMax32));
}

// As with the size, a CRC of 0 falls back to the announced one.
uint32_t ZipPkgFile::getCrc32() const {
    const auto& record = m_newRecord ? m_newRecord : m_currentRecord;
    const uint32_t crc = record ? record->header.crc32 : 0;
    return crc != 0 ? crc : m_announcedCrc;
}

// Turns a reference found in this file into a package path. From "docs/a/page.xml", "../img/x.png"
// becomes "/docs/a/../img/x.png" and then "/docs/img/x.png", while "#top" gives
// "/docs/a/page.xml#top".
std::string ZipPkgFile::resolveReference(const std::string& reference) const {
    const size_t colon = reference.find(':');
    const size_t slash = reference.find('/');
    // A colon before the first slash marks a scheme, as in "mailto:x"; such references and those
    // starting with "//" point outside the package and come back unchanged. In "a/b:c" the slash
    // comes first, so it is relative.
    if ((colon != std::string::npos && (slash == std::string::npos || colon < slash)) ||
        reference.rfind("//", 0) == 0)
        return reference;
    if (!reference.empty() && reference[0] == '/')
        return normalizeName(reference, true);
    std::string base;
    if (!reference.empty() && reference[0] == '#') {
        base = m_name;
    } else {
        const size_t last = m_name.rfind('/');
        if (last != std::string::npos)
            base = m_name.substr(0, last + 1);
    }
    return normalizeName("/" + base + reference, true);
}

std::string ZipPkgFile::getProperty(int key) const {
    if (key >= 0 && key <= 2)
        return m_package->m_properties.getRecordProperty(m_name, key);
    return m_package->m_properties.getDocumentProperty(m_name, key);
}

void ZipPkgFile::setProperty(int key, const std::string& value) {
    if (key >= 0 && key <= 2) {
        // Keys 0 to 2 go into the headers, which beginWrite fills in when a stream is opened, so a
        // later change would come too late.
        if (m_streamOpened)
            throw PackageException(23);
        m_package->m_properties.setRecordProperty(m_name, key, value, false);
        return;
    }
    m_package->m_properties.setDocumentProperty(m_name, key, value, false);
}

void ZipPkgFile::write() {
    // Has to be worked out before openStream, which clears m_onUpdateList. An untouched entry is
    // copied raw, keeping its compressed bytes; a changed one is read as plain data and compressed
    // on the way out.
    const bool raw = !(m_modified || m_onUpdateList);
    std::shared_ptr<IPkgStream> out = openStream(2, raw);
    // An entry with neither record nor temporary content has nothing to copy and ends up empty
    // when out is closed.
    if (m_currentRecord || m_tempName) {
        std::shared_ptr<IPkgStream> in = openStream(1, raw);
        std::vector<char> buffer(16384);
        for (;;) {
            in->read(buffer.data(), std::streamsize(buffer.size()));
            // Reaching the end sets no badbit and so raises nothing; a count of zero ends the
            // loop.
            const std::streamsize got = in->gcount();
            if (got <= 0)
                break;
            try {
                out->write(buffer.data(), got);
            } catch (...) {
                try {
                    out->close();
                } catch (...) {
                }
                throw PackageIOException(29);
            }
        }
        in->close();
        // Must follow the close of the reading stream, which may be using this file.
        releaseTempSource();
    }
    m_onUpdateList = false;
    out->close();
}

void ZipPkgFile::adoptNewRecords() {
    m_modified = false;
    if (m_newLocal)
        m_currentLocal = std::move(m_newLocal);
    ZipPkgEntry::adoptNewRecords();
}

// Unlike the destructor, this lets a failure through, and streams after the failing one stay open.
void ZipPkgFile::closeStreams() {
    for (ZipPkgStreamBuf* stream : std::vector<ZipPkgStreamBuf*>(m_openStreams))
        stream->close();
}

// ---- directories ----

ZipPkgDirectory::ZipPkgDirectory(ZipPackage* package, const std::string& name,
                                 std::shared_ptr<ZpCentralDirEntry> record)
    : ZipPkgEntry(package, name, kDirectoryEntry, std::move(record)) {
    // With no record the directory object is just a placeholder; create() makes it real.
    if (!m_currentRecord) {
        m_notInArchive = true;
        m_notYetCreated = true;
    }
}

std::shared_ptr<IPkgFile> ZipPkgDirectory::asFile() { throw PackageException(23); }
std::shared_ptr<IPkgDirectory> ZipPkgDirectory::asDirectory() {
    return shareEntry<IPkgDirectory>(this);
}

// Accepts a removed directory or a placeholder, and throws code 25 for one that exists. It is
// written at once when an update has its output free, put on m_updateList when a file is being
// written, and left on m_pending when no update is running.
void ZipPkgDirectory::create() {
    ZipPackage& package = *m_package;
    if (!m_removed && !(m_notInArchive && m_notYetCreated))
        throw PackageException(25);
    m_notYetCreated = false;
    if (!m_currentRecord || m_removed)
        m_removed = false;
    if (package.m_updating && !package.m_directWriter) {
        package.removeFromList(package.m_updateList, this);
        m_onUpdateList = false;
        write();
    } else if (!package.m_updating) {
        package.m_modified = true;
        if (!m_modified)
            package.addToList(package.m_pending, this);
        m_modified = true;
    } else {
        m_onUpdateList = true;
        if (!ZipPackage::onList(package.m_updateList, this))
            package.addToList(package.m_updateList, this);
    }
}

void ZipPkgDirectory::write() {
    // An archived directory has its record copied; a new one gets a fresh record. There is no
    // data, so the header follows directly.
    beginWrite(!m_notInArchive);
    setSizes(0, 0);
    finishWrite();
    if (m_package->m_updating)
        m_package->m_written = true;
}

void ZipPkgDirectory::adoptNewRecords() {
    m_modified = false;
    // The test needs m_newRecord, which the base method resets, so this has to come first.
    if (m_newRecord)
        m_currentLocal = std::move(m_newLocal);
    ZipPkgEntry::adoptNewRecords();
    // A created directory now counts as archived, while a placeholder remains one.
    m_notInArchive = m_notYetCreated;
}

}  // namespace pkg::zip
