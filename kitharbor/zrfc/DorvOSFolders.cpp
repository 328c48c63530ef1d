// CDorvOS: copying and deleting folder trees. Each walks its trees inside a CaseScope: a folder
// is listed once for the letter case of the names below it, not once per file (a copy into a
// folder of n files would otherwise list that folder n times). A folder is listed whole before
// the walk goes below it, so a walk holds no listing open per level, whatever the depth.
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "platform/shell/ShellFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

using namespace kitharbor::os_detail;

namespace {

std::u16string nameOf(const std::u16string& source) { return CDorvPath(source).GetFileName(); }

// CopyFolderTree that tells whether everything was copied; the backup of DeleteFolderSafely
// relies on it. A folder that cannot be listed is not copied (its copy would be empty).
bool copyTreeChecked(const std::u16string& source, const std::u16string& destination,
                     bool contentsOnly) {
    std::u16string target = WithBackslash(destination);
    if (!contentsOnly)
        target += nameOf(source);
    bool ok = CDorvOS::CreateFolder(target, true);
    std::vector<std::pair<std::u16string, bool>> entries;
    if (!ListEntries(source, entries))
        return false;
    for (const auto& [name, isFolder] : entries) {
        const std::u16string from = Join(source, name);
        if (isFolder)
            ok = copyTreeChecked(from, target, false) && ok;
        else
            ok = CDorvOS::CopyFile(from, WithBackslash(target) + name) && ok;
    }
    return ok;
}

}  // namespace

bool CDorvOS::CopyFolder(const std::u16string& source, const std::u16string& destinationParent) {
    platform::shell::CaseScope oneListingPerFolder;
    const std::u16string target = WithBackslash(destinationParent) + nameOf(source);
    bool denied = false;
    if (!IsFolder(target, denied)) {
        if (denied)
            return false;
        CreateFolder(target, true);
    }
    std::vector<std::pair<std::u16string, bool>> entries;
    if (!ListEntries(source, entries))
        return false;
    for (const auto& [name, isFolder] : entries) {
        const std::u16string from = Join(source, name);
        if (isFolder)
            CopyFolder(from, target);
        else
            CopyFile(from, WithBackslash(target) + name);
    }
    return true;
}

void CDorvOS::CopyFolderTree(const std::u16string& source, const std::u16string& destination,
                             bool contentsOnly) {
    platform::shell::CaseScope oneListingPerFolder;
    copyTreeChecked(source, destination, contentsOnly);
}

bool CDorvOS::CopyFolderReplacing(const std::u16string& source,
                                  const std::u16string& destinationParent) {
    if (!CreateFolderTree(destinationParent, true) || !IsFolderWritable(destinationParent) ||
        !CanReadFolderTree(source))
        return false;
    const std::u16string target = WithBackslash(destinationParent) + nameOf(source);
    bool denied = false;
    if (IsFolder(target, denied)) {
        if (!DeleteFolderSafely(target))
            return false;
    } else if (denied) {
        return false;
    } else {
        bool fileDenied = false;
        if (FileExistsEx(target, fileDenied)) {
            if (!DeleteFile(target))
                return false;
        } else if (fileDenied) {
            return false;
        }
    }
    // True only when every file arrived: callers keep such a copy as their only backup. The
    // names of the copy are its source's, not those of the folder it replaced.
    platform::shell::CaseScope oneListingPerFolder;
    return copyTreeChecked(source, destinationParent, false);
}

bool CDorvOS::CopyFolderContents(const std::u16string& source, const std::u16string& destination) {
    platform::shell::CaseScope oneListingPerFolder;
    if (!CreateFolderTree(destination, true) || !IsFolderWritable(destination) ||
        !CanReadFolderTree(source) || !IsFolderEmpty(destination))
        return false;
    CopyFolderTree(source, destination, true);
    return true;
}

bool CDorvOS::MoveFolderContents(const std::u16string& source, const std::u16string& destination) {
    std::error_code ec;
    const kitharbor::safe::Fd from =
        kitharbor::safe::OpenFolderForListing(std::filesystem::absolute(Native(WithoutBackslash(source)), ec));
    const kitharbor::safe::Fd to = kitharbor::safe::OpenFolder(std::filesystem::absolute(Native(WithoutBackslash(destination)), ec));
    if (!from || !to)
        return false;
    const std::vector<std::string> names = kitharbor::safe::NamesIn(from.get());
    kitharbor::safe::ForgetNatives();
    // Into an empty folder the whole tree goes in one rename: the two folders trade places (each
    // path keeps its folder's mode), and the source stands empty afterwards.
    struct stat fromStat {}, toStat {};
    if (!names.empty() && ::fstat(from.get(), &fromStat) == 0 && ::fstat(to.get(), &toStat) == 0 &&
        fromStat.st_dev == toStat.st_dev && IsFolderEmpty(destination)) {
        std::string fromName, toName;
        const kitharbor::safe::Fd fromParent =
            kitharbor::safe::OpenParent(std::filesystem::absolute(Native(WithoutBackslash(source)), ec), fromName);
        const kitharbor::safe::Fd toParent =
            kitharbor::safe::OpenParent(std::filesystem::absolute(Native(WithoutBackslash(destination)), ec), toName);
        if (fromParent && toParent &&
            ::renameat2(fromParent.get(), fromName.c_str(), toParent.get(), toName.c_str(), RENAME_EXCHANGE) == 0) {
            kitharbor::safe::ForgetFolder(std::filesystem::absolute(Native(WithoutBackslash(source)), ec));
            kitharbor::safe::ForgetFolder(std::filesystem::absolute(Native(WithoutBackslash(destination)), ec));
            ::fchmodat(toParent.get(), toName.c_str(), toStat.st_mode & 07777, 0);
            ::fchmodat(fromParent.get(), fromName.c_str(), fromStat.st_mode & 07777, 0);
            return true;
        }
    }
    bool all = true;
    for (const std::string& name : names) {
        if (::renameat2(from.get(), name.c_str(), to.get(), name.c_str(), RENAME_NOREPLACE) == 0)
            continue;
        const std::u16string entry = Join(source, FromUtf8(name)), target = Join(destination, FromUtf8(name));
        if (!(IsFolder(entry) ? CopyFolderContents(entry, target) : CopyFile(entry, target)))
            all = false;
    }
    return all;
}

bool CDorvOS::DeleteFolderTree(const std::u16string& folder) {
    platform::shell::CaseScope oneListingPerFolder;
    bool denied = false;
    if (!DirectoryExists(folder, denied))
        return !denied;
    CDorvFolderEntryList entries;
    ListFolder(folder, entries);
    for (const CDorvFolderEntry& entry : entries) {
        const bool ok = entry.isFolder ? DeleteFolderTree(entry.path) : DeleteFile(entry.path);
        if (!ok)
            return false;
    }
    return RemoveDirectory(folder);
}

bool CDorvOS::DeleteFolderSafely(const std::u16string& folder) {
    platform::shell::CaseScope oneListingPerFolder;
    // Paths of any length are handled: there is no fixed-size buffer to protect, and answering
    // "deleted" for a folder that is still there would mislead every caller.
    bool denied = false;
    if (!DirectoryExists(folder, denied))
        return !denied;
    const std::u16string source = WithoutBackslash(folder);
    // The backup folder is made with mkdtemp: a fresh folder nobody else can have taken.
    const CDorvPath backup = MakeTempFolderPath(u"delFolder");
    if (backup.empty())
        return false;
    // Nothing is deleted unless the whole folder is in the backup.
    if (!copyTreeChecked(source, backup, false)) {
        DeleteFolderTree(backup);
        return false;
    }
    if (DeleteFolderTree(source)) {
        DeleteFolderTree(backup);
        return true;
    }
    CopyFolder(Join(backup, nameOf(source)), CDorvPath(source).GetFolderPart());
    DeleteFolderTree(backup);
    return false;
}
