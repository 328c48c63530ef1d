#include "platform/registry/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/privatefolder/PrivateFolder.h"

namespace platform::registry {
namespace {

using privatefolder::Folder;

constexpr char kMagic[4] = {'T', 'R', 'E', 'G'};
constexpr uint32_t kFormat = 1;
constexpr const char* kValuesFile = "values.dat";

std::mutex g_rootMutex;
std::optional<std::filesystem::path> g_root;

// The store's root when nothing names one: in /tmp, where other users may make folders too, so
// it is used only when it is private to the user (privatefolder).
std::filesystem::path fallbackRoot() {
    return std::filesystem::path("/tmp") / ("talvo-registry-" + std::to_string(::getuid()));
}

std::filesystem::path defaultRoot() {
    if (const char* r = std::getenv("TALVO_REGISTRY_ROOT"); r && *r) return r;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::filesystem::path(x) / "talvo-registry";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::filesystem::path(h) / ".config" / "talvo-registry";
    return fallbackRoot();
}

void say(std::string* error, const std::string& why) {
    if (error) *error = why;
}

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

// Splits "A\B\C" into its components; refuses empty, "." and ".." components and slashes,
// which would leave the hive's folder.
std::optional<std::vector<std::string>> splitKeyPath(std::string_view subKey) {
    std::vector<std::string> parts;
    std::string current;
    auto flush = [&]() -> bool {
        if (current.empty() || current == "." || current == "..") return false;
        parts.push_back(current);
        current.clear();
        return true;
    };
    for (char c : subKey) {
        if (c == '\\') {
            if (!flush()) return std::nullopt;
        } else if (c == '/' || c == '\0') {
            return std::nullopt;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty() && !flush()) return std::nullopt;
    return parts;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The stored spelling of a value name, or the name itself when no value of that name exists.
template <class Map>
typename Map::iterator findNoCase(Map& values, std::string_view name) {
    auto it = values.find(std::string(name));
    if (it != values.end()) return it;
    for (it = values.begin(); it != values.end(); ++it)
        if (equalNoCase(it->first, name)) return it;
    return values.end();
}

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool getU32(const std::string& in, size_t& pos, uint32_t& v) {
    if (pos > in.size() || in.size() - pos < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(in[pos + i])) << (8 * i);
    pos += 4;
    return true;
}

// Opens a folder of the store below an open one, never through a link.
int openFolderAt(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder of the key component `part` in `parent`: the one of that spelling, else one whose
// name differs from it in ASCII letter case only; -1 with errno ENOENT when there is none.
// `name` gets the spelling on disk.
int openComponent(int parent, const std::string& part, std::string& name) {
    name = part;
    const int exact = openFolderAt(parent, part.c_str());
    if (exact >= 0 || errno != ENOENT) return exact;
    const int listing = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        if (listing >= 0) ::close(listing);
        return -1;
    }
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(folder)) {
        if ((entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) && equalNoCase(entry->d_name, part)) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(folder);
    if (!found) {
        errno = ENOENT;
        return -1;
    }
    name = *found;
    return openFolderAt(parent, name.c_str());
}

// The store's root, opened; made with its parents when `make` (0700 when it holds the user's
// hive, else 0755). Every root is looked at from "/" down (platform::privatefolder): the fallback
// in /tmp only when it is private to the user, any other when no other user may change it or the
// way to it.
Folder openRoot(const std::filesystem::path& r, bool make, bool privateHive, std::string* error) {
    std::string problem;
    if (r == fallbackRoot()) {
        Folder folder = privatefolder::openPrivate(r, make, problem);
        if (!folder) say(error, "the key store " + quoted(r) + " is not private to this user: " + problem);
        return folder;
    }
    Folder folder = privatefolder::openGuarded(r, make, privateHive ? 0700 : 0755, problem);
    if (!folder) say(error, "the key store " + quoted(r) + " cannot be used: " + problem);
    return folder;
}

// The folder of a key, opened below the store's root one component at a time (no link
// followed); with `make`, what is missing is made. A component is made under the lock of the
// folder it is made in, after a last look for it in any letter case, so two processes that
// make one key in two spellings at once make one folder.
bool openKey(Hive hive, std::string_view subKey, bool make, std::filesystem::path& path, struct stat& opened,
             std::string* error) {
    const auto parts = splitKeyPath(subKey);
    if (!parts) {
        say(error, "\"" + std::string(subKey) + "\" is not a key path");
        return false;
    }
    const bool privateHive = hive == Hive::CurrentUser;
    const std::filesystem::path storeRoot = root();
    Folder at = openRoot(storeRoot, make, privateHive, error);
    if (!at) return false;
    const char* hiveName = privateHive ? "HKCU" : "HKLM";
    path = storeRoot / hiveName;
    if (!make) {
        // The key in the spelling asked for, all of it in one step, no link followed.
        std::string below = hiveName;
        for (const std::string& part : *parts) below += "/" + part;
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        const Folder key(static_cast<int>(::syscall(SYS_openat2, at.fd(), below.c_str(), &how, sizeof how)));
        if (key && ::fstat(key.fd(), &opened) == 0) {
            for (const std::string& part : *parts) path /= part;
            return true;
        }
    }
    if (make && ::mkdirat(at.fd(), hiveName, privateHive ? 0700 : 0755) != 0 && errno != EEXIST) {
        say(error, quoted(path) + " cannot be made: " + std::strerror(errno));
        return false;
    }
    at = Folder(openFolderAt(at.fd(), hiveName));
    // The user's hive holds secrets: owner only.
    if (at && make && privateHive) ::fchmod(at.fd(), 0700);
    for (const std::string& part : *parts) {
        if (!at) break;
        std::string name;
        int next = openComponent(at.fd(), part, name);
        if (next < 0 && errno == ENOENT && make) {
            while (::flock(at.fd(), LOCK_EX) != 0 && errno == EINTR) {}
            next = openComponent(at.fd(), part, name);
            if (next < 0 && errno == ENOENT && (::mkdirat(at.fd(), part.c_str(), privateHive ? 0700 : 0755) == 0 || errno == EEXIST))
                next = openComponent(at.fd(), part, name);
            const int saved = errno;
            ::flock(at.fd(), LOCK_UN);
            errno = saved;
        }
        path /= name;
        at = Folder(next);
    }
    if (!at || ::fstat(at.fd(), &opened) != 0) {
        say(error, quoted(path) + (errno == ENOENT ? " does not exist" : " cannot be opened: " + std::string(std::strerror(errno))));
        return false;
    }
    return true;
}

using ValueMap = std::map<std::string, Value>;

// What a key's values file holds: its values (none when there is no file), or why it cannot be
// read as values (then it is not replaced: what it holds stays as it is).
struct Stored {
    ValueMap values;
    std::string refused;
};

// Reads the values file of an open key folder. A file that is missing holds no values; one that is
// no regular file (a link, a pipe: none is followed or waited on), cannot be read, or is damaged is
// refused and named.
Stored readValues(int folder, const std::filesystem::path& path) {
    Stored stored;
    const std::string file = quoted(path / kValuesFile);
    const int fd = ::openat(folder, kValuesFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) stored.refused = file + " is a link";
        else if (errno != ENOENT) stored.refused = file + " cannot be read: " + std::strerror(errno);
        return stored;
    }
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) != 0) {
        stored.refused = file + " cannot be read: " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        stored.refused = file + " is not a file";
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        for (;;) {
            if (done == bytes.size()) bytes.resize(bytes.size() + 4096);
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) stored.refused = file + " cannot be read: " + std::strerror(errno);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    if (!stored.refused.empty()) return stored;
    const std::string damaged = file + " is damaged: it holds no values of this store";
    if (bytes.size() < 12 || bytes.compare(0, 4, kMagic, 4) != 0) {
        stored.refused = damaged;
        return stored;
    }
    size_t pos = 4;
    uint32_t format = 0, count = 0;
    if (!getU32(bytes, pos, format) || format != kFormat || !getU32(bytes, pos, count)) {
        stored.refused = damaged;
        return stored;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameLen = 0, type = 0, dataLen = 0;
        bool whole = getU32(bytes, pos, nameLen) && bytes.size() - pos >= nameLen;
        std::string name = whole ? bytes.substr(pos, nameLen) : std::string();
        if (whole) pos += nameLen;
        whole = whole && getU32(bytes, pos, type) && getU32(bytes, pos, dataLen) && bytes.size() - pos >= dataLen;
        if (!whole) {
            stored.values.clear();
            stored.refused = damaged;
            return stored;
        }
        stored.values[name] = Value{static_cast<ValueType>(type), bytes.substr(pos, dataLen)};
        pos += dataLen;
    }
    return stored;
}

// The temporary files that writers of the key which no longer run left in its folder
// ("values.dat.tmp-<process id>"; a writer holds the folder's lock while its file is there, so
// with the lock held, one whose process is gone was cut off). This process's own id counts as
// gone: none of its writers holds the lock now.
void removeLeftovers(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0) ::close(listing);
        return;
    }
    const std::string prefix = std::string(kValuesFile) + ".tmp-";
    std::vector<std::string> gone;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string id = name.substr(prefix.size());
        if (id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos || id[0] == '0') continue;
        const pid_t writer = static_cast<pid_t>(std::stol(id));
        if (writer == ::getpid() || (::kill(writer, 0) != 0 && errno == ESRCH)) gone.push_back(name);
    }
    ::closedir(entries);
    for (const std::string& name : gone) ::unlinkat(folder, name.c_str(), 0);
}

// Replaces the values file of an open key folder: the new file is made exclusively beside it
// (no link followed) as the writer's alone (0600), written, given its mode, brought to the disk
// and renamed over the old one, so no other user has a descriptor of it before it is whole.
bool writeValues(int folder, const ValueMap& values, bool privateHive) {
    std::string bytes(kMagic, 4);
    putU32(bytes, kFormat);
    putU32(bytes, static_cast<uint32_t>(values.size()));
    for (const auto& [name, value] : values) {
        putU32(bytes, static_cast<uint32_t>(name.size()));
        bytes += name;
        putU32(bytes, static_cast<uint32_t>(value.type));
        putU32(bytes, static_cast<uint32_t>(value.data.size()));
        bytes += value.data;
    }
    const mode_t mode = privateHive ? 0600 : 0644;
    const std::string tmp = std::string(kValuesFile) + ".tmp-" + std::to_string(::getpid());
    removeLeftovers(folder);
    const int fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    ok = ::close(fd) == 0 && ok && ::renameat(folder, tmp.c_str(), folder, kValuesFile) == 0;
    if (!ok) {
        const int failed = errno ? errno : saved;
        ::unlinkat(folder, tmp.c_str(), 0);
        errno = failed;
    }
    return ok;
}

// An advisory lock on a key's folder, held on a descriptor of its own while its values file is
// read or replaced; the folder is opened again (no link at its end followed) and used only when
// it is the folder the key opened and checked.
class FolderLock {
public:
    FolderLock(const std::filesystem::path& folder, uint64_t device, uint64_t inode, int operation)
        : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
        struct stat st {};
        if (folder_ && (::fstat(folder_.fd(), &st) != 0 || st.st_dev != device || st.st_ino != inode)) {
            folder_ = Folder();
            errno = ESTALE;
        }
        if (folder_) {
            while (::flock(folder_.fd(), operation) != 0 && errno == EINTR) {}
        }
    }
    bool held() const { return static_cast<bool>(folder_); }
    int fd() const { return folder_.fd(); }

private:
    Folder folder_;  // closing it releases the lock
};

}  // namespace

void setRoot(const std::filesystem::path& r) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    if (r.empty())
        g_root.reset();
    else
        g_root = r;
}

std::filesystem::path root() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    if (!g_root) g_root = defaultRoot();
    return *g_root;
}

std::optional<Key> Key::open(Hive hive, std::string_view subKey, std::string* error) {
    std::filesystem::path path;
    struct stat opened {};
    if (!openKey(hive, subKey, false, path, opened, error)) return std::nullopt;
    return Key(std::move(path), opened.st_dev, opened.st_ino, hive == Hive::CurrentUser);
}

std::optional<Key> Key::create(Hive hive, std::string_view subKey, std::string* error) {
    std::filesystem::path path;
    struct stat opened {};
    if (!openKey(hive, subKey, true, path, opened, error)) return std::nullopt;
    return Key(std::move(path), opened.st_dev, opened.st_ino, hive == Hive::CurrentUser);
}

std::optional<Value> Key::query(std::string_view name, std::string* error) const {
    FolderLock lock(folder_, device_, inode_, LOCK_SH);
    if (!lock.held()) {
        say(error, quoted(folder_) + " cannot be opened: " + std::strerror(errno));
        return std::nullopt;
    }
    auto stored = readValues(lock.fd(), folder_);
    auto it = findNoCase(stored.values, name);
    if (it == stored.values.end()) {
        say(error, stored.refused.empty() ? "no value \"" + std::string(name) + "\" in " + quoted(folder_) : stored.refused);
        return std::nullopt;
    }
    return it->second;
}

// Changes the values of a key under the folder's exclusive lock; `change` answers false when
// there is nothing to write. A values file that cannot be read as values is not replaced.
template <class Change>
bool changeValues(const std::filesystem::path& folder, uint64_t device, uint64_t inode, bool privateHive,
                  std::string* error, Change change) {
    FolderLock lock(folder, device, inode, LOCK_EX);
    if (!lock.held()) {
        say(error, quoted(folder) + " cannot be opened: " + std::strerror(errno));
        return false;
    }
    auto stored = readValues(lock.fd(), folder);
    if (!stored.refused.empty()) {
        say(error, stored.refused + "; it is not replaced");
        return false;
    }
    if (!change(stored.values)) return false;
    if (writeValues(lock.fd(), stored.values, privateHive)) return true;
    say(error, quoted(folder / kValuesFile) + " cannot be written: " + std::strerror(errno));
    return false;
}

bool Key::set(std::string_view name, const Value& value, std::string* error) {
    return changeValues(folder_, device_, inode_, private_, error, [&](ValueMap& values) {
        auto it = findNoCase(values, name);
        if (it != values.end())
            it->second = value;
        else
            values[std::string(name)] = value;
        return true;
    });
}

bool Key::remove(std::string_view name, std::string* error) {
    return changeValues(folder_, device_, inode_, private_, error, [&](ValueMap& values) {
        auto it = findNoCase(values, name);
        if (it == values.end()) {
            say(error, "no value \"" + std::string(name) + "\" in " + quoted(folder_));
            return false;
        }
        values.erase(it);
        return true;
    });
}

std::vector<std::string> Key::valueNames() const {
    FolderLock lock(folder_, device_, inode_, LOCK_SH);
    std::vector<std::string> names;
    if (!lock.held()) return names;
    for (const auto& entry : readValues(lock.fd(), folder_).values) names.push_back(entry.first);
    return names;
}

std::optional<std::u16string> Key::getString(std::string_view name, std::string* error) const {
    auto value = query(name, error);
    if (!value) return std::nullopt;
    return decodeUtf16String(value->data);
}

bool Key::setString(std::string_view name, const std::u16string& text, std::string* error) {
    return set(name, Value{ValueType::String, encodeUtf16String(text)}, error);
}

std::string encodeUtf16String(const std::u16string& text) {
    std::string bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

std::u16string decodeUtf16String(const std::string& bytes) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

}  // namespace platform::registry
