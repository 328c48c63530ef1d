// The animation tool host line: CDorvBrisel, CDorvBrisel9 and the two created versions
// CDorvBrisel11_5 and CDorvBrisel12. A product keeps two folders: the program folder where the
// host is installed (GetExecutableFolder) and the per-user configuration folder (GetAppPath).
// A created version finds its host through its product-information source; with "Flag.useOld"
// in the installer's folder it searches the running programs and the install key instead.
// ProcessConfigurationChanges edits each affected user's tool panel "toolConfig.xml"
// (DorvBriselToolPanel.cpp).
#pragma once

#include "kitharbor/DorvProduct.h"
#include "kitharbor/DorvProductInfo.h"

#include <memory>

class CDorvBrisel : public CDorvProduct {
public:
    CDorvBrisel();
    ~CDorvBrisel() override;

    // A running "Brisel.exe" in the version range, else the install key (without range check).
    void Initialize() override;
    void SetAppPath(const std::u16string& folder, const std::u16string&) override { m_userConfigFolder = folder; }
    void GetProductName(std::u16string& out) const override { out = m_productName; }
    bool IsInstalled() const override { return !m_userConfigFolder.empty(); }
    bool IsRunning() const override;
    void GetAppPath(std::u16string& out) const override { out = m_userConfigFolder; }
    void GetInstalledLanguages(std::u16string& out) const override { out = m_installedLanguages; }
    bool IsProductPath(const std::u16string& path) const override;
    bool CanRemoveFolder(const std::u16string&) const override { return !IsRunning(); }
    void ReloadExtensions() override {}
    bool RequiresRestartForFile(const std::u16string&, bool) const override { return true; }
    bool RequiresRestart(const CDorvExtension*, bool) const override { return true; }
    void GetProductKey(std::u16string& out) const override { out = u"brisel"; }
    bool IsManageable() const override { return true; }
    void GetVersion(CDorvVersionNumber& out) const override { out = m_version; }
    void GetFamilyName(std::u16string& out) const override { out = u"Brisel"; }
    // "brisel": the user configuration folder.
    void GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) override;
    // The "toolpanel-item-insert" items of the extension, in every affected user's tool panel.
    int32_t ProcessConfigurationChanges(CDorvInstallStepList* steps, CDorvKitharborUI* ui, CDorvExtension* extension,
                                        const std::u16string& installedLanguages, int32_t mode) override;
    void GetExecutableFolder(std::u16string& out) const override { out = m_programFolder; }
    // The block list, then the generator-object, lesson, smart-clip and utility types.
    bool IsBlockedExtension(const CDorvExtension* extension, std::u16string& message) const override;

    virtual void GetLanguageCode(std::u16string& out) const { out.clear(); }
    // Kind 1 the roaming, 2 the local application-data folder of the user, 3 the folder above
    // the program folder; with a trailing backslash. False with an empty folder when the
    // folder cannot be had (a lone backslash would name the root of the drive).
    virtual bool GetUserRootFolder(std::u16string& out, int32_t kind) const;
    virtual void GetResourceConfigurationFolder(std::u16string& folder, int32_t textId, bool create, int32_t kind,
                                                bool withLanguage) const;
    // root\Dorvantis\<product name>\[<language>\]Configuration\ (kind 3: First Run).
    virtual void GetLegacyConfigurationFolder(std::u16string& folder, bool create, int32_t kind,
                                              bool withLanguage) const;
    // Puts the tool in (or takes it out of) the work copy of `userFile` in `workFolder`.
    virtual bool EditToolConfiguration(const std::u16string& name, const std::u16string& position,
                                       const std::u16string& depth, bool removing, const std::u16string& workFolder,
                                       const std::u16string& sourceFile);
    virtual bool ApplyToolPanelItem(const CDorvXmlObject* item, bool removing, const std::u16string& workFolder,
                                    const std::u16string& userFile);
    // A new slot (owned by the caller): `slot`'s tools with `name` at the depth.
    virtual CDorvXmlObject* BuildToolSlotWithTool(const CDorvXmlObject* slot, const std::u16string& name,
                                                  const std::u16string& depth);
    // A new slot (owned by the caller): `slot`'s tools without the first one named `name`.
    virtual CDorvXmlObject* BuildToolSlotWithoutTool(const CDorvXmlObject* slot, const std::u16string& name);

    const CDorvPath& GetUserConfigurationFolder() const { return m_userConfigFolder; }

protected:
    // The user configuration folder under `company` (kinds 1 and 2), the version folder word,
    // the language and "Configuration" or "First Run"; empty when the root cannot be had.
    void BuildConfigurationFolder(std::u16string& folder, const std::u16string& company, const std::u16string& word,
                                  bool create, int32_t kind, bool withLanguage) const;
    // The folder kind of the system: 1 on Windows 98 and Me, else 2.
    static int32_t SystemFolderKind();

    std::u16string m_productName;
    CDorvPath m_userConfigFolder;
    CDorvPath m_programFolder;
    CDorvVersionNumber m_version;
    std::u16string m_installedLanguages;
};

class CDorvBrisel9 : public CDorvBrisel {
public:
    CDorvBrisel9();

    // With a product-information source: language and user configuration folder, store and
    // flag folders; without one the line's base search. Then settings and the product version.
    void Initialize() override;
    bool IsValid() const override { return m_valid; }
    // The program folder, and the user configuration folder made from the system's kind.
    void SetAppPath(const std::u16string& folder, const std::u16string& userFolder) override;
    bool IsInstalled() const override { return !m_programFolder.empty(); }
    uint32_t GetCreatorCode() const override { return ('B' << 24) | ('r' << 16) | ('s' << 8) | '2'; }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryKey(std::u16string& out) const override { out = u"Software\\Talvo\\Brisel\\9.0\\Installation"; }
    void GetInstallRegistryValue(std::u16string& out) const override { out = u"InstallPath"; }
    // Under "Configuration\HelpBRM\" every "HelpBRM" becomes "WindowBRM".
    void TranslatePath(std::u16string& path) const override;
    void GetExecutableName(std::u16string& out) const override { out = u"Brisel.exe"; }
    void GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) override;
    // The help-panel type.
    bool IsIncompatibleExtension(const CDorvExtension* extension, std::u16string& message) const override;
    void BuildAppDataFolder(const std::u16string& root, std::u16string& out) const override;
    // The settings value "Language", else "en_us".
    void GetLanguageCode(std::u16string& out) const override;

    virtual void SetDisplayName() { SetName(u"Brisel Nv3"); }
    // root\Talvo\<version word>\[<language>\]Configuration\ (kind 3: First Run).
    virtual void GetConfigurationFolder(std::u16string& folder, bool create, int32_t kind, bool withLanguage) const;

    void InitializeLanguage();
    void ReadProductVersion();

protected:
    // Empties the program folder and the installed languages and clears the valid flag.
    void NotFound();
    void SetUpCreated(std::unique_ptr<CDorwProductInfoFromCorvane>& info, const std::u16string& folder, bool twelve);
    // The version folder word of the configuration folders.
    virtual std::u16string VersionFolderWord() const { return m_productName; }

    bool m_valid = true;
    bool m_programFolderMissing = false;  // the source named a folder that does not exist
};

class CDorvBrisel11_5 : public CDorvBrisel9 {
public:
    explicit CDorvBrisel11_5(const std::u16string& folder = u"");
    ~CDorvBrisel11_5() override;
    CDorvProductInfo* GetProductInfo() const override { return m_info.get(); }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryKey(std::u16string& out) const override { out = u"Software\\Talvo\\Brisel\\11.5\\Installation"; }
    void GetAppDataFolderName(std::u16string& out) const override { out = u"Brisel 11.5"; }
    // The start-up locale, else "defaultlocale", else the interface language, else "en_US".
    void GetLanguageCode(std::u16string& out) const override;
    void SetDisplayName() override { SetName(u"Brisel Nv5.5"); }
    virtual void GetSettingsRegistryKey(std::u16string& out) const { out = u"Software\\Talvo\\Brisel 11.5\\Settings"; }

protected:
    std::u16string VersionFolderWord() const override;
    std::unique_ptr<CDorwProductInfoFromCorvane> m_info;
};

class CDorvBrisel12 : public CDorvBrisel9 {
public:
    explicit CDorvBrisel12(const std::u16string& folder = u"");
    ~CDorvBrisel12() override;
    CDorvProductInfo* GetProductInfo() const override { return m_info.get(); }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryKey(std::u16string& out) const override { out = u"Software\\Talvo\\Brisel\\12.0\\Installation"; }
    void GetAppDataFolderName(std::u16string& out) const override { out = u"Brisel 12"; }
    // "$installedlanguages" when set, else the rule of version 11.5.
    void GetLanguageCode(std::u16string& out) const override;
    void SetDisplayName() override { SetName(u"Brisel Nv6"); }
    virtual void GetSettingsRegistryKey(std::u16string& out) const { out = u"Software\\Talvo\\Brisel 12\\Settings"; }

protected:
    std::u16string VersionFolderWord() const override;
    std::unique_ptr<CDorwProductInfoFromCorvane> m_info;
};
