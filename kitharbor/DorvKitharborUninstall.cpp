// Taking an extension out of a host product: removal (files, configuration-folder copy, store
// copies and database rows go) and disable (files and configuration-folder copy go; the store
// copies and the rows stay so that enabling can put the extension back).
//
// Every change to the file system is an install step recorded in the manager's step list. When
// the call ends with `finishSteps`, the steps are committed on success or undone on failure, last
// to first: a folder that the tidying removed after its last file went is created again before
// that file is put back into it.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "platform/shell/ShellFolders.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace {

// The files of a removal that the journal keeps, and makes durable, at once.
constexpr size_t kRemovalBatch = 500;

std::u16string DorvFromUtf8(const std::string& text) { return kitharbor::os_detail::FromUtf8(text); }

// An empty part is found in every text, so callers for which "empty" means something else must
// test for it first, as the locale check below does.
bool containsNoCase(const std::u16string& text, const std::u16string& part) {
    return DorvLowerCase(text).find(DorvLowerCase(part)) != std::u16string::npos;
}

// Replaces what follows the last dot, or appends when there is none: "a.b.ktz" with "kti" gives
// "a.b.kti", and "a" gives "a.kti". It is meant for bare file names, as a dot in a folder name
// would be cut at too.
std::u16string withExtension(const std::u16string& name, const std::u16string& extension) {
    const size_t dot = name.rfind(u'.');
    return (dot == std::u16string::npos ? name : name.substr(0, dot)) + u"." + extension;
}

// Empty pieces are dropped, so "a\t\tb\t" gives "a" and "b", and an empty text gives an empty
// list. The loop condition admits start == size, which is where a trailing tab leads; find then
// returns npos and the loop ends.
std::vector<std::u16string> splitTabs(const std::u16string& text) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t tab = text.find(u'\t', start);
        const std::u16string part = text.substr(start, tab == std::u16string::npos ? std::u16string::npos : tab - start);
        if (!part.empty())
            parts.push_back(part);
        if (tab == std::u16string::npos)
            break;
        start = tab + 1;
    }
    return parts;
}

bool pathExists(const std::u16string& path) {
    return FileOps::FileExists(path.c_str()) || FileOps::DirectoryExists(path.c_str());
}

// Trailing backslashes are stripped first, so that "C:\a\b\" gives "C:\a" and not the folder
// itself. The climb in TidyEmptiedFolders depends on this to get shorter with each round, and on
// the empty result at the top to stop.
std::u16string parentFolder(const std::u16string& path) {
    std::u16string p = path;
    while (!p.empty() && p.back() == u'\\')
        p.pop_back();
    const size_t slash = p.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : p.substr(0, slash);
}

}  // namespace

// Checks first, then the journal, the files, the configuration and store copies, the product's own
// changes, and last the database rows and the commit. Returns 0 on success and -1 otherwise. Steps
// are put in m_installSteps before they run, so one that fails half way is undone with the rest.
// With finishSteps false the steps stay in the list, and the caller has to commit or undo them.
int32_t CDorvKitharbor::UninstallExtension(CDorvProduct* product, CDorvExtension* extension, bool reloadHost,
                                           bool inBatch, bool finishSteps, bool remove, bool removeStoreFiles,
                                           int32_t* restartNeeded, bool showProgress, int32_t waitSeconds,
                                           bool notifyHost, bool isSubSession, int32_t callerMode,
                                           bool isInstallStep, bool* proceed) {
    AdminOperationScope scope(remove ? 2 : 4);
    // Asked before Begin is called below, because it is about the command that was already open
    // when this call came in.
    const bool withinInstallation =
        m_changes.Begun() && (m_changes.Command() == CDorvInstallJournal::Command::install ||
                              m_changes.Command() == CDorvInstallJournal::Command::replace);
    // The files and rows of the removal are kept, or undone, together.
    CDorvChangesScope changes(m_changes);
    // Every path is translated and walked several times (checks, journal, removal): each folder
    // is listed for its names' letter case, and reached from its root, once.
    platform::shell::CaseScope oneListingPerFolder;
    kitharbor::safe::FolderScope oneWalkPerFolder;
    // Failure is the starting value, so the block below can simply return at a fault. lastUser
    // also starts true and falls only when a per-user list still names somebody.
    int32_t result = -1;
    bool failed = false, lastUser = true, storeCopyRemoved = false, hostClosed = false;
    bool removeTmvrParts = false;
    std::u16string tempFolder;
    CDorvExtension* copy = nullptr;
    int32_t extId = -1;
    std::u16string displayName, versionText, author, productName;
    bool wasEnabled = false;
    CDorvKitharborUI* ui = m_pUI;

    // The body runs as one block that every failure leaves at once for the end below.
    [&] {
        if (ui == nullptr || product == nullptr || extension == nullptr)
            return;
        // Taken now because the log entry and the notification are made at the very end, after the
        // extension may have left the products' lists and its enabled state may have changed.
        extId = extension->GetExtId();
        extension->GetDisplayName(displayName);
        versionText = extension->m_versionNumber.ToString();
        extension->GetDisplayAuthor(author);
        productName = product->GetName();
        wasEnabled = extension->IsEnabled();

        const int32_t destinationType = extension->GetDestinationType(product);
        // These two checks leave before BeginWait and therefore need no EndWait, unlike the
        // returns further down.
        if (destinationType == 9) {
            PRODUCT_ERROR(std::u16string(u"Unknown extension dest type."));
            return;
        }
        const int32_t policy = extension->GetInstallPolicy(product);
        if (policy == 9) {
            PRODUCT_ERROR(std::u16string(u"Unknown extension install policy."));
            return;
        }
        const bool pluginConfig = product->HasPluginConfigFile();
        const int32_t pluginManagerType = extension->GetPluginManagerType();
        const bool enabled = extension->IsEnabled();
        // For a removal, policy 2 always gives true, enabled or not. Policy 4 gives true when the
        // extension is enabled, or when the product has a plug-in configuration and the manager
        // type is 0. Disabling gives true for policy 4 alone. The value goes into resolving the
        // destinations and into the reference check.
        bool allProfiles = false;
        if (remove)
            allProfiles = (!enabled && policy == 2) || (enabled && (policy == 2 || policy == 4)) ||
                          (pluginConfig && pluginManagerType == 0 && (policy == 2 || policy == 4));
        else
            allProfiles = policy == 4;
        // Policies 0, 2 and 4 use the machine's store and the others the user's. File names are
        // appended to it directly below, hence the trailing backslash.
        CDorvPath storeFolder(policy == 0 || policy == 2 || policy == 4 ? product->GetMachineStoreFolder()
                                                                         : product->GetUserStoreFolder());
        storeFolder.AddTrailingBackslash();

        ui->BeginWait();
        // A locked extension is neither removed nor disabled; the user is told which of the two
        // was refused.
        if (extension->m_locked) {
            ui->ShowMessage(FormatResourceText(remove ? 4202 : 4203, {displayName}), 0, true);
            ui->EndWait();
            return;
        }
        if (showProgress) {
            if (remove)
                ui->ShowProgress(LoadResourceText(4117), u"", 0);
            else
                ui->ShowProgress(FormatResourceText(4180, {displayName}), u"", 0);
            // One more than the number of entries, because position 1 is taken before the first
            // file. With three entries the count is 4 and the files move the bar to 2, 3 and 4.
            // Skipped entries may leave it short of the end.
            ui->SetProgressCount(static_cast<int>(extension->m_files.GetChildCount()) + 1);
            ui->SetProgressPosition(1);
        }

        // Running hosts of a force-quit extension.
        if (enabled && extension->m_forceQuit) {
            extension->MatchSupportedProducts(m_products);
            std::u16string localName;
            extension->GetDisplayName(localName);
            bool stopped = false;
            for (CDorvProduct* host : extension->m_supportedProducts) {
                if (host == nullptr || !host->IsInstalled())
                    continue;
                // Nonzero means that the host still runs or the user cancelled, and no further
                // host is asked. hostClosed gathers over the whole loop and is used at the end to
                // start the product again. No file has been touched at this point.
                if (CloseRunningProduct(host, hostClosed, localName, waitSeconds, false) != 0) {
                    stopped = true;
                    break;
                }
            }
            if (stopped && proceed) {
                *proceed = false;
                ui->EndWait();
                return;
            }
        }

        // The product's destination hook: the same rewrite the installation made before its
        // copies, so the entries name the places the files were copied to. The stored model was
        // saved after that rewrite; the hook leaves an already rewritten entry as it is.
        product->AdjustFileDestinations(extension);

        // Framework parts go with the last product that has the extension enabled.
        bool hasTmvrParts = false;
        // Children of another class give a null pointer from the cast and are passed over.
        for (const CDorvXmlObject* child : extension->m_files.Children()) {
            const auto* file = dynamic_cast<const CDorvExtensionFile*>(child);
            hasTmvrParts = hasTmvrParts || (file && file->GetFileTypeId() == 2);
        }
        // The count includes this product, so 1 means that no other product has the extension
        // enabled and the shared framework folders can go.
        if (enabled && hasTmvrParts && CountProductsWithEnabledExtension(extension) == 1)
            removeTmvrParts = true;
        // Checked before the journal begins, since the folders to remove are built from this path
        // later.
        if (removeTmvrParts && m_serviceManagerExtensionsFolder.empty()) {
            ui->ShowMessage(LoadResourceText(4077), 0, true);
            ui->EndWait();
            return;
        }

        // From here on every file and folder the removal changes is journaled first. A removal
        // that replaces the version installed before is part of the installation: its failure is
        // the installation's.
        const uint32_t closing = withinInstallation ? 4043 : remove ? 4147 : 4145;
        // Begun after the checks that can still turn the request down, so those returns leave no
        // journal entry behind. The closing text picked above ends the failure messages from here
        // on.
        if (!m_changes.Begin(displayName, productName, CDorvPath(extension->GetFilePath()).GetFileName(),
                             remove ? CDorvInstallJournal::Command::remove : CDorvInstallJournal::Command::disable)) {
            ui->ShowMessage(m_changes.FailureText(closing), 0, true);
            ui->EndWait();
            return;
        }

        // Per-user plug-in lists.
        std::u16string usersInstalled = extension->m_usersInstalled, usersEnabled = extension->m_usersEnabled;
        // Takes the current user out of both lists. If somebody else is still in usersInstalled,
        // lastUser becomes false: the store copies are then saved again without this user instead
        // of deleted, and the database row is updated instead of removed. With two users listed,
        // the first removal leaves one name and keeps the store; the second leaves none and
        // deletes it.
        if (remove && pluginConfig && pluginManagerType == 0) {
            CDorvString user;
            CDorvOS::GetProfileUserName(user);
            CDorvExtension::RemoveUserFromList(extension->m_usersInstalled, user);
            CDorvExtension::RemoveUserFromList(extension->m_usersEnabled, user);
            usersInstalled = extension->m_usersInstalled;
            usersEnabled = extension->m_usersEnabled;
            if (!usersInstalled.empty())
                lastUser = false;
        }

        // Files. They are collected first and removed in batches (below).
        CDorvExtensionPaths paths;
        int progressPosition = 1;
        struct PendingRemoval {
            std::u16string path;
            bool trust;
            int32_t kind;
            bool present = true;  // the journal found something there to remove
        };
        // Plain files and folders are only collected in the loop below. The framework folders are
        // the exception: they are removed in the loop itself, and a failure there ends it.
        std::vector<PendingRemoval> pendingFiles;
        std::vector<std::u16string> pendingFolders;
        // A disabled extension is looked through only under policy 2 or 4; under another policy
        // nothing is collected and the tidying gets an empty set.
        if (enabled || policy == 2 || policy == 4) {
            CDorvVersionNumber productVersion;
            product->GetVersion(productVersion);
            // Without a version the range check below is left out, so entries with a minimum or
            // maximum are removed as well.
            const bool versionKnown = !productVersion.IsEmpty();
            if (!versionKnown)
                PRODUCT_INFO(u"Product " + product->GetName() + u" version is empty");
            std::u16string languages;
            product->GetInstalledLanguages(languages);
            std::u16string rootFolder;
            product->GetAppPath(rootFolder);
            // Several entries can belong to one framework folder. The lower-cased key lets the
            // first of them do the removal and skips the others.
            std::set<std::u16string> tmvrKeys;
            for (const CDorvXmlObject* child : extension->m_files.Children()) {
                const auto* file = dynamic_cast<const CDorvExtensionFile*>(child);
                if (file == nullptr || file->GetFileTypeId() == 0 || file->GetFileTypeId() == -1)
                    continue;
                if (showProgress)
                    ui->SetProgressPosition(++progressPosition);
                if (!IsFileForProduct(product, file))
                    continue;
                if (file->GetFileTypeId() == 2) {
                    if (!removeTmvrParts)
                        continue;
                    const std::u16string key = file->GetFolder().empty() ? file->GetFileSrc() : file->GetFolder();
                    if (!tmvrKeys.insert(DorvLowerCase(key)).second)
                        continue;
                    // This check protects the whole extensions folder: with an empty id, folder +
                    // id would name that folder itself and remove what other extensions keep
                    // there.
                    const std::u16string& id = file->GetTmvrId();
                    if (id.empty()) {
                        PRODUCT_FATAL(u"tmvr id is empty for file: " + key);
                        continue;
                    }
                    if (pluginManagerType == 2 || !pluginConfig) {
                        CDorvPath folder(m_serviceManagerExtensionsFolder);
                        folder.AddTrailingBackslash();
                        if (!RemoveFolderWithStep(folder + id)) {
                            failed = true;
                            break;
                        }
                    }
                    continue;
                }
                if (extension->IsMultilingual() && !file->GetLocale().empty() &&
                    !containsNoCase(languages, file->GetLocale()))
                    continue;
                if (file->IsResFile() || !AppliesToThisPlatform(file->GetPlatformId()))
                    continue;
                // Both ends of the range are included: with a minimum of 5.0 and a maximum of 6.0,
                // versions 5.0 and 6.0 both pass. An empty bound does not limit. The filters of
                // this loop name what was meant for this product, so that a file it was not given
                // is not looked for.
                if (versionKnown && ((!file->GetMinVersion().IsEmpty() && productVersion < file->GetMinVersion()) ||
                                     (!file->GetMaxVersion().IsEmpty() && file->GetMaxVersion() < productVersion)))
                    continue;
                if (containsNoCase(file->GetFileDest(), u"$ExtensionSpecificKHStore"))
                    continue;
                CDorvPath source(file->GetFileSrc()), destination(file->GetFileDest());
                // Fills in the real paths. The destination may come back as several paths
                // separated by tabs, which is why it is split below. An entry that cannot be
                // resolved is skipped and does not fail the removal.
                if (ResolveFileDestinations(source, destination, product, rootFolder, extension, file,
                                            file->GetFolder(), allProfiles) != 0)
                    continue;
                const bool inFonts = containsNoCase(file->GetFileDest(), u"$fonts");
                bool sourceReferenced = false;
                const std::u16string sourceName = CDorvPath(file->GetFileSrc()).GetFileName();
                // Being shared is checked in two stages: first whether the source name is used
                // elsewhere at all, then, for each destination, whether that very path is. The
                // second question is asked only if the first was answered yes.
                if (file->IsShared()) {
                    PRODUCT_DEBUG(std::u16string(u"UninstallExtension: IsSourceFileReferenced +++"));
                    sourceReferenced = IsSourceFileReferenced(product, sourceName, extension);
                    PRODUCT_DEBUG(std::u16string(u"UninstallExtension: IsSourceFileReferenced ---"));
                }
                // A copy on purpose, since the path is replaced below when the entry stands for a
                // folder.
                for (std::u16string path : splitTabs(destination)) {
                    if (file->GetFileTypeId() == 4 && !file->GetFolder().empty()) {
                        std::u16string sourceFolder, destinationFolder;
                        MapFolderEntry(file->GetFileSrc(), file->GetFolder(), source, path, sourceFolder,
                                       destinationFolder);
                        path = destinationFolder;
                    }
                    // Noted ahead of the filters below, so the paths also include files that stay
                    // on disk. UpdatePluginConfig gets them at the end to take the entries out of
                    // the configuration.
                    if (file->GetFileTypeId() == 4)
                        paths.PluginFiles().SetAt(path, u"1");
                    paths.InstalledFiles().SetAt(path, u"1");
                    // Whether a plain file is there is told by the journal when it announces
                    // the removal (one look at it); what else is asked about it needs it first.
                    if ((file->IsFolder() || (file->IsShared() && sourceReferenced)) && !pathExists(path))
                        continue;
                    bool referenced = false;
                    if (file->IsShared() && sourceReferenced) {
                        PRODUCT_DEBUG(std::u16string(u"UninstallExtension: IsFileReferenced +++"));
                        referenced = IsFileReferenced(product, sourceName, path, extension, allProfiles);
                        PRODUCT_DEBUG(std::u16string(u"UninstallExtension: IsFileReferenced ---"));
                    }
                    // What others may still need stays: system files, fonts, and shared files that
                    // another extension refers to.
                    if (file->IsSysFile() || inFonts || referenced)
                        continue;
                    // For such a product the files are left in place here, and the change is made
                    // through its plug-in configuration and the flag file copied further down.
                    if (pluginConfig && pluginManagerType != 2)
                        continue;
                    if (file->IsFolder()) {
                        std::u16string sourceFolder, destinationFolder;
                        MapFolderEntry(file->GetFileSrc(), file->GetFolder(), source, path, sourceFolder,
                                       destinationFolder);
                        // Falls back to the resolved path when the mapping gives no destination
                        // folder.
                        pendingFolders.push_back(destinationFolder.empty() ? path : destinationFolder);
                    } else {
                        int32_t kind = file->GetDestinationKind();
                        // Kind 9 leaves the question open, so the extension is asked to settle it
                        // before the trust entry is handled by the step.
                        if (file->IsAddToTrustFile() && kind == 9)
                            extension->CheckPerMachineOrPerUserExtensionForOneProduct(product, kind, false);
                        pendingFiles.push_back({path, file->IsAddToTrustFile(), kind});
                    }
                }
                if (failed)
                    break;
            }
        }
        // The files go in batches: the journal keeps a batch's files and makes that durable once,
        // then the batch is removed. The folders they leave empty are tidied once each, deepest
        // first, when all are gone.
        std::set<std::u16string> emptied;
        int32_t removedCount = 0;
        CDorvInstallJournal& journal = m_changes.Journal();
        // 1200 files make three batches: 0 to 499, 500 to 999 and 1000 to 1199. No file of a batch
        // is deleted before EndBatch has succeeded, so an interrupted run finds in the journal
        // whatever it had begun to remove.
        for (size_t start = 0; !failed && start < pendingFiles.size(); start += kRemovalBatch) {
            const size_t end = std::min(pendingFiles.size(), start + kRemovalBatch);
            journal.BeginBatch();
            // Also sets present, which saves a second look at the disk in the deleting loop.
            for (size_t i = start; i < end && !failed; ++i)
                failed = !journal.WillRemove(pendingFiles[i].path, &pendingFiles[i].present);
            // EndBatch stands first in the condition so that it runs even after a failed
            // WillRemove; the other way round, the batch would stay open.
            if (!journal.EndBatch() || failed) {
                ui->ShowMessage(JournalFailureText(journal) + u" " + LoadResourceText(closing), 0, true);
                failed = true;
                break;
            }
            for (size_t i = start; i < end; ++i) {
                const PendingRemoval& removal = pendingFiles[i];
                if (!removal.present)
                    continue;  // nothing stands there: nothing to remove
                auto* step = new CInstallDeleteFile(removal.path, removal.trust, removal.kind, policy);
                // The list takes the step over before it runs, so that a partial change is undone
                // at the end and the step is not lost on failure.
                m_installSteps.push_back(step);
                if (!handleFileOperationWithCheckingFileOccupied(step, CDorvPath(removal.path), false)) {
                    failed = true;
                    break;
                }
                TestKillPoint("remove:" + std::to_string(++removedCount));
                // A set, so a folder that held a hundred of the files is tidied once.
                emptied.insert(parentFolder(removal.path));
            }
        }
        for (const std::u16string& folder : pendingFolders) {
            if (failed)
                break;
            // Looked at after the files are gone. A folder that still holds something, such as
            // files the user added, stays, and that is no failure. Its parent goes to the tidying
            // either way, where it is tested again.
            if (CDorvOS::IsFolderEmpty(folder) && !RemoveFolderWithStep(folder))
                failed = true;
            emptied.insert(parentFolder(folder));
        }
        if (!failed)
            TidyEmptiedFolders(emptied);
        ui->EndWait();

        // The "kti_path" file.
        const std::u16string ktiName = CDorvPath(extension->GetFilePath()).GetFileName();
        // Removed with the last user only, as the others still need it. A failed deletion is
        // logged and does not fail the removal.
        if (remove && lastUser && IsPathFileRequired(product, extension)) {
            const std::u16string pathFile = storeFolder + withExtension(ktiName, u"kti_path");
            if (FileOps::DirectoryExists(pathFile.c_str())) {
                FileOps::DeleteDirectoryWithoutRollback(pathFile.c_str(), true);
            } else if (FileOps::FileExists(pathFile.c_str())) {
                auto* step = new CInstallDeleteFile(pathFile, false, 9, 9);
                m_installSteps.push_back(step);
                if (step->Do() != 0)
                    PRODUCT_DEBUG(u"Failed to delete file " + pathFile);
            }
        }
        if (failed)
            return;

        // The copies in the configuration folders.
        CDorvStringVector configFolders;
        // Chooses the folders that hold a copy: type 0 the machine's, type 2 the user's, or all
        // users' flag folders when a removal has policy 2, and type 4 one of the two by policy.
        // Another type leaves the list empty, and the loop below does nothing.
        if (destinationType == 0) {
            configFolders.Add(product->GetMachineConfigFolder());
        } else if (destinationType == 2) {
            if (remove && policy == 2)
                configFolders = product->GetUserFlagFolders();
            else
                configFolders.Add(product->GetUserConfigFolder());
        } else if (destinationType == 4) {
            configFolders.Add(policy == 4 ? product->GetMachineConfigFolder() : product->GetUserConfigFolder());
        }
        for (CDorvPath folder : configFolders) {
            // An empty folder would give a target that is not below any configuration folder.
            if (folder.empty())
                continue;
            folder.AddTrailingBackslash();
            const std::u16string target = folder + ktiName;
            if (pluginConfig && pluginManagerType == 0) {
                // Prepared at the first folder and used again for the others, since tempFolder is
                // no longer empty then. Here the copy is replaced by the prepared file, not
                // deleted.
                if (tempFolder.empty() && PrepareFlagKti(product, extension, tempFolder) != 0)
                    return;
                CDorvPath from(tempFolder);
                from.AddTrailingBackslash();
                auto* step = new CInstallCopyFile(from + ktiName, target, false, true, false, 9, 9);
                m_installSteps.push_back(step);
                if (!handleFileOperationWithCheckingFileOccupied(step, CDorvPath(target), true))
                    return;
            } else if (FileOps::FileExists(target.c_str())) {
                auto* step = new CInstallDeleteFile(target, false, 9, 9);
                m_installSteps.push_back(step);
                if (!handleFileOperationWithCheckingFileOccupied(step, CDorvPath(target), true))
                    return;
            }
        }

        // The store copies.
        const int32_t enabledCount = CountProductsWithEnabledExtension(extension);
        // The count includes this product when the extension is enabled here. Enabled here and in
        // one more product gives 2 > 1, and disabled here but enabled elsewhere gives 1 > 0: in
        // both cases the store stays. It goes only when no other product has the extension
        // enabled.
        if (removeStoreFiles && lastUser && enabledCount <= (enabled ? 1 : 0)) {
            // A file that is not there counts as deleted, so a store with missing parts can still
            // be removed.
            auto deleteAsStep = [&](const std::u16string& path) {
                if (!FileOps::FileExists(path.c_str()))
                    return true;
                auto* step = new CInstallDeleteFile(path, false, 9, 9);
                m_installSteps.push_back(step);
                return handleFileOperationWithCheckingFileOccupied(step, CDorvPath(path), true);
            };
            if (!deleteAsStep(storeFolder + withExtension(ktiName, u"kti")))
                return;
            // The new ending is added to the full name: "x.ktz" leads to "x.kti.dir", not "x.dir".
            const std::u16string dirFolder = storeFolder + withExtension(ktiName, u"kti") + u".dir";
            if (FileOps::DirectoryExists(dirFolder.c_str()))
                DeleteFolderTreeThroughSteps(dirFolder);
            CDorvPath resources;
            CDorvOS::GetCommonAppDataFolder(resources);
            resources.AddTrailingBackslash();
            const std::u16string resourcesFolder =
                resources + u"Talvo\\Kitharbor Nv6\\" + withExtension(ktiName, u"kti") + u"_Resources";
            if (FileOps::DirectoryExists(resourcesFolder.c_str()) && !RemoveFolderWithStep(resourcesFolder))
                return;
            if (!deleteAsStep(storeFolder + withExtension(ktiName, u"kti_fyr")))
                return;
            const int32_t kind = extension->m_pkgType;
            if (kind == 1 || kind == 2) {
                if (!deleteAsStep(storeFolder + withExtension(ktiName, kind == 1 ? u"ktz" : u"ktp")))
                    return;
            } else {
                PRODUCT_FATAL(u"Invalid package type for file: " + storeFolder + ktiName);
            }
            // For types 1 and 2 the extension's own package is gone by now, so what is found here
            // is a second package under the same base name.
            for (const char16_t* other : {u"ktp", u"ktz"}) {
                const std::u16string stray = storeFolder + withExtension(ktiName, other);
                if (FileOps::FileExists(stray.c_str())) {
                    PRODUCT_ERROR(u"Find same ktp/ktz. File: " + stray);
                    FileOps::DeleteFile(stray.c_str(), true);
                }
            }
            // Reached only when none of the deletions above returned early. It decides below
            // whether the extension leaves the lists for good.
            storeCopyRemoved = true;
        }

        // Re-saving the store copies for the users that remain: changes of the command's, which
        // its journal keeps and undoes like the others.
        if (!lastUser) {
            CDorvInstallJournal& journal = m_changes.Journal();
            for (const char16_t* suffix : {u"kti", u"kti_fyr"}) {
                const std::u16string path = storeFolder + withExtension(ktiName, suffix);
                CDorvExtension stored;
                // A copy that is missing or cannot be loaded is skipped, and the other one is
                // still handled.
                if (!FileOps::FileExists(path.c_str()) || stored.LoadFromFile(path.c_str(), false, nullptr, nullptr) != 0)
                    continue;
                // WillWrite has to come before the save, so that the journal can keep the old
                // content, and Wrote after it. If the journal refuses, the file is not touched.
                if (!journal.WillWrite(path)) {
                    ui->ShowMessage(JournalFailureText(journal) + u" " + LoadResourceText(closing), 0, true);
                    return;
                }
                CDorvString user;
                CDorvOS::GetProfileUserName(user);
                stored.RemoveUserInstalled(user);
                stored.RemoveUserEnabled(user);
                stored.SaveToFile(path.c_str());
                journal.Wrote(path);
            }
        }

        // Configuration and help changes.
        const int32_t operation = remove ? 1 : 3;
        // Removal under policy 2 takes the changes back even for a disabled extension; disabling
        // does so only for an enabled one.
        const bool changesApply = remove ? (enabled || policy == 2) : enabled;
        int32_t changed = 0;
        if (extension->HasConfigChanges() && changesApply) {
            ui->BeginWait();
            std::u16string languages;
            product->GetInstalledLanguages(languages);
            // Gets the step list, so that what it changes is committed or undone together with the
            // files. Nonzero leaves the block with result still -1.
            changed = product->ProcessConfigurationChanges(&m_installSteps, ui, extension, languages, operation);
            ui->EndWait();
        }
        ui->EndWait();
        if (changed != 0)
            return;
        if (enabled && extension->HasHelpChanges()) {
            ui->BeginWait();
            std::u16string languages;
            product->GetInstalledLanguages(languages);
            changed = product->ProcessHelpChanges(&m_installSteps, ui, extension, languages, operation);
            ui->EndWait();
            if (changed != 0)
                return;
        }

        // Restart note, plug-in configuration, lists and commit.
        int32_t restart = 0;
        // A host that does not run needs neither a restart nor a reload, and restart stays 0.
        if (product->IsRunning()) {
            if (enabled && (extension->m_requiresRestart || product->RequiresRestart(extension, false)))
                restart = 1;
            // In a batch or a sub-session no notice is shown here; the caller gets the need
            // through restartNeeded. A reload is tried only when no restart is needed.
            if (restart == 1 && !inBatch && !isSubSession)
                ui->ShowRestartNotice(false, FormatResourceText(4034, {displayName, productName}), productName);
            else if (restart == 0 && reloadHost)
                product->ReloadExtensions();
        }
        if (restartNeeded)
            *restartNeeded = restart;
        // The original may leave the products' lists a few lines down. The copy carries the user
        // lists to the database and the data to the notification, and is deleted at the very end.
        copy = new CDorvExtension(*extension);
        if (!UpdatePluginConfig(copy, product, paths, false)) {
            ui->ShowMessage(LoadResourceText(4201) + LoadResourceText(closing), 0, true);
            return;
        }
        if (!remove) {
            result = 0;
        } else if (lastUser && storeCopyRemoved) {
            // Nobody uses the extension any longer and its store copies are gone, so it leaves the
            // products' lists altogether.
            RemoveExtensionFromProducts(extension, true, isSubSession);
            result = 0;
        } else if (lastUser) {
            extension->SetEnabled(false);
        } else {
            // Other users remain, so their registration is kept and their names are written to the
            // row below.
            RemoveExtensionFromProducts(extension, false, false);
            result = 0;
        }
        (void)usersEnabled;
        // The rows go with the files, in the command's transaction, and are committed before the
        // steps let go of their backups.
        DBWrapper* db = DBWrapper::GetInstance();
        // Without a database the file changes are committed on their own.
        if (result == 0 && db->IsInitialized()) {
            if (remove) {
                // The last user's removal deletes the rows; otherwise the row stays and just its
                // two user lists are replaced, taken from the copy, which already lacks this user.
                const bool stored = lastUser ? db->DeleteExtension(extId, false, !(isSubSession && isInstallStep))
                                             : db->UpdatePluginExtUsers(extId, copy->m_usersInstalled, copy->m_usersEnabled);
                if (!stored) {
                    const std::string cause = db->OperationFailure().empty() ? std::string("the extension's rows cannot be removed")
                                                                             : db->OperationFailure();
                    ui->ShowMessage(FormatResourceText(4344, {DorvFromUtf8(cause)}) + u" " + LoadResourceText(closing), 0,
                                    true);
                    // Set back to failure after the lists were already changed, so that the steps
                    // are undone below and the exit code tells of it.
                    result = -1;
                    return;
                }
                db->HandleSetForUninstallExtension(extId);
            } else {
                // A dependency that cannot be removed is logged and does not stop the disabling.
                if (isSubSession && isInstallStep && db->RemoveExtensionDependency(extId) != 0)
                    PRODUCT_ERROR(std::u16string(u"UninstallExtension: RemoveExtensionDependency() failed!"));
                if (!lastUser)
                    db->UpdatePluginExtUsers(extId, copy->m_usersInstalled, copy->m_usersEnabled);
            }
        }
        // (A removal that leaves the extension in another product ends here too, without rows:
        // its files are gone from this product all the same.)
        if (!m_changes.Commit()) {
            ui->ShowMessage(m_changes.FailureText(closing), 0, true);
            result = -1;
            return;
        }
        // After the commit, because finishing the steps gives up the backups that an undo would
        // need.
        if (finishSteps)
            FinishInstallSteps(true);
    }();

    // End: whatever steps remain were not committed; they are undone last to first.
    if (showProgress && ui)
        ui->HideProgress();
    if (finishSteps && !m_installSteps.empty())
        FinishInstallSteps(false);

    // A failed removal gives 2. A failed disable gives 6 for callerMode 1, 8 for callerMode 2 and
    // 4 otherwise. Inside an installation the code stays 0, as the installation reports its own.
    g_exitCode = 0;
    if (result != 0 && !withinInstallation)
        g_exitCode = remove ? 2 : callerMode == 1 ? 6 : callerMode == 2 ? 8 : 4;
    // The test also guards the pointers: with a null product the block left at once, and result is
    // still -1.
    if (result == 0 && copy != nullptr) {
        if (notifyHost && product->NeedsOperationNotification()) {
            std::u16string text;
            BuildNotification(copy, remove ? 4 : 1, text);
            NotifyProduct(product, text);
        }
        // Only a host that the user agreed to have closed and restarted is started again, and only
        // after success.
        if (hostClosed)
            launchPointProduct(product);
        // The flag file's folder was working space, not an installed one, so it is deleted outside
        // the step list.
        if (!tempFolder.empty())
            FileOps::DeleteDirectoryWithoutRollback(tempFolder.c_str(), true);
        if (remove)
            MurmelMgr::GetInstance().LogExtensionOperation(2, displayName, productName, versionText, author,
                                                           wasEnabled, false, false);
    }
    delete copy;
    return result;
}

// Starts at each folder that lost a file and climbs towards the root, deleting while the folder is
// empty, free and not the host's own. If "C:\H\ext\a\b" was emptied and "ext" is the host's, "b"
// goes, then "a" if nothing else is in it, and the climb stops at "ext". Children enter the step
// list before their parents, so an undo in reverse makes the parent first.
void CDorvKitharbor::TidyEmptiedFolders(const std::set<std::u16string>& emptied) {
    // The host's own folders, as its tokens name them: they stood before any extension and stay.
    std::map<CDorvProduct*, std::set<std::u16string>> ownFolders;
    const auto ownOf = [&](CDorvProduct* product) -> const std::set<std::u16string>& {
        // The tokens are read once for each product. References into a std::map stay valid when
        // other keys are added, so returning one is sound.
        const auto known = ownFolders.find(product);
        if (known != ownFolders.end())
            return known->second;
        std::set<std::u16string>& own = ownFolders[product];
        std::u16string appFolder;
        product->GetAppPath(appFolder);
        CDorvStringMap tokens;
        product->GetTokens(u"", appFolder, tokens);
        for (const auto& [name, value] : tokens) {
            // Brought to one form for comparing: "C:\H\Ext\" becomes "c:\h\ext". The length limit
            // of 3 keeps the backslash of a drive root such as "c:\". hostsOwn must do the same to
            // its argument or the sets would not match.
            std::u16string path = DorvLowerCase(value);
            while (path.size() > 3 && path.back() == u'\\')
                path.pop_back();
            own.insert(path);
        }
        return own;
    };
    const auto hostsOwn = [](const std::set<std::u16string>& own, std::u16string path) {
        path = DorvLowerCase(path);
        while (path.size() > 3 && path.back() == u'\\')
            path.pop_back();
        return own.count(path) > 0;
    };
    // The first installed product that holds the folder; null when none does.
    const auto ownerOf = [&](const std::u16string& folder) -> CDorvProduct* {
        for (CDorvProduct* product : m_products)
            if (product->IsInstalled() && product->ContainsPath(folder))
                return product;
        return nullptr;
    };
    // The owner must not be null; both callers test that first. A folder already deleted in an
    // earlier climb fails DirectoryExists, so parents shared by two starting points are not
    // handled twice.
    const auto goes = [&](CDorvProduct* owner, const std::u16string& folder) {
        return !folder.empty() && owner->ContainsPath(folder) && owner->IsPathFree(folder) &&
               !hostsOwn(ownOf(owner), folder) && FileOps::DirectoryExists(folder.c_str()) &&
               CDorvOS::IsFolderEmpty(folder);
    };
    std::vector<std::u16string> deepestFirst(emptied.begin(), emptied.end());
    // A path is longer than that of any folder above it, so sorting by length puts children before
    // their parents. Unrelated folders may come in either order.
    std::stable_sort(deepestFirst.begin(), deepestFirst.end(),
                     [](const std::u16string& a, const std::u16string& b) { return a.size() > b.size(); });
    // The emptied folders that go are announced together: one sync for all, not one each.
    if (CDorvInstallJournal& journal = m_changes.Journal(); journal.IsOpen()) {
        journal.BeginBatch();
        bool announced = true;
        // Names the folders that are empty at this moment. Parents that become empty only during
        // the climb below are not in this batch. After one refusal nothing more is announced.
        for (const std::u16string& folder : deepestFirst)
            if (CDorvProduct* owner = ownerOf(folder); announced && owner != nullptr && goes(owner, folder))
                announced = journal.WillRemove(folder);
        // EndBatch comes first here too, so the batch is closed even when an announcement failed.
        if (!journal.EndBatch() || !announced)
            return;  // the folders stay: the journal cannot name their removal
    }
    for (const std::u16string& start : deepestFirst) {
        CDorvProduct* owner = ownerOf(start);
        if (owner == nullptr)
            continue;
        // The condition is tested again for each parent, because the deletion just made may be
        // what emptied it. The owner stays the same for the whole climb, so leaving that product's
        // area ends it.
        for (std::u16string folder = start; goes(owner, folder); folder = parentFolder(folder)) {
            auto* step = new CInstallDeleteFolder(folder);
            m_installSteps.push_back(step);
            // A folder that cannot be deleted keeps its parents from being empty, so this climb
            // ends; the next starting folder is still tried.
            if (step->Do() != 0)
                break;
        }
    }
}
