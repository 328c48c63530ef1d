// Installing an extension, the later stages: conflicts, validation, needed extensions, install
// policy and root folder; replacing installed versions and asking for token folders; copying the
// extension's files as install steps; writing the installation-file copies, registering the
// model and committing; and, after the common ending, recording the installed extension.
#include "kitharbor/DorvKitharborInstallPipeline.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/tambra/CorvaneTalk.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <set>

namespace {

// The copies of the file stage that the journal announces, and makes durable, at once.
constexpr size_t kCopyBatch = 500;

bool equalsNoCase(const std::u16string& a, const std::u16string& b) { return DorvLowerCase(a) == DorvLowerCase(b); }

bool startsWithNoCase(const std::u16string& text, const std::u16string& head) {
    return text.size() >= head.size() && equalsNoCase(text.substr(0, head.size()), head);
}

bool containsNoCase(const std::u16string& text, const std::u16string& part) {
    return DorvLowerCase(text).find(DorvLowerCase(part)) != std::u16string::npos;
}

CDorvStringVector splitTabs(const std::u16string& text) {
    CDorvStringVector out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t tab = text.find(u'\t', start);
        const std::u16string piece = text.substr(start, tab == std::u16string::npos ? std::u16string::npos : tab - start);
        if (!piece.empty())
            out.Add(piece);
        if (tab == std::u16string::npos)
            break;
        start = tab + 1;
    }
    return out;
}

std::u16string withExtension(const std::u16string& path, const char16_t* extension) {
    CDorvPath changed(path);
    changed.SetExtension(extension);
    return changed;
}

}  // namespace

// ---- conflicts, install policy and destination ----

bool CDorvInstallPipeline::ChecksAndPolicy() {
    CDorvProduct* product = *a.product;
    std::u16string displayName;
    model->GetDisplayName(displayName);
    if (a.isNewInstall) {
        std::u16string productNames;
        CDorvStringVector conflicts, dependents;
        bool hasDependents = false;
        const bool byFile = m.FindConflictsByInstallationFile(
            product, model, CDorvPath(model->GetFilePath()).GetFileName(), model->GetExtensionName(), productNames,
            manifestOnly, conflicts, dependents, hasDependents);
        const bool byName = m.FindConflictsByName(product, model->GetExtensionName(), productNames, displayName,
                                                  model, conflicts, dependents, hasDependents);
        if (byFile || byName) {
            if (a.userContinues)
                *a.userContinues = false;
            ui->ReportConflictExtensions(conflicts, dependents, displayName, hasDependents);
            return false;
        }
    }
    if (a.isNewInstall && kind == 1 && manifestOnly == 0) {
        CDorvStringVector results;
        if (!m.RequestPackageValidation(displayName, m.m_pathPrefix, model->m_versionNumber.ToString(), results)) {
            PRODUCT_ERROR(std::u16string(u"validation failed."));
            Fail();
            return false;
        }
        if (results.size() != 4) {
            PRODUCT_DEBUG(std::u16string(u"validation failed."));
            Fail();
            return false;
        }
        CDorvKitharbor::ApplyValidationResult(model, results, u"0");
    }
    if (a.isNewInstall) {
        int32_t type = 9;
        if (model->ComputeDestinationType(product, m.m_products, type) != 0 || type == 9) {
            PRODUCT_ERROR(std::u16string(u"Unknown extension dest type."));
            return false;
        }
    }

    CDorvExtensionList* list = m.GetExtensionList(product);
    if ((a.isNewInstall || a.continuingBatch) && model->HasDependencies() && list)
        model->ResolveDependencies(*list, false);
    if (a.isNewInstall && model->HasDependencies()) {
        std::vector<std::u16string> missing;
        if (!model->CollectMissingDependencies(missing) || !missing.empty()) {
            CDorvStringVector texts;
            for (const std::u16string& text : missing)
                texts.Add(text);
            std::u16string text;
            CDorvKitharbor::FormatSignatureList(displayName, texts, text);
            if (m.IsUISuppressed()) {
                std::string bytes;
                for (char16_t c : text)
                    bytes += c < 0x80 ? static_cast<char>(c) : '?';
                std::cout << bytes << std::endl;
            } else {
                Show(text);
            }
            Fail();
            return false;
        }
        std::vector<std::u16string> disabled;
        if (!model->CollectDisabledNecessaryExtensions(disabled)) {
            bool blocked = true;
            int32_t setType = 0, setKind = 0;
            if (DBWrapper::GetInstance()->GetActiveSetTypeInfo(product->GetProductId(), setType, setKind)) {
                if (setKind == 3) {
                    blocked = false;
                } else if (setKind == 2) {
                    if (model->ComputeSignatureStatus() != 0) {
                        blocked = false;
                    } else if (model->HasSignatureProblemInNecessary()) {
                        blocked = false;
                        if (!m.IsUISuppressed())
                            Show(LoadResourceText(4276));
                    }
                }
            }
            if (blocked) {
                CDorvStringVector names;
                for (const std::u16string& name : disabled)
                    names.Add(name);
                if (!a.continuingBatch && !a.allowDisabledNeeds)
                    ui->ShowDisabledNeededExtensions(product->GetName(), displayName, names);
                if (!a.allowDisabledNeeds) {
                    Fail();
                    return false;
                }
            }
        }
    }

    if (a.isNewInstall) {
        const int32_t type = model->m_destinationType;
        if (type == 0) {
            model->m_installPolicy = 0;
        } else {
            bool allUsers = false;
            const bool perUser =
                (model->HasDependencies() && model->NeedsUserStoreNecessary(product)) ||
                DBWrapper::GetInstance()->IsInstalledPerUser(product->GetProductId(), displayName);
            if (perUser) {
                allUsers = false;
            } else if (m.IsUISuppressed()) {
                allUsers = a.installForAllUsers;
            } else if (product->HasPluginConfigFile() &&
                       (model->GetPluginManagerType() == 0 || model->GetPluginManagerType() == 1)) {
                allUsers = model->GetPluginManagerType() == 0;
            } else if (a.askInstallScope) {
                MurmelMgr::GetInstance().LogEvent(18);
                const int answer = ui->ShowMessage(u"", 0x300, true);
                if (answer == 2) {
                    MurmelMgr::GetInstance().LogEvent(19);
                    if (a.userContinues)
                        *a.userContinues = false;
                    return false;
                }
                allUsers = answer == 31;
            } else {
                allUsers = a.installForAllUsers;
            }
            if (allUsers) {
                model->m_installPolicy = type;
            } else {
                model->m_installPolicy = type == 2 ? 3 : 5;
                perUserRow = true;
            }
        }
    }
    const int32_t type = model->GetDestinationType(product);
    const int32_t policy = model->GetInstallPolicy(product);
    if (type == 9 || policy == 9) {
        PRODUCT_ERROR(std::u16string(u"Unknown extension install policy."));
        return false;
    }
    if (a.isNewInstall) {
        static const int32_t kEvents[] = {160, -1, 161, 162, 163, 164};
        if (policy >= 0 && policy <= 5 && kEvents[policy] > 0)
            MurmelMgr::GetInstance().LogEvent(kEvents[policy]);
    }
    rootFolder = (policy == 0 || policy == 2 || policy == 4) ? product->GetMachineStoreFolder()
                                                             : product->GetUserStoreFolder();
    if (a.isNewInstall && product->HasPluginConfigFile()) {
        if (model->GetPluginManagerType() == 0) {
            CDorvString users;
            CDorvOS::JoinUserNames(users, CDorvString(u";"));
            model->m_usersInstalled = users;
            model->m_usersEnabled = users;
        } else if (model->GetPluginManagerType() == 1) {
            CDorvString user;
            CDorvOS::GetProfileUserName(user);
            model->m_usersInstalled = user;
            model->m_usersEnabled = user;
        }
    }
    if (!a.quiet) {
        std::u16string question;
        if (product->ConfirmExtension(model, question) && ui->ShowMessage(question, 4, true) != 6)
            return false;
    }
    if (model->m_forceQuit) {
        model->MatchSupportedProducts(m.m_products);
        std::u16string localName;
        model->GetDisplayName(localName);
        for (CDorvProduct* host : model->m_supportedProducts) {
            if (!host->IsInstalled())
                continue;
            bool closed = false;
            const int32_t refused =
                m.CloseRunningProduct(host, closed, localName, a.timeout, a.quiet && a.continuingBatch);
            if (host == product)
                hostClosed = hostClosed || closed;
            if (refused != 0) {
                if (a.succeeded) {
                    Fail();
                    return false;
                }
                break;
            }
        }
    }
    return true;
}

// ---- replacing installed versions and asking for token folders ----

bool CDorvInstallPipeline::ReplaceInstalled() {
    CDorvProduct* product = *a.product;
    std::u16string displayName, author;
    model->GetDisplayName(displayName);
    model->GetDisplayAuthor(author);
    int adminStatus = 0;
    if (CDorvOS::IsWindowsNT() && product->ChecksBuiltInAdministrator())
        CDorvOS::GetAdminStatus(adminStatus);

    CDorvPath storeCopy(rootFolder);
    storeCopy.AddTrailingBackslash();
    const std::u16string storePath = storeCopy + m.m_sourceFileName;
    const bool storeExists = FileOps::FileExists(storePath.c_str());
    CDorvExtension* found = m.FindExtensionByPath(product, storePath, true);
    const bool sameFile = storeExists && found != nullptr;
    bool acceptable = true;
    if (storeExists && found == nullptr) {
        found = m.FindExtensionByDisplayNameAndAuthor(product, displayName, author, a.stopIfAlreadyEnabled);
        if (found) {
            // The store flag: an extension the product's store scan found pre-installed.
            const bool storeFlag = found->m_preInstalled;
            acceptable = (storeFlag && adminStatus == 2) || (!storeFlag && adminStatus != 2);
        }
    }
    if (found != nullptr && acceptable) {
        replacing = found;
        std::u16string foundName, foundAuthor;
        found->GetDisplayName(foundName);
        found->GetDisplayAuthor(foundAuthor);
        const auto ask = [&](uint32_t second) {
            const std::u16string text =
                FormatResourceText(4017, {displayName, foundName, m.m_sourceFileName}) + LoadResourceText(second);
            return ui->ShowMessage(text, 4, true) == 6;
        };
        if (sameFile && a.isNewInstall && found->IsEnabled()) {
            if (!ask(4181) || !BeginChanges(CDorvInstallJournal::Command::replace))
                return false;
            if (m.RunInstallStep(new CInstallRemoveExtension(&m, product, found, a.timeout, false)) != 0)
                return false;
            notifyOperation = 2;
            if (a.replacedExtension)
                *a.replacedExtension = found;
        } else if (!equalsNoCase(foundName, displayName) || foundAuthor != author) {
            if (!ask(4018) || !BeginChanges())
                return false;
            if (m.RunInstallStep(new CInstallDisableExtension(&m, product, found, a.timeout)) != 0)
                return false;
            notifyOperation = 2;
            if (a.replacedExtension)
                *a.replacedExtension = found;
        } else {
            if (found->IsEnabled() && a.stopIfAlreadyEnabled) {
                if (a.replacedExtension)
                    *a.replacedExtension = found;
                return false;
            }
            if (a.isNewInstall) {
                const int order = model->m_versionNumber.Compare(found->m_versionNumber);
                const uint32_t text = order > 0 ? 4020 : order < 0 ? 4019 : 4021;
                if (ui->ShowMessage(FormatResourceText(text, {displayName}), 4, true) != 6 ||
                    !BeginChanges(CDorvInstallJournal::Command::replace))
                    return false;
                if (m.RunInstallStep(new CInstallRemoveExtension(&m, product, found, a.timeout, false)) != 0)
                    return false;
                if (a.replacedExtension)
                    *a.replacedExtension = found;
            }
        }
    }

    if (adminStatus == 2) {
        CDorvStringVector paths;
        m.CollectStrayCopies(product, model, paths);
        if (!paths.empty()) {
            if (ui->ShowMessage(LoadResourceText(4150), 4, true) == 7 || !BeginChanges())
                return false;
            m.RemoveStrayCopies(product, paths, a.timeout);
        }
    }

    if (a.askTokens) {
        for (CDorvXmlObject* child : model->m_tokens.Children()) {
            auto* token = dynamic_cast<CDorvExtensionToken*>(child);
            if (token == nullptr)
                continue;
            const auto resolve = [&](const std::u16string& text) {
                CDorvPath source(u""), destination(text);
                m.ResolveFileDestinations(source, destination, product, u"", model, nullptr, u"", false);
                std::u16string out = destination;
                const size_t tab = out.find(u'\t');
                return tab == std::u16string::npos ? out : out.substr(0, tab);
            };
            if (token->GetTokenValue().empty()) {
                if (!token->GetTokenDefault().empty())
                    token->SetTokenValue(resolve(token->GetTokenDefault()));
                continue;
            }
            const std::u16string prompt = FormatResourceText(4106, {token->GetTokenValue()});
            const std::u16string defaultFolder = resolve(token->GetTokenDefault());
            for (;;) {
                std::u16string folder;
                if (ui->PromptFolder(prompt, defaultFolder, 1, folder)) {
                    token->SetTokenValue(folder);
                    break;
                }
                if (ui->ShowMessage(LoadResourceText(4099), 4, true) == 7)
                    return false;
            }
        }
    }
    ui->BeginWait();
    if (a.restartFlags)
        *a.restartFlags = 0;
    return true;
}

// ---- copying the extension's files ----

bool CDorvInstallPipeline::FilePassesFilters(const CDorvExtensionFile* file, bool version, bool platform) const {
    CDorvProduct* product = *a.product;
    if (model->IsMultilingual() && !file->GetLocale().empty()) {
        std::u16string languages;
        product->GetInstalledLanguages(languages);
        if (!containsNoCase(languages, file->GetLocale()))
            return false;
    }
    if (version && productVersionKnown) {
        if (!file->GetMinVersion().IsEmpty() && file->GetMinVersion() > productVersion)
            return false;
        if (!file->GetMaxVersion().IsEmpty() && file->GetMaxVersion() < productVersion)
            return false;
    }
    return !platform || CDorvKitharbor::AppliesToThisPlatform(file->GetPlatformId());
}

bool CDorvInstallPipeline::RunStep(CDorvExtensionInstallStep* step, const std::u16string& target,
                                   bool genericPrompt) {
    m.m_installSteps.push_back(step);
    if (!journal.WillWrite(target))
        return JournalFailed();
    if (!m.handleFileOperationWithCheckingFileOccupied(step, CDorvPath(target), genericPrompt))
        return false;
    TestKillPoint("write:" + std::to_string(++journaledWrites));
    return true;
}

bool CDorvInstallPipeline::MakeFolders(const std::u16string& folder) {
    if (foldersMade.count(folder))
        return true;
    if (!journal.WillCreateFolder(folder))
        return JournalFailed();
    if (!m.CreateFolderTreeThroughSteps(folder)) {
        // A way refused (a link on it, a folder moved while the command used it) is said: the
        // refusal the steps met, else what a walk to the folder meets now.
        std::string refusal = !journal.Refusal().empty() ? journal.Refusal() : kitharbor::safe::LastRefusal();
        if (refusal.empty()) {
            kitharbor::safe::ClearRefusal();
            std::string name;
            kitharbor::safe::OpenParent(kitharbor::os_detail::Native(folder), name);
            refusal = kitharbor::safe::LastRefusal();
        }
        if (!refusal.empty()) {
            ShowFailure(FormatResourceText(4346, {kitharbor::os_detail::FromUtf8(refusal)}), a.isNewInstall ? 4043 : 4146);
            Fail();
        }
        return false;
    }
    foldersMade.insert(folder);
    return true;
}

bool CDorvInstallPipeline::JournalFailed() {
    ShowFailure(JournalFailureText(journal), a.isNewInstall ? 4043 : 4146);
    Fail();
    return false;
}

bool CDorvInstallPipeline::BeginChanges(CDorvInstallJournal::Command command) {
    std::u16string displayName;
    model->GetDisplayName(displayName);
    if (!a.isNewInstall)
        command = CDorvInstallJournal::Command::enable;
    const bool opens = !m.m_changes.Begun();
    const std::u16string file = withExtension(CDorvPath(model->GetFilePath()).GetFileName(), u"kti");
    if (!m.m_changes.Begin(displayName, (*a.product)->GetName(), file, command)) {
        ShowFailure(m.m_changes.FailureText(), a.isNewInstall ? 4043 : 4146);
        Fail();
        return false;
    }
    if (opens && InstalledMeanwhile()) {
        ShowFailure(FormatResourceText(4310, {displayName, (*a.product)->GetName()}));
        Fail();
        return false;
    }
    return true;
}

bool CDorvInstallPipeline::InstalledMeanwhile() {
    DBWrapper* db = DBWrapper::GetInstance();
    if (!a.isNewInstall || !db->IsInitialized())
        return false;
    // The row this installation would write names the store's copy of its installation file.
    CDorvPath store(rootFolder);
    store.AddTrailingBackslash();
    const std::u16string storedKti = store + withExtension(CDorvPath(model->GetFilePath()).GetFileName(), u"kti");
    std::vector<int32_t> rows = db->ExtIdsByFilePath(storedKti);
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](int32_t id) {
                                  return !db->AddedElsewhere(id) ||
                                         (replacing != nullptr && replacing->GetExtId() == id);
                              }),
               rows.end());
    // A row without its stored copy is no installation.
    return !rows.empty() && FileOps::FileExists(storedKti.c_str());
}

bool CDorvInstallPipeline::CopyAsStep(const std::u16string& source, const std::u16string& target) {
    // The source stays: the same unpacked file is copied to several places, and the unpack
    // folder goes with the common ending.
    if (!RunStep(new CInstallCopyFile(source, target, false, false, false, 9, 9), target, true))
        return false;
    FileOps::SetFileDateTime(target.c_str(), packageTime);
    journal.Wrote(target);  // its time is the package's now
    return true;
}

// A bundle id names one folder under the service manager's extension folder (and the removal
// deletes that folder again): it must be one plain folder name.
static bool isPlainFolderName(const std::u16string& name) {
    if (name.empty() || name == u"." || name == u"..")
        return false;
    for (char16_t c : name)
        if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
            c == u'>' || c == u'|')
            return false;
    return true;
}

bool CDorvInstallPipeline::FindBundle(CDorvExtensionFile* file, std::map<std::u16string, Bundle>& bundles,
                                      int32_t bundleFileCount) {
    const std::u16string key = file->GetFolder().empty() ? file->GetFileSrc() : file->GetFolder();
    const auto known = bundles.find(key);
    if (known != bundles.end()) {
        file->SetTmvrId(known->second.id);
        file->SetTmvrVersion(known->second.version);
        return true;
    }
    CDorvPath source(file->GetFileSrc());
    m.ResolveSourcePath(source);
    std::u16string displayName;
    model->GetDisplayName(displayName);
    std::u16string folder = manifestFolder;
    if (!m.PreparePackageFolder(key, a.packagePath, displayName, manifestOnly, folder, bundleFileCount))
        return false;
    // A bundle is read from inside the package: a folder climbing out of it is no bundle.
    const bool inside = key.find(u"..") == std::u16string::npos;
    if (!inside || !CDorvKitharbor::HasTmvrFiles(folder)) {
        if (inside && m.IsTmvrManifestVersion14(folder))
            Show(LoadResourceText(4232));
        else
            Show(FormatResourceText(4223, {key}) + u" " + LoadResourceText(4225));
        return false;
    }
    if (file->GetTmvrId().empty() || file->GetTmvrVersion().empty()) {
        std::u16string id, version;
        if (!m.GetTmvrIdAndVersion(folder, id, version)) {
            Show(FormatResourceText(4224, {source}));
            return false;
        }
        file->SetTmvrId(id);
        file->SetTmvrVersion(version);
    }
    if (!isPlainFolderName(file->GetTmvrId())) {
        Show(FormatResourceText(4224, {source}));
        return false;
    }
    Bundle& bundle = bundles[key];
    bundle.id = file->GetTmvrId();
    bundle.version = file->GetTmvrVersion();
    bundle.folder = folder;
    bundle.copy.target = m.m_serviceManagerExtensionsFolder + u"\\" + bundle.id;
    bundle.copy.copy = true;
    return true;
}

bool CDorvInstallPipeline::CopyFiles() {
    // Every destination is translated to its Linux path several times (checks, journal, copy):
    // the folders are listed once for their names' letter case, not once per file.
    platform::shell::CaseScope oneListingPerFolder;
    CDorvProduct* product = *a.product;
    // From here on every file and folder the installation writes is journaled first.
    if (!BeginChanges())
        return false;
    product->GetVersion(productVersion);
    productVersionKnown = !productVersion.IsEmpty();
    if (!productVersionKnown)
        PRODUCT_INFO(u"Product " + product->GetName() + u" version is empty");

    // Framework bundles: the service manager's extension folder receives them, and a work folder
    // holds what a bundle needs unpacked. A re-install leaves them to the product that has the
    // extension enabled already.
    bool hasBundles = false;
    for (const CDorvXmlObject* child : model->m_files.Children()) {
        const auto* file = dynamic_cast<const CDorvExtensionFile*>(child);
        hasBundles = hasBundles || (file && file->GetFileTypeId() == kFileTypeTmvr);
    }
    if (hasBundles && !a.isNewInstall && m.IsEnabledInAnyProduct(model))
        hasBundles = false;
    const std::u16string& bundleRoot = m.m_serviceManagerExtensionsFolder;
    if (hasBundles) {
        if (bundleRoot.empty()) {
            Show(LoadResourceText(4077));
            return false;
        }
        if (!journal.WillCreateFolder(bundleRoot))
            return JournalFailed();
        if (!FileOps::EnsureDirectoryExists(bundleRoot.c_str())) {
            ShowFailure(FormatResourceText(4027, {bundleRoot}));
            return false;
        }
        if (manifestFolder.empty() && m.CreateTempFolder(u"SCZ", manifestFolder) != 0) {
            ShowFailure(FormatResourceText(4027, {manifestFolder}));
            manifestFolder.clear();
            return false;
        }
    }
    std::map<std::u16string, Bundle> bundles;  // by key: the folder attribute, else the source
    int32_t bundleFileCount = 0;
    std::u16string displayName;
    model->GetDisplayName(displayName);

    const int32_t policy = model->GetInstallPolicy(product);
    const bool allProfiles = policy == 4 || (policy == 2 && a.isNewInstall);
    const bool copiesAllowed =
        !product->HasPluginConfigFile() || model->GetPluginManagerType() == 2 || a.isNewInstall;
    std::u16string installRoot;
    product->GetAppPath(installRoot);
    CDorvPath sourceBase(m.m_pathPrefix);

    // Pass 1, packages only: a legacy package carries an empty folder as a placeholder file
    // holding the folder's path; it becomes the folder again before any destination is checked
    // or any bundle folder copied. The product test waits for pass 2.
    if (kind != 0) {
        for (const CDorvXmlObject* child : model->m_files.Children()) {
            const auto* file = dynamic_cast<const CDorvExtensionFile*>(child);
            if (file == nullptr || file->GetFileTypeId() == 0 || file->GetFileTypeId() == -1 ||
                !FilePassesFilters(file, true, false))
                continue;
            if (!m.ExpandFolderEntryPlaceholder(product, model, file, installRoot,
                                                file->GetFileTypeId() == kFileTypeTmvr)) {
                Fail();
                return false;
            }
        }
    }

    // Pass 2: every destination checked, and what stays decided, before anything is copied.
    std::set<std::u16string> keep;
    bool yesToAll = false, noToAll = false;
    for (CDorvXmlObject* child : model->m_files.Children()) {
        auto* file = dynamic_cast<CDorvExtensionFile*>(child);
        if (file == nullptr || file->GetFileTypeId() == 0 || file->GetFileTypeId() == -1)
            continue;
        Progress();
        if (!CDorvKitharbor::IsFileForProduct(product, file) || !FilePassesFilters(file, true) || file->IsResFile())
            continue;
        if (file->GetFileTypeId() == kFileTypeTmvr) {
            if (!hasBundles)
                continue;
            ++bundleFileCount;
            if (!FindBundle(file, bundles, bundleFileCount)) {
                Fail();
                return false;
            }
            continue;
        }
        const std::u16string& destinationText = file->GetFileDest();
        if (destinationText.empty() || destinationText[0] != u'$') {
            ShowFailure(FormatResourceText(4038, {file->GetFileSrc()}));
            Fail();
            return false;
        }
        const bool storeDestination = startsWithNoCase(destinationText, u"$ExtensionSpecificKHStore");
        const bool systemDestination = containsNoCase(destinationText, u"$system");
        if (destinationText.find(u"..") != std::u16string::npos) {
            ShowFailure(FormatResourceText(4045, {file->GetFileSrc()}));
            Fail();
            return false;
        }
        CDorvPath source(file->GetFileSrc()), destination(destinationText);
        if (m.ResolveFileDestinations(source, destination, product, installRoot, model, file, file->GetFolder(),
                                      allProfiles) == -1) {
            Fail();
            return false;
        }
        if (!destination.empty() && destination[0] == u'$') {
            CDorvVersionNumber own;
            m.m_kitharborProduct.GetVersion(own);
            const bool older = own < model->m_khbxVersion || own < model->m_ktiVersion;
            ShowFailure(older ? LoadResourceText(4184) : FormatResourceText(4047, {destination}));
            Fail();
            return false;
        }
        for (const CDorvString& target : splitTabs(destination)) {
            std::u16string message;
            if (!m.CheckProductNameInUse(target, message)) {
                ShowFailure(message);
                Fail();
                return false;
            }
            // A link on the way to the destination, or a pipe or device in its place: refused,
            // named, before anything is written.
            std::string refusal;
            if (!CDorvOS::IsSafeDestination(target, refusal)) {
                ShowFailure(FormatResourceText(4346, {talvo::utf8_to_utf16(refusal)}));
                Fail();
                return false;
            }
            if (file->IsFolder() ? !FileOps::DirectoryExists(source.c_str())
                                 : (!FileOps::FileExists(source.c_str()) || FileOps::IsFolder(source.c_str()))) {
                ShowFailure(FormatResourceText(file->IsFolder() ? 4190 : 4024, {source}));
                Fail();
                return false;
            }
            if (file->IsFolder()) {
                if (FileOps::FileExists(target.c_str()) && !FileOps::IsFolder(target.c_str()) && copiesAllowed) {
                    Show(FormatResourceText(4027, {target}));
                    Fail();
                    return false;
                }
                continue;
            }
            const bool exists = FileOps::FileExists(target.c_str());
            const bool isFolder = exists && FileOps::IsFolder(target.c_str());
            if (!exists)
                continue;
            bool keepTarget = false;
            if (storeDestination) {
                keepTarget = !a.isNewInstall;
            } else if (!a.isNewInstall && product->HasPluginConfigFile() && model->GetPluginManagerType() != 2) {
                keepTarget = false;
            } else if (yesToAll) {
                keepTarget = false;
            } else if (noToAll) {
                keepTarget = true;
            } else {
                int answer = 0;
                if (isFolder) {
                    answer = ui->ShowMessage(FormatResourceText(4188, {target}), 8, true);
                } else {
                    CDorvDateTime targetTime, sourceTime;
                    CDorvOS::GetFileModifiedTime(target, targetTime);
                    CDorvOS::GetFileModifiedTime(source, sourceTime);
                    const std::time_t t = targetTime.ToTime(), s = sourceTime.ToTime();
                    const uint32_t text = t > s ? 4022 : t < s ? 4040 : 4062;
                    bool inCopied = false;
                    for (const CDorvString& copied : m.m_copiedFiles)
                        inCopied = inCopied || equalsNoCase(copied, target);
                    if (text == 4062 && !a.isNewInstall && a.continuingBatch && inCopied) {
                        answer = 7;
                    } else if (text != 4022 && file->IsShared()) {
                        answer = 6;
                    } else {
                        ui->EndWait();
                        answer = ui->ShowMessage(FormatResourceText(text, {target}), 8, true);
                        ui->BeginWait();
                    }
                }
                if (answer == 2) {
                    Fail();
                    return false;
                }
                if (answer == 10)
                    yesToAll = true;
                if (answer == 20)
                    noToAll = true;
                keepTarget = answer == 7 || answer == 20;
            }
            if (!keepTarget && !systemDestination) {
                if (!isFolder)
                    FileOps::MakeFileWritable(target.c_str());
                while (!(isFolder ? FileOps::CanUpdateDirectory(target.c_str()) : FileOps::CanUpdateFile(target.c_str()))) {
                    if (m.ShowPermissionProblem(target)) {
                        Fail();
                        return false;
                    }
                    const int32_t answer = isFolder ? m.PromptFolderInUse(target) : m.PromptFileInUse(target, false);
                    if (answer != 4) {
                        Fail();
                        return false;
                    }
                }
            }
            if (keepTarget)
                keep.insert(DorvLowerCase(target));
        }
    }

    // The product may move the entries' destinations to its own folder layout; pass 3 resolves
    // them again.
    product->AdjustFileDestinations(model);

    // The bundles: validated as a whole for a new install, then each copied as one step.
    const int32_t counterBeforeBundles = progressCounter;
    if (hasBundles && !bundles.empty()) {
        if (a.isNewInstall) {
            std::map<std::u16string, std::array<std::u16string, 3>> entries;
            for (const auto& [key, bundle] : bundles)
                entries[key] = {bundle.id, bundle.version, bundle.folder};
            CDorvStringVector results;
            if (!m.RequestEntriesValidation(displayName, entries, results)) {
                PRODUCT_DEBUG(std::u16string(u"validation failed."));
                return false;
            }
            if (results.size() % 4 != 0) {
                PRODUCT_DEBUG(std::u16string(u"validation Tmvr failed."));
                return false;
            }
            CDorvKitharbor::ApplyValidationResult(model, results, u"1");
        }
        int32_t number = 0;
        for (auto& [key, bundle] : bundles) {
            ++number;
            progressCounter += bundleFileCount / static_cast<int32_t>(bundles.size());
            if (a.showProgress)
                ui->SetProgressPosition(progressCounter);
            if (!m.CheckTargetBeforeOverwrite(yesToAll, bundle.copy, manifestOnly, bundle.id, number)) {
                Fail();
                return false;
            }
            if (bundle.copy.copy &&
                !RunStep(new CInstallCopyDirectory(bundle.folder, bundle.copy.target, false, false), bundle.copy.target,
                         false)) {
                Fail();
                return false;
            }
        }
        if (a.showProgress) {
            progressCounter = counterBeforeBundles + bundleFileCount;
            ui->SetProgressPosition(progressCounter);
        }
    }

    // Pass 3: the copies, each an install step. They go in batches: the journal announces a
    // batch's folders and files and makes them durable once, then the batch is copied.
    struct PendingCopy {
        const CDorvExtensionFile* file;
        CDorvPath source;
        std::u16string target, folder;
        bool fonts, system;
    };
    std::vector<PendingCopy> batch;
    int32_t journaledBatches = 0;
    // A file unpacked from the package goes to its first destination by a move; a later copy of
    // the same source is made from there.
    const std::u16string unpacked = DorvLowerCase(unpackFolder);
    std::map<std::u16string, std::u16string> movedTo;
    const auto copyBatch = [&]() -> bool {
        if (batch.empty())
            return true;
        journal.BeginBatch();
        for (const PendingCopy& copy : batch)
            if (!journal.WillCreateFolder(copy.folder) || (!copy.file->IsFolder() && !journal.WillWrite(copy.target))) {
                journal.EndBatch();
                return JournalFailed();
            }
        if (!journal.EndBatch())
            return JournalFailed();
        TestKillPoint("batch:" + std::to_string(++journaledBatches));
        // Announced already: MakeFolders and RunStep find every entry in the journal.
        for (const PendingCopy& copy : batch) {
            if (!MakeFolders(copy.folder)) {
                PRODUCT_ERROR(std::u16string(u"EnsureFolderExists() failed!"));
                return false;
            }
            if (copy.file->IsFolder())
                continue;
            CDorvExtensionInstallStep* step = nullptr;
            if (copy.fonts) {
                step = new CInstallAddFontResource(copy.source, copy.target);
            } else if (FileOps::IsFolder(copy.target.c_str())) {
                step = new CInstallCopyFileAndOverwriteFolder(copy.source, copy.target, false);
            } else {
                int32_t destinationKind = copy.file->GetDestinationKind();
                if (copy.file->IsAddToTrustFile() && destinationKind == 9)
                    model->CheckPerMachineOrPerUserExtensionForOneProduct(product, destinationKind, true);
                const std::u16string key = DorvLowerCase(copy.source);
                const auto earlier = movedTo.find(key);
                auto* copyStep = new CInstallCopyFile(earlier != movedTo.end() ? earlier->second : std::u16string(copy.source), copy.target,
                                                      copy.system, false, copy.file->IsAddToTrustFile(), destinationKind,
                                                      policy);
                if (earlier == movedTo.end() && !unpacked.empty() && startsWithNoCase(copy.source, unpacked) && !copy.system) {
                    copyStep->MoveSourceWhenPossible();
                    movedTo.emplace(key, copy.target);
                }
                step = copyStep;
            }
            m.m_copiedFiles.Add(copy.target);
            if (!RunStep(step, copy.target, false)) {
                PRODUCT_ERROR(std::u16string(u"handleFileOperationWithCheckingFileOccupied() failed!"));
                return false;
            }
        }
        batch.clear();
        return true;
    };
    for (const CDorvXmlObject* child : model->m_files.Children()) {
        const auto* file = dynamic_cast<const CDorvExtensionFile*>(child);
        if (file == nullptr)
            continue;
        const int32_t type = file->GetFileTypeId();
        if (type == kFileTypeTmvr) {
            const std::u16string& id = file->GetTmvrId();
            if (id.empty()) {
                PRODUCT_DEBUG(u"tmvr is is empty. source: " + file->GetFileSrc());
            } else {
                pluginPaths.TmvrIds()[id] = u"1";
                pathRecord.TmvrIds()[id] = u"1";
            }
            continue;
        }
        if (type != 1 && type != 4)
            continue;
        Progress();
        if (!CDorvKitharbor::IsFileForProduct(product, file) || !FilePassesFilters(file, false))
            continue;
        if (file->IsResFile()) {
            m.LocaliseResourceFile(file, CDorvPath(model->GetFilePath()).GetFileName(), pluginPaths);
            continue;
        }
        if (!FilePassesFilters(file, true))
            continue;
        const bool systemDestination = containsNoCase(file->GetFileDest(), u"$system");
        const bool fontsDestination = containsNoCase(file->GetFileDest(), u"$fonts");
        CDorvPath source(file->GetFileSrc()), destination(file->GetFileDest());
        if (m.ResolveFileDestinations(source, destination, product, u"", model, file, file->GetFolder(),
                                      allProfiles) == -1) {
            Fail();
            return false;
        }
        bool anyKept = false;
        for (const CDorvString& target : splitTabs(destination)) {
            std::u16string recorded = target;
            if (type == 4 && !file->GetFolder().empty()) {
                std::u16string mapped;
                m.MapRootFolder(source, file->GetFolder(), source, target, mapped);
                recorded = mapped;
            }
            // The first list hands the plug-in files to the plug-in configuration; the second
            // is the extension path record.
            if (type == 4)
                pluginPaths.PluginFiles().SetAt(recorded, u"1");
            pathRecord.InstalledFiles().SetAt(recorded, u"1");
            if (keep.count(DorvLowerCase(target))) {
                anyKept = true;
                continue;
            }
            if (!copiesAllowed)
                continue;
            const std::u16string folder =
                file->IsFolder() ? std::u16string(target) : target.substr(0, target.rfind(u'\\'));
            batch.push_back({file, source, target, folder, fontsDestination, systemDestination});
            if (batch.size() == kCopyBatch && !copyBatch()) {
                Fail();
                return false;
            }
        }
        if (systemDestination && !anyKept && a.restartFlags)
            *a.restartFlags |= 2;
    }
    if (!copyBatch()) {
        Fail();
        return false;
    }

    ui->BeginWait();
    std::u16string languages;
    product->GetInstalledLanguages(languages);
    const int32_t operation = a.isNewInstall ? 0 : 2;
    int32_t changed = product->ProcessConfigurationChanges(&m.m_installSteps, ui, model, languages, operation);
    if (changed == 0)
        changed = product->ProcessHelpChanges(&m.m_installSteps, ui, model, languages, operation);
    ui->EndWait();
    return changed == 0;
}

// ---- writing the installation-file copies, registering and committing ----

bool CDorvInstallPipeline::WriteCopiesAndRegister() {
    CDorvProduct* product = *a.product;
    std::u16string displayName;
    model->GetDisplayName(displayName);
    const int32_t policy = model->GetInstallPolicy(product);
    const int32_t type = model->GetDestinationType(product);

    // A. The "kti_fyr" form and the installation file.
    std::u16string installationFile = model->GetFilePath();
    if (kind == 0) {
        if (m.CreateTempFolder(u"KTI", workFolder) != 0) {
            workFolder.clear();
            return false;
        }
    }
    CDorvPath working(kind == 0 ? workFolder : CDorvPath(installationFile).GetFolderPart());
    working.AddTrailingBackslash();
    const std::u16string fyrName = withExtension(CDorvPath(installationFile).GetFileName(), u"kti_fyr");
    const std::u16string fyrPath = working + fyrName;
    const bool wasEnabledForUser = model->IsCurrentUserEnabled();
    if (product->HasPluginConfigFile() && model->GetPluginManagerType() != 2) {
        if (a.isNewInstall)
            model->m_timeStamp.SetToNow();
        model->UpdateCurrentUserEnabled(true);
    }
    if (kind != 0)
        model->m_pkgType = kind;
    else if (a.isNewInstall)
        model->m_pkgType = 1;
    model->m_pkgTypeGiven = true;
    // An enable writes the installed extension's own stored installation file and its form: a
    // change of the command's, journaled like its copies (the undo puts the stored ones back).
    const auto save = [&](const std::u16string& path, const std::function<int32_t()>& write) {
        if (!a.isNewInstall && !journal.WillWrite(path))
            return JournalFailed();
        const bool saved = write() == 0;
        if (!a.isNewInstall)
            journal.Wrote(path);
        return saved;
    };
    // The form the interface content reads: the document without configuration changes, UTF-8.
    if (!save(fyrPath, [&] { return model->SaveWithoutConfigChanges(fyrPath.c_str()); })) {
        model->m_pkgTypeGiven = false;
        return false;
    }
    if (kind != 0 || !a.isNewInstall) {
        if (!save(model->GetFilePath(), [&] { return model->SaveToFile(nullptr); })) {
            model->m_pkgTypeGiven = false;
            return false;
        }
    } else {
        installationFile = withExtension(fyrPath, u"kti");
        model->SetFilePath(installationFile);
        if (model->SaveToFile(nullptr) != 0) {
            model->m_pkgTypeGiven = false;
            return false;
        }
    }
    model->m_pkgTypeGiven = false;
    model->UpdateCurrentUserEnabled(wasEnabledForUser);
    ui->EndWait();
    if (a.showProgress)
        ui->HideProgress();

    CDorvStringVector configFolders;
    if (type == 0) {
        configFolders.Add(product->GetMachineConfigFolder());
    } else if (type == 2) {
        if (a.isNewInstall && policy == 2)
            configFolders = product->GetUserFlagFolders();
        else
            configFolders.Add(product->GetUserConfigFolder());
    } else if (type == 4) {
        configFolders.Add(policy == 4 ? product->GetMachineConfigFolder() : product->GetUserConfigFolder());
    }
    const std::u16string ktiName = CDorvPath(installationFile).GetFileName();
    for (CDorvPath folder : configFolders) {
        if (folder.empty())
            continue;
        folder.AddTrailingBackslash();
        if (!MakeFolders(folder.substr(0, folder.size() - 1)) ||
            !CopyAsStep(installationFile, folder + m.m_sourceFileName))
            return false;
    }
    if ((a.isNewInstall || a.continuingBatch) && pathFileRequired) {
        CDorvPath pathFile(rootFolder);
        pathFile.AddTrailingBackslash();
        const std::u16string target = pathFile + withExtension(ktiName, u"kti_path");
        if (!FileOps::FileExists(target.c_str())) {
            if (!journal.WillWrite(target))
                return JournalFailed();
            auto* step = new CInstallCreateExtensionPathFile(&pathRecord, target);
            m.m_installSteps.push_back(step);
            if (step->Do() != 0)
                PRODUCT_ERROR(u"Failed to create file " + target);
        }
    }

    // B. Restart notices.
    int32_t flags = a.restartFlags ? *a.restartFlags : 0;
    if (product->IsRunning()) {
        if (model->m_requiresRestart || product->RequiresRestart(model, true))
            flags |= 1;
        if ((flags & 2) && !a.quiet) {
            ui->SetProgressCount(95);
            ui->ShowRestartNotice(true, FormatResourceText(4072, {displayName}), u"");
        } else if ((flags & 1) && !a.quiet) {
            ui->SetProgressCount(95);
            ui->ShowRestartNotice(false, FormatResourceText(4026, {displayName, product->GetName()}),
                                  product->GetName());
        } else {
            product->ReloadExtensions();
        }
    } else if ((flags & 2) && !a.quiet) {
        ui->ShowRestartNotice(true, FormatResourceText(4072, {displayName}), u"");
    }
    if (a.restartFlags)
        *a.restartFlags = flags;

    // C. Plug-in configuration, store copies and registering.
    if (!m.UpdatePluginConfig(model, product, pluginPaths, true)) {
        Show(LoadResourceText(4201) + LoadResourceText(a.isNewInstall ? 4043 : 4146));
        return false;
    }
    std::u16string otherKind;
    if (a.isNewInstall) {
        CDorvPath root(rootFolder);
        root.AddTrailingBackslash();
        if (!MakeFolders(root.substr(0, root.size() - 1)))
            return false;
        const std::u16string packageExtension = DorvLowerCase(CDorvPath(a.packagePath).GetExtension());
        const bool ktp = packageExtension == u"ktp";
        const std::u16string packageTarget = root + withExtension(ktiName, ktp ? u"ktp" : u"ktz");
        otherKind = root + withExtension(ktiName, ktp ? u"ktz" : u"ktp");
        const std::u16string packageSource = kind == 0 ? installationFile : a.packagePath;
        const std::u16string storedKti = root + withExtension(ktiName, u"kti");
        // The database row will name this copy: once it exists, the installation is complete. A
        // package of the other kind, deleted below, is kept beside the journal.
        if (!journal.SetRecordPath(storedKti) ||
            (FileOps::FileExists(otherKind.c_str()) && !journal.WillWrite(otherKind)))
            return JournalFailed();
        if (!CopyAsStep(packageSource, packageTarget) || !CopyAsStep(fyrPath, root + fyrName) ||
            !CopyAsStep(installationFile, storedKti))
            return false;
        model->SetFilePath(storedKti);

        auto* own = new CDorvExtension(*model);
        own->SetEnabled(false);
        m.AddExtension(&m.m_kitharborProduct, own);
        registered.emplace_back(&m.m_kitharborProduct, own);
        for (CDorvProduct* other : m.m_products) {
            if (other == product || !other->IsInstalled())
                continue;
            std::u16string otherName, otherFamily;
            other->GetProductName(otherName);
            other->GetFamilyName(otherFamily);
            bool fits = false;
            for (const CDorvXmlObject* child : model->m_products.Children()) {
                const auto* entry = dynamic_cast<const CDorvExtensionProduct*>(child);
                if (entry == nullptr || !entry->IsRequired() || !entry->IsPrimary())
                    continue;
                const bool named = entry->GetProductName().empty() ? equalsNoCase(entry->GetFamilyName(), otherFamily)
                                                                    : equalsNoCase(entry->GetProductName(), otherName);
                if (named && CDorvKitharbor::AppliesToThisPlatform(entry->GetPlatform()) &&
                    other->MatchesProduct(otherName, entry->GetVersion(), entry->GetMaxVersion(), entry->GetBit()))
                    fits = true;
            }
            if (!fits)
                continue;
            auto* copy = new CDorvExtension(*model);
            if (other->HasPluginConfigFile() && copy->GetPluginManagerType() != 2)
                copy->UpdateCurrentUserEnabled(true);
            copy->SetEnabled(false);
            m.AddExtension(other, copy);
            registered.emplace_back(other, copy);
        }
        if (product->HasPluginConfigFile() && model->GetPluginManagerType() != 2)
            model->UpdateCurrentUserEnabled(true);
        model->SetEnabled(true);
        m.AddExtension(product, model);
        registered.emplace_back(product, model);
    }
    result = model;
    if (!otherKind.empty() && FileOps::FileExists(otherKind.c_str())) {
        PRODUCT_ERROR(u"Same ktz and ktp exists. File: " + otherKind);
        FileOps::DeleteFile(otherKind.c_str(), true);
    }

    // D. The rows, then the commit: the rows and files are kept together, or none of them is.
    if (a.isNewInstall && !RecordRows()) {
        UnregisterModels();
        return false;
    }
    if (!m.m_changes.Commit()) {
        Show(m.m_changes.FailureText(a.isNewInstall ? 4043 : 4146));
        UnregisterModels();
        Fail();
        return false;
    }
    m.FinishInstallSteps(true);
    committed = true;
    return true;
}

void CDorvInstallPipeline::UnregisterModels() {
    for (auto entry = registered.rbegin(); entry != registered.rend(); ++entry) {
        m.DetachExtension(entry->first, entry->second);
        if (entry->second != model)
            delete entry->second;
    }
    registered.clear();
    result = nullptr;
}

// ---- recording the installed extension ----

bool CDorvInstallPipeline::RecordRows() {
    CDorvProduct* product = *a.product;
    CDorvExtension* installed = model;
    std::u16string displayName;
    installed->GetDisplayName(displayName);
    DBWrapper* db = DBWrapper::GetInstance();
    int32_t existingId = -1;
    if (product->HasPluginConfigFile() && installed->GetPluginManagerType() == 0 &&
        installed->FindExtIdByPath(existingId)) {
        installed->UpdatePerUserInfo();
    } else {
        m.ApplyRemovedPerUserEntry(installed);
        bool saved = installed->SaveToDatabase(product->GetProductId());
        if (saved && perUserRow &&
            db->AddPerUserExtension2ExtInfoTbl(installed->m_prodId, installed->GetExtId(), displayName) != 0) {
            PRODUCT_ERROR(std::u16string(u"InstallExtension: AddPerUserExtension2ExtInfoTbl() failed!"));
            saved = false;
        }
        if (!saved) {
            // No row, no installation: the files are undone and the cause said.
            const std::string cause =
                db->OperationFailure().empty() ? std::string("the extension's row cannot be written") : db->OperationFailure();
            ShowFailure(FormatResourceText(4344, {talvo::utf8_to_utf16(cause)}));
            Fail();
            return false;
        }
    }
    if (installed->HasDependencies()) {
        installed->RegisterAsDependentOfNecessary();
        installed->SaveDependencies();
    }
    if (CDorvExtensionList* list = m.GetExtensionList(product))
        installed->ResolveDependencies(*list, true);
    db->HandleSetForInstallExtension(installed->GetExtId());
    return true;
}

void CDorvInstallPipeline::Record() {
    CDorvProduct* product = *a.product;
    CDorvExtension* installed = result;
    if (product->NeedsOperationNotification()) {
        std::u16string text;
        CDorvKitharbor::BuildNotification(installed, notifyOperation, text);
        m.NotifyProduct(product, text);
    }
    if (hostClosed)
        m.launchPointProduct(product);
    std::u16string displayName;
    installed->GetDisplayName(displayName);
    if (a.isNewInstall) {
        std::u16string author;
        installed->GetDisplayAuthor(author);
        MurmelMgr::GetInstance().LogExtensionOperation(1, displayName, product->GetName(),
                                                       installed->m_versionNumber.ToString(), author,
                                                       installed->IsEnabled(), manifestOnly == 1,
                                                       installed->m_multiplePrimaries ||
                                                           installed->m_products.GetChildCount() > 1);
    }
    if (a.allowDisabledNeeds) {
        PRODUCT_DEBUG(std::u16string(u"InstallExtension: send disable extension command to fyr..."));
        std::u16string name;
        product->GetProductName(name);
        DBWrapper::GetInstance()->SendDisableExtensionMsg(name, displayName);
    }
}

void CDorvKitharbor::ApplyRemovedPerUserEntry(CDorvExtension* extension) {
    if (extension == nullptr)
        return;
    std::u16string displayName;
    extension->GetDisplayName(displayName);
    for (CDorvProduct* product : m_products) {
        if (!product->IsInstalled() || product->GetProductId() != extension->m_prodId)
            continue;
        std::vector<CDorvRemovedPerUserEntry>& entries = product->RemovedPerUserEntries();
        for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
            const bool sameDisplay =
                entry->productId == extension->m_prodId && equalsNoCase(entry->displayName, displayName);
            if (sameDisplay || equalsNoCase(entry->name, extension->GetExtensionName())) {
                extension->m_previousExtId = entry->extensionId;
                extension->m_reuseIdOnce = true;
                entries.erase(entry);
                return;
            }
        }
    }
}

void CDorvKitharbor::launchPointProduct(CDorvProduct* product) {
    if (product == nullptr) {
        PRODUCT_DEBUG(std::u16string(u"product is null in function launchPointProduct"));
        return;
    }
    // The host's entry in the installed-products list is its messaging specifier.
    const std::u16string& entry = product->GetTargetName();
    if (entry.empty()) {
        PRODUCT_DEBUG(std::u16string(u"WQMEntry is empty in function launchPointProduct"));
        return;
    }
    PRODUCT_DEBUG(std::u16string(u"try to launch product"));
    PRODUCT_DEBUG(entry);
    if (product->IsRunning())
        return;
    // At most 267 characters, each cut to 8 bits; the library refuses a specifier longer than
    // 256 without launching anything.
    char specifier[268] = {};
    const size_t length = std::min<size_t>(entry.size(), sizeof specifier - 1);
    for (size_t i = 0; i < length; ++i)
        specifier[i] = static_cast<char>(entry[i] & 0xFF);
    // No parameters, not minimized, the library's default connection; a failed start leaves the
    // installation as it is.
    (void)Tambra::CorvaneTalk::launch(specifier, "", false, nullptr);
}
