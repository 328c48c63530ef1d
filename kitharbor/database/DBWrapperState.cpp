// Extension state: enabled flag, plug-in user lists, resource strings, the removal of all rows
// of an extension, and the dynamic dependencies between extensions.
#include "kitharbor/database/DBWrapper.h"

#include "kitharbor/database/DBWrapperInternal.h"
#include "kitharbor/extension/DorvExtension.h"

#include <sqlite3.h>

#include <functional>

using kitharbor::db_detail::Format;

bool DBWrapper::SetExtensionEnabledState(int32_t extId, bool enabled, bool updateDependencies, bool forCurrentUser) {
    if (!m_initialized)
        return false;
    const auto run = [this](const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
        sqlite3_stmt* s = Prepare(sql);
        if (s == nullptr) {
            DB_LOG_ERROR_PAIR("SetExtensionEnabledState: sqlite3_prepare_v2() failed, error msg is: ");
            return false;
        }
        bind(s);
        const bool done = Step(s) == SQLITE_DONE;
        if (!done)
            DB_LOG_ERROR_PAIR("SetExtensionEnabledState: sqlite3_step() failed, error msg is: ");
        sqlite3_finalize(s);
        return done;
    };
    const bool basic = run(extId < 1 ? "UPDATE UserDB.Tb_ExtBasicInfo SET Enabled = ?1 WHERE ExtID = ?2"
                                     : "UPDATE Tb_ExtBasicInfo SET Enabled = ?1 WHERE ExtID = ?2",
                           [&](sqlite3_stmt* s) {
                               sqlite3_bind_int(s, 1, enabled ? 1 : 0);
                               sqlite3_bind_int(s, 2, extId);
                           });
    if (!basic)
        return false;
    if (!updateDependencies)
        return true;
    return run("UPDATE Tb_ExtDependency SET Enabled = ?1 WHERE UserID = ?2 AND ExtID = ?3", [&](sqlite3_stmt* s) {
        sqlite3_bind_int(s, 1, enabled ? 1 : 0);
        sqlite3_bind_int(s, 2, forCurrentUser ? m_userId : -1);
        sqlite3_bind_int(s, 3, extId);
    });
}

bool DBWrapper::UpdatePluginExtUsers(int32_t extId, const std::u16string& installedUsers,
                                     const std::u16string& enabledUsers) {
    if (!m_initialized)
        return false;
    sqlite3_stmt* s =
        extId < 1 ? KeptStatement(kUserPluginUsers,
                                  "Update UserDB.Tb_ExtBasicInfo Set PluginExtInstalledUsers = ?1, "
                                  "PluginExtEnabledUsers = ?2 where ExtID = ?3")
                  : KeptStatement(kPluginUsers,
                                  "Update Tb_ExtBasicInfo Set PluginExtInstalledUsers = ?1, PluginExtEnabledUsers = ?2 "
                                  "where ExtID = ?3");
    if (s == nullptr)
        return false;
    BindText(s, 1, installedUsers);
    BindText(s, 2, enabledUsers);
    sqlite3_bind_int(s, 3, extId);
    const bool done = Step(s) == SQLITE_DONE;
    if (!done)
        DB_LOG_ERROR_PAIR("Failed to update PluginExtInstalledUsers info to database, returned error message is: ");
    Done(s);
    return done;
}

bool DBWrapper::UpdateExtResStrings(int32_t extId, const std::u16string (&strings)[7]) {
    if (!m_initialized)
        return false;
    const char* const rest =
        "DescHrefResStr = ?4,DescSourceResStr = ?5,EULAResStr = ?6,UIAccessResStr = ?7 where ExtID = ?8";
    sqlite3_stmt* s =
        extId < 1
            ? KeptStatement(kUserResStrings,
                            std::string("Update UserDB.Tb_ExtL10nInfo Set NameResStr = ?1,AuthorResStr = ?2,DescResStr = ?3,") + rest)
            : KeptStatement(kResStrings,
                            std::string("Update Tb_ExtL10nInfo Set NameResStr = ?1,AuthorResStr = ?2,DescResStr = ?3,") + rest);
    if (s == nullptr)
        return false;
    for (int i = 0; i < 7; ++i)
        BindText(s, 1 + i, strings[i]);
    sqlite3_bind_int(s, 8, extId);
    const bool done = Step(s) == SQLITE_DONE;
    if (!done)
        DB_LOG_ERROR_PAIR("Failed to update resource string info to database, returned error message is: ");
    Done(s);
    return done;
}

bool DBWrapper::DeleteExtension(int32_t extId, bool keepSetsAndDependencies, bool removePerUserRow) {
    if (!m_initialized)
        return false;
    if (extId == -1)
        return true;
    const bool user = extId < 1;
    const char* const prefix = user ? "UserDB." : "";
    std::string batch;
    for (const char* table : {"Tb_CustomTokenInfo", "Tb_ExtDependencyInfo", "Tb_ExtSignatureInfo", "Tb_ExtL10nInfo",
                              "Tb_ExtFileInfo", "Tb_ExtProductInfo"})
        batch += Format("delete from %s%s where ExtID = %d;", prefix, table, extId);
    if (removePerUserRow)
        batch += Format("delete from Tb_PerUserExtInfo where ExtID = %d AND UserID = %d;", extId, m_userId);
    if (!keepSetsAndDependencies) {
        batch += user ? Format("delete from Tb_ExtDependency where UserID = %d and ExtID = %d;", m_userId, extId)
                      : Format("delete from Tb_ExtDependency where ExtID = %d;", extId);
        batch += Format("delete from UserDB.Tb_ExtSetConfig where EnabledExtID = %d;", extId);
    }
    batch += Format("delete from %sTb_ExtBasicInfo where ExtID = %d;", prefix, extId);
    return RunBatch(batch);
}

int32_t DBWrapper::RemoveExtensionDependency(int32_t extId) {
    if (!m_initialized) {
        DB_LOG_ERROR("RemoveExtensionDependency: DB not initialized yet!");
        return -1;
    }
    if (extId == -1) {
        DB_LOG_ERROR("RemoveExtensionDependency: Invalid extension id!");
        return -2;
    }
    sqlite3_stmt* s = Prepare("DELETE FROM Tb_ExtDependency where ExtID =?1;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("RemoveExtensionDependency: sqlite3_prepare_v2() failed, error msg is: ");
        return -3;
    }
    sqlite3_bind_int(s, 1, extId);
    int32_t result = 0;
    if (Step(s) != SQLITE_DONE) {
        DB_LOG_ERROR_PAIR("RemoveExtensionDependency: sqlite3_step() failed, error msg is: ");
        result = -4;
    }
    sqlite3_clear_bindings(s);
    sqlite3_reset(s);
    sqlite3_finalize(s);
    return result;
}

bool DBWrapper::SaveDynamicDependencies(int32_t extId, const std::u16string& extName, bool enabled,
                                        int32_t destinationType, const std::vector<CDorvExtension*>& necessary) {
    if (!m_initialized)
        return false;
    if (destinationType != 0 && HasDynamicDependencies(extId))
        return true;
    const bool transaction = necessary.size() > 1;
    if (transaction && !BeginWrite())
        return false;
    sqlite3_stmt* s = KeptStatement(kSaveDynamicDependency,
                                    "Insert into Tb_ExtDependency (UserID,ExtID,ExtName,Enabled,NecessaryUserID,"
                                    "NecessaryExtID) Values(?1,?2,?3,?4,?5,?6)");
    if (s == nullptr) {
        if (transaction)
            EndWrite(false);
        return false;
    }
    bool lastDone = false;
    for (const CDorvExtension* needed : necessary) {
        if (needed == nullptr)
            continue;
        sqlite3_bind_int(s, 1, destinationType != 0 ? m_userId : -1);
        sqlite3_bind_int(s, 2, extId);
        BindText(s, 3, extName);
        sqlite3_bind_int(s, 4, enabled ? 1 : 0);
        sqlite3_bind_int(s, 5, needed->GetDestinationType() != 0 ? m_userId : -1);
        sqlite3_bind_int(s, 6, needed->GetExtId());
        lastDone = Step(s) == SQLITE_DONE;
        if (!lastDone)
            DB_LOG_ERROR_PAIR("Failed to save dynamic dependency info to database, returned error message is: ");
        Done(s);
    }
    if (transaction)
        return EndWrite(true);
    return necessary.size() == 1 && lastDone;
}

bool DBWrapper::HasDynamicDependencies(int32_t extId) {
    sqlite3_stmt* s = Prepare("Select count(*) from Tb_ExtDependency where UserID = ?1 and ExtID = ?2");
    if (s == nullptr)
        return false;
    sqlite3_bind_int(s, 1, m_userId);
    sqlite3_bind_int(s, 2, extId);
    bool any = false;
    if (Step(s) == SQLITE_ROW)
        any = sqlite3_column_int(s, 0) > 0;
    else
        DB_LOG_ERROR_PAIR(
            "Failed to query existance of dynamic dependency info for current user, returned error message is: ");
    sqlite3_finalize(s);
    return any;
}

bool DBWrapper::GetNecessaryExtIds(int32_t extId, std::vector<int32_t>& out) {
    sqlite3_stmt* s = Prepare(
        "Select NecessaryExtID from Tb_ExtDependency where ExtID = ?1 and ((ExtID > 0 and (UserID = -1 or UserID = "
        "?2)) or (ExtID < 0 and UserID = ?2))");
    if (s == nullptr)
        return false;
    sqlite3_bind_int(s, 1, extId);
    sqlite3_bind_int(s, 2, m_userId);
    while (Step(s) == SQLITE_ROW)
        out.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    return true;
}
