// The in-memory model of one extension: what its installation file (KTI) declares, the state
// the installer keeps about it, its records and lists, and its configuration-change
// containers. The installation-file reader fills it (DorvExtensionXMLParser.h); WriteKti and
// the save operations write it back as a KTI document.
#pragma once

#include "kitharbor/database/DBRecords.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/DorvVersionNumber.h"
#include "kitharbor/zrfc/DorvXml.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CDorvProduct;
class CDorvConfigChanges;
class CDorvHelpChanges;
class CDorvMasterConfigChanges;
class CDorvExtensionMenuBase;
using CDorvExtensionMenuEntry = CDorvExtensionMenuBase;
class CDorvExtensionButton;

// A host product an extension supports (element "product").
class CDorvExtensionProduct : public CDorvXmlObject {
public:
    CDorvExtensionProduct() = default;
    CDorvExtensionProduct(const CDorvExtensionProduct&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionProduct(*this); }
    void GetName(std::u16string& out) const override { out = u"product"; }
    void Write(int level, std::u16string& out) const override;

    // Required or primary.
    bool IsRequired() const { return m_required || m_primary; }

    const std::u16string& GetProductName() const { return m_name; }
    const char16_t* GetProductNameChars() const { return m_name.c_str(); }
    void SetProductName(const std::u16string& v) { m_name = v; }
    const std::u16string& GetVersion() const { return m_version; }
    const char16_t* GetVersionChars() const { return m_version.c_str(); }
    void SetVersion(const std::u16string& v) { m_version = v; }
    const std::u16string& GetMaxVersion() const { return m_maxVersion; }
    const char16_t* GetMaxVersionChars() const { return m_maxVersion.c_str(); }
    void SetMaxVersion(const std::u16string& v) { m_maxVersion = v; }
    const std::u16string& GetFamilyName() const { return m_familyName; }
    const char16_t* GetFamilyNameChars() const { return m_familyName.c_str(); }
    void SetFamilyName(const std::u16string& v) { m_familyName = v; }
    void SetFamilyName(const char* v) { m_familyName.assign(v, v + std::char_traits<char>::length(v)); }
    bool IsPrimary() const { return m_primary; }
    void SetPrimary(bool v) { m_primary = v; }
    bool GetRequired() const { return m_required; }
    void SetRequired(bool v) { m_required = v; }
    bool IsMinVersionOpen() const { return m_minVersionOpen; }
    void SetMinVersionOpen(bool v) { m_minVersionOpen = v; }
    bool IsMaxVersionOpen() const { return m_maxVersionOpen; }
    void SetMaxVersionOpen(bool v) { m_maxVersionOpen = v; }
    // 0 none, 1 "mac", 2 "win".
    int32_t GetPlatform() const { return m_platform; }
    void SetPlatform(int32_t v) { m_platform = v; }
    // 0 none, 1 "32", 2 "64".
    int32_t GetBit() const { return m_bit; }
    void SetBit(int32_t v) { m_bit = v; }

private:
    std::u16string m_name, m_version, m_maxVersion, m_familyName;
    bool m_primary = false, m_required = false, m_minVersionOpen = false, m_maxVersionOpen = false;
    int32_t m_platform = 0;
    int32_t m_bit = 0;
};

class CDorvExtensionProducts : public CDorvXmlObject {
public:
    CDorvExtensionProducts() = default;
    CDorvExtensionProducts(const CDorvExtensionProducts&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionProducts(*this); }
    void GetName(std::u16string& out) const override { out = u"products"; }
    void Write(int level, std::u16string& out) const override;
};

class CDorvExtension : public CDorvXmlFile {
public:
    CDorvExtension();
    CDorvExtension(const CDorvExtension& other);
    CDorvExtension& operator=(const CDorvExtension& other);
    ~CDorvExtension() override;

    // ---- virtual operations ----
    CDorvXmlObject* Clone() const override { return new CDorvExtension(*this); }
    void GetName(std::u16string& out) const override { out = u"dorvantis-extension"; }
    void Write(int level, std::u16string& out) const override { WriteKti(level, out, true); }
    // Writes the document in UTF-8 to `path` (null: the extension's file path); 0 on success.
    virtual int SaveToFile(const char16_t* path);
    // The installation file as ParseInstallationFile reads it, without message lists.
    int Load(const char16_t* path) override { return ParseInstallationFile(path, nullptr, nullptr); }

    // ---- reading the installation file ----
    // Reads `path` into this extension with the installation-file reader: 0, -1 (cannot be
    // read), -2 (no extension root), -3 (a line holds "/ >"). Takes over the declaration and
    // code page, normalises the four texts, appends the reader's first error to `errors` and
    // all its warnings to `warnings` (each list may be null).
    int32_t ParseInstallationFile(const char16_t* path, CDorvStringVector* errors, CDorvStringVector* warnings);

    // ---- loading, host products, destination type and install policy ----
    // Reads the installation file (unless the extension was restored from the database without
    // change containers) and checks the model: product entries (Tmvr, primaries), file types,
    // "..", the update record. 0; the reader's code (-2 also when the reader refused the
    // document, the reader's kIllFormedText for text that is not UTF-8); -2 no extension root;
    // -5 a source or destination holds ".."; kNotWellFormed when errors are collected and the
    // document is not well-formed XML. A refused or malformed document's cause is the first
    // entry of `errors`; otherwise own messages come first, then the reader's first error; every
    // reader warning goes to `warnings` (each list may be null).
    static constexpr int32_t kNotWellFormed = -6;
    virtual int32_t LoadFromFile(const char16_t* path, bool loadResources, CDorvStringVector* errors,
                                 CDorvStringVector* warnings);
    // Restores the extension from its database rows when they exist, then LoadFromFile.
    int32_t Load(const char16_t* path, CDorvStringVector* warnings);
    void MatchSupportedProducts(const std::vector<CDorvProduct*>& hostProducts);
    CDorvExtensionProduct* GetPrimaryProductEntry(const CDorvProduct* hostProduct) const;
    // The first product entry, primary or not, for this platform that the host matches; null
    // when none does or there is no host.
    CDorvExtensionProduct* FindProductEntry(const CDorvProduct* hostProduct) const;
    bool HasProductConstraints() const;
    // Drops the file records (not resource files) of other platforms; 0.
    int32_t RemoveUnsupportedFiles();
    // Expands the "$token\" heads of a destination from `tokens` (lower-case names without
    // "$"); 0, or -6 for a missing or empty token or a sixth substitution.
    static int32_t ExpandDestinationTokens(const CDorvStringMap& tokens, std::u16string& path);
    // The destination type for one host: 0 per machine, 2 per user, 4 both.
    int32_t CheckPerMachineOrPerUserExtensionForOneProduct(CDorvProduct* hostProduct, int32_t& out, bool force);
    virtual int32_t ComputeDestinationType(CDorvProduct* hostProduct, const std::vector<CDorvProduct*>& hostProducts,
                                           int32_t& out);
    virtual int32_t ComputeInstallPolicy(CDorvProduct* hostProduct, int32_t& out);
    int32_t GetDestinationType(CDorvProduct* hostProduct);
    int32_t GetInstallPolicy(CDorvProduct* hostProduct);

    // ---- links to the extensions this one needs and that need it ----
    static bool DependencyMatches(const CDorvExtension& candidate, const CDorvExtensionDep& dependency);
    bool ResolveDependencies(const std::vector<CDorvExtension*>& extensions, bool registerAsDependent);
    bool ResolveDependenciesFromDatabase(const std::vector<CDorvExtension*>& extensions);
    bool ProcessNecessaryExtensionList(const std::vector<CDorvExtension*>* extensions);
    void AddNecessaryExtension(CDorvExtension* extension);
    void RemoveNecessaryExtension(CDorvExtension* extension);
    void ReplaceNecessaryExtension(CDorvExtension* oldExtension, CDorvExtension* newExtension);
    void AddDependentExtension(CDorvExtension* extension);
    void RemoveDependentExtension(CDorvExtension* extension);
    std::vector<CDorvExtension*>* GetNecessaryExtensions() const { return m_necessaryExtensions; }
    std::vector<CDorvExtension*>* GetDependentExtensions() const { return m_dependentExtensions; }
    static CDorvExtension* FindExtensionById(const std::vector<CDorvExtension*>& extensions, int32_t id);
    bool RegisterAsDependentOfNecessary();
    // Four texts per unsatisfied dependency: name, minversion, version, maxversion.
    bool CollectMissingDependencies(std::vector<std::u16string>& missing) const;
    bool CollectDisabledNecessaryExtensions(std::vector<std::u16string>& names) const;
    bool NeedsUserStoreNecessary(CDorvProduct* hostProduct);
    bool HasUserPolicyNecessary(CDorvProduct* hostProduct);
    int32_t ComputeSignatureStatus();
    bool HasSignatureProblemInNecessary();
    bool SaveDependencies();

    // ---- database rows ----
    bool SaveToDatabase(int32_t prodId);
    void FillFromRow(const ExtBasicInfo& row);
    bool FindExtIdByPath(int32_t& id) const;
    bool UpdateEnabledState();
    bool UpdatePerUserInfo();
    bool SaveLocalizedTexts(const std::u16string (&texts)[7]);
    // True when the extension holds configuration changes as the database records them.
    bool HasStoredConfigChanges() const;

    // ---- writing ----
    void WriteKti(int level, std::u16string& out, bool withConfigChanges) const;
    int SaveWithoutConfigChanges(const char16_t* path);
    // Saves a copy without configuration changes into `folder` (same file name), with the
    // package type written and the current user's enabled state as given; restores the model.
    int32_t SaveFlagFile(const std::u16string& folder, bool enabledForCurrentUser);
    void WriteTextElement(const std::u16string& text, const char16_t* elementName, const std::u16string& indent,
                          const std::u16string& resId, std::u16string& out) const;
    static void NormalizeDescriptionText(std::u16string& text);
    static void EscapeSpecialText(std::u16string& text);
    static void UnescapeSpecialText(std::u16string& text);

    // ---- user lists ("a;b", compared without letter case) ----
    void AddUserInstalled(const std::u16string& user);
    void AddUserEnabled(const std::u16string& user);
    void RemoveUserInstalled(const std::u16string& user);
    void RemoveUserEnabled(const std::u16string& user);
    bool ListContainsUser(const std::u16string& user) const;
    bool IsUserEnabled(const std::u16string& user) const;
    void UpdateCurrentUserEnabled(bool add);
    bool IsCurrentUserEnabled() const;
    static void AddUserToList(std::u16string& list, const std::u16string& user);
    static void RemoveUserFromList(std::u16string& list, const std::u16string& user);
    static bool ListHasUser(const std::u16string& list, const std::u16string& user);

    // ---- localisation ----
    bool LookupDefaultSet(const std::u16string& key, std::u16string& out) const;
    void GetDisplayName(std::u16string& out) const;
    void GetDisplayAuthor(std::u16string& out) const;
    void GetDisplayDescription(std::u16string& out) const;
    void GetDisplayLicenseAgreement(std::u16string& out) const;
    // Name, author, description, href, source, license agreement, ui-access.
    void CollectLocalizedTexts(std::u16string (&out)[7]) const;
    void CopyResourcesFolder(const std::u16string& ktiPath);
    void LoadResources(const std::u16string& ktiPath);
    void LocalizeShortcuts();
    void LoadLocalizedResources(const std::u16string& ktiPath);

    // ---- other operations ----
    static int CompareForSort(const CDorvExtension& a, const CDorvExtension& b);
    void ReleaseChangeContainers();
    bool FindInsertBarChanges() const;
    CDorvMasterConfigChanges* FindMasterConfigChanges() const;
    bool CollectCustomTokens(std::map<std::u16string, std::u16string>& tokens) const;
    void AddSignatureInfo(const std::u16string& name, bool isSigned, const std::u16string& certificateType,
                          const std::u16string& publisher, const std::u16string& extensionType);
    void ClearSignatureInfos();

    // ---- the reader's open-object stack ----
    void PushObject(CDorvXmlObject* object) { m_objectStack.push_back(object); }
    CDorvXmlObject* TopObject() const { return m_objectStack.empty() ? nullptr : m_objectStack.back(); }
    void PopObject() {
        if (!m_objectStack.empty())
            m_objectStack.pop_back();
    }

    // ---- accessors ----
    const std::u16string& GetExtensionName() const { return m_name; }
    const std::u16string& GetFilePath() const { return m_filePath; }
    void SetFilePath(const std::u16string& path) { m_filePath = path; }
    int32_t GetExtId() const { return m_extId; }
    // The database id of the product whose row the extension has (-1 without one).
    int32_t GetProdId() const { return m_prodId; }
    void SetExtId(int32_t id) { m_extId = id; }
    bool IsInDatabase() const { return m_extId != -1; }
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }
    void SetMigrated(bool on) { m_migrated = on; }
    void SetMigrationState(int32_t state) { m_migrationState = state; }
    bool IsMultilingual() const { return m_multilingual; }
    int32_t GetPluginManagerType() const { return m_pluginManagerType; }
    int32_t GetDestinationType() const { return m_destinationType; }
    int32_t GetInstallPolicy() const { return m_installPolicy; }
    CDorvExtensionProducts& GetProductList() { return m_products; }
    const CDorvExtensionProducts& GetProductList() const { return m_products; }
    bool HasDependencies() const { return m_dependencies.GetChildCount() > 0; }
    bool HasConfigChanges() const { return !m_configChanges.empty(); }
    bool HasHelpChanges() const { return !m_helpChanges.empty(); }
    const std::u16string& GetUsersInstalled() const { return m_usersInstalled; }
    const std::u16string& GetUsersEnabled() const { return m_usersEnabled; }

    // The members are open to the reader, the writer and the installer core, which fill and
    // read them field by field.
    std::u16string m_id, m_name, m_nameResId, m_icon, m_version;
    CDorvVersionNumber m_versionNumber;
    std::u16string m_type;
    int32_t m_typeCode = 0;
    CDorvVersionNumber m_ktiVersion, m_khbxVersion;
    bool m_requiresRestart = false, m_forceQuit = false, m_locked = false, m_showFiles = true,
         m_multilingual = false, m_forceCheck = false;
    int32_t m_pkgType = 1;
    bool m_pkgTypeGiven = false;
    int32_t m_pluginManagerType = 2;
    std::u16string m_usersInstalled, m_usersEnabled;
    CDorvDateTime m_timeStamp;
    std::u16string m_author, m_authorResId, m_description, m_descriptionResId, m_href, m_hrefResId, m_source,
        m_sourceResId, m_uiAccess, m_uiAccessResId, m_licenseAgreement, m_licenseAgreementResId, m_defaultLanguage;
    bool m_useMacEncoding = false;

    CDorvExtensionTokens m_tokens;
    CDorvExtensionFiles m_files;
    CDorvExtensionProducts m_products;
    CDorvExtensionUpdateInfo m_updateInfo;
    CDorvExtensionSignInfos m_signInfos;
    CDorvExtensionDeps m_dependencies;
    std::vector<CDorvConfigChanges*> m_configChanges;  // owned
    std::vector<CDorvHelpChanges*> m_helpChanges;      // owned

    std::u16string m_filePath;
    int32_t m_extId = -1, m_prodId = -1, m_previousExtId = -1;
    bool m_preInstalled = false, m_reuseIdOnce = false, m_enabled = false, m_enabledInDatabase = true,
         m_scanFlag = false, m_hasConfigChanges = false, m_hasHelpChanges = false;
    std::u16string m_storedUsersInstalled, m_storedUsersEnabled;
    int32_t m_signatureStatus = -1;
    // Set by the product that finds the extension among those the migration just moved in.
    bool m_migrated = false;
    int32_t m_migrationState = 0;
    int32_t m_destinationType = 9;
    int32_t m_installPolicy = 9;
    bool m_multiplePrimaries = false;
    int32_t m_fileKinds = 0;
    std::map<std::u16string, std::u16string> m_resources;
    std::vector<CDorvProduct*> m_supportedProducts;           // borrowed
    std::vector<CDorvExtensionMenuEntry*> menuMap;            // borrowed, only while reading
    std::vector<CDorvExtensionButton*> m_buttonMap;           // borrowed, only while reading
    std::vector<CDorvExtension*>* m_necessaryExtensions = nullptr;  // list owned, elements borrowed
    std::vector<CDorvExtension*>* m_dependentExtensions = nullptr;  // list owned, elements borrowed

private:
    void DestroyChangeContainers();
    std::vector<CDorvXmlObject*> m_objectStack;
};

// The interface locale the application chose for itself (empty until the front end sets it).
std::u16string& ApplicationUILocale();
