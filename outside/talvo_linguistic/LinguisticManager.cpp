#include "outside/talvo_linguistic/LinguisticManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "outside/talvo_linguistic/UserDictionary.h"
#include "platform/shell/ShellFolders.h"

namespace sorrel {
namespace fs = std::filesystem;
namespace {

enum Code : short {
    kDone = 0,
    kUnsupportedLanguage = -201,
    kSourceUnreadable = -451,
    kNoProximity = -452,
    kSourceInvalid = -453,
    kNoProximityFile = -454,
    kSourceTooLarge = -455,
    kOtherLanguage = -456,
    kDestinationPresent = -457,
    kDestinationFailed = -458,
};

constexpr const char* kDefaultLanguage = "en_US";

// English names of the languages the library supports.
const std::pair<const char*, const char16_t*> kLanguages[] = {
    {"ar_AE", u"Arabic (United Arab Emirates)"}, {"bg_BG", u"Bulgarian (Bulgaria)"},
    {"ca_ES", u"Catalan (Spain)"},               {"cs_CZ", u"Czech (Czech Republic)"},
    {"da_DK", u"Danish (Denmark)"},              {"de_CH", u"German (Switzerland)"},
    {"de_DE", u"German (Germany)"},              {"el_GR", u"Greek (Greece)"},
    {"en_CA", u"English (Canada)"},              {"en_GB", u"English (United Kingdom)"},
    {"en_US", u"English (United States)"},       {"es_ES", u"Spanish (Spain)"},
    {"et_EE", u"Estonian (Estonia)"},            {"fi_FI", u"Finnish (Finland)"},
    {"fr_CA", u"French (Canada)"},               {"fr_FR", u"French (France)"},
    {"he_IL", u"Hebrew (Israel)"},               {"hr_HR", u"Croatian (Croatia)"},
    {"hu_HU", u"Hungarian (Hungary)"},           {"it_IT", u"Italian (Italy)"},
    {"lt_LT", u"Lithuanian (Lithuania)"},        {"lv_LV", u"Latvian (Latvia)"},
    {"nb_NO", u"Norwegian Bokm\u00e5l (Norway)"}, {"nl_NL", u"Dutch (Netherlands)"},
    {"nn_NO", u"Norwegian Nynorsk (Norway)"},    {"pl_PL", u"Polish (Poland)"},
    {"pt_BR", u"Portuguese (Brazil)"},           {"pt_PT", u"Portuguese (Portugal)"},
    {"ro_RO", u"Romanian (Romania)"},            {"ru_RU", u"Russian (Russia)"},
    {"sk_SK", u"Slovak (Slovakia)"},             {"sl_SI", u"Slovenian (Slovenia)"},
    {"sv_SE", u"Swedish (Sweden)"},              {"tr_TR", u"Turkish (Turkey)"},
};

const char16_t* NameOf(const std::string& code) {
    for (const auto& [known, name] : kLanguages)
        if (code == known) return name;
    return nullptr;
}

// Reads an old dictionary; the code says why when it cannot, and for a file that cannot be read
// `cause` says why. Only a regular file is read: the open does not wait (a named pipe would
// block it), and what it opened is checked. `mode` is what its new dictionary may grant: the
// read and write permissions the old one grants.
std::optional<UserDictionary> ReadOld(const fs::path& file, short& code, std::string& cause, mode_t& mode) {
    struct stat info;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        cause = fd < 0 ? std::strerror(errno) : "not a file";
        if (fd >= 0) ::close(fd);
        code = kSourceUnreadable;
        return std::nullopt;
    }
    mode = info.st_mode & 0666;
    if (uintmax_t(info.st_size) > kMaxDictionaryBytes) {
        ::close(fd);
        code = kSourceTooLarge;
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxDictionaryBytes)
        text.append(buffer, size_t(n));
    if (n < 0) cause = std::strerror(errno);
    ::close(fd);
    if (n < 0) {
        code = kSourceUnreadable;
        return std::nullopt;
    }
    if (text.size() > kMaxDictionaryBytes) {
        code = kSourceTooLarge;
        return std::nullopt;
    }
    auto dictionary = ParseOldDictionary(text);
    if (!dictionary) code = kSourceInvalid;
    return dictionary;
}

// Checks what migrating into `language` needs.
bool LanguageReady(const std::string& language, short& code) {
    if (NameOf(language) == nullptr) {
        code = kUnsupportedLanguage;
        return false;
    }
    std::error_code error;
    if (!fs::is_regular_file(LinguisticManager::ProximityFolder() / (language + ".prx"), error)) {
        code = kNoProximityFile;
        return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

constexpr const char* kFreshPrefix = ".lexmover-";

// Makes a new file under a name of its own (".lexmover-<process>-<n>") in `folder`, exclusively
// and without following a link, and locks it for as long as this run has it open: a file of
// that name that nobody holds locked is a leftover of a run cut off. Its name in `made`.
int MakeFresh(const fs::path& folder, mode_t mode, fs::path& made) {
    static std::atomic<uint32_t> next{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = folder / (kFreshPrefix + std::to_string(::getpid()) + "-" + std::to_string(next++));
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fd;
        }
        // A run that took the new file for a leftover holds it or has removed it: it removes
        // it, and this run takes another name.
        struct stat locked, named;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
            ::lstat(made.c_str(), &named) == 0 && locked.st_ino == named.st_ino && locked.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    return -1;
}

// Removes from `folder` the files runs cut off left under names of their own: this user's
// files ".lexmover-<process>-<n>" that no live run holds locked.
void RemoveLeftovers(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kFreshPrefix, 0) != 0) continue;
        const size_t process = std::strlen(kFreshPrefix);
        const size_t dash = name.find('-', process);
        const auto digits = [](const std::string& text) {
            return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        };
        if (dash == std::string::npos || !digits(name.substr(process, dash - process)) ||
            !digits(name.substr(dash + 1)))
            continue;
        struct stat info, locked;
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 && locked.st_ino == info.st_ino &&
            locked.st_dev == info.st_dev)
            ::unlink(it->path().c_str());
        ::close(fd);
    }
}

// Writes a new dictionary whole into a file of no name in the destination's folder (O_TMPFILE)
// and links it in under the destination's name, which never replaces anything. True when done;
// nothing when the file system cannot do this, and then nothing was made.
std::optional<bool> WriteUnnamed(const fs::path& folder, const fs::path& file, const std::string& bytes, mode_t mode,
                                 short& code) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
        code = kDestinationFailed;
        return false;
    }
    bool ok = WriteAll(fd, bytes);
    if (ok) {
        // The descriptor itself where this user may link one, else through its name in /proc.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(fd, "", AT_FDCWD, file.c_str(), AT_EMPTY_PATH) != 0 &&
            (errno == EEXIST || ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) != 0)) {
            if (errno == ENOENT && fs::exists(folder)) {
                ::close(fd);
                return std::nullopt;  // no /proc to link through
            }
            code = errno == EEXIST ? kDestinationPresent : kDestinationFailed;
            ok = false;
        }
    } else {
        code = kDestinationFailed;
    }
    ::close(fd);
    return ok;
}

// Writes a new dictionary; never over an existing file unless asked to. The file is written
// whole before it takes the destination's name (linked in from a file of no name, else renamed
// from one of its own beside the destination), so that a run cut off leaves no destination half
// written. It is not forced to the disk first (a sync for each of thousands of dictionaries
// would cost a folder's migration seconds): a machine that loses power meanwhile may still leave
// a short destination. It grants no more than `mode` (and the umask) allows.
bool WriteNew(const fs::path& file, const UserDictionary& dictionary, mode_t mode, bool replaceExisting, short& code) {
    // A destination that is there is reported as such, whatever else fails.
    auto present = [&file] {
        std::error_code error;
        return fs::exists(fs::symlink_status(file, error));
    };
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string bytes = WriteNewDictionary(dictionary);
    if (!replaceExisting) {
        if (const std::optional<bool> written = WriteUnnamed(folder, file, bytes, mode, code)) {
            if (!*written && present()) code = kDestinationPresent;
            return *written;
        }
        if (present()) {
            code = kDestinationPresent;
            return false;
        }
    }
    fs::path fresh;
    const int fd = MakeFresh(folder, mode, fresh);
    if (fd < 0) {
        code = kDestinationFailed;
        return false;
    }
    bool ok = WriteAll(fd, bytes);
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(fresh.c_str());
        code = kDestinationFailed;
        return false;
    }
    int moved = replaceExisting ? ::rename(fresh.c_str(), file.c_str())
                                : ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
    // A file system without renames that replace nothing: a link, which never replaces either.
    bool linked = false;
    if (moved != 0 && errno == EINVAL && !replaceExisting) linked = (moved = ::link(fresh.c_str(), file.c_str())) == 0;
    if (moved != 0) code = errno == EEXIST ? kDestinationPresent : kDestinationFailed;
    if (moved != 0 || linked) ::unlink(fresh.c_str());
    return moved == 0;
}

bool HasProximity(short& code) {
    std::error_code error;
    if (fs::is_directory(LinguisticManager::ProximityFolder(), error)) return true;
    code = kNoProximity;
    return false;
}

}  // namespace

LinguisticManager::LinguisticManager() = default;
LinguisticManager::~LinguisticManager() = default;

fs::path LinguisticManager::DefaultDictionaryFolder() {
    return platform::shell::knownFolder(platform::shell::KnownFolder::RoamingAppData) / "Talvo" / "Linguistics" /
           "Dictionaries";
}

fs::path LinguisticManager::ProximityFolder() {
    return platform::shell::knownFolder(platform::shell::KnownFolder::CommonAppData) / "Talvo" / "Linguistics" /
           "Proximity";
}

bool LinguisticManager::MigrateCustomUD(const LM_FileSpec& source, const LM_FileSpec& destination,
                                        const std::string& language, short& code) {
    code = kDone;
    problems_.clear();
    if (source.IsEmpty() || destination.IsEmpty()) return false;
    if (!HasProximity(code)) return false;
    std::string cause;
    mode_t mode = 0600;
    auto dictionary = ReadOld(source.Path(), code, cause, mode);
    if (!dictionary) {
        problems_.push_back({source.Path(), code, cause});
        return false;
    }
    if (!dictionary->language.empty() && dictionary->language != language) {
        code = kOtherLanguage;
        return false;
    }
    dictionary->language = language;
    if (!LanguageReady(language, code)) return false;
    const fs::path& file = destination.Path();
    RemoveLeftovers(file.has_parent_path() ? file.parent_path() : fs::path("."));
    if (WriteNew(file, *dictionary, mode, false, code)) return true;
    problems_.push_back({destination.Path(), code, {}});
    return false;
}

bool LinguisticManager::MigrateUD(bool replaceExisting, short& code) {
    code = kDone;
    problems_.clear();
    if (!HasProximity(code)) return false;
    std::vector<fs::path> sources;
    const fs::path folder = DefaultDictionaryFolder();
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".udc") continue;
        // What is there but no file (a folder, a named pipe) is no dictionary; what cannot be
        // looked at is read, so that it is named with its cause.
        std::error_code kind;
        const bool regular = it->is_regular_file(kind);  // from the listing, unless a link
        if (!kind && !regular) continue;
        sources.push_back(it->path());
    }
    // A folder that is there but cannot be read is not taken for an empty one.
    if (error && error != std::errc::no_such_file_or_directory) {
        code = kSourceUnreadable;
        problems_.push_back({folder, code, error.message()});
        return false;
    }
    if (sources.empty()) {
        code = kSourceUnreadable;
        return true;
    }
    std::sort(sources.begin(), sources.end());
    RemoveLeftovers(folder);
    for (const fs::path& source : sources) {
        short result = kDone;
        std::string cause;
        mode_t mode = 0600;
        auto dictionary = ReadOld(source, result, cause, mode);
        if (dictionary) {
            if (dictionary->language.empty()) dictionary->language = kDefaultLanguage;
            fs::path destination = source;
            destination.replace_extension(".tud");
            if (LanguageReady(dictionary->language, result))
                WriteNew(destination, *dictionary, mode, replaceExisting, result);
        }
        if (result != kDone) {
            problems_.push_back({source, result, cause});
            if (code == kDone) code = result;
        }
    }
    return code == kDone;
}

LM_UniString LinguisticManager::GetLanguageName(const std::string& code, const std::string&) {
    if (const char16_t* name = NameOf(code)) return LM_UniString(name);
    std::u16string text;
    for (unsigned char c : code) text += char16_t(c);
    return LM_UniString(text);
}

}  // namespace sorrel
