#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace platform::registry {
namespace {

constexpr char kMagic[4] = {'T', 'R', 'E', 'G'};
constexpr uint32_t kFormat = 1;
constexpr const char* kValuesFile = "values.dat";

std::mutex g_rootMutex;
std::optional<std::filesystem::path> g_root;

std::filesystem::path defaultRoot() {
    if (const char* r = std::getenv("TALVO_REGISTRY_ROOT"); r && *r) return r;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::filesystem::path(x) / "talvo-registry";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::filesystem::path(h) / ".config" / "talvo-registry";
    return std::filesystem::path("/tmp") / ("talvo-registry-" + std::to_string(::getuid()));
}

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

// Registry names ignore letter case: a component that exists under another case is used as it
// is on disk; a new one keeps the caller's spelling.
std::optional<std::filesystem::path> keyFolder(Hive hive, std::string_view subKey) {
    auto parts = splitKeyPath(subKey);
    if (!parts) return std::nullopt;
    std::filesystem::path p = root() / (hive == Hive::CurrentUser ? "HKCU" : "HKLM");
    for (const auto& part : *parts) {
        std::error_code ec;
        std::filesystem::path next = p / part;
        if (!std::filesystem::exists(next, ec)) {
            for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
                if (equalNoCase(it->path().filename().string(), part)) {
                    next = it->path();
                    break;
                }
            }
        }
        p = next;
    }
    return p;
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

using ValueMap = std::map<std::string, Value>;

// Reads a values file; a missing or damaged file reads as no values.
ValueMap readValues(const std::filesystem::path& folder) {
    ValueMap values;
    std::ifstream in(folder / kValuesFile, std::ios::binary);
    if (!in) return values;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, kMagic, 4) != 0) return values;
    size_t pos = 4;
    uint32_t format = 0, count = 0;
    if (!getU32(bytes, pos, format) || format != kFormat || !getU32(bytes, pos, count)) return values;
    ValueMap read;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameLen = 0, type = 0, dataLen = 0;
        if (!getU32(bytes, pos, nameLen) || bytes.size() - pos < nameLen) return values;
        std::string name = bytes.substr(pos, nameLen);
        pos += nameLen;
        if (!getU32(bytes, pos, type) || !getU32(bytes, pos, dataLen) || bytes.size() - pos < dataLen)
            return values;
        read[name] = Value{static_cast<ValueType>(type), bytes.substr(pos, dataLen)};
        pos += dataLen;
    }
    return read;
}

bool writeValues(const std::filesystem::path& folder, const ValueMap& values, bool privateHive) {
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
    const auto tmp = folder / (std::string(kValuesFile) + ".tmp-" + std::to_string(::getpid()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privateHive ? 0600 : 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::fchmod(fd, privateHive ? 0600 : 0644);
    if (::close(fd) != 0 || ::rename(tmp.c_str(), (folder / kValuesFile).c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// An advisory lock on a key's folder, held while its values file is read or replaced.
class FolderLock {
public:
    FolderLock(const std::filesystem::path& folder, int operation) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            while (::flock(fd_, operation) != 0 && errno == EINTR) {}
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool makeFolders(const std::filesystem::path& folder, bool privateHive) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return true;
    if (!makeFolders(folder.parent_path(), privateHive)) return false;
    if (::mkdir(folder.c_str(), privateHive ? 0700 : 0755) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace

void setRoot(const std::filesystem::path& r) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = r;
}

std::filesystem::path root() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    if (!g_root) g_root = defaultRoot();
    return *g_root;
}

std::optional<Key> Key::open(Hive hive, std::string_view subKey) {
    auto folder = keyFolder(hive, subKey);
    std::error_code ec;
    if (!folder || !std::filesystem::is_directory(*folder, ec)) return std::nullopt;
    return Key(*folder, hive == Hive::CurrentUser);
}

std::optional<Key> Key::create(Hive hive, std::string_view subKey) {
    auto folder = keyFolder(hive, subKey);
    if (!folder) return std::nullopt;
    const bool privateHive = hive == Hive::CurrentUser;
    if (privateHive) {
        // The store's root and the user's hive hold secrets: owner only.
        const auto hiveFolder = root() / "HKCU";
        if (!makeFolders(hiveFolder, true)) return std::nullopt;
        ::chmod(hiveFolder.c_str(), 0700);
    }
    if (!makeFolders(*folder, privateHive)) return std::nullopt;
    return Key(*folder, privateHive);
}

std::optional<Value> Key::query(std::string_view name) const {
    FolderLock lock(folder_, LOCK_SH);
    auto values = readValues(folder_);
    auto it = findNoCase(values, name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

bool Key::set(std::string_view name, const Value& value) {
    FolderLock lock(folder_, LOCK_EX);
    if (!lock.held()) return false;
    auto values = readValues(folder_);
    auto it = findNoCase(values, name);
    if (it != values.end())
        it->second = value;
    else
        values[std::string(name)] = value;
    return writeValues(folder_, values, private_);
}

bool Key::remove(std::string_view name) {
    FolderLock lock(folder_, LOCK_EX);
    if (!lock.held()) return false;
    auto values = readValues(folder_);
    auto it = findNoCase(values, name);
    if (it == values.end()) return false;
    values.erase(it);
    return writeValues(folder_, values, private_);
}

std::vector<std::string> Key::valueNames() const {
    FolderLock lock(folder_, LOCK_SH);
    std::vector<std::string> names;
    for (const auto& entry : readValues(folder_)) names.push_back(entry.first);
    return names;
}

std::optional<std::u16string> Key::getString(std::string_view name) const {
    auto value = query(name);
    if (!value) return std::nullopt;
    return decodeUtf16String(value->data);
}

bool Key::setString(std::string_view name, const std::u16string& text) {
    return set(name, Value{ValueType::String, encodeUtf16String(text)});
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
