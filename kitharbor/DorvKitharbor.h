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

#include "kitharbor/DorvInstallJournal.h"
#include "kitharbor/DorvProduct.h"
#include "kitharbor/Products/DorvKitharborProduct.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class CDorvExtension;
class CDorvExtensionFile;
class CDorvExtensionProduct;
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

// Test hook for the rollback of cut-off commands: when the environment variable
// KITHARBOR_TEST_KILL_AT names `point`, the process kills itself (SIGKILL) there. The points are
// "write:<n>", right after the installation's n-th journaled write; "batch:<n>", right after the
// n-th batch of copies was announced and before the first of them; "remove:<n>", right after a
// removal's n-th file went; "rows", after the command's rows were written and before they are
// committed; "committed", right after the commit; "undo", when a failed command begins to undo
// its steps; "undo-folder", when an undo has removed what a command wrote into a folder and is
// about to remove the folder; "tree-copied", when a folder tree copied in one step (a framework
// bundle) stands whole, before the journal records it; and "scanned", when the start-up scan has
// committed the host products' rows. When
// KITHARBOR_TEST_PAUSE_AT names the point, the process instead makes the file that
// KITHARBOR_TEST_PAUSE_FILE names there and waits until it is gone (a minute at most), the first
// time the point is reached.
// KITHARBOR_TEST_STOP_AT stops the process (SIGSTOP) at its point, the first time the point is
// reached, until it is continued.
void TestKillPoint(const std::string& point);

// Why a command's journal refused or failed a change: a path refused on the way (text 4346), a
// folder without room or a sync that failed (4360), or the journal's folder (4306).
std::u16string JournalFailureText(const CDorvInstallJournal& journal);

// The files and rows one command changes, kept or undone together: the journal of its files
// (CDorvInstallJournal) and the database transaction of its rows (DBWrapper::BeginOperation).
// The outermost operation of a command enters first; those it runs (the removal of a replaced
// version, the installation an enable runs, the removal a disable runs) enter within it, and
// only the outermost one commits or undoes.
class CDorvCommandChanges {
public:
    void Enter() { ++m_depth; }
    // Begins the journal and the database transaction before the command's first change (once
    // per command); false, with FailureText, when either cannot begin. `file` is the name of the
    // extension's installation file.
    bool Begin(const std::u16string& extension, const std::u16string& product, const std::u16string& file,
               CDorvInstallJournal::Command command);
    // What stops a command of an extension whose change waits (CDorvInstallJournal::Waiting):
    // that it waits for the next run (this run's own change), or that it is cut off and cannot
    // be undone yet; empty when the start said so on this process's own output already.
    std::u16string WaitingText(const CDorvInstallJournal::Interrupted& waiting) const;
    bool Begun() const { return m_begun; }
    // What the command that began the changes does (an installation, when a removal runs within
    // one to replace the version installed before).
    CDorvInstallJournal::Command Command() const { return m_command; }
    CDorvInstallJournal& Journal() { return m_journal; }
    // The outermost operation wrote its rows: commits them and ends the journal. True for an
    // inner operation. False, with FailureText, when the commit failed: no row of the command is
    // kept, and its files are to be undone (the caller's steps, then Leave). A commit that failed
    // after its commit point (the marker says the rows stand) is complete: true, the error said
    // (text 4364). One whose marker cannot be read may have recorded the rows or not: false,
    // LeftForNextRun, and the files stay as they are with the journal for the next run, which
    // reads the marker and completes the change or undoes it whole (4365).
    bool Commit();
    // The command's commit could not tell whether its rows stand: nothing of it is undone in
    // this run, not even by its steps (FinishInstallSteps), whose undo would leave files of one
    // state under rows of the other. Until the outermost operation ends.
    bool LeftForNextRun() const { return m_leftForNextRun; }
    // An operation ends. When the outermost one did not commit, its rows are rolled back and
    // every change its journal holds is undone; when that cannot finish, the journal and its
    // kept files stay for the next run, which tries again, and the UI is told (text 4361). A
    // command that failed for want of room is told that everything is back when it is (4363).
    void Leave();
    // Why the command could not change its files or rows; empty when that was said already this
    // run (a change of its extension waits to be undone, as the start said).
    const std::u16string& FailureText() const { return m_failure; }
    // FailureText, then the closing text `closing` (not for a change left for the next run:
    // it is not known to have failed).
    std::u16string FailureText(uint32_t closing) const;
    void SetUI(CDorvKitharborUI* ui) { m_ui = ui; }
    // The start said which changes cut off wait to be undone (text 4351), on this process's own
    // output: a command of this process's own lines that waits for one of them does not say it again.
    void SaidWaiting() { m_waitingSaid = true; }

private:
    CDorvKitharborUI* m_ui = nullptr;
    bool m_waitingSaid = false;
    int m_depth = 0;
    bool m_begun = false;
    bool m_leftForNextRun = false;
    // Keeps the command's journal as it is for the next run (its own undo cannot finish, or its
    // commit cannot be told), and no later command of this run changes its extension for its host.
    void KeepForNextRun(const std::string& why) noexcept;
    std::u16string m_extension, m_product, m_file;  // of the command that began the changes
    CDorvInstallJournal::Command m_command = CDorvInstallJournal::Command::install;
    CDorvInstallJournal m_journal;
    std::u16string m_failure;
};

// One operation's part in the command's changes, for the whole of a scope.
class CDorvChangesScope {
public:
    explicit CDorvChangesScope(CDorvCommandChanges& changes) : m_changes(changes) { m_changes.Enter(); }
    ~CDorvChangesScope() { m_changes.Leave(); }
    CDorvChangesScope(const CDorvChangesScope&) = delete;
    CDorvChangesScope& operator=(const CDorvChangesScope&) = delete;

private:
    CDorvCommandChanges& m_changes;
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
                                       bool* proceed);
    // Removes the emptied folders from each of `emptied` upwards through install steps, deepest
    // first, as far as the first installed product that holds the folder lets go of them; a
    // folder that one of its tokens names (a folder of the host's own, such as where its
    // extensions go) stays. The folders of `emptied` that go are announced to the journal together.
    void TidyEmptiedFolders(const std::set<std::u16string>& emptied);
    // Takes the extension's files and configuration-folder copy away, keeping its stored package,
    // stored installation file and rows; 0 on success.
    virtual int32_t DisableExtension(CDorvProduct* product, CDorvExtension* extension, bool showProgress,
                                     int32_t timeout, bool notifyHost, bool isSubSession, bool isInstallStep,
                                     int32_t callerMode, bool* proceed);
    // Re-installs the extension from its stored package; 0 on success.
    virtual int32_t EnableExtension(CDorvProduct* product, CDorvExtension* extension, int32_t timeout,
                                    bool isSubSession, bool isInstallStep, int32_t callerMode, bool* succeeded);
    // Whether the installation file or one of the installed files is newer than the stored
    // package (`path` names the first such file).
    bool FindFileNewerThanPackage(CDorvProduct* product, const std::u16string& ktiPath, std::time_t packageTime,
                                  std::u16string& path);
    // The store folder that holds the extension's stored package for the product.
    bool FindStoredPackage(CDorvProduct* product, CDorvExtension* extension, std::u16string& storeFolder,
                           bool& perUser, int32_t& destinationType);
    // Appends `extension` to the product's list (AddExtension), which owns it from then on.
    virtual void AddInstalledExtension(CDorvProduct* product, CDorvExtension* extension) {
        AddExtension(product, extension);
    }

    // ---- the object ----
    void SetUI(CDorvKitharborUI* ui) {
        m_pUI = ui;
        m_changes.SetUI(ui);
    }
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
    // Runs once, before the first command; returns 0. First of all the installations that a run
    // which was killed left unfinished are rolled back (CDorvInstallJournal), each said through
    // the UI.
    int32_t Initialize();
    // Why Initialize failed (it answered -1): the host products' rows could not be written.
    const std::string& InitializeFailure() const { return m_initializeFailure; }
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
    // Takes the extension out of the product's list (and out of the dependencies of the others)
    // without deleting it.
    void DetachExtension(CDorvProduct* product, CDorvExtension* extension);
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

    // ---- the command's changes ----
    CDorvCommandChanges& Changes() { return m_changes; }

    // ---- install steps of the running operation ----
    // Appends the step (the list owns it) and runs its Do; the Do's result.
    int32_t RunInstallStep(CDorvExtensionInstallStep* step);
    CDorvInstallStepList& GetInstallSteps() { return m_installSteps; }
    // Ends the operation's steps and deletes them. On success every step commits (CleanUp), first
    // to last; on failure every step is undone and then cleaned up, last to first, so that a step
    // put on top of an earlier one on the same path is undone before the earlier one restores it.
    void FinishInstallSteps(bool success);

    // ---- operations that installing, removing and migrating share ----
    // Records where a resource file of the installation goes: the all-users data folder +
    // "Talvo\Kitharbor Nv6\" + the installation file's name + "_Resources" + the source's name.
    int32_t LocaliseResourceFile(const CDorvExtensionFile* file, const std::u16string& ktiFileName,
                                 CDorvExtensionPaths& paths);
    // Deletes a folder as an install step, through the runner for files in use.
    bool RemoveFolderWithStep(const std::u16string& folder);
    // Saves the extension's flag installation file into a new "UIN" temporary folder and gives it
    // the store copy's modification time; 0 or -1.
    int32_t PrepareFlagKti(CDorvProduct* product, CDorvExtension* extension, std::u16string& folder);
    void MapRootFolder(const std::u16string& sourcePath, const std::u16string& prefix,
                       const std::u16string& destination, const std::u16string& folder, std::u16string& root);
    // False (with text 4231 in `message`) when `target` is the reserved path of an installed product.
    bool CheckProductNameInUse(const std::u16string& target, std::u16string& message);
    static bool AppliesToThisPlatform(int32_t platform) { return platform == 0 || platform == 2; }
    // A new folder under the temporary folder whose name begins with `prefix`; 0 or -1.
    int32_t CreateTempFolder(const char16_t* prefix, std::u16string& folder);
    static void GetFirstText(const CDorvStringVector& list, std::u16string& text);
    static bool IsExactly(const std::u16string& text, char16_t c) { return text.size() == 1 && text[0] == c; }
    static bool IsNotExactly(const std::u16string& text, char16_t c) { return !IsExactly(text, c); }

    // ---- finding extensions, shared files and earlier copies ----
    CDorvExtension* FindExtensionByPath(CDorvProduct* product, const std::u16string& path, bool exactPathOnly) const;
    CDorvExtension* FindExtensionByDisplayName(CDorvProduct* product, const std::u16string& name) const;
    CDorvExtension* FindExtensionByName(CDorvProduct* product, const std::u16string& name) const;
    CDorvExtension* FindExtensionByDisplayNameAndAuthor(CDorvProduct* product, const std::u16string& name,
                                                        const std::u16string& author, bool enabledOnly) const;
    static bool IsSameProductName(const CDorvProduct* product, const CDorvProduct* other);
    // Whether another enabled extension of a product of the same name installs a shared file of
    // that source name.
    bool IsSourceFileReferenced(CDorvProduct* product, const std::u16string& sourceName, CDorvExtension* extension);
    // Whether another enabled extension's shared file of that source name resolves to `destination`.
    bool IsFileReferenced(CDorvProduct* product, const std::u16string& sourceName, const std::u16string& destination,
                          CDorvExtension* extension, bool allProfiles);
    // Whether `match` holds for a shared file of that source name of another enabled extension
    // of a product of the same name (the list's product, the extension, the file).
    bool AnyOtherSharedFile(CDorvProduct* product, const std::u16string& sourceName, CDorvExtension* extension,
                            const std::function<bool(CDorvProduct*, CDorvExtension*, const CDorvExtensionFile*)>& match);
    // The installation files of copies of the extension (same display name and author) in every
    // user's and the shared store folders of the product, enabled and "Disabled".
    void CollectStrayCopies(CDorvProduct* product, CDorvExtension* extension, CDorvStringVector& paths);
    // Removes each copy with its owner's folders selected; true when the list was not empty.
    bool RemoveStrayCopies(CDorvProduct* product, const CDorvStringVector& paths, int32_t waitSeconds);
    void SelectUserForProducts(const std::u16string& userName);
    static bool IsPathFileRequired(const CDorvProduct* product, const CDorvExtension* extension);
    int32_t BuildExtensionPaths(CDorvProduct* product, CDorvExtension* extension, const std::u16string& ktiPath,
                                CDorvExtensionPaths* extraPaths, bool save);
    static bool SetPackageExtension(std::u16string& path, int32_t kind);
    void MigratePreferredExtensions();
    bool CountPreferredFolderProduct(CDorvProduct* product);
    int32_t GetPreferredFolderProductCount() const { return m_preferredFolderProductCount; }
    int32_t GetMigratedExtensionCount() const { return m_migratedExtensionCount; }
    void ShowRequiredProducts(const CDorvStringVector& products);
    // The front end's silent command-line mode: no progress and no message reach the UI.
    void SetSuppressUI(bool on) { m_suppressUI = on; }
    bool IsUISuppressed() const { return m_suppressUI; }
    // ---- migration from preferred folders (DorvKitharborMigrate.cpp) ----
    // Installs every package of the product's preferred folder as a pre-installed extension;
    // true when at least one package was migrated (or the folder holds none).
    virtual bool migrateExtensionsFromProductPreferredFolder(CDorvProduct* product);
    // Appends the path of every file "*.<extension>" of the folder.
    static void CollectPackageFiles(const std::u16string& folder, CDorvStringVector& paths,
                                    const char16_t* extension);
    bool MigratePackageFile(const std::u16string& packagePath, const std::u16string& storeFolder,
                            const std::u16string& preinstallFolder, CDorvProduct* product);
    // Whether the candidate's version is greater than the existing one's.
    static bool IsNewerExtension(const CDorvExtension& candidate, const CDorvExtension& existing);
    // Writes the extension's path file (filling `paths`); false when a failure counts.
    bool WriteExtensionPathFile(CDorvProduct* product, CDorvExtension* extension, const std::u16string& pathFile,
                                CDorvExtensionPaths& paths);
    // Appends (store installation file, former database id) to the product's migrated list.
    static void RecordMigratedExtension(CDorvProduct* product, const std::u16string& ktiPath, int32_t formerId);

    // ---- building and converting packages (DorvKitharborPackaging.cpp) ----
    // Packages the installation file and its files as `targetPath` (kind 1 KTZ, 2 KTP); 0 on
    // success. The installation file is packaged as UTF-8 and put back as it was afterwards.
    int32_t createPackage(const std::u16string& ktiPath, const std::u16string& targetPath, CDorvProduct* product,
                          int32_t packageKind, bool tmvrCheck, bool showProgress, bool severalPrimariesAllowed,
                          bool quiet);
    // Unpacks a package and packages its contents again as KTZ; false on success, true on failure.
    bool ConvertPackage(const std::u16string& sourcePackage, const std::u16string& targetPackage);
    // A fresh empty folder of that name ("." and " " as "_") in the temporary folder, with a
    // trailing backslash.
    bool PrepareTempFolder(const std::u16string& name, std::u16string& folder);
    // Puts the empty folder of a legacy package's empty-folder entry back over its placeholder.
    void RestoreFolderEntry(const CDorvExtensionFile* file, const std::u16string& path);
    bool ExpandFolderEntryPlaceholder(CDorvProduct* product, CDorvExtension* extension,
                                      const CDorvExtensionFile* file, const std::u16string& rootFolder,
                                      bool sourceOnly);

    // ---- loading extensions for display (DorvKitharborLoad.cpp) ----
    // Reads every installed product's stored extensions into its list; returns 0.
    int32_t Load();
    void LogExtensionsOnFirstLaunch(CDorvProduct* product, const CDorvExtensionList* list);
    void LogExtensions(CDorvProduct* product, const CDorvExtensionList* list);
    void ApplyAllUsersPluginStates(CDorvProduct* product, CDorvExtensionList* list);
    void ProcessEnableAllExtensionForKHStart(CDorvProduct* product, CDorvExtension* extension,
                                             const std::u16string& storeFolder, const std::u16string& configFolder);
    void AddCurrentUserToAllUsersPlugin(CDorvProduct* product, CDorvExtension* extension,
                                        const std::u16string& configFolder);
    bool UpdatePluginConfigInLoadProcess(CDorvProduct* product, CDorvExtension* extension,
                                         const std::u16string& pathFile, bool enable);

    // ---- install steps on files in use ----
    // Runs the step; while it fails because the file or folder is held, asks the user (answer 4
    // tries again after five seconds). True when the step is done.
    bool handleFileOperationWithCheckingFileOccupied(CDorvExtensionInstallStep* step, const CDorvPath& path,
                                                     bool genericPrompt);
    int32_t PromptFileInUse(const std::u16string& path, bool genericPrompt);
    int32_t PromptFolderInUse(const std::u16string& path);
    // When this user's permissions refuse a change of `path` (its folder cannot be written, or
    // the file there cannot), says so (text 4360) and answers true: a refusal that no program
    // holding the file explains, and that asking again cannot mend.
    bool ShowPermissionProblem(const std::u16string& path);
    // Says why a step on `path` failed when that is known: a path refused on the way (text
    // 4346), want of room, descriptors or memory, or permissions (4360); true when it was said.
    bool ShowKnownFailure(const std::u16string& path);
    void FindRunningProductHolding(const std::u16string& path, std::u16string& productName);
    // 0 when the product is not running (any more), 1 when cancelled or still running.
    int32_t CloseRunningProduct(CDorvProduct* product, bool& hostClosed, const std::u16string& extensionName,
                                int32_t waitSeconds, bool noPrompt);
    int32_t PromptCloseProduct(CDorvProduct* product, bool& hostClosed, const std::u16string& extensionName);
    int32_t QuitProductAndWait(CDorvProduct* product, bool& hostClosed, const std::u16string& extensionName,
                               int32_t waitSeconds);
    bool IsPathFreeInProducts(const std::u16string& path);
    // The framework bundle an installation is about to copy: its target and whether to copy it.
    struct BundleCopy {
        std::u16string target;
        bool copy = true;
    };
    // False to stop the operation; may clear the bundle's copy flag or set `yesToAll`.
    bool CheckTargetBeforeOverwrite(bool& yesToAll, BundleCopy& bundle, int32_t mode, const std::u16string& expectedId,
                                    int32_t number);
    bool CreateFolderTreeThroughSteps(const std::u16string& path);
    void DeleteFolderTreeThroughSteps(const std::u16string& folder);
    bool EmptyFolderThroughSteps(const std::u16string& folder, const CDorvStringVector& removableTypes,
                                 const CDorvStringVector& protectedFiles);
    // The waits of the prompts (milliseconds); tests put in one that does not wait.
    void SetWaitFunction(std::function<void(int32_t)> wait) { m_wait = std::move(wait); }
    // Waits `milliseconds` through the wait function (or really, without one).
    void Wait(int32_t milliseconds);

    // ---- opening and unpacking packages ----
    bool UnpackPackage(const std::u16string& packagePath, const std::u16string& folder, int32_t& kind);
    bool UnpackPackageAndFindKti(const std::u16string& packagePath, const std::u16string& folder, int32_t& kind,
                                 std::u16string& ktiName);
    bool PreparePackageFolder(const std::u16string& presetFolder, const std::u16string& packagePath,
                              const std::u16string& displayName, int32_t mode, std::u16string& folder, int32_t index);
    bool UnpackPreinstalledPackage(const std::u16string& packagePath, const std::u16string& storeFolder,
                                   const std::u16string& preinstallFolder, CDorvProduct* product);
    // The processing of one unpacked pre-installed package (DorvKitharborMigrate.cpp). Every
    // install step it runs stays in the step list for the caller to keep or undo.
    virtual bool ProcessPreinstalledExtension(const std::u16string& storeFolder,
                                              const CDorvStringVector& destinationFolders,
                                              const std::u16string& unpackFolder, const std::u16string& ktiPath,
                                              const std::u16string& packagePath, CDorvProduct* product, int32_t kind);

    // ---- framework manifests and signatures ----
    static bool HasTmvrEntries(const CDorvStringVector& fileList);
    static bool HasTmvrFiles(const std::u16string& folder);
    static bool ResolveInPackageFolder(const std::u16string& folder, const std::u16string& relativeName,
                                       std::u16string& path);
    bool IsTmvrManifestVersion14(const std::u16string& folder);
    bool GetTmvrIdAndVersion(const std::u16string& folder, std::u16string& id, std::u16string& version);
    int32_t EnsureTmvrKti(const std::u16string& packagePath, const std::u16string& folder, std::u16string& fileName);
    bool RequestPackageValidation(const std::u16string& name, const std::u16string& folder,
                                  const std::u16string& versionText, CDorvStringVector& reply);
    // Entries: key -> (first, second, third); each sends first, third (a folder), second.
    bool RequestEntriesValidation(const std::u16string& name,
                                  const std::map<std::u16string, std::array<std::u16string, 3>>& entries,
                                  CDorvStringVector& reply);
    static void ApplyValidationResult(CDorvExtension* extension, const CDorvStringVector& reply,
                                      const std::u16string& extensionType);
    bool FormatSignatureMessage(std::u16string& text, const std::u16string& folder, bool isSigned,
                                const std::u16string& expectedId, int32_t number);
    static void FormatSignatureList(const std::u16string& name, const CDorvStringVector& reply, std::u16string& text);
    void SetSourceFileName(const std::u16string& name) { m_sourceFileName = name; }
    const std::u16string& GetSourceFileName() const { return m_sourceFileName; }

    // ---- installation lookups and conflict checks ----
    // Whether the file entry applies to the product: no product list, or an item of it (split
    // at ",", trimmed) equal, without letter case, to the product's name or family name.
    static bool IsFileForProduct(const CDorvProduct* product, const CDorvExtensionFile* file);
    // The installed product that accepts a product entry: by family (and display name) for an
    // entry without name, else a running one first; null when none does or the platform is not ours.
    CDorvProduct* FindInstalledProduct(const std::u16string& name, const std::u16string& version,
                                       const std::u16string& maxVersion, const std::u16string& familyName,
                                       const std::u16string& productName, int32_t platform, int32_t bit) const;
    // Whether an extension of the same display name and version is enabled in some installed product.
    bool IsEnabledInAnyProduct(const CDorvExtension* extension) const;
    // (extension display name, product display name) pairs, compared without letter case.
    static bool PairListContains(const CDorvStringVector& list, const std::u16string& first,
                                 const std::u16string& second);
    bool FindConflictsByName(CDorvProduct* product, const std::u16string& name, std::u16string& productNames,
                             const std::u16string& displayName, CDorvExtension* model, CDorvStringVector& conflicts,
                             CDorvStringVector& dependents, bool& hasDependents);
    bool FindConflictsByInstallationFile(CDorvProduct* product, CDorvExtension* model, const std::u16string& fileName,
                                         const std::u16string& modelName, std::u16string& productNames,
                                         int32_t messageKind, CDorvStringVector& conflicts,
                                         CDorvStringVector& dependents, bool& hasDependents);

    // ---- installing an extension ----
    // Installs one extension (a package, a bare installation file, or `existingExtension`) for
    // one host product; the installed model, now owned by the product lists, or null. Every
    // change to the file system is an install step, committed on success and undone last to
    // first on failure. The arguments are described with the function's stages.
    CDorvExtension* InstallExtension(CDorvProduct** product, const std::u16string& packagePath,
                                     CDorvExtension** replacedExtension, bool quiet, const bool* isNewInstall,
                                     bool askTokens, int32_t* restartFlags, bool reportMissingProduct,
                                     bool stopIfAlreadyEnabled, bool showProgress, bool* showLicense,
                                     int32_t timeout, bool askInstallScope, bool installForAllUsers,
                                     CDorvExtension* existingExtension, CDorvExtension** loadedExtension,
                                     CDorvExtensionProduct* sourceProduct, CDorvExtensionProduct* targetProductEntry,
                                     bool* succeeded, std::u16string* targetProductName,
                                     const std::u16string* sourceProductName, bool* userContinues,
                                     bool continuingBatch, int32_t silentMode, bool allowDisabledNeeds);
    // Lists and unpacks a package of `kind` (1 zip-based, 2 legacy); 0 or -1.
    int32_t OpenPackage(bool showProgress, int32_t& progressCounter, const std::u16string& packagePath, int32_t kind,
                        std::u16string& installationFilePath, std::u16string& unpackFolder,
                        CDorvStringVector& entryNames, int32_t& formatVersion, int32_t& codePage,
                        int32_t& manifestOnly, std::u16string& manifestFolder, bool isNewInstall,
                        int32_t silentMode, CDorvExtension* existingExtension);
    // The temporary folder named after m_sourceFileName ("." as "_"), with a trailing backslash.
    int32_t CreatePackageTempFolder(std::u16string& folder);
    void DeleteUnpackedFiles(const std::u16string& folder, const CDorvStringVector& entryNames);
    // Hands the extension the id of a per-user entry an earlier removal left on its product.
    void ApplyRemovedPerUserEntry(CDorvExtension* extension);
    // Starts a host the installation had to close, through its launch entry.
    void launchPointProduct(CDorvProduct* product);
    void ShowExtensionNotFound(const std::u16string& name);
    // When a change of the extension whose installation file is `file` waits for a later run on
    // `product` (the list leaves such an extension out until then): says so as a command that
    // begins its changes does, then the closing text `closing`, and answers true.
    bool ShowWaitingChange(CDorvProduct* product, const std::u16string& file, uint32_t closing);
    // When no host product can be known because the installed-products store cannot be opened,
    // says so with the store's file and the cause (text 4360) and answers true.
    bool ShowStoreFailure();
    // When no host named `name` is usable: says why (text 4360), the store's failure or the host
    // folders of the application list that the start-up scan could not read (one that another
    // user moved away meanwhile, say), else that no host of that name is known.
    void ShowProductNotFound(const std::u16string& name);
    // The files copied during the current operation (kept across the calls of one batch).
    const CDorvStringVector& GetCopiedFiles() const { return m_copiedFiles; }
    int32_t GetResultCode() const { return m_resultCode; }

    // ---- notifications and replies to running hosts ----
    static void GetOperationName(int32_t code, std::u16string& name);
    static void BuildNotification(const CDorvExtension* extension, int32_t code, std::u16string& text);
    void NotifyProduct(CDorvProduct* product, const std::u16string& text);
    bool CheckProductTarget(CDorvProduct* product, std::u16string& target);
    bool CheckMessagingTarget(const std::u16string& target);
    static bool IsTargetRunning(const std::u16string& target);
    void SendMessage(const std::u16string& target, const std::u16string& body);
    void SendResponse();
    void SendResponseTo(const std::u16string& target);
    void FindProductTarget(const std::u16string& name, std::u16string& target) const;
    void FindErrorProductTarget(const std::u16string& name, std::u16string& target) const;
    // The process result code that replies carry ("Response %d ...").
    void SetResultCode(int32_t code) { m_resultCode = code; }

private:
    // The stages of one InstallExtension call (DorvKitharborInstallPipeline.h).
    friend class CDorvInstallPipeline;
    void RollBackInterruptedInstalls();
    void FileProduct(CDorvProduct* product);
    void keepAvailable(CDorvProduct* product);
    void SetToken(const std::u16string& name, const std::u16string& folder);

    CDorvKitharborUI* m_pUI = nullptr;

protected:
    // The usable hosts; the manager owns them (a test manager files hosts of its own here).
    std::vector<CDorvProduct*> m_products;
    // The preferred-folder migration's counts (the migration of one folder advances them).
    int32_t m_preferredFolderProductCount = 0;
    int32_t m_preferredFolderProductsDone = 0;
    int32_t m_migratedExtensionCount = 0;

private:
    // Notes the host of the application list whose configuration file `configPath` the scan
    // could not read or make a host of, with the cause as it stands now.
    void NoteUnreadableHost(const std::u16string& configPath);

    std::vector<CDorvProduct*> m_productsWithErrors;
    // The host folders of the application list that the last scan could not read, each with
    // its cause ("\"/path\" cannot be reached (No such file or directory)").
    std::vector<std::string> m_unreadableHosts;
    std::map<CDorvProduct*, CDorvExtensionList*> m_extensionLists;
    // Lists that a later Load replaced; freed with the manager.
    std::vector<CDorvExtensionList*> m_replacedLists;
    CDorvInstallStepList m_installSteps;
    std::u16string m_pathPrefix;
    std::u16string m_sourceFileName;
    CDorvStringMap m_tokens;
    CDorvRequestSource m_requestSource;
    std::u16string m_responseText;
    std::u16string m_responseCode = u"0";
    bool m_suppressUI = false;
    int32_t m_resultCode = 0;
    std::function<void(int32_t)> m_wait;
    std::u16string m_serviceManagerExtensionsFolder;
    CDorvStringVector m_copiedFiles;
    CDorvKitharborProduct m_kitharborProduct;
    CDorvCommandChanges m_changes;
    std::string m_initializeFailure;
};
