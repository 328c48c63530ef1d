// Rows of the machine database from any bytes, read by the installer. The machine database is
// open to its group, so every value of its rows can come from another user: a fresh copy of the
// shipped "Khb.db" gets the rows the input describes, and the database object then opens it and
// reads every row through its readers (products, extensions with their child rows into the
// extension model, state, dependencies, sets), fills the predefined sets and removes the
// products that no scan confirmed, as a start does. Nothing may crash or read out of bounds.
//
// The input is a list of rows: a byte choosing the table, a byte giving how many of its first
// columns get a value, then each value: a type byte (null, a small integer, a 64-bit integer, a
// text or a blob of up to 255 bytes with a length byte first, a real) and its bytes. A row the
// schema refuses is left out.
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/shell/ShellFolders.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kTables[] = {
    "Tb_ProductInfo",     "Tb_ExtBasicInfo",       "Tb_ExtL10nInfo",  "Tb_ExtProductInfo",
    "Tb_ExtFileInfo",     "Tb_CustomTokenInfo",    "Tb_ExtSignatureInfo", "Tb_ExtDependencyInfo",
    "Tb_ExtDependency",   "Tb_PerUserExtInfo",     "Tb_UserInfo",     "Tb_LocaleDict",
};

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint64_t word() {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= uint64_t(byte()) << (8 * i);
        return v;
    }
    std::string bytes() {
        const size_t n = std::min<size_t>(byte(), size_ - at_);
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

std::vector<std::string> columnsOf(sqlite3* db, const char* table) {
    std::vector<std::string> columns;
    sqlite3_stmt* info = nullptr;
    sqlite3_prepare_v2(db, (std::string("PRAGMA table_info(") + table + ")").c_str(), -1, &info, nullptr);
    while (info != nullptr && sqlite3_step(info) == SQLITE_ROW)
        columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(info, 1)));
    sqlite3_finalize(info);
    return columns;
}

// Inserts the input's rows; answers the ids and installation files of the extension rows and
// the ids of the product rows that the database then holds.
void plant(const fs::path& database, Input& in, std::vector<std::pair<int32_t, std::u16string>>& extensions,
           std::vector<int32_t>& products) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int rows = 0; in.more() && rows < 64; ++rows) {
        const char* table = kTables[in.byte() % (sizeof kTables / sizeof kTables[0])];
        const std::vector<std::string> columns = columnsOf(db, table);
        const size_t count = std::min<size_t>(in.byte() % (columns.size() + 1), columns.size());
        if (count == 0) continue;
        std::string sql = std::string("INSERT INTO ") + table + " (", values = ") VALUES (";
        for (size_t i = 0; i < count; ++i) {
            sql += (i ? "," : "") + columns[i];
            values += i ? ",?" : "?";
        }
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, (sql + values + ")").c_str(), -1, &insert, nullptr) != SQLITE_OK) std::abort();
        for (int i = 1; i <= int(count); ++i) {
            switch (in.byte() % 6) {
            case 0: sqlite3_bind_null(insert, i); break;
            case 1: sqlite3_bind_int(insert, i, int8_t(in.byte())); break;
            case 2: sqlite3_bind_int64(insert, i, int64_t(in.word())); break;
            case 3: {
                const std::string text = in.bytes();
                sqlite3_bind_text(insert, i, text.data(), int(text.size()), SQLITE_TRANSIENT);
                break;
            }
            case 4: {
                const std::string blob = in.bytes();
                sqlite3_bind_blob(insert, i, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const uint64_t bits = in.word();
                double real;
                std::memcpy(&real, &bits, sizeof real);
                sqlite3_bind_double(insert, i, real);
            }
            }
        }
        sqlite3_step(insert);
        sqlite3_finalize(insert);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT ExtID, FilePath FROM Tb_ExtBasicInfo", -1, &query, nullptr);
    while (sqlite3_step(query) == SQLITE_ROW) {
        std::u16string path;
        DBWrapper::GetColumnText(query, 1, path);
        extensions.emplace_back(sqlite3_column_int(query, 0), path);
    }
    sqlite3_finalize(query);
    sqlite3_prepare_v2(db, "SELECT ProdID FROM Tb_ProductInfo", -1, &query, nullptr);
    while (sqlite3_step(query) == SQLITE_ROW) products.push_back(sqlite3_column_int(query, 0));
    sqlite3_finalize(query);
    sqlite3_close(db);
}

struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "kitharbor-rows-fuzz-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        ::setenv("USER", "fuzz", 1);
        platform::shell::setRoot(root);
        for (const char* leaf : {"c", "temp", "home", "roaming"}) fs::create_directories(root / leaf);
        platform::shell::setKnownFolder(platform::shell::KnownFolder::Temp, root / "temp");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::Profile, root / "home");
        platform::shell::setKnownFolder(platform::shell::KnownFolder::RoamingAppData, root / "roaming");
        machine = root / "c" / "ProgramData" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB";
        user = root / "roaming" / "Talvo" / "Kitharbor Nv6" / "Configuration" / "DB";
        fs::create_directories(machine);
        fs::create_directories(user);
        static fs::path made = root;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
    }
    fs::path root, machine, user;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Scratch* scratch = new Scratch;
    DBWrapper::DestroyInstance();
    CDorvLog::ResetProcessState();
    CDorvOS::ResetProcessState();
    ApplicationFolder() = u"C:\\app";
    CDorvOS::Initialize();
    for (const auto& [from, to] : {std::pair{"Khb.db", scratch->machine}, std::pair{"KhbUser.db", scratch->user}})
        fs::copy_file(fs::path(KITHARBOR_DB_DIR) / from, to / from, fs::copy_options::overwrite_existing);
    Input in(data, size);
    std::vector<std::pair<int32_t, std::u16string>> extensions;
    std::vector<int32_t> products;
    plant(scratch->machine / "Khb.db", in, extensions, products);

    DBWrapper* db = DBWrapper::GetInstance();
    if (!db->IsInitialized()) return 0;
    for (const int32_t prodId : products) {
        DbProductInfo product;
        std::vector<SetInfo> sets;
        std::vector<CmExtInfo> members;
        int32_t setType = 0, kind = 0;
        db->GetProductInfoByProductId(prodId, product);
        db->GetSetInfoByProductId(prodId, sets);
        db->GetCmExtInfoByProductId(prodId, members);
        db->GetActiveSetId(prodId);
        db->GetActiveSetTypeInfo(prodId, setType, kind);
        db->IsVirginShow(prodId);
    }
    for (const auto& [extId, path] : extensions) {
        CDorvExtension extension;
        extension.Load(path.c_str(), nullptr);
        CmExtInfo member;
        std::vector<int32_t> needed;
        int32_t found = -1;
        db->IsExtensionEnabled(extId);
        db->GetCmExtInfoByExtId(extId, member);
        db->GetNecessaryExtIds(extId, needed);
        db->IsForMultiPP(extId);
        db->GetExtIdByFilePath(path, found);
        db->ExtIdsByFilePath(path);
    }
    db->InitPredefinedExtensionSetTbl();
    for (const int32_t prodId : products) db->UpdateExtensionSets(prodId);
    // No scan confirmed any product: a start removes them all, with their extensions' rows.
    db->RemoveUninstalledProducts();
    DBWrapper::DestroyInstance();
    return 0;
}
