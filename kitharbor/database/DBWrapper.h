// The installer's database object: one SQLite connection to the machine database "Khb.db"
// (main) with the current user's "KhbUser.db" attached as "UserDB".
//
// Both files ship in the folder "DB" beside the program (built from Khb.sql and KhbUser.sql);
// a file missing from its place is copied from there, and the program never creates or alters
// a table. The machine database lies in the shared application-data folder, the user's in the
// user's roaming application-data folder, both under "Talvo\Kitharbor Nv6\Configuration\DB".
//
// Extension ids: above 0 a machine-wide extension (rows in the machine database), below 0 a
// per-user one (rows in "UserDB"), -1 no id. The operations pick the database by the sign.
//
// Conventions of every operation: results are bool, an id, or 0 for success and a negative code
// for failure; nothing throws. Statements take their values only through bound parameters
// (texts as UTF-8); the batches of deletes format nothing but integer ids into their text. A
// failure that SQLite reports is logged as two ERROR lines, the operation's text and then the
// connection's error text. Kept statements are prepared on first use and stay prepared; after
// every use they are reset and their bindings cleared. The object takes no lock: the first
// GetInstance comes before any second thread, and one thread uses it at a time.
//
// Other processes use the same files (another user's installer, a reader such as sqlite3): a
// statement that meets their lock waits for it, at most kBusyWaitMilliseconds, and then fails
// with SQLite's "database is locked". A command that changes rows writes them all in one
// operation (BeginOperation .. CommitOperation): they are committed together or not at all, and
// a failure of any of its statements for want of the database (locked, read-only, I/O, full)
// makes the commit refuse, so the command fails with that cause instead of ending without its
// rows. A write of its own within an operation (SaveExtension, a batch of deletes) is a
// savepoint of the operation's transaction.
#pragma once

#include "kitharbor/database/DBRecords.h"
#include "kitharbor/zrfc/DorvPath.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class CDorvExtension;
class CDorvExtensionProducts;
class CDorvExtensionFiles;
class CDorvExtensionTokens;
class CDorvExtensionSignInfos;
class CDorvExtensionDeps;

class DBWrapper {
public:
    // The one instance, created (opened, attached, the user read or added, both paths handed to
    // the interface content) on the first call. An instance whose opening failed stays and
    // answers every operation with its failure value.
    static DBWrapper* GetInstance();
    // Destroys the instance (the front end's exit, after Vacuum); a later GetInstance opens
    // anew, as a new process does.
    static void DestroyInstance();
    virtual ~DBWrapper();

    // The two fixed texts sent with "fyrPassDBPath" after the paths and the user id: an
    // identifier of 7 letters and digits and a text in GUID form, shared with the interface
    // content. Settings with built-in defaults; set them before the first GetInstance.
    static void SetContentKeys(const std::string& identifier, const std::string& guid);
    static const std::string& ContentIdentifier();
    static const std::string& ContentGuid();

    // The folder of the machine database (a Windows path text), made where missing and opened
    // to its group; empty, with the cause, when it cannot be had. Before the database opens,
    // the installers of the machine take turns in it (HostTurn).
    static std::u16string PrepareMachineFolder(std::string& cause);

    // ---- the operation's transaction ----
    static constexpr int kBusyWaitMilliseconds = 10000;
    // Begins the operation's transaction, taken for writing at once (other writers wait for it;
    // readers go on). `marker`, when not empty, is the native path of a small database of the
    // operation's own (in its journal's folder) that the commit writes one row to, in the same
    // atomic commit as the rows: whether it holds that row tells a later run whether the
    // operation's rows were committed (OperationCommitted). False, with the cause in
    // OperationFailure, when the transaction cannot begin.
    bool BeginOperation(const std::string& marker);
    bool InOperation() const { return m_inOperation; }
    // Commits the operation (waiting for readers to let go, at most the busy wait). False when
    // the commit failed or a statement of the operation had failed for want of the database:
    // nothing of the operation is kept then, and OperationFailure says why. True also when the
    // commit reported an error after its commit point but the operation's marker holds its row:
    // its rows stand, and OperationFailure says the error (the caller tells it).
    bool CommitOperation();
    // After CommitOperation answered false: whether the marker could not be read, so that the
    // rows may stand all the same (a later run tells, by the marker).
    bool OperationUndecided() const { return m_operationUndecided; }
    // Undoes every row the operation changed.
    void RollBackOperation();
    // Why the last operation could not begin or commit: SQLite's text.
    const std::string& OperationFailure() const { return m_operationFailure; }
    // Whether the operation whose marker database lies at `marker` was committed. `known` is
    // false when that cannot be told (the marker cannot be read); a missing marker was never
    // committed. The marker is opened on its own, so that SQLite first completes or undoes a
    // commit that was cut off, consistently with the operation's other files.
    static bool OperationCommitted(const std::string& marker, bool& known);
    // Removes the super-journals beside the machine database that a commit cut off before its
    // journals named them: those none of whose other databases' journals (a marker's) is there any
    // more. Only while the write locks can be taken at once (no commit is under way); called once
    // the journals of cut-off commands were dealt with.
    void RemoveLeftSuperJournals();
    // sqlite3_step for every statement of the object: within an operation, a failure that comes
    // from the state of the database (locked, read-only, I/O, full, corrupt) is noted, and once
    // the operation failed a statement that changes rows is not run (SQLITE_ABORT). A step that
    // fails for want of memory notes it for the thread (kitharbor::safe::AllocationFailed).
    static int Step(sqlite3_stmt* statement);

    // ---- connection and users ----
    void Vacuum();
    // The same, under the name of the front end's exit.
    void CompactIfNeeded() { Vacuum(); }
    bool IsUserDbCopied() const { return m_userDbCopied; }
    bool IsMachineDbCopied() const { return m_machineDbCopied; }
    bool IsInitialized() const { return m_initialized; }
    // Why the object is not usable, naming the file or folder at fault (empty when it is).
    const std::string& GetFailureCause() const { return m_failureCause; }
    int32_t GetUserId() const { return m_userId; }
    const std::u16string& GetUserName() const { return m_userName; }
    const CDorvPath& GetProfileFolder() const { return m_profileFolder; }

    bool LoadUserId();
    bool AddUser();
    // True when the current user's IsDirty is 1, and also when it cannot be read.
    bool IsUserDirty();
    bool ClearUserDirty();
    bool MarkOtherUsersDirty();
    bool MarkAllUsersDirty();

    static void BindText(sqlite3_stmt* statement, int index, const std::u16string& text);
    // `name` such as ":FilePath"; a name the statement does not have binds nothing.
    static void BindTextByName(sqlite3_stmt* statement, const char* name, const std::u16string& text);
    // Empty for NULL; std::bad_alloc, the statement reset and the failure noted for the thread,
    // when SQLite could not give the value for want of memory.
    static void GetColumnText(sqlite3_stmt* statement, int column, std::u16string& out);

    // ---- product rows ----
    bool SaveProductInfo(const std::u16string& familyName, const std::u16string& productName,
                         const std::u16string& version, const std::u16string& entryName,
                         const std::u16string& appPath, const std::u16string& configPath,
                         const std::u16string& configTime, int32_t& prodId);
    bool SaveProductToken(int32_t prodId, const std::u16string& name, const std::u16string& value, bool perUser);
    bool FindProductId(const std::u16string& entryName, const std::u16string& appPath,
                       const std::u16string& configTime, int32_t& prodId);
    // 0 for an unknown code.
    int32_t GetLocaleId(const std::u16string& localeCode);
    bool LoadProductIds();
    // Removes every product that no FindProductId confirmed since start-up, with its
    // extensions, the current user's tokens, sets and active set.
    bool RemoveUninstalledProducts();
    // The same, under the name of the installer core's start-up scan.
    bool DeleteUninstalledProductInfo() { return RemoveUninstalledProducts(); }
    bool DeleteProductInfo(int32_t prodId);
    bool DeleteProductTokens(int32_t prodId);
    // The products loaded at start-up and not yet confirmed (ascending).
    const std::set<int32_t>& UnconfirmedProductIds() const { return m_unconfirmedProductIds; }

    // ---- extension rows ----
    // All rows of one extension in one transaction; the ExtID, or -1 (nothing kept).
    int32_t SaveExtension(const ExtBasicInfo& info, const CDorvExtensionProducts& products,
                          const CDorvExtensionFiles& files, const CDorvExtensionTokens& tokens,
                          const CDorvExtensionSignInfos& signatures, const CDorvExtensionDeps& dependencies);
    bool SaveExtL10nInfo(int32_t extId, const ExtBasicInfo& info);
    bool SaveExtProducts(int32_t extId, const CDorvExtensionProducts& products);
    bool SaveExtFiles(int32_t extId, const CDorvExtensionFiles& files);
    bool SaveExtTokens(int32_t extId, const CDorvExtensionTokens& tokens);
    bool SaveExtSignatures(int32_t extId, const CDorvExtensionSignInfos& signatures);
    bool SaveExtDependencyInfo(int32_t extId, const CDorvExtensionDeps& dependencies);
    // By the installation file's path; the lists are appended to. With configuration or help
    // changes only the record is filled.
    bool LoadExtension(const std::u16string& filePath, ExtBasicInfo& info, CDorvExtensionProducts& products,
                       CDorvExtensionFiles& files, CDorvExtensionTokens& tokens,
                       CDorvExtensionSignInfos& signatures, CDorvExtensionDeps& dependencies);
    bool LoadExtProducts(int32_t extId, CDorvExtensionProducts& products);
    bool LoadExtFiles(int32_t extId, CDorvExtensionFiles& files);
    bool LoadExtTokens(int32_t extId, CDorvExtensionTokens& tokens);
    bool LoadExtSignatures(int32_t extId, CDorvExtensionSignInfos& signatures);
    bool LoadExtDependencyInfo(int32_t extId, CDorvExtensionDeps& dependencies);
    // Machine-wide extensions only.
    bool GetExtIdByFilePath(const std::u16string& filePath, int32_t& extId);
    // The ids of every row, machine-wide and per-user, whose installation file is `filePath`.
    std::vector<int32_t> ExtIdsByFilePath(const std::u16string& filePath);
    // Whether the extension row `extId` was added by another process after this one opened the
    // databases: it lies beyond the ids in use then, and this process did not write it.
    bool AddedElsewhere(int32_t extId) const;

    // ---- extension state, removal, dynamic dependencies ----
    bool SetExtensionEnabledState(int32_t extId, bool enabled, bool updateDependencies, bool forCurrentUser);
    bool UpdatePluginExtUsers(int32_t extId, const std::u16string& installedUsers, const std::u16string& enabledUsers);
    bool UpdateExtResStrings(int32_t extId, const std::u16string (&strings)[7]);
    bool DeleteExtension(int32_t extId, bool keepSetsAndDependencies, bool removePerUserRow);
    // 0, -1 not initialized, -2 id -1, -3 not prepared, -4 step failed.
    int32_t RemoveExtensionDependency(int32_t extId);
    bool SaveDynamicDependencies(int32_t extId, const std::u16string& extName, bool enabled, int32_t destinationType,
                                 const std::vector<CDorvExtension*>& necessary);
    bool HasDynamicDependencies(int32_t extId);
    bool GetNecessaryExtIds(int32_t extId, std::vector<int32_t>& out);

    // ---- extension sets ----
    // The predefined kinds (1 "All Extensions", 2 "Talvo Extensions", 3 "Required Extensions",
    // 4 "Customized Set").
    static constexpr const char16_t* kAllExtensions = u"All Extensions";
    static constexpr const char16_t* kTalvoExtensions = u"Talvo Extensions";
    static constexpr const char16_t* kRequiredExtensions = u"Required Extensions";
    static constexpr const char16_t* kCustomizedSet = u"Customized Set";
    void InitPredefinedSetNameTbl();
    int32_t InitPredefinedExtensionSetTbl();
    bool IsVirginShow(int32_t prodId);
    int32_t CreatePredefinedSets(int32_t prodId, const std::u16string& prodName);
    int32_t CreatePredefinedSet(int32_t prodId, const std::u16string& prodName, int32_t kind, int32_t& setId);
    int32_t FillPredefinedSet(int32_t setId, int32_t prodId, const std::u16string& prodName, int32_t kind);
    int32_t AddExtensions2PredefinedSet(int32_t setId, int32_t prodId, const std::u16string& prodName, int32_t kind);
    int32_t AddExtension2Set(int32_t extId, int32_t setId);
    bool IsExtensionInSet(int32_t extId, int32_t setId);
    int32_t RemoveExtensionFromSet(int32_t extId, int32_t setId);
    int32_t RemoveExtensionFromAllSets(int32_t prodId, int32_t extId);
    int32_t GetActiveSetId(int32_t prodId);
    int32_t SetActiveSet(int32_t prodId, int32_t setId);
    int32_t UpdateExtensionSets(int32_t prodId);
    int32_t RemoveUninstalledExensionsFromSets(int32_t prodId);
    int32_t DoUpdateExtensionSets(int32_t prodId);
    int32_t GetProductInfoByProductId(int32_t prodId, DbProductInfo& out);
    int32_t GetSetInfoByProductId(int32_t prodId, std::vector<SetInfo>& out);
    int32_t GetSetInfoBySetId(int32_t setId, SetInfo& out);
    int32_t GetCmExtInfoByExtId(int32_t extId, CmExtInfo& out);
    int32_t GetCmExtInfoByProductId(int32_t prodId, std::vector<CmExtInfo>& out);
    int32_t GetExtIdCollectionBySetId(int32_t setId, std::vector<int32_t>& out);
    // `kind` is written only when the active set is predefined (setTypeId 1).
    bool GetActiveSetTypeInfo(int32_t prodId, int32_t& setTypeId, int32_t& kind);
    static bool IsTessmarOrUlvane(const std::u16string& prodName);
    // The name of a predefined kind (1 to 4); empty otherwise.
    std::u16string PredefinedSetName(int32_t kind) const;

    // ---- set bookkeeping ----
    int32_t HandleSetForEnableExtension(int32_t extId, bool isSubSession, bool isInstall);
    int32_t HandleSetForDisableExtension(int32_t extId, bool isSubSession, bool isUninstall);
    int32_t HandleSetForInstallExtension(int32_t extId);
    int32_t HandleSetForUninstallExtension(int32_t extId);
    bool IsForMultiPP(int32_t extId);
    void SendNeedSyncMsg(int32_t prodId, const std::u16string& extName, bool enabled);
    void SendDisableExtensionMsg(const std::u16string& prodName, const std::u16string& extName);
    bool IsPerUserExtensionExist(int32_t prodId, int32_t extId, const std::u16string& extName);
    int32_t AddPerUserExtension2ExtInfoTbl(int32_t prodId, int32_t extId, const std::u16string& extName);
    bool IsInstalledPerUser(int32_t prodId, const std::u16string& extName);
    bool IsExtensionEnabled(int32_t extId);

private:
    DBWrapper();
    DBWrapper(const DBWrapper&) = delete;
    DBWrapper& operator=(const DBWrapper&) = delete;

    bool OpenMachineDatabase(std::string& path);
    bool AttachUserDatabase(std::string& path);

    // The statements kept prepared between calls.
    enum Kept : int {
        kSaveProduct, kSaveToken, kFindProduct, kSameProduct, kLocaleId,
        kInsertExtension, kInsertUserExtension, kNextUserExtId, kExtIdByPath, kLoadExtension,
        kLoadProducts, kLoadUserProducts, kLoadFiles, kLoadUserFiles, kLoadTokens, kLoadUserTokens,
        kLoadSignatures, kLoadUserSignatures, kLoadDependencies, kLoadUserDependencies,
        kPluginUsers, kUserPluginUsers, kResStrings, kUserResStrings, kSaveDynamicDependency,
        kVirginCount, kInsertSet, kInsertSetMember,
        kKeptCount
    };
    // The kept statement, prepared from `sql` on first use; null when preparing fails.
    sqlite3_stmt* KeptStatement(Kept which, const std::string& sql);
    // A statement for this call only (finalize it); null when preparing fails (for want of
    // memory, noted for the thread as a step's failure is).
    sqlite3_stmt* Prepare(const std::string& sql);
    // sqlite3_exec of statements without values; true on success.
    bool Exec(const char* sql);
    // A write of its own: a transaction (BEGIN IMMEDIATE), or a savepoint of the transaction
    // that is open (the operation's). End commits (releases) it or rolls it back; false when
    // the commit failed (then it is rolled back: no transaction stays open).
    bool BeginWrite();
    bool EndWrite(bool commit);
    // A batch of statements whose only values are ids formatted into the text, as one write.
    bool RunBatch(const std::string& batch);
    // BEGIN IMMEDIATE with every database of the connection in the rollback journal mode (see
    // journalMode in DBWrapper.cpp); false with the cause in m_operationFailure.
    bool BeginWithRollbackJournals();
    // Notes the extension ids in use when the databases were opened (AddedElsewhere).
    void NoteExtensionRowsSeen();
    // Rolls the open transaction back and detaches the operation's marker.
    void RollBackOperationFiles();
    // Notes the result of a statement of the running operation (see Step).
    void NoteStatementResult(int result);
    // Reset and clear the bindings.
    static void Done(sqlite3_stmt* statement);
    const char* ErrorText() const;
    // SQLite's text, or for want of room the folder that has none: "\"<folder>\" has no room
    // left (No space left on device)".
    std::string FailureCause() const;

    static void Log(const char* level, int line, const std::string& text);
    // The operation's text, then the connection's error text, both ERROR.
    void LogErrorPair(int line, const std::string& text) const;

    template <class List, class Record>
    bool LoadChildren(int32_t extId, Kept machine, Kept user, const char* machineSql, const char* userSql,
                      List& list, void (*fill)(sqlite3_stmt*, Record&));
    int32_t ReadCmExtInfo(const char* sql, int32_t id, std::vector<CmExtInfo>& out);
    bool Qualifies(const SetInfo& set, const CmExtInfo& ext) const;

    sqlite3* m_db = nullptr;
    std::set<int32_t> m_unconfirmedProductIds;
    // Unconfirmed rows of a product that got a new row in this scan (the same entry name and
    // application path, its configuration folder changed) -> the new ProdID: its extensions'
    // rows move to the new row instead of being deleted with the old one.
    std::map<int32_t, int32_t> m_productSuccessors;
    sqlite3_stmt* m_kept[kKeptCount] = {};
    int32_t m_userId = -1;
    std::u16string m_userName;
    CDorvPath m_profileFolder;
    bool m_machineDbCopied = false;
    bool m_userDbCopied = false;
    bool m_initialized = true;
    std::string m_failureCause;
    std::map<int32_t, std::u16string> m_setNames;
    // Writes of their own begun and not ended: whether each is a savepoint (inner) or the
    // transaction itself.
    std::vector<bool> m_writes;
    bool m_inOperation = false;
    bool m_operationMarker = false;
    bool m_operationUndecided = false;
    int64_t m_changesAtBegin = 0;
    std::string m_operationFailure;
    // The highest machine-wide and lowest per-user extension id when the databases were opened;
    // the extension rows this process wrote and committed, and those of the running operation.
    int32_t m_seenMachineExtId = 0, m_seenUserExtId = 0;
    std::set<int32_t> m_writtenExtIds, m_operationExtIds;
};
