// The installer core's manager object: it owns the host products found on the machine, the
// extensions loaded for each of them, the install steps of the running operation, the path
// tokens and the reply owed to whoever started the current operation.
//
// One instance lives for the whole process. Its start-up scan `Initialize` builds the path
// tokens, finds the hosts, files each as usable or with a configuration problem, prepares the
// store, flag and product folders and saves the products in the database. The operations that
// take an extension out of a product or enable it again are built with their own commands; the
// install steps call them through this class, so tests of the steps supply them.
#pragma once

#include "kitharbor/DorvProduct.h"
#include "kitharbor/Products/DorvKitharborProduct.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CDorvExtension;
class CDorvExtensionFile;
class CDorvExtensionInstallStep;
class CDorvExtensionPaths;
class CDorvKitharborUI;

// Who asked for the current operation: kind 0 a messaging target named directly, 1 a host
// product named by its display name, 2 unknown.
struct CDorvRequestSource {
    int32_t kind = 2;
    std::u16string name = u"UnKnown";
};

// A walk over a snapshot of one of the manager's product lists; the caller deletes it.
class CDorvProductIterator {
public:
    explicit CDorvProductIterator(std::vector<CDorvProduct*> products) : m_products(std::move(products)) {}
    void First() { m_index = 0; }
    // Null at the end.
    CDorvProduct* CurrentObject() const { return m_index < m_products.size() ? m_products[m_index] : nullptr; }
    void Next() { ++m_index; }

private:
    std::vector<CDorvProduct*> m_products;
    size_t m_index = 0;
};

class CDorvKitharbor {
public:
    explicit CDorvKitharbor(CDorvKitharborUI* ui = nullptr);
    // Frees the extension lists and the products, then ends the process-wide file-operation
    // client, operation state and log writer: they end with the manager.
    virtual ~CDorvKitharbor();
    CDorvKitharbor(const CDorvKitharbor&) = delete;
    CDorvKitharbor& operator=(const CDorvKitharbor&) = delete;

    // ---- operations the install steps call (built with the remove, enable and disable commands) ----
    // Takes `extension` out of `product`: removes it (`remove` true) or disables it. 0 on success.
    virtual int32_t UninstallExtension(CDorvProduct* product, CDorvExtension* extension, bool reloadHost,
                                       bool inBatch, bool finishSteps, bool remove, bool removeStoreFiles,
                                       int32_t* restartNeeded, bool showProgress, int32_t waitSeconds,
                                       bool notifyHost, bool isSubSession, int32_t callerMode, bool isInstallStep,
                                       bool* proceed) = 0;
    // 0 on success.
    virtual int32_t DisableExtension(CDorvProduct* product, CDorvExtension* extension, bool showProgress,
                                     int32_t timeout, bool notifyHost, bool isSubSession, bool isInstallStep,
                                     int32_t callerMode, bool* proceed) = 0;
    // 0 on success.
    virtual int32_t EnableExtension(CDorvProduct* product, CDorvExtension* extension, int32_t timeout,
                                    bool isSubSession, bool isInstallStep, int32_t callerMode, bool* succeeded) = 0;
    // Appends `extension` to the product's list (AddExtension), which owns it from then on.
    virtual void AddInstalledExtension(CDorvProduct* product, CDorvExtension* extension) {
        AddExtension(product, extension);
    }

    // ---- the object ----
    void SetUI(CDorvKitharborUI* ui) { m_pUI = ui; }
    CDorvKitharborUI* GetUI() const { return m_pUI; }
    CDorvProductIterator* NewProductIterator() const { return new CDorvProductIterator(m_products); }
    CDorvProductIterator* NewErrorProductIterator() const { return new CDorvProductIterator(m_productsWithErrors); }
    void GetProducts(std::vector<CDorvProduct*>& out) const { out = m_products; }
    const std::vector<CDorvProduct*>& GetProductsWithErrors() const { return m_productsWithErrors; }
    CDorvKitharborProduct& GetKitharborProduct() { return m_kitharborProduct; }

    void SetRequestSource(const CDorvRequestSource& source) { m_requestSource = source; }
    const CDorvRequestSource& GetRequestSource() const { return m_requestSource; }
    void SetResponseText(const std::u16string& text) { m_responseText = text; }
    void SetResponseCode(const std::u16string& code) { m_responseCode = code; }
    const std::u16string& GetResponseText() const { return m_responseText; }
    const std::u16string& GetResponseCode() const { return m_responseCode; }
    // The reply owed to nobody yet: unknown source, no text, code "0".
    void ResetResponse();

    // ---- start-up scan ----
    // Runs once, before the first command; returns 0.
    int32_t Initialize();
    // The host's "KhbxConfig.xml": under "Configuration" beside its program when it exists there,
    // else beside the program itself (whether it exists or not).
    void generateKhbxConfigPath(std::u16string& path, const char* specifier) const;
    void CreateCommonProduct(const std::u16string& specifier);
    void CreateBuiltInProducts();
    void CreateQuillmereProducts();
    void CreateStelbrandProducts();
    void CreateBriselProducts();
    int32_t PrepareKHStoreFolders();
    int32_t PrepareKtiFlagFolders();

    // ---- path tokens ----
    void InitializeTokens();
    void AddFlumenPluginsToken();
    void AddApplicationSupportToken();
    void AddApplicationSupport64Token();
    const CDorvStringMap& GetTokens() const { return m_tokens; }
    CDorvStringMap& Tokens() { return m_tokens; }
    // Without a trailing backslash.
    const std::u16string& GetServiceManagerExtensionsFolder() const { return m_serviceManagerExtensionsFolder; }

    // ---- extension lists of the products ----
    void AddExtension(CDorvProduct* product, CDorvExtension* extension);
    CDorvExtension* FindExtension(CDorvProduct* product, const std::u16string& fileName,
                                  const CDorvVersionNumber& version) const;
    void RemoveExtension(CDorvProduct* product, CDorvExtension* extension);
    void RemoveNecessaryExtension(CDorvProduct* product, CDorvExtension* extension);
    void RemoveDependentExtension(CDorvProduct* product, CDorvExtension* extension);
    // Installed products whose list holds the extension (same file name and version) enabled,
    // counting only products the extension names in a product entry.
    int32_t CountProductsWithEnabledExtension(CDorvExtension* extension);
    // Takes the extension out of every installed product it names, with its database rows when
    // `deleteRows` (keeping the dependency and per-user rows and recording a removed per-user
    // entry on the product when `keepUserRecord`), then out of the installer's own list.
    // Returns the number of host products it was taken from.
    int32_t RemoveExtensionFromProducts(CDorvExtension* extension, bool deleteRows, bool keepUserRecord);
    // The product's list, or null when it has none.
    CDorvExtensionList* GetExtensionList(CDorvProduct* product) const;

    // ---- plug-in configuration ----
    bool UpdatePluginConfig(CDorvExtension* extension, CDorvProduct* product, const CDorvExtensionPaths& paths,
                            bool enable);

    // ---- sources and destinations ----
    void SetPathPrefix(const std::u16string& prefix) { m_pathPrefix = prefix; }
    const std::u16string& GetPathPrefix() const { return m_pathPrefix; }
    int32_t ResolveSourcePath(CDorvPath& path) const;
    // 0 resolved, -1 not resolved, -6 a token without value or more than ten substitutions.
    int32_t ExpandDestination(CDorvPath& destination, CDorvProduct* product, const std::u16string& source,
                              const std::u16string& rootFolder, CDorvExtension* extension,
                              const CDorvExtensionFile* file, const std::u16string& folderAttribute);
    int32_t ResolveFileDestinations(CDorvPath& source, CDorvPath& destination, CDorvProduct* product,
                                    const std::u16string& rootFolder, CDorvExtension* extension,
                                    const CDorvExtensionFile* file, const std::u16string& folderAttribute,
                                    bool allProfiles);
    static void MapFolderEntry(const std::u16string& source, const std::u16string& folderAttribute,
                               const std::u16string& sourcePath, const std::u16string& destinationPath,
                               std::u16string& sourceFolder, std::u16string& destinationFolder);
    static void TrimFolderEntryDestination(const std::u16string& source, const std::u16string& folderAttribute,
                                           std::u16string& destination);

    // ---- install steps of the running operation ----
    // Appends the step (the list owns it) and runs its Do; the Do's result.
    int32_t RunInstallStep(CDorvExtensionInstallStep* step);
    CDorvInstallStepList& GetInstallSteps() { return m_installSteps; }
    // Ends the operation's steps and deletes them. On success every step commits (CleanUp), first
    // to last; on failure every step is undone and then cleaned up, last to first, so that a step
    // put on top of an earlier one on the same path is undone before the earlier one restores it.
    void FinishInstallSteps(bool success);

private:
    void FileProduct(CDorvProduct* product);
    void keepAvailable(CDorvProduct* product);
    void SetToken(const std::u16string& name, const std::u16string& folder);

    CDorvKitharborUI* m_pUI = nullptr;

protected:
    // The usable hosts; the manager owns them (a test manager files hosts of its own here).
    std::vector<CDorvProduct*> m_products;

private:
    std::vector<CDorvProduct*> m_productsWithErrors;
    std::map<CDorvProduct*, CDorvExtensionList*> m_extensionLists;
    CDorvInstallStepList m_installSteps;
    std::u16string m_pathPrefix;
    std::u16string m_sourceFileName;
    CDorvStringMap m_tokens;
    CDorvRequestSource m_requestSource;
    std::u16string m_responseText;
    std::u16string m_responseCode = u"0";
    int32_t m_preferredFolderProductCount = 0;
    int32_t m_preferredFolderProductsDone = 0;
    int32_t m_migratedExtensionCount = 0;
    std::u16string m_serviceManagerExtensionsFolder;
    CDorvKitharborProduct m_kitharborProduct;
};
