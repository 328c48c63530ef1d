#include "outside/talvo_stroque/TalvoStroque.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int32_t kOk = 0, kBadArgument = 2, kNotFound = 3, kDatabaseError = 5, kNoDomains = 8;

std::mutex g_pathLock;
std::string g_path;

std::string databasePath() {
    std::lock_guard<std::mutex> guard(g_pathLock);
    if (!g_path.empty()) return g_path;
    if (const char* env = std::getenv("TALVO_STROQUE_DATABASE"); env && *env) return env;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/talvo/stroque.sqlite";
}

struct Session {
    sqlite3* db = nullptr;
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
    std::string value;
    std::vector<int32_t> ids;
    std::string record[5];
};

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS domain_data(kind INTEGER NOT NULL, domain TEXT NOT NULL, key TEXT NOT NULL,"
    " value TEXT NOT NULL, PRIMARY KEY(kind, domain, key));"
    "CREATE TABLE IF NOT EXISTS payload_data(collection TEXT NOT NULL, payload TEXT NOT NULL, key TEXT NOT NULL,"
    " value TEXT NOT NULL, PRIMARY KEY(collection, payload, key));"
    "CREATE TABLE IF NOT EXISTS stamps(store TEXT PRIMARY KEY, time INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mdb_product(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mdb_payload(id INTEGER PRIMARY KEY AUTOINCREMENT, product INTEGER NOT NULL,"
    " code TEXT NOT NULL, kind TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS pdb_data(code TEXT NOT NULL, domain INTEGER NOT NULL, key TEXT NOT NULL,"
    " value TEXT NOT NULL, PRIMARY KEY(code, domain, key));";

// Why the last session of this thread could not be opened (talvoStroqueLastFailure).
thread_local std::string t_failure;

int32_t open(void** out, bool create) {
    if (!out) return kBadArgument;
    *out = nullptr;
    t_failure.clear();
    auto* s = new Session;
    const int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
    const std::string path = databasePath();
    const bool opened = sqlite3_open_v2(path.c_str(), &s->db, flags, nullptr) == SQLITE_OK;
    // Another process's writer (another user's installer, say) is waited for from the first
    // statement on: each statement of the schema reads the file too, and without the wait one
    // that met a writer failed the session.
    if (opened)
        sqlite3_busy_timeout(s->db, 5000);
    if (!opened || sqlite3_exec(s->db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // The system's cause when there is one (a missing file; a file this user may not read,
        // or may not write: a database in write-ahead-log mode is read through files beside it
        // that the reader writes), else SQLite's.
        int error = s->db ? sqlite3_system_errno(s->db) : 0;
        if (error == 0 && ::access(path.c_str(), R_OK | W_OK) != 0)
            error = errno;
        t_failure = "\"" + path + "\" cannot be opened (" +
                    (error != 0 ? std::strerror(error) : s->db ? sqlite3_errmsg(s->db) : "out of memory") + ")";
        sqlite3_close(s->db);
        delete s;
        return kDatabaseError;
    }
    // Write-ahead logging: readers and the one writer of a user do not block each other, and a
    // change needs no flush of its own.
    sqlite3_exec(s->db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    *out = s;
    return kOk;
}

int32_t close(void* p) {
    auto* s = static_cast<Session*>(p);
    if (!s) return kBadArgument;
    sqlite3_close(s->db);
    delete s;
    return kOk;
}

// Runs a query with text parameters (bound, never spliced in) and keeps the first column of
// every row as the session's list.
int32_t list(Session* s, const char* sql, std::initializer_list<const char*> texts, std::initializer_list<int> numbers,
             const char*** out) {
    if (!s || !out) return kBadArgument;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(s->db, sql, -1, &statement, nullptr) != SQLITE_OK) return kDatabaseError;
    int index = 1;
    for (int n : numbers) sqlite3_bind_int(statement, index++, n);
    for (const char* t : texts) sqlite3_bind_text(statement, index++, t ? t : "", -1, SQLITE_TRANSIENT);
    s->texts.clear();
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        s->texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return kDatabaseError;
    s->pointers.clear();
    for (const auto& t : s->texts) s->pointers.push_back(t.c_str());
    s->pointers.push_back(nullptr);
    *out = s->pointers.data();
    return kOk;
}

int32_t one(Session* s, const char* sql, std::initializer_list<const char*> texts, std::initializer_list<int> numbers,
            const char** value) {
    const char** rows = nullptr;
    const int32_t code = list(s, sql, texts, numbers, &rows);
    if (code != kOk) return code;
    if (!value) return kBadArgument;
    if (!rows[0]) return kNotFound;
    s->value = rows[0];
    *value = s->value.c_str();
    return kOk;
}

int32_t change(Session* s, const char* sql, std::initializer_list<const char*> texts, std::initializer_list<int> numbers,
               const char* store) {
    if (!s) return kBadArgument;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(s->db, sql, -1, &statement, nullptr) != SQLITE_OK) return kDatabaseError;
    int index = 1;
    for (int n : numbers) sqlite3_bind_int(statement, index++, n);
    for (const char* t : texts) sqlite3_bind_text(statement, index++, t ? t : "", -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return kDatabaseError;
    sqlite3_stmt* stamp = nullptr;
    if (sqlite3_prepare_v2(s->db, "INSERT OR REPLACE INTO stamps(store, time) VALUES(?1, ?2)", -1, &stamp, nullptr) !=
        SQLITE_OK)
        return kDatabaseError;
    sqlite3_bind_text(stamp, 1, store, -1, SQLITE_STATIC);
    sqlite3_bind_int64(stamp, 2, static_cast<sqlite3_int64>(std::time(nullptr)));
    const int rc2 = sqlite3_step(stamp);
    sqlite3_finalize(stamp);
    return rc2 == SQLITE_DONE ? kOk : kDatabaseError;
}

int32_t lastModified(const char* store, uint32_t* time) {
    if (!time) return kBadArgument;
    void* p = nullptr;
    if (open(&p, false) != kOk) return kDatabaseError;
    auto* s = static_cast<Session*>(p);
    const char* value = nullptr;
    const int32_t code = one(s, "SELECT time FROM stamps WHERE store = ?1", {store}, {}, &value);
    *time = code == kOk ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : 0;
    close(p);
    return code == kOk || code == kNotFound ? kOk : code;
}

// Runs a query with integer parameters and keeps the first column of every row as the session's
// zero-terminated id list.
int32_t ids(Session* s, const char* sql, std::initializer_list<int> numbers, const int32_t** out) {
    if (!s || !out) return kBadArgument;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(s->db, sql, -1, &statement, nullptr) != SQLITE_OK) return kDatabaseError;
    int index = 1;
    for (int n : numbers) sqlite3_bind_int(statement, index++, n);
    s->ids.clear();
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) s->ids.push_back(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return kDatabaseError;
    s->ids.push_back(0);
    *out = s->ids.data();
    return kOk;
}

// Inserts one row (bound parameters: the numbers first, then the texts) and gives its row id.
int32_t insert(Session* s, const char* sql, std::initializer_list<const char*> texts, std::initializer_list<int> numbers,
               int32_t* id) {
    if (!s) return kBadArgument;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(s->db, sql, -1, &statement, nullptr) != SQLITE_OK) return kDatabaseError;
    int index = 1;
    for (int n : numbers) sqlite3_bind_int(statement, index++, n);
    for (const char* t : texts) sqlite3_bind_text(statement, index++, t ? t : "", -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) return kDatabaseError;
    if (id) *id = static_cast<int32_t>(sqlite3_last_insert_rowid(s->db));
    return kOk;
}

}  // namespace

extern "C" {

int32_t wqmOpenSessionNoCreate(void** database) { return open(database, false); }
int32_t wqmCloseSession(void* database) { return close(database); }

int32_t wqmGetDomainDataSubdomains(void* database, int32_t kind, const char*** domains) {
    const int32_t code = list(static_cast<Session*>(database),
                              "SELECT DISTINCT domain FROM domain_data WHERE kind = ?1 ORDER BY domain", {}, {kind}, domains);
    if (code == kOk && !(*domains)[0]) return kNoDomains;
    return code;
}

int32_t wqmGetDomainDataKeys(void* database, int32_t kind, const char* domain, const char*** keys) {
    if (!domain) return kBadArgument;
    return list(static_cast<Session*>(database),
                "SELECT key FROM domain_data WHERE kind = ?1 AND domain = ?2 ORDER BY rowid", {domain}, {kind}, keys);
}

int32_t wqmGetDomainData(void* database, int32_t kind, const char* domain, const char* key, const char** value) {
    if (!domain || !key) return kBadArgument;
    return one(static_cast<Session*>(database),
               "SELECT value FROM domain_data WHERE kind = ?1 AND domain = ?2 AND key = ?3", {domain, key}, {kind}, value);
}

int32_t wqmSetDomainData(void* database, int32_t kind, const char* domain, const char* key, const char* value) {
    if (!domain || !key || !value) return kBadArgument;
    return change(static_cast<Session*>(database),
                  "INSERT OR REPLACE INTO domain_data(kind, domain, key, value) VALUES(?1, ?2, ?3, ?4)",
                  {domain, key, value}, {kind}, "wqm");
}

int32_t wqmRemoveDomainData(void* database, int32_t kind, const char* domain, const char* key) {
    if (!domain || !key) return kBadArgument;
    return change(static_cast<Session*>(database), "DELETE FROM domain_data WHERE kind = ?1 AND domain = ?2 AND key = ?3",
                  {domain, key}, {kind}, "wqm");
}

int32_t wqmGetLastModTime(uint32_t* time) { return lastModified("wqm", time); }

int32_t stroqueOpenSession(void** payloads) { return open(payloads, false); }
int32_t stroqueCloseSession(void* payloads) { return close(payloads); }

int32_t stroqueGetCollectionPayloads(void* payloads, int32_t kind, const char* collection, const char*** names) {
    (void)kind;
    if (!collection) return kBadArgument;
    const int32_t code = list(static_cast<Session*>(payloads),
                              "SELECT DISTINCT payload FROM payload_data WHERE collection = ?1 ORDER BY payload",
                              {collection}, {}, names);
    if (code == kOk && !(*names)[0]) return kNoDomains;
    return code;
}

int32_t stroqueGetPayloadDataKeys(void* payloads, const char* payload, int32_t kind, const char*** keys) {
    (void)kind;
    if (!payload) return kBadArgument;
    return list(static_cast<Session*>(payloads), "SELECT key FROM payload_data WHERE payload = ?1 ORDER BY rowid",
                {payload}, {}, keys);
}

int32_t stroqueGetPayloadData(void* payloads, const char* payload, int32_t kind, const char* key, const char** value) {
    (void)kind;
    if (!payload || !key) return kBadArgument;
    return one(static_cast<Session*>(payloads), "SELECT value FROM payload_data WHERE payload = ?1 AND key = ?2",
               {payload, key}, {}, value);
}

int32_t stroqueGetPayloads(void* payloads, const char*** names) {
    return list(static_cast<Session*>(payloads), "SELECT DISTINCT payload FROM payload_data ORDER BY payload", {}, {},
                names);
}

int32_t stroqueGetLastModTime(uint32_t* time) { return lastModified("stroque", time); }

const char* talvoStroqueLastFailure(void) { return t_failure.c_str(); }

void talvoStroqueSetDatabasePath(const char* path) {
    std::lock_guard<std::mutex> guard(g_pathLock);
    g_path = path ? path : "";
}

int32_t talvoStroqueCreateDatabase(void) {
    void* p = nullptr;
    const int32_t code = open(&p, true);
    if (code == kOk) close(p);
    return code;
}

int32_t stroqueSetPayloadData(void* payloads, const char* collection, const char* payload, const char* key,
                              const char* value) {
    if (!collection || !payload || !key || !value) return kBadArgument;
    return change(static_cast<Session*>(payloads),
                  "INSERT OR REPLACE INTO payload_data(collection, payload, key, value) VALUES(?1, ?2, ?3, ?4)",
                  {collection, payload, key, value}, {}, "stroque");
}

int32_t mdbOpenSessionNoCreate(void** products) { return open(products, false); }
int32_t pdbOpenSessionNoCreate(void** payloads) { return open(payloads, false); }
int32_t mdbCloseSession(void* products) { return close(products); }
int32_t pdbCloseSession(void* payloads) { return close(payloads); }

int32_t mdbGetProductIDList(void* products, const int32_t** list) {
    return ids(static_cast<Session*>(products), "SELECT id FROM mdb_product ORDER BY id", {}, list);
}

int32_t mdbGetProduct(void* products, int32_t id, int32_t* product) {
    if (!product) return kBadArgument;
    const int32_t* found = nullptr;
    const int32_t code = ids(static_cast<Session*>(products), "SELECT id FROM mdb_product WHERE id = ?1", {id}, &found);
    if (code != kOk) return code;
    if (!found[0]) return kNotFound;
    *product = found[0];
    return kOk;
}

int32_t mdbGetProductPayloads(void* products, int32_t product, const int32_t** list) {
    return ids(static_cast<Session*>(products), "SELECT id FROM mdb_payload WHERE product = ?1 ORDER BY id", {product},
               list);
}

int32_t mdbGetPayload(void* products, int32_t id, TalvoStroquePayload* record) {
    auto* s = static_cast<Session*>(products);
    if (!s || !record) return kBadArgument;
    const char** rows = nullptr;
    int32_t code = list(s, "SELECT code FROM mdb_payload WHERE id = ?1", {}, {id}, &rows);
    if (code != kOk) return code;
    if (!rows[0]) return kNotFound;
    s->record[0] = rows[0];
    code = list(s, "SELECT kind FROM mdb_payload WHERE id = ?1", {}, {id}, &rows);
    if (code != kOk || !rows[0]) return code != kOk ? code : kNotFound;
    s->record[4] = rows[0];
    record->code = s->record[0].c_str();
    record->name = s->record[1].c_str();
    record->version = s->record[2].c_str();
    record->locale = s->record[3].c_str();
    record->kind = s->record[4].c_str();
    return kOk;
}

int32_t pdbGetPayloadData(void* payloads, const char* payload, int32_t domain, const char* key, const char** value) {
    if (!payload || !key) return kBadArgument;
    return one(static_cast<Session*>(payloads), "SELECT value FROM pdb_data WHERE domain = ?1 AND code = ?2 AND key = ?3",
               {payload, key}, {domain}, value);
}

int32_t pdbGetPayloadDataKeys(void* payloads, const char* payload, int32_t domain, const char*** keys) {
    if (!payload) return kBadArgument;
    return list(static_cast<Session*>(payloads), "SELECT key FROM pdb_data WHERE domain = ?1 AND code = ?2 ORDER BY rowid",
                {payload}, {domain}, keys);
}

int32_t mdbAddProduct(void* products, const char* name, int32_t* id) {
    if (!name) return kBadArgument;
    return insert(static_cast<Session*>(products), "INSERT INTO mdb_product(name) VALUES(?1)", {name}, {}, id);
}

int32_t mdbAddPayload(void* products, int32_t product, const char* code, const char* kind, int32_t* id) {
    if (!code || !kind) return kBadArgument;
    return insert(static_cast<Session*>(products), "INSERT INTO mdb_payload(product, code, kind) VALUES(?1, ?2, ?3)",
                  {code, kind}, {product}, id);
}

int32_t pdbSetPayloadData(void* payloads, const char* payload, int32_t domain, const char* key, const char* value) {
    if (!payload || !key || !value) return kBadArgument;
    return insert(static_cast<Session*>(payloads),
                  "INSERT OR REPLACE INTO pdb_data(domain, code, key, value) VALUES(?1, ?2, ?3, ?4)", {payload, key, value},
                  {domain}, nullptr);
}

}  // extern "C"
