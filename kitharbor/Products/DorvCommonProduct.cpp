// The generic host product. Everything it knows comes from its application path and the
// variables of its product-configuration file; a bad value leaves it invalid or records an
// error text, never a failure of the scan.
#include "kitharbor/Products/DorvCommonProduct.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/zrfc/DorvOS.h"

CDorvCommonProduct::CDorvCommonProduct(const std::u16string& targetName, const std::u16string& configFolder) {
    m_targetName = targetName;
    AddConfigurationValues(GlobalTokens());
    m_reader = std::make_unique<CDorwProductInfoFromCorvane>(targetName, &m_configTokenNames, &m_values);
    std::u16string folder;
    m_reader->GetInstallFolderName(folder, m_executableName);
    m_appFolder = folder.empty() ? configFolder : folder;
    PRODUCT_DEBUG(u"Application path is " + m_appFolder);
    if (m_appFolder.empty()) {
        m_installedLanguages.clear();
        m_found = false;
        return;
    }
    m_values[u"$installfolder"] = m_appFolder;
    m_values[u"binaryname"] = m_executableName;
    m_reader->GetInstalledLanguages(m_appFolder, m_installedLanguages);
    m_values[u"$installedlanguages"] = m_installedLanguages;
    m_appFolder += u"\\";
    if (!FileOps::DirectoryExists(m_appFolder.c_str())) {
        PRODUCT_DEBUG(m_appFolder + u" does not exist");
        m_appFolder.clear();
        return;
    }
    const std::u16string configurationFolder = configFolder.empty() ? std::u16string(m_appFolder) : configFolder + u"\\";
    if (!m_reader->ReadConfiguration(configurationFolder, m_configFilePath, false))
        SetConfigFileError(configurationFolder);
    processBlockExtensionList(configurationFolder);
}

CDorvCommonProduct::~CDorvCommonProduct() = default;

void CDorvCommonProduct::Initialize() {
    DetectProduct();
    ReadNeedOperationNotification();
    ReadQuitSettings();
    ReadShowInstalledFiles();
    ReadNeedLockableExtension();
    ReadPreferredExtensionFolder();
    ReadHostNameForTmvr();
    ReadPluginConfigFile();
    ReadGlobalProductName();
    ReadBit();
}

void CDorvCommonProduct::Fail() {
    m_appFolder.clear();
    m_installedLanguages.clear();
    m_found = false;
}

void CDorvCommonProduct::DetectProduct() {
    if (m_appFolder.empty()) {
        m_installedLanguages.clear();
        m_found = false;
        return;
    }
    if (!FileOps::DirectoryExists(m_appFolder.c_str())) {
        m_appFolder.clear();
        return;
    }
    SetDataFolderTokens();
    if (!ReadProductName() || !ReadDisplayName() || !ReadProductVersion()) {
        Fail();
        return;
    }
    SetLocaleToken();
    ReadIconPath();
    ReadFamilyName();
    CheckExecutableName();
    SetUpStorePaths();
    SetUpFlagPaths();
    if (!ResolveConfigurationTokens()) {
        Fail();
        return;
    }
    if (!IsSupportedInSuite())
        m_appFolder.clear();
}

void CDorvCommonProduct::SetDataFolderTokens() {
    const auto withoutBackslash = [](const CDorvPath& folder) {
        return folder.empty() ? std::u16string() : folder.substr(0, folder.size() - 1);
    };
    CDorvPath user, shared;
    if (!CDorvOS::GetAppDataFolder(user))
        user.clear();
    if (!CDorvOS::GetSharedDataFolder(shared))
        shared.clear();
    m_values[u"$userdatafolder"] = withoutBackslash(user);
    m_values[u"$shareddatafolder"] = withoutBackslash(shared);
}

bool CDorvCommonProduct::ReadProductName() {
    if (const auto found = m_values.find(u"productname"); found != m_values.end()) {
        m_productName = found->second;
        ResolveTokenValue(u"productname", m_productName);
    }
    PRODUCT_DEBUG(u"Product Name for " + m_targetName + u" is " + m_productName);
    if (!m_productName.empty() && m_productName.find(u'$') == std::u16string::npos)
        return true;
    Fail();
    return false;
}

bool CDorvCommonProduct::ReadProductVersion() {
    std::u16string text;
    if (const auto found = m_values.find(u"productversion"); found != m_values.end()) {
        text = found->second;
        ResolveTokenValue(u"productversion", text);
    }
    PRODUCT_DEBUG(u"Product version for" + m_name + u" is " + text);
    if (!text.empty() && text.find(u'$') == std::u16string::npos) {
        m_version.Parse(text.c_str());
        return true;
    }
    Fail();
    return false;
}

bool CDorvCommonProduct::SetLocaleToken() {
    std::u16string code;
    GetLanguageCode(code);
    m_values[u"$locale"] = code;
    PRODUCT_DEBUG(u"Language code for " + m_name + u" is " + code);
    return true;
}

bool CDorvCommonProduct::ReadIconPath() {
    if (const auto found = m_values.find(u"iconpath"); found != m_values.end())
        m_iconPath = found->second;
    if (!m_iconPath.empty()) {
        m_iconPath = m_appFolder + m_iconPath;
        for (char16_t& c : m_iconPath)
            if (c == u'/')
                c = u'\\';
        PRODUCT_DEBUG(u"Icon Path for " + m_name + u" is " + m_iconPath);
    } else {
        m_iconPath = u"NoDefined";
        PRODUCT_DEBUG(u"Icon Path for " + m_name + u" is not defined.");
    }
    return true;
}

bool CDorvCommonProduct::ReadFamilyName() {
    if (const auto found = m_values.find(u"familyname"); found != m_values.end()) {
        m_familyName = found->second;
        ResolveTokenValue(u"familyname", m_familyName);
    }
    PRODUCT_DEBUG(u"Product Family Name for " + m_targetName + u" is " + m_familyName);
    return true;
}

bool CDorvCommonProduct::CheckExecutableName() {
    if (const auto found = m_values.find(u"binaryname"); found != m_values.end())
        m_executableName = found->second;
    if (m_executableName.empty()) {
        PRODUCT_DEBUG(u"Executable file name for " + m_name + u" is not defined.");
        return true;
    }
    CDorvPath name(m_executableName);
    name.NormalizeSeparators();
    name.SetExtension(u"exe");
    m_executableName = name;
    CDorvPath full(m_appFolder);
    full.Append(m_executableName);
    if (!FileOps::FileExists(full.c_str())) {
        m_executableName.clear();
        PRODUCT_DEBUG(u"Executable file name for " + m_name + u": " + full + u" is not defined.");
    }
    return true;
}

bool CDorvCommonProduct::ResolveConfigurationTokens() {
    for (const auto& [name, value] : m_values) {
        if (name.empty() || name[0] != u'$')
            continue;
        std::u16string copy = value;
        const std::u16string bare = name.substr(1);
        if (!ResolveTokenValue(name, copy)) {
            PRODUCT_DEBUG(u"Token " + bare + u" has unresolved value, contains $,the invalid value is " + copy);
            SetErrorText(FormatResourceText(4185, {m_name, bare, copy}));
            return false;
        }
        m_resolvedTokens[bare] = copy;
    }
    return true;
}

void CDorvCommonProduct::GetLanguageCode(std::u16string& out) const {
    if (const auto found = m_values.find(u"$installedlanguages"); found != m_values.end() && !found->second.empty()) {
        out = found->second;
        return;
    }
    if (!InterfaceLocale().empty()) {
        out = InterfaceLocale();
        return;
    }
    if (const auto found = m_values.find(u"defaultlocale"); found != m_values.end() && !found->second.empty()) {
        out = found->second;
        return;
    }
    const std::string ui = CDorvOS::GetUILanguage();
    if (!ui.empty()) {
        out = ProductWideText(ui);
        PRODUCT_DEBUG(u"The User perferred language code is " + out);
        return;
    }
    out = u"en_US";
    PRODUCT_DEBUG(std::u16string(u"No valid preferred lanuage code found,use default as en_US"));
}

void CDorvCommonProduct::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    if (m_version.IsEmpty()) {
        minimum.Set(0, 0, 0, u"");
        maximum.Set(0, 0, 0, u"");
        return;
    }
    minimum.Set(m_version.major, m_version.minor, m_version.build, u"");
    if (m_version.minor < 6)
        maximum.Set(m_version.major, static_cast<int16_t>(m_version.minor + 5), 0, u"");
    else
        maximum.Set(static_cast<int16_t>(m_version.major + 1), 0, 0, u"");
}

bool CDorvCommonProduct::IsProductPath(const std::u16string& path) const {
    return !m_appFolder.empty() && path.size() >= m_appFolder.size() &&
           DorvLowerCase(path.substr(0, m_appFolder.size())) == DorvLowerCase(m_appFolder);
}

bool CDorvCommonProduct::RequiresRestartForFile(const std::u16string& path, bool flag) const {
    return flag && !path.empty() && CDorvString(path).FindNoCase(u"JSExtensions") >= 0;
}

bool CDorvCommonProduct::RequiresRestart(const CDorvExtension* extension, bool) const {
    return !(extension && extension->m_typeCode == 1);
}

namespace {

// The first running process whose path holds the executable name (without letter case).
struct ProcessSearch {
    std::u16string name;
    std::u16string path;
};

bool FindProcessByExecutable(uint32_t, uint16_t, const char16_t* path, void* context) {
    auto* search = static_cast<ProcessSearch*>(context);
    search->path.clear();
    if (path && CDorvString(path).FindNoCase(search->name) >= 0) {
        search->path = path;
        return false;
    }
    return true;
}

}  // namespace

bool CDorvCommonProduct::IsRunning() const {
    if (!m_targetName.empty())
        return CDorvProduct::IsRunning();
    if (m_executableName.empty())
        return false;
    CDorvVersionNumber minimum, maximum;
    GetVersionRange(minimum, maximum);
    ProcessSearch search{m_executableName, {}};
    CDorvOS::EnumerateProcesses(&FindProcessByExecutable, &search);
    if (search.path.empty())
        return false;
    if (!(minimum < maximum))
        return true;
    CDorvVersionNumber version;
    return CDorvOS::GetFileProductVersion(search.path, version) && version >= minimum && version < maximum;
}
