// The database object: the instance, opening, attaching and closing, the users table and the
// shared helpers of every statement.
#include "kitharbor/database/DBWrapper.h"

#include "kitharbor/Control/ContentCalls.h"
#include "kitharbor/database/DBWrapperInternal.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

using kitharbor::db_detail::Format;
using kitharbor::db_detail::Narrow;

namespace kitharbor::db_detail {

std::string Narrow(const std::u16string& text) { return kitharbor::os_detail::ToUtf8(text); }

std::u16string Wide(const std::string& text) { return kitharbor::os_detail::FromUtf8(text); }

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (size > 0) {
        std::vector<char> buffer(size_t(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        out.assign(buffer.data(), size_t(size));
    }
    va_end(again);
    return out;
}


}  // namespace kitharbor::db_detail

namespace {

DBWrapper* gInstance = nullptr;

struct ContentKeys {
    std::string identifier = "KhbDb6x";
    std::string guid = "4B1C7E2A-9D35-4F60-8A17-C2E95B3D0F84";
};

ContentKeys& contentKeys() {
    static ContentKeys keys;
    return keys;
}

// The pieces of the database folders below the application-data folders.
const char16_t* const kConfigurationPieces[] = {u"Talvo", u"Kitharbor Nv6", u"Configuration"};

std::u16string configurationFolder(CDorvPath base) {
    if (base.empty())
        return {};
    base.AddTrailingBackslash();
    std::u16string folder = base;
    folder.pop_back();
    for (const char16_t* piece : kConfigurationPieces)
        folder += u"\\" + std::u16string(piece);
    return folder;
}

std::string nativeText(const std::u16string& path) { return kitharbor::os_detail::Native(path).string(); }

// When `folder` (native) cannot be reached by this user, why: the first folder on its way that
// does not let this user through; empty when it can be reached or is only missing.
std::string unreachable(const std::string& folder) {
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) == 0 || errno != EACCES)
        return {};
    std::string at;
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        at = folder.substr(0, slash);
        if (::access(at.c_str(), X_OK) != 0 && errno == EACCES)
            break;
        if (slash == std::string::npos)
            break;
    }
    return "the folder \"" + at + "\" does not let this user through (" + std::strerror(EACCES) + ")";
}

// Why the folder `folder` (native) could not be made: the cause of making the first missing
// folder on its way, with the owner and mode of the folder it was to go in when this user may
// not write there (" (Permission denied; \"/c/ProgramData\" belongs to user 0 and group 0, mode
// 0755)"); empty when it stands now (another installer made it meanwhile) or no cause is seen.
std::string notMade(const std::string& folder) {
    struct stat st {};
    std::string missing = folder;
    while (::lstat(missing.c_str(), &st) != 0 && errno == ENOENT) {
        const size_t slash = missing.rfind('/');
        if (slash == 0 || slash == std::string::npos)
            break;
        const std::string parent = missing.substr(0, slash);
        if (::lstat(parent.c_str(), &st) == 0)
            break;
        missing = parent;
    }
    const std::string parent = missing.substr(0, missing.rfind('/'));
    const auto owner = [&](const std::string& path) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "\"" + path + "\" belongs to user " + std::to_string(st.st_uid) + " and group " +
               std::to_string(st.st_gid) + ", mode " + mode;
    };
    // Made since by another installer (another user's, at the same moment): whose it is.
    if (::lstat(missing.c_str(), &st) == 0)
        return " (another installer made it meanwhile: " + owner(missing) + ")";
    if (::access(parent.c_str(), W_OK | X_OK) == 0)
        return {};
    const int error = errno;
    std::string why = std::string(" (") + std::strerror(error);
    if (error == EACCES && ::stat(parent.c_str(), &st) == 0)
        why += "; " + owner(parent);
    return why + ")";
}

// The longest path of a database SQLite opens: the path of its journal, the database's own with
// "-journal" appended, must fit into the path room of its file system layer; for the main
// database, so must the super-journal of a transaction over several databases (a command's,
// with its marker), the main database's path with "-mj" and nine more characters.
size_t longestDatabasePath(bool main) {
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    const size_t room = vfs != nullptr ? size_t(vfs->mxPathname) : 512;
    return room - (main ? std::strlen("-mjXXXXXX9XX") : std::strlen("-journal"));
}

// Why the database `what` at `native` cannot be used when its path is too long; empty otherwise.
std::string tooLong(const char* what, const std::string& native, bool main = false) {
    if (native.size() <= longestDatabasePath(main))
        return {};
    return Format("the path of %s \"%s\" is too long: %zu bytes, of which the database library takes at most %zu",
                  what, native.c_str(), native.size(), longestDatabasePath(main));
}

// The cause of a failed open or attach: SQLite's text after the file's name.
std::string refused(const char* what, const std::string& native, sqlite3* db) {
    return Format("%s \"%s\" cannot be opened: %s", what, native.c_str(),
                  db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

// Why the database `schema` of the connection, opened as `what` from the file `native`, is not
// one the installer can use (empty when it is): its file cannot be read as a database (cut off,
// damaged, not a database), it holds none of the installer's tables (an empty file, which
// SQLite takes for an empty database, or another program's), or this user may only read it.
// Opening reads nothing: without this look, the first statement would fail, and with the name
// of whichever database it read.
std::string unusable(sqlite3* db, const char* schema, const char* what, const std::string& native) {
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + schema +
                            ".sqlite_master WHERE type = 'table' AND name = 'Tb_ExtBasicInfo'";
    sqlite3_stmt* statement = nullptr;
    std::string problem;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW)
        problem = Format("%s \"%s\" cannot be read: %s", what, native.c_str(), sqlite3_errmsg(db));
    else if (sqlite3_column_int(statement, 0) == 0)
        problem = Format("%s \"%s\" holds none of the installer's tables", what, native.c_str());
    sqlite3_finalize(statement);
    if (problem.empty() && sqlite3_db_readonly(db, schema) == 1) {
        // SQLite opens a file it may only read for reading, and the first write fails.
        struct stat st {};
        problem = ::stat(native.c_str(), &st) != 0
                      ? Format("%s \"%s\" cannot be written by this user", what, native.c_str())
                      : Format("%s \"%s\" cannot be written by this user (user %u): it belongs to user %u and group "
                               "%u, mode %04o",
                               what, native.c_str(), static_cast<unsigned>(::geteuid()),
                               static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
                               static_cast<unsigned>(st.st_mode & 07777));
    }
    return problem;
}

// The machine database is its group's: a user outside the group, who may not install, must not
// be able to read it either, since a reader's open transaction holds up every write (the
// journals SQLite makes beside it take its mode). Its owner, or root, takes other users' access
// away, also from a file an earlier version left open to them.
void closeToOthers(const std::string& native) {
    struct stat st {};
    if (native.empty() || ::stat(native.c_str(), &st) != 0 || (st.st_mode & S_IRWXO) == 0 ||
        (st.st_uid != ::geteuid() && ::geteuid() != 0))
        return;
    ::chmod(native.c_str(), st.st_mode & 07770);
}

// The cause of a database file that could not be made from its shipped copy.
std::string notCopied(const char* what, const std::u16string& file, const std::u16string& shipped) {
    return Format("%s \"%s\" cannot be made from \"%s\"%s", what, nativeText(file).c_str(),
                  nativeText(shipped).c_str(), FileOps::FileExists(shipped.c_str()) ? "" : ", which is missing");
}

// SQLite commits a transaction over several databases (the machine's, the user's and the
// operation's marker) atomically only while the main database keeps a rollback journal: in WAL
// mode each database commits on its own, and a cut-off commit can leave one without the other.
// WAL is a mode the file keeps, and the machine database is open to its group, whose members can
// switch it; so the installer switches every database of its connection back to the rollback
// journal (its default, DELETE) whatever a file says, and a database it cannot switch back is
// not written. The schema names are the connection's own.
//
// journalMode answers the journal mode of `schema`, after switching it to DELETE when
// `rollback`; `error` (optional) gets SQLite's text when the statement failed.
std::string journalMode(sqlite3* db, const char* schema, bool rollback, std::string* error = nullptr) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("PRAGMA ") + schema + (rollback ? ".journal_mode = DELETE" : ".journal_mode");
    std::string mode;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        mode = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    } else if (error != nullptr) {
        *error = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    return mode;
}

// Switches `schema` back from WAL, waiting for the readers that keep it from switching as a
// statement waits for a lock (at most `waitMilliseconds`); false, with SQLite's text in
// `error`, when it is still in WAL then.
bool leaveWal(sqlite3* db, const char* schema, int waitMilliseconds, std::string& error) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    for (;;) {
        error = "the database is in use";
        if (journalMode(db, schema, true, &error) == "delete")
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

// ---- instance ----

DBWrapper* DBWrapper::GetInstance() {
    if (gInstance == nullptr)
        gInstance = new DBWrapper;
    return gInstance;
}

void DBWrapper::DestroyInstance() {
    delete gInstance;
    gInstance = nullptr;
}

void DBWrapper::SetContentKeys(const std::string& identifier, const std::string& guid) {
    contentKeys().identifier = identifier;
    contentKeys().guid = guid;
}

const std::string& DBWrapper::ContentIdentifier() { return contentKeys().identifier; }
const std::string& DBWrapper::ContentGuid() { return contentKeys().guid; }

DBWrapper::DBWrapper() {
    std::string machinePath;
    if (!OpenMachineDatabase(machinePath)) {
        m_initialized = false;
        return;
    }
    if (CDorvOS::GetUserProfileFolder(m_profileFolder)) {
        std::u16string copy = m_profileFolder;
        if (!copy.empty() && copy.back() == u'\\')
            copy.pop_back();
        const size_t slash = copy.rfind(u'\\');
        m_userName = slash == std::u16string::npos ? copy : copy.substr(slash + 1);
    }
    InitPredefinedSetNameTbl();
    LoadProductIds();
    std::string userPath;
    if (!AttachUserDatabase(userPath)) {
        m_initialized = false;
        return;
    }
    // The paths and the keys stay out of the log.
    CallContentQuietly("fyrPassDBPath", {NewRequestId(), machinePath, userPath, Format("%d", m_userId),
                                         ContentIdentifier(), ContentGuid()});
}

DBWrapper::~DBWrapper() {
    if (m_db == nullptr)
        return;
    for (sqlite3_stmt*& statement : m_kept) {
        if (statement != nullptr)
            sqlite3_finalize(statement);
        statement = nullptr;
    }
    sqlite3_exec(m_db, "Detach database UserDB", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
    DB_LOG_INFO("Database connection closed.");
}

std::u16string DBWrapper::PrepareMachineFolder(std::string& cause) {
    CDorvPath shared;
    CDorvOS::GetSharedDataFolder(shared);
    const std::u16string config = configurationFolder(shared);
    if (config.empty()) {
        // No shared folder (the system set-up has not run): nothing to open, nothing to create.
        DB_LOG_ERROR("Failed to create public database folder.");
        cause = "the shared application-data folder of its database is not known";
        return {};
    }
    const std::u16string folder = config + u"\\DB";
    if (const std::string way = unreachable(nativeText(folder)); !way.empty()) {
        DB_LOG_ERROR("The public database folder cannot be reached.");
        cause = "the folder of its database \"" + nativeText(folder) + "\" cannot be reached: " + way;
        return {};
    }
    if (FileOps::FileExists(folder.c_str()) && !FileOps::IsFolder(folder.c_str()) &&
        !FileOps::DeleteFile(folder.c_str(), false)) {
        DB_LOG_ERROR("There is a file which has the same name as public db folder, failed to delete this file.");
        cause = "the file \"" + nativeText(folder) + "\" is where the folder of its database belongs";
        return {};
    }
    // Another installer (another user's too) may make the folder at the same moment: one that
    // stands once the making failed is used as well.
    if (!FileOps::DirectoryExists(folder.c_str()) && !FileOps::CreateDirectory(folder.c_str(), true) &&
        !FileOps::DirectoryExists(folder.c_str())) {
        DB_LOG_ERROR("Failed to create public database folder.");
        cause = "the folder of its database \"" + nativeText(folder) + "\" cannot be made" + notMade(nativeText(folder));
        return {};
    }
    // Opened to the owning group of the folders (never to every user).
    CDorvOS::MakeFolderWritableForAllUsers(config);
    CDorvOS::MakeFolderWritableForAllUsers(folder);
    cause.clear();
    return folder;
}

bool DBWrapper::OpenMachineDatabase(std::string& path) {
    const std::u16string folder = PrepareMachineFolder(m_failureCause);
    if (folder.empty())
        return false;
    const std::u16string file = folder + u"\\Khb.db";
    const std::string native = nativeText(file);
    m_failureCause = tooLong("its database", native, true);
    if (!m_failureCause.empty()) {
        DB_LOG_ERROR("Failed to open public database, its path is too long.");
        return false;
    }
    if (!FileOps::FileExists(file.c_str())) {
        m_machineDbCopied = true;
        const std::u16string shipped = ApplicationFolder() + u"\\DB\\Khb.db";
        if (!FileOps::CopyFile(shipped.c_str(), file.c_str(), 0, 0)) {
            DB_LOG_ERROR("Failed to copy public database file to public database folder.");
            m_failureCause = notCopied("its database", file, shipped);
            return false;
        }
        CDorvOS::MakeFileWritableForAllUsers(file);
    }
    closeToOthers(native);
    if (native.empty() || sqlite3_open_v2(native.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        DB_LOG_ERROR_PAIR("Failed to open public database, returned error message is: ");
        m_failureCause = refused("its database", native, m_db);
        return false;
    }
    // A lock another process holds is waited for (a bounded time), not failed at once. An
    // operation's changes stay in memory until its commit: its transaction never needs the
    // exclusive lock (which shuts readers out) before then.
    sqlite3_busy_timeout(m_db, kBusyWaitMilliseconds);
    Exec("PRAGMA cache_spill = OFF");
    // Back to the rollback journal now if the file says WAL; when another connection keeps it
    // from switching, BeginOperation tries again before the first write.
    journalMode(m_db, "main", true);
    m_failureCause = unusable(m_db, "main", "its database", native);
    if (!m_failureCause.empty()) {
        DB_LOG_ERROR("The public database cannot be used: " + m_failureCause);
        return false;
    }
    DB_LOG_INFO("Database connection is established successfully.");
    path = native;
    return true;
}

bool DBWrapper::AttachUserDatabase(std::string& path) {
    CDorvPath appData;
    CDorvOS::GetAppDataFolder(appData);
    const std::u16string config = configurationFolder(appData);
    if (config.empty()) {
        DB_LOG_ERROR("Failed to create user database folder.");
        m_failureCause = "the application-data folder of its user database is not known";
        return false;
    }
    const std::u16string folder = config + u"\\DB";
    const std::u16string file = folder + u"\\KhbUser.db";
    const std::string native = nativeText(file);
    m_failureCause = tooLong("its user database", native);
    if (!m_failureCause.empty()) {
        DB_LOG_ERROR("Failed to attach user database, its path is too long.");
        return false;
    }
    if (const std::string way = unreachable(nativeText(folder)); !way.empty()) {
        DB_LOG_ERROR("The user database folder cannot be reached.");
        m_failureCause = "the folder of its user database \"" + nativeText(folder) + "\" cannot be reached: " + way;
        return false;
    }
    if (FileOps::FileExists(folder.c_str()) && !FileOps::IsFolder(folder.c_str()) &&
        !FileOps::DeleteFile(folder.c_str(), false)) {
        DB_LOG_ERROR("There is a file which has the same name as user db folder, failed to delete this file.");
        m_failureCause = "the file \"" + nativeText(folder) + "\" is where the folder of its user database belongs";
        return false;
    }
    if (!FileOps::DirectoryExists(folder.c_str()) && !FileOps::CreateDirectory(folder.c_str(), true) &&
        !FileOps::DirectoryExists(folder.c_str())) {
        DB_LOG_ERROR("Failed to create user database folder.");
        m_failureCause =
            "the folder of its user database \"" + nativeText(folder) + "\" cannot be made" + notMade(nativeText(folder));
        return false;
    }
    // A fresh machine database never meets an old user database.
    if (m_machineDbCopied && FileOps::FileExists(file.c_str()) && !FileOps::DeleteFile(file.c_str(), false)) {
        DB_LOG_ERROR("There is a residual user database file, failed to delete this file.");
        m_failureCause = "the earlier user database \"" + native + "\" cannot be removed";
        return false;
    }
    if (!FileOps::FileExists(file.c_str())) {
        const std::u16string shipped = ApplicationFolder() + u"\\DB\\KhbUser.db";
        if (!FileOps::CopyFile(shipped.c_str(), file.c_str(), 0, 0)) {
            DB_LOG_ERROR("Failed to copy user database file to user database folder.");
            m_failureCause = notCopied("its user database", file, shipped);
            return false;
        }
        AddUser();
        m_userDbCopied = true;
    }
    // The file name is a bound value: no quoting of the path is involved.
    bool attached = false;
    if (!native.empty() && m_db != nullptr) {
        sqlite3_stmt* attach = nullptr;
        if (sqlite3_prepare_v2(m_db, "ATTACH DATABASE ?1 AS UserDB", -1, &attach, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(attach, 1, native.c_str(), int(native.size()), SQLITE_TRANSIENT);
            attached = Step(attach) == SQLITE_DONE;
        }
        if (!attached)
            DB_LOG_ERROR_PAIR("Failed to attach user database, returned error message is: ");
        sqlite3_finalize(attach);
    } else {
        DB_LOG_ERROR_PAIR("Failed to attach user database, returned error message is: ");
    }
    if (!attached) {
        m_failureCause = refused("its user database", native, m_db);
        return false;
    }
    journalMode(m_db, "UserDB", true);
    m_failureCause = unusable(m_db, "UserDB", "its user database", native);
    if (!m_failureCause.empty()) {
        DB_LOG_ERROR("The user database cannot be used: " + m_failureCause);
        return false;
    }
    DB_LOG_INFO("User database is attached successfully.");
    path = native;
    LoadUserId();
    NoteExtensionRowsSeen();
    return true;
}

void DBWrapper::NoteExtensionRowsSeen() {
    // Machine-wide ids are handed out upwards and never again (AUTOINCREMENT); a new per-user id
    // lies below every one in use: rows added later lie beyond these two.
    sqlite3_stmt* statement = Prepare("Select (Select IFNULL(MAX(seq), 0) from main.sqlite_sequence where name = "
                                      "'Tb_ExtBasicInfo'), (Select IFNULL(MIN(ExtID), 0) from UserDB.Tb_ExtBasicInfo)");
    if (statement != nullptr && Step(statement) == SQLITE_ROW) {
        m_seenMachineExtId = sqlite3_column_int(statement, 0);
        m_seenUserExtId = sqlite3_column_int(statement, 1);
    }
    sqlite3_finalize(statement);
}

bool DBWrapper::AddedElsewhere(int32_t extId) const {
    const bool later = extId > 0 ? extId > m_seenMachineExtId : extId < -1 && extId < m_seenUserExtId;
    return later && m_writtenExtIds.count(extId) == 0;
}

void DBWrapper::Vacuum() {
    if (!m_initialized)
        return;
    // Tidying only: while another process reads, the files stay as they are rather than the
    // program waiting at its exit.
    sqlite3_busy_timeout(m_db, 0);
    Exec("VACUUM");
    sqlite3_busy_timeout(m_db, kBusyWaitMilliseconds);
}

// ---- users ----

bool DBWrapper::LoadUserId() {
    sqlite3_stmt* statement = Prepare("Select UserID from Tb_UserInfo where UserName = ?1");
    if (statement == nullptr) {
        DB_LOG_ERROR_PAIR("Failed to get user ID from database, returned error message is: ");
        return false;
    }
    BindText(statement, 1, m_userName);
    const bool found = Step(statement) == SQLITE_ROW;
    if (found)
        m_userId = sqlite3_column_int(statement, 0);
    else
        DB_LOG_ERROR_PAIR("Failed to get user ID from database, returned error message is: ");
    sqlite3_finalize(statement);
    return found;
}

bool DBWrapper::AddUser() {
    sqlite3_stmt* statement = Prepare("Insert into Tb_UserInfo (UserName,IsDirty) Values (?1, 0)");
    bool done = false;
    if (statement != nullptr) {
        BindText(statement, 1, m_userName);
        done = Step(statement) == SQLITE_DONE;
    }
    if (!done)
        DB_LOG_ERROR_PAIR("Failed to insert user info to database, returned error message is: ");
    sqlite3_finalize(statement);
    return done;
}

bool DBWrapper::IsUserDirty() {
    if (!m_initialized)
        return true;
    sqlite3_stmt* statement = Prepare("Select IsDirty from Tb_UserInfo where UserID = ?1");
    if (statement == nullptr)
        return true;
    sqlite3_bind_int(statement, 1, m_userId);
    bool dirty = true;
    if (Step(statement) == SQLITE_ROW)
        dirty = sqlite3_column_int(statement, 0) == 1;
    sqlite3_finalize(statement);
    return dirty;
}

namespace {

bool stepUpdate(sqlite3_stmt* statement) {
    if (statement == nullptr)
        return false;
    const bool done = DBWrapper::Step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return done;
}

}  // namespace

bool DBWrapper::ClearUserDirty() {
    if (!m_initialized)
        return false;
    // A flag that is clear already is not written again: a write would wait for every reader.
    sqlite3_stmt* statement = Prepare("Update Tb_UserInfo set IsDirty = 0 where UserID = ?1 and IsDirty != 0");
    if (statement != nullptr)
        sqlite3_bind_int(statement, 1, m_userId);
    return stepUpdate(statement);
}

bool DBWrapper::MarkOtherUsersDirty() {
    if (!m_initialized)
        return false;
    sqlite3_stmt* statement = Prepare("Update Tb_UserInfo set IsDirty = 1 where UserID != ?1");
    if (statement != nullptr)
        sqlite3_bind_int(statement, 1, m_userId);
    return stepUpdate(statement);
}

bool DBWrapper::MarkAllUsersDirty() {
    if (!m_initialized)
        return false;
    return stepUpdate(Prepare("Update Tb_UserInfo set IsDirty = 1"));
}

// ---- statement helpers ----

void DBWrapper::BindText(sqlite3_stmt* statement, int index, const std::u16string& text) {
    if (statement == nullptr)
        return;
    const std::string utf8 = Narrow(text);
    sqlite3_bind_text(statement, index, utf8.c_str(), int(utf8.size()), SQLITE_TRANSIENT);
}

void DBWrapper::BindTextByName(sqlite3_stmt* statement, const char* name, const std::u16string& text) {
    if (statement == nullptr)
        return;
    const int index = sqlite3_bind_parameter_index(statement, name);
    if (index > 0)
        BindText(statement, index, text);
}

void DBWrapper::GetColumnText(sqlite3_stmt* statement, int column, std::u16string& out) {
    out.clear();
    if (statement == nullptr || sqlite3_column_type(statement, column) == SQLITE_NULL)
        return;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text == nullptr) {
        // A value that is there but could not be had for want of memory is not an empty one: a
        // row read with it would lose it (an extension's version read as none is not found, and
        // a row saved back from it is changed). The statement is reset first, so that it holds
        // no read open for the callers the exception takes past their own reset.
        if (sqlite3_errcode(sqlite3_db_handle(statement)) == SQLITE_NOMEM) {
            sqlite3_reset(statement);
            kitharbor::safe::NoteAllocationFailure();
            throw std::bad_alloc();
        }
        return;
    }
    const int size = sqlite3_column_bytes(statement, column);
    out = kitharbor::db_detail::Wide(std::string(text, size_t(size)));
}

sqlite3_stmt* DBWrapper::KeptStatement(Kept which, const std::string& sql) {
    if (m_kept[which] == nullptr)
        m_kept[which] = Prepare(sql);
    return m_kept[which];
}

sqlite3_stmt* DBWrapper::Prepare(const std::string& sql) {
    if (m_db == nullptr)
        return nullptr;
    sqlite3_stmt* statement = nullptr;
    if (const int result = sqlite3_prepare_v2(m_db, sql.c_str(), int(sql.size()) + 1, &statement, nullptr);
        result != SQLITE_OK) {
        sqlite3_finalize(statement);
        if ((result & 0xFF) == SQLITE_NOMEM)
            kitharbor::safe::NoteAllocationFailure();
        return nullptr;
    }
    return statement;
}

bool DBWrapper::Exec(const char* sql) {
    if (m_db == nullptr)
        return false;
    const int result = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    if (m_inOperation)
        NoteStatementResult(result);
    return result == SQLITE_OK;
}

int DBWrapper::Step(sqlite3_stmt* statement) {
    DBWrapper* db = gInstance;
    const bool inOperation = db != nullptr && db->m_inOperation && sqlite3_db_handle(statement) == db->m_db;
    if (inOperation && !db->m_operationFailure.empty() && !sqlite3_stmt_readonly(statement))
        return SQLITE_ABORT;
    const int result = sqlite3_step(statement);
    if (inOperation)
        db->NoteStatementResult(result);
    // A read that ends for want of memory is not the end of the rows: a caller that takes it for
    // one (an extension without its row) lets its command learn that memory ran out.
    if ((result & 0xFF) == SQLITE_NOMEM)
        kitharbor::safe::NoteAllocationFailure();
    return result;
}

void DBWrapper::NoteStatementResult(int result) {
    if (!m_operationFailure.empty())
        return;
    switch (result & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
        m_operationFailure = FailureCause();
        break;
    default:
        // A transaction that SQLite rolled back by itself took the operation's rows with it.
        if (sqlite3_get_autocommit(m_db))
            m_operationFailure = std::string("the transaction was rolled back: ") + ErrorText();
        break;
    }
}

bool DBWrapper::BeginWrite() {
    if (m_db == nullptr)
        return false;
    const bool inner = !sqlite3_get_autocommit(m_db);
    // A transaction of its own takes the write lock at once: a deferred one that reads first
    // could meet a writer it cannot wait for.
    if (!Exec(inner ? "SAVEPOINT DBWrapperWrite" : "BEGIN IMMEDIATE TRANSACTION"))
        return false;
    m_writes.push_back(inner);
    return true;
}

bool DBWrapper::EndWrite(bool commit) {
    if (m_writes.empty())
        return false;
    const bool inner = m_writes.back();
    m_writes.pop_back();
    if (inner) {
        if (commit && Exec("RELEASE DBWrapperWrite"))
            return true;
        Exec("ROLLBACK TRANSACTION TO DBWrapperWrite");
        Exec("RELEASE DBWrapperWrite");
        return false;
    }
    if (commit && Exec("COMMIT TRANSACTION"))
        return true;
    // A transaction left open would make every later one fail to begin.
    Exec("ROLLBACK TRANSACTION");
    return false;
}

bool DBWrapper::RunBatch(const std::string& batch) {
    if (!BeginWrite())
        return false;
    return EndWrite(Exec(batch.c_str()));
}

// ---- the operation's transaction ----

namespace {

// The marker database of an operation: one table, one row once the operation committed.
constexpr const char* kMarkerSchema = "KhbOperation";
constexpr const char* kMarkerTable = "CREATE TABLE IF NOT EXISTS KhbOperation.Committed (Done INTEGER)";

}  // namespace

bool DBWrapper::BeginOperation(const std::string& marker) {
    m_operationFailure.clear();
    if (!m_initialized || m_db == nullptr || m_inOperation || !sqlite3_get_autocommit(m_db)) {
        m_operationFailure = m_initialized ? "a transaction is open already" : m_failureCause;
        return false;
    }
    m_operationMarker = false;
    if (!marker.empty()) {
        if (marker.size() > longestDatabasePath(false)) {
            m_operationFailure = tooLong("the operation's record", marker);
            return false;
        }
        sqlite3_stmt* attach = Prepare(std::string("ATTACH DATABASE ?1 AS ") + kMarkerSchema);
        bool attached = false;
        if (attach != nullptr) {
            sqlite3_bind_text(attach, 1, marker.c_str(), int(marker.size()), SQLITE_TRANSIENT);
            attached = Step(attach) == SQLITE_DONE;
        }
        sqlite3_finalize(attach);
        if (!attached || !Exec(kMarkerTable)) {
            m_operationFailure = Format("the operation's record \"%s\" cannot be made: %s", marker.c_str(),
                                        FailureCause().c_str());
            if (attached)
                Exec("DETACH DATABASE KhbOperation");
            return false;
        }
        journalMode(m_db, kMarkerSchema, true);
        m_operationMarker = true;
    }
    if (!BeginWithRollbackJournals()) {
        if (m_operationMarker)
            Exec("DETACH DATABASE KhbOperation");
        m_operationMarker = false;
        return false;
    }
    m_inOperation = true;
    m_changesAtBegin = sqlite3_total_changes64(m_db);
    return true;
}

bool DBWrapper::BeginWithRollbackJournals() {
    // A file switched to WAL by another process since it was opened is seen once the
    // transaction has read it, and no other process can switch it while the transaction holds
    // it: it is looked at then, switched back outside a transaction, and the transaction begun
    // again.
    for (int attempt = 0;; ++attempt) {
        if (!Exec("BEGIN IMMEDIATE TRANSACTION")) {
            m_operationFailure = FailureCause();
            return false;
        }
        const char* inWal = nullptr;
        for (const char* schema : {"main", "UserDB", kMarkerSchema})
            if ((schema != kMarkerSchema || m_operationMarker) && journalMode(m_db, schema, false) == "wal")
                inWal = schema;
        if (inWal == nullptr)
            return true;
        Exec("ROLLBACK TRANSACTION");
        const char* file = sqlite3_db_filename(m_db, inWal);
        std::string error = "it was switched again";
        if (attempt == 1 || !leaveWal(m_db, inWal, kBusyWaitMilliseconds, error)) {
            m_operationFailure = Format("the database \"%s\" was switched to WAL journal mode by another program and "
                                        "cannot be switched back (%s)",
                                        file != nullptr ? file : inWal, error.c_str());
            DB_LOG_ERROR(m_operationFailure);
            return false;
        }
    }
}

bool DBWrapper::CommitOperation() {
    if (!m_inOperation)
        return false;
    // An operation that changed no row has nothing to commit: ending it waits for no reader.
    if (!m_operationMarker && m_operationFailure.empty() && !sqlite3_get_autocommit(m_db) &&
        sqlite3_total_changes64(m_db) == m_changesAtBegin) {
        m_inOperation = false;
        RollBackOperationFiles();
        return true;
    }
    bool committed = false, attempted = false;
    if (m_operationFailure.empty() && !sqlite3_get_autocommit(m_db) &&
        (!m_operationMarker || Exec("INSERT INTO KhbOperation.Committed (Done) VALUES (1)")) &&
        m_operationFailure.empty()) {
        m_inOperation = false;  // the commit ends it, whatever it answers
        attempted = true;
        committed = Exec("COMMIT TRANSACTION");
        if (!committed)
            m_operationFailure = FailureCause();
    }
    m_inOperation = false;
    m_operationUndecided = false;
    if (!committed) {
        const std::string cause =
            m_operationFailure.empty() ? std::string("the operation's transaction was rolled back") : m_operationFailure;
        // A commit can fail after its commit point, the removal of its super-journal (SQLite
        // reports a failed sync of the folder then): the marker, written in the same commit,
        // tells whether the rows stand.
        const char* file = attempted && m_operationMarker ? sqlite3_db_filename(m_db, kMarkerSchema) : nullptr;
        const std::string marker = file != nullptr ? file : "";
        const std::set<int32_t> written = m_operationExtIds;
        RollBackOperationFiles();
        m_operationFailure = cause;
        bool known = true;
        if (marker.empty() || !OperationCommitted(marker, known)) {
            m_operationUndecided = !known;
            return false;
        }
        m_writtenExtIds.insert(written.begin(), written.end());
        return true;
    }
    if (m_operationMarker)
        Exec("DETACH DATABASE KhbOperation");
    m_operationMarker = false;
    m_writes.clear();
    m_writtenExtIds.insert(m_operationExtIds.begin(), m_operationExtIds.end());
    m_operationExtIds.clear();
    return true;
}

void DBWrapper::RollBackOperation() {
    if (!m_inOperation)
        return;
    m_inOperation = false;
    RollBackOperationFiles();
}

void DBWrapper::RollBackOperationFiles() {
    if (!sqlite3_get_autocommit(m_db))
        Exec("ROLLBACK TRANSACTION");
    if (m_operationMarker)
        Exec("DETACH DATABASE KhbOperation");
    m_operationMarker = false;
    m_writes.clear();
    m_operationExtIds.clear();
}

// A commit over several databases (an operation's, with its marker and the user database) writes
// a super-journal beside the main database before its journals name it and removes it once they
// are done; cut off before they named it, it stays, and SQLite looks only for the ones a journal
// names. With the write locks of this connection's databases held (a journal of theirs left by a
// cut-off commit has been played back then), a super-journal lists the paths of its journals
// (each ended by a NUL), and one none of whose other databases' journals is there any more is
// left over.
void DBWrapper::RemoveLeftSuperJournals() {
    sqlite3* const db = m_db;
    if (db == nullptr || !sqlite3_get_autocommit(db))
        return;
    const char* file = sqlite3_db_filename(db, "main");
    if (file == nullptr || *file == '\0')
        return;
    const std::string main(file);
    const size_t slash = main.rfind('/');
    if (slash == std::string::npos)
        return;
    const std::string prefix = main.substr(slash + 1) + "-mj";
    // The journals of this connection's own databases, once their write locks are held, are no
    // hot ones (SQLite played them back when it took the locks): they keep no super-journal.
    std::set<std::string> own;
    for (const char* schema : {"main", "UserDB"})
        if (const char* name = sqlite3_db_filename(db, schema); name != nullptr && *name != '\0')
            own.insert(std::string(name) + "-journal");
    const kitharbor::safe::Fd folder(::open(main.substr(0, std::max<size_t>(slash, 1)).c_str(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return;
    const std::vector<std::string> names = kitharbor::safe::NamesIn(folder.get());
    if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return name.rfind(prefix, 0) == 0; }))
        return;
    sqlite3_busy_timeout(db, 0);
    const bool locked = sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db, kBusyWaitMilliseconds);
    if (!locked)
        return;
    for (const std::string& name : names) {
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const kitharbor::safe::Fd super(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!super || ::fstat(super.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536)
            continue;
        std::string names(static_cast<size_t>(st.st_size), '\0');
        if (::pread(super.get(), names.data(), names.size(), 0) != static_cast<ssize_t>(names.size()))
            continue;
        bool named = false;
        for (size_t at = 0; at < names.size() && !named;) {
            const size_t end = names.find('\0', at);
            const std::string journal = names.substr(at, end == std::string::npos ? std::string::npos : end - at);
            struct stat there {};
            named = !journal.empty() && !own.count(journal) &&
                    (::lstat(journal.c_str(), &there) == 0 || errno != ENOENT);
            at = end == std::string::npos ? names.size() : end + 1;
        }
        if (!named)
            ::unlinkat(folder.get(), name.c_str(), 0);
    }
    sqlite3_exec(db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
}

bool DBWrapper::OperationCommitted(const std::string& marker, bool& known) {
    known = true;
    if (::access(marker.c_str(), F_OK) != 0 && errno == ENOENT)
        return false;
    sqlite3* db = nullptr;
    bool committed = false;
    known = false;
    if (sqlite3_open_v2(marker.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyWaitMilliseconds);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM Committed", -1, &query, nullptr) == SQLITE_OK &&
            Step(query) == SQLITE_ROW) {
            committed = sqlite3_column_int(query, 0) > 0;
            known = true;
        } else if (sqlite3_errcode(db) == SQLITE_ERROR) {
            known = true;  // no table: the marker was made but its operation never began
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return committed;
}

void DBWrapper::Done(sqlite3_stmt* statement) {
    if (statement == nullptr)
        return;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

std::string DBWrapper::FailureCause() const {
    if (m_db == nullptr || (sqlite3_errcode(m_db) != SQLITE_FULL && sqlite3_system_errno(m_db) != ENOSPC &&
                            sqlite3_system_errno(m_db) != EDQUOT))
        return ErrorText();
    // Want of room: the folder of the connection's files (the databases, their journals beside
    // them, the temporary folder SQLite spills to) with the least room left is named.
    std::vector<std::string> folders;
    for (const char* schema : {"main", "UserDB", "KhbOperation"}) {
        const char* file = sqlite3_db_filename(m_db, schema);
        if (file != nullptr && *file != '\0') {
            std::string folder(file);
            folder.resize(folder.rfind('/') == std::string::npos ? 0 : std::max<size_t>(folder.rfind('/'), 1));
            folders.push_back(folder);
        }
    }
    const char* temp = std::getenv("TMPDIR");
    folders.push_back(temp != nullptr && *temp == '/' ? temp : "/tmp");
    std::string fullest;
    unsigned long long least = ~0ull;
    for (const std::string& folder : folders) {
        struct statvfs room {};
        if (!folder.empty() && ::statvfs(folder.c_str(), &room) == 0 &&
            static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < least) {
            least = static_cast<unsigned long long>(room.f_bavail) * room.f_frsize;
            fullest = folder;
        }
    }
    const int error = sqlite3_system_errno(m_db) == EDQUOT ? EDQUOT : ENOSPC;
    return fullest.empty() ? ErrorText() : "\"" + fullest + "\" has no room left (" + std::strerror(error) + ")";
}

const char* DBWrapper::ErrorText() const { return m_db != nullptr ? sqlite3_errmsg(m_db) : "no database connection"; }

void DBWrapper::Log(const char* level, int line, const std::string& text) {
    CDorvLog* log = CDorvLog::GetInstance();
    if (log == nullptr)
        return;
    const bool enabled = std::strcmp(level, "DEBUG") == 0  ? log->IsDebugEnabled()
                         : std::strcmp(level, "INFO") == 0 ? log->IsInfoEnabled()
                         : std::strcmp(level, "WARN") == 0 ? log->IsWarnEnabled()
                         : std::strcmp(level, "ERROR") == 0 ? log->IsErrorEnabled()
                                                            : log->IsFatalEnabled();
    if (enabled)
        log->Write(level, text, "DBWrapper", line);
}

void DBWrapper::LogErrorPair(int line, const std::string& text) const {
    Log("ERROR", line, text);
    Log("ERROR", line, ErrorText());
}
