// CDorvOS: single file-system calls with the installer's success rules, file and folder tests,
// folder creation, free names and the process list.
#include "kitharbor/zrfc/CFile.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/DorvVersionNumber.h"
#include "kitharbor/zrfc/ProcessList.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/VersionResource.h"
#include "platform/shell/ShellFolders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

using namespace kitharbor::os_detail;

namespace {

bool isBareDrive(const std::u16string& path) {
    return path.size() == 2 && path[1] == u':' &&
           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

using kitharbor::safe::Fd;

// The folder that holds a path's last part, reached from its root without following a link,
// and that part: every change is made through it.
struct Place {
    Fd folder;
    std::string name;
    std::filesystem::path native;
    explicit operator bool() const { return static_cast<bool>(folder); }
};

Place placeOf(const std::u16string& path) {
    Place place;
    place.native = Native(path);
    if (place.native.empty()) {
        errno = ENOENT;
        return place;
    }
    std::error_code ec;
    if (!place.native.is_absolute())
        place.native = std::filesystem::absolute(place.native, ec);
    place.folder = kitharbor::safe::OpenParent(place.native, place.name);
    return place;
}

// What stands at the place (not followed when it is a link); false with errno when nothing does.
bool statAt(const Place& place, struct stat& st) {
    return ::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// stat of a Windows path text; errno tells why it failed.
bool statPath(const std::u16string& path, struct stat& st) {
    const std::filesystem::path native = Native(path);
    if (native.empty()) {
        errno = ENOENT;
        return false;
    }
    return ::stat(native.c_str(), &st) == 0;
}

}  // namespace

// ---- file wrappers ----

bool CDorvOS::FileExists(const std::u16string& path) {
    const std::filesystem::path native = Native(StripFileUrl(path));
    if (native.empty())
        return false;
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Only "not there" counts as absent; a file that cannot be opened otherwise exists.
    return errno != ENOENT && errno != ENOTDIR;
}

bool CDorvOS::FileExistsEx(const std::u16string& path, bool& accessDenied) {
    accessDenied = false;
    if (FileExists(path))
        return true;
    // FileExists answers false only for a file that is not there (the open's own answer, with
    // no second look that could only say the same).
    return false;
}

bool CDorvOS::IsFileInUse(const std::u16string&) {
    // Linux opens never fail with a sharing violation.
    return false;
}

bool CDorvOS::PathExists(const std::u16string& path) {
    const std::u16string text = WithoutBackslash(path);
    if (text.empty())
        return false;
    if (isBareDrive(text)) {
        // A drive exists when its folder lies under the shell root.
        std::error_code ec;
        return std::filesystem::is_directory(Native(text + u"\\"), ec);
    }
    struct stat st {};
    return statPath(text, st);
}

bool CDorvOS::DirectoryExists(const std::u16string& path, bool& accessDenied) {
    accessDenied = false;
    if (PathExists(path))
        return true;
    struct stat st {};
    errno = 0;
    if (!statPath(WithoutBackslash(path), st) && errno == EACCES) {
        accessDenied = true;
        DORV_LOG_DEBUG("CDorvOS::DirectoryExists: Directory access denied.");
    }
    return false;
}

namespace {

// Whether `path` is `folder` (when `itself`) or lies in it (both native and absolute), comparing
// whole parts.
bool liesIn(const std::filesystem::path& path, const std::filesystem::path& folder, bool itself = false) {
    if (folder.empty())
        return false;
    std::string p = path.lexically_normal().string(), f = folder.lexically_normal().string();
    for (std::string* text : {&p, &f})
        if (text->size() > 1 && text->back() == '/')
            text->pop_back();
    if (p == f)
        return itself;
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (f == "/" || p[f.size()] == '/');
}

// The modes a folder made at `native` gets, whatever the umask: in the user's own folders never
// group or other write (`cap`); in the machine's shared folder at least search and listing for
// its group and other users (`floor`), which the installers of every user of the machine walk.
struct FolderModes {
    mode_t cap = 07777, floor = 0;
};

FolderModes folderModes(const std::filesystem::path& native) {
    using platform::shell::KnownFolder;
    FolderModes modes;
    try {
        for (KnownFolder k : {KnownFolder::RoamingAppData, KnownFolder::LocalAppData})
            if (liesIn(native, platform::shell::knownFolder(k)))
                modes.cap = 0755;
    } catch (const std::exception&) {
    }
    CDorvPath shared;
    if (modes.cap == 07777 && CDorvOS::GetCommonAppDataFolder(shared) && liesIn(native, Native(shared), true))
        modes.floor = 0755;
    return modes;
}

}  // namespace

bool CDorvOS::CreateDirectory(const std::u16string& path) {
    const Place place = placeOf(path);
    const FolderModes modes = place ? folderModes(place.native) : FolderModes();
    // A folder about to be made is told first (its type only: it has no inode yet), and the
    // folder made once more (a journal records the path first, then which folder stands there).
    const bool told = kitharbor::safe::HasNamingObserver();
    if (place && told) {
        struct stat will {};
        will.st_mode = S_IFDIR | (0777 & modes.cap);
        if (!kitharbor::safe::TellNaming(place.folder.get(), place.name, will, false)) {
            DORV_LOG_ERROR("CreateDirectory failed: the folder could not be recorded before it was made.");
            return false;
        }
    }
    if (place && ::mkdirat(place.folder.get(), place.name.c_str(), 0777 & modes.cap) == 0) {
        struct stat made {};
        const bool known = ::fstatat(place.folder.get(), place.name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
        if (modes.floor != 0 && known && S_ISDIR(made.st_mode) && (made.st_mode & modes.floor) != modes.floor)
            ::fchmodat(place.folder.get(), place.name.c_str(), (made.st_mode & 07777) | modes.floor, 0);
        kitharbor::safe::ForgetNatives();
        if (told && (!known || !kitharbor::safe::TellNaming(place.folder.get(), place.name, made, false))) {
            ::unlinkat(place.folder.get(), place.name.c_str(), AT_REMOVEDIR);
            DORV_LOG_ERROR("CreateDirectory failed: the folder made could not be recorded.");
            return false;
        }
        return true;
    }
    char line[80];
    std::snprintf(line, sizeof line, "CreateDirectory failed, error code = %d.", errno);
    DORV_LOG_ERROR(line);
    return false;
}

bool CDorvOS::RemoveDirectory(const std::u16string& path) {
    const Place place = placeOf(WithoutBackslash(path));
    struct stat st {};
    if (!place || !statAt(place, st))
        return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISDIR(st.st_mode))
        return false;
    kitharbor::safe::ForgetFolder(place.native);
    return ::unlinkat(place.folder.get(), place.name.c_str(), AT_REMOVEDIR) == 0;
}

bool CDorvOS::DeleteFile(const std::u16string& path) {
    const Place place = placeOf(StripFileUrl(path));
    struct stat st {};
    if (!place || !statAt(place, st))
        return errno == ENOENT || errno == ENOTDIR;
    // A link is removed itself, never what it points to.
    return !S_ISDIR(st.st_mode) && ::unlinkat(place.folder.get(), place.name.c_str(), 0) == 0;
}

// A folder moved or renamed: what was kept open or translated for it no longer holds. (A file
// keeps its name's letter case: nothing is forgotten for it.)
static void forgetIfFolder(const Place& place) {
    struct stat st {};
    if (statAt(place, st) && S_ISDIR(st.st_mode))
        kitharbor::safe::ForgetFolder(place.native);
}

bool CDorvOS::MoveFile(const std::u16string& existingPath, const std::u16string& newPath) {
    const Place from = placeOf(existingPath), to = placeOf(newPath);
    if (!from || !to)
        return false;
    forgetIfFolder(from);
    // No replace: an existing target makes the move fail. To another file system (a temporary
    // folder on a tmpfs, say) the file is copied whole under the new name, then its old name is
    // removed; the copy is on the disk first, but for a journal that makes every file system it
    // was written to durable at once before the command can stand (it watches what is named).
    return kitharbor::safe::MoveFileAt(from.folder.get(), from.name, to.folder.get(), to.name, false,
                                       !kitharbor::safe::HasNamingObserver());
}

bool CDorvOS::CopyFile(const std::u16string& existingPath, const std::u16string& newPath) {
    if (!CreateFolderTree(CDorvPath(newPath).GetFolderPart(), true))
        return false;
    const std::filesystem::path from = Native(existingPath);
    const Place to = placeOf(newPath);
    if (from.empty() || !to)
        return false;
    // Both ends reached without following a link; only a regular file is read.
    std::error_code ec;
    Fd source = kitharbor::safe::OpenFile(std::filesystem::absolute(from, ec), O_RDONLY);
    struct stat st {};
    if (!source || ::fstat(source.get(), &st) != 0)
        return false;
    // Copied into a file of no name in the target's folder and given the target's name only once
    // it is whole (kitharbor::safe::WriteFileAt): a failed copy never leaves a truncated target,
    // and a kill part-way leaves no file at all (a named temporary file would stay behind,
    // unknown to the installation's journal).
    if (!kitharbor::safe::CopyFileWhole(source.get(), st, to.folder.get(), to.name, true, false))
        return false;
    return CanModifyPath(newPath);
}

bool CDorvOS::IsReadOnly(const std::u16string& path) {
    struct stat st {};
    if (!statPath(path, st))
        return true;
    return (st.st_mode & S_IWUSR) == 0;
}

bool CDorvOS::MakeFileWritable(const std::u16string& path) {
    const Place place = placeOf(WithoutBackslash(StripFileUrl(path)));
    struct stat st {};
    if (!place || !statAt(place, st))
        return errno != EACCES && !kitharbor::safe::WasRefused();
    if (S_ISLNK(st.st_mode))
        return false;
    if (st.st_mode & S_IWUSR)
        return true;
    return ::fchmodat(place.folder.get(), place.name.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CDorvOS::GetFileModifiedTime(const std::u16string& path, CDorvDateTime& out) {
    struct stat st {};
    if (!statPath(path, st))
        return false;
    out.SetFromTime(st.st_mtime);
    return true;
}

bool CDorvOS::SetFileModifiedTime(const std::u16string& path, const CDorvDateTime& time) {
    struct stat st {};
    if (!statPath(path, st))
        return false;
    std::time_t t;
    try {
        t = time.ToTime();
    } catch (const std::exception&) {
        return false;
    }
    if (!MakeFileWritable(path))
        return false;
    timespec times[2];
    times[0] = st.st_atim;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    const Place place = placeOf(WithoutBackslash(path));
    if (!place)
        return false;
    // What the file will be is told first (a journal records it before it is so).
    if (kitharbor::safe::HasNamingObserver()) {
        struct stat will = st;
        will.st_mtim = times[1];
        if (!kitharbor::safe::TellNaming(place.folder.get(), place.name, will, false))
            return false;
    }
    return ::utimensat(place.folder.get(), place.name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CDorvOS::GetFileProductVersion(const std::u16string& path, CDorvVersionNumber& out) {
    const std::filesystem::path native = Native(path);
    std::ifstream in(native, std::ios::binary);
    if (native.empty() || !in)
        return false;
    // Program files are read whole; anything beyond this size is not one of them.
    constexpr std::streamoff kLargest = 512LL << 20;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kLargest)
        return false;
    std::vector<uint8_t> image(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(image.data()), size))
        return false;
    // A Linux program carries its version in an ELF note.
    if (const auto stamped = kitharbor::version::FindElfProductVersion(image.data(), image.size())) {
        out.Parse(stamped->c_str());
        return true;
    }
    const auto info = kitharbor::version::FindVersionResource(image.data(), image.size());
    if (!info)
        return false;
    for (const auto& [language, codePage] : kitharbor::version::Translations(*info)) {
        char table[16];
        std::snprintf(table, sizeof table, "%04x%04x", language, codePage);
        const auto value = kitharbor::version::StringValue(*info, Ascii(table), u"ProductVersion");
        if (!value)
            continue;
        DORV_LOG_DEBUG("Bare version is ");
        DORV_LOG_DEBUG(ToUtf8(*value));
        std::u16string formal;
        for (char16_t c : *value) {
            if (c == u' ')
                continue;
            formal.push_back(c == u',' ? u'.' : c);
        }
        DORV_LOG_DEBUG("Formal version is ");
        DORV_LOG_DEBUG(ToUtf8(formal));
        out.Parse(formal.c_str());
        return true;
    }
    return false;
}

bool CDorvOS::EnumerateProcesses(ProcessEnumCallback callback, void* context) {
    if (callback == nullptr)
        return false;
    for (const pid_t id : kitharbor::processes::Ids()) {
        const auto process = kitharbor::processes::Describe(id);
        const std::u16string path = process ? FromUtf8(process->program) : std::u16string();
        if (!callback(static_cast<uint32_t>(id), 0, path.c_str(), context))
            break;
    }
    return true;
}

// ---- file and folder tests ----

bool CDorvOS::IsFolder(const std::u16string& path) {
    bool denied = false;
    return IsFolder(path, denied);
}

bool CDorvOS::IsFolder(const std::u16string& path, bool& accessDenied) {
    accessDenied = false;
    struct stat st {};
    if (!statPath(WithBackslash(path), st)) {
        accessDenied = errno == EACCES;
        return false;
    }
    return S_ISDIR(st.st_mode);
}

bool CDorvOS::IsFolderEmpty(const std::u16string& folder) {
    bool empty = true;
    Search(folder, [&](const std::u16string&, bool) {
        empty = false;
        return false;
    });
    return empty;
}

bool CDorvOS::IsFolderEmptyExcept(const std::u16string& folder, const CDorvStringVector& names,
                                  bool& found) {
    found = false;
    if (names.empty())
        return IsFolderEmpty(folder);
    bool answer = true;
    Search(folder, [&](const std::u16string& name, bool isFolder) {
        if (name == u".DS_Store")
            return true;
        if (!isFolder) {
            answer = false;
            return false;
        }
        const std::u16string lower = DorvLowerCase(name);
        for (const CDorvString& listed : names) {
            if (DorvLowerCase(listed) == lower) {
                found = true;
                return true;
            }
        }
        answer = false;
        return false;
    });
    return answer;
}

bool CDorvOS::CanOpenFile(const std::u16string& path) {
    CFile file;
    if (!file.Open(StripFileUrl(path), CFile::modeRead))
        return false;
    file.Close();
    return true;
}

bool CDorvOS::CanOpenForWrite(const std::u16string& path) {
    CFile file;
    if (!file.Open(path, CFile::modeWrite))
        return false;
    file.Close();
    return true;
}

namespace {

// A folder that cannot be listed has nothing to open (as an empty one), unless the listing failed
// for want of descriptors or memory: then nothing is known of it.
bool canOpenTree(const std::u16string& folder, bool (*canOpen)(const std::u16string&)) {
    std::vector<std::pair<std::u16string, bool>> entries;
    if (!ListEntries(folder, entries))
        return !IsLackOfResources(errno);
    for (const auto& [name, isFolder] : entries) {
        const std::u16string full = Join(folder, name);
        if (!(isFolder ? canOpenTree(full, canOpen) : canOpen(full)))
            return false;
    }
    return true;
}

}  // namespace

bool CDorvOS::CanReadFolderTree(const std::u16string& folder) { return canOpenTree(folder, &CanOpenFile); }

bool CDorvOS::CanWriteFolderTree(const std::u16string& folder) {
    return canOpenTree(folder, &CanOpenForWrite);
}

bool CDorvOS::IsFolderWritable(const std::u16string& folder) {
    const std::u16string withSlash = WithBackslash(folder);
    // Tried with a file of no name, which no kill part-way can leave behind (a named one would
    // stay in a folder of an installation's as a file nobody recorded); the named way below only
    // where the file system has no such files.
    if (const Place here = placeOf(WithoutBackslash(folder))) {
        struct stat st {};
        if (statAt(here, st) && S_ISDIR(st.st_mode)) {
            const Fd opened(::openat(here.folder.get(), here.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const int unnamed = opened ? ::openat(opened.get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600) : -1;
            if (unnamed >= 0) {
                ::close(unnamed);
                return true;
            }
            if (opened && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
                return false;
        }
    }
    CDorvString name;
    if (!MakeUniqueFileName(withSlash, u"temp", u"tmp", kMaxPath, name))
        return false;
    CDorvPath path(withSlash);
    path.SetFileName(name.c_str());
    path.SetExtension(u"tmp");
    const Place place = placeOf(path);
    if (!place)
        return false;
    // Created exclusively: a file that appears meanwhile under the same name is left alone.
    const int fd = ::openat(place.folder.get(), place.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlinkat(place.folder.get(), place.name.c_str(), 0);
    return true;
}

bool CDorvOS::IsSafeDestination(const std::u16string& path, std::string& refusal) {
    refusal.clear();
    const Place place = placeOf(WithoutBackslash(path));
    struct stat st {};
    if (!place || !statAt(place, st)) {
        refusal = kitharbor::safe::LastRefusal();
        return refusal.empty();  // missing (or its folder): made later
    }
    if (S_ISLNK(st.st_mode))
        refusal = "\"" + place.native.string() + "\" is a link";
    else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        refusal = "\"" + place.native.string() + "\" is not a regular file or folder";
    return refusal.empty();
}

bool CDorvOS::CanModifyPath(const std::u16string& path) {
    if (!IsWindowsNT())
        return true;
    int kind = 0;
    GetAdminStatus(kind);
    if (kind == 0)
        return true;
    const std::u16string text = WithoutBackslash(path);
    const size_t p = text.rfind(u'\\');
    if (p == std::u16string::npos)
        return false;
    return CanWritePath(text.substr(0, p)) && CanWritePath(text);
}

bool CDorvOS::CreateFolder(const std::u16string& path, bool recursive) {
    const std::u16string text = WithoutBackslash(path);
    if (recursive)
        return CreateFolderTree(text, true);
    if (!CreateDirectory(text))
        return false;
    return CanModifyPath(text);
}

bool CDorvOS::CreateFolderTree(const std::u16string& path, bool checkAccess) {
    const std::u16string text = WithoutBackslash(path);
    bool exists;
    if (checkAccess) {
        bool denied = false;
        exists = DirectoryExists(text, denied);
        if (!exists && denied)
            return false;
    } else {
        exists = PathExists(text);
    }
    if (exists)
        return true;
    const size_t p = text.rfind(u'\\');
    if (p == std::u16string::npos)
        return false;
    if (!CreateFolderTree(text.substr(0, p), checkAccess))
        return false;
    if (CreateFolder(text, false))
        return true;
    // Made meanwhile by another process (another user's installer making the same folders at
    // the same moment): as good as made here.
    struct stat st {};
    return errno == EEXIST && statPath(text, st) && S_ISDIR(st.st_mode) && CanModifyPath(text);
}

bool CDorvOS::RenameFile(const std::u16string& oldPath, const std::u16string& newPath) {
    const Place from = placeOf(oldPath), to = placeOf(newPath);
    if (!from || !to)
        return false;
    forgetIfFolder(from);
    forgetIfFolder(to);
    return ::renameat(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str()) == 0;
}

bool CDorvOS::MakeUniqueFileName(const std::u16string& folder, const std::u16string& baseName,
                                 const std::u16string& extension, unsigned longestCounter,
                                 CDorvString& name) {
    std::u16string current = baseName;
    const std::u16string folderText = WithBackslash(folder);
    for (unsigned counter = 1;; ) {
        bool denied = false;
        if (!FileExistsEx(folderText + current + u"." + extension, denied)) {
            if (denied)
                return false;
            name = current;
            return true;
        }
        if (++counter == 0)
            return false;
        const std::u16string number = Ascii(std::to_string(counter).c_str());
        if (baseName.size() > number.size())
            current = baseName.substr(0, baseName.size() - number.size()) + number;
        else if (number.size() > longestCounter)
            return false;
        else
            current = number;
    }
}

void CDorvOS::ListFolder(const std::u16string& folder, CDorvFolderEntryList& entries) {
    Search(folder, [&](const std::u16string& name, bool isFolder) {
        entries.push_back({Join(folder, name), isFolder});
        return true;
    });
}
