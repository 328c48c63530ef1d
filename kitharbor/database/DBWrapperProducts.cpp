// Product rows: products and their tokens, the locale dictionary, and the removal of the
// products that a start-up scan no longer found.
#include "kitharbor/database/DBWrapper.h"

#include "kitharbor/database/DBWrapperInternal.h"

#include <sqlite3.h>

using kitharbor::db_detail::Format;

bool DBWrapper::SaveProductInfo(const std::u16string& familyName, const std::u16string& productName,
                                const std::u16string& version, const std::u16string& entryName,
                                const std::u16string& appPath, const std::u16string& configPath,
                                const std::u16string& configTime, int32_t& prodId) {
    if (!m_initialized)
        return false;
    sqlite3_stmt* statement = KeptStatement(
        kSaveProduct,
        "Insert into Tb_ProductInfo (FamilyName,ProdName,ProdVersion,WQMEntryName,AppPath,KhbxCfgPath,"
        "KhbxCfgTime) Values (:FamilyName,:Name,:Version,:WQMEntry,:AppPath,:KhbxCfgPath,:FileTime)");
    if (statement == nullptr)
        return false;
    BindTextByName(statement, ":FamilyName", familyName);
    BindTextByName(statement, ":Name", productName);
    BindTextByName(statement, ":Version", version);
    BindTextByName(statement, ":WQMEntry", entryName);
    BindTextByName(statement, ":AppPath", appPath);
    BindTextByName(statement, ":KhbxCfgPath", configPath);
    BindTextByName(statement, ":FileTime", configTime);
    const bool done = Step(statement) == SQLITE_DONE;
    if (done)
        prodId = int32_t(sqlite3_last_insert_rowid(m_db));
    else
        DB_LOG_ERROR_PAIR("Failed to save product info to database, returned error message is: ");
    Done(statement);
    if (done) {
        // The same host with its configuration folder changed: its old row is replaced.
        sqlite3_stmt* same = KeptStatement(
            kSameProduct,
            "Select ProdID from Tb_ProductInfo where WQMEntryName = ?1 and AppPath = ?2 and ProdID <> ?3");
        if (same != nullptr) {
            BindText(same, 1, entryName);
            BindText(same, 2, appPath);
            sqlite3_bind_int(same, 3, prodId);
            while (Step(same) == SQLITE_ROW) {
                const int32_t old = sqlite3_column_int(same, 0);
                if (m_unconfirmedProductIds.count(old))
                    m_productSuccessors[old] = prodId;
            }
            Done(same);
        }
    }
    return done;
}

bool DBWrapper::SaveProductToken(int32_t prodId, const std::u16string& name, const std::u16string& value, bool perUser) {
    if (!m_initialized)
        return false;
    sqlite3_stmt* statement = KeptStatement(
        kSaveToken, "Insert into UserDB.Tb_ProductTokenInfo (ProdID,TokenName,TokenValue,IsPerUser) Values (?1,?2,?3,?4)");
    if (statement == nullptr)
        return false;
    sqlite3_bind_int(statement, 1, prodId);
    BindText(statement, 2, name);
    BindText(statement, 3, value);
    sqlite3_bind_int(statement, 4, perUser ? 1 : 0);
    const bool done = Step(statement) == SQLITE_DONE;
    if (!done)
        DB_LOG_ERROR_PAIR("Failed to save product token info to database, returned error message is: ");
    Done(statement);
    return done;
}

bool DBWrapper::FindProductId(const std::u16string& entryName, const std::u16string& appPath,
                              const std::u16string& configTime, int32_t& prodId) {
    if (!m_initialized)
        return false;
    sqlite3_stmt* statement = KeptStatement(
        kFindProduct,
        "Select ProdID from Tb_ProductInfo where WQMEntryName = :WQMEntry and AppPath = :AppPath and KhbxCfgTime = :FileTime");
    if (statement == nullptr)
        return false;
    BindTextByName(statement, ":WQMEntry", entryName);
    BindTextByName(statement, ":AppPath", appPath);
    BindTextByName(statement, ":FileTime", configTime);
    const bool found = Step(statement) == SQLITE_ROW;
    if (found) {
        prodId = sqlite3_column_int(statement, 0);
        m_unconfirmedProductIds.erase(prodId);
    }
    Done(statement);
    return found;
}

int32_t DBWrapper::GetLocaleId(const std::u16string& localeCode) {
    sqlite3_stmt* statement = KeptStatement(kLocaleId, "Select LocaleID from Tb_LocaleDict where LocaleCode = ?1");
    if (statement == nullptr)
        return 0;
    BindText(statement, 1, localeCode);
    const int32_t id = Step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : 0;
    Done(statement);
    return id;
}

bool DBWrapper::LoadProductIds() {
    sqlite3_stmt* statement = Prepare("Select ProdID from Tb_ProductInfo");
    if (statement == nullptr)
        return false;
    while (Step(statement) == SQLITE_ROW)
        m_unconfirmedProductIds.insert(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    return true;
}

bool DBWrapper::RemoveUninstalledProducts() {
    if (!m_initialized)
        return false;
    if (m_unconfirmedProductIds.empty())
        return true;
    sqlite3_stmt* query = Prepare(
        "Select ExtID from Tb_ExtBasicInfo where ProdID = ?1 union all "
        "select ExtID from UserDB.Tb_ExtBasicInfo where ProdID = ?1");
    if (query == nullptr)
        return false;
    std::set<int32_t> removed;
    for (const int32_t prodId : m_unconfirmedProductIds) {
        // A host that got a new row keeps its extensions: their rows move to it in the scan's
        // transaction, so that no moment (a kill before the next load writes them again) finds
        // the extensions' files without their rows.
        const auto successor = m_productSuccessors.find(prodId);
        if (successor != m_productSuccessors.end() &&
            !RunBatch(Format("update Tb_ExtBasicInfo set ProdID = %d where ProdID = %d;"
                             "update UserDB.Tb_ExtBasicInfo set ProdID = %d where ProdID = %d;"
                             "update Tb_PerUserExtInfo set ProdID = %d where ProdID = %d;"
                             "update UserDB.Tb_ExtSetInfo set ProdID = %d where ProdID = %d;"
                             "update or replace UserDB.Tb_ExtSetStatus set ProdID = %d where ProdID = %d;",
                             successor->second, prodId, successor->second, prodId, successor->second, prodId,
                             successor->second, prodId, successor->second, prodId)))
            DB_LOG_ERROR_PAIR("Failed to move the extensions of a product to its new row, returned error message is: ");
        // The ids are read to the end before any row is deleted: the query never reads a table
        // that is changing under it.
        std::vector<int32_t> extIds;
        sqlite3_bind_int(query, 1, prodId);
        while (Step(query) == SQLITE_ROW)
            extIds.push_back(sqlite3_column_int(query, 0));
        Done(query);

        bool success = true;
        for (const int32_t extId : extIds)
            if (!DeleteExtension(extId, false, true))
                success = false;
        if (success)
            success = DeleteProductTokens(prodId);
        if (success) {
            if (DeleteProductInfo(prodId))
                removed.insert(prodId);
            else
                DB_LOG_ERROR_PAIR("Failed to delete uninstalled product info from database, returned error message is: ");
        } else {
            DB_LOG_ERROR_PAIR(
                "Failed to delete uninstalled product token info from database, returned error message is: ");
        }
    }
    sqlite3_finalize(query);
    const bool all = removed.size() == m_unconfirmedProductIds.size();
    for (const int32_t prodId : removed) {
        m_unconfirmedProductIds.erase(prodId);
        m_productSuccessors.erase(prodId);
    }
    return all;
}


bool DBWrapper::DeleteProductInfo(int32_t prodId) {
    return RunBatch(Format("delete from UserDB.Tb_ExtSetStatus where ProdID = %d;"
                                 "delete from UserDB.Tb_ExtSetInfo where ProdID = %d;"
                                 "delete from Tb_ProductInfo where ProdID = %d;",
                                 prodId, prodId, prodId));
}

bool DBWrapper::DeleteProductTokens(int32_t prodId) {
    return RunBatch(Format("delete from UserDB.Tb_ProductTokenInfo where ProdID = %d;", prodId));
}
