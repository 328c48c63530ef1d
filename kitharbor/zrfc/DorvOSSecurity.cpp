// CDorvOS: elevation tests, opening shared files to their group, and the shared file map.
#include "kitharbor/zrfc/DorvFileMap.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "platform/registry/Registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace kitharbor::os_detail;

// Tests for administrator rights, opens files and folder trees to their owning group, and looks
// names up in a file map found through the registry. Both permission calls go through
// openSharedPath, which logs the request, translates the path and leaves the mode bits to
// openToGroup. The map sits in one process-wide object that a lookup fills on demand. The choice
// of rights test follows the reported version, not the running system.
bool CDorvOS::IsVistaOrLater() {
    // The reported version record (see SetReportedVersion); Linux stands as NT 6.1.
    return ReportedMajorVersion() > 5;
}

bool CDorvOS::IsRunningElevated() {
    if (!IsVistaOrLater()) {
        int kind = 0;
        // The returned bool is not needed: kind stays 0 when the groups cannot be read, which
        // counts as not elevated.
        GetAdminStatus(kind);
        return kind != 0;
    }
    return ::geteuid() == 0;
}

namespace {

// Adds read and write for the owning group (and search on folders); other users gain nothing.
// Answers 0 or the errno of the first failure.
int openToGroup(const std::filesystem::path& path, bool recurse) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return 0;  // links are not followed out of the tree
    // Bits are only added, and 07777 keeps the set-id and sticky bits: a file of 0640 becomes
    // 0660, a folder of 0700 becomes 0770 with the search bit below.
    mode_t mode = (st.st_mode & 07777) | S_IRGRP | S_IWGRP;
    if (S_ISDIR(st.st_mode))
        mode |= S_IXGRP;
    // A failed chmod is remembered but does not end the walk, so the entries below still get their
    // turn.
    int error = ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
    if (recurse && S_ISDIR(st.st_mode)) {
        // Listed whole before the walk goes deeper: it holds no listing open per level.
        std::vector<std::string> names;
        if (!kitharbor::safe::ListNames(path, names) && error == 0)
            error = errno;
        for (const std::string& name : names) {
            const int e = openToGroup(path / name, true);
            if (error == 0)
                error = e;
        }
    }
    return error;
}

bool openSharedPath(const std::u16string& path, const char* kind) {
    if (path.empty())
        return false;
    // This text serves the log line only; no command is run, and openToGroup makes the change
    // itself.
    const char* parameter = std::string(kind) == "file" ? "g+rw" : "-R g+rwX";
    const std::string quoted = "\"" + ToUtf8(path) + "\"";
    const std::string parameters = std::string(parameter) + " " + quoted;
    char line[1024];
    std::snprintf(line, sizeof line,
                  "Going to change the permission of %s [%s], with command: [%s], parameter: [%s]",
                  kind, ToUtf8(path).c_str(), "chmod", parameters.c_str());
    DORV_LOG_DEBUG(line);
    const std::filesystem::path native = Native(path);
    const int error = native.empty() ? ENOENT : openToGroup(native, std::string(kind) == "folder");
    if (error != 0) {
        std::snprintf(line, sizeof line,
                      "Failed to make this %s writable for all users, with error code: %d", kind, error);
        DORV_LOG_ERROR(line);
        return false;
    }
    std::snprintf(line, sizeof line, "Succeed to make this %s writable for all users.", kind);
    DORV_LOG_DEBUG(line);
    return true;
}

struct SharedFileMap {
    CDorvFileMap map;
    bool loaded = false;
};

SharedFileMap& sharedFileMap() {
    static SharedFileMap s;
    return s;
}

}  // namespace

bool CDorvOS::MakeFileWritableForAllUsers(const std::u16string& path) {
    return openSharedPath(path, "file");
}

bool CDorvOS::MakeFolderWritableForAllUsers(const std::u16string& path) {
    return openSharedPath(WithoutBackslash(path), "folder");
}

void CDorvOS::LoadSharedFileMap() {
    SharedFileMap& shared = sharedFileMap();
    const auto key = platform::registry::Key::open(platform::registry::Hive::LocalMachine,
                                                   "Software\\Talvo\\Common Files");
    if (!key)
        return;
    const auto value = key->getString("torvel.dll");
    if (!value || value->empty())
        return;
    CDorvPath path(*value);
    path.SetFileName(u"FileMap.xml");
    // Only a result of 0 counts as loaded. After a failure, or when the registry names nothing,
    // the next lookup tries the whole load again.
    shared.loaded = shared.map.Load(path.c_str()) == 0;
}

bool CDorvOS::LookupSharedFileMap(const std::u16string& name, uint8_t (&creator)[4],
                                  uint8_t (&type)[4]) {
    SharedFileMap& shared = sharedFileMap();
    if (!shared.loaded)
        LoadSharedFileMap();
    if (!shared.loaded)
        return false;
    return shared.map.FindMapping(name, creator, type);
}
