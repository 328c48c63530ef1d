// Migration of the packages a product's preferred (drop-in) folder holds: each package is
// unpacked and installed as a pre-installed extension of the product. Its installation file and
// a copy of the package go into the machine-wide store, its installation file into the
// product's configuration folders, its paths into the host's plug-in configuration, and the
// package itself into the "REMOVED" folder beside it. Every copy and deletion is an install
// step, so a package that fails leaves the store and the configuration folders as they were.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvFileFinder.h"
#include "kitharbor/zrfc/DorvOS.h"

namespace {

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

}  // namespace

// Appends to paths without clearing it, so calls for several extensions can share one list. The
// extension is given without a dot, subfolders are not searched, and a folder whose own name
// matches the pattern is skipped.
void CDorvKitharbor::CollectPackageFiles(const std::u16string& folder, CDorvStringVector& paths,
                                         const char16_t* extension) {
    CDorvPath base(folder);
    base.AddTrailingBackslash();
    CDorvFileFinder finder;
    bool more = finder.FindFirst(base + u"*." + extension);
    while (more) {
        if (!finder.IsDirectory())
            paths.Add(base + finder.GetFileName());
        more = finder.FindNext();
    }
}

// Strictly newer: 1.2.0 does not replace 1.2.0, so putting the same version into the folder again
// installs nothing.
bool CDorvKitharbor::IsNewerExtension(const CDorvExtension& candidate, const CDorvExtension& existing) {
    return candidate.m_versionNumber > existing.m_versionNumber;
}

// Queues the extension on the product for its next load, which writes the rows. A formerId of -1
// means that no database row was replaced.
void CDorvKitharbor::RecordMigratedExtension(CDorvProduct* product, const std::u16string& ktiPath,
                                             int32_t formerId) {
    product->PendingMigratedExtensions().emplace_back(CDorvPath(ktiPath), formerId);
}

// Handles the "ktp" packages first, then the "ktz" ones, and a package that fails does not stop
// those after it. The result is true when the folder holds no packages or at least one succeeded.
// It is false when the product has no such folder, the temporary folder cannot be prepared, or
// every package failed.
bool CDorvKitharbor::migrateExtensionsFromProductPreferredFolder(CDorvProduct* product) {
    const std::u16string preferred = product->GetPreferredExtensionFolder();
    if (preferred.empty())
        return false;
    CDorvStringVector packages;
    CollectPackageFiles(preferred, packages, u"ktp");
    CollectPackageFiles(preferred, packages, u"ktz");
    if (packages.empty()) {
        ++m_preferredFolderProductsDone;
        return true;
    }
    const std::u16string storeFolder = product->GetMachineStoreFolder();
    std::u16string tempFolder;
    if (!PrepareTempFolder(product->GetName() + u"_ktp_preinstall", tempFolder))
        return false;

    const size_t n = packages.size();
    size_t k = 1;
    bool anySucceeded = false;
    int32_t failures = 0;
    std::u16string failed;
    for (size_t i = 0; i < n; ++i) {
        const std::u16string& package = packages[i];
        // Done once, before the first package is touched, and skipped altogether when there are no
        // packages because the function has returned by then.
        if (i == 0) {
            PRODUCT_DEBUG(u"migrateExtensionsFromProductPreferredFolder: mark all users dirty for product " +
                          product->GetName() + u"...");
            DBWrapper::GetInstance()->MarkAllUsersDirty();
        }
        if (MigratePackageFile(package, storeFolder, tempFolder, product)) {
            if (m_migratedExtensionCount != 0 && !m_suppressUI && m_pUI != nullptr) {
                // Each finished product counts for 100 units and the current one adds its share.
                // With one product done and the second of four packages succeeding, this is (1 + 2
                // / 4) * 100 = 150. k grows only on success, so failed packages do not move the
                // bar.
                const double position =
                    (m_preferredFolderProductsDone + static_cast<double>(k) / static_cast<double>(n)) * 100.0;
                m_pUI->SetProgressPosition(static_cast<int>(position));
            }
            ++k;
            anySucceeded = true;
        } else {
            ++failures;
            // The message names at most ten packages. With twelve failures it lists ten names
            // followed by one "...", and the twelfth adds nothing.
            if (failures <= 10)
                failed += CDorvPath(package).GetFileName() + u",";
            else if (failures == 11)
                failed += u"...,";
        }
    }
    ++m_preferredFolderProductsDone;
    // The temporary folder is removed outside the install steps, as nothing in it needs to be
    // brought back.
    FileOps::DeleteDirectoryWithoutRollback(tempFolder.c_str(), true);
    if (!failed.empty()) {
        // Every entry was added with a comma after it, so the last character is a surplus comma.
        // The check for an empty string above is what makes pop_back valid.
        failed.pop_back();
        const std::u16string text = FormatResourceText(4219, {failed, product->GetName()});
        if (!m_suppressUI && m_pUI != nullptr)
            m_pUI->ShowMessage(text, 0, false);
    }
    return anySucceeded;
}

// Decides whether a package still needs installing by comparing it with the copy of the same name
// in the store. An equal modified time means it was migrated earlier; a different time or a
// missing copy leads to unpacking. If either time cannot be read, the package stays where it is
// and the result is true.
bool CDorvKitharbor::MigratePackageFile(const std::u16string& packagePath, const std::u16string& storeFolder,
                                        const std::u16string& preinstallFolder, CDorvProduct* product) {
    const std::u16string storeCopy = inFolder(storeFolder, CDorvPath(packagePath).GetFileName());
    if (FileOps::FileExists(storeCopy.c_str())) {
        CDorvDateTime packageTime, storeTime;
        if (!CDorvOS::GetFileModifiedTime(packagePath, packageTime) ||
            !CDorvOS::GetFileModifiedTime(storeCopy, storeTime))
            return true;
        if (packageTime == storeTime) {
            // Migrated before: only the package in the preferred folder goes.
            auto* step = new CInstallDeleteFile(packagePath, false, 9, 9);
            if (RunInstallStep(step) != 0)
                PRODUCT_DEBUG(u"Failed to delete file " + packagePath);
            // Ends the step list for this one deletion, so the next package starts with an empty
            // one. A failed deletion is only logged, and the package is met again at the next
            // migration.
            FinishInstallSteps(true);
            return true;
        }
    }
    if (!UnpackPreinstalledPackage(packagePath, storeFolder, preinstallFolder, product)) {
        PRODUCT_ERROR(u"Migrate pre-installed extension [" + packagePath + u"] failed");
        return false;
    }
    return true;
}

// Installs one unpacked package. The steps it runs are not finished here: the caller ends them
// according to the result, so each early "return false" relies on the caller to undo the copies
// and deletions made so far. True can also mean that nothing was installed because the store holds
// an equal or newer version.
bool CDorvKitharbor::ProcessPreinstalledExtension(const std::u16string& storeFolder,
                                                  const CDorvStringVector& destinationFolders,
                                                  const std::u16string& unpackFolder, const std::u16string& ktiPath,
                                                  const std::u16string& packagePath, CDorvProduct* product,
                                                  int32_t kind) {
    auto deleteStep = [&](const std::u16string& path) {
        return RunInstallStep(new CInstallDeleteFile(path, false, 9, 9)) == 0;
    };
    auto copyStep = [&](const std::u16string& source, const std::u16string& target) {
        return RunInstallStep(new CInstallCopyFile(source, target, false, false, false, 9, 9)) == 0;
    };

    // 1. The package's time, which the store copy of the installation file takes.
    const std::u16string fyrPath = withExtension(ktiPath, u"kti_fyr");
    CDorvDateTime packageTime;
    const bool haveTime = CDorvOS::GetFileModifiedTime(packagePath, packageTime);
    if (!haveTime)
        PRODUCT_ERROR(u"Can't get time stamp for ktp/ktz file: " + packagePath);

    // 2. The model.
    CDorvExtension extension;
    CDorvStringVector problems;
    // Loading can return 0 and still report problems, so both are checked. Up to here nothing
    // outside the unpack folder has been changed.
    if (extension.LoadFromFile(ktiPath.c_str(), false, &problems, nullptr) != 0) {
        PRODUCT_ERROR(u"Extension file : \"" + ktiPath + u"\" failed to load.");
        return false;
    }
    if (!problems.empty()) {
        std::u16string first;
        GetFirstText(problems, first);
        PRODUCT_ERROR(u"Extension file : \"" + ktiPath + u"\" failed to load. " + first);
        return false;
    }
    std::u16string displayName;
    extension.GetDisplayName(displayName);

    // 3. Signatures of a zip-based package.
    if (kind == 1) {
        CDorvStringVector reply;
        if (!RequestPackageValidation(displayName, unpackFolder, extension.m_version, reply) || reply.size() != 4)
            PRODUCT_DEBUG(std::u16string(u"validation failed."));
        else
            ApplyValidationResult(&extension, reply, u"0");
    }

    // 4. The "kti_fyr" form starts as a copy.
    if (!FileOps::CopyFile(ktiPath.c_str(), fyrPath.c_str(), 0, 0)) {
        PRODUCT_ERROR(u"KTI file copied to : \"" + fyrPath + u"\" failed.");
        return false;
    }

    // 5. The package type is written from now on.
    extension.m_pkgTypeGiven = true;
    extension.m_pkgType = kind;
    // The model points at the "kti_fyr" file while that form is prepared and is set back to the
    // installation file in part 9.
    extension.SetFilePath(fyrPath);

    // 6. The store's paths.
    const std::u16string ktiName = CDorvPath(ktiPath).GetFileName();
    const std::u16string storeKti = inFolder(storeFolder, ktiName);
    const std::u16string storeFyr = withExtension(storeKti, u"kti_fyr");
    const std::u16string storePackage = inFolder(storeFolder, CDorvPath(packagePath).GetFileName());
    // Stays -1 unless an installed extension with a database row is replaced below.
    int32_t formerId = -1;

    // 7. An installed extension of the same name: replaced only by a newer version.
    if (FileOps::FileExists(storeKti.c_str())) {
        CDorvExtension existing;
        existing.Load(storeKti.c_str(), nullptr);
        if (!IsNewerExtension(extension, existing)) {
            PRODUCT_INFO(u"Pre-installed extension \"" + packagePath +
                         u"\" has lower or equal version compared with existing extension, no need to update.");
            // The package goes even though nothing was installed, otherwise it would be compared
            // again at each migration. A failure to delete it does not turn the result into a
            // failure.
            if (!deleteStep(packagePath))
                PRODUCT_DEBUG(u"Failed to delete file " + packagePath);
            return true;
        }
        if (existing.IsInDatabase()) {
            // The id is read before the row is deleted, because part 15 hands it on with the
            // migrated extension.
            formerId = existing.GetExtId();
            DBWrapper::GetInstance()->DeleteExtension(formerId, true, true);
        }
        if (!deleteStep(storeKti)) {
            PRODUCT_DEBUG(u"Failed to delete file " + storeKti);
            return false;
        }
    }

    // 8. The form the interface runtime reads.
    if (extension.SaveWithoutConfigChanges(fyrPath.c_str()) != 0) {
        PRODUCT_ERROR(u"Extension file : \"" + fyrPath + u"\" failed to save.");
        return false;
    }
    // 9. The installation file itself, re-saved as UTF-8.
    extension.SetFilePath(ktiPath);
    if (extension.SaveToFile(ktiPath.c_str()) != 0) {
        PRODUCT_ERROR(u"Extension file : \"" + ktiPath + u"\" failed to save.");
        return false;
    }

    // 10. Older store and configuration-folder copies.
    for (const std::u16string& old : {storePackage, storeFyr}) {
        if (FileOps::FileExists(old.c_str()) && !deleteStep(old)) {
            PRODUCT_DEBUG(u"Failed to delete file " + old);
            return false;
        }
    }
    for (const CDorvString& folder : destinationFolders) {
        const std::u16string copy = inFolder(folder, ktiName);
        if (FileOps::FileExists(copy.c_str()) && !deleteStep(copy))
            PRODUCT_DEBUG(u"Failed to delete file " + copy);
    }

    // 11. The store copies.
    if (!copyStep(ktiPath, storeKti)) {
        PRODUCT_DEBUG(u"file: " + storeKti + u"failed to copy ");
        return false;
    }
    // Stamped before part 13, which takes its copies from this file and not from the unpacked one.
    // Without a package time the file keeps the time the copy gave it.
    if (haveTime)
        FileOps::SetFileDateTime(storeKti.c_str(), packageTime);
    if (!copyStep(fyrPath, storeFyr)) {
        PRODUCT_DEBUG(u"file: " + storeFyr + u"failed to copy ");
        return false;
    }
    if (!copyStep(packagePath, storePackage)) {
        PRODUCT_DEBUG(u"file: " + storePackage + u"failed to copy ");
        return false;
    }

    // 12. The package moves into "REMOVED"; it stays where it is when that folder cannot be made.
    const std::u16string removedFolder = inFolder(product->GetPreferredExtensionFolder(), u"REMOVED");
    if (FileOps::IsFolder(removedFolder.c_str()) || FileOps::CreateDirectory(removedFolder.c_str(), true)) {
        const std::u16string removedCopy = inFolder(removedFolder, CDorvPath(packagePath).GetFileName());
        // The package is deleted only after its copy in "REMOVED" succeeded, so a failed copy
        // cannot lose it. Neither failure ends the installation, since the store already has its
        // own copy of the package.
        if (!copyStep(packagePath, removedCopy))
            PRODUCT_DEBUG(u"file: " + removedCopy + u"failed to copy ");
        else if (!deleteStep(packagePath))
            PRODUCT_DEBUG(u"Failed to delete file " + packagePath);
    }

    // 13. The configuration-folder copies.
    for (const CDorvString& folder : destinationFolders) {
        const std::u16string copy = inFolder(folder, ktiName);
        if (!copyStep(storeKti, copy)) {
            PRODUCT_ERROR(u"file: " + copy + u"failed to copy ");
            return false;
        }
    }

    // 14. The path file.
    CDorvExtensionPaths paths;
    // Fills paths as well as writing the file, so it has to come before the configuration update
    // that uses them.
    if (!WriteExtensionPathFile(product, &extension, withExtension(storeKti, u"kti_path"), paths))
        return false;

    // 15. The host's plug-in configuration; the rows follow when the product next loads.
    ++m_migratedExtensionCount;
    const bool updated = UpdatePluginConfig(&extension, product, paths, true);
    // Queued only when the host's configuration took the plug-in, so the next load writes no row
    // for an extension the host does not know.
    if (updated)
        RecordMigratedExtension(product, storeKti, formerId);
    return updated;
}

// Builds the path file and collects the same paths for the caller. Whether a failure counts
// depends on the extension: if it requires a path file the result is false, otherwise the failure
// is logged and the call can still succeed.
bool CDorvKitharbor::WriteExtensionPathFile(CDorvProduct* product, CDorvExtension* extension,
                                            const std::u16string& pathFile, CDorvExtensionPaths& paths) {
    const bool fatal = IsPathFileRequired(product, extension);
    bool result = true;
    // A folder standing under the path file's name would block the file, so it is removed with its
    // contents. If that fails the result is false, even when the file is not required.
    if (FileOps::IsFolder(pathFile.c_str()) && !FileOps::DeleteDirectoryWithoutRollback(pathFile.c_str(), true))
        result = false;
    if (BuildExtensionPaths(product, extension, pathFile, &paths, true) != 0) {
        PRODUCT_ERROR(u"Failed to create extension path file: " + pathFile);
        // Removes what a failed build left behind, so that a partial path file is not read later
        // as a complete one. The folder test keeps DeleteFile away from a folder that could not be
        // removed above.
        if (FileOps::FileExists(pathFile.c_str()) && !FileOps::IsFolder(pathFile.c_str()))
            FileOps::DeleteFile(pathFile.c_str(), false);
        if (fatal)
            return false;
    }
    return result;
}
