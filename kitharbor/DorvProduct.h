// A host product: one host application in one version, as the installer core, the commands and
// the extension model see it. The base class keeps what every host shares: names, the
// configuration values and tokens read from the host's product-configuration file, the
// capability keys, the blocked extensions, the store and flag folders, the product's database
// row, and the installed extensions read from the store folders. The host lines (Products/)
// derive from it and answer the pure operations.
//
// Configuration values come from outside (a host's "KhbxConfig.xml"): they are resolved as text
// only, never run; resolution stops after ten replacements or at kMaxResolvedLength code units,
// and folder-valued keys are checked as paths before anything uses them.
#pragma once

#include "kitharbor/Control/GetBlockExtensions.h"
#include "kitharbor/zrfc/DorvPath.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/DorvVersionNumber.h"
#include "kitharbor/zrfc/DorvXml.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

class CDorvExtension;
class CDorvExtensionInstallStep;
class CDorvKitharborUI;
class CDorvProductInfo;

// A folder text; its parent drops one trailing backslash and the last component.
class CDorvFolder : public CDorvString {
public:
    using CDorvString::CDorvString;
    // The text before the last backslash (one trailing backslash ignored); empty without one.
    static std::u16string GetParent(const std::u16string& path);
};

// A folder list taken from a configuration key, checked by ValidateFolderList.
struct CDorvFolderListRecord {
    std::u16string& path;  // one folder, or several joined by tabs; normalised in place
    std::u16string displayName;
    std::u16string keyName;
    std::u16string rawValue;
};

// The install steps of the running operation; the list owns the steps put into it.
using CDorvInstallStepList = std::vector<CDorvExtensionInstallStep*>;
// Extensions handed between a product and the installer core; the list owns them.
using CDorvExtensionList = std::vector<CDorvExtension*>;

// What a removal that keeps the user's record leaves behind, so that a later installation by
// another user recognises the extension.
struct CDorvRemovedPerUserEntry {
    std::u16string name, displayName;
    int32_t extensionId = -1, productId = -1;
};

class CDorvProduct {
public:
    // A resolved value longer than this fails like an unresolvable token: a value that names
    // itself several times would otherwise grow without bound within ten replacements.
    static constexpr size_t kMaxResolvedLength = 32768;

    CDorvProduct();
    virtual ~CDorvProduct();
    CDorvProduct(const CDorvProduct&) = delete;
    CDorvProduct& operator=(const CDorvProduct&) = delete;

    // The name under which the installer hands the extension to the product: the install's file
    // stage after the destinations were checked, and the removal before its files are looked
    // for. The same operation as `UpdateLegacyConfiguration`.
    void AdjustFileDestinations(CDorvExtension* extension) { UpdateLegacyConfiguration(extension); }

    // ---- virtual operations, in slot order ----
    virtual bool GetErrorMessage(std::u16string& out) const;
    virtual void Initialize() {}
    virtual bool IsIgnoredToken(const std::u16string&) const { return false; }
    virtual bool IsHiddenToken(const std::u16string&) const { return false; }
    virtual bool IsValid() const { return true; }
    virtual void ReservedHook() {}
    // Stores the application folder and derives the configuration folders (of `userName`, or of
    // the current user when it is empty).
    virtual void SetAppPath(const std::u16string&, const std::u16string&) {}
    // The product name ("Quillmere", ...), which extensions name in their product entries.
    virtual void GetProductName(std::u16string& out) const = 0;
    virtual void GetConfigurationFolderName(std::u16string&) const {}
    virtual bool IsInstalled() const = 0;
    // Whether the messaging library reports the target name's application as running.
    virtual bool IsRunning() const;
    // The application folder.
    virtual void GetAppPath(std::u16string& out) const = 0;
    virtual void GetInstalledLanguages(std::u16string&) const {}
    virtual void GetUserExtensionsFolder(std::u16string&) const {}
    virtual bool IsProductPath(const std::u16string& path) const = 0;
    virtual bool CanRemoveFolder(const std::u16string& folder) const = 0;
    virtual void ReloadExtensions() = 0;
    virtual bool RequiresRestartForFile(const std::u16string& path, bool flag) const = 0;
    virtual bool RequiresRestart(const CDorvExtension* extension, bool flag) const = 0;
    virtual void GetProductKey(std::u16string& out) const = 0;
    virtual bool IsManageable() const = 0;
    virtual void GetVersion(CDorvVersionNumber& out) const = 0;
    // True when `name` is the product name (without letter case), the version lies within the
    // bounds (an empty bound is not tested) and `bit` is 0, the product's bit is 0, or both are
    // equal (1 for 32-bit, 2 for 64-bit).
    virtual bool MatchesProduct(const std::u16string& name, const std::u16string& minimum,
                                const std::u16string& maximum, int32_t bit) const;
    virtual void GetFamilyName(std::u16string& out) const = 0;
    virtual bool IsSameFamily(const CDorvProduct& other) const;
    virtual uint32_t GetCreatorCode() const { return 0; }
    virtual CDorvProductInfo* GetProductInfo() const { return nullptr; }
    virtual void GetVersionRange(CDorvVersionNumber& minimum, CDorvVersionNumber& maximum) const = 0;
    virtual void GetInstallRegistryKey(std::u16string&) const {}
    virtual void GetInstallRegistryValue(std::u16string&) const {}
    virtual void GetInstallRegistryPaths(CDorvStringVector&) const {}
    virtual void TranslatePath(std::u16string&) const {}
    // Rewrites the extension's file entries (and configuration changes) written for an older
    // folder layout of the host; nothing in the base product. Installing and removing call it
    // as `AdjustFileDestinations`, above; a model rewritten before must come out unchanged.
    virtual void UpdateLegacyConfiguration(CDorvExtension*) {}
    virtual void DetectExecutable(const std::u16string&) {}
    virtual void GetExecutableName(std::u16string&) const {}
    // Looks for GetExecutableName in `folder` and then in each parent folder; `out` receives
    // the first folder that holds it, with its trailing backslash.
    virtual bool FindExecutablePath(const std::u16string& folder, std::u16string& out) const;
    virtual void GetAlternateExecutableName(std::u16string& out) const { out.clear(); }
    virtual void GetIgnoredFolderNames(CDorvStringVector& out) const { out.clear(); }
    virtual void GetIgnoredFileExtensions(CDorvStringVector& out) const { out.clear(); }
    virtual void GetIgnoredFileNames(CDorvStringVector& out) const { out.clear(); }
    virtual bool SupportsMultiUser() const { return false; }
    virtual bool ChecksBuiltInAdministrator() const { return false; }
    virtual void GetAppDataFolderName(std::u16string& out) const { GetProductName(out); }
    virtual void GetConfigFilePath(std::u16string& out) const { out = m_configFilePath; }
    virtual bool IsBuiltIn() const { return true; }
    // Adds the product's destination tokens for a file to `tokens`: lower-case token names
    // without their "$", each mapped to a folder.
    virtual void GetTokens(const std::u16string& filePath, const std::u16string& folder, CDorvStringMap& tokens) = 0;
    // Applies the extension's configuration changes (mode 0 install, 1 remove, 2 enable,
    // 3 disable); 0 on success.
    virtual int32_t ProcessConfigurationChanges(CDorvInstallStepList*, CDorvKitharborUI*, CDorvExtension*,
                                                const std::u16string&, int32_t) {
        return 0;
    }
    virtual int32_t ProcessHelpChanges(CDorvInstallStepList*, CDorvKitharborUI*, CDorvExtension*,
                                       const std::u16string&, int32_t) {
        return 0;
    }
    // The folder that holds the executable; the base of the destination tokens.
    virtual void GetExecutableFolder(std::u16string& out) const { GetAppPath(out); }
    // True (with text 4178 in `message`) when an entry of the blocked-extension list names the
    // extension (see IsBlockedBy).
    virtual bool IsBlockedExtension(const CDorvExtension* extension, std::u16string& message) const;
    virtual bool IsIncompatibleExtension(const CDorvExtension*, std::u16string&) const { return false; }
    // True, with the question in `message`, when the user must confirm installing the extension
    // into this product; no product of the suite asks.
    virtual bool ConfirmExtension(const CDorvExtension*, std::u16string&) const { return false; }
    // root\Dorvantis\<GetAppDataFolderName>\ .
    virtual void BuildAppDataFolder(const std::u16string& root, std::u16string& out) const;
    virtual void GetIconPath(std::u16string& out) const { out = u"NoDefined"; }
    // The value of "$locale" (key found without regard to case); empty when none.
    virtual void GetLocale(std::u16string& out) const;
    virtual bool SetUpStorePaths();
    virtual bool SetUpFlagPaths();
    virtual bool SetUpStorePathNv55();
    virtual bool SetUpUserStorePath();
    virtual bool SetUpMachineStorePath();
    virtual bool SetUpUserFlagPath();
    virtual bool SetUpMachineFlagPath();
    // Position of the first token of `text` that is a configuration token name; -1 when none.
    virtual int32_t FindConfigurationToken(const std::u16string& text) const;

    // ---- configuration values and tokens ----
    void AddConfigurationValues(const CDorvStringMap& values);
    bool HasConfigurationValue(const std::u16string& name) const { return m_values.count(name) != 0; }
    // Resolves every "$" token of the configuration values into `target` (names without "$");
    // the first failure sets text 4185 and ends the walk. True when every token resolved.
    bool ResolveTokens(CDorvStringMap& target);
    void CopyResolvedTokens(CDorvStringMap& map) const;
    // Replaces the tokens inside `value` when `name` is a configuration token name; false when
    // a token cannot be resolved, more than ten replacements are needed, or the value grows
    // beyond kMaxResolvedLength. `value` then holds what was resolved so far.
    bool ResolveTokenValue(const std::u16string& name, std::u16string& value) const;
    // Checks each tab-separated folder of `record.path` as a path and gives it a trailing
    // backslash; an invalid one sets text 4185, empties the path and answers false.
    bool ValidateFolderList(CDorvFolderListRecord record);
    void SetConfigFileError(const std::u16string& folder);
    bool ReadDisplayName();
    void GetCommonDataToken();
    void UpdateSharedDataToken();

    // ---- configuration keys, suite support, blocked extensions ----
    bool IsSupportedInSuite();
    bool IsSupportedByNv55() const;
    void ReadQuitSettings();
    bool ReadQuitScript();
    bool ReadCanAcceptStandardQuitMessage();
    void ReadNeedOperationNotification();
    void ReadShowInstalledFiles();
    void ReadNeedLockableExtension();
    void ReadHostNameForTmvr();
    void ReadGlobalProductName();
    void ReadPluginConfigFile();
    void ReadBit();
    // Reads folder + "Configuration\BlockExtensions.xml" through the block-list query.
    void processBlockExtensionList(const std::u16string& folder);
    // The blocking rule of one list for one extension name, version and author.
    static bool IsBlockedBy(const std::vector<CDorvBlockedExtension>& entries, const std::u16string& name,
                            const CDorvVersionNumber& version, const std::u16string& author);

    // ---- folders ----
    bool GetCurrentUserDataFolder(std::u16string& out) const;
    bool GetUserDataFolder(const std::u16string& userName, std::u16string& out) const;
    bool GetSharedProductDataFolder(std::u16string& out) const;
    bool GetAllUsersDataFolders(CDorvStringVector& out) const;
    bool ReadPreferredExtensionFolder();

    // ---- database row and installed extensions ----
    bool FindInDatabase();
    bool SaveToDatabase();
    bool SaveTokensToDatabase();
    // The names under which the installer core's start-up scan asks for the same things.
    bool IsAvailable() const { return IsValid(); }
    bool GetConfigurationError(std::u16string& out) const { return GetErrorMessage(out); }
    bool IsSupportedByNv6() const { return m_supportedInSuite == u"Nv6"; }
    bool IsUpToDateInDatabase() { return FindInDatabase(); }
    bool SaveProductInfo() { return SaveToDatabase(); }
    bool SaveTokens() { return SaveTokensToDatabase(); }
    void RemoveStaleFlagFiles();
    // The extensions of the store folders (machine, then user), or null when there are none.
    CDorvExtensionList* LoadInstalledExtensions(CDorvKitharborUI* callback, int32_t progressBase);
    void LoadExtensionFolder(const std::u16string& folder, bool enabled, CDorvExtensionList& list,
                             CDorvKitharborUI* callback, int32_t progressBase);
    void LoadExtensionFile(const std::u16string& path, bool enabled, CDorvExtensionList& list);
    void RefreshExtensionStates(std::vector<CDorvProduct*> products, CDorvExtensionList& list);
    bool ResolveExtensionDependencies(CDorvExtensionList& list);
    bool SyncExtensionRows(CDorvExtensionList& list, CDorvExtensionList& toDisable);
    // The configuration folder's modification time as "y-m-d-h-m-s", and the executable path.
    std::u16string GetConfigurationTime() const;
    std::u16string GetExecutablePath() const;

    // ---- plain accessors ----
    // The display name ("Quillmere Nv6").
    const std::u16string& GetName() const { return m_name; }
    void SetName(const std::u16string& name) { m_name = name; }
    const std::u16string& GetTargetName() const { return m_targetName; }
    void SetTargetName(const std::u16string& name) { m_targetName = name; }
    int32_t GetProductId() const { return m_productId; }
    void SetProductId(int32_t id) { m_productId = id; }
    // 0 not given, 1 32-bit, 2 64-bit.
    int32_t GetBit() const { return m_bit; }
    const CDorvStringMap& GetConfigurationValues() const { return m_values; }
    const CDorvStringMap& GetConfigurationTokenNames() const { return m_configTokenNames; }
    const CDorvStringMap& GetResolvedTokens() const { return m_resolvedTokens; }
    const std::u16string& GetErrorText() const { return m_errorText; }
    const CDorvPath& GetPreferredExtensionFolder() const { return m_preferredExtensionFolder; }
    // The folders that hold the installation files of the product's extensions, and those that
    // hold a copy of each enabled one.
    const CDorvPath& GetMachineStoreFolder() const { return m_machineStoreFolder; }
    const CDorvPath& GetUserStoreFolder() const { return m_userStoreFolder; }
    const CDorvPath& GetMachineConfigFolder() const { return m_machineFlagFolder; }
    const CDorvPath& GetUserConfigFolder() const { return m_userFlagFolder; }
    const CDorvStringVector& GetUserStoreFolders() const { return m_userStoreFolders; }
    const CDorvStringVector& GetUserFlagFolders() const { return m_userFlagFolders; }
    const CDorvStringVector& GetAllStoreFolders() const { return m_allStoreFolders; }
    const CDorvStringVector& GetAllFlagFolders() const { return m_allFlagFolders; }
    bool NeedsOperationNotification() const { return m_needOperationNotification; }
    bool ShowsInstalledFiles() const { return m_showInstalledFiles; }
    bool NeedsLockableExtension() const { return m_needLockableExtension; }
    const std::u16string& GetQuitArgument() const { return m_quitArgument; }
    const std::u16string& GetHostNameForTmvr() const { return m_hostNameForTmvr; }
    const CDorvPath& GetPluginConfigFile() const { return m_pluginConfigFile; }
    bool HasPluginConfigFile() const { return !m_pluginConfigFile.empty(); }
    const std::u16string& GetSupportedInSuite() const { return m_supportedInSuite; }
    const std::u16string& GetGlobalProductName() const { return m_globalProductName; }
    const std::vector<CDorvBlockedExtension>& GetBlockedExtensions() const { return m_blockedExtensions; }
    // Set by the manager's start-up scan when the product names a preferred folder.
    bool HasPreferredFolder() const { return m_hasPreferredFolder; }
    void SetHasPreferredFolder(bool on) { m_hasPreferredFolder = on; }
    // The product keeps a path file beside each installed extension ("ShowInstalledFiles").
    bool KeepsExtensionPathFiles() const { return m_showInstalledFiles; }
    // A path that belongs to the product itself and that no extension file may take (empty: none).
    const std::u16string& GetReservedPath() const { return m_reservedPath; }
    void SetReservedPath(const std::u16string& path) { m_reservedPath = path; }
    // The text that asks the running host to quit (empty: the host has none).
    void GetQuitRequest(std::u16string& out) const { out = m_quitArgument; }
    // Uses the per-user store and flag folders of `userName` (empty: the current user).
    virtual void SelectUser(const std::u16string& appFolder, const std::u16string& userName);
    // False while the running host keeps `path` open.
    virtual bool IsPathFree(const std::u16string&) const { return true; }
    // The value of one of the tokens GetTokens gives (`name` lower-case, without its "$");
    // false when the product has none of that name. A product whose tokens do not depend on
    // the file answers without making the whole list.
    virtual bool FindToken(const std::u16string& filePath, const std::u16string& folder, const std::u16string& name,
                           std::u16string& value) {
        CDorvStringMap tokens;
        GetTokens(filePath, folder, tokens);
        const auto found = tokens.find(name);
        if (found == tokens.end())
            return false;
        value = found->second;
        return true;
    }
    bool ContainsPath(const std::u16string& path) const { return IsProductPath(path); }
    // The product's folder under each user's and the shared data folder, as the stray-copy search
    // walks them.
    void GetStrayCopyFolders(CDorvStringVector& out) const;
    // (installation-file path, number) of each extension the migration just moved in.
    std::vector<std::pair<CDorvPath, int32_t>>& PendingMigratedExtensions() { return m_migratedExtensions; }
    void AddRemovedPerUserEntry(const CDorvRemovedPerUserEntry& entry) { m_removedPerUserEntries.push_back(entry); }
    const std::vector<CDorvRemovedPerUserEntry>& GetRemovedPerUserEntries() const { return m_removedPerUserEntries; }
    std::vector<CDorvRemovedPerUserEntry>& RemovedPerUserEntries() { return m_removedPerUserEntries; }
    struct Requirement {
        std::u16string first, second;
        int32_t a = 0, b = 0;
    };
    std::vector<Requirement>& ProductRequirements() { return m_requirements; }

protected:
    void SetErrorText(const std::u16string& text) { m_errorText = text; }
    bool SetUpStoreOrFlag(bool machine, bool flag);

    CDorvStringMap m_values;  // configuration values and "$" tokens, keyed by lower-case name
    CDorvPath m_preferredExtensionFolder;
    std::u16string m_errorText;
    CDorvStringMap m_resolvedTokens;  // token names without "$"
    std::u16string m_targetName;
    std::u16string m_name;
    CDorvStringMap m_configTokenNames;  // the variables the configuration file defines
    std::u16string m_configFilePath;
    CDorvPath m_machineStoreFolder;
    CDorvPath m_machineFlagFolder;
    CDorvPath m_userStoreFolder;
    CDorvPath m_userFlagFolder;
    CDorvStringVector m_userStoreFolders;
    CDorvStringVector m_userFlagFolders;
    CDorvStringVector m_allStoreFolders;
    CDorvStringVector m_allFlagFolders;
    bool m_needOperationNotification = false;
    bool m_showInstalledFiles = false;
    bool m_needLockableExtension = false;
    std::u16string m_quitArgument;
    std::u16string m_hostNameForTmvr;
    CDorvPath m_pluginConfigFile;
    std::u16string m_supportedInSuite;
    std::u16string m_globalProductName;
    int32_t m_bit = 0;
    int32_t m_productId = -1;
    std::vector<std::pair<CDorvPath, int32_t>> m_migratedExtensions;
    std::vector<CDorvRemovedPerUserEntry> m_removedPerUserEntries;
    std::vector<Requirement> m_requirements;
    std::vector<CDorvBlockedExtension> m_blockedExtensions;
    bool m_hasPreferredFolder = false;
    std::u16string m_reservedPath;
};
