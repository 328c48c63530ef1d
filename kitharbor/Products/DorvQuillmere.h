// The web-page editor host line: one class per host generation, each deriving from the one
// before. The product scan creates only CDorvQuillmere11_5 and CDorvQuillmere12; the older
// classes keep the behaviour of their generations, which the two inherit.
//
// A product finds its host through its product-information source (the messaging library's
// application list and the host's "KhbxConfig.xml"), or, when "Flag.useOld" lies in the
// installer's folder, the older way: a running host program, then the install keys under
// HKEY_LOCAL_MACHINE (platform/registry). ProcessConfigurationChanges merges an extension's
// configuration changes into the host's files (DorvQuillmereMerge.cpp).
#pragma once

#include "kitharbor/DorvProduct.h"
#include "kitharbor/DorvProductInfo.h"

#include <memory>

class CDorvConfigChanges;
class CDorvHelpChanges;

class CDorvQuillmere : public CDorvProduct {
public:
    CDorvQuillmere();
    ~CDorvQuillmere() override;

    // The older way of finding the host: a running program in the version range, else the
    // install keys (without range check); SetAppPath with the folder found.
    void Initialize() override;
    void SetAppPath(const std::u16string& folder, const std::u16string& userName) override;
    void GetProductName(std::u16string& out) const override { out = m_productName; }
    void GetConfigurationFolderName(std::u16string& out) const override { out = u"Configuration"; }
    bool IsInstalled() const override { return !m_appFolder.empty(); }
    bool IsRunning() const override;
    void GetAppPath(std::u16string& out) const override { out = m_appFolder; }
    void GetInstalledLanguages(std::u16string& out) const override { out = m_installedLanguages; }
    void GetUserExtensionsFolder(std::u16string& out) const override { out = m_sharedExtensionsFolder; }
    bool IsProductPath(const std::u16string& path) const override;
    bool CanRemoveFolder(const std::u16string& folder) const override;
    // Starts the host program with "-zrjs=qm.reloadExtensions();" as its one argument,
    // detached, without a shell.
    void ReloadExtensions() override;
    bool RequiresRestartForFile(const std::u16string& path, bool flag) const override;
    bool RequiresRestart(const CDorvExtension* extension, bool flag) const override;
    void GetProductKey(std::u16string& out) const override { out = u"quillmere"; }
    bool IsManageable() const override { return true; }
    void GetVersion(CDorvVersionNumber& out) const override { out = m_version; }
    void GetFamilyName(std::u16string& out) const override { out = u"Quillmere"; }
    void GetIgnoredFolderNames(CDorvStringVector& out) const override {
        out.clear();
        out.push_back(u"_notes");
    }
    void GetIgnoredFileExtensions(CDorvStringVector& out) const override {
        out.clear();
        out.push_back(u"mno");
    }
    void GetIgnoredFileNames(CDorvStringVector& out) const override {
        out.clear();
        out.push_back(u"Welcome_onOpen.htm.mno");
    }
    // "quillmere" and "pelmark": the user folder (or `folder`) for a file under the
    // configuration folder of a multi-user host, else the application folder.
    void GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) override;
    int32_t ProcessConfigurationChanges(CDorvInstallStepList* steps, CDorvKitharborUI* ui, CDorvExtension* extension,
                                        const std::u16string& installedLanguages, int32_t mode) override;
    int32_t ProcessHelpChanges(CDorvInstallStepList* steps, CDorvKitharborUI* ui, CDorvExtension* extension,
                               const std::u16string& installedLanguages, int32_t mode) override;
    // The block list, then the extensions that break hosts from version 8 on.
    bool IsBlockedExtension(const CDorvExtension* extension, std::u16string& message) const override;

    // ---- the merge (one container, one help container) ----
    // True when it failed.
    bool MergeConfigurationFile(CDorvInstallStepList* steps, CDorvKitharborUI* ui, CDorvConfigChanges* container,
                                int32_t mode, std::u16string& message, int32_t& critical, int32_t& notes,
                                CDorvExtension* extension, const std::u16string& installedLanguages);
    bool MergeHelpFile(CDorvInstallStepList* steps, CDorvKitharborUI* ui, CDorvHelpChanges* container, int32_t mode,
                       std::u16string& message, int32_t& critical, int32_t& notes, CDorvExtension* extension);
    // Appends the interface text of `code` to `message` unless it holds it already.
    static void AddMergeMessage(int32_t code, std::u16string& message);
    static void AddHelpMergeMessage(int32_t code, std::u16string& message);
    static bool IsCriticalMergeResult(int32_t code) { return code > 9; }
    static bool IsNoteMergeResult(int32_t code) { return code >= 3 && code <= 8; }
    static bool IsCriticalHelpResult(int32_t code) { return code > 3; }

    // Fields the tests and the line's versions read.
    const CDorvPath& GetUserFolder() const { return m_userFolder; }
    const CDorvPath& GetUserConfigurationFolder() const { return m_userConfigFolder; }
    const CDorvPath& GetMachineConfigurationFolder() const { return m_machineConfigFolder; }
    const CDorvPath& GetHelpFolder() const { return m_helpFolder; }
    bool IsUserNamed() const { return m_userNamed; }

protected:
    // The first running process whose path holds `executable` (without case) and whose
    // version lies in [minimum, maximum): its path (a Windows text) and version.
    static bool FindRunningHost(const std::u16string& executable, const CDorvVersionNumber& minimum,
                                const CDorvVersionNumber& maximum, std::u16string& path, CDorvVersionNumber& version);
    // Empties the application folder and the installed languages (and the found flag of the
    // later versions).
    virtual void NotFound();

    std::u16string m_productName = u"Quillmere";
    CDorvPath m_appFolder;
    CDorvPath m_userFolder;
    CDorvPath m_userConfigFolder;
    CDorvPath m_machineConfigFolder;
    CDorvPath m_helpFolder;
    CDorvPath m_sharedExtensionsFolder;
    CDorvVersionNumber m_version;
    std::u16string m_installedLanguages;
    bool m_userNamed = false;
};

class CDorvQuillmere6 : public CDorvQuillmere {
public:
    CDorvQuillmere6() { m_productName = u"Quillmere RV"; }
    uint32_t GetCreatorCode() const override { return ('Q' << 24) | ('l' << 16) | ('M' << 8) | 'r'; }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryPaths(CDorvStringVector& paths) const override;
    void GetExecutableName(std::u16string& out) const override { out = u"Quillmere.exe"; }
    void GetAlternateExecutableName(std::u16string& out) const override { out = u"QuillmereD.exe"; }
    bool SupportsMultiUser() const override { return true; }
    bool ChecksBuiltInAdministrator() const override { return true; }
    // UpdateLegacyExtension with the version-6 variant.
    void UpdateLegacyConfiguration(CDorvExtension* extension) override;

    // Rewrites an extension written for the host's older folder layout, in memory: reference
    // content moves under "Content"; for an extension that requires Pelmark, server-model
    // folders "asp" are doubled into "ASP_Vbs" and "ASP_Js" (and, in the version-6 variant,
    // "ombrique" gets a "PK4-Ombrique" copy), and its server containers get the current folder
    // names, "asp" split in two; object pages with icons become insert-bar buttons unless the
    // extension brings insert-bar changes of its own.
    static void UpdateLegacyExtension(CDorvExtension* extension, bool variant);
};

class CDorvQuillmere7 : public CDorvQuillmere6 {
public:
    CDorvQuillmere7() { m_productName = u"Quillmere RV 2004"; }
    void SetAppPath(const std::u16string& folder, const std::u16string& userName) override;
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryPaths(CDorvStringVector& paths) const override;
    // A path of the source-control configuration: the application-data folder name becomes
    // "Common" and "Configuration" the generation's year.
    void TranslatePath(std::u16string& path) const override;
    // UpdateLegacyExtension without the version-6 variant.
    void UpdateLegacyConfiguration(CDorvExtension* extension) override;

protected:
    virtual const char16_t* ConfigurationYear() const { return u"2004"; }
};

class CDorvQuillmere8 : public CDorvQuillmere7 {
public:
    CDorvQuillmere8() { m_productName = u"Quillmere 8"; }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryPaths(CDorvStringVector& paths) const override;
    void GetAppDataFolderName(std::u16string& out) const override { out = u"Quillmere 8"; }
    virtual int32_t GetMajorVersion() const { return 8; }

protected:
    const char16_t* ConfigurationYear() const override { return u"2005"; }
};

class CDorvQuillmere9 : public CDorvQuillmere8 {
public:
    CDorvQuillmere9();

    void Initialize() override;
    bool IsValid() const override { return m_found; }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryPaths(CDorvStringVector& paths) const override;
    void GetAppDataFolderName(std::u16string& out) const override { out = u"Quillmere 9"; }
    int32_t GetMajorVersion() const override { return 9; }
    void GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) override;
    int32_t ProcessHelpChanges(CDorvInstallStepList*, CDorvKitharborUI*, CDorvExtension*, const std::u16string&,
                               int32_t) override {
        return 0;
    }
    // root\Talvo\<GetAppDataFolderName>\ .
    void BuildAppDataFolder(const std::u16string& root, std::u16string& out) const override;
    // The start-up locale, else "defaultlocale", else the interface language.
    virtual void GetLanguageCode(std::u16string& out) const;

    void SetUpFromProductInfo();
    void ReadProductVersion();

protected:
    void NotFound() override;
    void SetUpCreated(std::unique_ptr<CDorwProductInfoFromCorvane>& info, const std::u16string& folder, bool twelve);
    bool m_found = true;
    bool m_appFolderMissing = false;  // the source named a folder that does not exist
};

// The two created versions: the product-information source and the construction that asks it.
class CDorvQuillmere11_5 : public CDorvQuillmere9 {
public:
    explicit CDorvQuillmere11_5(const std::u16string& folder = u"");
    ~CDorvQuillmere11_5() override;
    CDorvProductInfo* GetProductInfo() const override { return m_info.get(); }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryPaths(CDorvStringVector& paths) const override;
    void GetAppDataFolderName(std::u16string& out) const override { out = u"Quillmere Varnette A0"; }
    int32_t GetMajorVersion() const override { return 11; }
    // root\Talvo\<GetAppDataFolderName>\en_US\ .
    void BuildAppDataFolder(const std::u16string& root, std::u16string& out) const override;

protected:
    std::unique_ptr<CDorwProductInfoFromCorvane> m_info;
};

class CDorvQuillmere12 : public CDorvQuillmere9 {
public:
    explicit CDorvQuillmere12(const std::u16string& folder = u"");
    ~CDorvQuillmere12() override;
    CDorvProductInfo* GetProductInfo() const override { return m_info.get(); }
    void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const override;
    void GetInstallRegistryPaths(CDorvStringVector& paths) const override;
    void GetAppDataFolderName(std::u16string& out) const override { out = u"Quillmere Varnette A0"; }
    int32_t GetMajorVersion() const override { return 12; }
    void BuildAppDataFolder(const std::u16string& root, std::u16string& out) const override;
    // "$installedlanguages" when set, else the version-9 rule.
    void GetLanguageCode(std::u16string& out) const override;

protected:
    std::unique_ptr<CDorwProductInfoFromCorvane> m_info;
};
