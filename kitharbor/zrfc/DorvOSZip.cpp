// Zip packing and unpacking of folders over the package container library.
#include "kitharbor/pkg/PackageException.h"
#include "kitharbor/pkg/ZipPackage.h"
#include "kitharbor/zrfc/CFile.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// One unpack: its folder, and the Linux folders below it already known to exist as folders
// and not to be links, so each is looked at once however many entries it holds.
struct UnzipRun {
    std::u16string folder;
    std::unordered_set<std::string> checkedFolders;
    // Local times of the entries' DOS date and time words: many entries share one, and each
    // conversion asks the system for its time zone.
    std::unordered_map<uint32_t, std::time_t> times;
    // Why the unpack stopped, when it did.
    pkg::PackageFault fault;
};

// Records why `entry` could not be written, from the system's error of the failed call.
bool notWritten(UnzipRun& run, const std::string& entry, int error) {
    pkg::Fault kind = pkg::Fault::notWritten;
    if (error == ENAMETOOLONG)
        kind = pkg::Fault::nameTooLong;
    else if (error == ELOOP)
        kind = pkg::Fault::link;
    else if (error == EISDIR || error == ENOTDIR || error == EEXIST)
        kind = pkg::Fault::fileAndFolder;
    run.fault = {kind, entry, error};
    return false;
}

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

// The entry's path under the extraction folder, as a path text and as a Linux path, or false
// when the name could leave the folder or a link already on disk lies on the way. With
// `leafOpenedSafely` the last component is left to the caller, which opens it without
// following a link.
bool targetPath(UnzipRun& run, const std::string& entryName, CDorvPath& out,
                std::filesystem::path& native, bool leafOpenedSafely) {
    namespace fs = std::filesystem;
    if (!pkg::zip::isSafeEntryName(entryName)) {
        run.fault = {pkg::Fault::unsafeName, entryName, 0};
        return false;
    }
    std::u16string relative = talvo::utf8_to_utf16(entryName);
    size_t components = 0;
    bool inComponent = false;
    for (auto& c : relative) {
        if (c == u'/')
            c = u'\\';
        if (c != u'\\' && !inComponent)
            ++components;
        inComponent = c != u'\\';
    }
    out = CDorvPath(run.folder);
    out.Append(relative);
    native = platform::shell::toNativePath(std::u16string_view(out));
    // The entry's components are the last ones of its Linux path: none of them may be a link.
    std::vector<fs::path> below;
    for (fs::path p = native; components > 0 && p.has_relative_path(); p = p.parent_path(), --components)
        below.push_back(p);
    if (leafOpenedSafely && !below.empty())
        below.erase(below.begin());
    for (auto it = below.rbegin(); it != below.rend(); ++it) {
        if (run.checkedFolders.count(it->native()))
            continue;
        struct stat st {};
        if (::lstat(it->c_str(), &st) != 0)
            break;  // missing: nothing below it exists either
        if (S_ISLNK(st.st_mode)) {
            run.fault = {pkg::Fault::link, entryName, 0};
            return false;
        }
        if (S_ISDIR(st.st_mode))
            run.checkedFolders.insert(it->native());
    }
    return true;
}

// Makes the folder `native` and the ones above it below the unpack folder; false with the
// system's error in errno.
bool makeFolders(const std::filesystem::path& native) {
    std::error_code error;
    std::filesystem::create_directories(native, error);
    if (!error)
        return true;
    errno = error.value();
    return false;
}

bool unzipFolderEntry(UnzipRun& run, pkg::IPkgEntry& entry) {
    try {
        CDorvPath path;
        std::filesystem::path native;
        if (!targetPath(run, entry.getName(), path, native, false))
            return false;
        if (run.checkedFolders.count(native.native()) || CDorvOS::IsFolder(path))
            return true;
        if (CDorvOS::PathExists(path))
            return notWritten(run, entry.getName(), EEXIST);  // a file of the folder's name
        return makeFolders(native) || notWritten(run, entry.getName(), errno);
    } catch (const pkg::PackageException& e) {
        run.fault = e.getFault();
        return false;
    } catch (...) {
        return false;
    }
}

bool unzipFileEntry(UnzipRun& run, pkg::IPkgEntry& entry) {
    CDorvPath path;
    std::filesystem::path native;
    const std::string name = entry.getName();
    try {
        if (!targetPath(run, name, path, native, true))
            return false;
    } catch (...) {
        return false;
    }
    const std::string nativeFolder = native.parent_path().native();
    if (!run.checkedFolders.count(nativeFolder)) {
        const std::u16string folder = path.GetFolderPart();
        if (!CDorvOS::IsFolder(folder)) {
            if (CDorvOS::PathExists(folder))
                return notWritten(run, name, ENOTDIR);  // a file of the folder's name
            if (!makeFolders(native.parent_path()))
                return notWritten(run, name, errno);
        }
    }
    // Written straight to the Linux path found above; O_NOFOLLOW keeps a link that appeared
    // since the look from being followed.
    int fd;
    do {
        fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        CDorvString leaf(path.GetFileName());
        if (error != ELOOP && leaf.size() == 9 && CDorvString(u"Thumbs.db").FindNoCase(leaf, 0) == 0)
            return true;
        return notWritten(run, name, error);  // ELOOP: a link in the entry's place
    }
    std::shared_ptr<pkg::IPkgStream> stream;
    try {
        auto file = entry.asFile();
        const std::string dateText = file->getProperty(0), timeText = file->getProperty(1);
        const uint32_t dosTime = uint32_t(hexToWord(dateText)) << 16 | hexToWord(timeText);
        auto known = run.times.find(dosTime);
        if (known == run.times.end()) {
            CDorvDateTime time;
            CDorvOS::HexToDosDateTime(dateText, timeText, time);
            std::time_t seconds = -1;
            try {
                seconds = time.ToTime();
            } catch (const std::exception&) {
            }
            known = run.times.emplace(dosTime, seconds).first;
        }
        stream = file->openStream(1, false);
        uint64_t remaining = file->getSize64();
        char buffer[65536];
        while (remaining > 0) {
            const std::streamsize want = remaining > sizeof buffer ? std::streamsize(sizeof buffer)
                                                                   : std::streamsize(remaining);
            stream->read(buffer, want);
            if (stream->gcount() != want)
                throw pkg::PackageIOException(31, "", pkg::Fault::shorter, name);
            if (!kitharbor::safe::WriteAll(fd, buffer, size_t(want))) {
                notWritten(run, name, errno);
                throw pkg::PackageIOException(40);
            }
            remaining -= uint64_t(want);
        }
        // The entry's time, as SetFileModifiedTime sets it; a time the system cannot show
        // leaves the file's own.
        if (known->second != -1) {
            const timespec times[2] = {{0, UTIME_OMIT}, {known->second, 0}};
            ::futimens(fd, times);
        }
        const int closed = ::close(fd);
        const int error = errno;
        fd = -1;
        stream->close();
        return closed == 0 || notWritten(run, name, error);
    } catch (...) {
        try {
            throw;
        } catch (const pkg::PackageException& e) {
            // A fault the exception names replaces one recorded before it was raised.
            if (pkg::PackageFault named = e.getFault(); named.kind != pkg::Fault::none) {
                run.fault = named;
                if (run.fault.entry.empty())
                    run.fault.entry = name;
            }
        } catch (...) {
        }
        if (fd >= 0)
            ::close(fd);
        try {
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
    // Listed whole before the walk goes deeper: it holds no listing open per level.
    std::vector<std::pair<std::u16string, bool>> entries;
    kitharbor::os_detail::ListEntries(folder, entries);
    for (const auto& [name, isFolder] : entries) {
        CDorvPath path(folder);
        path.Append(name);
        if (isFolder) {
            ListFilesAndEmptyFolders(path, files, emptyFolders);
            if (IsFolderEmpty(path))
                emptyFolders.push_back(CDorvString(path));
        } else {
            files.push_back(CDorvString(path));
        }
    }
}

bool CDorvOS::UnzipToFolder(const std::u16string& packagePath, const std::u16string& folder,
                            pkg::PackageFault* fault) {
    UnzipRun run;
    run.folder = folder;
    bool failed = false;
    platform::shell::CaseScope oneListingPerFolder;
    std::shared_ptr<pkg::zip::ZipPackage> package;
    try {
        package = pkg::zip::ZipPackageFactory::getInstance()->openPackage(
            talvo::utf16_to_utf8(packagePath), 1);
        for (auto it = package->getEntries(nullptr, std::string()); it.hasMore(); it.next()) {
            if (failed)
                continue;
            auto entry = it.current();
            const bool ok = entry->getType() == 1 ? unzipFileEntry(run, *entry)
                                                  : unzipFolderEntry(run, *entry);
            if (!ok)
                failed = true;
        }
        package->close();
        if (failed && fault != nullptr)
            *fault = run.fault;
        return !failed;
    } catch (const pkg::PackageException& e) {
        if (fault != nullptr)
            *fault = e.getFault();
    } catch (...) {
    }
    try {
        if (package && package->m_open)
            package->close();
    } catch (...) {
    }
    return false;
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
