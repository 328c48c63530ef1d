// Loading the stored extensions of every installed host for display: each product reads its
// store folders, the enabled state follows the configuration-folder copies, the all-users
// plug-in extensions are brought in line with the current user, the rows are saved, and the
// migrated extensions whose needed extensions are missing are disabled.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <cstdio>
#include <memory>

namespace {

// The extension is passed without its dot. The work is done on a copy of the path, so the caller's
// string stays as it was: "a.kti" with u"kti_fyr" gives "a.kti_fyr".
std::u16string withExtension(const std::u16string& path, const char16_t* extension) {
    CDorvPath changed(path);
    changed.SetExtension(extension);
    return changed;
}

std::u16string inFolder(const std::u16string& folder, const std::u16string& name) {
    CDorvPath path(folder);
    path.Append(name);
    return path;
}

// UpdateEnabledState takes no value of its own, so the flag has to be set on the model before it
// is called.
void storeEnabledFlag(CDorvExtension* extension, bool enabled) {
    extension->SetEnabled(enabled);
    extension->UpdateEnabledState();
}

}  // namespace

// Products are handled one after another, and a failure inside one of them is logged without
// stopping the rest. The result is 0 in every case, so a caller cannot learn from it that an
// extension could not be disabled.
int32_t CDorvKitharbor::Load() {
    WriteDebuggerOutput("Begin to load extensions...\n");
    DORV_LOG_DEBUG("Begin to load extensions...");
    int32_t installed = 0;
    for (CDorvProduct* product : m_products)
        if (product->IsInstalled())
            ++installed;
    const bool progress = installed > 0 && !m_suppressUI && m_pUI != nullptr;
    if (progress) {
        // Twenty units are set aside for each installed product, while the positions below count
        // in tens, then twelves and fourteens. With two products the range is 40 and the bar goes
        // to 10, 20, 24 and 28.
        m_pUI->SetProgressCount(installed * 20);
        m_pUI->SetProgressPosition(0);
    }
    int32_t k = 0;
    // The loop runs over a copy of the product list, so a change to m_products made by a call in
    // the body cannot invalidate the iteration.
    for (CDorvProduct* product : std::vector<CDorvProduct*>(m_products)) {
        if (!product->IsInstalled())
            continue;
        // (Not while a change for the product waits for a later run: its flag files are that
        // run's to settle. Nor is an extension of such a change loaded: LoadInstalledExtensions.)
        if (!CDorvInstallJournal::WaitingFor(product->GetName()))
            product->RemoveStaleFlagFiles();
        // k * 10 is the position at which this product's share of the bar begins. It equals the
        // position set at the end of the previous round, so the bar does not jump back.
        CDorvExtensionList* list = product->LoadInstalledExtensions(m_suppressUI ? nullptr : m_pUI, k * 10);
        CDorvExtensionList toDisable;
        if (list != nullptr) {
            // The order of the calls on the list matters. The states are read first, the all-users
            // plug-in pass may then change them, dependencies are resolved on the settled states,
            // and only then are the rows written. SyncExtensionRows also fills toDisable, which
            // stays empty when the product has no list.
            product->RefreshExtensionStates(m_products, *list);
            ApplyAllUsersPluginStates(product, list);
            CDorvExtensionList*& recorded = m_extensionLists[product];
            // A list of an earlier load is kept until the manager ends: a caller may still hold
            // one of its extensions.
            if (recorded != nullptr)
                m_replacedLists.push_back(recorded);
            recorded = list;
            product->ResolveExtensionDependencies(*list);
            product->SyncExtensionRows(*list, toDisable);
            LogExtensionsOnFirstLaunch(product, list);
        }
        std::u16string productName;
        product->GetProductName(productName);
        // Disabling waits until the list is stored in m_extensionLists and its rows are
        // synchronised. The entries of toDisable are plain pointers, so the extensions they name
        // must stay alive through this loop.
        for (CDorvExtension* extension : toDisable) {
            std::u16string displayName;
            extension->GetDisplayName(displayName);
            PRODUCT_DEBUG(u"Load: disabling extension " + displayName + u" for product " + productName);
            if (DisableExtension(product, extension, false, 30, true, false, false, 0, nullptr) != 0)
                DORV_LOG_ERROR("Load: failed to disable extension!");
        }
        ++k;
        if (progress)
            m_pUI->SetProgressPosition(k * 10);
    }
    if (progress)
        m_pUI->SetProgressPosition(k * 12);
    // The set tables are brought up to date in one transaction, which changes nothing (and so
    // waits for no reader) when they are up to date.
    DBWrapper* db = DBWrapper::GetInstance();
    // A transaction is begun only when none is running, because one that is already open belongs
    // to someone else and must not be committed here. When oneGo is false the tables are still
    // brought up to date, just without a commit from this function.
    const bool oneGo = db->IsInitialized() && !db->InOperation() && db->BeginOperation(std::string());
    db->InitPredefinedExtensionSetTbl();
    if (oneGo && !db->CommitOperation())
        DORV_LOG_ERROR("Load: the extension sets cannot be recorded: " + db->OperationFailure());
    if (progress)
        m_pUI->SetProgressPosition(k * 14);
    WriteDebuggerOutput("End loading extensions.\n");
    DORV_LOG_DEBUG("End to load extensions...");
    return 0;
}

// The first-launch question is asked per product, so one product can have its extensions recorded
// while another, started before, is passed over.
void CDorvKitharbor::LogExtensionsOnFirstLaunch(CDorvProduct* product, const CDorvExtensionList* list) {
    const bool first = MurmelMgr::GetInstance().IsFirstLaunch(product->GetName());
    PRODUCT_DEBUG(u"Load: " + product->GetName() + u" firstLaunch is " + (first ? u"true" : u"false"));
    if (first)
        LogExtensions(product, list);
}

void CDorvKitharbor::LogExtensions(CDorvProduct* product, const CDorvExtensionList* list) {
    if (product == nullptr || list == nullptr) {
        DORV_LOG_ERROR("LogExtensions: null ext list or product!");
        return;
    }
    // A null entry is reported and skipped, so the extensions after it are still recorded.
    for (const CDorvExtension* extension : *list) {
        if (extension == nullptr) {
            DORV_LOG_ERROR("LogExtensions: null extension!");
            continue;
        }
        std::u16string name, author;
        extension->GetDisplayName(name);
        extension->GetDisplayAuthor(author);
        MurmelMgr::GetInstance().AddExtensionRecord(name, product->GetName(), extension->m_versionNumber.ToString(),
                                                    author, extension->IsEnabled());
    }
}

// Works only for products with a plug-in configuration file, and there only on extensions whose
// plug-in manager type is 0. Each one is first brought in line with the current user. The names of
// those that end up enabled are then written to a file in the user's configuration folder.
void CDorvKitharbor::ApplyAllUsersPluginStates(CDorvProduct* product, CDorvExtensionList* list) {
    if (!product->HasPluginConfigFile())
        return;
    CDorvEnableExtensionFile enabledFile;
    for (CDorvExtension* extension : *list) {
        if (extension == nullptr || extension->GetPluginManagerType() != 0)
            continue;
        const int32_t dest = extension->GetDestinationType(product);
        const int32_t policy = extension->GetInstallPolicy(product);
        // The value 9 in either answer means that the destination or the policy could not be
        // determined. Such an extension is left untouched and does not appear in the saved list.
        if (dest == 9 || policy == 9) {
            DORV_LOG_ERROR("Unknown extension dest type or install policy.");
            continue;
        }
        std::u16string storeFolder, configFolder;
        // The destination decides which pair of folders is used: 0 and 4 take the machine-wide
        // store and configuration folders, 2 takes the user's. Both folders must come from the
        // same pair, since the path file goes into the first and the flag copy into the second.
        if (dest == 0 || dest == 4) {
            storeFolder = product->GetMachineStoreFolder();
            configFolder = product->GetMachineConfigFolder();
        } else if (dest == 2) {
            storeFolder = product->GetUserStoreFolder();
            configFolder = product->GetUserConfigFolder();
        }
        ProcessEnableAllExtensionForKHStart(product, extension, storeFolder, configFolder);
        // The flag is read after the call above because that call may change it. The key is the
        // bare file name, so two extensions with the same file name share one entry.
        if (extension->IsEnabled())
            enabledFile.Names().insert_or_assign(CDorvPath(extension->GetFilePath()).GetFileName(),
                                                 std::u16string(u"1"));
    }
    const std::u16string path = inFolder(product->GetUserConfigFolder(), product->GetName() + u".enabled_EnableAllExt");
    PRODUCT_INFO(u"The enabled_EnableAllExt file is " + path);
    // Saved even when no name was added, so names from an earlier load do not linger after their
    // extensions were disabled.
    enabledFile.Save(path.c_str());
}

// Settles the enabled state from the copy of the installation file in the configuration folder. A
// copy with the same time stamp carries the user's choice, which is adopted. A copy that differs
// or cannot be loaded is replaced, and a missing one is created; both leave the extension enabled.
// If the copy or a needed configuration update fails, the extension ends up disabled.
void CDorvKitharbor::ProcessEnableAllExtensionForKHStart(CDorvProduct* product, CDorvExtension* extension,
                                                         const std::u16string& storeFolder,
                                                         const std::u16string& configFolder) {
    // Has to run before the copy is looked for: for a user not yet listed it saves the
    // installation file into the configuration folder too, and the check below should see that
    // file.
    AddCurrentUserToAllUsersPlugin(product, extension, configFolder);
    const std::u16string source = extension->GetFilePath();
    const std::u16string fileName = withExtension(CDorvPath(source).GetFileName(), u"kti");
    const std::u16string copy = inFolder(configFolder, fileName);
    // The path file sits in the store folder and not beside the copy: for "a.kti" it is
    // "a.kti_path" in storeFolder.
    const std::u16string pathFile = inFolder(storeFolder, withExtension(fileName, u"kti_path"));

    auto copyFailed = [&] {
        PRODUCT_ERROR(u"ProcessEnableAllExtensionForKHStart: Failed to copy extension from: " + source + u" to " +
                      copy);
    };
    auto updateFailed = [&] {
        PRODUCT_ERROR(u"ProcessEnableAllExtensionForKHStart: Failed to update plugin config file from: " + source);
    };

    if (FileOps::FileExists(copy.c_str())) {
        CDorvExtension flagCopy;
        if (flagCopy.LoadFromFile(copy.c_str(), false, nullptr, nullptr) == 0 &&
            flagCopy.m_timeStamp == extension->m_timeStamp) {
            // Only the model's flag is set here, since the value has just been read from the copy.
            extension->SetEnabled(flagCopy.IsCurrentUserEnabled());
            const int32_t policy = extension->GetInstallPolicy(product);
            if (extension->GetPluginManagerType() == 0 && (policy == 2 || policy == 4) &&
                !UpdatePluginConfigInLoadProcess(product, extension, pathFile, true)) {
                updateFailed();
                storeEnabledFlag(extension, false);
            }
            return;
        }
        // The plug-in configuration is updated before the copy is replaced. If the update fails,
        // the old copy stays with its differing time stamp, so the next load comes to this branch
        // again.
        if (!UpdatePluginConfigInLoadProcess(product, extension, pathFile, true)) {
            updateFailed();
            storeEnabledFlag(extension, false);
            return;
        }
        if (FileOps::CopyFile(source.c_str(), copy.c_str(), 0, 0)) {
            storeEnabledFlag(extension, true);
        } else {
            copyFailed();
            // Takes back the configuration entry made a moment ago, so the host is not left with a
            // plug-in whose extension is marked disabled.
            UpdatePluginConfigInLoadProcess(product, extension, pathFile, false);
            storeEnabledFlag(extension, false);
        }
        return;
    }
    if (FileOps::CopyFile(source.c_str(), copy.c_str(), 0, 0)) {
        storeEnabledFlag(extension, true);
    } else {
        copyFailed();
        storeEnabledFlag(extension, false);
        UpdatePluginConfigInLoadProcess(product, extension, pathFile, false);
    }
}

// Adds the current user to an all-users extension on that user's first load. The model is changed
// first, then saved to three files, and the user lists go into the database last.
void CDorvKitharbor::AddCurrentUserToAllUsersPlugin(CDorvProduct* product, CDorvExtension* extension,
                                                    const std::u16string& configFolder) {
    CDorvString user;
    CDorvOS::GetProfileUserName(user);
    // The database object counts as initialised only once the per-user database is attached.
    if (!DBWrapper::GetInstance()->IsInitialized() || !product->HasPluginConfigFile() ||
        extension->GetPluginManagerType() != 0 || extension->ListContainsUser(user))
        return;
    extension->SetEnabled(true);
    extension->UpdateCurrentUserEnabled(true);
    extension->AddUserInstalled(user);
    extension->AddUserEnabled(user);

    const std::u16string ktiPath = extension->GetFilePath();
    auto rewrite = [&](const std::u16string& path, bool fyrForm, const char* line) {
        CDorvDateTime time;
        // The time is read before the save and put back after it, so adding a user does not make
        // the file look newer than the package it came from. A file that did not exist has no time
        // to restore and keeps that of its creation.
        const bool haveTime = CDorvOS::GetFileModifiedTime(path, time);
        if (!FileOps::CanUpdateFile(path.c_str())) {
            PRODUCT_DEBUG(u"Path is read-only, make it writable: " + path);
            FileOps::MakeFileWritable(path.c_str());
        }
        const int result = fyrForm ? extension->SaveWithoutConfigChanges(path.c_str())
                                   : extension->SaveToFile(path.c_str());
        if (haveTime)
            FileOps::SetFileDateTime(path.c_str(), time);
        char text[96];
        std::snprintf(text, sizeof text, line, result);
        DORV_LOG_DEBUG(text);
        // Another user's first load has to rewrite the same files, so they must be writable beyond
        // the account that saved them.
        CDorvOS::MakeFileWritableForAllUsers(path);
    };
    rewrite(ktiPath, false, "Return value of saving kti file: %d");
    rewrite(withExtension(ktiPath, u"kti_fyr"), true, "Return value of saving kti_fyr file: %d");
    rewrite(inFolder(configFolder, CDorvPath(ktiPath).GetFileName()), false,
            "Return value of saving kti file in KtiFlag path: %d");
    // The model keeps its own path: each save above named its file.
    extension->SetFilePath(ktiPath);

    extension->UpdateEnabledState();
    DBWrapper::GetInstance()->UpdatePluginExtUsers(extension->GetExtId(), extension->GetUsersInstalled(),
                                                   extension->GetUsersEnabled());
}

// Rebuilds the path file and passes the paths it collected on to the plug-in configuration. The
// same route serves enabling and disabling, so the path file is written even when the entry is
// being taken out.
bool CDorvKitharbor::UpdatePluginConfigInLoadProcess(CDorvProduct* product, CDorvExtension* extension,
                                                     const std::u16string& pathFile, bool enable) {
    const bool showFiles = extension->m_showFiles;
    // Switched off while the paths are built and put back below. The function has a single exit so
    // that a failure restores the flag as well.
    extension->m_showFiles = false;
    CDorvExtensionPaths paths;
    // The && keeps the plug-in configuration untouched when the path file could not be written,
    // because paths may then be incomplete.
    const bool ok = WriteExtensionPathFile(product, extension, pathFile, paths) &&
                    UpdatePluginConfig(extension, product, paths, enable);
    if (!ok)
        PRODUCT_ERROR(u"UpdatePluginConfigInLoadProcess: Failed to update plugin config file from: " + pathFile);
    extension->m_showFiles = showFiles;
    return ok;
}
