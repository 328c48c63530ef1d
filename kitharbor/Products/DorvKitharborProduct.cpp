// The installer as a product.
#include "kitharbor/Products/DorvKitharborProduct.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/zrfc/DorvOS.h"

CDorvKitharborProduct::CDorvKitharborProduct() : m_productName(u"Kitharbor") {}

CDorvKitharborProduct::~CDorvKitharborProduct() = default;

void CDorvKitharborProduct::Initialize() {
    CDorvVersionNumber minimum, maximum;
    GetVersionRange(minimum, maximum);
    std::u16string path = ProgramPath();
    if (!path.empty() && CDorvOS::GetFileProductVersion(path, m_version) && m_version >= minimum &&
        m_version < maximum) {
        const size_t slash = path.rfind(u'\\');
        m_executableName = slash == std::u16string::npos ? path : path.substr(slash + 1);
        PRODUCT_DEBUG(u"Application name is " + m_executableName);
        path.resize(slash == std::u16string::npos ? 0 : slash + 1);
        SetAppPath(path, u"");
    }
    // The product's own version whatever its program file says.
    m_version.Parse(u"6.0.412");
}

void CDorvKitharborProduct::SetAppPath(const std::u16string& folder, const std::u16string&) {
    m_appFolder = folder;
    SetUpStorePathNv55();
    SetUpStorePaths();
    SetUpFlagPaths();
}

bool CDorvKitharborProduct::IsProductPath(const std::u16string& path) const {
    return !m_appFolder.empty() && path.size() >= m_appFolder.size() &&
           DorvLowerCase(path.substr(0, m_appFolder.size())) == DorvLowerCase(m_appFolder);
}

uint32_t CDorvKitharborProduct::GetCreatorCode() const {
    return (uint32_t('K') << 24) | (uint32_t('h') << 16) | (uint32_t('6') << 8) | uint32_t('0');
}

void CDorvKitharborProduct::GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const {
    minimum.Set(6, 0, 0, u"");
    maximum.Set(7, 0, 0, u"");
}

void CDorvKitharborProduct::BuildAppDataFolder(const std::u16string& root, std::u16string& out) const {
    CDorvPath path(root);
    path.Append(u"Talvo");
    std::u16string name;
    GetAppDataFolderName(name);
    path.Append(name);
    out = path + u"\\";
}

bool CDorvKitharborProduct::SetUpStorePaths() { return SetUpUserStorePath() && SetUpMachineStorePath(); }
bool CDorvKitharborProduct::SetUpFlagPaths() { return SetUpUserFlagPath() && SetUpMachineFlagPath(); }
bool CDorvKitharborProduct::SetUpUserStorePath() { return SetUpFolder(false, false); }
bool CDorvKitharborProduct::SetUpMachineStorePath() { return SetUpFolder(true, false); }
bool CDorvKitharborProduct::SetUpUserFlagPath() { return SetUpFolder(false, true); }
bool CDorvKitharborProduct::SetUpMachineFlagPath() { return SetUpFolder(true, true); }

bool CDorvKitharborProduct::SetUpFolder(bool machine, bool flag) {
    CDorvPath root;
    const bool known = machine ? CDorvOS::GetSharedDataFolder(root) : CDorvOS::GetAppDataFolder(root);
    if (!known || root.empty())
        return false;
    root.AddTrailingBackslash();
    const std::u16string folder =
        root + (flag ? u"Talvo\\Kitharbor Nv6\\Kti Flag\\" : u"Talvo\\Kitharbor Nv6\\KH Store\\");
    if (flag) {
        (machine ? m_machineFlagFolder : m_userFlagFolder) = folder;
        m_allFlagFolders.Add(folder);
        if (!machine)
            m_userFlagFolders.Add(folder);
    } else {
        (machine ? m_machineStoreFolder : m_userStoreFolder) = folder;
        if (!machine)
            m_userStoreFolders.Add(folder);
        m_allStoreFolders.Add(folder);
    }
    return true;
}

void CDorvKitharborProduct::GetLastVersionConfigFolder(std::u16string& out) const {
    CDorvPath roaming;
    CDorvOS::GetRoamingAppDataFolder(roaming);
    out = roaming;
    if (out.empty() || out.back() != u'\\')
        out += u'\\';
    out += u"Talvo\\Kitharbor Nv5.5\\Configuration\\Extensions\\";
}
