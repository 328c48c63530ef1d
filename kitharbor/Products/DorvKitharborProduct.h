// The installer itself as a product beside the hosts: fixed names and version range, its folder
// found from the program's own executable (whose stamped product version must lie in 6.x), and
// store and flag folders directly in the installer's own application-data folders.
#pragma once

#include "kitharbor/DorvProduct.h"

class CDorvKitharborProduct : public CDorvProduct {
public:
    CDorvKitharborProduct();
    ~CDorvKitharborProduct() override;

    void Initialize() override;
    bool IsValid() const override { return true; }
    void SetAppPath(const std::u16string& folder, const std::u16string& userName) override;
    void GetProductName(std::u16string& out) const override { out = m_productName; }
    void GetConfigurationFolderName(std::u16string& out) const override { out = u"Configuration"; }
    bool IsInstalled() const override { return true; }
    bool IsRunning() const override { return true; }
    void GetAppPath(std::u16string& out) const override { out = m_appFolder; }
    void GetInstalledLanguages(std::u16string& out) const override { out.clear(); }
    bool IsProductPath(const std::u16string& path) const override;
    bool CanRemoveFolder(const std::u16string&) const override { return false; }
    void ReloadExtensions() override {}
    bool RequiresRestartForFile(const std::u16string&, bool) const override { return false; }
    bool RequiresRestart(const CDorvExtension*, bool) const override { return false; }
    void GetProductKey(std::u16string& out) const override { out.clear(); }
    bool IsManageable() const override { return true; }
    void GetVersion(CDorvVersionNumber& out) const override { out = m_version; }
    void GetFamilyName(std::u16string& out) const override { out = u"Kitharbor"; }
    // "Kh60", first character in the highest byte.
    uint32_t GetCreatorCode() const override;
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetExecutableName(std::u16string& out) const override { out = m_executableName; }
    bool SupportsMultiUser() const override { return true; }
    bool ChecksBuiltInAdministrator() const override { return false; }
    void GetAppDataFolderName(std::u16string& out) const override { out = u"Kitharbor Nv6"; }
    bool IsBuiltIn() const override { return true; }
    void GetTokens(const std::u16string&, const std::u16string&, CDorvStringMap&) override {}
    // root\Talvo\Kitharbor Nv6\ .
    void BuildAppDataFolder(const std::u16string& root, std::u16string& out) const override;
    bool SetUpStorePaths() override;
    bool SetUpFlagPaths() override;
    bool SetUpStorePathNv55() override { return true; }
    bool SetUpUserStorePath() override;
    bool SetUpMachineStorePath() override;
    bool SetUpUserFlagPath() override;
    bool SetUpMachineFlagPath() override;
    virtual int32_t GetMajorVersion() const { return 6; }
    // The previous version's per-user configuration folder: the roaming application-data folder
    // + "Talvo\Kitharbor Nv5.5\Configuration\Extensions\".
    void GetLastVersionConfigFolder(std::u16string& out) const;

private:
    bool SetUpFolder(bool machine, bool flag);

    std::u16string m_productName;
    CDorvPath m_appFolder;
    CDorvVersionNumber m_version;
    std::u16string m_executableName;
};
