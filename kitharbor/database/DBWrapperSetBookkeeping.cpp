// Set bookkeeping after an install, removal, enable or disable; the calls that tell the interface
// content to synchronise or to disable an extension; the per-user installation rows; the stored
// enabled flag.
#include "kitharbor/database/DBWrapper.h"

#include "kitharbor/Control/ContentCalls.h"
#include "kitharbor/database/DBWrapperInternal.h"

#include <sqlite3.h>

using kitharbor::db_detail::Format;
using kitharbor::db_detail::Narrow;

bool DBWrapper::Qualifies(const SetInfo& set, const CmExtInfo& ext) const {
    if (set.SetTypeID == 1)
        return set.SetName == kAllExtensions || (set.SetName == kTalvoExtensions && ext.SignatureTypeID == 0) ||
               (set.SetName == kRequiredExtensions && ext.Locked == 1);
    return (set.SetTypeID == 0 || set.SetTypeID == 2) && ext.Enabled != 0;
}

int32_t DBWrapper::HandleSetForEnableExtension(int32_t extId, bool isSubSession, bool isInstall) {
    DB_LOG_DEBUG(Format("HandleSetForEnableExtension: extId %d, isSubSession = %s!", extId, isSubSession ? "true" : "false"));
    if (extId == -1) {
        DB_LOG_ERROR("HandleSetForEnableExtension: invalid extension id!");
        return -1;
    }
    CmExtInfo ext;
    int32_t read = GetCmExtInfoByExtId(extId, ext);
    if (read != 0) {
        DB_LOG_ERROR(Format("HandleSetForEnableExtension: GetCmExtInfoByExtId() failed for extId %d, ret = %d!", extId, read));
        return -2;
    }
    const std::string extName = Narrow(ext.ExtName);
    DB_LOG_DEBUG(Format("HandleSetForEnableExtension: extName is %s, prodId is %d", extName.c_str(), ext.ProdID));
    if (ext.Enabled == 0) {
        DB_LOG_WARN(Format("HandleSetForEnableExtension: extId %d is NOT enabled, just ignore it!", ext.ExtID));
        return 0;
    }
    const int32_t activeSetId = GetActiveSetId(ext.ProdID);
    if (activeSetId == -1) {
        DB_LOG_ERROR(Format("HandleSetForEnableExtension: GetActiveSetId() failed for product %d, ret = %d!", ext.ProdID,
                            activeSetId));
        return -3;
    }
    if (isSubSession) {
        DB_LOG_DEBUG("it is for multi-pp's sub session...");
        if (!isInstall) {
            DB_LOG_DEBUG("it is for enable-enable, send need syc to fyr...");
            SendNeedSyncMsg(ext.ProdID, ext.ExtName, true);
            return 0;
        }
        DB_LOG_DEBUG("it is for install-enable, add ext to all sets...");
        std::vector<SetInfo> sets;
        read = GetSetInfoByProductId(ext.ProdID, sets);
        if (read != 0) {
            DB_LOG_ERROR(Format("HandleSetForEnableExtension: GetSetInfoByProductId() failed for product %d, ret = %d!",
                                ext.ProdID, read));
            return -3;
        }
        int32_t result = 0;
        for (const SetInfo& set : sets) {
            if (Qualifies(set, ext)) {
                const int32_t added = AddExtension2Set(extId, set.SetID);
                result = added;
                if (added != 0) {
                    DB_LOG_ERROR(Format("HandleSetForEnableExtension: AddExtension2Set() failed for product %d, ret = %d!",
                                        ext.ProdID, added));
                    result = -5;
                }
            } else if (set.SetID == activeSetId) {
                DB_LOG_DEBUG("HandleSetForEnableExtension: not in active set, send need syc to fyr...");
                SendNeedSyncMsg(ext.ProdID, ext.ExtName, true);
            }
        }
        return result;
    }
    DB_LOG_DEBUG("it is for single-pp or multi-pp's main session...");
    SetInfo active;
    read = GetSetInfoBySetId(activeSetId, active);
    if (read != 0) {
        DB_LOG_ERROR(Format("HandleSetForEnableExtension: GetSetInfoBySetId() failed for set id %d, ret = %d!", activeSetId,
                            read));
        return -4;
    }
    DB_LOG_DEBUG(Format("HandleSetForEnableExtension: active setId %d, setName %s, prodId %d!", active.SetID,
                        Narrow(active.SetName).c_str(), active.ProdID));
    if (active.SetTypeID != 1) {
        DB_LOG_DEBUG("active set is NOT predefined set...");
        const int32_t added = AddExtension2Set(extId, active.SetID);
        if (added != 0) {
            DB_LOG_ERROR(Format("HandleSetForEnableExtension: AddExtension2Set() failed for extId %d, setId %d, ret = %d!",
                                extId, active.SetID, added));
            return -5;
        }
    } else {
        DB_LOG_WARN("HandleSetForEnableExtension: active set is predefined set, ignore it!");
    }
    return 0;
}

int32_t DBWrapper::HandleSetForDisableExtension(int32_t extId, bool isSubSession, bool isUninstall) {
    DB_LOG_DEBUG(Format("HandleSetForDisableExtension: +++ extId %d", extId));
    if (extId == -1) {
        DB_LOG_ERROR("HandleSetForDisableExtension: invalid extension id!");
        return -1;
    }
    CmExtInfo ext;
    int32_t read = GetCmExtInfoByExtId(extId, ext);
    if (read != 0) {
        DB_LOG_ERROR(Format("HandleSetForDisableExtension: GetCmExtInfoByExtId() failed for extId %d, ret = %d!", extId, read));
        return -2;
    }
    DB_LOG_DEBUG(Format("HandleSetForDisableExtension: extId %d, extName %s, prodId %d", ext.ExtID,
                        Narrow(ext.ExtName).c_str(), ext.ProdID));
    if (ext.Enabled != 0) {
        DB_LOG_ERROR(Format("HandleSetForDisableExtension: extId %d is still enabled, just ignore it!", ext.ExtID));
        return 0;
    }
    if (isSubSession) {
        DB_LOG_DEBUG("it is for multi-pp's sub session...");
        if (!isUninstall) {
            DB_LOG_DEBUG("it is for disable-disable, send need sync to fyr...");
            SendNeedSyncMsg(ext.ProdID, ext.ExtName, false);
            return 0;
        }
        DB_LOG_DEBUG("it is for uninstall-disable, remove ext from all sets...");
        std::vector<SetInfo> sets;
        read = GetSetInfoByProductId(ext.ProdID, sets);
        if (read != 0) {
            DB_LOG_ERROR(Format("HandleSetForDisableExtension: GetSetInfoByProductId() failed for product %d, ret = %d!",
                                ext.ProdID, read));
            return -3;
        }
        int32_t result = 0;
        for (const SetInfo& set : sets) {
            result = RemoveExtensionFromSet(ext.ExtID, set.SetID);
            if (result != 0)
                DB_LOG_ERROR(Format("HandleSetForDisableExtension: RemoveExtensionFromSet() failed for extId %d, setId %d, "
                                    "ret = %d!",
                                    ext.ExtID, set.SetID, result));
        }
        return result;
    }
    DB_LOG_DEBUG("it is for single-pp or multi-pp's main session");
    const int32_t activeSetId = GetActiveSetId(ext.ProdID);
    if (activeSetId == -1) {
        DB_LOG_ERROR(Format("HandleSetForDisableExtension: GetActiveSetId() failed for product %d, ret = %d!", ext.ProdID,
                            activeSetId));
        return -3;
    }
    SetInfo active;
    read = GetSetInfoBySetId(activeSetId, active);
    if (read != 0) {
        DB_LOG_ERROR(Format("HandleSetForDisableExtension: GetSetInfoBySetId() failed for set id %d, ret = %d!",
                            activeSetId, read));
        return -4;
    }
    DB_LOG_DEBUG(Format("HandleSetForDisableExtension: activeSetId %d, setName %s, prodId %d", active.SetID,
                        Narrow(active.SetName).c_str(), active.ProdID));
    if (active.SetTypeID != 1) {
        const int32_t removed = RemoveExtensionFromSet(extId, active.SetID);
        if (removed != 0) {
            DB_LOG_ERROR(Format("HandleSetForDisableExtension: RemoveExtensionFromSet() failed for extId %d, setId %d, ret = %d!",
                                extId, active.SetID, removed));
            return removed;
        }
    } else {
        DB_LOG_WARN("HandleSetForDisableExtension: active set is predefined set, ignore it!");
    }
    return 0;
}

int32_t DBWrapper::HandleSetForInstallExtension(int32_t extId) {
    DB_LOG_DEBUG(Format("HandleSetForInstallExtension:+++ extId %d", extId));
    if (extId == -1) {
        DB_LOG_ERROR("HandleSetForInstallExtension: invalid extension id!");
        return -1;
    }
    CmExtInfo ext;
    int32_t read = GetCmExtInfoByExtId(extId, ext);
    if (read != 0) {
        DB_LOG_ERROR(Format("HandleSetForInstallExtension: GetCmExtInfoByExtId() failed for extId %d, ret = %d!", extId, read));
        return -2;
    }
    const std::string extName = Narrow(ext.ExtName);
    DB_LOG_DEBUG(Format("HandleSetForInstallExtension: extId %d, extName %s, prodId %d", ext.ExtID, extName.c_str(),
                        ext.ProdID));
    const int32_t activeSetId = GetActiveSetId(ext.ProdID);
    if (activeSetId == -1) {
        DB_LOG_ERROR(Format("HandleSetForInstallExtension: GetActiveSetId() failed for product %d, ret = %d!", ext.ProdID,
                            activeSetId));
        return -3;
    }
    std::vector<SetInfo> sets;
    read = GetSetInfoByProductId(ext.ProdID, sets);
    if (read != 0) {
        DB_LOG_ERROR(Format("HandleSetForInstallExtension: GetSetInfoByProductId() failed for product %d, ret = %d!",
                            ext.ProdID, read));
        return -3;
    }
    int32_t result = 0;
    const SetInfo* active = nullptr;
    for (const SetInfo& set : sets) {
        if (set.SetID == activeSetId)
            active = &set;
        if (Qualifies(set, ext)) {
            result = AddExtension2Set(extId, set.SetID);
            if (result != 0)
                DB_LOG_ERROR(Format("HandleSetForInstallExtension: AddExtension2Set() failed for product %d, ret = %d!",
                                    ext.ProdID, result));
        }
    }
    bool disable = active != nullptr && active->SetTypeID == 1 &&
                   ((active->SetName == kTalvoExtensions && ext.SignatureTypeID != 0) ||
                    (active->SetName == kRequiredExtensions && ext.Locked == 0));
    if (disable)
        DB_LOG_DEBUG(Format("HandleSetForInstallExtension: extId %d, extName %s needs to be disabled after installation!",
                            ext.ExtID, extName.c_str()));
    if (disable && IsForMultiPP(extId))
        disable = false;
    if (disable) {
        DbProductInfo product;
        read = GetProductInfoByProductId(ext.ProdID, product);
        if (read != 0) {
            DB_LOG_ERROR(Format("HandleSetForInstallExtension: GetProductInfoByProductId() failed for product %d, ret = %d!",
                                ext.ProdID, read));
            return result;
        }
        DB_LOG_DEBUG("HandleSetForInstallExtension: send disable extension command to fyr...");
        SendDisableExtensionMsg(product.ProdName, ext.ExtName);
    }
    if (extId >= 0 && ext.PluginMgrTypeID != 1)
        MarkOtherUsersDirty();
    return result;
}

int32_t DBWrapper::HandleSetForUninstallExtension(int32_t extId) {
    DB_LOG_DEBUG(Format("HandleSetForUninstallExtension: +++ extId %d", extId));
    if (extId == -1) {
        DB_LOG_ERROR("HandleSetForUninstallExtension: invalid extension id!");
        return -1;
    }
    if (extId >= 0)
        MarkOtherUsersDirty();
    return 0;
}

namespace {

// A COUNT(*) query with integer parameters and at most one text; -1 when it fails.
int64_t countRows(sqlite3_stmt* s) {
    int64_t count = -1;
    if (DBWrapper::Step(s) == SQLITE_ROW)
        count = sqlite3_column_int64(s, 0);
    sqlite3_clear_bindings(s);
    sqlite3_reset(s);
    return count;
}

}  // namespace

bool DBWrapper::IsForMultiPP(int32_t extId) {
    if (extId == -1) {
        DB_LOG_ERROR("IsForMultiPP: invalid extId or extId!");
        return false;
    }
    sqlite3_stmt* s = Prepare("SELECT COUNT(*) FROM Tb_ExtProductInfo WHERE ExtID=?1;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("IsForMultiPP: sqlite3_prepare_v2() failed, error msg is: ");
        return false;
    }
    sqlite3_bind_int(s, 1, extId);
    const int64_t count = countRows(s);
    if (count < 0)
        DB_LOG_ERROR_PAIR("IsForMultiPP: sqlite3_step() failed, error msg is: ");
    sqlite3_finalize(s);
    return count > 1;
}

void DBWrapper::SendNeedSyncMsg(int32_t prodId, const std::u16string& extName, bool enabled) {
    if (prodId == -1 || extName.empty()) {
        DB_LOG_ERROR("SendNeedSyncMsg: invalid prodId or extName!");
        return;
    }
    const std::string name = Narrow(extName);
    DB_LOG_DEBUG(Format("SendNeedSyncMsg: prodId %d, extName %s, enabled %d", prodId, name.c_str(), enabled ? 1 : 0));
    CallContent("fyrNeedSync", {NewRequestId(), Format("%d", prodId), name, enabled ? "1" : "0"});
}

void DBWrapper::SendDisableExtensionMsg(const std::u16string& prodName, const std::u16string& extName) {
    const std::vector<std::string> values = {NewRequestId(), Narrow(prodName), Narrow(extName), "4"};
    DB_LOG_DEBUG("SendDisableExtensionMsg: send disable extension command to fyr...");
    CallContent("fyrDisableExtension", values);
}

bool DBWrapper::IsPerUserExtensionExist(int32_t prodId, int32_t extId, const std::u16string& extName) {
    if (prodId == -1 || extId == -1) {
        DB_LOG_ERROR("IsPerUserExtensionExist: invalid prodId or extId!");
        return false;
    }
    sqlite3_stmt* s = Prepare(
        "SELECT COUNT(*) FROM Tb_PerUserExtInfo WHERE UserID = ?1 AND ProdID = ?2 AND ExtID = ?3 AND ExtName = ?4;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("IsPerUserExtensionExist: sqlite3_prepare_v2() failed, error msg is: ");
        return false;
    }
    sqlite3_bind_int(s, 1, m_userId);
    sqlite3_bind_int(s, 2, prodId);
    sqlite3_bind_int(s, 3, extId);
    BindText(s, 4, extName);
    const int64_t count = countRows(s);
    if (count < 0)
        DB_LOG_ERROR_PAIR("IsPerUserExtensionExist: sqlite3_step() failed, error msg is: ");
    sqlite3_finalize(s);
    return count > 0;
}

int32_t DBWrapper::AddPerUserExtension2ExtInfoTbl(int32_t prodId, int32_t extId, const std::u16string& extName) {
    if (IsPerUserExtensionExist(prodId, extId, extName)) {
        DB_LOG_DEBUG("AddPerUserExtension2ExtInfoTbl: exist already!");
        return 0;
    }
    if (prodId == -1 || extId == -1) {
        DB_LOG_ERROR("AddPerUserExtension2ExtInfoTbl: invalid prodId or extId!");
        return -1;
    }
    sqlite3_stmt* s = Prepare("INSERT INTO Tb_PerUserExtInfo (UserID, ProdID, ExtID, ExtName) VALUES (?1,?2,?3,?4);");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("AddPerUserExtension2ExtInfoTbl: sqlite3_prepare_v2() failed, error msg is: ");
        return -2;
    }
    sqlite3_bind_int(s, 1, m_userId);
    sqlite3_bind_int(s, 2, prodId);
    sqlite3_bind_int(s, 3, extId);
    BindText(s, 4, extName);
    int32_t result = 0;
    if (Step(s) != SQLITE_DONE) {
        DB_LOG_ERROR_PAIR("AddPerUserExtension2ExtInfoTbl: sqlite3_step() failed, error msg is: ");
        result = -3;
    }
    sqlite3_clear_bindings(s);
    sqlite3_reset(s);
    sqlite3_finalize(s);
    return result;
}

bool DBWrapper::IsInstalledPerUser(int32_t prodId, const std::u16string& extName) {
    sqlite3_stmt* s = Prepare("SELECT COUNT(*) FROM Tb_PerUserExtInfo WHERE ProdID = ?1 AND ExtName = ?2;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("IsInstalledPerUser: sqlite3_prepare_v2() failed, error msg is: ");
        return false;
    }
    sqlite3_bind_int(s, 1, prodId);
    BindText(s, 2, extName);
    const int64_t count = countRows(s);
    if (count < 0)
        DB_LOG_ERROR_PAIR("IsInstalledPerUser: sqlite3_step() failed, error msg is: ");
    sqlite3_finalize(s);
    return count > 0;
}

bool DBWrapper::IsExtensionEnabled(int32_t extId) {
    if (extId == -1) {
        DB_LOG_ERROR("IsExtensionEnabled: invalid extId!");
        return false;
    }
    sqlite3_stmt* s = Prepare(extId > 0 ? "SELECT Enabled FROM Tb_ExtBasicInfo WHERE ExtID=?1;"
                                        : "SELECT Enabled FROM UserDB.Tb_ExtBasicInfo WHERE ExtID=?1;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("IsExtensionEnabled: sqlite3_prepare_v2() failed, error msg is: ");
        return false;
    }
    sqlite3_bind_int(s, 1, extId);
    bool enabled = false;
    if (Step(s) == SQLITE_ROW)
        enabled = sqlite3_column_int(s, 0) != 0;
    else
        DB_LOG_ERROR_PAIR("IsExtensionEnabled: sqlite3_step() failed, error msg is: ");
    sqlite3_clear_bindings(s);
    sqlite3_reset(s);
    sqlite3_finalize(s);
    return enabled;
}
