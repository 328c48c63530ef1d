#include "kitharbor/packages/DorvKtpPackage.h"

#include "kitharbor/zrfc/CFile.h"
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/DorvPath.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "platform/shell/ShellFolders.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr uint32_t kBlock = 1024;
constexpr uint32_t kCompressedBlock = 1048;
constexpr uint32_t kMaxName = 780;

// The block buffers are shared by every KTP package of the process; one operation at a time.
std::mutex g_bufferLock;
uint8_t g_raw[kBlock];
uint8_t g_compressed[kCompressedBlock];

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Within a handler of a failed write of the package file at `packagePath`: notes it when it was
// for want of room (or descriptors, or memory), for the message of the command that writes it
// (kitharbor::safe::ResourceFailure).
void noteWriteLack(const std::u16string& packagePath) {
    try {
        throw;
    } catch (const CFileException& e) {
        kitharbor::safe::NoteResourceFailure(kitharbor::os_detail::Native(packagePath).parent_path().string(),
                                             e.OsError());
    } catch (...) {
    }
}

// Reads exactly n bytes; false on a short read or a failure.
bool readExactly(CFile& file, void* buffer, unsigned n) {
    try {
        return file.Read(buffer, n) == n;
    } catch (...) {
        return false;
    }
}

bool readU32(CFile& file, uint32_t& value) {
    uint8_t b[4];
    if (!readExactly(file, b, 4))
        return false;
    value = get32(b);
    return true;
}

// Reads a record name (length 1 to 780), converted and with its separators normalised.
bool readName(CFile& file, uint32_t codePage, bool& end, std::u16string& name) {
    uint8_t lengthBytes[4];
    unsigned got = 0;
    try {
        got = file.Read(lengthBytes, 4);
    } catch (...) {
        return false;
    }
    if (got == 0) {
        end = true;  // only a clean end of the file ends the list
        return true;
    }
    if (got < 4)
        return false;  // cut inside the name's length
    const uint32_t length = get32(lengthBytes);
    if (length == 0 || length > kMaxName)
        return false;
    char bytes[kMaxName];
    if (!readExactly(file, bytes, length))
        return false;
    const char* start = bytes;
    uint32_t n = length;
    if (n > 0 && start[0] == '/') {
        ++start;
        --n;
    }
    name.clear();
    ConvertToUnicode(codePage, start, n, name);
    CDorvPath path(name);
    path.NormalizeSeparators();
    name = path;
    return true;
}

// The longest file or folder name the file system takes, in UTF-8 bytes.
constexpr size_t kMaxComponentBytes = 255;

// The folders and the file name of a record below the destination, as the path layer lays them
// out (empty and "." segments dropped). A fault for a name that cannot be written as a file
// there: one that climbs out ("..") or holds a NUL, one that names a folder (empty, or ending in
// a separator or "."), one with a component longer than the file system takes.
pkg::PackageFault splitRecordName(const std::u16string& name, std::vector<std::u16string>& parts) {
    parts.clear();
    const std::string entry = kitharbor::os_detail::ToUtf8(name);
    if (name.find(u'\0') != std::u16string::npos)
        return {pkg::Fault::unsafeName, entry, 0};
    size_t start = 0;
    for (;;) {
        size_t end = name.find(u'\\', start);
        const bool last = end == std::u16string::npos;
        if (last)
            end = name.size();
        std::u16string segment = name.substr(start, end - start);
        if (segment == u"..")
            return {pkg::Fault::unsafeName, entry, 0};
        if (last && (segment.empty() || segment == u"."))
            return {pkg::Fault::notWritten, entry, EISDIR};
        if (!segment.empty() && segment != u".") {
            if (kitharbor::os_detail::ToUtf8(segment).size() > kMaxComponentBytes)
                return {pkg::Fault::nameTooLong, entry, 0};
            parts.push_back(std::move(segment));
        }
        if (last)
            return {};
        start = end + 1;
    }
}

// The files and folders a package's records make, compared as the path layer compares names
// (ASCII letters without case): a name that is a file in one record and a folder in another
// cannot be written.
class RecordLayout {
public:
    bool add(const std::vector<std::u16string>& parts) {
        std::u16string key;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i)
                key += u'\\';
            for (char16_t c : parts[i])
                key += c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
            const bool isFile = i + 1 == parts.size();
            if ((isFile ? m_folders : m_files).count(key))
                return false;
            (isFile ? m_files : m_folders).insert(key);
        }
        return true;
    }

private:
    std::set<std::u16string> m_files, m_folders;
};

// What an extraction made, so that a failed one takes it away again: the files it created (files
// that were there before stay as written) and the folders it created, removed last first.
class MadeEntries {
public:
    void folder(const std::u16string& path) { m_folders.push_back(path); }
    void file(const std::u16string& path) { m_files.push_back(path); }
    void undo() {
        for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
            CDorvOS::DeleteFile(*it);
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
            CDorvOS::RemoveDirectory(*it);
    }

private:
    std::vector<std::u16string> m_folders, m_files;
};

// Reads (and with `out` writes) one block sequence; false on any failure.
bool readBlocks(CFile& file, uint32_t compression, CFile* out) {
    for (;;) {
        uint32_t rawLength = 0, compressedLength = 0;
        if (!readU32(file, rawLength))
            return false;
        if (rawLength == 0)
            return true;
        if (!readU32(file, compressedLength) || compressedLength == 0 ||
            compressedLength > kCompressedBlock || rawLength > kBlock)
            return false;
        if (!readExactly(file, g_compressed, compressedLength))
            return false;
        uLongf produced = kBlock;
        if (compression != 1 ||
            uncompress(g_raw, &produced, g_compressed, compressedLength) != Z_OK ||
            produced != rawLength)
            return false;
        if (out) {
            try {
                out->Write(g_raw, rawLength);
            } catch (...) {
                return false;
            }
        }
    }
}

bool skipBlocks(CFile& file) {
    for (;;) {
        uint32_t rawLength = 0, compressedLength = 0;
        if (!readU32(file, rawLength))
            return false;
        if (rawLength == 0)
            return true;
        if (!readU32(file, compressedLength) || compressedLength == 0)
            return false;
        try {
            const uint64_t at = file.GetPosition();
            if (at + compressedLength > file.GetLength())
                return false;
            file.Seek(int64_t(compressedLength), CFile::current);
        } catch (...) {
            return false;
        }
    }
}

}  // namespace

CDorvKtpPackage::CDorvKtpPackage(const char16_t* packagePath) {
    m_codePage = int32_t(GetAnsiCodePage());
    SetPackagePath(packagePath);
}

int CDorvKtpPackage::BeginPackage(const char16_t* packagePath, int version) {
    if (version > 0)
        m_version = version;
    if (packagePath)
        SetPackagePath(packagePath);
    CFile file;
    if (m_packagePath.empty() || !file.Open(m_packagePath, CFile::modeCreate | CFile::modeWrite))
        return -1;
    uint8_t header[8];
    put32(header, uint32_t(m_version));
    put32(header + 4, uint32_t(m_compression));
    try {
        file.Write(header, 8);
        file.Close();
    } catch (...) {
        noteWriteLack(m_packagePath);
        return -1;
    }
    return 0;
}

int CDorvKtpPackage::AddFile(const char16_t* sourcePath, int reserved, bool stripExtension) {
    if (m_version < 2 || m_version > 4)
        return -1;
    if (m_version == 4)
        m_codePage = 65001;
    if (!sourcePath || !*sourcePath || !CDorvOS::FileExists(sourcePath))
        return -1;
    const std::u16string source(sourcePath);
    const size_t at = m_sourceRoot.empty() ? std::u16string::npos : source.find(m_sourceRoot);
    if (at == std::u16string::npos)
        return -1;
    const std::u16string relative = source.substr(at + m_sourceRoot.size());
    return AddEntry(relative.c_str(), sourcePath, reserved, stripExtension);
}

int CDorvKtpPackage::AddEntry(const char16_t* relativePath, const char16_t* sourcePath, int,
                              bool stripExtension) {
    if (m_version < 2 || m_version > 4)
        return -1;
    if (m_version == 4)
        m_codePage = 65001;
    if (m_version == 2 && (!relativePath || !*relativePath))
        return -1;
    if (!sourcePath || !*sourcePath || !CDorvOS::FileExists(sourcePath))
        return -1;
    std::u16string relative(relativePath ? relativePath : u"");
    if (m_version >= 3 && stripExtension) {
        const size_t dot = relative.rfind(u'.');
        const size_t slash = relative.rfind(u'\\');
        if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash))
            relative.erase(dot);
    }
    char name[kMaxName];
    const size_t n = relative.empty() ? 0
                                      : ConvertFromUnicode(uint32_t(m_codePage), relative.c_str(),
                                                           relative.size(), name, kMaxName);
    std::lock_guard<std::mutex> lock(g_bufferLock);
    CFile source, package;
    if (!source.Open(sourcePath, CFile::modeRead) ||
        !package.Open(m_packagePath, CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate))
        return -1;
    try {
        package.SeekToEnd();
        uint8_t b[12];
        put32(b, uint32_t(n));
        package.Write(b, 4);
        if (n)
            package.Write(name, unsigned(n));
        if (m_version >= 2) {
            CDorvDateTime time;
            CDorvOS::GetFileModifiedTime(sourcePath, time);
            const uint16_t fields[6] = {time.year, time.month, time.day, time.hour, time.minute, time.second};
            for (int i = 0; i < 6; ++i) {
                b[2 * i] = uint8_t(fields[i]);
                b[2 * i + 1] = uint8_t(fields[i] >> 8);
            }
            package.Write(b, 12);
        }
        if (m_version >= 3) {
            uint8_t creator[4] = {}, type[4] = {};
            const std::u16string extension = CDorvPath(sourcePath).GetExtension();
            if (extension.empty() || !CDorvOS::LookupSharedFileMap(extension, creator, type)) {
                std::memset(creator, 0, 4);
                std::memset(type, 0, 4);
            }
            // Most significant byte first.
            const uint8_t out[8] = {type[3], type[2], type[1], type[0],
                                    creator[3], creator[2], creator[1], creator[0]};
            package.Write(out, 8);
        }
        for (;;) {
            const unsigned got = source.Read(g_raw, kBlock);
            if (got == 0)
                break;
            uLongf compressedLength = kCompressedBlock;
            if (compress(g_compressed, &compressedLength, g_raw, got) != Z_OK)
                return -1;
            put32(b, got);
            put32(b + 4, uint32_t(compressedLength));
            package.Write(b, 8);
            package.Write(g_compressed, unsigned(compressedLength));
            if (got < kBlock)
                break;
        }
        put32(b, 0);
        package.Write(b, 4);
        if (m_version >= 3)
            package.Write(b, 4);
        package.Close();
        source.Close();
    } catch (...) {
        noteWriteLack(m_packagePath);
        return -1;
    }
    return 0;
}

int CDorvKtpPackage::ListContents(CDorvStringVector& list) {
    list.clear();
    m_fault = {};
    std::lock_guard<std::mutex> lock(g_bufferLock);
    CFile file;
    if (m_packagePath.empty() || !file.Open(m_packagePath, CFile::modeRead | CFile::shareDenyWrite))
        return -1;
    uint32_t value = 0;
    if (!readU32(file, value)) {
        m_fault.kind = pkg::Fault::notAPackage;
        return -1;
    }
    m_version = int32_t(value);
    if (m_version < 1 || m_version > 4) {
        std::u16string sibling = m_packagePath;
        sibling.back() = u'i';
        CFile other;
        if (other.Open(sibling, CFile::modeRead) && other.GetLength() == file.GetLength())
            return -4;
        m_fault.kind = pkg::Fault::notAPackage;
        return -2;
    }
    if (m_version == 4)
        m_codePage = 65001;
    // From here on a record that cannot be read is damage.
    m_fault.kind = pkg::Fault::damaged;
    if (!readU32(file, value))
        return -1;
    m_compression = int32_t(value);
    for (;;) {
        bool end = false;
        std::u16string name;
        if (!readName(file, uint32_t(m_codePage), end, name))
            return -1;
        if (end) {
            m_fault = {};
            return 0;
        }
        uint8_t skip[12];
        if (m_version >= 2 && !readExactly(file, skip, 12))
            return -1;
        if (m_version >= 3 && !readExactly(file, skip, 8))
            return -1;
        if (!skipBlocks(file))
            return -1;
        if (m_version >= 3 && !skipBlocks(file))
            return -1;
        list.push_back(CDorvString(name));
    }
}

namespace {

// Reads the records that follow the header. Without a destination every record is only
// checked (a name the write pass can write as a file inside the destination, no name that is a
// file in one record and a folder in another, blocks that inflate to their lengths); with one
// each file is written and given its time, and a failure takes away what this call made.
int extractRecords(CFile& file, int32_t version, uint32_t compression, uint32_t codePage,
                   const char16_t* destination, pkg::PackageFault& fault) {
    RecordLayout layout;
    MadeEntries made;
    std::vector<std::u16string> parts;
    fault = {pkg::Fault::damaged, {}, 0};  // what a record that cannot be read means
    for (;;) {
        bool end = false;
        std::u16string name;
        if (!readName(file, codePage, end, name))
            break;
        if (end) {
            fault = {};
            return 0;
        }
        if (pkg::PackageFault refused = splitRecordName(name, parts); refused.kind != pkg::Fault::none) {
            fault = refused;
            break;
        }
        const std::string entry = kitharbor::os_detail::ToUtf8(name);
        CDorvDateTime time;
        bool haveTime = false;
        if (version >= 2) {
            uint8_t b[12];
            if (!readExactly(file, b, 12))
                break;
            uint16_t* fields[6] = {&time.year, &time.month, &time.day, &time.hour, &time.minute, &time.second};
            for (int i = 0; i < 6; ++i)
                *fields[i] = uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
            haveTime = true;
        }
        if (destination == nullptr) {
            if (!layout.add(parts)) {
                fault = {pkg::Fault::fileAndFolder, entry, 0};
                return -1;
            }
            uint8_t codes[8];
            if (version >= 3 && !readExactly(file, codes, 8))
                return -1;
            if (!readBlocks(file, compression, nullptr) ||
                (version >= 3 && !readBlocks(file, compression, nullptr))) {
                fault = {pkg::Fault::undecodable, entry, 0};
                return -1;
            }
            continue;
        }
        // Checked whole before: what fails now is the writing.
        fault = {pkg::Fault::notWritten, entry, 0};
        // The entry goes inside the destination folder whether or not its text ends in a
        // separator (folder "C:\again" and entry "d\b.txt" give "C:\again\d\b.txt").
        CDorvPath target(destination);
        if (!target.empty() && target.back() != u'\\' && target.back() != u'/')
            target += u'\\';
        target.NormalizeSeparators();
        if (target.size() > 1)
            target[1] = u':';
        // The folders above the file, each one made here remembered.
        bool placed = true;
        for (size_t i = 0; placed && i + 1 < parts.size(); ++i) {
            target += parts[i];
            if (!CDorvOS::IsFolder(target)) {
                const bool inTheWay = CDorvOS::PathExists(target);
                placed = !inTheWay && CDorvOS::CreateDirectory(target);
                if (placed)
                    made.folder(target);
                else
                    fault.error = inTheWay ? ENOTDIR : errno;
            }
            target += u'\\';
        }
        target += parts.back();
        if (placed && CDorvOS::IsFolder(target))
            fault.error = EISDIR;
        if (!placed || CDorvOS::IsFolder(target))
            break;
        const bool existed = CDorvOS::FileExists(target);
        if (existed)
            CDorvOS::MakeFileWritable(target);
        CFile out;
        if (!out.Open(target, CFile::modeCreate | CFile::modeWrite)) {
            fault.error = errno;
            break;
        }
        if (!existed)
            made.file(target);
        bool ok = true;
        if (version >= 3) {
            uint8_t codes[8];
            ok = readExactly(file, codes, 8);
        }
        ok = ok && readBlocks(file, compression, &out);
        if (ok && version >= 3)
            ok = readBlocks(file, compression, nullptr);
        try {
            out.Close();
        } catch (...) {
            ok = false;
        }
        if (haveTime && (version == 2 || ok))
            CDorvOS::SetFileModifiedTime(target, time);
        if (!ok)
            break;
    }
    made.undo();
    return -1;
}

}  // namespace

int CDorvKtpPackage::Extract(const char16_t* destinationFolder) {
    if (!destinationFolder || !CDorvOS::IsFolder(destinationFolder))
        return -1;
    std::lock_guard<std::mutex> lock(g_bufferLock);
    CFile file;
    if (m_packagePath.empty() || !file.Open(m_packagePath, CFile::modeRead | CFile::shareDenyWrite))
        return -1;
    uint32_t value = 0;
    m_fault = {pkg::Fault::notAPackage, {}, 0};
    if (!readU32(file, value))
        return -1;
    m_version = int32_t(value);
    if (m_version < 1 || m_version > 4)
        return -2;
    if (m_version == 4)
        m_codePage = 65001;
    m_fault.kind = pkg::Fault::damaged;
    if (!readU32(file, value))
        return -1;
    m_compression = int32_t(value);
    // The whole package is read and checked first, so a damaged or hostile one writes nothing.
    if (extractRecords(file, m_version, uint32_t(m_compression), uint32_t(m_codePage), nullptr, m_fault) != 0)
        return -1;
    try {
        file.Seek(8, CFile::begin);
    } catch (...) {
        return -1;
    }
    platform::shell::CaseScope oneListingPerFolder;
    return extractRecords(file, m_version, uint32_t(m_compression), uint32_t(m_codePage), destinationFolder,
                          m_fault);
}
