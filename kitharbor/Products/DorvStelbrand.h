// The web-graphics editor host line: CDorvStelbrand, CDorvStelbrand9 and the two created
// versions CDorvStelbrand11_5 (host 11.1) and CDorvStelbrand12. A created version finds its
// host through its product-information source; with "Flag.useOld" in the installer's folder it
// has none and finds no host (it stays valid and not installed). The line's base keeps the
// search of running programs and the install key, which no created version reaches.
#pragma once

#include "kitharbor/DorvProduct.h"
#include "kitharbor/DorvProductInfo.h"

#include <memory>

class CDorvStelbrand : public CDorvProduct {
public:
    CDorvStelbrand();
    ~CDorvStelbrand() override;

    // A running program in the version range, else the install key (without range check).
    void Initialize() override;
    void SetAppPath(const std::u16string& folder, const std::u16string&) override { m_appFolder = folder; }
    void GetProductName(std::u16string& out) const override { out = m_productName; }
    void GetConfigurationFolderName(std::u16string& out) const override = 0;
    bool IsInstalled() const override { return !m_appFolder.empty(); }
    // The messaging library's answer when it says running, else the running programs.
    bool IsRunning() const override;
    void GetAppPath(std::u16string& out) const override { out = m_appFolder; }
    void GetInstalledLanguages(std::u16string& out) const override { out = m_installedLanguages; }
    bool IsProductPath(const std::u16string& path) const override;
    bool CanRemoveFolder(const std::u16string&) const override { return true; }
    void ReloadExtensions() override {}
    bool RequiresRestartForFile(const std::u16string& path, bool flag) const override;
    bool RequiresRestart(const CDorvExtension* extension, bool flag) const override;
    void GetProductKey(std::u16string& out) const override { out = u"stelbrand"; }
    bool IsManageable() const override { return true; }
    void GetVersion(CDorvVersionNumber& out) const override { out = m_version; }
    void GetFamilyName(std::u16string& out) const override { out = u"Stelbrand"; }
    // "stelbrand": the application folder.
    void GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) override;
    virtual void SetVersion(const CDorvVersionNumber& version) { m_version = version; }
    virtual void GetLanguageCode(std::u16string& out) const { out.clear(); }

protected:
    std::u16string m_productName;
    CDorvPath m_appFolder;
    CDorvVersionNumber m_version;
    std::u16string m_installedLanguages;
};

class CDorvStelbrand9 : public CDorvStelbrand {
public:
    CDorvStelbrand9();

    // With a product-information source: language, store and flag folders, settings and the
    // product version. Without one nothing is found.
    void Initialize() override;
    bool IsValid() const override { return m_valid; }
    void GetConfigurationFolderName(std::u16string& out) const override { out = u"Configuration"; }
    uint32_t GetCreatorCode() const override { return ('S' << 24) | ('b' << 16) | ('r' << 8) | 'd'; }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryKey(std::u16string& out) const override {
        out = u"Software\\Talvo\\Stelbrand\\9\\Installation";
    }
    void GetInstallRegistryValue(std::u16string& out) const override { out = u"InstallPath"; }
    // Every "\Settings\" (without case) becomes "\Configuration\".
    void TranslatePath(std::u16string& path) const override;
    void DetectExecutable(const std::u16string& folder) override;
    void GetExecutableName(std::u16string& out) const override { out = m_executableName; }
    void GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) override;
    // root\Talvo\<GetAppDataFolderName>\ .
    void BuildAppDataFolder(const std::u16string& root, std::u16string& out) const override;
    // The start-up locale, else "defaultlocale" as it is, else the interface language; the
    // first and last cut to two letters except "zh_CN" and "zh_TW".
    void GetLanguageCode(std::u16string& out) const override;

    void InitializeLanguage();
    void ReadProductVersion();

protected:
    // Empties the application folder and the installed languages and clears the valid flag.
    void NotFound();
    // The construction both created versions share; `twelve` picks version 12's tests and steps.
    void SetUpCreated(std::unique_ptr<CDorwProductInfoFromCorvane>& info, const std::u16string& folder, bool twelve);
    // Whether the file exists, tested the way of the version (11.1 in process).
    virtual bool ExecutableExists(const std::u16string& path) const;

    bool m_valid = true;
    bool m_appFolderMissing = false;  // the source named a folder that does not exist
    std::u16string m_executableName;
};

class CDorvStelbrand11_5 : public CDorvStelbrand9 {
public:
    explicit CDorvStelbrand11_5(const std::u16string& folder = u"");
    ~CDorvStelbrand11_5() override;
    CDorvProductInfo* GetProductInfo() const override { return m_info.get(); }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryKey(std::u16string& out) const override {
        out = u"Software\\Talvo\\Stelbrand\\11.1\\Installation";
    }

protected:
    bool ExecutableExists(const std::u16string& path) const override;
    std::unique_ptr<CDorwProductInfoFromCorvane> m_info;
};

class CDorvStelbrand12 : public CDorvStelbrand9 {
public:
    explicit CDorvStelbrand12(const std::u16string& folder = u"");
    ~CDorvStelbrand12() override;
    CDorvProductInfo* GetProductInfo() const override { return m_info.get(); }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryKey(std::u16string& out) const override {
        out = u"Software\\Talvo\\Stelbrand\\12\\Installation";
    }

protected:
    std::unique_ptr<CDorwProductInfoFromCorvane> m_info;
};
