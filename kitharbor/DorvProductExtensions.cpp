// A product's database row and tokens, and its installed extensions: the installation files of
// the store folders, the enabled state the flag folders give (an extension is enabled exactly
// when its flag file exists), stale flag files, and the extensions' rows.
#include "kitharbor/DorvProduct.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/DorvInstallJournal.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvFileFinder.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <memory>

// The time is that of the folder holding the configuration file, not of the file itself.
// FindInDatabase looks the product up with this text and SaveToDatabase stores it, so both must
// keep building it here in the same form.
std::u16string CDorvProduct::GetConfigurationTime() const {
    CDorvDateTime time;
    const CDorvPath configPath(m_configFilePath);
    CDorvOS::GetFileModifiedTime(configPath.GetFolderPart(), time);
    return time.ToString();
}

// Folder and name are joined as plain text, so GetExecutableFolder has to answer with a trailing
// backslash.
std::u16string CDorvProduct::GetExecutablePath() const {
    std::u16string folder, name;
    GetExecutableFolder(folder);
    GetExecutableName(name);
    return folder + name;
}

// Looks the row up by target name, executable path and configuration time, the same values
// SaveToDatabase writes, with m_productId passed along for the row number.
bool CDorvProduct::FindInDatabase() {
    return DBWrapper::GetInstance()->FindProductId(m_targetName, GetExecutablePath(), GetConfigurationTime(),
                                                   m_productId);
}

bool CDorvProduct::SaveToDatabase() {
    std::u16string family;
    GetFamilyName(family);
    CDorvVersionNumber version;
    GetVersion(version);
    return DBWrapper::GetInstance()->SaveProductInfo(family, m_name, version.ToString(), m_targetName,
                                                     GetExecutablePath(), m_configFilePath, GetConfigurationTime(),
                                                     m_productId);
}

// The rows are stored under m_productId, which starts at -1, so FindInDatabase or SaveToDatabase
// has to have supplied a number first. The empty file path asks GetTokens for the tokens without
// reference to a particular file. Each row also records whether its value lies inside a user
// profile.
bool CDorvProduct::SaveTokensToDatabase() {
    CDorvStringMap tokens;
    std::u16string folder;
    GetExecutableFolder(folder);
    GetTokens(u"", folder, tokens);
    DBWrapper* db = DBWrapper::GetInstance();
    for (const auto& [name, value] : tokens)
        db->SaveProductToken(m_productId, name, value, CDorvOS::IsInUserProfileFolder(value));
    return true;
}

namespace {

// An empty folder holds nothing; without this test the bare name would be looked up as a relative
// path. A folder that happens to bear the name does not count either.
bool isStoreFile(const std::u16string& folder, const std::u16string& name) {
    if (folder.empty())
        return false;
    CDorvPath path(folder);
    path.Append(name);
    return CDorvOS::FileExists(path) && !CDorvOS::IsFolder(path);
}

// Deletes the flag files of `flagFolder` that none of the store folders holds.
void removeStaleFlags(const std::u16string& flagFolder, std::initializer_list<const std::u16string*> stores) {
    if (!FileOps::DirectoryExists(flagFolder.c_str()))
        return;
    CDorvPath pattern(flagFolder);
    pattern.Append(u"*.*");
    // Paths are gathered first and deleted after the walk, so the folder does not change while the
    // finder is still reading it.
    std::vector<std::u16string> stale;
    CDorvFileFinder finder;
    for (bool more = finder.FindFirst(pattern); more; more = finder.FindNext()) {
        const CDorvPath name(finder.GetFileName());
        // The extension is compared in lower case, so "A.KTI" is examined like "a.kti"; subfolders
        // and files of other kinds are left alone.
        if (finder.IsDirectory() || DorvLowerCase(name.GetExtension()) != u"kti")
            continue;
        bool kept = false;
        for (const std::u16string* store : stores)
            kept = kept || isStoreFile(*store, name);
        if (!kept) {
            CDorvPath path(flagFolder);
            path.Append(name);
            stale.push_back(path);
        }
    }
    for (const std::u16string& path : stale)
        FileOps::DeleteFile(path.c_str(), false);
}

}  // namespace

// The store folders must be set up before this runs: an unset one counts as holding no file, so
// flags that depend on it would be deleted as stale.
void CDorvProduct::RemoveStaleFlagFiles() {
    if (!m_machineFlagFolder.empty())
        removeStaleFlags(m_machineFlagFolder, {&m_machineStoreFolder});
    // A user flag may belong to an extension kept in the machine store, because
    // RefreshExtensionStates picks the flag folder by install policy and not by store. It is
    // therefore stale only when both stores lack the file.
    if (!m_userFlagFolder.empty())
        removeStaleFlags(m_userFlagFolder, {&m_machineStoreFolder, &m_userStoreFolder});
}

// The caller owns the returned list and the extensions in it. They all come back marked enabled,
// which is provisional until RefreshExtensionStates has looked for their flag files. The machine
// store is read first, and progress starts again from progressBase for the second folder.
CDorvExtensionList* CDorvProduct::LoadInstalledExtensions(CDorvKitharborUI* callback, int32_t progressBase) {
    if (!IsInstalled())
        return nullptr;
    auto list = std::make_unique<CDorvExtensionList>();
    for (const CDorvPath* folder : {&m_machineStoreFolder, &m_userStoreFolder}) {
        if (folder->empty())
            continue;
        CDorvPath withSlash(*folder);
        withSlash.AddTrailingBackslash();
        LoadExtensionFolder(withSlash, true, *list, callback, progressBase);
    }
    if (list->empty())
        return nullptr;
    return list.release();
}

void CDorvProduct::LoadExtensionFolder(const std::u16string& folder, bool enabled, CDorvExtensionList& list,
                                       CDorvKitharborUI* callback, int32_t progressBase) {
    CDorvPath pattern(folder);
    pattern.AddTrailingBackslash();
    const std::u16string base = pattern;
    pattern += u"*";
    pattern.SetExtension(u"kti");
    std::vector<std::u16string> paths;
    CDorvFileFinder finder;
    for (bool more = finder.FindFirst(pattern); more; more = finder.FindNext()) {
        const std::u16string& name = finder.GetFileName();
        // The finder matches without letter case; only files ending in exactly ".kti" count.
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, u".kti") == 0)
            paths.push_back(base + name);
    }
    // The names are collected beforehand so that the total is known for the progress steps. With 4
    // files the callback receives progressBase plus 2, 5, 7 and 10; with none the loop is skipped
    // and nothing is divided by zero.
    const int32_t n = static_cast<int32_t>(paths.size());
    for (int32_t i = 0; i < n; ++i) {
        LoadExtensionFile(paths[static_cast<size_t>(i)], enabled, list);
        if (callback)
            callback->SetProgressCount(progressBase + (i * 10 + 10) / n);
    }
}

// Adds the extension to the list only if it passes every test below; on an early return the
// unique_ptr frees it.
void CDorvProduct::LoadExtensionFile(const std::u16string& path, bool enabled, CDorvExtensionList& list) {
    auto extension = std::make_unique<CDorvExtension>();
    if (extension->Load(path.c_str(), nullptr) != 0)
        return;
    // An extension whose change waits for a later run (its journal kept) is not known until that
    // run settles it: its stored files may be a change whose rows were never recorded, and a row
    // written for them now would outlive the undo.
    std::u16string displayName;
    extension->GetDisplayName(displayName);
    if (CDorvInstallJournal::Waiting(displayName, GetName()) != nullptr)
        return;
    // The same file reached twice, for instance when both stores name one folder, is listed once;
    // paths are compared without letter case and the first entry stays.
    const std::u16string lower = DorvLowerCase(extension->GetFilePath());
    for (const CDorvExtension* other : list)
        if (other && DorvLowerCase(other->GetFilePath()) == lower)
            return;
    extension->SetEnabled(enabled);
    const int32_t pluginType = extension->GetPluginManagerType();
    // For a product with a plugin configuration file, types 0 and 1 are listed only if their user
    // list names the current profile user or the database reports the user database as copied. A
    // missing database counts as not copied.
    if (HasPluginConfigFile() && (pluginType == 0 || pluginType == 1)) {
        CDorvString user;
        CDorvOS::GetProfileUserName(user);
        const DBWrapper* db = DBWrapper::GetInstance();
        if (!extension->ListContainsUser(user) && !(db && db->IsUserDbCopied()))
            return;
    }
    list.push_back(extension.release());
}

void CDorvProduct::RefreshExtensionStates(std::vector<CDorvProduct*> products, CDorvExtensionList& list) {
    for (CDorvExtension* extension : list) {
        if (!extension)
            continue;
        // Loading marked the extension enabled, so the mark is cleared first and returns only when
        // a flag file is found. An extension whose flag folder is unset thus ends up disabled.
        extension->SetEnabled(false);
        extension->MatchSupportedProducts(products);
        // 9 means no answer yet: a call that reports success but leaves it unchanged is treated as
        // a failure, here and for the policy below.
        int32_t destination = 9;
        if (extension->ComputeDestinationType(this, products, destination) != 0 || destination == 9) {
            PRODUCT_ERROR(std::u16string(u"Unknown extension dest type."));
            return;
        }
        int32_t policy = 9;
        if (extension->ComputeInstallPolicy(this, policy) != 0 || policy == 9) {
            PRODUCT_ERROR(std::u16string(u"Unknown extension install policy."));
            return;
        }
        // Policies 0 and 4 keep their flag in the machine folder, the others in the user folder.
        // The flag bears the store file's name, so "Foo.kti" in the store is enabled by "Foo.kti"
        // in the flag folder.
        CDorvPath flag(policy == 0 || policy == 4 ? m_machineFlagFolder : m_userFlagFolder);
        if (flag.empty())
            continue;
        flag += CDorvPath(extension->GetFilePath()).GetFileName();
        flag.SetExtension(u"kti");
        if (CDorvOS::FileExists(flag))
            extension->SetEnabled(true);
    }
}

bool CDorvProduct::ResolveExtensionDependencies(CDorvExtensionList& list) {
    for (CDorvExtension* extension : list) {
        if (!extension || !extension->HasDependencies())
            continue;
        // Extensions without a row, or with a destination type other than 0, are resolved against
        // the loaded list; the rest use the dependencies already recorded. SyncExtensionRows
        // applies the same condition to choose whose dependencies to save, so the two must change
        // together.
        if (!extension->IsInDatabase() || extension->GetDestinationType(this) != 0)
            extension->ResolveDependencies(list, true);
        else
            extension->ResolveDependenciesFromDatabase(list);
    }
    return true;
}

// Needs the enabled states to be current, since they decide what goes into toDisable. Pointers put
// there are borrowed: the extensions still belong to `list` and must not be freed twice.
bool CDorvProduct::SyncExtensionRows(CDorvExtensionList& list, CDorvExtensionList& toDisable) {
    std::vector<CDorvExtension*> remembered;
    for (CDorvExtension* extension : list) {
        if (!extension)
            continue;
        if (!extension->IsInDatabase() && !m_migratedExtensions.empty()) {
            for (const auto& [path, number] : m_migratedExtensions) {
                if (path != extension->GetFilePath())
                    continue;
                extension->SetMigrated(true);
                extension->SetMigrationState(number);
                std::vector<std::u16string> names;
                if (extension->IsEnabled() && extension->HasDependencies() &&
                    !extension->CollectDisabledNecessaryExtensions(names))
                    toDisable.push_back(extension);
                break;
            }
        }
        // Tested before SaveToDatabase, because a new extension can no longer be told apart once
        // its row exists.
        if (extension->HasDependencies() &&
            (!extension->IsInDatabase() || extension->GetDestinationType(this) != 0))
            remembered.push_back(extension);
        extension->SaveToDatabase(m_productId);
    }
    // Dependencies wait until the whole list has been through SaveToDatabase, since an extension
    // may depend on one that stands later in the list.
    for (CDorvExtension* extension : remembered)
        extension->SaveDependencies();
    // The migration marks apply to one pass only; a later call finds no pending entries.
    m_migratedExtensions.clear();
    return true;
}
