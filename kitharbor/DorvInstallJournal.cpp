#include "kitharbor/DorvInstallJournal.h"

#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/Unicode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

constexpr const char* kHeader = "kitharbor install journal 1";
constexpr const char* kSuffix = ".journal";
constexpr const char* kCopiesSuffix = ".files";
// A folder opened without following a link, so a link planted in its place is not taken.
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A file opened without following a link, and without waiting on a pipe planted in its place.
constexpr int kOpenFile = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string escape(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        if (c == '%' || c == '\t' || c == '\r' || c == '\n') {
            out += '%';
            out += hex[(static_cast<unsigned char>(c) >> 4) & 15];
            out += hex[static_cast<unsigned char>(c) & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        fields.push_back(unescape(line.substr(start, tab - start)));
        start = tab + 1;
    }
    fields.push_back(unescape(line.substr(start)));
    return fields;
}

std::string utf8(const std::u16string& text) {
    std::string out;
    try {
        talvo::convert_utf16_to_utf8(text.begin(), text.end(), std::back_inserter(out));
    } catch (const std::runtime_error&) {
        out.clear();  // no path of ours is ill-formed UTF-16; such a text names nothing on disk
    }
    return out;
}

std::u16string utf16(const std::string& text) {
    try {
        return talvo::utf8_to_utf16(text);
    } catch (const std::runtime_error&) {
        return {};
    }
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() > n && text.compare(text.size() - n, n, suffix) == 0;
}

// The path an entry names for a Windows path text: native, normalised, without a trailing
// separator; empty when the text names no path.
fs::path announced(const std::u16string& path) {
    fs::path p = kitharbor::os_detail::Native(path).lexically_normal();
    if (!p.empty() && !p.has_filename())
        p = p.parent_path();
    return p;
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Six letters or digits for a fresh name.
std::string randomSuffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        uint64_t mix = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (static_cast<uint64_t>(::getpid()) << 32);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix);
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
        }
    }
    std::string out;
    for (const unsigned char b : bytes)
        out += letters[b % (sizeof letters - 1)];
    return out;
}

// A folder only this user may change: the user's own, and no one else may write to it.
bool ownPrivateFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// The names in an open folder, without "." and "..".
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    const int fd = ::openat(folder, ".", kOpenFolder);  // its own position in the listing
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool writeAll(int fd, const char* data, size_t size) {
    for (size_t written = 0; written < size;) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// Reads an open file to its end, handing each piece to `take`; false on a read error or when
// `take` answers false.
bool readPieces(int fd, const std::function<bool(const char*, size_t)>& take) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        if (!take(buffer.data(), static_cast<size_t>(got)))
            return false;
    }
}

bool copyData(int in, int out) {
    return readPieces(in, [&](const char* data, size_t size) { return writeAll(out, data, size); });
}

std::string readLink(int folder, const char* name, size_t size) {
    std::string target(size + 1, '\0');
    const ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size())
        return {};
    target.resize(static_cast<size_t>(n));
    return target;
}

// Copies `from` as it is (a file, a folder tree or a symbolic link) to `name` in `folder`, with
// its modes (the owner keeps reading a folder and a file) and modification times; what it makes
// is on disk (fsync) when it answers true. Devices, pipes and sockets are not copied.
bool copyIn(const fs::path& from, int folder, const std::string& name) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0)
        return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISLNK(st.st_mode)) {
        const std::string target = readLink(AT_FDCWD, from.c_str(), static_cast<size_t>(st.st_size) + 256);
        return !target.empty() && ::symlinkat(target.c_str(), folder, name.c_str()) == 0;
    }
    if (S_ISREG(st.st_mode)) {
        Fd in(::open(from.c_str(), kOpenFile));
        struct stat opened {};
        if (!in || ::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            return false;
        Fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return out && copyData(in.get(), out.get()) && ::fchmod(out.get(), (opened.st_mode & 07777) | S_IRUSR) == 0 &&
               ::futimens(out.get(), times) == 0 && ::fsync(out.get()) == 0;
    }
    if (!S_ISDIR(st.st_mode) || ::mkdirat(folder, name.c_str(), 0700) != 0)
        return false;
    Fd sub(::openat(folder, name.c_str(), kOpenFolder));
    if (!sub)
        return false;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, ec))
        if (!copyIn(entry.path(), sub.get(), entry.path().filename().string()))
            return false;
    return !ec && ::fchmod(sub.get(), (st.st_mode & 07777) | S_IRWXU) == 0 && ::futimens(sub.get(), times) == 0 &&
           ::fsync(sub.get()) == 0;
}

// Writes the saved copy `name` of `folder` back to `to`, where nothing is: only what this user
// owns, read through the folder's descriptor.
bool copyOut(int folder, const std::string& name, const fs::path& to) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid())
        return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISLNK(st.st_mode)) {
        const std::string target = readLink(folder, name.c_str(), static_cast<size_t>(st.st_size) + 256);
        return !target.empty() && ::symlink(target.c_str(), to.c_str()) == 0;
    }
    if (S_ISREG(st.st_mode)) {
        Fd in(::openat(folder, name.c_str(), kOpenFile));
        struct stat opened {};
        if (!in || ::fstat(in.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid())
            return false;
        Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        const timespec kept[2] = {opened.st_atim, opened.st_mtim};
        return out && copyData(in.get(), out.get()) && ::fchmod(out.get(), opened.st_mode & 07777) == 0 &&
               ::futimens(out.get(), kept) == 0;
    }
    if (!S_ISDIR(st.st_mode))
        return false;
    Fd sub(::openat(folder, name.c_str(), kOpenFolder));
    struct stat opened {};
    if (!sub || ::fstat(sub.get(), &opened) != 0 || opened.st_uid != ::geteuid() || ::mkdir(to.c_str(), 0700) != 0)
        return false;
    for (const std::string& entry : namesIn(sub.get()))
        if (!copyOut(sub.get(), entry, to / entry))
            return false;
    return ::chmod(to.c_str(), opened.st_mode & 07777) == 0 &&
           ::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes `name` of `folder` with everything below it, through descriptors: nothing a link
// points to is touched.
bool removeAt(int folder, const std::string& name) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    {
        Fd sub(::openat(folder, name.c_str(), kOpenFolder));
        if (!sub)
            return errno == ENOENT;
        for (const std::string& entry : namesIn(sub.get()))
            removeAt(sub.get(), entry);
    }
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// A journals' folder given as a Windows path text, opened without following a link in its
// last part; when `make`, made first where missing, then sticky and open to every user.
Fd openFolder(const std::u16string& text, bool make) {
    const fs::path folder = kitharbor::os_detail::Native(text);
    if (folder.empty())
        return Fd();
    bool made = false;
    if (make) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        made = ::mkdir(folder.c_str(), 01777) == 0;
    }
    Fd fd(::open(folder.c_str(), kOpenFolder));
    struct stat st {};
    if (made && fd && ::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid())
        ::fchmod(fd.get(), 01777);  // past the umask: every user makes their own folder in it
    return fd;
}

std::u16string earlierFolder() {
    CDorvPath folder;
    if (!CDorvOS::GetCommonAppDataFolder(folder))
        return {};
    folder.Append(u"Talvo\\Kitharbor Nv6\\Configuration\\Install Journal");
    return folder;
}

// This user's folders in the journals' folder: those of the user's names ("<uid>", "<uid>-...")
// that are the user's own, "<uid>" first, and the names of the others.
struct UserFolders {
    std::vector<std::pair<std::string, Fd>> own;
    std::vector<std::string> foreign;
};

UserFolders userFolders(int journals) {
    UserFolders found;
    const std::string uid = std::to_string(::geteuid());
    for (const std::string& name : namesIn(journals)) {
        if (name != uid && name.rfind(uid + "-", 0) != 0)
            continue;
        Fd fd(::openat(journals, name.c_str(), kOpenFolder));
        if (fd && ownPrivateFolder(fd.get()))
            found.own.emplace_back(name, std::move(fd));
        else
            found.foreign.push_back(name);
    }
    std::sort(found.own.begin(), found.own.end(), [&](const auto& a, const auto& b) {
        return (a.first == uid) != (b.first == uid) ? a.first == uid : a.first < b.first;
    });
    return found;
}

// The user's own folder in the journals' folder: an existing one, else a new "<uid>", else
// (the name is taken) a new "<uid>-XXXXXX".
Fd ownFolder(int journals) {
    UserFolders found = userFolders(journals);
    if (!found.own.empty())
        return std::move(found.own.front().second);
    const std::string uid = std::to_string(::geteuid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = attempt == 0 ? uid : uid + "-" + randomSuffix();
        if (::mkdirat(journals, name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return Fd();
        }
        Fd fd(::openat(journals, name.c_str(), kOpenFolder));
        if (fd && ownPrivateFolder(fd.get()))
            return fd;
    }
    return Fd();
}

// Undoes one journal's entries, last first, the saved copies read from `copies`; false when
// something could not be put back.
bool rollBack(const std::vector<std::vector<std::string>>& entries, int copies) {
    bool complete = true;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const std::vector<std::string>& f = *entry;
        std::error_code ec;
        if (f[0] == "new" && f.size() >= 2) {
            fs::remove_all(f[1], ec);
        } else if (f[0] == "saved" && f.size() >= 3) {
            // The copy by its name in the copies folder (an earlier version wrote its whole path).
            const std::string copy = fs::path(f[2]).filename().string();
            fs::remove_all(f[1], ec);
            if (ec || copies < 0 || copy.empty() || copy == "." || copy == ".." || !copyOut(copies, copy, f[1])) {
                DORV_LOG_ERROR("The install journal cannot put back " + f[1] + " from its copy " + copy);
                complete = false;
            }
            continue;
        } else if (f[0] == "folder" && f.size() >= 2) {
            fs::remove(f[1], ec);  // only when empty: what else it holds stays
            ec.clear();
        }
        if (ec) {
            DORV_LOG_ERROR("The install journal cannot remove " + f[1] + ": " + ec.message());
            complete = false;
        }
    }
    return complete;
}

// Rolls back (or, when complete, removes) the journals in `folder` (`text` its Windows path
// text) that nobody holds. `own`: the user's own folder, where everything is the user's;
// otherwise other users' journals are left to them. `safe`: no other user can change the
// folder's entries; in a folder that is not, the user's journals are not acted on.
void rollBackFolder(int folder, const std::u16string& text, bool own, bool safe,
                    const std::function<bool(const std::u16string&)>& recorded,
                    std::vector<CDorvInstallJournal::Interrupted>& rolledBack,
                    const std::function<void(const std::u16string&)>& ignore) {
    const std::vector<std::string> names = namesIn(folder);
    for (const std::string& name : names) {
        if (!endsWith(name, kSuffix))
            continue;
        const std::string copiesName = name.substr(0, name.size() - std::strlen(kSuffix)) + kCopiesSuffix;
        const std::u16string where = text + u"\\" + utf16(name);
        Fd fd(::openat(folder, name.c_str(), kOpenFile));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
            if (own)
                ignore(where);
            continue;
        }
        if (!safe || !S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & 022) != 0) {
            ignore(where);
            continue;
        }
        // None whose installation is still running (it holds the lock).
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Read through the descriptor that was checked, never again by path.
        std::string content;
        const auto keep = [&](const char* data, size_t size) {
            content.append(data, size);
            return true;
        };
        if (!readPieces(fd.get(), keep))
            continue;
        std::vector<std::vector<std::string>> entries;
        CDorvInstallJournal::Interrupted which;
        std::u16string record;
        const size_t headerEnd = content.find('\n');
        if (headerEnd == std::string::npos || content.compare(0, headerEnd, kHeader) != 0)
            continue;  // not a journal: left as it is
        // Complete lines only: a line cut off by the kill announced a write that had not begun.
        for (size_t start = headerEnd + 1, end; (end = content.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::vector<std::string> fields = fieldsOf(content.substr(start, end - start));
            if (fields[0] == "extension" && fields.size() >= 2)
                which.extension = utf16(fields[1]);
            else if (fields[0] == "product" && fields.size() >= 2)
                which.product = utf16(fields[1]);
            else if (fields[0] == "record" && fields.size() >= 2)
                record = utf16(fields[1]);
            else
                entries.push_back(std::move(fields));
        }
        Fd copies(::openat(folder, copiesName.c_str(), kOpenFolder));
        if ((!copies && errno != ENOENT) || (copies && !ownPrivateFolder(copies.get()))) {
            ignore(text + u"\\" + utf16(copiesName));
            continue;
        }
        if (record.empty() || !recorded(record)) {
            DORV_LOG_INFO("Rolling back an installation that was cut off: " + utf8(where));
            if (!rollBack(entries, copies.get()))
                continue;  // kept: the next run tries again
            rolledBack.push_back(which);
        }
        ::unlinkat(folder, name.c_str(), 0);
        if (copies) {
            copies.reset();
            removeAt(folder, copiesName);
        }
    }
    if (!own)
        return;
    // Copies folders whose journal is gone: their run ended between removing the one and the
    // other. The journal is made before its copies folder, so one missing now is gone for good.
    for (const std::string& name : names) {
        if (!endsWith(name, kCopiesSuffix))
            continue;
        const std::string journal = name.substr(0, name.size() - std::strlen(kCopiesSuffix)) + kSuffix;
        struct stat st {};
        if (::fstatat(folder, journal.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            removeAt(folder, name);
    }
}

}  // namespace

CDorvInstallJournal::~CDorvInstallJournal() {
    // The lock goes with the journal's descriptor; the file stays for the next run.
    for (int fd : {m_fd, m_copies, m_folder})
        if (fd >= 0)
            ::close(fd);
}

std::u16string CDorvInstallJournal::Folder() {
    CDorvPath folder;
    if (!CDorvOS::GetCommonAppDataFolder(folder))
        return {};
    folder.Append(u"Talvo\\Kitharbor Nv6\\Install Journal");
    return folder;
}

bool CDorvInstallJournal::Append(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields)
        line += (line.empty() ? "" : "\t") + escape(field);
    line += '\n';
    if (!writeAll(m_fd, line.data(), line.size()))
        return false;
    m_unsynced = true;
    return m_batch || Sync();
}

bool CDorvInstallJournal::Sync() {
    if (!m_unsynced)
        return true;
    if (::fdatasync(m_fd) != 0)
        return false;
    m_unsynced = false;
    return true;
}

void CDorvInstallJournal::BeginBatch() { m_batch = true; }

bool CDorvInstallJournal::EndBatch() {
    m_batch = false;
    return m_fd >= 0 && Sync();
}

bool CDorvInstallJournal::Begin(const std::u16string& extension, const std::u16string& product) {
    End();
    const Fd journals = openFolder(Folder(), true);
    Fd folder = journals ? ownFolder(journals.get()) : Fd();
    if (!folder)
        return false;
    Fd fd;
    std::string name;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        name = std::to_string(::getpid()) + "-" + randomSuffix() + kSuffix;
        fd.reset(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST)
            return false;
    }
    if (!fd)
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlinkat(folder.get(), name.c_str(), 0);
        return false;
    }
    m_folder = folder.release();
    m_fd = fd.release();
    m_name = name;
    m_copyCount = 0;
    m_announced.clear();
    BeginBatch();
    const bool written = Append({kHeader}) && Append({"extension", utf8(extension)}) &&
                         Append({"product", utf8(product)}) && EndBatch() && ::fsync(m_folder) == 0;
    if (!written)
        End();
    return written;
}

bool CDorvInstallJournal::SaveCopy(const std::string& target, std::string& name) {
    if (m_copies < 0) {
        const std::string folder = m_name.substr(0, m_name.size() - std::strlen(kSuffix)) + kCopiesSuffix;
        if (::mkdirat(m_folder, folder.c_str(), 0700) != 0)
            return false;
        m_copies = ::openat(m_folder, folder.c_str(), kOpenFolder);
        if (m_copies < 0 || ::fsync(m_folder) != 0)
            return false;
    }
    // The copy and its name are on disk before the entry that names it.
    name = std::to_string(++m_copyCount);
    return copyIn(target, m_copies, name) && ::fsync(m_copies) == 0;
}

bool CDorvInstallJournal::WillWrite(const std::u16string& path) {
    const fs::path target = announced(path);
    if (m_fd < 0 || target.empty())
        return false;
    if (!m_announced.insert(target.string()).second)
        return true;  // announced before: what stands there now is this installation's own
    if (!present(target))
        return Append({"new", target.string()});
    std::string copy;
    return SaveCopy(target.string(), copy) && Append({"saved", target.string(), copy});
}

bool CDorvInstallJournal::WillCreateFolder(const std::u16string& folder) {
    const fs::path target = announced(folder);
    if (m_fd < 0 || target.empty())
        return false;
    // Outermost first, so that the rollback removes the innermost first.
    std::vector<fs::path> missing;
    for (fs::path p = target; !p.empty() && !present(p); p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path())
            break;
    }
    for (const fs::path& p : missing)
        if (m_announced.insert(p.string()).second && !Append({"folder", p.string()}))
            return false;
    return true;
}

bool CDorvInstallJournal::SetRecordPath(const std::u16string& installationFile) {
    return m_fd >= 0 && Append({"record", utf8(installationFile)});
}

void CDorvInstallJournal::End() {
    if (m_fd < 0)
        return;
    // The journal first: a copies folder left alone is removed by the next run, a journal whose
    // copies are gone could not be rolled back.
    ::unlinkat(m_folder, m_name.c_str(), 0);
    if (m_copies >= 0)
        ::close(m_copies);
    m_copies = -1;
    removeAt(m_folder, m_name.substr(0, m_name.size() - std::strlen(kSuffix)) + kCopiesSuffix);
    ::close(m_fd);
    ::close(m_folder);
    m_fd = m_folder = -1;
    m_batch = m_unsynced = false;
    m_announced.clear();
}

std::vector<CDorvInstallJournal::Interrupted> CDorvInstallJournal::RollBackInterrupted(
    const std::function<bool(const std::u16string&)>& recorded, std::vector<std::u16string>* ignored) {
    std::vector<Interrupted> rolledBack;
    const auto ignore = [&](const std::u16string& what) {
        DORV_LOG_ERROR("Not acted on, it is not this user's alone: " + utf8(what));
        if (ignored)
            ignored->push_back(what);
    };
    const std::u16string text = Folder();
    if (const Fd journals = openFolder(text, false)) {
        UserFolders found = userFolders(journals.get());
        for (const std::string& name : found.foreign)
            ignore(text + u"\\" + utf16(name));
        for (const auto& [name, folder] : found.own)
            rollBackFolder(folder.get(), text + u"\\" + utf16(name), true, true, recorded, rolledBack, ignore);
    }
    // An earlier version kept every user's journals in one folder: acted on only where no other
    // user can change its entries.
    const std::u16string earlier = earlierFolder();
    if (const Fd folder = openFolder(earlier, false)) {
        struct stat st {};
        const bool safe = ::fstat(folder.get(), &st) == 0 && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
                          ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0);
        rollBackFolder(folder.get(), earlier, false, safe, recorded, rolledBack, ignore);
    }
    return rolledBack;
}
