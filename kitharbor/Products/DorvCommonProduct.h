// The generic host product: a host the installer has no class of its own for, described wholly
// by its application-list entry and its product-configuration file.
#pragma once

#include "kitharbor/DorvProduct.h"
#include "kitharbor/DorvProductInfo.h"

#include <memory>

class CDorvCommonProduct : public CDorvProduct {
public:
    // The application specifier of the host, and a configuration folder used when the
    // application list gives none (empty from the product scan).
    CDorvCommonProduct(const std::u16string& targetName, const std::u16string& configFolder);
    ~CDorvCommonProduct() override;

    void Initialize() override;
    bool IsValid() const override { return m_found; }
    void GetProductName(std::u16string& out) const override { out = m_productName; }
    bool IsInstalled() const override { return !m_appFolder.empty(); }
    bool IsRunning() const override;
    void GetAppPath(std::u16string& out) const override { out = m_appFolder; }
    void GetInstalledLanguages(std::u16string& out) const override { out = m_installedLanguages; }
    bool IsProductPath(const std::u16string& path) const override;
    bool CanRemoveFolder(const std::u16string&) const override { return true; }
    void ReloadExtensions() override {}
    bool RequiresRestartForFile(const std::u16string& path, bool flag) const override;
    bool RequiresRestart(const CDorvExtension* extension, bool flag) const override;
    void GetProductKey(std::u16string& out) const override { out = m_productName; }
    bool IsManageable() const override { return true; }
    void GetVersion(CDorvVersionNumber& out) const override { out = m_version; }
    void GetFamilyName(std::u16string& out) const override { out = m_familyName; }
    uint32_t GetCreatorCode() const override { return 0; }
    CDorvProductInfo* GetProductInfo() const override { return nullptr; }
    // From the version to the next five minor versions, or to the next major version.
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetExecutableName(std::u16string& out) const override { out = m_executableName; }
    bool IsBuiltIn() const override { return false; }
    void GetTokens(const std::u16string&, const std::u16string&, CDorvStringMap& tokens) override {
        CopyResolvedTokens(tokens);
    }
    bool FindToken(const std::u16string&, const std::u16string&, const std::u16string& name,
                   std::u16string& value) override {
        const auto found = GetResolvedTokens().find(name);
        if (found == GetResolvedTokens().end())
            return false;
        value = found->second;
        return true;
    }
    void GetIconPath(std::u16string& out) const override { out = m_iconPath; }
    virtual void SetVersion(const CDorvVersionNumber& version) { m_version = version; }
    // The first of: the installed languages, the command-line locale, "defaultlocale", the
    // user's interface language, "en_US".
    virtual void GetLanguageCode(std::u16string& out) const;

    // The steps of DetectProduct.
    void SetDataFolderTokens();
    bool ReadProductName();
    bool ReadProductVersion();
    bool SetLocaleToken();
    bool ReadIconPath();
    bool ReadFamilyName();
    bool CheckExecutableName();
    bool ResolveConfigurationTokens();

private:
    void DetectProduct();
    void Fail();

    std::u16string m_productName;
    CDorvPath m_appFolder;
    CDorvVersionNumber m_version;
    std::u16string m_installedLanguages;
    std::u16string m_iconPath;
    std::u16string m_familyName;
    std::unique_ptr<CDorwProductInfoFromCorvane> m_reader;
    bool m_found = true;
    std::u16string m_executableName;
};
