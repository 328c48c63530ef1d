// CDorvOS: platform detection, special folders, temporary files, user profiles and rights.
#include "kitharbor/zrfc/DorvFileFinder.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

using namespace kitharbor::os_detail;
using platform::shell::KnownFolder;

namespace {

// The shell layer's translation of `text`; empty when it cannot be translated. Memory that
// runs out is no path that names nothing: std::bad_alloc goes to the caller.
std::filesystem::path translated(const std::u16string& text) {
    try {
        return platform::shell::toNativePath(text);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return {};
    }
}

// Within a FolderScope: the translation of `text` remembered, else made and remembered.
std::filesystem::path translatedOnce(const std::u16string& text) {
    if (const std::string* known = kitharbor::safe::RememberedNative(text))
        return *known;
    std::filesystem::path native = translated(text);
    // An empty translation is not remembered, so a text that failed is tried again at its next
    // use.
    if (!native.empty())
        kitharbor::safe::RememberNative(text, native);
    return native;
}

}  // namespace

namespace kitharbor::os_detail {

std::filesystem::path Native(const std::u16string& path) {
    // Within a FolderScope a text is translated once (an installation names each of its paths
    // many times); a folder made, removed or renamed forgets what was translated.
    if (!kitharbor::safe::RemembersNatives())
        return translated(path);
    if (const std::string* known = kitharbor::safe::RememberedNative(path))
        return *known;
    // Trailing separators name the same place (the translation drops empty parts): a folder
    // text written with and without one is translated once. Kept as it is when little more
    // than a drive or a long-path prefix would be left.
    if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) {
        // For "C:\Data\Logs\" last is 11 and the first separator from index 4 on is at 7, so the
        // text is cut to "C:\Data\Logs". For "C:\Data\" last is 6 and that separator is at 7, so
        // the text stays as it is.
        const size_t last = path.find_last_not_of(u"\\/");
        if (last != std::u16string::npos && last > 3 && path.find_first_of(u"\\/", 4) < last)
            return Native(path.substr(0, last + 1));  // ends in no separator: no deeper call
    }
    // A name that stands with exactly its letter case in a folder translated before (or now,
    // once, as a whole) needs no search among the folder's names; any other is translated as a
    // whole. Either way a text costs a walk of its own length at most twice, never a walk per
    // folder above it.
    const size_t slash = path.rfind(u'\\');
    // Asks for a name after the last backslash and for an earlier backslash, so that the folder
    // part is more than a bare drive: "C:\Data\a.txt" passes with 2 and 7, "C:\a.txt" does not.
    if (slash != std::u16string::npos && slash + 1 < path.size() && path.find(u'\\') < slash) {
        const std::u16string name = path.substr(slash + 1);
        // Dot names would be joined as they stand, and a name holding "/" is really several parts;
        // both go to the full translation instead.
        if (name != u"." && name != u".." && name.find(u'/') == std::u16string::npos) {
            const std::filesystem::path folder = translatedOnce(path.substr(0, slash));
            struct stat st {};
            if (!folder.empty() && folder.is_absolute()) {
                std::filesystem::path native = folder / ToUtf8(name);
                // lstat does not follow links, so a link whose target is gone still counts as a
                // name that stands here. A miss falls through to the translation of the whole
                // text.
                if (::lstat(native.c_str(), &st) == 0) {
                    kitharbor::safe::RememberNative(path, native);
                    return native;
                }
            }
        }
    }
    return translatedOnce(path);
}

std::u16string StripFileUrl(const std::u16string& path) {
    if (path.compare(0, 8, u"file:///") != 0)
        return path;
    std::u16string out = path.substr(8);
    std::replace(out.begin(), out.end(), u'/', u'\\');
    return out;
}

std::string ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of i skips the second half, which would otherwise be read as a lone
            // surrogate.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a surrogate without its partner
        }
        talvo::append_utf8_code_point(cp, std::back_inserter(out));
    }
    return out;
}

std::u16string FromUtf8(const std::string& text) {
    std::u16string out;
    auto it = text.begin();
    while (it != text.end()) {
        uint32_t cp = 0;
        try {
            it = talvo::read_utf8_code_point(it, text.end(), cp);
        } catch (const std::exception&) {
            // A malformed sequence becomes U+FFFD, and the step forward keeps the loop from
            // meeting the same byte for ever.
            cp = 0xFFFD;
            ++it;
        }
        // Values that were read but that UTF-16 cannot carry as a character are replaced too, so
        // the result holds no lone surrogates.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        talvo::append_utf16_code_point(cp, std::back_inserter(out));
    }
    return out;
}

std::u16string Ascii(const char* text) {
    std::u16string out;
    CDorvOS::AppendAnsiChars(text, out);
    return out;
}

bool EndsWithBackslash(const std::u16string& path) { return !path.empty() && path.back() == u'\\'; }

// Adds a backslash only when none is there, so repeated calls change nothing more. An empty text
// becomes a lone backslash.
std::u16string WithBackslash(std::u16string path) {
    if (!EndsWithBackslash(path))
        path.push_back(u'\\');
    return path;
}

// Takes off one backslash at most; a drive root such as "C:\" becomes "C:".
std::u16string WithoutBackslash(std::u16string path) {
    if (EndsWithBackslash(path))
        path.pop_back();
    return path;
}

// Answers false only when the search could not start. A visit that returns false ends the walk
// early, and the answer is still true.
bool Search(const std::u16string& folder,
            const std::function<bool(const std::u16string& name, bool isFolder)>& visit) {
    CDorvFileFinder finder;
    if (!finder.FindFirst(WithBackslash(folder) + u"*.*"))
        return false;
    do {
        const std::u16string& name = finder.GetFileName();
        // In a do loop, continue goes on to the FindNext test, so skipping a dot entry still moves
        // the search forward.
        if (name == u"." || name == u"..")
            continue;
        if (!visit(name, finder.IsDirectory()))
            break;
    } while (finder.FindNext());
    return true;
}

// Appends to entries without clearing them. On false, errno holds the finder's error, so a caller
// can hand it to IsLackOfResources.
bool ListEntries(const std::u16string& folder, std::vector<std::pair<std::u16string, bool>>& entries) {
    CDorvFileFinder finder;
    if (!finder.FindFirst(WithBackslash(folder) + u"*.*")) {
        errno = finder.SearchError();
        return false;
    }
    do {
        const std::u16string& name = finder.GetFileName();
        if (name != u"." && name != u"..")
            entries.emplace_back(finder.TakeFileName(), finder.IsDirectory());
    } while (finder.FindNext());
    return true;
}

// EMFILE is the process's own limit on open files, ENFILE the system's, and ENOMEM want of memory.
// A full disk is not counted here.
bool IsLackOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

std::u16string Join(const std::u16string& folder, const std::u16string& name) {
    CDorvPath p(folder);
    p.Append(name);
    return p;
}

}  // namespace kitharbor::os_detail

// Hands out a reference to one process-wide text, so a caller may assign through it; it is empty
// until someone does.
std::u16string& ApplicationFolder() {
    static std::u16string folder;
    return folder;
}

namespace {

// Everything CDorvOS remembers here for the life of the process. It holds no lock of its own.
struct OsState {
    bool initialized = false;
    // Stays false until Initialize runs, and until then the folder queries that test it fail.
    bool nt = false;
    std::u16string appDataLeafName;
    // Also set when the registry has no profile list, so it means "looked for", not "found".
    bool profilesLoaded = false;
    // An accepted profile adds to userNames and profileFolders together. appDataFolders gets
    // nothing for it when the current user's application data folder is unknown.
    CDorvStringVector userNames;
    CDorvStringVector profileFolders;
    CDorvStringVector appDataFolders;
    // With these defaults GetOSVersion answers 6.
    uint32_t platformId = 2, major = 6, minor = 1;
};

OsState& state() {
    static OsState s;
    return s;
}

bool shellFolder(KnownFolder folder, std::u16string& out) {
    // Overwrites out even on failure, which leaves it empty.
    out = platform::shell::knownFolderText16(folder);
    return !out.empty();
}

// On success the text ends in a backslash; on failure out is left as it was.
bool ntFolder(KnownFolder folder, CDorvPath& out) {
    if (!state().nt)
        return false;
    std::u16string text;
    if (!shellFolder(folder, text))
        return false;
    out = WithBackslash(text);
    return true;
}

// Text cut after its last backslash (the backslash kept); empty when there is none.
std::u16string cutAfterLastBackslash(const std::u16string& text) {
    // "C:\Users\Ann" gives "C:\Users\", while a text that already ends in a backslash comes back
    // whole. Callers wanting the parent folder strip that backslash first.
    const size_t p = text.rfind(u'\\');
    return p == std::u16string::npos ? std::u16string() : text.substr(0, p + 1);
}

bool copyToBuffer(const std::u16string& text, char16_t* buffer, size_t capacity) {
    // capacity counts the closing zero: eight characters need room for nine. When refused, the
    // buffer is not touched.
    if (buffer == nullptr || text.size() + 1 > capacity)
        return false;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return true;
}

}  // namespace

void CDorvOS::Initialize() {
    OsState& s = state();
    if (s.initialized)
        return;
    // Must be set before GetAppDataFolder is called below, because that call fails while nt is
    // false.
    s.nt = s.platformId == 2;
    if (s.nt) {
        CDorvPath appData;
        if (GetAppDataFolder(appData)) {
            // Without its trailing backslash the last part can be cut out:
            // "C:\Users\Ann\AppData\Roaming\" leaves "Roaming" as the leaf name.
            std::u16string text = WithoutBackslash(appData);
            const size_t p = text.rfind(u'\\');
            if (p != std::u16string::npos)
                s.appDataLeafName = text.substr(p + 1);
        }
    }
    s.initialized = true;
}

void CDorvOS::ResetProcessState() {
    // Also puts the reported version back to its defaults and drops the profile lists. A different
    // version has to be set after this call and before Initialize.
    state() = OsState{};
    ResetLocaleState();
}

bool CDorvOS::IsWindowsNT() { return state().nt; }

void CDorvOS::SetReportedVersion(uint32_t platformId, uint32_t major, uint32_t minor) {
    // Initialize derives nt from platformId once. A platform set later changes GetOSVersion but
    // not IsWindowsNT.
    state().platformId = platformId;
    state().major = major;
    state().minor = minor;
}

uint32_t CDorvOS::ReportedMajorVersion() { return state().major; }

int CDorvOS::GetOSVersion() {
    const OsState& s = state();
    char line[160];
    std::snprintf(line, sizeof line,
                  "The current operating system is %ld,major version is %ld,minor version is "
                  "%ld***********",
                  static_cast<long>(s.platformId), static_cast<long>(s.major),
                  static_cast<long>(s.minor));
    DORV_LOG_DEBUG(line);
    switch (s.platformId) {
    case 0: return 1;
    // Minor versions part the two answers: 4.0 gives 2, 4.10 gives 3.
    case 1: return (s.major > 4 || (s.major == 4 && s.minor > 0)) ? 3 : 2;
    case 2:
        if (s.major <= 4)
            return 4;
        if (s.major == 5)
            return 5;
        if (s.major == 6)
            return 6;
        // A major version above 6 has no number of its own and shares 0 with unknown platforms.
        return 0;
    default: return 0;
    }
}

uint32_t CDorvOS::GetTickCount() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds are widened before multiplying, so nothing is lost here: 12 s and 345678901 ns give
    // 12345 ms.
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // The count starts again from 0 after 2^32 ms, about 49.7 days. Unsigned subtraction of two
    // readings still gives the right span across one such wrap.
    return static_cast<uint32_t>(ms);
}

bool CDorvOS::GetModuleFilePath(char16_t* buffer) {
    std::error_code ec;
    // The link names the running executable, so the buffer receives a Linux path with "/"
    // separators. It must hold kMaxPath characters.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return false;
    return copyToBuffer(FromUtf8(exe.string()), buffer, kMaxPath);
}

bool CDorvOS::GetCommonAppDataFolder(CDorvPath& out) { return ntFolder(KnownFolder::CommonAppData, out); }

bool CDorvOS::GetAppDataFolder(CDorvPath& out) { return ntFolder(KnownFolder::RoamingAppData, out); }

bool CDorvOS::GetUserProfileFolder(CDorvPath& out) {
    if (!state().nt)
        return false;
    std::u16string desktop;
    // The profile folder is taken as the parent of the desktop: "C:\Users\Ann\Desktop" gives
    // "C:\Users\Ann\".
    if (!shellFolder(KnownFolder::Desktop, desktop))
        return false;
    const std::u16string cut = cutAfterLastBackslash(desktop);
    if (cut.empty())
        return false;
    out = cut;
    return true;
}

bool CDorvOS::GetCommonProfileAppDataFolder(CDorvPath& out) {
    if (!state().nt)
        return false;
    std::u16string desktop;
    if (!shellFolder(KnownFolder::CommonDesktop, desktop))
        return false;
    // The leaf name found by Initialize is put beside the common desktop:
    // "C:\Users\Public\Desktop" with the leaf "Roaming" gives "C:\Users\Public\Roaming\".
    out = cutAfterLastBackslash(desktop) + state().appDataLeafName + u"\\";
    return true;
}

bool CDorvOS::GetAllUsersProfileFolder(CDorvPath& out) {
    std::u16string desktop;
    // Answered on any reported platform, as nt is not tested here.
    if (!shellFolder(KnownFolder::CommonDesktop, desktop))
        return false;
    const std::u16string parent = cutAfterLastBackslash(desktop);
    if (parent.empty())
        return false;
    out = parent;
    return true;
}

bool CDorvOS::GetProgramFilesFolder(CDorvPath& out) {
    std::u16string text;
    // The x86 folder is preferred and the plain one is the fallback. No trailing backslash is
    // added, unlike in GetCommonFilesFolder.
    if (!shellFolder(KnownFolder::ProgramFilesX86, text) && !shellFolder(KnownFolder::ProgramFiles, text))
        return false;
    out = text;
    return true;
}

bool CDorvOS::GetNativeProgramFilesFolder(CDorvPath& out) {
    std::u16string text;
    if (!shellFolder(KnownFolder::ProgramFiles, text))
        return false;
    static constexpr std::u16string_view kSuffix = u" (x86)";
    // The length is tested first, since the subtraction would wrap on a shorter text. "C:\Program
    // Files (x86)" has 22 characters and is cut to the 16 of "C:\Program Files".
    if (text.size() >= kSuffix.size() &&
        DorvLowerCase(text.substr(text.size() - kSuffix.size())) == kSuffix)
        text.resize(text.size() - kSuffix.size());
    out = text;
    return true;
}

bool CDorvOS::GetCommonFilesFolder(CDorvPath& out) {
    std::u16string text;
    if (!shellFolder(KnownFolder::ProgramFilesCommon, text))
        return false;
    out = WithBackslash(text);
    return true;
}

bool CDorvOS::GetSystemFolder(char16_t* buffer) {
    return copyToBuffer(platform::shell::knownFolderText16(KnownFolder::System), buffer, kMaxPath);
}

bool CDorvOS::GetSystemX86Folder(char16_t* buffer) {
    return copyToBuffer(platform::shell::knownFolderText16(KnownFolder::SystemX86), buffer, kMaxPath);
}

bool CDorvOS::GetFontsFolder(char16_t* buffer, unsigned size) {
    const std::u16string windows = platform::shell::knownFolderText16(KnownFolder::Windows);
    if (!copyToBuffer(windows, buffer, size))
        return false;
    copyToBuffer(windows + u"\\Fonts", buffer, size);  // too small: the Windows folder alone
    return true;
}

unsigned CDorvOS::GetTempPath(char16_t* buffer, unsigned size) {
    std::u16string text;
    if (!shellFolder(KnownFolder::Temp, text))
        return 0;
    text = WithBackslash(text);
    // Two kinds of number are returned: "C:\Temp\" gives 8 when the buffer holds 9 or more, but 9,
    // the size needed, when it holds 8. In the second case nothing is written.
    if (!copyToBuffer(text, buffer, size))
        return static_cast<unsigned>(text.size() + 1);
    return static_cast<unsigned>(text.size());
}

unsigned CDorvOS::GetTempFileName(const char16_t* folder, const char16_t* prefix, unsigned unique,
                                  char16_t* out) {
    if (folder == nullptr || out == nullptr)
        return 0;
    const std::u16string folderText = WithBackslash(folder);
    std::u16string head = prefix ? std::u16string(prefix).substr(0, 3) : std::u16string();
    // With a number given, only the name is built and no file is created or looked for. The low 16
    // bits go into the name, so 0x12345 gives "2345", while the number is returned whole.
    if (unique != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", unique & 0xFFFFu);
        const std::u16string name = folderText + head + Ascii(hex) + u".tmp";
        return copyToBuffer(name, out, kMaxPath) ? unique : 0;
    }
    // The name is made and the file created in one step, so no other process can take it in
    // between.
    const std::filesystem::path nativeFolder = Native(folderText);
    if (nativeFolder.empty())
        return 0;
    std::string pattern = (nativeFolder / (ToUtf8(head) + "XXXXXX")).string();
    // mkstemp replaces the six X characters in place, so pattern holds the real path afterwards.
    // It needs writable text, hence data().
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return 0;
    ::close(fd);
    const std::string leaf = std::filesystem::path(pattern).filename().string();
    // Keeps the caller's folder text and takes just the new leaf from the Linux path.
    const std::u16string name = folderText + FromUtf8(leaf);
    // The file exists by now, so a name that does not fit must take it away again before failing.
    if (!copyToBuffer(name, out, kMaxPath)) {
        ::unlink(pattern.c_str());
        return 0;
    }
    unsigned number = 0;
    // Folds the leaf into a number, wrapping on overflow: "ab" would give 97 * 31 + 98 = 3105. It
    // cannot be turned back into the name. Since 0 means failure, a sum of 0 is returned as 1.
    for (char c : leaf)
        number = number * 31u + static_cast<unsigned char>(c);
    return number == 0 ? 1 : number;
}

CDorvPath CDorvOS::MakeTempFilePath(const char16_t* prefix) {
    char16_t folder[kMaxPath];
    char16_t name[kMaxPath];
    // The number 0 makes GetTempFileName create the file, so on success an empty file already
    // stands at the path and is the caller's to remove.
    if (GetTempPath(folder, kMaxPath) == 0 || GetTempFileName(folder, prefix, 0, name) == 0)
        return CDorvPath();
    return CDorvPath(name);
}

CDorvPath CDorvOS::MakeTempFolderPath(const char16_t* prefix) {
    char16_t folder[kMaxPath];
    if (GetTempPath(folder, kMaxPath) == 0)
        return CDorvPath();
    const std::u16string folderText = folder;
    const std::filesystem::path nativeFolder = Native(folderText);
    if (nativeFolder.empty())
        return CDorvPath();
    std::error_code ec;
    // The error is not looked at, because mkdtemp below fails when the folder is still missing.
    std::filesystem::create_directories(nativeFolder, ec);
    std::string pattern = (nativeFolder / (ToUtf8(prefix ? prefix : u"") + "XXXXXX")).string();
    // Makes the folder and its unique name in one step, open to its owner only. Unlike for a
    // temporary file, the prefix is used at full length.
    if (::mkdtemp(pattern.data()) == nullptr)
        return CDorvPath();
    return CDorvPath(folderText + FromUtf8(std::filesystem::path(pattern).filename().string()));
}

// ---- users and profiles ----

bool CDorvOS::LoadUserProfiles() {
    OsState& s = state();
    const auto key = platform::registry::Key::open(
        platform::registry::Hive::LocalMachine,
        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
    if (!key) {
        // No profile list is an answer too: it is not looked for again at every path test.
        s.profilesLoaded = true;
        return false;
    }
    // The store keeps each subkey as a folder; their order is the order of the names.
    std::vector<std::string> subKeys, names;
    kitharbor::safe::ListNames(key->folder(), names);
    for (const std::string& name : names) {
        struct stat st {};
        // stat follows links, so a link to a folder counts as a subkey as well.
        if (::stat((key->folder() / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            subKeys.push_back(name);
    }
    std::sort(subKeys.begin(), subKeys.end());
    for (const std::string& name : subKeys) {
        // Identifiers with S-1-5-21 belong to machine or domain accounts; built-in ones such as
        // S-1-5-18 are passed over.
        if (name.size() > kMaxPath || name.find("S-1-5-21") == std::string::npos)
            continue;
        const auto sub = platform::registry::Key::open(
            platform::registry::Hive::LocalMachine,
            "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + name);
        if (!sub)
            continue;
        const auto value = sub->getString("ProfileImagePath");
        if (!value || value->size() >= kMaxPath)
            continue;
        CDorvPath path(*value);
        if (path.find(u"SystemDrive") != std::u16string::npos) {
            const char* drive = ::getenv("SystemDrive");
            // "%SystemDrive%\Users\Ann" becomes "C:\Users\Ann" when the variable is "C:". When it
            // is unset, the placeholder is replaced by nothing.
            path.ReplaceNoCase(u"%SystemDrive%", FromUtf8(drive ? drive : "").c_str());
        }
        CDorvString user;
        // The existence test needs the expanded path. GetUserNameFromProfilePath then accepts only
        // profiles below the same root as the current user's.
        if (!PathExists(path) || !GetUserNameFromProfilePath(path, user) || user.empty())
            continue;
        s.userNames.Add(user);
        // Added after the user name was read, or the backslash would end up in the name.
        // FindUserProfileFolder relies on it to match whole folder names.
        path.AddTrailingBackslash();
        s.profileFolders.Add(path);
        AddUserAppDataFolder(user);
    }
    s.profilesLoaded = true;
    return true;
}

void CDorvOS::AddUserAppDataFolder(const CDorvString& name) {
    CDorvPath profile;
    GetUserProfileFolder(profile);
    const std::u16string current = WithoutBackslash(profile);
    const std::u16string profiles = cutAfterLastBackslash(current);
    CDorvPath appData;
    if (!GetAppDataFolder(appData) || appData.empty())
        return;
    // The part below the profile folder; a folder outside it (redirected) keeps its whole text.
    const size_t below = appData.size() > current.size() ? appData.size() - current.size() : appData.size();
    // With "C:\Users\Ann" (12 characters) and "C:\Users\Ann\AppData\Roaming\" (29), below is 17
    // and relative is "\AppData\Roaming\". For the name Bob this gives
    // "C:\Users\Bob\AppData\Roaming\".
    const std::u16string relative = appData.substr(appData.size() - below);
    state().appDataFolders.Add(profiles + name + relative);
}

namespace {

bool ensureProfiles() {
    // LoadUserProfiles appends to the lists, so this flag keeps a second query from entering each
    // profile twice.
    if (!state().profilesLoaded)
        CDorvOS::LoadUserProfiles();
    return true;
}

void copyList(const CDorvStringVector& from, CDorvStringVector& to) {
    // Assigning a container from its own iterators is not allowed, so a list passed to itself is
    // left alone.
    if (&from != &to)
        to.assign(from.begin(), from.end());
}

}  // namespace

bool CDorvOS::GetUserNames(CDorvStringVector& out) {
    ensureProfiles();
    copyList(state().userNames, out);
    return true;
}

bool CDorvOS::GetUserProfileFolders(CDorvStringVector& out) {
    ensureProfiles();
    copyList(state().profileFolders, out);
    return true;
}

bool CDorvOS::GetUserAppDataFolders(CDorvStringVector& out) {
    ensureProfiles();
    copyList(state().appDataFolders, out);
    return true;
}

bool CDorvOS::JoinUserNames(CDorvString& out, const CDorvString& separator) {
    ensureProfiles();
    out.clear();
    for (const CDorvString& name : state().userNames)
        out += name + separator;
    // Removes a single character, which is the whole trailing separator when that is one character
    // long: "Ann;Bob;" becomes "Ann;Bob".
    if (!out.empty())
        out.pop_back();
    return true;
}

bool CDorvOS::IsInUserProfileFolder(const CDorvString& path) {
    CDorvPath ignored;
    return FindUserProfileFolder(path, ignored);
}

bool CDorvOS::FindUserProfileFolder(const CDorvString& path, CDorvPath& out) {
    ensureProfiles();
    const std::u16string lower = DorvLowerCase(path);
    for (const CDorvString& folder : state().profileFolders) {
        // Both sides are in lower case, so letter case does not matter. The stored folder ends in
        // a backslash, so "C:\Users\Ann\" does not match "C:\Users\Anna\x", nor "C:\Users\Ann"
        // without its backslash.
        if (lower.compare(0, folder.size(), DorvLowerCase(folder)) == 0) {
            out = folder;
            return true;
        }
    }
    return false;
}

bool CDorvOS::GetUserNameFromProfilePath(const std::u16string& path, CDorvString& name) {
    if (path.empty())
        return false;
    CDorvPath profile;
    if (!GetUserProfileFolder(profile))
        return false;
    const std::u16string profiles = cutAfterLastBackslash(WithoutBackslash(profile));
    // This comparison does respect letter case, and path must begin with the folder that holds the
    // current user's profile.
    if (profiles.empty() || path.compare(0, profiles.size(), profiles) != 0)
        return false;
    // Takes everything after that root, so path should be the profile folder itself:
    // "C:\Users\Bob" gives "Bob", but "C:\Users\Bob\Docs" would give "Bob\Docs".
    name = path.substr(profiles.size());
    return true;
}

bool CDorvOS::GetProfileUserName(CDorvString& name) {
    CDorvPath profile;
    if (!GetUserProfileFolder(profile))
        return false;
    const std::u16string text = WithoutBackslash(profile);
    const size_t p = text.rfind(u'\\');
    if (p == std::u16string::npos)
        return false;
    name = text.substr(p + 1);
    return true;
}

bool CDorvOS::GetUsersRootFolder(CDorvPath& out) {
    CDorvPath appData;
    if (!GetAppDataFolder(appData))
        return false;
    std::u16string text = WithoutBackslash(appData);
    for (int i = 0; i < 2; ++i) {
        const size_t p = text.rfind(u'\\');
        text = p == std::u16string::npos ? std::u16string() : text.substr(0, p);
    }
    out = text + u"\\";
    return true;
}

bool CDorvOS::GetUserAppDataFolderByName(const CDorvString& name, CDorvPath& out) {
    CDorvPath root;
    if (!GetUsersRootFolder(root))
        return false;
    root.Append(name);
    AppendAppDataLeaf(root, out);
    return true;
}

bool CDorvOS::GetAllUsersAppDataFolders(CDorvStringVector& out) {
    CDorvPath root;
    if (!GetUsersRootFolder(root))
        return false;
    // The visitor answers true throughout, so files are passed over without ending the search.
    Search(root, [&](const std::u16string& name, bool isFolder) {
        if (isFolder) {
            CDorvPath folder;
            AppendAppDataLeaf(CDorvPath(Join(root, name)), folder);
            out.Add(folder);
        }
        return true;
    });
    return true;
}

void CDorvOS::AppendAppDataLeaf(const CDorvPath& source, CDorvPath& out) {
    // Built in a copy, so source and out may be the same object.
    CDorvPath result(source);
    result.Append(state().appDataLeafName);
    result += u"\\";
    out = result;
}

bool CDorvOS::GetAppDataOwnerName(const CDorvString& path, CDorvString& name) {
    const std::u16string& leaf = state().appDataLeafName;
    if (path.empty() || leaf.empty())
        return false;
    const size_t at = path.find(leaf);
    // A leaf at the very start is refused because at - 1 below would wrap.
    if (at == std::u16string::npos || at == 0)
        return false;
    const std::u16string before = path.substr(0, at - 1);
    const size_t p = before.rfind(u'\\');
    if (p == std::u16string::npos)
        return false;
    name = before.substr(p + 1);
    return true;
}

// ---- rights ----

bool CDorvOS::GetAdminStatus(int& kind) {
    // kind becomes 2 for root, 1 for a member of an administrators' group, and 0 otherwise. The
    // function returns false only when the group list cannot be read.
    kind = 0;
    if (::geteuid() == 0) {
        kind = 2;
        return true;
    }
    // A size of 0 asks only for the number of groups, which sizes the list for the second call.
    const int count = ::getgroups(0, nullptr);
    if (count < 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgroups(count, groups.data()) < 0)
        return false;
    for (gid_t gid : groups) {
        const group* g = ::getgrgid(gid);
        // A group id without an entry in the group database has no name to test and is skipped.
        if (g == nullptr)
            continue;
        // Copied because getgrgid may reuse its storage at the next call.
        const std::string name = g->gr_name;
        if (name == "sudo" || name == "wheel" || name == "admin") {
            kind = 1;
            return true;
        }
        if (name == "users")
            return true;
    }
    return true;
}
