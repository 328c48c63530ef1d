#include "platform/shell/ShellFolders.h"

#include "platform/text/Utf8.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <stdexcept>
#include <vector>

namespace platform::shell {
namespace fs = std::filesystem;

namespace {

std::mutex gMutex;
fs::path gRoot;                                  // empty: the default
std::map<KnownFolder, fs::path> gReplacements;  // set by tests

constexpr std::array kAllFolders = {
    KnownFolder::Profile,         KnownFolder::RoamingAppData, KnownFolder::LocalAppData,
    KnownFolder::CommonAppData,   KnownFolder::ProgramFiles,   KnownFolder::ProgramFilesX86,
    KnownFolder::ProgramFilesCommon, KnownFolder::System,      KnownFolder::SystemX86,
    KnownFolder::Windows,         KnownFolder::Temp,           KnownFolder::Desktop,
    KnownFolder::CommonDesktop,   KnownFolder::Documents,      KnownFolder::StartMenu,
    KnownFolder::CommonStartMenu, KnownFolder::Startup,        KnownFolder::Runtime,
};

// An environment variable that holds an absolute path; XDG says relative values are ignored.
fs::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return fs::path(value);
}

struct PasswdEntry {
    std::string name;
    std::string home;
};

// The user database is asked once per user id: path translation runs for every file of a
// package, and a look-up can go as far as a directory service.
PasswdEntry passwdEntry() {
    static std::mutex lock;
    static uid_t cachedUid = static_cast<uid_t>(-1);
    static PasswdEntry cached;
    const uid_t uid = getuid();
    std::lock_guard<std::mutex> guard(lock);
    if (uid != cachedUid) {
        passwd pw{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);  // only on a new user id
        cached = {};
        if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
            cached = {found->pw_name ? found->pw_name : "", found->pw_dir ? found->pw_dir : ""};
        cachedUid = uid;
    }
    return cached;
}

fs::path homeFolder() {
    fs::path home = absoluteEnv("HOME");
    if (home.empty())
        home = passwdEntry().home;
    if (home.empty())
        home = "/";
    return home;
}

std::string userName() {
    const char* user = std::getenv("USER");
    std::string name = user != nullptr ? user : "";
    if (name.empty())
        name = passwdEntry().name;
    // A user name with a separator in it would change the shape of the Windows texts.
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos)
        name = "user";
    return name;
}

fs::path configHome() {
    fs::path p = absoluteEnv("XDG_CONFIG_HOME");
    return p.empty() ? homeFolder() / ".config" : p;
}

fs::path dataHome() {
    fs::path p = absoluteEnv("XDG_DATA_HOME");
    return p.empty() ? homeFolder() / ".local" / "share" : p;
}

fs::path tempFolder() {
    fs::path p = absoluteEnv("TMPDIR");
    return p.empty() ? fs::path("/tmp") : p;
}

fs::path rootLocked() {
    if (!gRoot.empty())
        return gRoot;
    fs::path p = absoluteEnv("TALVO_SHELL_ROOT");
    return p.empty() ? dataHome() / "talvo" / "root" : p;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A Windows path text taken apart: where it is anchored and the components below that anchor.
struct ParsedPath {
    enum class Anchor { Relative, Drive, Unc } anchor = Anchor::Relative;
    std::string drive;  // lower-case letter for Drive; "server" for Unc
    std::string share;  // Unc only
    std::vector<std::string> parts;
};

ParsedPath parseWindowsPath(std::string_view text) {
    ParsedPath result;
    // The long-path prefixes "\\?\" and "\\.\" only switch off Win32 name parsing.
    if (text.size() >= 4 && isSeparator(text[0]) && isSeparator(text[1]) &&
        (text[2] == '?' || text[2] == '.') && isSeparator(text[3])) {
        text.remove_prefix(4);
        if (text.size() >= 4 && equalsNoCase(text.substr(0, 3), "unc") && isSeparator(text[3])) {
            text.remove_prefix(4);
            result.anchor = ParsedPath::Anchor::Unc;
        }
    }

    if (result.anchor == ParsedPath::Anchor::Relative) {
        if (text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':') {
            result.anchor = ParsedPath::Anchor::Drive;
            result.drive = std::string(1, asciiLower(text[0]));
            text.remove_prefix(2);  // "C:rest" is taken as "C:\rest": there is no per-drive cwd
        } else if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
            result.anchor = ParsedPath::Anchor::Unc;
        } else if (!text.empty() && isSeparator(text[0])) {
            result.anchor = ParsedPath::Anchor::Drive;  // rooted on the current drive
            result.drive = "c";
        }
    }

    std::vector<std::string> components;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        if (end > start)
            components.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }

    size_t first = 0;
    if (result.anchor == ParsedPath::Anchor::Unc) {
        // Server and share are the anchor; "." and ".." are not valid names for either.
        auto validName = [](const std::string& s) { return s != "." && s != ".."; };
        result.drive = components.size() > 0 && validName(components[0]) ? components[0] : "_";
        result.share = components.size() > 1 && validName(components[1]) ? components[1] : "_";
        first = std::min<size_t>(2, components.size());
    }
    for (size_t i = first; i < components.size(); ++i) {
        const std::string& c = components[i];
        if (c == ".")
            continue;
        if (c == "..") {
            if (!result.parts.empty() && result.parts.back() != "..")
                result.parts.pop_back();
            else if (result.anchor == ParsedPath::Anchor::Relative)
                result.parts.push_back(c);
            // Anchored: ".." at the top stays at the top, as Windows does.
            continue;
        }
        result.parts.push_back(c);
    }
    return result;
}

std::string usersText() { return "C:\\Users\\" + userName(); }

std::string folderText(KnownFolder f) {
    switch (f) {
    case KnownFolder::Profile: return usersText();
    case KnownFolder::RoamingAppData: return usersText() + "\\AppData\\Roaming";
    case KnownFolder::LocalAppData: return usersText() + "\\AppData\\Local";
    case KnownFolder::CommonAppData: return "C:\\ProgramData";
    case KnownFolder::ProgramFiles: return "C:\\Program Files";
    case KnownFolder::ProgramFilesX86: return "C:\\Program Files (x86)";
    case KnownFolder::ProgramFilesCommon: return "C:\\Program Files\\Common Files";
    case KnownFolder::System: return "C:\\Windows\\System32";
    case KnownFolder::SystemX86: return "C:\\Windows\\SysWOW64";
    case KnownFolder::Windows: return "C:\\Windows";
    case KnownFolder::Temp: return usersText() + "\\AppData\\Local\\Temp";
    case KnownFolder::Desktop: return usersText() + "\\Desktop";
    case KnownFolder::CommonDesktop: return "C:\\Users\\Public\\Desktop";
    case KnownFolder::Documents: return usersText() + "\\Documents";
    case KnownFolder::StartMenu:
        return usersText() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu";
    case KnownFolder::CommonStartMenu: return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
    case KnownFolder::Startup:
        return usersText() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    case KnownFolder::Runtime: return {};
    }
    return {};
}

fs::path anchorFolder(const ParsedPath& p, const fs::path& rootPath) {
    if (p.anchor == ParsedPath::Anchor::Unc)
        return rootPath / "unc" / p.drive / p.share;
    return rootPath / p.drive;
}

// Machine-wide folders are where their Windows text lands under the root.
fs::path underRoot(KnownFolder f, const fs::path& rootPath) {
    ParsedPath p = parseWindowsPath(folderText(f));
    fs::path result = anchorFolder(p, rootPath);
    for (const auto& part : p.parts)
        result /= part;
    return result;
}

fs::path knownFolderLocked(KnownFolder f) {
    auto it = gReplacements.find(f);
    if (it != gReplacements.end())
        return it->second;
    switch (f) {
    case KnownFolder::Profile: return homeFolder();
    case KnownFolder::RoamingAppData: return configHome();
    case KnownFolder::LocalAppData: return dataHome();
    case KnownFolder::Temp: return tempFolder();
    case KnownFolder::Desktop: return homeFolder() / "Desktop";
    case KnownFolder::Documents: return homeFolder() / "Documents";
    case KnownFolder::StartMenu: return dataHome() / "applications";
    case KnownFolder::Startup: return configHome() / "autostart";
    case KnownFolder::Runtime: {
        fs::path p = absoluteEnv("XDG_RUNTIME_DIR");
        return p.empty() ? tempFolder() / ("talvo-" + std::to_string(getuid())) : p;
    }
    default: return underRoot(f, rootLocked());
    }
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

// The known folders as toNativePath matches them: parsed once and kept until the root, a
// replacement or one of the environment variables they come from changes.
struct KnownFolderTable {
    struct Entry {
        ParsedPath text;
        fs::path native;
    };
    std::string environment;    // the variables the table was built from
    uint64_t generation = ~0ull;  // gGeneration at the build
    std::vector<Entry> entries;   // longest Windows text first
};

uint64_t gGeneration = 0;  // counts changes of the root and the replacements
KnownFolderTable gTable;

// The values of every variable the folders depend on, in one text; a change of any of them
// changes the text.
std::string environmentKey() {
    std::string key;
    for (const char* name : {"HOME", "USER", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR",
                             "TALVO_SHELL_ROOT", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        key += value != nullptr ? value : "";
        key += '\0';
    }
    return key;
}

const KnownFolderTable& knownFolderTableLocked() {
    std::string environment = environmentKey();
    if (gTable.generation == gGeneration && gTable.environment == environment)
        return gTable;
    gTable.entries.clear();
    for (KnownFolder f : kAllFolders) {
        const std::string text = folderText(f);
        if (text.empty())
            continue;
        ParsedPath parsed = parseWindowsPath(text);
        parsed.drive = lowerAscii(parsed.drive);
        parsed.share = lowerAscii(parsed.share);
        for (std::string& part : parsed.parts)
            part = lowerAscii(part);
        gTable.entries.push_back({std::move(parsed), knownFolderLocked(f)});
    }
    // Stable: of two folders with texts of one length, the one listed first wins.
    std::stable_sort(gTable.entries.begin(), gTable.entries.end(),
                     [](const KnownFolderTable::Entry& a, const KnownFolderTable::Entry& b) {
                         return a.text.parts.size() > b.text.parts.size();
                     });
    gTable.environment = std::move(environment);
    gTable.generation = gGeneration;
    return gTable;
}

// A Windows path's Linux form is built as one text and made a path once: appending part by
// part to a std::filesystem::path would take the whole path apart again at every part.
void appendPart(std::string& native, const std::string& name) {
    if (native.empty() || native.back() != '/')
        native += '/';
    native += name;
}

// Calls `visit` with the name of each entry of the folder `native` (without "." and ".."): the
// names as the system lists them, with no path made for each. False, with errno, when the folder
// cannot be listed.
template <class Visit>
bool eachName(const std::string& native, Visit&& visit) {
    DIR* folder = ::opendir(native.c_str());
    if (folder == nullptr)
        return false;
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            visit(name);
    }
    ::closedir(folder);
    return true;
}

// The entry of `folder` (a Linux path) whose name differs from `part` only in ASCII case; false
// when the folder cannot be listed or holds none.
bool findNoCase(const std::string& folder, const std::string& part, std::string& found) {
    bool any = false;
    eachName(folder, [&](const char* name) {
        if (!any && equalsNoCase(name, part)) {
            found = name;
            any = true;
        }
    });
    return any;
}

// Whether something stands at `native` (a link is not followed).
bool isThere(const std::string& native) {
    struct stat st {};
    return ::lstat(native.c_str(), &st) == 0;
}

// Outside a CaseScope: the parts as written are taken as far as they stand on disk; the first
// part that does not takes an entry whose name differs from it only in ASCII case, and the parts
// after it are looked up again from there; once a part is neither, nothing below it can be there
// and it and the parts after it stay as written. How far the parts stand is found with a few
// whole-path look-ups (the whole path first, then halving), not one per part, so a path costs a
// few system calls however deep it is.
fs::path walkOnDisk(std::string native, const std::vector<std::string>& parts, size_t next) {
    // ends[i]: the length of `native` through part next + i.
    std::vector<size_t> ends;
    ends.reserve(parts.size() - std::min(next, parts.size()));
    const size_t baseLength = native.size();
    for (size_t i = next; i < parts.size(); ++i) {
        appendPart(native, parts[i]);
        ends.push_back(native.size());
    }
    // Parts [0, from) of `ends` are known to stand on disk.
    size_t from = 0;
    while (from < ends.size()) {
        if (isThere(native))
            break;
        // The most parts from `from` on that stand: in [from - 1, size - 1), where from - 1 (no
        // more) means none. A part stands only if the ones above it do.
        size_t low = from, high = ends.size() - 1;  // parts [0, low) stand; [0, high] does not
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (isThere(native.substr(0, ends[middle])))
                low = middle + 1;
            else
                high = middle;
        }
        // Part `low` does not stand as written: look for another letter case in its folder.
        const size_t folderEnd = low == 0 ? baseLength : ends[low - 1];
        const size_t nameStart = native[folderEnd] == '/' ? folderEnd + 1 : folderEnd;
        const std::string part = native.substr(nameStart, ends[low] - nameStart);
        std::string other;
        if (!findNoCase(native.substr(0, folderEnd), part, other))
            break;
        native.replace(nameStart, part.size(), other);  // of the same length: only ASCII case differs
        from = low + 1;
    }
    return fs::path(std::move(native));
}

// The folders a CaseScope has met, as a tree under the folders its walks start from (an anchor
// or a known folder), so that a path costs one step per part and the tree grows by the folders
// met, not by the length of their paths. Each holds the names of the folder by their ASCII
// lower-case form: those listed on disk and those met in texts. A folder that did not exist
// when first met is listed again at each later use until it does.
struct FolderNode {
    bool listed = false;
    std::unordered_map<std::string, std::vector<std::string>> byLowerName;
    std::unordered_map<std::string, std::unique_ptr<FolderNode>> below;  // by the name taken
};

struct ScopeState {
    int depth = 0;
    std::unordered_map<std::string, FolderNode> starts;  // by Linux folder path
};

thread_local ScopeState tScope;

// The entry of `names` for `part`: the same name when it is there, else one that differs only
// in ASCII case, else none.
const std::string* matchingName(const std::vector<std::string>& names, const std::string& part) {
    for (const std::string& name : names)
        if (name == part)
            return &name;
    return names.empty() ? nullptr : &names.front();
}

// Lists `folder` (at the Linux path `native`) into its node; false, with errno, when it cannot
// be listed.
bool listFolder(FolderNode& folder, const std::string& native) {
    // Names on disk come before the names met while the folder was missing.
    std::unordered_map<std::string, std::vector<std::string>> met;
    met.swap(folder.byLowerName);
    const bool listed = eachName(native, [&](const char* name) { folder.byLowerName[lowerAscii(name)].emplace_back(name); });
    const int error = errno;
    for (auto& [lower, names] : met)
        for (std::string& name : names)
            folder.byLowerName[lower].push_back(std::move(name));
    folder.listed = listed;
    errno = error;
    return listed;
}

// Within a CaseScope: each folder is listed once, and a name not found there is remembered as
// written, so every later text that differs from it only in case lands on the same entry. A
// folder that cannot be listed because it is not there (or is no folder) has nothing below it:
// the folders below are not tried in this walk.
fs::path walkScoped(std::string native, const std::vector<std::string>& parts, size_t next) {
    FolderNode* folder = &tScope.starts[native];
    bool missing = false;
    for (size_t i = next; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (!folder->listed && !missing && !listFolder(*folder, native) && errno != EACCES)
            missing = true;
        std::vector<std::string>& names = folder->byLowerName[lowerAscii(part)];
        const std::string* name = matchingName(names, part);
        if (name == nullptr) {
            names.push_back(part);
            name = &names.back();
        }
        appendPart(native, *name);
        if (i + 1 < parts.size()) {
            std::unique_ptr<FolderNode>& sub = folder->below[*name];
            if (!sub)
                sub = std::make_unique<FolderNode>();
            folder = sub.get();
        }
    }
    return fs::path(std::move(native));
}

}  // namespace

CaseScope::CaseScope() { ++tScope.depth; }

CaseScope::~CaseScope() {
    if (--tScope.depth == 0)
        tScope.starts.clear();
}

namespace {

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        talvo::append_utf8_code_point(c, out);  // a lone surrogate keeps its own encoding
    }
    return out;
}

// Decodes UTF-8 (the user name may hold any letters); malformed bytes become U+FFFD.
std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        size_t len = b < 0x80 ? 1 : b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
        bool ok = len != 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

}  // namespace

fs::path knownFolder(KnownFolder folder) {
    std::lock_guard lock(gMutex);
    return knownFolderLocked(folder);
}

std::string knownFolderText(KnownFolder folder) { return folderText(folder); }

std::u16string knownFolderText16(KnownFolder folder) { return toUtf16(folderText(folder)); }

fs::path toNativePath(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        throw std::invalid_argument("toNativePath: the path text holds a NUL character");
    ParsedPath p = parseWindowsPath(text);
    if (p.anchor == ParsedPath::Anchor::Relative) {
        std::string result;
        for (const auto& part : p.parts) {
            if (!result.empty())
                result += '/';
            result += part;
        }
        return fs::path(std::move(result));
    }

    std::string base;
    size_t matched = 0;
    {
        std::lock_guard lock(gMutex);
        // The known folder whose Windows text is the longest leading run of components.
        const KnownFolderTable& table = knownFolderTableLocked();
        const std::string drive = lowerAscii(p.drive), share = lowerAscii(p.share);
        const fs::path* known = nullptr;
        for (const KnownFolderTable::Entry& k : table.entries) {
            if (k.text.anchor != p.anchor || k.text.drive != drive || k.text.share != share ||
                k.text.parts.size() > p.parts.size())
                continue;
            if (std::equal(k.text.parts.begin(), k.text.parts.end(), p.parts.begin(),
                           [](const std::string& lower, const std::string& b) {
                               return equalsNoCase(lower, b);
                           })) {
                known = &k.native;
                matched = k.text.parts.size();
                break;
            }
        }
        base = known != nullptr ? known->native() : anchorFolder(p, rootLocked()).native();
    }
    return tScope.depth > 0 ? walkScoped(std::move(base), p.parts, matched)
                            : walkOnDisk(std::move(base), p.parts, matched);
}

fs::path toNativePath(std::u16string_view windowsPath) { return toNativePath(toUtf8(windowsPath)); }

fs::path root() {
    std::lock_guard lock(gMutex);
    return rootLocked();
}

void setRoot(const fs::path& newRoot) {
    std::lock_guard lock(gMutex);
    ++gGeneration;
    gRoot = newRoot;
}

void setKnownFolder(KnownFolder folder, const fs::path& nativeFolder) {
    std::lock_guard lock(gMutex);
    ++gGeneration;
    if (nativeFolder.empty())
        gReplacements.erase(folder);
    else
        gReplacements[folder] = nativeFolder;
}

void resetFolders() {
    std::lock_guard lock(gMutex);
    ++gGeneration;
    gRoot.clear();
    gReplacements.clear();
}

}  // namespace platform::shell
