// Extension rows: one extension's basic row and its child rows (localisation, products, files,
// tokens, signatures, declared dependencies) saved in one transaction and loaded back by the
// path of the extension's installation file.
#include "kitharbor/database/DBWrapper.h"

#include "kitharbor/database/DBWrapperInternal.h"
#include "kitharbor/extension/DorvExtension.h"

#include <sqlite3.h>

#include <functional>

namespace {

const char* const kColumns =
    "ExtName,ExtIDInFile,ExtVersion,ProdID,ExtType,ExtTypeLabel,PkgType,Multilingual,Locked,ExtDestType,"
    "ExtInstallPolicy,Enabled,NeedRestart,ShowFiles,Icon,PluginMgrTypeID,ForceQuit,DefaultLangID,AuthorName,"
    "DescText,DescHref,DescSource,UpdateURL,UpdateMethod,EULA,UIAccess,PosixPath,FilePath,ForceCheck,TimeStamp,"
    "HasConfigChange,HasHelpChange,Encoding,UseMacEncoding,XmlDecl,PreInstalled,SignatureTypeID,"
    "PluginExtInstalledUsers,PluginExtEnabledUsers";
const char* const kParameters =
    ":ExtName,:ExtIDInFile,:ExtVersion,:ProdID,:ExtType,:ExtTypeLabel,:PkgType,:Multilingual,:Locked,:ExtDestType,"
    ":ExtInstallPolicy,:Enabled,:NeedRestart,:ShowFiles,:Icon,:PluginMgrTypeID,:ForceQuit,:DefaultLangID,"
    ":AuthorName,:DescText,:DescHref,:DescSource,:UpdateURL,:UpdateMethod,:EULA,:UIAccess,:PosixPath,:FilePath,"
    ":ForceCheck,:TimeStamp,:HasConfigChange,:HasHelpChange,:Encoding,:UseMacEncoding,:XmlDecl,:PreInstalled,"
    ":SignatureTypeID,:PluginExtInstalledUsers,:PluginExtEnabledUsers";

std::string insertText(const char* table, bool withId) {
    return std::string("Insert into ") + table + " (" + kColumns + (withId ? ",ExtID" : "") + ") Values (" +
           kParameters + (withId ? ",:ExtID" : "") + ")";
}

void bindInt(sqlite3_stmt* statement, const char* name, int32_t value) {
    const int index = sqlite3_bind_parameter_index(statement, name);
    if (index > 0)
        sqlite3_bind_int(statement, index, value);
}

void bindFlag(sqlite3_stmt* statement, const char* name, bool value) { bindInt(statement, name, value ? 1 : 0); }

bool flag(sqlite3_stmt* statement, int column) { return sqlite3_column_int(statement, column) == 1; }

std::u16string text(sqlite3_stmt* statement, int column) {
    std::u16string out;
    DBWrapper::GetColumnText(statement, column, out);
    return out;
}

// The records of a list, skipping the elements the installation-file reader kept inside it.
template <class Record>
std::vector<const Record*> recordsOf(const CDorvXmlObject& list) {
    std::vector<const Record*> records;
    for (const CDorvXmlObject* child : list.Children())
        if (const auto* record = dynamic_cast<const Record*>(child))
            records.push_back(record);
    return records;
}

const char* const kLoadStatement =
    "Select A.ExtID,A.ExtName,A.ExtIDInFile,A.ExtVersion,A.PkgType,A.ProdID,A.ExtType,"
    "A.ExtTypeLabel,A.Multilingual,A.Locked,A.ExtDestType,A.PreInstalled,A.Enabled,A.SignatureTypeID,"
    "A.NeedRestart,A.ShowFiles,A.Icon,A.PluginMgrTypeID,A.PluginExtInstalledUsers,A.ForceQuit,A.ForceCheck,"
    "C.LocaleCode,A.AuthorName,A.DescText,A.DescHref,A.DescSource,A.UpdateURL,A.UpdateMethod,"
    "A.EULA,A.UIAccess,A.TimeStamp,A.HasConfigChange,A.HasHelpChange,A.Encoding,A.UseMacEncoding,A.XmlDecl,"
    "B.NameResId,B.AuthorResId,B.DescResId,B.DescHrefResId,B.DescSourceResId,B.EULAResId,B.UIAccessResId,"
    "A.ExtInstallPolicy,A.PluginExtEnabledUsers "
    "from Tb_ExtBasicInfo as A left outer join Tb_ExtL10nInfo as B on A.ExtID = B.ExtID "
    "inner join Tb_LocaleDict as C on A.DefaultLangID = C.LocaleID where A.FilePath = ?1 "
    "union all select D.ExtID,D.ExtName,D.ExtIDInFile,D.ExtVersion,D.PkgType,D.ProdID,D.ExtType,"
    "D.ExtTypeLabel,D.Multilingual,D.Locked,D.ExtDestType,D.PreInstalled,D.Enabled,D.SignatureTypeID,"
    "D.NeedRestart,D.ShowFiles,D.Icon,D.PluginMgrTypeID,D.PluginExtInstalledUsers,D.ForceQuit,D.ForceCheck,"
    "F.LocaleCode,D.AuthorName,D.DescText,D.DescHref,D.DescSource,D.UpdateURL,D.UpdateMethod,"
    "D.EULA,D.UIAccess,D.TimeStamp,D.HasConfigChange,D.HasHelpChange,D.Encoding,D.UseMacEncoding,D.XmlDecl,"
    "E.NameResId,E.AuthorResId,E.DescResId,E.DescHrefResId,E.DescSourceResId,E.EULAResId,E.UIAccessResId,"
    "D.ExtInstallPolicy,D.PluginExtEnabledUsers "
    "from UserDB.Tb_ExtBasicInfo as D left outer join UserDB.Tb_ExtL10nInfo as E on D.ExtID = E.ExtID "
    "inner join Tb_LocaleDict as F on D.DefaultLangID = F.LocaleID where D.FilePath = ?1";

}  // namespace

int32_t DBWrapper::SaveExtension(const ExtBasicInfo& info, const CDorvExtensionProducts& products,
                                 const CDorvExtensionFiles& files, const CDorvExtensionTokens& tokens,
                                 const CDorvExtensionSignInfos& signatures, const CDorvExtensionDeps& dependencies) {
    if (!m_initialized || !BeginWrite())
        return -1;
    const bool perUser = info.FilePath.compare(0, m_profileFolder.size(), m_profileFolder) == 0;
    const bool newMachineId = !perUser && info.ExtID == -1;
    sqlite3_stmt* insert = nullptr;
    bool ownInsert = false;  // prepared for this call (machine-wide with a given id)
    sqlite3_stmt* nextId = nullptr;
    int32_t extId = -1;
    bool ok = false;
    bool committed = false;  // ended already (a failed commit rolls back)

    do {
        if (newMachineId) {
            insert = KeptStatement(kInsertExtension, insertText("Tb_ExtBasicInfo", false));
        } else if (!perUser) {
            insert = Prepare(insertText("Tb_ExtBasicInfo", true));
            ownInsert = true;
        } else {
            insert = KeptStatement(kInsertUserExtension, insertText("UserDB.Tb_ExtBasicInfo", true));
            if (info.ExtID == -1 && insert != nullptr)
                nextId = KeptStatement(kNextUserExtId, "Select NextID from UserDB.GenerateExtensionID");
            if (info.ExtID == -1 && nextId == nullptr)
                break;
        }
        if (insert == nullptr)
            break;

        BindTextByName(insert, ":ExtName", info.ExtName);
        BindTextByName(insert, ":ExtIDInFile", info.ExtIDInFile);
        BindTextByName(insert, ":ExtVersion", info.ExtVersion);
        BindTextByName(insert, ":ExtTypeLabel", info.ExtTypeLabel);
        BindTextByName(insert, ":Icon", info.Icon);
        BindTextByName(insert, ":AuthorName", info.AuthorName);
        BindTextByName(insert, ":DescText", info.DescText);
        BindTextByName(insert, ":DescHref", info.DescHref);
        BindTextByName(insert, ":DescSource", info.DescSource);
        BindTextByName(insert, ":UpdateURL", info.UpdateURL);
        BindTextByName(insert, ":EULA", info.EULA);
        BindTextByName(insert, ":UIAccess", info.UIAccess);
        BindTextByName(insert, ":TimeStamp", info.TimeStamp);
        BindTextByName(insert, ":XmlDecl", info.XmlDecl);
        BindTextByName(insert, ":PluginExtInstalledUsers", info.PluginExtInstalledUsers);
        BindTextByName(insert, ":PluginExtEnabledUsers", info.PluginExtEnabledUsers);
        BindTextByName(insert, ":PosixPath", info.FilePath);
        BindTextByName(insert, ":FilePath", info.FilePath);
        bindInt(insert, ":ProdID", info.ProdID);
        bindInt(insert, ":ExtType", info.ExtType);
        bindInt(insert, ":PkgType", info.PkgType);
        bindInt(insert, ":ExtDestType", info.ExtDestType);
        bindInt(insert, ":ExtInstallPolicy", info.ExtInstallPolicy);
        bindInt(insert, ":PluginMgrTypeID", info.PluginMgrTypeID);
        bindInt(insert, ":UpdateMethod", info.UpdateMethod);
        bindInt(insert, ":Encoding", info.Encoding);
        bindInt(insert, ":SignatureTypeID", info.SignatureTypeID);
        bindInt(insert, ":DefaultLangID", GetLocaleId(info.DefaultLang));
        bindFlag(insert, ":Multilingual", info.Multilingual);
        bindFlag(insert, ":Locked", info.Locked);
        bindFlag(insert, ":Enabled", info.Enabled);
        bindFlag(insert, ":NeedRestart", info.NeedRestart);
        bindFlag(insert, ":ShowFiles", info.ShowFiles);
        bindFlag(insert, ":ForceQuit", info.ForceQuit);
        bindFlag(insert, ":ForceCheck", info.ForceCheck);
        bindFlag(insert, ":HasConfigChange", info.HasConfigChange);
        bindFlag(insert, ":HasHelpChange", info.HasHelpChange);
        bindFlag(insert, ":UseMacEncoding", info.UseMacEncoding);
        bindFlag(insert, ":PreInstalled", info.PreInstalled);

        int32_t generated = -1;
        if (perUser && info.ExtID == -1) {
            if (Step(nextId) != SQLITE_ROW) {
                DB_LOG_ERROR_PAIR("Failed to generate ID for per-user extension, returned error message is: ");
                break;
            }
            generated = sqlite3_column_int(nextId, 0);
            sqlite3_reset(nextId);
        }
        if (!newMachineId)
            bindInt(insert, ":ExtID", info.ExtID != -1 ? info.ExtID : generated);
        if (Step(insert) != SQLITE_DONE) {
            DB_LOG_ERROR_PAIR("Failed to save extension info to database, returned error message is: ");
            break;
        }
        extId = newMachineId ? int32_t(sqlite3_last_insert_rowid(m_db)) : info.ExtID != -1 ? info.ExtID : generated;
        if (ownInsert) {
            sqlite3_finalize(insert);
            insert = nullptr;
        } else {
            Done(insert);
        }

        if (info.Multilingual && !SaveExtL10nInfo(extId, info))
            break;
        if (!SaveExtProducts(extId, products))
            break;
        if (files.GetChildCount() > 0 && !SaveExtFiles(extId, files))
            break;
        if (tokens.GetChildCount() > 0 && !SaveExtTokens(extId, tokens))
            break;
        if (signatures.GetChildCount() > 0 && !SaveExtSignatures(extId, signatures))
            break;
        if (dependencies.GetChildCount() > 0 && !SaveExtDependencyInfo(extId, dependencies))
            break;
        if (!EndWrite(true)) {
            DB_LOG_ERROR_PAIR("Failed to commit transaction to save extension info, returned error message is: ");
            extId = -1;
            committed = true;
            break;
        }
        ok = true;
    } while (false);

    if (ok) {
        (m_inOperation ? m_operationExtIds : m_writtenExtIds).insert(extId);
        return extId;
    }
    if (!committed)
        EndWrite(false);
    if (ownInsert)
        sqlite3_finalize(insert);
    else
        Done(insert);
    if (m_kept[kNextUserExtId] != nullptr)
        sqlite3_reset(m_kept[kNextUserExtId]);
    return -1;
}

bool DBWrapper::SaveExtL10nInfo(int32_t extId, const ExtBasicInfo& info) {
    const std::string sql = std::string(extId < 1 ? "Insert into UserDB.Tb_ExtL10nInfo (" : "Insert into Tb_ExtL10nInfo (") +
                            "ExtID,NameResId,AuthorResId,DescResId,DescHrefResId,"
                            "DescSourceResId,EULAResId,UIAccessResId,NameResStr,AuthorResStr,DescResStr,DescHrefResStr,"
                            "DescSourceResStr,EULAResStr,UIAccessResStr) Values "
                            "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)";
    sqlite3_stmt* statement = Prepare(sql);
    if (statement == nullptr)
        return false;
    sqlite3_bind_int(statement, 1, extId);
    const std::u16string* ids[] = {&info.NameResId, &info.AuthorResId, &info.DescResId, &info.DescHrefResId,
                                   &info.DescSourceResId, &info.EULAResId, &info.UIAccessResId};
    for (int i = 0; i < 7; ++i) {
        BindText(statement, 2 + i, *ids[i]);
        BindText(statement, 9 + i, info.ExtResStrings[i]);
    }
    const bool done = Step(statement) == SQLITE_DONE;
    if (!done)
        DB_LOG_ERROR_PAIR("Failed to save extension localization info to database, returned error message is: ");
    sqlite3_finalize(statement);
    return done;
}

namespace {

// The child writers' pattern: one statement for the call, one step per record.
template <class Record, class Bind>
bool writeRows(sqlite3_stmt* statement, int32_t extId, const CDorvXmlObject& list, Bind bind,
               const std::function<void()>& logFailure) {
    if (statement == nullptr)
        return false;
    for (const Record* record : recordsOf<Record>(list)) {
        sqlite3_bind_int(statement, 1, extId);
        bind(statement, *record);
        if (DBWrapper::Step(statement) != SQLITE_DONE) {
            logFailure();
            sqlite3_finalize(statement);
            return false;
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    sqlite3_finalize(statement);
    return true;
}

}  // namespace

bool DBWrapper::SaveExtProducts(int32_t extId, const CDorvExtensionProducts& products) {
    const std::string sql =
        std::string(extId < 1 ? "Insert into UserDB.Tb_ExtProductInfo (" : "Insert into Tb_ExtProductInfo (") +
        "ExtID,ProdName,Version,MaxVersion,FamilyName,IsPrimary,Required,LeftOpen,RightOpen,PlatformID,Bit) "
        "Values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)";
    return writeRows<CDorvExtensionProduct>(
        Prepare(sql), extId, products,
        [](sqlite3_stmt* s, const CDorvExtensionProduct& p) {
            BindText(s, 2, p.GetProductName());
            BindText(s, 3, p.GetVersion());
            BindText(s, 4, p.GetMaxVersion());
            BindText(s, 5, p.GetFamilyName());
            sqlite3_bind_int(s, 6, p.IsPrimary() ? 1 : 0);
            sqlite3_bind_int(s, 7, p.GetRequired() ? 1 : 0);
            sqlite3_bind_int(s, 8, p.IsMinVersionOpen() ? 1 : 0);
            sqlite3_bind_int(s, 9, p.IsMaxVersionOpen() ? 1 : 0);
            sqlite3_bind_int(s, 10, p.GetPlatform());
            sqlite3_bind_int(s, 11, p.GetBit());
        },
        [this] { DB_LOG_ERROR_PAIR("Failed to save extension product info to database, returned error message is: "); });
}

bool DBWrapper::SaveExtFiles(int32_t extId, const CDorvExtensionFiles& files) {
    const std::string sql =
        std::string("Insert into ") + (extId < 0 ? "UserDB." : "") +
        "Tb_ExtFileInfo (ExtID,FileSrc,FileDest,PlatformID,Shared,SysFile,WinExt,IsResFile,"
        "FileTypeID,MinVersion,MaxVersion,LocaleID,Folder,IsFolder,ActualPath,Products,TmvrID,"
        "TmvrVersion,AddToTrustFile) Values (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)";
    return writeRows<CDorvExtensionFile>(
        Prepare(sql), extId, files,
        [this](sqlite3_stmt* s, const CDorvExtensionFile& f) {
            BindText(s, 2, f.GetFileSrc());
            BindText(s, 3, f.GetFileDest());
            sqlite3_bind_int(s, 4, f.GetPlatformId());
            sqlite3_bind_int(s, 5, f.IsShared() ? 1 : 0);
            sqlite3_bind_int(s, 6, f.IsSysFile() ? 1 : 0);
            BindText(s, 7, f.GetWinExtText());
            sqlite3_bind_int(s, 8, f.IsResFile() ? 1 : 0);
            sqlite3_bind_int(s, 9, f.GetFileTypeId());
            if (!f.GetMinVersion().IsEmpty())
                BindText(s, 10, f.GetMinVersion().ToString());
            if (!f.GetMaxVersion().IsEmpty())
                BindText(s, 11, f.GetMaxVersion().ToString());
            sqlite3_bind_int(s, 12, GetLocaleId(f.GetLocale()));
            BindText(s, 13, f.GetFolder());
            sqlite3_bind_int(s, 14, f.IsFolder() ? 1 : 0);
            BindText(s, 15, f.GetActualPath());
            BindText(s, 16, f.GetProducts());
            BindText(s, 17, f.GetTmvrId());
            BindText(s, 18, f.GetTmvrVersion());
            sqlite3_bind_int(s, 19, f.IsAddToTrustFile() ? 1 : 0);
        },
        [this] { DB_LOG_ERROR_PAIR("Failed to save extension file info to database, returned error message is: "); });
}

bool DBWrapper::SaveExtTokens(int32_t extId, const CDorvExtensionTokens& tokens) {
    const std::string sql =
        std::string(extId < 1 ? "Insert into UserDB.Tb_CustomTokenInfo" : "Insert into Tb_CustomTokenInfo") +
        " (ExtID,TokenName,TokenPrompt,TokenDefault,TokenValue) Values (?1,?2,?3,?4,?5)";
    return writeRows<CDorvExtensionToken>(
        Prepare(sql), extId, tokens,
        [](sqlite3_stmt* s, const CDorvExtensionToken& t) {
            BindText(s, 2, t.GetTokenName());
            BindText(s, 3, t.GetTokenPrompt());
            BindText(s, 4, t.GetTokenDefault());
            BindText(s, 5, t.GetTokenValue());
        },
        [this] { DB_LOG_ERROR_PAIR("Failed to save extension token info to database, returned error message is: "); });
}

bool DBWrapper::SaveExtSignatures(int32_t extId, const CDorvExtensionSignInfos& signatures) {
    const std::string sql =
        std::string(extId < 1 ? "Insert into UserDB.Tb_ExtSignatureInfo" : "Insert into Tb_ExtSignatureInfo") +
        " (ExtID,SigName,ExtType,CertType,Publisher,Signed) Values (?1,?2,?3,?4,?5,?6)";
    return writeRows<CDorvExtensionSignInfo>(
        Prepare(sql), extId, signatures,
        [](sqlite3_stmt* s, const CDorvExtensionSignInfo& g) {
            BindText(s, 2, g.GetSigName());
            BindText(s, 3, g.GetExtType());
            BindText(s, 4, g.GetCertType());
            BindText(s, 5, g.GetPublisher());
            sqlite3_bind_int(s, 6, g.IsSigned() ? 1 : 0);
        },
        [this] { DB_LOG_ERROR_PAIR("Failed to save signature info to database, returned error message is: "); });
}

bool DBWrapper::SaveExtDependencyInfo(int32_t extId, const CDorvExtensionDeps& dependencies) {
    const std::string sql =
        std::string(extId < 1 ? "Insert into UserDB.Tb_ExtDependencyInfo" : "Insert into Tb_ExtDependencyInfo") +
        " (ExtID,ExtName,Version,MinVersion,MaxVersion) Values (?1,?2,?3,?4,?5)";
    return writeRows<CDorvExtensionDep>(
        Prepare(sql), extId, dependencies,
        [](sqlite3_stmt* s, const CDorvExtensionDep& d) {
            BindText(s, 2, d.GetExtName());
            BindText(s, 3, d.GetVersion());
            BindText(s, 4, d.GetMinVersion());
            BindText(s, 5, d.GetMaxVersion());
        },
        [this] { DB_LOG_ERROR_PAIR("Failed to save dependency info to database, returned error message is: "); });
}

bool DBWrapper::LoadExtension(const std::u16string& filePath, ExtBasicInfo& info, CDorvExtensionProducts& products,
                              CDorvExtensionFiles& files, CDorvExtensionTokens& tokens,
                              CDorvExtensionSignInfos& signatures, CDorvExtensionDeps& dependencies) {
    if (!m_initialized)
        return false;
    sqlite3_stmt* s = KeptStatement(kLoadExtension, kLoadStatement);
    if (s == nullptr) {
        DB_LOG_ERROR_PAIR("Failed to prepare statement, returned error message is: ");
        return false;
    }
    BindText(s, 1, filePath);
    if (Step(s) != SQLITE_ROW) {
        Done(s);
        return false;
    }
    info.FilePath = filePath;
    info.ExtID = sqlite3_column_int(s, 0);
    info.ExtName = text(s, 1);
    info.ExtIDInFile = text(s, 2);
    info.ExtVersion = text(s, 3);
    info.PkgType = sqlite3_column_int(s, 4);
    info.ProdID = sqlite3_column_int(s, 5);
    info.ExtType = sqlite3_column_int(s, 6);
    info.ExtTypeLabel = text(s, 7);
    info.Multilingual = flag(s, 8);
    info.Locked = flag(s, 9);
    info.ExtDestType = sqlite3_column_int(s, 10);
    info.PreInstalled = flag(s, 11);
    info.Enabled = flag(s, 12);
    info.SignatureTypeID = sqlite3_column_int(s, 13);
    info.NeedRestart = flag(s, 14);
    info.ShowFiles = flag(s, 15);
    info.Icon = text(s, 16);
    info.PluginMgrTypeID = sqlite3_column_int(s, 17);
    info.PluginExtInstalledUsers = text(s, 18);
    info.ForceQuit = flag(s, 19);
    info.ForceCheck = flag(s, 20);
    info.DefaultLang = text(s, 21);
    info.AuthorName = text(s, 22);
    info.DescText = text(s, 23);
    info.DescHref = text(s, 24);
    info.DescSource = text(s, 25);
    info.UpdateURL = text(s, 26);
    info.UpdateMethod = sqlite3_column_int(s, 27);
    info.EULA = text(s, 28);
    info.UIAccess = text(s, 29);
    info.TimeStamp = text(s, 30);
    info.HasConfigChange = flag(s, 31);
    info.HasHelpChange = flag(s, 32);
    info.Encoding = sqlite3_column_int(s, 33);
    info.UseMacEncoding = flag(s, 34);
    info.XmlDecl = text(s, 35);
    if (info.Multilingual) {
        std::u16string* ids[] = {&info.NameResId, &info.AuthorResId, &info.DescResId, &info.DescHrefResId,
                                 &info.DescSourceResId, &info.EULAResId, &info.UIAccessResId};
        for (int i = 0; i < 7; ++i)
            *ids[i] = text(s, 36 + i);
    }
    info.ExtInstallPolicy = sqlite3_column_int(s, 43);
    info.PluginExtEnabledUsers = text(s, 44);
    Done(s);

    if (info.HasConfigChange || info.HasHelpChange)
        return true;
    const int32_t extId = info.ExtID;
    return LoadExtProducts(extId, products) && LoadExtFiles(extId, files) && LoadExtTokens(extId, tokens) &&
           LoadExtSignatures(extId, signatures) && LoadExtDependencyInfo(extId, dependencies);
}

template <class List, class Record>
bool DBWrapper::LoadChildren(int32_t extId, Kept machine, Kept user, const char* machineSql, const char* userSql,
                             List& list, void (*fill)(sqlite3_stmt*, Record&)) {
    sqlite3_stmt* s = extId < 1 ? KeptStatement(user, userSql) : KeptStatement(machine, machineSql);
    if (s == nullptr)
        return false;
    sqlite3_bind_int(s, 1, extId);
    while (Step(s) == SQLITE_ROW) {
        auto* record = new Record;
        fill(s, *record);
        list.AddChild(record);
    }
    Done(s);
    return true;
}

bool DBWrapper::LoadExtProducts(int32_t extId, CDorvExtensionProducts& products) {
    return LoadChildren<CDorvExtensionProducts, CDorvExtensionProduct>(
        extId, kLoadProducts, kLoadUserProducts,
        "Select ProdName,Version,MaxVersion,FamilyName,IsPrimary,Required,LeftOpen,"
        "RightOpen,PlatformID,Bit from Tb_ExtProductInfo where ExtID = ?1",
        "Select ProdName,Version,MaxVersion,FamilyName,IsPrimary,Required,LeftOpen,"
        "RightOpen,PlatformID,Bit from UserDB.Tb_ExtProductInfo where ExtID = ?1",
        products, [](sqlite3_stmt* s, CDorvExtensionProduct& p) {
            p.SetProductName(text(s, 0));
            p.SetVersion(text(s, 1));
            p.SetMaxVersion(text(s, 2));
            p.SetFamilyName(text(s, 3));
            p.SetPrimary(flag(s, 4));
            p.SetRequired(flag(s, 5));
            p.SetMinVersionOpen(flag(s, 6));
            p.SetMaxVersionOpen(flag(s, 7));
            p.SetPlatform(sqlite3_column_int(s, 8));
            p.SetBit(sqlite3_column_int(s, 9));
        });
}

bool DBWrapper::LoadExtFiles(int32_t extId, CDorvExtensionFiles& files) {
    return LoadChildren<CDorvExtensionFiles, CDorvExtensionFile>(
        extId, kLoadFiles, kLoadUserFiles,
        "Select A.FileSrc,A.FileDest,A.PlatformID,A.Shared,A.SysFile,A.WinExt,A.IsResFile,A.FileTypeID,"
        "A.MinVersion,A.MaxVersion,B.LocaleCode,A.Folder,A.IsFolder,A.ActualPath,A.Products,A.TmvrID,A.TmvrVersion,"
        "A.AddToTrustFile from Tb_ExtFileInfo A,Tb_LocaleDict B where A.ExtID = ?1 and A.LocaleID = B.LocaleID",
        "Select A.FileSrc,A.FileDest,A.PlatformID,A.Shared,A.SysFile,A.WinExt,A.IsResFile,A.FileTypeID,"
        "A.MinVersion,A.MaxVersion,B.LocaleCode,A.Folder,A.IsFolder,A.ActualPath,A.Products,A.TmvrID,A.TmvrVersion,"
        "A.AddToTrustFile from UserDB.Tb_ExtFileInfo A,Tb_LocaleDict B where A.ExtID = ?1 and A.LocaleID = B.LocaleID",
        files, [](sqlite3_stmt* s, CDorvExtensionFile& f) {
            f.SetFileSrc(text(s, 0));
            f.SetFileDest(text(s, 1));
            f.SetPlatformId(sqlite3_column_int(s, 2));
            f.SetShared(flag(s, 3));
            f.SetSysFile(flag(s, 4));
            f.SetWinExt(text(s, 5));
            f.SetIsResFile(flag(s, 6));
            f.SetFileTypeId(sqlite3_column_int(s, 7));
            if (sqlite3_column_type(s, 8) != SQLITE_NULL)
                f.SetMinVersion(CDorvVersionNumber(text(s, 8)));
            if (sqlite3_column_type(s, 9) != SQLITE_NULL)
                f.SetMaxVersion(CDorvVersionNumber(text(s, 9)));
            f.SetLocale(text(s, 10));
            f.SetFolder(text(s, 11));
            f.SetIsFolder(flag(s, 12));
            f.SetActualPath(text(s, 13));
            f.SetProducts(text(s, 14));
            f.SetTmvrId(text(s, 15));
            f.SetTmvrVersion(text(s, 16));
            f.SetAddToTrustFile(flag(s, 17));
        });
}

bool DBWrapper::LoadExtTokens(int32_t extId, CDorvExtensionTokens& tokens) {
    return LoadChildren<CDorvExtensionTokens, CDorvExtensionToken>(
        extId, kLoadTokens, kLoadUserTokens,
        "Select TokenName,TokenPrompt,TokenDefault,TokenValue from Tb_CustomTokenInfo where ExtID = ?1",
        "Select TokenName,TokenPrompt,TokenDefault,TokenValue from UserDB.Tb_CustomTokenInfo where ExtID = ?1",
        tokens, [](sqlite3_stmt* s, CDorvExtensionToken& t) {
            t.SetTokenName(text(s, 0));
            t.SetTokenPrompt(text(s, 1));
            t.SetTokenDefault(text(s, 2));
            t.SetTokenValue(text(s, 3));
        });
}

bool DBWrapper::LoadExtSignatures(int32_t extId, CDorvExtensionSignInfos& signatures) {
    return LoadChildren<CDorvExtensionSignInfos, CDorvExtensionSignInfo>(
        extId, kLoadSignatures, kLoadUserSignatures,
        "Select SigName,ExtType,CertType,Publisher,Signed from Tb_ExtSignatureInfo where ExtID = ?1",
        "Select SigName,ExtType,CertType,Publisher,Signed from UserDB.Tb_ExtSignatureInfo where ExtID = ?1",
        signatures, [](sqlite3_stmt* s, CDorvExtensionSignInfo& g) {
            g.SetSigName(text(s, 0));
            g.SetExtType(text(s, 1));
            g.SetCertType(text(s, 2));
            g.SetPublisher(text(s, 3));
            g.SetSigned(flag(s, 4));
        });
}

bool DBWrapper::LoadExtDependencyInfo(int32_t extId, CDorvExtensionDeps& dependencies) {
    return LoadChildren<CDorvExtensionDeps, CDorvExtensionDep>(
        extId, kLoadDependencies, kLoadUserDependencies,
        "Select ExtName,Version,MinVersion,MaxVersion from Tb_ExtDependencyInfo where ExtID = ?1",
        "Select ExtName,Version,MinVersion,MaxVersion from UserDB.Tb_ExtDependencyInfo where ExtID = ?1",
        dependencies, [](sqlite3_stmt* s, CDorvExtensionDep& d) {
            d.SetExtName(text(s, 0));
            d.SetVersion(text(s, 1));
            d.SetMinVersion(text(s, 2));
            d.SetMaxVersion(text(s, 3));
        });
}

bool DBWrapper::GetExtIdByFilePath(const std::u16string& filePath, int32_t& extId) {
    if (!m_initialized)
        return false;
    sqlite3_stmt* s = KeptStatement(kExtIdByPath, "Select ExtID from Tb_ExtBasicInfo where FilePath = :FilePath");
    if (s == nullptr)
        return false;
    BindTextByName(s, ":FilePath", filePath);
    const bool found = Step(s) == SQLITE_ROW;
    if (found)
        extId = sqlite3_column_int(s, 0);
    Done(s);
    return found;
}

std::vector<int32_t> DBWrapper::ExtIdsByFilePath(const std::u16string& filePath) {
    std::vector<int32_t> ids;
    if (!m_initialized)
        return ids;
    sqlite3_stmt* s = Prepare("Select ExtID from main.Tb_ExtBasicInfo where FilePath = ?1 "
                              "union all Select ExtID from UserDB.Tb_ExtBasicInfo where FilePath = ?1");
    if (s == nullptr)
        return ids;
    BindText(s, 1, filePath);
    while (Step(s) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int(s, 0));
    sqlite3_finalize(s);
    return ids;
}
