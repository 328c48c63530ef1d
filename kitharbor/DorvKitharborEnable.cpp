// Switching an installed extension off for a host and on again. Disabling takes its files and
// its configuration-folder copy away through the removal and keeps the stored package, the
// stored installation file and the rows; enabling re-installs from the stored package. Both then
// update the extension object, its rows and the extension sets and log a usage record.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <ctime>

namespace {

bool containsNoCase(const std::u16string& text, const std::u16string& part) {
    return DorvLowerCase(text).find(DorvLowerCase(part)) != std::u16string::npos;
}

bool laterThan(const std::u16string& path, std::time_t packageTime) {
    CDorvDateTime time;
    return CDorvOS::GetFileModifiedTime(path, time) && time.ToTime() > packageTime;
}

}  // namespace

// The store folder of the extension's stored package for the product, and whether it is the
// per-user one; false (after the log line) when the destination type or the policy is unknown.
bool CDorvKitharbor::FindStoredPackage(CDorvProduct* product, CDorvExtension* extension, std::u16string& storeFolder,
                                       bool& perUser, int32_t& destinationType) {
    destinationType = extension->GetDestinationType(product);
    if (destinationType == 9) {
        PRODUCT_ERROR(std::u16string(u"Unknown extension dest type."));
        return false;
    }
    const int32_t policy = extension->GetInstallPolicy(product);
    if (policy == 9) {
        PRODUCT_ERROR(std::u16string(u"Unknown extension install policy."));
        return false;
    }
    perUser = !(destinationType == 0 || policy == 2 || policy == 4);
    CDorvPath folder(perUser ? product->GetUserStoreFolder() : product->GetMachineStoreFolder());
    folder.AddTrailingBackslash();
    storeFolder = folder;
    return true;
}

int32_t CDorvKitharbor::EnableExtension(CDorvProduct* product, CDorvExtension* extension, int32_t timeout,
                                        bool isSubSession, bool isInstallStep, int32_t callerMode, bool* succeeded) {
    AdminOperationScope scope(3);
    // The files the installation puts back and the rows that follow are kept, or undone, together.
    CDorvChangesScope changes(m_changes);
    if (product == nullptr || extension == nullptr)
        return -1;
    const bool silent = callerMode >= 1 && callerMode <= 3;
    const std::u16string ktiName = CDorvPath(extension->GetFilePath()).GetFileName();
    std::u16string storeFolder;
    bool perUser = false;
    int32_t destinationType = 9;
    if (!FindStoredPackage(product, extension, storeFolder, perUser, destinationType))
        return -1;
    std::u16string packagePath = storeFolder + ktiName;
    if (!SetPackageExtension(packagePath, extension->m_pkgType)) {
        if (!silent && m_pUI)
            m_pUI->ShowMessage(LoadResourceText(4146), 0, true);
        return -1;
    }

    CDorvProduct* host = product;
    CDorvExtension* replaced = nullptr;
    int32_t restartFlags = 0;
    bool showLicense = true;
    const bool isNewInstall = false;
    CDorvExtension* installed =
        InstallExtension(&host, packagePath, &replaced, true, &isNewInstall, false, &restartFlags, true, true, true,
                         &showLicense, timeout, false, false, extension, nullptr, nullptr, nullptr, succeeded,
                         nullptr, nullptr, nullptr, isSubSession, callerMode, false);
    if (installed == nullptr) {
        if (replaced != nullptr && !silent && m_pUI)
            m_pUI->ShowMessage(LoadResourceText(4112), 0, true);
        return -1;
    }

    std::u16string displayName;
    extension->GetDisplayName(displayName);
    if (m_pUI && (restartFlags & 2)) {
        m_pUI->ShowRestartNotice(true, LoadResourceText(4101), u"");
    } else if (product->IsRunning()) {
        if ((restartFlags & 1) && m_pUI)
            m_pUI->ShowRestartNotice(false, FormatResourceText(4102, {product->GetName()}), displayName);
        else
            product->ReloadExtensions();
    }

    CDorvPath configFolder(destinationType == 0 ? product->GetMachineConfigFolder() : product->GetUserConfigFolder());
    configFolder.AddTrailingBackslash();
    const std::u16string configCopy = configFolder + ktiName;
    extension->SetFilePath(configCopy);
    extension->SetEnabled(true);
    if (product->HasPluginConfigFile() && extension->GetPluginManagerType() != 2) {
        extension->UpdateCurrentUserEnabled(true);
        extension->UpdatePerUserInfo();
    }
    std::u16string author;
    extension->GetDisplayAuthor(author);
    MurmelMgr::GetInstance().LogExtensionOperation(3, displayName, product->GetName(),
                                                   extension->m_versionNumber.ToString(), author,
                                                   extension->IsEnabled(), false, false);
    DBWrapper* db = DBWrapper::GetInstance();
    if (extension->IsInDatabase()) {
        extension->UpdateEnabledState();
    } else {
        extension->SetFilePath(storeFolder + ktiName);
        ApplyRemovedPerUserEntry(extension);
        extension->SaveToDatabase(product->GetProductId());
        if (extension->HasDependencies()) {
            extension->RegisterAsDependentOfNecessary();
            extension->SaveDependencies();
        }
        if (CDorvExtensionList* list = GetExtensionList(product))
            extension->ResolveDependencies(*list, true);
        extension->SetFilePath(configCopy);
        if (perUser && db->AddPerUserExtension2ExtInfoTbl(extension->m_prodId, extension->GetExtId(), displayName) != 0)
            PRODUCT_ERROR(std::u16string(u"EnableExtension: AddPerUserExtension2ExtInfoTbl() failed!"));
    }
    db->HandleSetForEnableExtension(extension->GetExtId(), isSubSession, isInstallStep);
    if (!m_changes.Commit()) {
        // Its files go again (the journal undoes them) and it stays as it was: disabled.
        extension->SetEnabled(false);
        extension->SetFilePath(storeFolder + ktiName);
        if (!silent && m_pUI)
            m_pUI->ShowMessage(m_changes.FailureText(4146), 0, true);
        return -1;
    }
    return 0;
}

int32_t CDorvKitharbor::DisableExtension(CDorvProduct* product, CDorvExtension* extension, bool showProgress,
                                         int32_t timeout, bool notifyHost, bool isSubSession, bool isInstallStep,
                                         int32_t callerMode, bool* proceed) {
    AdminOperationScope scope(4);
    // The files the removal takes away and the rows that follow are kept, or undone, together.
    CDorvChangesScope changes(m_changes);
    if (product == nullptr || extension == nullptr)
        return -1;
    const bool silent = callerMode >= 1 && callerMode <= 4;
    const std::u16string ktiPath = extension->GetFilePath();
    const std::u16string ktiName = CDorvPath(ktiPath).GetFileName();
    std::u16string storeFolder;
    bool perUser = false;
    int32_t destinationType = 9;
    if (!FindStoredPackage(product, extension, storeFolder, perUser, destinationType))
        return -1;
    std::u16string packagePath = storeFolder + ktiName;
    if (!SetPackageExtension(packagePath, extension->m_pkgType)) {
        if (!silent && m_pUI)
            m_pUI->ShowMessage(LoadResourceText(4145), 0, true);
        return -1;
    }

    // Files changed since the package was stored would be lost: ask first.
    bool ask = true;
    std::u16string newer;
    if (FileOps::FileExists(packagePath.c_str())) {
        CDorvDateTime packageTime;
        CDorvOS::GetFileModifiedTime(packagePath, packageTime);
        ask = FindFileNewerThanPackage(product, ktiPath, packageTime.ToTime(), newer);
    }
    if (ask && DorvLowerCase(product->GetName()).rfind(u"tessmar", 0) == 0 &&
        extension->GetPluginManagerType() != 2) {
        PRODUCT_LOG("WARN", IsWarnEnabled, std::u16string(u"ignore Tessmar extensions with plugin-manager-type!"));
        ask = false;
    }
    if (ask && (m_pUI == nullptr || m_pUI->ShowMessage(FormatResourceText(4173, {newer, packagePath}), 4, true) != 6))
        return -1;

    int32_t restartNeeded = 0;
    if (UninstallExtension(product, extension, false, true, true, false, false, &restartNeeded, showProgress, timeout,
                           notifyHost, isSubSession, callerMode, isInstallStep, proceed) != 0)
        return -1;
    std::u16string displayName;
    extension->GetDisplayName(displayName);
    if (product->IsRunning()) {
        if ((restartNeeded & 1) && m_pUI)
            m_pUI->ShowRestartNotice(false, FormatResourceText(4103, {product->GetName()}), displayName);
        else
            product->ReloadExtensions();
    }
    extension->SetEnabled(false);
    if (product->HasPluginConfigFile() && extension->GetPluginManagerType() != 2) {
        extension->UpdateCurrentUserEnabled(false);
        extension->UpdatePerUserInfo();
    }
    CDorvPath storeCopy(packagePath);
    storeCopy.SetExtension(u"kti");
    extension->SetFilePath(storeCopy);
    std::u16string author;
    extension->GetDisplayAuthor(author);
    MurmelMgr::GetInstance().LogExtensionOperation(4, displayName, product->GetName(),
                                                   extension->m_versionNumber.ToString(), author,
                                                   extension->IsEnabled(), false, false);
    if (extension->IsInDatabase()) {
        extension->UpdateEnabledState();
    } else {
        extension->SetFilePath(storeFolder + ktiName);
        extension->SaveToDatabase(product->GetProductId());
        extension->SetFilePath(storeCopy);
    }
    DBWrapper::GetInstance()->HandleSetForDisableExtension(extension->GetExtId(), isSubSession, isInstallStep);
    if (!m_changes.Commit()) {
        // Its files come back (the journal undoes their removal) and it stays as it was: enabled.
        extension->SetEnabled(true);
        extension->SetFilePath(ktiPath);
        if (!silent && m_pUI)
            m_pUI->ShowMessage(m_changes.FailureText(4145), 0, true);
        return -1;
    }
    return 0;
}

bool CDorvKitharbor::FindFileNewerThanPackage(CDorvProduct* product, const std::u16string& ktiPath,
                                              std::time_t packageTime, std::u16string& path) {
    CDorvExtension model;
    if (model.Load(ktiPath.c_str(), nullptr) != 0)
        return false;
    if (laterThan(ktiPath, packageTime)) {
        path = ktiPath;
        return true;
    }
    std::u16string languages;
    product->GetInstalledLanguages(languages);
    CDorvVersionNumber productVersion;
    product->GetVersion(productVersion);
    const bool versionKnown = !productVersion.IsEmpty();
    if (!versionKnown)
        PRODUCT_INFO(u"Product " + product->GetName() + u" version is empty");
    std::u16string rootFolder;
    product->GetAppPath(rootFolder);
    for (const CDorvXmlObject* child : model.m_files.Children()) {
        const auto* file = dynamic_cast<const CDorvExtensionFile*>(child);
        if (file == nullptr || file->GetFileTypeId() == 2 || file->IsFolder() ||
            !AppliesToThisPlatform(file->GetPlatformId()))
            continue;
        if (model.IsMultilingual() && !file->GetLocale().empty() && !containsNoCase(languages, file->GetLocale()))
            continue;
        if (versionKnown && ((!file->GetMinVersion().IsEmpty() && productVersion < file->GetMinVersion()) ||
                             (!file->GetMaxVersion().IsEmpty() && file->GetMaxVersion() < productVersion)))
            continue;
        CDorvPath source(file->GetFileSrc()), destination(file->GetFileDest());
        if (ResolveFileDestinations(source, destination, product, rootFolder, &model, file, file->GetFolder(),
                                    false) != 0)
            continue;
        size_t start = 0;
        while (start <= destination.size()) {
            const size_t tab = destination.find(u'\t', start);
            const std::u16string target =
                destination.substr(start, tab == std::u16string::npos ? std::u16string::npos : tab - start);
            if (!target.empty() && laterThan(target, packageTime)) {
                path = target;
                return true;
            }
            if (tab == std::u16string::npos)
                break;
            start = tab + 1;
        }
    }
    return false;
}
