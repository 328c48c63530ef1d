// A product's store and flag folders (per machine, per user, and the other users' ones), its data
// folders under an application-data root, and the preferred extension folder. The set-up only
// computes folders and fills the lists; it creates nothing.
#include "kitharbor/DorvProduct.h"

#include "kitharbor/DorvProductLog.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <algorithm>

namespace {

const std::u16string kStore = u"Talvo\\Kitharbor Nv6\\KH Store\\";
const std::u16string kFlag = u"Talvo\\Kitharbor Nv6\\Kti Flag\\";

}  // namespace

bool CDorvProduct::SetUpStorePaths() {
    if (IsSupportedInSuite())
        return SetUpMachineStorePath() && SetUpUserStorePath();
    if (IsSupportedByNv55())
        return SetUpStorePathNv55();
    return false;
}

bool CDorvProduct::SetUpFlagPaths() {
    return IsSupportedInSuite() && SetUpMachineFlagPath() && SetUpUserFlagPath();
}

bool CDorvProduct::SetUpMachineStorePath() { return SetUpStoreOrFlag(true, false); }
bool CDorvProduct::SetUpMachineFlagPath() { return SetUpStoreOrFlag(true, true); }
bool CDorvProduct::SetUpUserStorePath() { return SetUpStoreOrFlag(false, false); }
bool CDorvProduct::SetUpUserFlagPath() { return SetUpStoreOrFlag(false, true); }

bool CDorvProduct::SetUpStoreOrFlag(bool machine, bool flag) {
    const std::u16string& below = flag ? kFlag : kStore;
    CDorvStringVector& all = flag ? m_allFlagFolders : m_allStoreFolders;
    CDorvPath root;
    if (machine) {
        if (!CDorvOS::GetSharedDataFolder(root) || root.empty()) {
            PRODUCT_FATAL(std::u16string(u"Get shared application data path failed!"));
            return false;
        }
        root.AddTrailingBackslash();
        CDorvPath& folder = flag ? m_machineFlagFolder : m_machineStoreFolder;
        folder = root + below + m_name;
        folder.AddTrailingBackslash();
        all.Add(folder);
        PRODUCT_DEBUG((flag ? u"KtiFlag path per-machine for " : u"KHStore path per-machine for ") + m_targetName +
                      u" is " + folder);
        return true;
    }
    if (!CDorvOS::GetAppDataFolder(root) || root.empty()) {
        PRODUCT_FATAL(std::u16string(u"Get current user's application data path failed!"));
        return false;
    }
    root.AddTrailingBackslash();
    CDorvStringVector& users = flag ? m_userFlagFolders : m_userStoreFolders;
    CDorvPath& folder = flag ? m_userFlagFolder : m_userStoreFolder;
    folder = root + below + m_name + u"\\";
    users.Add(folder);
    all.Add(folder);
    CDorvStringVector others;
    CDorvOS::GetAllUsersAppDataFolders(others);
    const std::u16string own = DorvLowerCase(root);
    for (const CDorvString& other : others) {
        CDorvPath otherRoot(other);
        otherRoot.AddTrailingBackslash();
        if (DorvLowerCase(otherRoot) == own)
            continue;
        const std::u16string path = otherRoot + below + m_name + u"\\";
        users.Add(path);
        all.Add(path);
    }
    return true;
}

bool CDorvProduct::SetUpStorePathNv55() {
    UpdateSharedDataToken();
    if (const auto found = m_values.find(u"khstorepath"); found != m_values.end()) {
        std::u16string path = found->second;
        ResolveTokenValue(u"khstorepath", path);
        ValidateFolderList({path, m_name, u"khstorepath", found->second});
        m_machineStoreFolder = path;
        m_userStoreFolder = path;
    } else {
        CDorvPath root;
        if (!CDorvOS::GetAppDataFolder(root))
            root.clear();
        root.AddTrailingBackslash();
        const std::u16string path = root + u"Talvo\\Kitharbor Nv5.5" + u"\\" + u"Configuration" + u"\\" +
                                    u"Extensions" + u"\\";
        m_machineStoreFolder = path;
        m_userStoreFolder = path;
    }
    PRODUCT_DEBUG(u"KHStore path for " + m_name + u" is " + m_machineStoreFolder);
    return !m_machineStoreFolder.empty();
}

void CDorvProduct::BuildAppDataFolder(const std::u16string& root, std::u16string& out) const {
    CDorvPath path(root);
    path.Append(u"Dorvantis");
    std::u16string name;
    GetAppDataFolderName(name);
    path.Append(name);
    out = path + u"\\";
}

bool CDorvProduct::GetCurrentUserDataFolder(std::u16string& out) const {
    CDorvPath root;
    if (!CDorvOS::GetAppDataFolder(root) || root.empty())
        return false;
    BuildAppDataFolder(root, out);
    return true;
}

bool CDorvProduct::GetUserDataFolder(const std::u16string& userName, std::u16string& out) const {
    CDorvPath root;
    if (!CDorvOS::GetUserAppDataFolderByName(userName, root) || root.empty())
        return false;
    BuildAppDataFolder(root, out);
    return true;
}

bool CDorvProduct::GetSharedProductDataFolder(std::u16string& out) const {
    CDorvPath root;
    if (!CDorvOS::GetSharedDataFolder(root) || root.empty())
        return false;
    BuildAppDataFolder(root, out);
    return true;
}

bool CDorvProduct::GetAllUsersDataFolders(CDorvStringVector& out) const {
    CDorvStringVector roots;
    if (!CDorvOS::GetUserAppDataFolders(roots))
        return false;
    CDorvPath own;
    CDorvOS::GetAppDataFolder(own);
    own.AddTrailingBackslash();
    for (const CDorvString& root : roots) {
        CDorvPath withSlash(root);
        withSlash.AddTrailingBackslash();
        if (DorvLowerCase(withSlash) == DorvLowerCase(own))
            continue;
        std::u16string folder;
        BuildAppDataFolder(root, folder);
        out.Add(folder);
    }
    return true;
}

bool CDorvProduct::ReadPreferredExtensionFolder() {
    if (const auto found = m_values.find(u"preextensionfolder"); found != m_values.end()) {
        std::u16string folder = found->second;
        ResolveTokenValue(u"preextensionfolder", folder);
        ValidateFolderList({folder, m_name, u"preextensionfolder", found->second});
        m_preferredExtensionFolder = folder;
        if (!m_preferredExtensionFolder.empty())
            m_preferredExtensionFolder.AddTrailingBackslash();
    }
    PRODUCT_DEBUG(u"Preferred folder for " + m_name + u" is " + m_preferredExtensionFolder);
    if (m_preferredExtensionFolder.empty())
        return false;
    // A "$locale" expansion holds several folders joined by tabs: each is made on its own, so no
    // folder name ever holds a tab.
    CDorvStringVector folders;
    CDorvOS::SplitString(m_preferredExtensionFolder, u"\t", folders);
    bool all = !folders.empty();
    for (const CDorvString& folder : folders) {
        if (!FileOps::DirectoryExists(folder.c_str()))
            FileOps::CreateDirectory(folder.c_str(), true);
        all = all && FileOps::DirectoryExists(folder.c_str());
    }
    if (all)
        return true;
    m_preferredExtensionFolder.clear();
    return false;
}

void CDorvProduct::SelectUser(const std::u16string&, const std::u16string& userName) {
    if (m_userStoreFolder.empty() && m_userFlagFolder.empty())
        return;  // the product keeps no per-user stores of this suite
    CDorvPath root;
    const bool found = userName.empty() ? CDorvOS::GetAppDataFolder(root)
                                        : CDorvOS::GetUserAppDataFolderByName(CDorvString(userName), root);
    if (!found || root.empty())
        return;
    root.AddTrailingBackslash();
    if (!m_userStoreFolder.empty())
        m_userStoreFolder = root + kStore + m_name + u"\\";
    if (!m_userFlagFolder.empty())
        m_userFlagFolder = root + kFlag + m_name + u"\\";
}

void CDorvProduct::GetStrayCopyFolders(CDorvStringVector& out) const {
    CDorvStringVector roots;
    CDorvOS::GetAllUsersAppDataFolders(roots);
    CDorvPath shared, own;
    if (CDorvOS::GetSharedDataFolder(shared) && !shared.empty())
        roots.Add(shared);
    if (CDorvOS::GetAppDataFolder(own) && !own.empty())
        roots.Add(own);
    std::vector<std::u16string> seen;
    for (const CDorvString& root : roots) {
        CDorvPath folder(root);
        folder.AddTrailingBackslash();
        const std::u16string path = folder + kStore + m_name + u"\\";
        const std::u16string key = DorvLowerCase(path);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;  // the current user's folder is also among every user's
        seen.push_back(key);
        out.Add(path);
    }
}
