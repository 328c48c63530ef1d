// The web-page editor host line: construction, the two ways of finding the host, folders,
// tokens and the per-generation answers. The merge of configuration changes is in
// DorvQuillmereMerge.cpp.
#include "kitharbor/Products/DorvQuillmere.h"

#include "kitharbor/Products/DorvHostProcess.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionXMLParser.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

#include <algorithm>
#include <filesystem>
#include <new>

namespace {

std::string ToUtf8(const std::u16string& text) {
    try {
        return talvo::utf16_to_utf8(text);
    } catch (const std::exception&) {
        return {};
    }
}

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    return !prefix.empty() && text.size() >= prefix.size() &&
           DorvLowerCase(text.substr(0, prefix.size())) == DorvLowerCase(prefix);
}

bool ContainsNoCase(const std::u16string& text, const std::u16string& part) {
    return CDorvString(text).FindNoCase(part) >= 0;
}

std::vector<std::u16string> SplitTabs(const std::u16string& text) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (size_t tab = text.find(u'\t'); tab != std::u16string::npos; tab = text.find(u'\t', start)) {
        parts.push_back(text.substr(start, tab - start));
        start = tab + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::u16string WithoutLastCharacter(const CDorvPath& folder) {
    return folder.empty() ? std::u16string() : folder.substr(0, folder.size() - 1);
}

// Extensions that break hosts of version 8 and later, up to the version given.
struct KnownBadExtension {
    const char16_t* name;
    const char16_t* author;
    const char16_t* highest;
};
constexpr KnownBadExtension kKnownBad[] = {
    {u"Brisel Video", u"Dorvantis", u"1.0.0"},
    {u"OQRV7 Extensions", u"Tarnwell Online", u"1.0.0"},
    {u"Sondrel 3 with BriselPaper", u"Dorvantis, Inc.", u"1.0.0"},
    {u"Bookmarks Menu", u"Dorvantis", u"1.0.7"},
    {u"Check Page Structure", u"Dorvantis", u"1.1.0"},
};

CDorvVersionNumber Version(int16_t major, int16_t minor, int16_t build) {
    CDorvVersionNumber version;
    version.Set(major, minor, build, u"");
    return version;
}

}  // namespace

// ---- CDorvQuillmere ----

CDorvQuillmere::CDorvQuillmere() = default;
CDorvQuillmere::~CDorvQuillmere() = default;

void CDorvQuillmere::NotFound() {
    m_appFolder.clear();
    m_installedLanguages.clear();
}

bool CDorvQuillmere::FindRunningHost(const std::u16string& executable, const CDorvVersionNumber& minimum,
                                     const CDorvVersionNumber& maximum, std::u16string& path,
                                     CDorvVersionNumber& version) {
    path = FindRunningHostProgram(executable, false);
    if (path.empty())
        return false;
    return CDorvOS::GetFileProductVersion(path, version) && version >= minimum && version < maximum;
}

void CDorvQuillmere::Initialize() {
    CDorvVersionNumber minimum, maximum;
    GetVersionRange(minimum, maximum);
    std::u16string executable, alternate, path;
    GetExecutableName(executable);
    GetAlternateExecutableName(alternate);
    CDorvVersionNumber version;
    bool found = FindRunningHost(executable, minimum, maximum, path, version);
    if (!found && !alternate.empty())
        found = FindRunningHost(alternate, minimum, maximum, path, version);
    if (!found) {
        CDorvStringVector keys;
        GetInstallRegistryPaths(keys);
        for (const std::u16string& keyPath : keys) {
            const size_t slash = keyPath.rfind(u'\\');
            if (slash == std::u16string::npos)
                continue;
            const auto key = platform::registry::Key::open(platform::registry::Hive::LocalMachine,
                                                          ToUtf8(keyPath.substr(0, slash)));
            if (!key)
                continue;
            const auto value = key->getString(ToUtf8(keyPath.substr(slash + 1)));
            if (!value)
                continue;
            CDorvPath candidate(value->substr(0, 259));
            if (ContainsNoCase(candidate, u".exe")) {
                path = candidate;
                found = CDorvOS::GetFileProductVersion(path, version);
            } else {
                CDorvPath withExecutable(candidate);
                withExecutable.Append(executable);
                path = withExecutable;
                found = CDorvOS::GetFileProductVersion(path, version);
                if (!found && !alternate.empty()) {
                    CDorvPath withAlternate(candidate);
                    withAlternate.Append(alternate);
                    path = withAlternate;
                    found = CDorvOS::GetFileProductVersion(path, version);
                }
            }
            if (found)
                break;
        }
    }
    if (found) {
        m_version = version;
        const size_t slash = path.rfind(u'\\');
        SetAppPath(slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1), u"");
    } else {
        m_version = minimum;
    }
}

void CDorvQuillmere::SetAppPath(const std::u16string& folder, const std::u16string& userName) {
    m_userNamed = false;
    m_appFolder = folder;
    std::u16string configurationName;
    GetConfigurationFolderName(configurationName);
    m_machineConfigFolder = m_appFolder + configurationName + u"\\";
    if (SupportsMultiUser() && CDorvOS::IsWindowsNT()) {
        std::u16string shared;
        GetSharedProductDataFolder(shared);
        std::u16string user;
        if (userName.empty()) {
            int kind = 0;
            if (CDorvOS::GetAdminStatus(kind) && kind == 2) {
                m_userFolder = m_appFolder;
                m_userConfigFolder = shared;
            } else {
                GetCurrentUserDataFolder(user);
                m_userFolder = user;
                m_userConfigFolder = user;
            }
        } else {
            GetUserDataFolder(userName, user);
            m_userFolder = user;
            m_userConfigFolder = user;
            m_userNamed = true;
        }
        m_userConfigFolder.Append(configurationName);
        CDorvPath extensions(shared);
        extensions.Append(configurationName);
        extensions.Append(u"Extensions");
        m_sharedExtensionsFolder = extensions;
    } else {
        m_userConfigFolder = m_machineConfigFolder;
        m_userFolder = m_appFolder;
    }
    m_helpFolder = m_appFolder + u"Help\\";
}

bool CDorvQuillmere::IsRunning() const {
    if (!m_targetName.empty())
        return CDorvProduct::IsRunning();
    CDorvVersionNumber minimum, maximum, version;
    GetVersionRange(minimum, maximum);
    std::u16string executable, path;
    GetExecutableName(executable);
    return FindRunningHost(executable, minimum, maximum, path, version);
}

bool CDorvQuillmere::IsProductPath(const std::u16string& path) const {
    if (StartsWithNoCase(path, m_appFolder))
        return true;
    if (m_userFolder.empty())
        return false;
    if (StartsWithNoCase(path, m_userFolder))
        return true;
    CDorvStringVector profiles;
    CDorvOS::GetUserProfileFolders(profiles);
    CDorvPath current;
    if (!CDorvOS::GetUserProfileFolder(current))
        return false;
    for (const std::u16string& profile : profiles) {
        if (!StartsWithNoCase(path, profile))
            continue;
        const std::u16string mapped = current + path.substr(profile.size());
        for (const std::u16string& entry : SplitTabs(m_userFolder))
            if (StartsWithNoCase(mapped, entry))
                return true;
        return false;
    }
    return false;
}

bool CDorvQuillmere::CanRemoveFolder(const std::u16string& folder) const {
    if (!IsRunning())
        return true;
    if (ContainsNoCase(folder, u"\\jsextensions\\"))
        return false;
    if (ContainsNoCase(folder, u"\\objects\\") && DorvLowerCase(CDorvPath(folder).GetExtension()) == u"swc")
        return false;
    return true;
}

void CDorvQuillmere::ReloadExtensions() {
    // The program by its full path and the script as its one argument: a folder name with
    // blanks or shell characters can neither split the line nor name another program.
    std::u16string executable;
    GetExecutableName(executable);
    CDorvPath program(m_appFolder);
    program.Append(executable);
    try {
        platform::process::SpawnOptions options;
        options.detached = true;
        platform::process::spawn(platform::shell::toNativePath(program).string(),
                                 {"-zrjs=qm.reloadExtensions();"}, options);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: no path that names nothing
    } catch (const std::exception&) {
        // a program that cannot be started is not reported
    }
}

bool CDorvQuillmere::RequiresRestartForFile(const std::u16string& path, bool flag) const {
    return flag && !path.empty() && ContainsNoCase(path, u"jsextensions");
}

bool CDorvQuillmere::RequiresRestart(const CDorvExtension* extension, bool flag) const {
    if (extension == nullptr)
        return false;
    if (m_version <= Version(3, 0, 644) || !flag)
        return true;
    return extension->m_typeCode != 1 && extension->m_typeCode != 2;
}

void CDorvQuillmere::GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) {
    std::u16string configurationName;
    GetConfigurationFolderName(configurationName);
    std::u16string value = m_appFolder;
    if (SupportsMultiUser() && CDorvOS::IsWindowsNT() && ContainsNoCase(filePath, u"\\" + configurationName))
        value = folder.empty() ? std::u16string(m_userFolder) : folder;
    tokens.SetAt(u"quillmere", value);
    tokens.SetAt(u"pelmark", value);
}

bool CDorvQuillmere::IsBlockedExtension(const CDorvExtension* extension, std::u16string& message) const {
    if (CDorvProduct::IsBlockedExtension(extension, message))
        return true;
    if (extension == nullptr)
        return false;
    std::u16string author;
    extension->GetDisplayAuthor(author);
    bool blocked = false;
    if (m_version >= Version(8, 0, 0)) {
        for (const KnownBadExtension& bad : kKnownBad) {
            CDorvVersionNumber highest;
            highest.Parse(bad.highest);
            if (extension->GetExtensionName() == bad.name && author == bad.author &&
                extension->m_versionNumber <= highest)
                blocked = true;
        }
    }
    if (m_version >= Version(9, 0, 0) && author == u"Tarnwell Online")
        blocked = true;
    if (blocked)
        message = FormatResourceText(4178, {extension->GetExtensionName(), m_name});
    return blocked;
}

// ---- versions 6 to 8 ----

void CDorvQuillmere6::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(6, 0, 0);
    maximum = Version(7, 0, 0);
}

void CDorvQuillmere6::GetInstallRegistryPaths(CDorvStringVector& paths) const {
    paths.push_back(u"Software\\Dorvantis\\Quillmere\\6\\Installation\\InstallPath");
    paths.push_back(u"Software\\Dorvantis\\Quillmere 6 Beta 3\\Installation\\InstallPath");
}

void CDorvQuillmere7::SetAppPath(const std::u16string& folder, const std::u16string& userName) {
    CDorvQuillmere6::SetAppPath(folder, userName);
    int kind = 0;
    if (SupportsMultiUser() && CDorvOS::IsWindowsNT() && userName.empty() && CDorvOS::GetAdminStatus(kind) &&
        kind == 2) {
        std::u16string shared;
        GetSharedProductDataFolder(shared);
        m_userFolder = shared;
    }
}

void CDorvQuillmere7::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(7, 0, 0);
    maximum = Version(8, 0, 0);
}

void CDorvQuillmere7::GetInstallRegistryPaths(CDorvStringVector& paths) const {
    paths.push_back(u"Software\\Dorvantis\\Quillmere\\7\\Installation\\InstallPath");
    paths.push_back(u"Software\\Dorvantis\\Quillmere 2004\\7\\Installation\\InstallPath");
}

void CDorvQuillmere7::TranslatePath(std::u16string& path) const {
    std::u16string marked = path;
    for (size_t at = marked.find(u'\\'); at != std::u16string::npos; at = marked.find(u'\\', at + 2))
        marked.replace(at, 1, u"~!");
    if (!ContainsNoCase(marked, u"CONFIGURATION~!SOURCECONTROL"))
        return;
    auto replaceAll = [&path](const std::u16string& from, const std::u16string& to) {
        if (from.empty())
            return;
        for (size_t at = path.find(from); at != std::u16string::npos; at = path.find(from, at + to.size()))
            path.replace(at, from.size(), to);
    };
    std::u16string name;
    GetAppDataFolderName(name);
    replaceAll(name, u"Common");
    replaceAll(u"Configuration", ConfigurationYear());
}

void CDorvQuillmere8::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(8, 0, 0);
    maximum = Version(9, 0, 0);
}

void CDorvQuillmere8::GetInstallRegistryPaths(CDorvStringVector& paths) const {
    for (const char16_t* path :
         {u"Software\\Dorvantis\\Quillmere\\8\\Installation\\InstallPath", u"Software\\Dorvantis\\Quillmere\\8\\Installation\\Location",
          u"Software\\Dorvantis\\Quillmere 2005\\8\\Installation\\InstallPath",
          u"Software\\Dorvantis\\Quillmere 2005\\8\\Installation\\Location"})
        paths.push_back(path);
}

// ---- version 9 ----

CDorvQuillmere9::CDorvQuillmere9() {
    AddConfigurationValues(GlobalTokens());
    m_productName = u"Quillmere Nv3";
    if (CDorvOS::IsWindowsNT()) {
        CDorvPath shared, user;
        if (!CDorvOS::GetSharedDataFolder(shared))
            shared.clear();
        if (!CDorvOS::GetAppDataFolder(user))
            user.clear();
        m_values[u"$userdatafolder"] = WithoutLastCharacter(user);
        m_values[u"$shareddatafolder"] = WithoutLastCharacter(shared);
    }
}

void CDorvQuillmere9::NotFound() {
    CDorvQuillmere8::NotFound();
    m_found = false;
}

void CDorvQuillmere9::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(9, 0, 0);
    maximum = Version(10, 0, 0);
}

void CDorvQuillmere9::GetInstallRegistryPaths(CDorvStringVector& paths) const {
    for (const char16_t* path : {u"Software\\Talvo\\Quillmere\\9.0\\Installation\\InstallPath",
                                 u"Software\\Talvo\\Quillmere\\9\\Installation\\InstallPath",
                                 u"Software\\Talvo\\Quillmere\\Nv3\\Installation\\InstallPath"})
        paths.push_back(path);
}

void CDorvQuillmere9::BuildAppDataFolder(const std::u16string& root, std::u16string& out) const {
    CDorvPath path(root);
    path.Append(u"Talvo");
    std::u16string name;
    GetAppDataFolderName(name);
    path.Append(name);
    out = path + u"\\";
}

void CDorvQuillmere9::GetLanguageCode(std::u16string& out) const { out = QuillmereDefaultLocale(&m_values); }

void CDorvQuillmere9::Initialize() {
    if (GetProductInfo() != nullptr) {
        SetUpFromProductInfo();
        SetUpStorePaths();
        SetUpFlagPaths();
    } else {
        CDorvQuillmere8::Initialize();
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

void CDorvQuillmere9::ReadProductVersion() {
    const auto found = m_values.find(u"productversion");
    if (found == m_values.end())
        return;
    std::u16string text = found->second;
    ResolveTokenValue(u"productversion", text);
    if (text.empty()) {
        NotFound();
        return;
    }
    m_version.Parse(text.c_str());
}

void CDorvQuillmere9::SetUpFromProductInfo() {
    std::u16string language;
    GetLanguageCode(language);
    m_values[u"$locale"] = language;
    PRODUCT_DEBUG(u"Language code for Quillmere is " + language);
    // A folder the construction found missing leaves the product kept but not installed; a
    // host the source does not know drops it.
    if (m_appFolder.empty()) {
        if (!m_appFolderMissing)
            NotFound();
        return;
    }
    if (!FileOps::DirectoryExists(m_appFolder.c_str()))
        m_appFolder.clear();
    ResolveTokens(m_resolvedTokens);

    // A folder-valued key: resolved, checked as a folder list, with a trailing backslash.
    auto readFolder = [this](const char16_t* key, CDorvPath& target) {
        std::u16string value;
        if (!m_values.Lookup(key, value))
            return;
        ResolveTokenValue(key, value);
        std::u16string list = value;
        ValidateFolderList({list, m_name, key, value});
        target = list;
        if (!target.empty())
            target.AddTrailingBackslash();
    };
    readFolder(u"$sharedextensionfolder", m_sharedExtensionsFolder);
    PRODUCT_DEBUG(u"Shared extension folder for Quillmere is " + m_sharedExtensionsFolder);
    if (m_sharedExtensionsFolder.empty()) {
        NotFound();
        return;
    }
    m_userFolder = m_appFolder;
    readFolder(u"$userbinfolder", m_userFolder);
    PRODUCT_DEBUG(u"User bin folder for Quillmere is " + m_userFolder);
    if (m_userFolder.empty()) {
        NotFound();
        return;
    }
    std::u16string configurationName;
    GetConfigurationFolderName(configurationName);
    m_machineConfigFolder = m_appFolder + configurationName;
    PRODUCT_DEBUG(u"App configuration folder for Quillmere is " + m_machineConfigFolder);
    if (m_machineConfigFolder.empty()) {
        NotFound();
        return;
    }
    m_machineConfigFolder.AddTrailingBackslash();
    m_helpFolder = m_appFolder + u"Help\\";
    if (!IsSupportedInSuite())
        m_appFolder.clear();
}

void CDorvQuillmere9::GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) {
    if (GetProductInfo() == nullptr) {
        CDorvQuillmere8::GetTokens(filePath, folder, tokens);
        return;
    }
    CopyResolvedTokens(tokens);
    std::u16string configurationName;
    GetConfigurationFolderName(configurationName);
    std::u16string name = u"$quillmere";
    if (SupportsMultiUser() && CDorvOS::IsWindowsNT() &&
        (ContainsNoCase(filePath, u"$quillmere\\" + configurationName) ||
         ContainsNoCase(filePath, u"$pelmark\\" + configurationName)))
        name = u"$quillmere\\" + configurationName;
    name = DorvLowerCase(name);
    std::u16string value;
    m_values.Lookup(name, value);
    ResolveTokenValue(name, value);
    tokens.SetAt(u"quillmere", value);
    tokens.SetAt(u"pelmark", value);
}

// ---- the created versions ----

// The construction both created versions share; `twelve` picks version 12's tests and steps.
void CDorvQuillmere9::SetUpCreated(std::unique_ptr<CDorwProductInfoFromCorvane>& info, const std::u16string& folder,
                                   bool twelve) {
    const std::u16string flag = ApplicationFolder() + u"\\Flag.useOld";
    if (twelve ? FileOps::FileExists(flag.c_str()) : CDorvOS::FileExists(flag))
        return;
    m_version = twelve ? Version(12, 0, 0) : Version(11, 5, 0);
    info = std::make_unique<CDorwProductInfoFromCorvane>(m_targetName, &m_configTokenNames, &m_values);
    std::u16string found;
    info->GetInstallFolderName(found);
    m_appFolder = found;
    PRODUCT_DEBUG(u"Application path is " + m_appFolder);
    if (m_appFolder.empty()) {
        NotFound();
        return;
    }
    m_values[u"$installfolder"] = m_appFolder;
    if (twelve) {
        info->GetInstalledLanguages(m_appFolder, m_installedLanguages);
        m_values[u"$installedlanguages"] = m_installedLanguages;
    }
    m_appFolder.AddTrailingBackslash();
    const bool exists = twelve ? FileOps::DirectoryExists(m_appFolder.c_str()) : CDorvOS::PathExists(m_appFolder);
    if (!exists) {
        PRODUCT_DEBUG(m_appFolder + u" does not exist");
        m_appFolder.clear();
        m_appFolderMissing = true;
        return;
    }
    const std::u16string configurationFolder = folder.empty() ? std::u16string(m_appFolder) : folder + u"\\";
    if (!info->ReadConfiguration(configurationFolder, m_configFilePath, false))
        SetConfigFileError(configurationFolder);
    if (twelve)
        processBlockExtensionList(configurationFolder);
}

CDorvQuillmere11_5::CDorvQuillmere11_5(const std::u16string& folder) {
    SetTargetName(u"quillmere-11.5");
    m_productName = u"Quillmere";
    SetName(u"Quillmere Nv5.5");
    SetUpCreated(m_info, folder, false);
}

CDorvQuillmere11_5::~CDorvQuillmere11_5() = default;

void CDorvQuillmere11_5::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(11, 5, 0);
    maximum = Version(11, 6, 0);
}

void CDorvQuillmere11_5::GetInstallRegistryPaths(CDorvStringVector& paths) const {
    paths.push_back(u"Software\\Talvo\\Quillmere\\11.5\\Installation\\InstallPath");
}

void CDorvQuillmere11_5::BuildAppDataFolder(const std::u16string& root, std::u16string& out) const {
    CDorvQuillmere9::BuildAppDataFolder(root, out);
    out += u"en_US\\";
}

CDorvQuillmere12::CDorvQuillmere12(const std::u16string& folder) {
    SetTargetName(u"quillmere-12.0");
    m_productName = u"Quillmere";
    SetName(u"Quillmere Nv6");
    SetUpCreated(m_info, folder, true);
}

CDorvQuillmere12::~CDorvQuillmere12() = default;

void CDorvQuillmere12::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(12, 0, 0);
    maximum = Version(12, 1, 0);
}

void CDorvQuillmere12::GetInstallRegistryPaths(CDorvStringVector& paths) const {
    paths.push_back(u"Software\\Talvo\\Quillmere\\12\\Installation\\InstallPath");
}

void CDorvQuillmere12::BuildAppDataFolder(const std::u16string& root, std::u16string& out) const {
    CDorvQuillmere9::BuildAppDataFolder(root, out);
    out += u"en_US\\";
}

void CDorvQuillmere12::GetLanguageCode(std::u16string& out) const {
    std::u16string languages;
    if (m_values.Lookup(u"$installedlanguages", languages) && !languages.empty()) {
        out = languages;
        return;
    }
    CDorvQuillmere9::GetLanguageCode(out);
}
