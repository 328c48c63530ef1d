#include "kitharbor/zrfc/DorvFileFinder.h"

#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <stdexcept>

using kitharbor::os_detail::FromUtf8;

CDorvFileFinder::~CDorvFileFinder() { Close(); }

void CDorvFileFinder::Close() {
    if (m_dir != nullptr)
        ::closedir(m_dir);
    m_dir = nullptr;
}

bool CDorvFileFinder::MatchesPattern(const std::u16string& pattern, const std::u16string& name) {
    // "*.*" is Windows' "every name", also names without a dot.
    if (pattern == u"*.*" || pattern == u"*")
        return true;
    const std::u16string p = DorvLowerCase(pattern);
    const std::u16string n = DorvLowerCase(name);
    // Greedy wildcard matching with one back-tracking point.
    size_t pi = 0, ni = 0, star = std::u16string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == u'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == u'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::u16string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && (p[pi] == u'*' || (p[pi] == u'.' && pi + 1 == p.size())))
        ++pi;
    return pi == p.size();
}

bool CDorvFileFinder::FindFirst(const std::u16string& pattern) {
    m_failed = false;
    m_error = 0;
    Close();
    size_t cut = pattern.find_last_of(u"\\/");
    std::u16string folderText = cut == std::u16string::npos ? u"." : pattern.substr(0, cut + 1);
    m_pattern = cut == std::u16string::npos ? pattern : pattern.substr(cut + 1);
    // Not kept: a finder lives as long as its listing.
    std::filesystem::path native;
    try {
        native = platform::shell::toNativePath(folderText);
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM);
    } catch (const std::exception&) {
        return fail(EINVAL);
    }
    if (native.empty())
        native = ".";
    // Reached from its root without following a link, so a link planted in place of a folder
    // does not make the listing (and what is done with its names) happen elsewhere.
    std::error_code ec;
    kitharbor::safe::Fd folder = kitharbor::safe::OpenFolderForListing(std::filesystem::absolute(native, ec));
    if (!folder)
        return fail(errno);
    m_dir = ::fdopendir(folder.get());
    if (m_dir == nullptr)
        return fail(errno);
    folder.release();
    if (m_pattern.empty() || !Advance())
        return fail(ENOENT);
    return true;
}

bool CDorvFileFinder::fail(int error) {
    Close();
    m_failed = true;
    m_error = error != 0 ? error : ENOENT;
    return false;
}

bool CDorvFileFinder::FindNext() {
    if (m_dir == nullptr)
        return false;
    if (!Advance()) {
        Close();
        return false;
    }
    return true;
}

bool CDorvFileFinder::Advance() {
    while (dirent* entry = ::readdir(m_dir)) {
        std::u16string name = FromUtf8(entry->d_name);
        if (!MatchesPattern(m_pattern, name))
            continue;
        // A symbolic link is never a folder here, so tree walks do not follow it elsewhere.
        if (entry->d_type != DT_UNKNOWN) {
            m_isDirectory = entry->d_type == DT_DIR;
        } else {
            struct stat st {};
            m_isDirectory = ::fstatat(::dirfd(m_dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        m_name = std::move(name);
        return true;
    }
    return false;
}
