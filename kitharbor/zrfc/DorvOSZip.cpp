// Zip packing and unpacking of folders over the package container library.
#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/ZipPackage.h"
#include "kitharbor/zrfc/CFile.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvFileFinder.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <filesystem>
#include <memory>

namespace {

// Process-wide state of the unpack that runs (one at a time).
std::u16string g_extractionFolder;
bool g_unzipFailed = false;

int hexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return 0;
}

uint16_t hexToWord(const std::string& text) {
    if (text.size() < 4)
        return 0;
    return uint16_t(hexDigit(char16_t(text[2])) * 4096 + hexDigit(char16_t(text[3])) * 256 +
                    hexDigit(char16_t(text[0])) * 16 + hexDigit(char16_t(text[1])));
}

std::string wordToHex(uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out += digits[(value >> 4) & 15];
    out += digits[value & 15];
    out += digits[(value >> 12) & 15];
    out += digits[(value >> 8) & 15];
    return out;
}

// The entry's path under the extraction folder, or false when the name could leave it or a link
// already on disk lies on the way.
bool targetPath(const std::string& entryName, CDorvPath& out) {
    if (!pkg::zip::isSafeEntryName(entryName))
        return false;
    std::u16string relative = talvo::utf8_to_utf16(entryName);
    for (auto& c : relative)
        if (c == u'/')
            c = u'\\';
    out = CDorvPath(g_extractionFolder);
    out.Append(relative);
    // No component below the extraction folder may be a link.
    namespace fs = std::filesystem;
    fs::path native = platform::shell::toNativePath(std::u16string_view(g_extractionFolder));
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find(u'\\', start);
        if (end == std::u16string::npos)
            end = relative.size();
        if (end > start) {
            native /= fs::path(talvo::utf16_to_utf8(relative.substr(start, end - start)));
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(native, ec)))
                return false;
        }
        start = end + 1;
    }
    return true;
}

bool unzipFolderEntry(pkg::IPkgEntry& entry) {
    try {
        CDorvPath path;
        if (!targetPath(entry.getName(), path))
            return false;
        if (CDorvOS::PathExists(path))
            return true;
        return CDorvOS::CreateFolder(path, true);
    } catch (...) {
        return false;
    }
}

bool unzipFileEntry(pkg::IPkgEntry& entry) {
    CDorvPath path;
    try {
        if (!targetPath(entry.getName(), path))
            return false;
    } catch (...) {
        return false;
    }
    const std::u16string folder = path.GetFolderPart();
    if (!CDorvOS::PathExists(folder) && !CDorvOS::CreateFolder(folder, true))
        return false;
    CFile target;
    if (!target.Open(path, CFile::modeCreate | CFile::modeWrite)) {
        CDorvString name(path.GetFileName());
        return name.size() == 9 && CDorvString(u"Thumbs.db").FindNoCase(name, 0) == 0;
    }
    std::shared_ptr<pkg::IPkgStream> stream;
    try {
        auto file = entry.asFile();
        CDorvDateTime time;
        CDorvOS::HexToDosDateTime(file->getProperty(0), file->getProperty(1), time);
        stream = file->openStream(1, false);
        uint64_t remaining = file->getSize64();
        char buffer[1024];
        while (remaining > 0) {
            const std::streamsize want = remaining > sizeof buffer ? std::streamsize(sizeof buffer)
                                                                   : std::streamsize(remaining);
            stream->read(buffer, want);
            if (stream->gcount() != want)
                throw pkg::PackageIOException(40);
            target.Write(buffer, unsigned(want));
            remaining -= uint64_t(want);
        }
        target.Close();
        CDorvOS::SetFileModifiedTime(path, time);
        stream->close();
        return true;
    } catch (...) {
        try {
            if (target.IsOpen())
                target.Close();
            if (stream)
                stream->close();
        } catch (...) {
        }
        return false;
    }
}

// The entry name of a path under the base folder: UTF-8, "/" separators, no leading separator.
bool entryNameFor(const std::u16string& base, const std::u16string& path, std::string& name) {
    if (path.find(base) == std::u16string::npos || path.size() < base.size())
        return false;
    std::u16string rest = path.substr(base.size());
    while (!rest.empty() && rest[0] == u'\\')
        rest.erase(0, 1);
    for (auto& c : rest)
        if (c == u'\\')
            c = u'/';
    name = talvo::utf16_to_utf8(rest);
    return !name.empty();
}

bool addFileToZip(pkg::zip::ZipPackage& package, const std::u16string& base,
                  const std::u16string& path) {
    std::string name;
    if (!entryNameFor(base, path, name))
        return false;
    auto entry = package.getFile(name, false);
    entry->setCompressionMethod(8);
    CFile source;
    if (!source.Open(path, CFile::modeRead))
        return false;
    std::shared_ptr<pkg::IPkgStream> stream;
    try {
        CDorvDateTime time;
        CDorvOS::GetFileModifiedTime(path, time);
        std::string date, clock;
        CDorvOS::DosDateTimeToHex(time, date, clock);
        entry->setProperty(0, date);
        entry->setProperty(1, clock);
        stream = entry->openStream(2, false);
        char buffer[1024];
        for (;;) {
            const unsigned got = source.Read(buffer, sizeof buffer);
            if (got == 0)
                break;
            stream->write(buffer, std::streamsize(got));
            if (got < sizeof buffer)
                break;
        }
        source.Close();
        stream->close();
        return true;
    } catch (...) {
        try {
            if (source.IsOpen())
                source.Close();
            if (stream)
                stream->close();
        } catch (...) {
        }
        return false;
    }
}

bool addFolderToZip(pkg::zip::ZipPackage& package, const std::u16string& base,
                    const std::u16string& path) {
    std::string name;
    if (!entryNameFor(base, path, name))
        return false;
    try {
        package.getDirectory(name, false)->create();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool CDorvOS::DosDateTimeToHex(const CDorvDateTime& time, std::string& dateText,
                               std::string& timeText) {
    const uint16_t date = uint16_t(((time.year - 1980) << 9) | (time.month << 5) | time.day);
    const uint16_t clock = uint16_t((time.hour << 11) | (time.minute << 5) | (time.second / 2));
    dateText += wordToHex(date);
    timeText += wordToHex(clock);
    return true;
}

bool CDorvOS::HexToDosDateTime(const std::string& dateText, const std::string& timeText,
                               CDorvDateTime& out) {
    const uint16_t date = hexToWord(dateText);
    const uint16_t clock = hexToWord(timeText);
    out.year = uint16_t((date >> 9) + 1980);
    out.month = uint16_t((date >> 5) & 15);
    out.day = uint16_t(date & 31);
    out.hour = uint16_t(clock >> 11);
    out.minute = uint16_t((clock >> 5) & 63);
    out.second = uint16_t((clock & 31) * 2);
    return true;
}

void CDorvOS::ListFilesAndEmptyFolders(const std::u16string& folder, CDorvStringVector& files,
                                       CDorvStringVector& emptyFolders) {
    CDorvPath pattern(folder);
    pattern.AddTrailingBackslash();
    pattern += u"*";
    CDorvFileFinder finder;
    for (bool found = finder.FindFirst(pattern); found; found = finder.FindNext()) {
        const std::u16string& name = finder.GetFileName();
        if (name == u"." || name == u"..")
            continue;
        CDorvPath path(folder);
        path.Append(name);
        if (finder.IsDirectory()) {
            ListFilesAndEmptyFolders(path, files, emptyFolders);
            if (IsFolderEmpty(path))
                emptyFolders.push_back(CDorvString(path));
        } else {
            files.push_back(CDorvString(path));
        }
    }
}

bool CDorvOS::UnzipToFolder(const std::u16string& packagePath, const std::u16string& folder) {
    g_extractionFolder = folder;
    g_unzipFailed = false;
    std::shared_ptr<pkg::zip::ZipPackage> package;
    try {
        package = pkg::zip::ZipPackageFactory::getInstance()->openPackage(
            talvo::utf16_to_utf8(packagePath), 1);
        for (auto it = package->getEntries(nullptr, std::string()); it.hasMore(); it.next()) {
            if (g_unzipFailed)
                continue;
            auto entry = it.current();
            const bool ok = entry->getType() == 1 ? unzipFileEntry(*entry) : unzipFolderEntry(*entry);
            if (!ok)
                g_unzipFailed = true;
        }
        package->close();
        return !g_unzipFailed;
    } catch (...) {
        try {
            if (package && package->m_open)
                package->close();
        } catch (...) {
        }
        return false;
    }
}

bool CDorvOS::ZipFolder(const std::u16string& packagePath, const std::u16string& folder) {
    std::shared_ptr<pkg::zip::ZipPackage> package;
    bool committed = false;
    try {
        package = pkg::zip::ZipPackageFactory::getInstance()->openPackage(
            talvo::utf16_to_utf8(packagePath), 0x12);
        package->beginUpdate();
        CDorvStringVector files, emptyFolders;
        ListFilesAndEmptyFolders(folder, files, emptyFolders);
        auto fail = [&] {
            committed = true;
            package->commitUpdate();
            package->close();
            DeleteFile(packagePath);
            return false;
        };
        for (const auto& file : files)
            if (!addFileToZip(*package, folder, file))
                return fail();
        for (const auto& empty : emptyFolders)
            if (!addFolderToZip(*package, folder, empty))
                return fail();
        committed = true;
        package->commitUpdate();
        package->close();
        return true;
    } catch (...) {
        try {
            if (package && package->m_open && !committed)
                package->close();
        } catch (...) {
        }
        return false;
    }
}
