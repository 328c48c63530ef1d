#include "kitharbor/ProcessTempFolder.h"

#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "platform/shell/ShellFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "kitharbor-";

std::string& problem() {
    static std::string text;
    return text;
}

// The folder the last Create made, as it was named and as the system names it (through a link
// in the temporary folder's path: what a failure's path is told by, kitharbor::safe::PathOf);
// empty when it made none.
fs::path& made() {
    static fs::path folder;
    return folder;
}
fs::path& madeReal() {
    static fs::path folder;
    return folder;
}

// Whether `path` is `folder` or lies below it.
bool within(const fs::path& path, const fs::path& folder) {
    return !folder.empty() && std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// The process id in a name "kitharbor-<pid>-XXXXXX"; 0 when the name is not of that form.
pid_t ownerOf(const std::string& name) {
    if (name.rfind(kPrefix, 0) != 0)
        return 0;
    const std::string rest = name.substr(std::char_traits<char>::length(kPrefix));
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6)
        return 0;
    pid_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9' || pid > 10000000)
            return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid;
}

// Opens the folder and takes its lock without waiting; -1 when it cannot be opened or another
// process holds the lock.
int lockFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes `folder` with everything below it, by the walk that holds a few descriptors whatever
// the depth (never following a link inside); false, with the cause logged and on standard
// error, when it cannot. The folder it lies in is the temporary folder as the user set it: a
// link there (TMPDIR naming a link to a larger disk) is followed, as the folder was made through it.
bool removeTree(const fs::path& folder) noexcept {
    try {
        const kitharbor::safe::Fd parent(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent && kitharbor::safe::RemoveAt(parent.get(), folder.filename().string()))
            return true;
        const std::string& lack = kitharbor::safe::ResourceFailure();
        const std::string why = "The temporary folder \"" + folder.string() + "\" cannot be removed (" +
                                (lack.empty() ? std::string(std::strerror(errno)) : lack) + ")";
        DORV_LOG_ERROR(why);
        std::fprintf(stderr, "%s.\n", why.c_str());
    } catch (const std::bad_alloc&) {
        // Short of memory (at the program's end, say): the walk that lists a folder at a time
        // gives way to one that reads its entries one by one, which needs a descriptor per level.
        try {
            std::error_code ec;
            if (fs::remove_all(folder, ec) != static_cast<std::uintmax_t>(-1) && !ec)
                return true;
        } catch (const std::bad_alloc&) {
        }
        std::fprintf(stderr, "The temporary folder \"%s\" cannot be removed (out of memory).\n", folder.c_str());
    }
    return false;
}

}  // namespace

int ProcessTempFolder::RemoveStale(const fs::path& parent) {
    int removed = 0;
    // Listed with readdir: a directory_iterator's step that runs out of memory ends the program
    // (it makes each entry's path where it may not throw).
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(parent.c_str()), ::closedir);
    if (!listing)
        return 0;
    while (const dirent* found = ::readdir(listing.get())) {
        const std::string name = found->d_name;
        const pid_t owner = ownerOf(name);
        if (owner == 0 || owner == ::getpid())
            continue;
        const fs::path path = parent / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // Its process is gone (a process of that number that lives, whatever it is, keeps the
        // folder), and nobody holds its lock (a process of another pid namespace might).
        if (::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        const int fd = lockFolder(path);
        if (fd < 0)
            continue;
        const bool gone = removeTree(path);
        ::close(fd);
        if (gone) {
            ++removed;
            DORV_LOG_INFO("Removed the temporary folder of an earlier run: " + path.string());
        }
    }
    return removed;
}

const std::string& ProcessTempFolder::Problem() { return problem(); }

std::string ProcessTempFolder::ResourceProblem() {
    const std::string& lack = kitharbor::safe::ResourceFailure();
    const int error = kitharbor::safe::ResourceError();
    const fs::path noted = kitharbor::safe::ResourcePath();
    if ((error != ENOSPC && error != EDQUOT) || !(within(noted, made()) || within(noted, madeReal())))
        return lack;
    return "the temporary folder \"" + made().parent_path().string() + "\" has no room left (" + std::strerror(error) +
           ")";
}

bool ProcessTempFolder::Create(const fs::path& parent) {
    problem().clear();
    made().clear();
    madeReal().clear();
    RemoveStale(parent);
    std::string pattern = (parent / (kPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        problem() = "the temporary folder \"" + parent.string() + "\" cannot be used (" + std::strerror(error) + ")";
        DORV_LOG_ERROR("The temporary folder of this run cannot be made: " + problem());
        return false;
    }
    const int fd = lockFolder(pattern);
    if (fd < 0) {
        ::rmdir(pattern.c_str());
        return false;
    }
    m_path = pattern;
    m_lock = fd;
    made() = m_path;
    std::error_code ec;
    madeReal() = fs::canonical(m_path, ec);
    platform::shell::setKnownFolder(platform::shell::KnownFolder::Temp, m_path);
    return true;
}

ProcessTempFolder::~ProcessTempFolder() {
    if (m_lock < 0)
        return;
    removeTree(m_path);
    ::close(m_lock);
}
