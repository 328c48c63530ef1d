// A file-backed key store standing in for the registry.
//
// Every key is a folder below the store's root (one folder per hive, one per key component);
// the values of a key live in one file "values.dat" inside its folder. Keys of the current
// user's hive are readable by their owner only (folders 0700, files 0600), since they hold
// per-user identifiers and keys; the machine hive uses 0755/0644. Writers replace the values
// file atomically under an advisory lock on the key's folder, so several processes may share
// one store: the new file is made exclusively beside the old one (no link followed), reaches the
// disk and is renamed over it; what writers that were cut off left beside it is removed by the
// next write. A key is opened one folder at a time below the root, no link followed, and used
// only while its folder is the one that was opened. A values file that cannot be read as values
// (a link or a pipe, neither followed nor waited on; a damaged file) reads as no values and is
// never replaced: writes to its key fail and say why.
//
// values.dat, all numbers unsigned 32-bit little-endian:
//   magic "TREG", format 1, value count, then per value: name length, name bytes (UTF-8),
//   type, data length, data bytes.
// String values hold UTF-16LE text with its terminating NUL character, as the registry does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

enum class Hive { CurrentUser, LocalMachine };

// The registry's value types that callers use; the numbers are the registry's own.
enum class ValueType : uint32_t { String = 1, Binary = 3, Dword = 4 };

struct Value {
    ValueType type = ValueType::Binary;
    std::string data;  // raw bytes
};

// The store's root folder. By default $TALVO_REGISTRY_ROOT, else $XDG_CONFIG_HOME/talvo-registry,
// else $HOME/.config/talvo-registry, else /tmp/talvo-registry-<uid>: a folder in a place other
// users share, used only while it is private to the user (the user's own, 0700, no link, on a way
// no other user can change: platform::privatefolder). Any other root is used only when no other
// user may change it or the way to it (platform::privatefolder::openGuarded). Otherwise opening
// and creating keys fail and say why. setRoot replaces the root for the whole process (tests, tools); an empty path
// restores the default.
void setRoot(const std::filesystem::path& root);
std::filesystem::path root();

// An open key. Sub-key texts use backslashes between components ("Software\Talvo\IAC").
// Key and value names ignore ASCII letter case, as the registry's do, and keep the spelling
// they were created with.
//
// Two processes that create one key in two spellings at once make one key: a component is made
// under the lock of the folder it is made in, after a last look for it in any letter case.
class Key {
public:
    // The key when it exists; nothing when it does not or the name is not a valid key path, and
    // then `error` (when given) says why.
    static std::optional<Key> open(Hive hive, std::string_view subKey, std::string* error = nullptr);
    // The key, created with its parents when missing; nothing when it cannot be created, and
    // then `error` (when given) says why.
    static std::optional<Key> create(Hive hive, std::string_view subKey, std::string* error = nullptr);

    const std::filesystem::path& folder() const { return folder_; }

    // The value; nothing when there is none, and then `error` (when given) says why: no such
    // value, or a values file that cannot be read as values.
    std::optional<Value> query(std::string_view name, std::string* error = nullptr) const;
    // Stores (or replaces) a value; false when the store cannot be written or its values file
    // cannot be read as values (it is left as it is), and then `error` (when given) says why.
    bool set(std::string_view name, const Value& value, std::string* error = nullptr);
    // Deletes a value; false when it did not exist or the store cannot be written (as for `set`).
    bool remove(std::string_view name, std::string* error = nullptr);
    std::vector<std::string> valueNames() const;

    // String values: stored as UTF-16LE with a terminating NUL; read back up to the first NUL.
    std::optional<std::u16string> getString(std::string_view name, std::string* error = nullptr) const;
    bool setString(std::string_view name, const std::u16string& text, std::string* error = nullptr);

private:
    Key(std::filesystem::path folder, uint64_t device, uint64_t inode, bool privateHive)
        : folder_(std::move(folder)), device_(device), inode_(inode), private_(privateHive) {}
    std::filesystem::path folder_;
    // The folder that was opened and checked: each use opens the key's folder again (a lock of
    // its own, held by no descriptor between uses) and goes on only when it is that folder.
    uint64_t device_ = 0, inode_ = 0;
    bool private_ = true;
};

// Encoding helpers shared with callers that build values by hand.
std::string encodeUtf16String(const std::u16string& text);  // UTF-16LE plus NUL character
std::u16string decodeUtf16String(const std::string& bytes);   // up to the first NUL character

}  // namespace platform::registry
