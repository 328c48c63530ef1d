// The animation tool host line: construction, finding the host, language, the two folders and
// the per-generation answers. The tool-panel editing is in DorvBriselToolPanel.cpp.
#include "kitharbor/Products/DorvBrisel.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/Products/DorvHostProcess.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

namespace {

CDorvVersionNumber Version(int16_t major, int16_t minor, int16_t build) {
    CDorvVersionNumber version;
    version.Set(major, minor, build, u"");
    return version;
}

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    return !prefix.empty() && text.size() >= prefix.size() &&
           DorvLowerCase(text.substr(0, prefix.size())) == DorvLowerCase(prefix);
}

// Appends `name` and a backslash, creating the folder when asked and missing.
void AppendFolder(std::u16string& folder, const std::u16string& name, bool create) {
    folder += name;
    if (create && !FileOps::FileExists(folder.c_str()))
        FileOps::CreateDirectory(folder.c_str(), true);
    folder += u"\\";
}

// The language rule of version 11.5 (and of version 12 without installed languages).
std::u16string PreferredLanguage(const CDorvStringMap& values) {
    if (!ApplicationUILocale().empty())
        return ApplicationUILocale();
    std::u16string value;
    if (values.Lookup(u"defaultlocale", value) && !value.empty())
        return value;
    std::u16string language;
    CDorvOS::AppendAnsiChars(CDorvOS::GetUILanguage().c_str(), language);
    if (language.empty())
        return u"en_US";
    PRODUCT_DEBUG(u"The User perferred language code is " + language);
    return language;
}

}  // namespace

// ---- CDorvBrisel ----

CDorvBrisel::CDorvBrisel() = default;
CDorvBrisel::~CDorvBrisel() = default;

int32_t CDorvBrisel::SystemFolderKind() { return CDorvOS::GetOSVersion() == 3 ? 1 : 2; }

void CDorvBrisel::Initialize() {
    CDorvVersionNumber minimum, maximum;
    GetVersionRange(minimum, maximum);
    std::u16string path = FindRunningHostProgram(u"Brisel.exe", true);
    CDorvVersionNumber version;
    bool found = !path.empty() && CDorvOS::GetFileProductVersion(path, version) && version >= minimum &&
                 version < maximum;
    if (!found)
        found = FindHostThroughInstallKey(*this, path, version);
    if (found) {
        m_version = version;
        SetAppPath(path.substr(0, path.rfind(u'\\') + 1), u"");
    } else {
        m_version = minimum;
    }
}

bool CDorvBrisel::IsRunning() const {
    if (!m_targetName.empty())
        return CDorvProduct::IsRunning();
    CDorvVersionNumber minimum, maximum, version;
    GetVersionRange(minimum, maximum);
    const std::u16string path = FindRunningHostProgram(u"Brisel.exe", true);
    return !path.empty() && CDorvOS::GetFileProductVersion(path, version) && version >= minimum && version < maximum;
}

bool CDorvBrisel::IsProductPath(const std::u16string& path) const { return StartsWithNoCase(path, m_userConfigFolder); }

void CDorvBrisel::GetTokens(const std::u16string&, const std::u16string&, CDorvStringMap& tokens) {
    tokens.SetAt(u"brisel", m_userConfigFolder);
}

bool CDorvBrisel::IsBlockedExtension(const CDorvExtension* extension, std::u16string& message) const {
    if (CDorvProduct::IsBlockedExtension(extension, message))
        return true;
    if (extension == nullptr)
        return false;
    switch (extension->m_typeCode) {
    case 33:  // generator object
    case 24:  // lesson
    case 22:  // smart clip
    case 26:  // utility
        message = FormatResourceText(4168, {m_name, extension->m_type});
        return true;
    default:
        return false;
    }
}

bool CDorvBrisel::GetUserRootFolder(std::u16string& out, int32_t kind) const {
    std::u16string path;
    if (kind == 1 || kind == 2) {
        try {
            path = platform::shell::knownFolderText16(kind == 1 ? platform::shell::KnownFolder::RoamingAppData
                                                                : platform::shell::KnownFolder::LocalAppData)
                       .substr(0, 259);
        } catch (const std::exception&) {
            path.clear();
        }
    } else {
        const size_t slash = m_programFolder.rfind(u'\\');
        path = slash == std::u16string::npos ? std::u16string() : m_programFolder.substr(0, slash);
    }
    if (path.empty()) {
        out.clear();
        return false;
    }
    out = path + u"\\";
    return true;
}

void CDorvBrisel::BuildConfigurationFolder(std::u16string& folder, const std::u16string& company,
                                           const std::u16string& word, bool create, int32_t kind,
                                           bool withLanguage) const {
    std::u16string root;
    if (!GetUserRootFolder(root, kind)) {
        // Without its root the folder would be relative to the current folder.
        folder.clear();
        return;
    }
    folder = root.substr(0, root.rfind(u'\\') + 1);
    if (kind == 1 || kind == 2) {
        AppendFolder(folder, company, true);
        AppendFolder(folder, word, true);
    }
    if (withLanguage) {
        std::u16string language;
        GetLanguageCode(language);
        if (!language.empty())
            folder += language + u"\\";
    }
    AppendFolder(folder, kind == 3 ? u"First Run" : u"Configuration", create);
}

void CDorvBrisel::GetLegacyConfigurationFolder(std::u16string& folder, bool create, int32_t kind,
                                               bool withLanguage) const {
    BuildConfigurationFolder(folder, u"Dorvantis", m_productName, create, kind, withLanguage);
}

void CDorvBrisel::GetResourceConfigurationFolder(std::u16string& folder, int32_t textId, bool create, int32_t kind,
                                                 bool withLanguage) const {
    GetLegacyConfigurationFolder(folder, create, kind, withLanguage);
    if (folder.empty())
        return;
    AppendFolder(folder, LoadResourceText(textId), create);
}

// ---- version 9 ----

CDorvBrisel9::CDorvBrisel9() {
    AddConfigurationValues(GlobalTokens());
    m_productName = u"Brisel Nv3";
    CDorvBrisel9::SetDisplayName();
    std::u16string root;
    if (GetUserRootFolder(root, SystemFolderKind())) {
        if (!FileOps::FileExists(root.c_str()))
            FileOps::CreateDirectory(root.substr(0, root.size() - 1).c_str(), true);
        m_values[u"$userdatafolder"] = root.substr(0, root.size() - 1);
    }
}

void CDorvBrisel9::NotFound() {
    m_programFolder.clear();
    m_installedLanguages.clear();
    m_valid = false;
}

void CDorvBrisel9::SetAppPath(const std::u16string& folder, const std::u16string&) {
    m_programFolder = folder;
    std::u16string configuration;
    GetConfigurationFolder(configuration, true, SystemFolderKind(), true);
    m_userConfigFolder = configuration;
}

void CDorvBrisel9::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(9, 0, 0);
    maximum = Version(10, 0, 0);
}

void CDorvBrisel9::TranslatePath(std::u16string& path) const {
    if (CDorvString(path).FindNoCase(u"Configuration\\HelpBRM\\") < 0)
        return;
    const std::u16string from = u"helpbrm", to = u"WindowBRM";
    for (size_t at = DorvLowerCase(path).find(from); at != std::u16string::npos;
         at = DorvLowerCase(path).find(from, at + to.size()))
        path.replace(at, from.size(), to);
}

void CDorvBrisel9::GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) {
    if (GetProductInfo() == nullptr) {
        CDorvBrisel::GetTokens(filePath, folder, tokens);
        return;
    }
    CopyResolvedTokens(tokens);
}

bool CDorvBrisel9::IsIncompatibleExtension(const CDorvExtension* extension, std::u16string& message) const {
    if (extension == nullptr || extension->m_typeCode != 55)
        return false;
    message = FormatResourceText(4170, {m_name});
    return true;
}

void CDorvBrisel9::BuildAppDataFolder(const std::u16string& root, std::u16string& out) const {
    CDorvPath path(root);
    path.Append(u"Talvo");
    std::u16string name;
    GetAppDataFolderName(name);
    path.Append(name);
    out = path + u"\\";
}

void CDorvBrisel9::GetLanguageCode(std::u16string& out) const {
    out = u"en_us";
    const auto key =
        platform::registry::Key::open(platform::registry::Hive::CurrentUser, "Software\\Talvo\\Brisel 9\\Settings");
    if (!key)
        return;
    const auto value = key->getString("Language");
    if (value)
        out = value->substr(0, 259);
}

void CDorvBrisel9::GetConfigurationFolder(std::u16string& folder, bool create, int32_t kind, bool withLanguage) const {
    BuildConfigurationFolder(folder, u"Talvo", VersionFolderWord(), create, kind, withLanguage);
}

void CDorvBrisel9::Initialize() {
    if (GetProductInfo() != nullptr) {
        InitializeLanguage();
        if (!SetUpStorePaths() || !SetUpFlagPaths()) {
            m_programFolder.clear();
            return;
        }
    } else {
        CDorvBrisel::Initialize();
    }
    ReadNeedOperationNotification();
    ReadQuitSettings();
    ReadShowInstalledFiles();
    ReadNeedLockableExtension();
    ReadPreferredExtensionFolder();
    ReadHostNameForTmvr();
    ReadPluginConfigFile();
    ReadGlobalProductName();
    ReadBit();
    ReadProductVersion();
}

void CDorvBrisel9::InitializeLanguage() {
    std::u16string language;
    GetLanguageCode(language);
    m_values[u"$locale"] = language;
    PRODUCT_DEBUG(u"Language code for Brisel is " + language);
    // A folder the construction found missing leaves the product kept but not installed; a
    // host the source does not know drops it.
    if (m_programFolder.empty()) {
        if (!m_programFolderMissing)
            NotFound();
        return;
    }
    if (!FileOps::DirectoryExists(m_programFolder.c_str())) {
        m_programFolder.clear();
        return;
    }
    ResolveTokens(m_resolvedTokens);
    std::u16string value;
    if (!m_values.Lookup(u"$userbinfolder", value)) {
        m_userConfigFolder = m_programFolder;
        return;
    }
    const std::u16string raw = value;
    ResolveTokenValue(u"$userbinfolder", value);
    std::u16string list = value;
    ValidateFolderList({list, m_productName, u"$userbinfolder", raw});
    m_userConfigFolder = list;
    if (!m_userConfigFolder.empty())
        m_userConfigFolder.AddTrailingBackslash();
    PRODUCT_DEBUG(u"User bin folder for Brisel is " + m_userConfigFolder);
    if (m_userConfigFolder.empty()) {
        NotFound();
        return;
    }
    if (!IsSupportedInSuite())
        m_programFolder.clear();
}

void CDorvBrisel9::ReadProductVersion() {
    const auto found = m_values.find(u"productversion");
    if (found == m_values.end())
        return;
    std::u16string text = found->second;
    ResolveTokenValue(u"productversion", text);
    if (text.empty()) {
        m_userConfigFolder.clear();
        m_installedLanguages.clear();
        m_valid = false;
        return;
    }
    m_version.Parse(text.c_str());
}

void CDorvBrisel9::SetUpCreated(std::unique_ptr<CDorwProductInfoFromCorvane>& info, const std::u16string& folder,
                                bool twelve) {
    const std::u16string flag = ApplicationFolder() + u"\\Flag.useOld";
    if (FileOps::FileExists(flag.c_str()))
        return;
    m_version = twelve ? Version(12, 0, 0) : Version(11, 5, 0);
    if (!twelve) {
        std::u16string language;
        GetLanguageCode(language);
        PRODUCT_DEBUG(u"The present language code for Brisel Nv5 is " + language);
    }
    info = std::make_unique<CDorwProductInfoFromCorvane>(m_targetName, &m_configTokenNames, &m_values);
    std::u16string found;
    info->GetInstallFolderName(found);
    m_programFolder = found;
    PRODUCT_DEBUG(u"Application path is " + m_programFolder);
    if (m_programFolder.empty()) {
        NotFound();
        return;
    }
    m_values[u"$installfolder"] = m_programFolder;
    if (twelve) {
        info->GetInstalledLanguages(m_programFolder, m_installedLanguages);
        m_values[u"$installedlanguages"] = m_installedLanguages;
    }
    m_programFolder.AddTrailingBackslash();
    const bool exists =
        twelve ? FileOps::DirectoryExists(m_programFolder.c_str()) : CDorvOS::PathExists(m_programFolder);
    if (!exists) {
        PRODUCT_DEBUG(m_programFolder + u" does not exist");
        m_programFolder.clear();
        m_programFolderMissing = true;
        return;
    }
    const std::u16string configurationFolder = folder.empty() ? std::u16string(m_programFolder) : folder + u"\\";
    if (!info->ReadConfiguration(configurationFolder, m_configFilePath, false))
        SetConfigFileError(configurationFolder);
    if (twelve)
        processBlockExtensionList(configurationFolder);
}

// ---- the created versions ----

CDorvBrisel11_5::CDorvBrisel11_5(const std::u16string& folder) {
    SetTargetName(u"brisel-11.5");
    m_productName = u"Brisel";
    CDorvBrisel11_5::SetDisplayName();
    SetUpCreated(m_info, folder, false);
}

CDorvBrisel11_5::~CDorvBrisel11_5() = default;

void CDorvBrisel11_5::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(11, 5, 0);
    maximum = Version(11, 6, 0);
}

void CDorvBrisel11_5::GetLanguageCode(std::u16string& out) const { out = PreferredLanguage(m_values); }

std::u16string CDorvBrisel11_5::VersionFolderWord() const { return u"Brisel 11.5"; }

CDorvBrisel12::CDorvBrisel12(const std::u16string& folder) {
    SetTargetName(u"brisel-12.0");
    m_productName = u"Brisel";
    CDorvBrisel12::SetDisplayName();
    SetUpCreated(m_info, folder, true);
}

CDorvBrisel12::~CDorvBrisel12() = default;

void CDorvBrisel12::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(12, 0, 0);
    maximum = Version(12, 1, 0);
}

void CDorvBrisel12::GetLanguageCode(std::u16string& out) const {
    std::u16string languages;
    if (m_values.Lookup(u"$installedlanguages", languages) && !languages.empty()) {
        out = languages;
        return;
    }
    out = PreferredLanguage(m_values);
}

std::u16string CDorvBrisel12::VersionFolderWord() const { return u"Brisel 12"; }
