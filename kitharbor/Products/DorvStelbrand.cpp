// The web-graphics editor host line: construction, finding the host, language, folders and the
// per-generation answers.
#include "kitharbor/Products/DorvStelbrand.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/Products/DorvHostProcess.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/Unicode.h"

namespace {

CDorvVersionNumber Version(int16_t major, int16_t minor, int16_t build) {
    CDorvVersionNumber version;
    version.Set(major, minor, build, u"");
    return version;
}

// Used to drop the trailing backslash: "C:\Data\" becomes "C:\Data". The empty case is tested
// first because size() - 1 would wrap around to a huge length.
std::u16string WithoutLastCharacter(const CDorvPath& folder) {
    return folder.empty() ? std::u16string() : folder.substr(0, folder.size() - 1);
}

// Every language but the two Chinese ones is named by its first two letters.
std::u16string TwoLetterUnlessChinese(const std::u16string& code) {
    // Only the comparison ignores case; the code is returned in its own spelling. "en_US" gives
    // "en", while "zh_CN" stays "zh_CN".
    const std::u16string lower = DorvLowerCase(code);
    if (lower == u"zh_cn" || lower == u"zh_tw")
        return code;
    return code.substr(0, 2);
}

}  // namespace

// ---- CDorvStelbrand ----

CDorvStelbrand::CDorvStelbrand() = default;
CDorvStelbrand::~CDorvStelbrand() = default;

// A running program counts only if its version lies in the range, with the minimum included and
// the maximum excluded. When another generation is running, the search goes on through the install
// key.
void CDorvStelbrand::Initialize() {
    CDorvVersionNumber minimum, maximum;
    GetVersionRange(minimum, maximum);
    std::u16string executable;
    GetExecutableName(executable);
    std::u16string path = FindRunningHostProgram(executable, false);
    CDorvVersionNumber version;
    bool found = !path.empty() && CDorvOS::GetFileProductVersion(path, version) && version >= minimum &&
                 version < maximum;
    if (!found)
        found = FindHostThroughInstallKey(*this, path, version);
    if (found) {
        m_version = version;
        // Keeps everything up to and including the last backslash, which IsProductPath relies on.
        // A path without a backslash gives an empty folder, and so a product that is not
        // installed.
        SetAppPath(path.substr(0, path.rfind(u'\\') + 1), u"");
    } else {
        // Without a host the version is still set, so GetVersion answers with the lowest version
        // of this generation; the empty application folder is what marks it as not installed.
        m_version = minimum;
    }
}

bool CDorvStelbrand::IsRunning() const {
    if (!m_targetName.empty() && CDorvProduct::IsRunning())
        return true;
    CDorvVersionNumber minimum, maximum, version;
    GetVersionRange(minimum, maximum);
    std::u16string executable;
    GetExecutableName(executable);
    // The name of the program is the same for the generations, so the version has to decide: a
    // running 12.0 must not make the 11.1 product look as if it were running.
    const std::u16string path = FindRunningHostProgram(executable, false);
    return !path.empty() && CDorvOS::GetFileProductVersion(path, version) && version >= minimum && version < maximum;
}

// A prefix test without case. Because the stored folder ends in a backslash, "C:\App\x.js" belongs
// to "C:\App\" while "C:\App2\x.js" does not.
bool CDorvStelbrand::IsProductPath(const std::u16string& path) const {
    return !m_appFolder.empty() && path.size() >= m_appFolder.size() &&
           DorvLowerCase(path.substr(0, m_appFolder.size())) == DorvLowerCase(m_appFolder);
}

bool CDorvStelbrand::RequiresRestartForFile(const std::u16string& path, bool flag) const {
    return flag && !path.empty() && CDorvString(path).FindNoCase(u"JSExtensions") >= 0;
}

bool CDorvStelbrand::RequiresRestart(const CDorvExtension* extension, bool) const {
    // Type code 1 is the only one that needs no restart; a missing extension is answered with a
    // restart to be on the cautious side.
    return extension == nullptr || extension->m_typeCode != 1;
}

void CDorvStelbrand::GetTokens(const std::u16string&, const std::u16string&, CDorvStringMap& tokens) {
    tokens.SetAt(u"stelbrand", m_appFolder);
}

// ---- version 9 ----

CDorvStelbrand9::CDorvStelbrand9() {
    // The values are filled here, in the base constructor, so they are ready when a derived
    // constructor hands m_values to its product-information source.
    AddConfigurationValues(GlobalTokens());
    m_productName = u"Stelbrand Nv3";
    m_executableName = u"Stelbrand.exe";
    if (CDorvOS::IsWindowsNT()) {
        // A folder that cannot be determined is stored as an empty value, so both keys exist on
        // this platform. The values carry no trailing backslash.
        CDorvPath shared, user;
        if (!CDorvOS::GetSharedDataFolder(shared))
            shared.clear();
        if (!CDorvOS::GetAppDataFolder(user))
            user.clear();
        m_values[u"$userdatafolder"] = WithoutLastCharacter(user);
        m_values[u"$shareddatafolder"] = WithoutLastCharacter(shared);
    }
}

// Stronger than an empty application folder alone: the product is then not only not installed but
// also invalid. The version is left as it is.
void CDorvStelbrand9::NotFound() {
    m_appFolder.clear();
    m_installedLanguages.clear();
    m_valid = false;
}

void CDorvStelbrand9::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(9, 0, 0);
    maximum = Version(10, 0, 0);
}

bool CDorvStelbrand9::ExecutableExists(const std::u16string& path) const { return FileOps::FileExists(path.c_str()); }

void CDorvStelbrand9::DetectExecutable(const std::u16string& folder) {
    // The name is appended directly, so the folder must already end in a backslash.
    if (ExecutableExists(folder + u"Stelbrand.exe"))
        m_executableName = u"Stelbrand.exe";
}

void CDorvStelbrand9::TranslatePath(std::u16string& path) const {
    const std::u16string marker = u"\\settings\\";
    std::u16string replacement;
    GetConfigurationFolderName(replacement);
    replacement = u"\\" + replacement + u"\\";
    // Found without case in the text as it is now; the replacement never holds the marker.
    for (size_t at = DorvLowerCase(path).find(marker); at != std::u16string::npos;
         at = DorvLowerCase(path).find(marker, at + replacement.size()))
        path.replace(at, marker.size(), replacement);
}

void CDorvStelbrand9::GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) {
    // Without a source no tokens were resolved, so only the base's single token for the
    // application folder is given.
    if (GetProductInfo() == nullptr) {
        CDorvStelbrand::GetTokens(filePath, folder, tokens);
        return;
    }
    CopyResolvedTokens(tokens);
}

void CDorvStelbrand9::BuildAppDataFolder(const std::u16string& root, std::u16string& out) const {
    CDorvPath path(root);
    path.Append(u"Talvo");
    std::u16string name;
    GetAppDataFolderName(name);
    path.Append(name);
    out = path + u"\\";
}

void CDorvStelbrand9::GetLanguageCode(std::u16string& out) const {
    if (!ApplicationUILocale().empty()) {
        out = TwoLetterUnlessChinese(ApplicationUILocale());
        return;
    }
    std::u16string value;
    // The configured value is not shortened: "en_US" stays "en_US" here, while the same text as
    // start-up locale gives "en".
    if (m_values.Lookup(u"defaultlocale", value) && !value.empty()) {
        out = value;
        return;
    }
    std::u16string language;
    CDorvOS::AppendAnsiChars(CDorvOS::GetUILanguage().c_str(), language);
    out = TwoLetterUnlessChinese(language);
}

void CDorvStelbrand9::Initialize() {
    // A product without a source stops here and keeps its empty application folder, yet stays
    // valid.
    if (GetProductInfo() == nullptr)
        return;
    // Must come first: it stores "$locale" and resolves the tokens, and ReadProductVersion at the
    // end resolves its text.
    InitializeLanguage();
    SetUpStorePaths();
    SetUpFlagPaths();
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

void CDorvStelbrand9::InitializeLanguage() {
    std::u16string language;
    GetLanguageCode(language);
    // Stored before ResolveTokens runs below, so that values which refer to the language can be
    // resolved.
    m_values[u"$locale"] = language;
    PRODUCT_DEBUG(u"Language code for Stelbrand Nv4 is " + language);
    // A folder the construction found missing leaves the product kept but not installed; a
    // host the source does not know drops it.
    if (m_appFolder.empty()) {
        if (!m_appFolderMissing)
            NotFound();
        return;
    }
    // The folder is tested again because it may have gone since construction. Here, and for a host
    // the suite does not support, only the folder is emptied: the product stays valid but counts
    // as not installed.
    if (!FileOps::DirectoryExists(m_appFolder.c_str()))
        m_appFolder.clear();
    ResolveTokens(m_resolvedTokens);
    if (!IsSupportedInSuite())
        m_appFolder.clear();
}

void CDorvStelbrand9::ReadProductVersion() {
    // Without this value the version from the construction stays. A value that is there but
    // resolves to nothing drops the product.
    const auto found = m_values.find(u"productversion");
    if (found == m_values.end())
        return;
    // Works on a copy, so the stored value keeps its tokens unresolved.
    std::u16string text = found->second;
    ResolveTokenValue(u"productversion", text);
    if (text.empty()) {
        NotFound();
        return;
    }
    m_version.Parse(text.c_str());
}

// Expects the target name to be set already, because the source is created with it. The source is
// stored in the caller's member, which GetProductInfo hands out, so an early return at the flag
// file leaves it null and Initialize then does nothing.
void CDorvStelbrand9::SetUpCreated(std::unique_ptr<CDorwProductInfoFromCorvane>& info, const std::u16string& folder,
                                   bool twelve) {
    const std::u16string flag = ApplicationFolder() + u"\\Flag.useOld";
    if (twelve ? FileOps::FileExists(flag.c_str()) : CDorvOS::FileExists(flag))
        return;
    // A starting value only; ReadProductVersion replaces it when the configuration names an exact
    // version.
    m_version = twelve ? Version(12, 0, 0) : Version(11, 1, 0);
    // The source receives the addresses of two members of this object. They belong to a base class
    // and so are destroyed after the derived class's pointer to the source.
    info = std::make_unique<CDorwProductInfoFromCorvane>(m_targetName, &m_configTokenNames, &m_values);
    std::u16string found;
    info->GetInstallFolderName(found);
    m_appFolder = found;
    PRODUCT_DEBUG(u"Application path is " + m_appFolder);
    if (m_appFolder.empty()) {
        NotFound();
        return;
    }
    // Stored before the backslash is added, so the token value is the folder just as the source
    // gave it.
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
        // Tells InitializeLanguage that the host is known and only its folder is missing, so that
        // it does not drop the product.
        m_appFolderMissing = true;
        return;
    }
    // A given folder replaces the application folder as the place of the configuration: "D:\cfg"
    // is read from "D:\cfg\". The application folder already ends in a backslash.
    const std::u16string configurationFolder = folder.empty() ? std::u16string(m_appFolder) : folder + u"\\";
    // A configuration that cannot be read is recorded as an error but does not drop the product.
    if (!info->ReadConfiguration(configurationFolder, m_configFilePath, false))
        SetConfigFileError(configurationFolder);
    if (twelve)
        processBlockExtensionList(configurationFolder);
}

// ---- the created versions ----

CDorvStelbrand11_5::CDorvStelbrand11_5(const std::u16string& folder) {
    // Has to come before SetUpCreated, which passes the target name on to the source.
    SetTargetName(u"stelbrand-11.1");
    m_productName = u"Stelbrand";
    SetName(u"Stelbrand Nv5.1");
    m_executableName = u"Stelbrand.exe";
    SetUpCreated(m_info, folder, false);
}

CDorvStelbrand11_5::~CDorvStelbrand11_5() = default;

void CDorvStelbrand11_5::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    // Covers 11.1 alone: 11.1.5 is inside, 11.2.0 is not.
    minimum = Version(11, 1, 0);
    maximum = Version(11, 2, 0);
}

bool CDorvStelbrand11_5::ExecutableExists(const std::u16string& path) const { return CDorvOS::FileExists(path); }

CDorvStelbrand12::CDorvStelbrand12(const std::u16string& folder) {
    SetTargetName(u"stelbrand-12.0");
    m_productName = u"Stelbrand";
    SetName(u"Stelbrand Nv6");
    m_executableName = u"Stelbrand.exe";
    // The flag picks the file client for the existence tests and adds two steps: reading the
    // installed languages and the list of blocked extensions.
    SetUpCreated(m_info, folder, true);
}

CDorvStelbrand12::~CDorvStelbrand12() = default;

void CDorvStelbrand12::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum = Version(12, 0, 0);
    maximum = Version(12, 1, 0);
}
