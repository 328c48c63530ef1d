#include "wirrow/UserIdentity.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "wirrow/Crypto.h"
#include "wirrow/Unicode.h"
#include "wirrow/UserFolders.h"

namespace talvo::wirrow {
namespace {

// Creates one level of the data folder when it is missing, closed to other users because the
// folder holds the settings file with the user's keys.
void ensureFolder(const std::filesystem::path& folder) {
    if (std::filesystem::create_directory(folder))  // throws filesystem_error on failure
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
}

}  // namespace

std::string newRandomId() { return randomHexId(); }

std::string readIacValue(const std::string& name) {
    using platform::registry::Hive;
    using platform::registry::Key;
    auto key = Key::open(Hive::CurrentUser, kIacKey);
    if (!key) key = Key::create(Hive::CurrentUser, kIacKey);
    if (!key) return {};
    auto value = key->query(name);
    if (!value) {
        std::string id = newRandomId();
        key->setString(name, toUtf16(id));
        return id;
    }
    // The value's type is not examined: its bytes are read as UTF-16 text.
    std::u16string text = platform::registry::decodeUtf16String(value->data);
    if (text.size() > 40) text.resize(40);
    return toUtf8(text);
}

std::string iacKeyProblem() {
    using platform::registry::Hive;
    using platform::registry::Key;
    std::string problem;
    if (Key::open(Hive::CurrentUser, kIacKey) || Key::create(Hive::CurrentUser, kIacKey, &problem)) return {};
    return problem.empty() ? std::string("the key cannot be made") : problem;
}

std::string userId() { return readIacValue("UserID"); }
std::string md5Id() { return readIacValue("MD5ID"); }
std::string md5Hex(const std::string& text) { return md5HexText(text); }

void dataFolder(std::filesystem::path& path) {
    const std::filesystem::path appData = userFolder(UserFolder::RoamingAppData);
    if (appData.empty()) return;
    // Unlike its Windows counterpart, the user's configuration folder may not exist yet: its
    // missing levels are made closed to other users, as a configuration folder is (the key store
    // beside the data folder keeps to folders no other user may change, whatever the umask).
    std::vector<std::filesystem::path> missing;
    std::error_code ec;
    for (auto level = appData; !std::filesystem::exists(level, ec) && level != level.parent_path();
         level = level.parent_path())
        missing.push_back(level);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) ensureFolder(*it);
    std::filesystem::path folder = appData / "Talvo";
    ensureFolder(folder);
    folder /= "Wirrow";
    ensureFolder(folder);
    path = folder;
}

void iniFilePath(std::filesystem::path& path, const std::string& baseName) {
    dataFolder(path);
    path /= std::filesystem::path(baseName + ".ini");
}

void xmlFilePath(std::filesystem::path& path, const std::string& baseName) {
    dataFolder(path);
    path /= std::filesystem::path(baseName + ".xml");
}

void launchFilePath(std::filesystem::path& path) {
    dataFolder(path);
    path /= "launch.wirrow";
}

std::string defaultServerPath() {
    const std::filesystem::path programFiles = userFolder(UserFolder::CommonProgramFiles);
    if (programFiles.empty()) return {};
    const auto program = programFiles / "Talvo" / "Wirrow" / "Wirrow.exe";
    std::error_code ec;
    return std::filesystem::exists(program, ec) ? program.string() : std::string();
}

std::string programPathFromCommandLine(const std::string& commandLine) {
    const auto words = platform::process::splitCommandLine(commandLine);
    if (words.empty() || words.front().empty()) return {};
    std::error_code ec;
    return std::filesystem::exists(words.front(), ec) ? words.front() : std::string();
}

std::string userLocale() {
    // The user's default locale as the C library names it ("en_US.UTF-8", "de_DE@euro").
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        if (const char* v = std::getenv(variable); v && *v) {
            name = v;
            break;
        }
    }
    const size_t cut = name.find_first_of(".@");
    if (cut != std::string::npos) name.resize(cut);
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::string language = name.substr(0, name.find('_'));
    if (language.size() > 8) language.resize(8);
    std::string text = language;
    if (const size_t us = name.find('_'); us != std::string::npos && us + 1 < name.size())
        text += "_" + name.substr(us + 1);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace talvo::wirrow
