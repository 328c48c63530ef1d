#include "outside/talvo_linguistic/LinguisticManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// Reads an old dictionary; the code says why when it cannot.
std::optional<UserDictionary> ReadOld(const fs::path& file, short& code) {
    struct stat info;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd >= 0) ::close(fd);
        code = kSourceUnreadable;
        return std::nullopt;
    }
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

// Writes a new dictionary; never over an existing file unless asked to.
bool WriteNew(const fs::path& file, const UserDictionary& dictionary, bool replaceExisting, short& code) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (replaceExisting ? O_TRUNC : O_EXCL);
    const int fd = ::open(file.c_str(), flags, 0644);
    if (fd < 0) {
        code = errno == EEXIST ? kDestinationPresent : kDestinationFailed;
        return false;
    }
    const std::string bytes = WriteNewDictionary(dictionary);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    const bool ok = ::close(fd) == 0 && done == bytes.size();
    if (!ok) {
        ::unlink(file.c_str());
        code = kDestinationFailed;
    }
    return ok;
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
    if (source.IsEmpty() || destination.IsEmpty()) return false;
    if (!HasProximity(code)) return false;
    auto dictionary = ReadOld(source.Path(), code);
    if (!dictionary) return false;
    if (!dictionary->language.empty() && dictionary->language != language) {
        code = kOtherLanguage;
        return false;
    }
    dictionary->language = language;
    if (!LanguageReady(language, code)) return false;
    return WriteNew(destination.Path(), *dictionary, false, code);
}

bool LinguisticManager::MigrateUD(bool replaceExisting, short& code) {
    code = kDone;
    if (!HasProximity(code)) return false;
    std::vector<fs::path> sources;
    std::error_code error;
    for (fs::directory_iterator it(DefaultDictionaryFolder(), error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".udc") sources.push_back(it->path());
    if (sources.empty()) {
        code = kSourceUnreadable;
        return true;
    }
    std::sort(sources.begin(), sources.end());
    for (const fs::path& source : sources) {
        short result = kDone;
        auto dictionary = ReadOld(source, result);
        if (dictionary) {
            if (dictionary->language.empty()) dictionary->language = kDefaultLanguage;
            fs::path destination = source;
            destination.replace_extension(".tud");
            if (LanguageReady(dictionary->language, result)) WriteNew(destination, *dictionary, replaceExisting, result);
        }
        if (result != kDone && code == kDone) code = result;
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
