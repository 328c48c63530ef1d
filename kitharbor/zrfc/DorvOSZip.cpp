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
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <unordered_map>

namespace {

using kitharbor::safe::Fd;

// One unpack: its folder (made when the first entry needs it, as the first entry finds it), and
// the folder the last entry went into, kept open: entries come folder by folder, so most of them
// are written with one call.
struct UnzipRun {
    std::u16string folder;
    std::string root;  // the Linux path of `folder`, ending in "/"
    Fd rootFd;         // O_PATH
    std::string lastFolder;  // below the root, "" for the root itself
    Fd lastFd;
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
        kind = pkg::Fault::nameTooLong;  // the whole path is measured before: a part is too long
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

// The Linux path of the unpack folder, ending in "/" (translated once).
const std::string& rootOf(UnzipRun& run) {
    if (run.root.empty()) {
        run.root = platform::shell::toNativePath(std::u16string_view(run.folder)).native();
        if (run.root.empty() || run.root.back() != '/')
            run.root += '/';
    }
    return run.root;
}

// Whether a path of `length` bytes can be placed; when not, the fault names the entry, the
// length and the limit.
bool fits(UnzipRun& run, const std::string& entryName, size_t length) {
    if (length <= kitharbor::safe::kLongestPath)
        return true;
    run.fault = {pkg::Fault::pathTooLong, entryName, 0, length, kitharbor::safe::kLongestPath};
    return false;
}

// The length of the Linux path an entry gets: the unpack folder's, then the entry's parts (empty
// ones dropped) joined by one separator. Known before anything is written, without a look at
// the disk: only letter case can differ on the way.
size_t placedLength(UnzipRun& run, const std::string& entryName) {
    size_t length = rootOf(run).size() - 1;
    size_t start = 0;
    while (start <= entryName.size()) {
        const size_t end = std::min(entryName.find_first_of("/\\", start), entryName.size());
        if (end > start)
            length += 1 + (end - start);
        start = end + 1;
    }
    return length;
}

// The entry's path below the unpack folder as the letter case of the names there has it ("a/b/c",
// Linux separators; `native` is the whole Linux path), or false when the name could leave the
// folder or the whole path would be longer than a path can be: that is refused before anything of
// the entry is written, naming the path's length and the limit.
bool targetPath(UnzipRun& run, const std::string& entryName, std::string& native, std::string& below) {
    if (!pkg::zip::isSafeEntryName(entryName)) {
        run.fault = {pkg::Fault::unsafeName, entryName, 0};
        return false;
    }
    // Measured before the walk: a name far too long costs no walk of its parts.
    if (!fits(run, entryName, placedLength(run, entryName)))
        return false;
    std::u16string relative = talvo::utf8_to_utf16(entryName);
    for (auto& c : relative)
        if (c == u'/')
            c = u'\\';
    CDorvPath path(run.folder);
    path.Append(relative);
    native = platform::shell::toNativePath(std::u16string_view(path)).native();
    // The translation of the folder's text is the start of every entry's; an entry that lands
    // elsewhere (a known folder's text completed by the entry's name) leaves the folder.
    const std::string& root = rootOf(run);
    if (native.size() <= root.size() || native.compare(0, root.size(), root) != 0) {
        run.fault = {pkg::Fault::unsafeName, entryName, 0};
        return false;
    }
    if (!fits(run, entryName, native.size()))
        return false;
    below = native.substr(root.size());
    return true;
}

// The unpack folder, made when it is missing (with the folders above it).
bool openRoot(UnzipRun& run, const std::string& entry) {
    if (run.rootFd)
        return true;
    std::error_code error;
    std::filesystem::create_directories(run.root, error);
    run.rootFd.reset(::open(run.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return run.rootFd || notWritten(run, entry, errno);
}

// The folder `folder` below the unpack folder (parts separated by "/"), made where it is missing,
// reached part by part from the unpack folder without following a link: a link on the way is
// refused, a file on the way fails (a file and a folder of one name). Invalid, with the fault
// recorded, on failure.
int openFolderBelow(UnzipRun& run, const std::string& folder, const std::string& entry) {
    if (run.lastFd && folder == run.lastFolder)
        return run.lastFd.get();
    if (!openRoot(run, entry))
        return -1;
    run.lastFd.reset();
    Fd at;
    const int root = run.rootFd.get();
    size_t start = 0;
    while (start < folder.size()) {
        const size_t end = std::min(folder.find('/', start), folder.size());
        const std::string name = folder.substr(start, end - start);
        const int from = at ? at.get() : root;
        constexpr int kWalk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(from, name.c_str(), kWalk);
        if (fd < 0 && errno == ENOENT) {
            if (::mkdirat(from, name.c_str(), 0777) != 0 && errno != EEXIST) {
                notWritten(run, entry, errno);
                return -1;
            }
            fd = ::openat(from, name.c_str(), kWalk);
        }
        if (fd < 0) {
            int error = errno;
            struct stat st {};
            if ((error == ENOTDIR || error == ELOOP) && ::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                error = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            notWritten(run, entry, error);
            return -1;
        }
        at.reset(fd);
        start = end + 1;
    }
    if (!at)
        return root;
    run.lastFolder = folder;
    run.lastFd = std::move(at);
    return run.lastFd.get();
}

bool unzipFolderEntry(UnzipRun& run, pkg::IPkgEntry& entry) {
    try {
        const std::string name = entry.getName();
        std::string native, below;
        return targetPath(run, name, native, below) && openFolderBelow(run, below, name) >= 0;
    } catch (const pkg::PackageException& e) {
        run.fault = e.getFault();
        return false;
    } catch (...) {
        return false;
    }
}

bool unzipFileEntry(UnzipRun& run, pkg::IPkgEntry& entry) {
    std::string native, below;
    const std::string name = entry.getName();
    try {
        if (!targetPath(run, name, native, below))
            return false;
    } catch (...) {
        return false;
    }
    const size_t slash = below.rfind('/');
    const std::string leaf = slash == std::string::npos ? below : below.substr(slash + 1);
    const int folder = openFolderBelow(run, slash == std::string::npos ? std::string() : below.substr(0, slash), name);
    if (folder < 0)
        return false;
    // Written in the folder reached above; O_NOFOLLOW keeps a link in the entry's place from
    // being followed.
    int fd;
    do {
        fd = ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error != ELOOP && ::strcasecmp(leaf.c_str(), "Thumbs.db") == 0)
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

// Within a handler of a failure of the package library: notes the failed call's error when it
// was want of room (or descriptors, or memory) as met by the zip at `zipPath`, which the library
// writes (kitharbor::safe::ResourceFailure).
void noteZipLack(const std::u16string& zipPath) {
    try {
        throw;
    } catch (const pkg::PackageException& e) {
        kitharbor::safe::NoteResourceFailure(kitharbor::os_detail::Native(zipPath).parent_path().string(),
                                             e.systemError());
    } catch (...) {
    }
}

bool addFileToZip(pkg::zip::ZipPackage& package, const std::u16string& base, const std::u16string& path,
                  const std::u16string& zipPath) {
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
        noteZipLack(zipPath);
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
        // An entry deeper than a path can be is refused before anything is written.
        for (auto it = package->getEntries(nullptr, std::string()); !failed && it.hasMore(); it.next()) {
            const std::string name = it.current()->getName();
            failed = !fits(run, name, placedLength(run, name));
        }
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
            if (!addFileToZip(*package, folder, file, packagePath))
                return fail();
        for (const auto& empty : emptyFolders)
            if (!addFolderToZip(*package, folder, empty))
                return fail();
        committed = true;
        package->commitUpdate();
        package->close();
        return true;
    } catch (...) {
        noteZipLack(packagePath);
        try {
            if (package && package->m_open && !committed)
                package->close();
        } catch (...) {
        }
        return false;
    }
}
