// Extension sets: the predefined sets made on a product's first show, the update of a dirty
// user's sets, the set primitives and the readers of products, sets and extensions.
#include "kitharbor/database/DBWrapper.h"

#include "kitharbor/database/DBWrapperInternal.h"

#include <sqlite3.h>

using kitharbor::db_detail::Format;
using kitharbor::db_detail::Narrow;

namespace {

// SetTypeID of the predefined kinds: 2 for the customised set, 1 for the others.
int32_t setTypeOfKind(int32_t kind) { return kind == 4 ? 2 : 1; }

}  // namespace

void DBWrapper::InitPredefinedSetNameTbl() {
    m_setNames[1] = kAllExtensions;
    m_setNames[2] = kTalvoExtensions;
    m_setNames[3] = kRequiredExtensions;
    m_setNames[4] = kCustomizedSet;
}

std::u16string DBWrapper::PredefinedSetName(int32_t kind) const {
    const auto it = m_setNames.find(kind);
    return it == m_setNames.end() ? std::u16string() : it->second;
}

bool DBWrapper::IsTessmarOrUlvane(const std::u16string& prodName) {
    return prodName.find(u"Tessmar") != std::u16string::npos || prodName.find(u"Ulvane") != std::u16string::npos;
}

int32_t DBWrapper::InitPredefinedExtensionSetTbl() {
    sqlite3_stmt* query = Prepare("SELECT ProdID, ProdName FROM Tb_ProductInfo;");
    if (query == nullptr) {
        DB_LOG_ERROR_PAIR("InitPredefinedExtensionSetTbl: sqlite3_prepare_v2() failed, error msg is: ");
        return -1;
    }
    // The products are read first: the sets are written with no query open on the connection.
    std::vector<std::pair<int32_t, std::u16string>> products;
    while (Step(query) == SQLITE_ROW) {
        std::u16string name;
        GetColumnText(query, 1, name);
        products.emplace_back(sqlite3_column_int(query, 0), name);
    }
    sqlite3_finalize(query);

    int32_t result = 0;
    for (const auto& [prodId, prodName] : products) {
        if (IsVirginShow(prodId)) {
            DB_LOG_DEBUG(Format("InitPredefinedExtensionSetTbl: virgin show for product %s", Narrow(prodName).c_str()));
            result = CreatePredefinedSets(prodId, prodName);
        } else {
            result = UpdateExtensionSets(prodId);
        }
        if (result != 0) {
            DB_LOG_ERROR(Format("InitPredefinedExtensionSetTbl: CreatePredefinedSet()/UpdateExtensionSet() failed, ret is: %d",
                                result));
            break;
        }
    }
    if (result == 0) {
        DB_LOG_DEBUG("InitPredefinedExtensionSetTbl: clean up dirty table");
        ClearUserDirty();
    }
    return result;
}

bool DBWrapper::IsVirginShow(int32_t prodId) {
    sqlite3_stmt* s = KeptStatement(kVirginCount, "SELECT COUNT(*) FROM UserDB.Tb_ExtSetInfo WHERE ProdID=?1");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("IsVirginShow: sqlite3_prepare_v2() failed, error msg is: ");
        return false;
    }
    sqlite3_bind_int(s, 1, prodId);
    bool virgin = false;
    if (Step(s) == SQLITE_ROW)
        virgin = sqlite3_column_int(s, 0) == 0;
    else
        DB_LOG_ERROR_PAIR("IsVirginShow: sqlite3_step() failed, error msg is: ");
    Done(s);
    return virgin;
}

int32_t DBWrapper::CreatePredefinedSets(int32_t prodId, const std::u16string& prodName) {
    const std::string name = Narrow(prodName);
    for (int32_t kind = 1; kind <= 4; ++kind) {
        int32_t setId = -1;
        int32_t result = CreatePredefinedSet(prodId, prodName, kind, setId);
        if (result != 0) {
            DB_LOG_ERROR(Format("CreatePredefinedSet: CreatePredefinedSet( %d, %s, %d ) failed, ret is %d!", prodId,
                                name.c_str(), kind, result));
            return result;
        }
        DB_LOG_DEBUG("CreatePredefinedSets: calling FillPredefinedSet()...");
        result = FillPredefinedSet(setId, prodId, prodName, kind);
        if (result != 0) {
            DB_LOG_ERROR(Format("CreatePredefinedSet: FillPredefinedSet( %d, %s, %d ) failed, ret is %d!", prodId,
                                name.c_str(), kind, result));
            return result;
        }
    }
    return 0;
}

int32_t DBWrapper::CreatePredefinedSet(int32_t prodId, const std::u16string& prodName, int32_t kind, int32_t& setId) {
    setId = -1;
    sqlite3_stmt* s =
        KeptStatement(kInsertSet, "INSERT INTO UserDB.Tb_ExtSetInfo (SetName,ProdID,SetTypeID) VALUES (?1, ?2, ?3);");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("CreatePredefinedSet: sqlite3_prepare_v2() failed, error msg is: ");
        return -1;
    }
    if (kind < 1 || kind > 4) {
        DB_LOG_ERROR(Format("CreatePredefinedSet: unknown set type %d for %s!", kind, Narrow(prodName).c_str()));
        return -2;
    }
    if (kind == 3 && !IsTessmarOrUlvane(prodName))
        return 0;
    const std::u16string setName = PredefinedSetName(kind);
    DB_LOG_DEBUG(Format("create %s for %s...", Narrow(setName).c_str(), Narrow(prodName).c_str()));
    BindText(s, 1, setName);
    sqlite3_bind_int(s, 2, prodId);
    sqlite3_bind_int(s, 3, setTypeOfKind(kind));
    int32_t result = 0;
    if (Step(s) == SQLITE_DONE) {
        setId = int32_t(sqlite3_last_insert_rowid(m_db));
    } else {
        DB_LOG_ERROR_PAIR("CreatePredefinedSet: sqlite3_step() failed, error msg is: ");
        result = -3;
    }
    Done(s);
    return result;
}

int32_t DBWrapper::FillPredefinedSet(int32_t setId, int32_t prodId, const std::u16string& prodName, int32_t kind) {
    if (kind == 3 && !IsTessmarOrUlvane(prodName))
        return 0;
    int32_t result = AddExtensions2PredefinedSet(setId, prodId, prodName, kind);
    if (result != 0) {
        DB_LOG_ERROR(Format("FillPredefinedSet: AddExtensions2PredefinedSet() failed, ret = %d!", result));
        return result;
    }
    if (kind == 4) {
        DB_LOG_DEBUG("FillPredefinedSet: calling SetActiveSet()...");
        result = SetActiveSet(prodId, setId);
        if (result != 0) {
            DB_LOG_ERROR(Format("FillPredefinedSet: SetActiveSet( prodId:%d, setId:%d ) failed, ret = %d!", prodId,
                                setId, result));
            return result;
        }
    }
    return 0;
}

int32_t DBWrapper::AddExtensions2PredefinedSet(int32_t setId, int32_t prodId, const std::u16string& prodName,
                                               int32_t kind) {
    std::string sql;
    switch (kind) {
    case 1:
        sql = "SELECT ExtID FROM Tb_ExtBasicInfo WHERE ProdID = :ProdID UNION ALL "
              "SELECT ExtID FROM UserDB.Tb_ExtBasicInfo WHERE ProdID = :ProdID;";
        break;
    case 2:
        sql = "SELECT ExtID FROM Tb_ExtBasicInfo WHERE ProdID = :ProdID AND SignatureTypeID = :SignatureTypeID UNION ALL "
              "SELECT ExtID FROM UserDB.Tb_ExtBasicInfo WHERE ProdID = :ProdID AND SignatureTypeID = :SignatureTypeID;";
        break;
    case 3:
        sql = "SELECT ExtID FROM Tb_ExtBasicInfo WHERE ProdID = :ProdID AND Locked = 1 UNION ALL "
              "SELECT ExtID FROM UserDB.Tb_ExtBasicInfo WHERE ProdID = :ProdID AND Locked = 1;";
        break;
    case 4:
        sql = "SELECT ExtID FROM Tb_ExtBasicInfo WHERE ProdID = :ProdID and Enabled = 1 UNION ALL "
              "SELECT ExtID FROM UserDB.Tb_ExtBasicInfo WHERE ProdID = :ProdID and Enabled = 1;";
        break;
    default:
        DB_LOG_ERROR(Format("AddExtensions2PredefinedSet: unknown set type %d for %s!", kind, Narrow(prodName).c_str()));
        return -1;
    }
    sqlite3_stmt* query = Prepare(sql);
    if (query == nullptr) {
        DB_LOG_ERROR_PAIR("AddExtensions2PredefinedSet: sqlite3_prepare_v2() failed, error msg is: ");
        return -2;
    }
    sqlite3_bind_int(query, sqlite3_bind_parameter_index(query, ":ProdID"), prodId);
    if (kind == 2)
        sqlite3_bind_int(query, sqlite3_bind_parameter_index(query, ":SignatureTypeID"), 0);
    // The members are read first, then added: the query never reads while the set grows.
    std::vector<int32_t> extIds;
    while (Step(query) == SQLITE_ROW)
        extIds.push_back(sqlite3_column_int(query, 0));
    sqlite3_finalize(query);

    int32_t result = 0;
    bool transaction = false;
    for (size_t i = 0; i < extIds.size(); ++i) {
        if (i == 0)
            transaction = BeginWrite();  // one attempt; without it the rows go in one by one
        result = AddExtension2Set(extIds[i], setId);
        if (result != 0) {
            DB_LOG_ERROR(Format("AddExtensions2PredefinedSet: AddExtension2Set( extId:%d, setId:%d ) failed, ret = %d!",
                                extIds[i], setId, result));
            result = -3;
        }
    }
    if (transaction && !EndWrite(true)) {
        DB_LOG_ERROR("AddExtensions2PredefinedSet: commit transaction failed, error msg is: ");
        DB_LOG_ERROR(ErrorText());
        result = -4;
    }
    return result;
}

int32_t DBWrapper::AddExtension2Set(int32_t extId, int32_t setId) {
    if (extId == -1 || setId == -1) {
        DB_LOG_ERROR("AddExtension2Set(): invalid extensionId or setId!");
        return -1;
    }
    if (IsExtensionInSet(extId, setId))
        return 0;
    sqlite3_stmt* s =
        KeptStatement(kInsertSetMember, "INSERT INTO UserDB.Tb_ExtSetConfig (SetID, EnabledExtID) VALUES (?1,?2);");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("AddExtension2Set: sqlite3_prepare_v2() failed, error msg is: ");
        return -2;
    }
    sqlite3_bind_int(s, 1, setId);
    sqlite3_bind_int(s, 2, extId);
    int32_t result = 0;
    if (Step(s) != SQLITE_DONE) {
        DB_LOG_ERROR_PAIR("AddExtension2Set: sqlite3_step() failed, error msg is: ");
        result = -3;
    }
    Done(s);
    return result;
}

bool DBWrapper::IsExtensionInSet(int32_t extId, int32_t setId) {
    if (extId == -1 || setId == -1) {
        DB_LOG_ERROR("IsExtensionInSet: invalid extId or setId!");
        return false;
    }
    sqlite3_stmt* s = Prepare("SELECT COUNT(*) FROM Tb_ExtSetConfig WHERE EnabledExtID=?1 AND SetID=?2;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("IsExtensionInSet: sqlite3_prepare_v2() failed, error msg is: ");
        return false;
    }
    sqlite3_bind_int(s, 1, extId);
    sqlite3_bind_int(s, 2, setId);
    bool member = false;
    if (Step(s) == SQLITE_ROW)
        member = sqlite3_column_int(s, 0) > 0;
    else
        DB_LOG_ERROR_PAIR("IsExtensionInSet: sqlite3_step() failed, error msg is: ");
    sqlite3_finalize(s);
    return member;
}

namespace {

// One delete of set memberships: -2 not prepared, -3 not completed.
int32_t runDelete(sqlite3_stmt* s, bool& prepared) {
    prepared = s != nullptr;
    if (s == nullptr)
        return -2;
    const int32_t result = DBWrapper::Step(s) == SQLITE_DONE ? 0 : -3;
    sqlite3_finalize(s);
    return result;
}

}  // namespace

int32_t DBWrapper::RemoveExtensionFromSet(int32_t extId, int32_t setId) {
    if (extId == -1 || setId == -1) {
        DB_LOG_ERROR("RemoveExtensionFromSet(): invalid extensionId or setId!");
        return -1;
    }
    sqlite3_stmt* s = Prepare("DELETE FROM Tb_ExtSetConfig WHERE SetID =?1 AND EnabledExtID =?2;");
    if (s != nullptr) {
        sqlite3_bind_int(s, 1, setId);
        sqlite3_bind_int(s, 2, extId);
    }
    bool prepared = false;
    const int32_t result = runDelete(s, prepared);
    if (!prepared)
        DB_LOG_ERROR_PAIR("RemoveExtensionFromSet: sqlite3_prepare_v2() failed, error msg is: ");
    else if (result != 0)
        DB_LOG_ERROR_PAIR("RemoveExtensionFromSet: sqlite3_step() failed, error msg is: ");
    return result;
}

int32_t DBWrapper::RemoveExtensionFromAllSets(int32_t prodId, int32_t extId) {
    if (prodId == -1 || extId == -1) {
        DB_LOG_ERROR("RemoveExtensionFromAllSets(): invalid product id or extension id!");
        return -1;
    }
    sqlite3_stmt* s = Prepare("DELETE FROM Tb_ExtSetConfig WHERE EnabledExtID =?1;");
    if (s != nullptr)
        sqlite3_bind_int(s, 1, extId);
    bool prepared = false;
    const int32_t result = runDelete(s, prepared);
    if (!prepared)
        DB_LOG_ERROR_PAIR("RemoveExtensionFromAllSets: sqlite3_prepare_v2() failed, error msg is: ");
    else if (result != 0)
        DB_LOG_ERROR_PAIR("RemoveExtensionFromAllSets: sqlite3_step() failed, error msg is: ");
    return result;
}

int32_t DBWrapper::GetActiveSetId(int32_t prodId) {
    if (prodId == -1) {
        DB_LOG_ERROR("GetActiveSetId(): invalid product id!");
        return -1;
    }
    sqlite3_stmt* s = Prepare("SELECT ActiveSetID FROM UserDB.Tb_ExtSetStatus WHERE ProdID =?1;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("GetActiveSetId: sqlite3_prepare_v2() failed, error msg is: ");
        return -1;
    }
    sqlite3_bind_int(s, 1, prodId);
    int32_t setId = -1;
    if (Step(s) == SQLITE_ROW)
        setId = sqlite3_column_int(s, 0);
    else
        DB_LOG_ERROR_PAIR("GetActiveSetId: sqlite3_step() failed, error msg is: ");
    sqlite3_finalize(s);
    return setId;
}

int32_t DBWrapper::SetActiveSet(int32_t prodId, int32_t setId) {
    DB_LOG_DEBUG("SetActiveSet: +++");
    int32_t result = 0;
    if (prodId == -1 || setId == -1) {
        DB_LOG_ERROR("SetActiveSet(): invalid productId or setId!");
        result = -1;
    } else {
        DB_LOG_DEBUG(Format("SetActiveSet: prodId = %d, activeSetId = %d", prodId, setId));
        sqlite3_stmt* s = Prepare("INSERT OR REPLACE INTO UserDB.Tb_ExtSetStatus (ProdID, ActiveSetID) VALUES (?1,?2);");
        if (s == nullptr) {
            DB_LOG_ERROR_PAIR("SetActiveSet: sqlite3_prepare_v2() failed, error msg is: ");
            result = -2;
        } else {
            sqlite3_bind_int(s, 1, prodId);
            sqlite3_bind_int(s, 2, setId);
            if (Step(s) != SQLITE_DONE) {
                DB_LOG_ERROR_PAIR("SetActiveSet: sqlite3_step() failed, error msg is: ");
                result = -3;
            }
            sqlite3_finalize(s);
        }
    }
    DB_LOG_DEBUG("SetActiveSet: done---");
    return result;
}

int32_t DBWrapper::UpdateExtensionSets(int32_t prodId) {
    if (!IsUserDirty()) {
        DB_LOG_DEBUG(Format("UpdateExtensionSets: not dirty for porductId %d", prodId));
        return 0;
    }
    if (prodId == -1) {
        DB_LOG_ERROR("UpdateExtensionSets(): invalid product id!");
        return -1;
    }
    int32_t result = RemoveUninstalledExensionsFromSets(prodId);
    if (result != 0)
        DB_LOG_ERROR(Format("UpdateExtensionSets: RemoveUninstalledExensionsFromSets() failed for product %d, ret = %d!",
                            prodId, result));
    result = DoUpdateExtensionSets(prodId);
    if (result != 0)
        DB_LOG_ERROR(Format("UpdateExtensionSets: AddInstalledExtensionsToSets() failed, ret = %d!", result));
    return result;
}

int32_t DBWrapper::RemoveUninstalledExensionsFromSets(int32_t prodId) {
    if (prodId == -1) {
        DB_LOG_ERROR("RemoveUninstalledExensionsFromSets: invalid product id!");
        return -1;
    }
    sqlite3_stmt* query = Prepare(
        "SELECT DISTINCT EnabledExtID FROM Tb_ExtSetConfig WHERE EnabledExtID > 0 AND SetID IN ( SELECT SetID FROM "
        "Tb_ExtSetInfo WHERE ProdID =?1 ) AND EnabledExtID NOT IN ( SELECT ExtID FROM Tb_ExtBasicInfo WHERE ProdID =?1 "
        ");");
    if (query == nullptr) {
        DB_LOG_ERROR_PAIR("RemoveUninstalledExensionsFromSets: sqlite3_prepare_v2() failed, error msg is: ");
        return -2;
    }
    sqlite3_bind_int(query, 1, prodId);
    // Read to the end first: the deletes below change the table the query reads.
    std::vector<int32_t> gone;
    while (Step(query) == SQLITE_ROW)
        gone.push_back(sqlite3_column_int(query, 0));
    sqlite3_finalize(query);
    int32_t result = 0;
    for (const int32_t extId : gone) {
        const int32_t removed = RemoveExtensionFromAllSets(prodId, extId);
        if (removed != 0) {
            DB_LOG_ERROR(Format("RemoveUninstalledExensionsFromSets: RemoveExtensionFromAllSets() failed, ret = %d!", removed));
            result = removed;
        }
    }
    return result;
}

int32_t DBWrapper::DoUpdateExtensionSets(int32_t prodId) {
    if (prodId == -1) {
        DB_LOG_ERROR("DoUpdateExtensionSets: invalid product id!");
        return -1;
    }
    std::vector<SetInfo> sets;
    int32_t read = GetSetInfoByProductId(prodId, sets);
    if (read != 0) {
        DB_LOG_ERROR(Format("DoUpdateExtensionSets: GetSetInfoByProductId() failed for product %d, ret = %d!", prodId, read));
        return -2;
    }
    std::vector<CmExtInfo> extensions;
    read = GetCmExtInfoByProductId(prodId, extensions);
    if (read != 0) {
        DB_LOG_ERROR(
            Format("DoUpdateExtensionSets: GetCmExtInfoByProductId() failed for product %d, ret = %d!", prodId, read));
        return -2;
    }
    const SetInfo* all = nullptr;
    for (const SetInfo& set : sets)
        if (set.SetName == kAllExtensions) {
            all = &set;
            break;
        }
    if (all == nullptr) {
        DB_LOG_ERROR(Format("DoUpdateExtensionSets: \"All Extension\" set not found for productId %d!", prodId));
        return -3;
    }
    int32_t result = 0;
    for (const CmExtInfo& ext : extensions) {
        if (ext.ProdID != prodId || IsExtensionInSet(ext.ExtID, all->SetID))
            continue;
        const std::string extName = Narrow(ext.ExtName);
        DB_LOG_DEBUG(Format("DoUpdateExtensionSets: found new extension %s", extName.c_str()));
        for (const SetInfo& set : sets) {
            std::vector<int32_t> members;
            const int32_t got = GetExtIdCollectionBySetId(set.SetID, members);
            if (got != 0) {
                DB_LOG_ERROR(Format("DoUpdateExtensionSets: GetExtIdCollectionBySetId() failed for set %d, ret = %d!",
                                    set.SetID, got));
                result = got;
                continue;
            }
            result = 0;
            if (set.SetTypeID == 1 && set.SetName == kTalvoExtensions && ext.SignatureTypeID != 0)
                continue;
            if (ext.Locked == 0 && set.SetTypeID == 1 && set.SetName == kRequiredExtensions)
                continue;
            const bool qualifies = set.SetName == kAllExtensions ||
                                   (set.SetName == kTalvoExtensions && ext.SignatureTypeID == 0) ||
                                   (ext.Locked == 1 && set.SetName == kRequiredExtensions);
            bool member = false;
            for (const int32_t id : members)
                if (id == ext.ExtID) {
                    member = true;
                    break;
                }
            if (!member && (ext.Enabled != 0 || qualifies)) {
                DB_LOG_DEBUG(Format("DoUpdateExtensionSets: found new extension %s, extId %d, add it to set %s, setId %d...",
                                    extName.c_str(), ext.ExtID, Narrow(set.SetName).c_str(), set.SetID));
                result = AddExtension2Set(ext.ExtID, set.SetID);
                if (result != 0)
                    DB_LOG_ERROR(Format("DoUpdateExtensionSets: AddExtension2Set() failed for set %d, ret = %d!",
                                        set.SetID, result));
            } else if (member && ext.Enabled == 0) {
                DB_LOG_DEBUG("DoUpdateExtensionSets: ext is disabled, but in my set, ignore it...");
            }
        }
    }
    return result;
}

int32_t DBWrapper::GetProductInfoByProductId(int32_t prodId, DbProductInfo& out) {
    if (prodId == -1) {
        DB_LOG_ERROR("GetProductInfoByProductId: invalid product id!");
        return -1;
    }
    sqlite3_stmt* s = Prepare("SELECT ProdID, ProdName, ProdVersion FROM Tb_ProductInfo WHERE ProdID =?1;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("GetProductInfoByProductId: sqlite3_prepare_v2() failed, error msg is: ");
        return -2;
    }
    sqlite3_bind_int(s, 1, prodId);
    int32_t result = 0;
    if (Step(s) == SQLITE_ROW) {
        out.ProdID = sqlite3_column_int(s, 0);
        GetColumnText(s, 1, out.ProdName);
        GetColumnText(s, 2, out.ProdVersion);
    } else {
        DB_LOG_ERROR_PAIR("GetProductInfoByProductId: sqlite3_step() failed, error msg is: ");
        result = -3;
    }
    sqlite3_finalize(s);
    return result;
}

namespace {

void readSet(sqlite3_stmt* s, SetInfo& set) {
    set.SetID = sqlite3_column_int(s, 0);
    set.ProdID = sqlite3_column_int(s, 1);
    set.SetTypeID = sqlite3_column_int(s, 2);
    DBWrapper::GetColumnText(s, 3, set.SetName);
}

}  // namespace

int32_t DBWrapper::GetSetInfoByProductId(int32_t prodId, std::vector<SetInfo>& out) {
    if (prodId == -1) {
        DB_LOG_ERROR("GetSetInfoByProductId(): invalid product id!");
        return -1;
    }
    sqlite3_stmt* s = Prepare("SELECT SetID, ProdID, SetTypeID, SetName FROM Tb_ExtSetInfo WHERE ProdID =?1;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("GetSetInfoByProductId: sqlite3_prepare_v2() failed, error msg is: ");
        return -2;
    }
    sqlite3_bind_int(s, 1, prodId);
    while (Step(s) == SQLITE_ROW) {
        SetInfo set;
        readSet(s, set);
        out.push_back(set);
    }
    sqlite3_finalize(s);
    return 0;
}

int32_t DBWrapper::GetSetInfoBySetId(int32_t setId, SetInfo& out) {
    if (setId == -1) {
        DB_LOG_ERROR("GetSetInfoBySetId: invalid set id!");
        return -1;
    }
    sqlite3_stmt* s = Prepare("SELECT SetID, ProdID, SetTypeID, SetName FROM Tb_ExtSetInfo WHERE SetID =?1;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("GetSetInfoBySetId: sqlite3_prepare_v2() failed, error msg is: ");
        return -2;
    }
    sqlite3_bind_int(s, 1, setId);
    int32_t result = 0;
    if (Step(s) == SQLITE_ROW) {
        readSet(s, out);
    } else {
        DB_LOG_ERROR(Format("GetSetInfoBySetId: no set found for set id %d!", setId));
        result = -3;
    }
    sqlite3_finalize(s);
    return result;
}

int32_t DBWrapper::ReadCmExtInfo(const char* sql, int32_t id, std::vector<CmExtInfo>& out) {
    sqlite3_stmt* s = Prepare(sql);
    if (s == nullptr)
        return -2;
    sqlite3_bind_int(s, 1, id);
    while (Step(s) == SQLITE_ROW) {
        CmExtInfo ext;
        ext.ExtID = sqlite3_column_int(s, 0);
        ext.ProdID = sqlite3_column_int(s, 1);
        ext.Locked = sqlite3_column_int(s, 2);
        ext.Enabled = sqlite3_column_int(s, 3);
        ext.SignatureTypeID = sqlite3_column_int(s, 4);
        ext.PluginMgrTypeID = sqlite3_column_int(s, 5);
        ext.SignatureTypeID = sqlite3_column_int(s, 6);  // the statement names it twice
        GetColumnText(s, 7, ext.ExtName);
        out.push_back(ext);
    }
    sqlite3_finalize(s);
    return 0;
}

int32_t DBWrapper::GetCmExtInfoByExtId(int32_t extId, CmExtInfo& out) {
    if (extId == -1) {
        DB_LOG_ERROR("GetExtInfoByExtId(): invalid extension id!");
        return -1;
    }
    std::vector<CmExtInfo> rows;
    const int32_t result = ReadCmExtInfo(
        "SELECT ExtID, ProdID, Locked, Enabled, SignatureTypeID, PluginMgrTypeID, SignatureTypeID, ExtName FROM "
        "Tb_ExtBasicInfo WHERE ExtID =?1 UNION ALL SELECT ExtID, ProdID, Locked, Enabled, SignatureTypeID, "
        "PluginMgrTypeID, SignatureTypeID, ExtName FROM UserDB.Tb_ExtBasicInfo WHERE ExtID =?1;",
        extId, rows);
    if (result != 0) {
        DB_LOG_ERROR_PAIR("GetCmExtInfoByExtId(): sqlite3_prepare_v2() failed, error msg is: ");
        return result;
    }
    // Every row is read into the record: the per-user row, coming last, wins.
    if (!rows.empty())
        out = rows.back();
    return 0;
}

int32_t DBWrapper::GetCmExtInfoByProductId(int32_t prodId, std::vector<CmExtInfo>& out) {
    if (prodId == -1) {
        DB_LOG_ERROR("GetExtInfoByProductId(): invalid product id!");
        return -1;
    }
    const int32_t result = ReadCmExtInfo(
        "SELECT ExtID, ProdID, Locked, Enabled, SignatureTypeID, PluginMgrTypeID, SignatureTypeID, ExtName FROM "
        "Tb_ExtBasicInfo WHERE ProdID =?1 UNION ALL SELECT ExtID, ProdID, Locked, Enabled, SignatureTypeID, "
        "PluginMgrTypeID, SignatureTypeID, ExtName FROM UserDB.Tb_ExtBasicInfo WHERE ProdID =?1;",
        prodId, out);
    if (result != 0)
        DB_LOG_ERROR_PAIR("GetExtInfoByProductId(): sqlite3_prepare_v2() failed, error msg is: ");
    return result;
}

int32_t DBWrapper::GetExtIdCollectionBySetId(int32_t setId, std::vector<int32_t>& out) {
    if (setId == -1) {
        DB_LOG_ERROR("GetExtIdCollectionBySetId: invalid set id!");
        return -1;
    }
    sqlite3_stmt* s = Prepare("SELECT EnabledExtID FROM Tb_ExtSetConfig WHERE SetID =?1;");
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("GetExtIdCollectionBySetId: sqlite3_prepare_v2() failed, error msg is: ");
        return -2;
    }
    sqlite3_bind_int(s, 1, setId);
    while (Step(s) == SQLITE_ROW)
        out.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    return 0;
}

bool DBWrapper::GetActiveSetTypeInfo(int32_t prodId, int32_t& setTypeId, int32_t& kind) {
    if (!m_initialized)
        return false;
    sqlite3_stmt* s = Prepare(
        "Select A.SetName,A.SetTypeID from UserDB.Tb_ExtSetInfo A,UserDB.Tb_ExtSetStatus B "
        "where A.SetID = B.ActiveSetID and B.ProdID = ?1");
    if (s == nullptr)
        return false;
    sqlite3_bind_int(s, 1, prodId);
    bool found = false;
    if (Step(s) == SQLITE_ROW) {
        found = true;
        setTypeId = sqlite3_column_int(s, 1);
        if (setTypeId == 1) {
            std::u16string name;
            GetColumnText(s, 0, name);
            kind = name == kAllExtensions ? 1 : name == kTalvoExtensions ? 2 : 3;
        }
    } else {
        DB_LOG_ERROR("Failed to get active extension set type information.");
    }
    sqlite3_finalize(s);
    return found;
}
