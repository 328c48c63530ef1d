// Operations that installing, removing and migrating share: resource-file places, flag copies,
// the product-name and platform checks; finding loaded extensions, shared files still in use and
// other users' copies; the extension path record; the preferred-folder count and the migration
// driver.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"

namespace {

bool equalsNoCase(const std::u16string& a, const std::u16string& b) { return DorvLowerCase(a) == DorvLowerCase(b); }

// The part after the last backslash, or when there is none, after the last slash.
std::u16string lastComponent(const std::u16string& path) {
    size_t at = path.rfind(u'\\');
    if (at == std::u16string::npos)
        at = path.rfind(u'/');
    return at == std::u16string::npos ? path : path.substr(at + 1);
}

std::u16string displayName(const CDorvExtension* extension) {
    std::u16string name;
    extension->GetDisplayName(name);
    return name;
}

std::u16string displayAuthor(const CDorvExtension* extension) {
    std::u16string author;
    extension->GetDisplayAuthor(author);
    return author;
}

// Another extension: another display name or another version.
bool isOtherExtension(const CDorvExtension* candidate, const CDorvExtension* extension) {
    if (extension == nullptr)
        return true;
    return displayName(candidate) != displayName(extension) ||
           candidate->m_versionNumber.Compare(extension->m_versionNumber) != 0;
}

std::vector<std::u16string> splitTabs(const std::u16string& text) {
    std::vector<std::u16string> parts;
    size_t begin = 0;
    while (begin <= text.size()) {
        const size_t tab = text.find(u'\t', begin);
        const std::u16string part = text.substr(begin, tab == std::u16string::npos ? std::u16string::npos : tab - begin);
        if (!part.empty())
            parts.push_back(part);
        if (tab == std::u16string::npos)
            break;
        begin = tab + 1;
    }
    return parts;
}

// Whether the entry's locale and version range fit the product (locale only for multilingual
// extensions, version only when the product's version is known).
bool entryFitsProduct(const CDorvExtensionFile* file, const CDorvExtension* extension, CDorvProduct* product) {
    if (extension->IsMultilingual() && !file->GetLocale().empty()) {
        std::u16string languages;
        product->GetInstalledLanguages(languages);
        if (DorvLowerCase(languages).find(DorvLowerCase(file->GetLocale())) == std::u16string::npos)
            return false;
    }
    CDorvVersionNumber version;
    product->GetVersion(version);
    if (!version.IsEmpty()) {
        if (!file->GetMinVersion().IsEmpty() && file->GetMinVersion().Compare(version) > 0)
            return false;
        if (!file->GetMaxVersion().IsEmpty() && file->GetMaxVersion().Compare(version) < 0)
            return false;
    }
    return true;
}

}  // namespace

// ---- shared operations ----

int32_t CDorvKitharbor::LocaliseResourceFile(const CDorvExtensionFile* file, const std::u16string& ktiFileName,
                                             CDorvExtensionPaths& paths) {
    CDorvPath source(file->GetFileSrc());
    ResolveSourcePath(source);
    CDorvPath target;
    CDorvOS::GetCommonAppDataFolder(target);
    target.Append(u"Talvo\\Kitharbor Nv6");
    target.Append(ktiFileName + u"_Resources");
    target.Append(source.GetFileNameAnySeparator());
    paths.InstalledFiles()[target] = u"1";
    return 0;
}

bool CDorvKitharbor::RemoveFolderWithStep(const std::u16string& folder) {
    auto* step = new CInstallDeleteDirectory(folder);
    m_installSteps.push_back(step);
    return handleFileOperationWithCheckingFileOccupied(step, CDorvPath(folder), false);
}

int32_t CDorvKitharbor::PrepareFlagKti(CDorvProduct* product, CDorvExtension* extension, std::u16string& folder) {
    if (CreateTempFolder(u"UIN", folder) != 0)
        return -1;
    if (extension->SaveFlagFile(folder, extension->IsCurrentUserEnabled()) != 0)
        return -1;
    const int32_t type = extension->GetDestinationType(product);
    const int32_t policy = extension->GetInstallPolicy(product);
    if (type == 9 || policy == 9) {
        PRODUCT_ERROR(std::u16string(u"Unknown extension install policy."));
        return -1;
    }
    CDorvPath store = (policy == 0 || policy == 2 || policy == 4) ? product->GetMachineStoreFolder()
                                                                   : product->GetUserStoreFolder();
    const std::u16string fileName = CDorvPath(extension->GetFilePath()).GetFileName();
    store.Append(fileName);
    CDorvDateTime time;
    if (!CDorvOS::GetFileModifiedTime(store, time))
        return -1;
    CDorvPath flag(folder);
    flag.Append(fileName);
    FileOps::SetFileDateTime(flag.c_str(), time);
    return 0;
}

void CDorvKitharbor::MapRootFolder(const std::u16string& sourcePath, const std::u16string& prefix,
                                   const std::u16string& destination, const std::u16string& folder,
                                   std::u16string& root) {
    root = folder;
    if (prefix.empty())
        return;
    std::u16string sourceFolder;
    MapFolderEntry(sourcePath, prefix, destination, folder, sourceFolder, root);
}

bool CDorvKitharbor::CheckProductNameInUse(const std::u16string& target, std::u16string& message) {
    for (CDorvProduct* product : m_products) {
        if (product->IsInstalled() && !product->GetReservedPath().empty() &&
            equalsNoCase(product->GetReservedPath(), target)) {
            message = FormatResourceText(4231, {target});
            return false;
        }
    }
    return true;
}

int32_t CDorvKitharbor::CreateTempFolder(const char16_t* prefix, std::u16string& folder) {
    // The folder is made under its unique name at once (mkdtemp), so no other process can take
    // the name between choosing and creating it.
    folder = CDorvOS::MakeTempFolderPath(prefix);
    if (folder.empty() || !FileOps::DirectoryExists(folder.c_str())) {
        PRODUCT_DEBUG(u"Error, can't create folder " + folder);
        return -1;
    }
    return 0;
}

void CDorvKitharbor::GetFirstText(const CDorvStringVector& list, std::u16string& text) {
    if (!list.empty())
        text = list.front();
}

// ---- finding loaded extensions ----

CDorvExtension* CDorvKitharbor::FindExtensionByPath(CDorvProduct* product, const std::u16string& path,
                                                    bool exactPathOnly) const {
    const CDorvExtensionList* list = GetExtensionList(product);
    if (!list)
        return nullptr;
    for (CDorvExtension* extension : *list) {
        const std::u16string& own = extension->GetFilePath();
        if (!exactPathOnly && lastComponent(own) == lastComponent(path))
            return extension;
        if (equalsNoCase(own, path))
            return extension;
    }
    return nullptr;
}

CDorvExtension* CDorvKitharbor::FindExtensionByDisplayName(CDorvProduct* product, const std::u16string& name) const {
    if (const CDorvExtensionList* list = GetExtensionList(product))
        for (CDorvExtension* extension : *list)
            if (equalsNoCase(displayName(extension), name))
                return extension;
    return nullptr;
}

CDorvExtension* CDorvKitharbor::FindExtensionByName(CDorvProduct* product, const std::u16string& name) const {
    if (const CDorvExtensionList* list = GetExtensionList(product))
        for (CDorvExtension* extension : *list)
            if (equalsNoCase(extension->GetExtensionName(), name))
                return extension;
    return nullptr;
}

CDorvExtension* CDorvKitharbor::FindExtensionByDisplayNameAndAuthor(CDorvProduct* product, const std::u16string& name,
                                                                    const std::u16string& author,
                                                                    bool enabledOnly) const {
    if (const CDorvExtensionList* list = GetExtensionList(product))
        for (CDorvExtension* extension : *list) {
            if (enabledOnly && !extension->IsEnabled())
                continue;
            if (equalsNoCase(displayName(extension), name) && equalsNoCase(displayAuthor(extension), author))
                return extension;
        }
    return nullptr;
}

bool CDorvKitharbor::IsSameProductName(const CDorvProduct* product, const CDorvProduct* other) {
    return product && other && product->GetName() == other->GetName();
}

// ---- shared files ----

bool CDorvKitharbor::AnyOtherSharedFile(
    CDorvProduct* product, const std::u16string& sourceName, CDorvExtension* extension,
    const std::function<bool(CDorvProduct*, CDorvExtension*, const CDorvExtensionFile*)>& match) {
    for (const auto& [listProduct, list] : m_extensionLists) {
        if (!IsSameProductName(listProduct, product) || !list)
            continue;
        CDorvVersionNumber version;
        listProduct->GetVersion(version);
        if (version.IsEmpty())
            PRODUCT_INFO(u"Product " + listProduct->GetName() + u" version is empty");
        for (CDorvExtension* other : *list) {
            if (!isOtherExtension(other, extension) || !other->IsEnabled())
                continue;
            for (const CDorvXmlObject* child : other->m_files.Children()) {
                const auto* file = dynamic_cast<const CDorvExtensionFile*>(child);
                if (!file)
                    continue;
                if (!file->IsShared()) {
                    PRODUCT_DEBUG(u"Not a shared file: " + file->GetFileSrc());
                    continue;
                }
                if (equalsNoCase(lastComponent(file->GetFileSrc()), sourceName) && match(listProduct, other, file))
                    return true;
            }
        }
    }
    return false;
}

bool CDorvKitharbor::IsSourceFileReferenced(CDorvProduct* product, const std::u16string& sourceName,
                                            CDorvExtension* extension) {
    return AnyOtherSharedFile(product, sourceName, extension,
                              [](CDorvProduct*, CDorvExtension*, const CDorvExtensionFile*) { return true; });
}

bool CDorvKitharbor::IsFileReferenced(CDorvProduct* product, const std::u16string& sourceName,
                                      const std::u16string& destination, CDorvExtension* extension,
                                      bool allProfiles) {
    return AnyOtherSharedFile(
        product, sourceName, extension,
        [&](CDorvProduct* listProduct, CDorvExtension* other, const CDorvExtensionFile* file) {
            if (!entryFitsProduct(file, other, listProduct) || !AppliesToThisPlatform(file->GetPlatformId()))
                return false;
            CDorvPath source(file->GetFileSrc());
            CDorvPath resolved(file->GetFileDest());
            if (ResolveFileDestinations(source, resolved, listProduct, u"", other, file, file->GetFolder(),
                                        allProfiles) != 0)
                return false;
            for (const std::u16string& path : splitTabs(resolved))
                if (equalsNoCase(path, destination))
                    return true;
            return false;
        });
}

// ---- other users' copies ----

void CDorvKitharbor::CollectStrayCopies(CDorvProduct* product, CDorvExtension* extension, CDorvStringVector& paths) {
    CDorvStringVector folders;
    product->GetStrayCopyFolders(folders);
    CDorvExtensionList found;
    for (const CDorvString& folder : folders) {
        product->LoadExtensionFolder(folder, true, found, nullptr, 0);
        CDorvPath disabled(folder);
        disabled.Append(u"Disabled");
        product->LoadExtensionFolder(disabled, false, found, nullptr, 0);
    }
    const std::u16string name = displayName(extension);
    const std::u16string author = displayAuthor(extension);
    for (CDorvExtension* candidate : found) {
        if (equalsNoCase(displayName(candidate), name) && equalsNoCase(displayAuthor(candidate), author))
            paths.Add(candidate->GetFilePath());
        delete candidate;
    }
}

bool CDorvKitharbor::RemoveStrayCopies(CDorvProduct* product, const CDorvStringVector& paths, int32_t waitSeconds) {
    for (const CDorvString& path : paths) {
        CDorvString user;
        if (!CDorvOS::GetAppDataOwnerName(path, user) || user.empty())
            continue;
        SelectUserForProducts(user);
        auto* copy = new CDorvExtension();
        if (copy->Load(path.c_str()) == 0) {
            int32_t restartNeeded = 0;
            UninstallExtension(product, copy, false, true, true, true, true, &restartNeeded, false, waitSeconds, true,
                               false, 0, true, nullptr);
        }
        delete copy;
    }
    SelectUserForProducts(u"");
    return !paths.empty();
}

void CDorvKitharbor::SelectUserForProducts(const std::u16string& userName) {
    CDorvPath appFolder;
    CDorvOS::GetAppDataFolder(appFolder);
    for (CDorvProduct* product : m_products)
        if (product->IsInstalled())
            product->SelectUser(appFolder, userName);
}

// ---- the extension's path record ----

bool CDorvKitharbor::IsPathFileRequired(const CDorvProduct* product, const CDorvExtension* extension) {
    return product->KeepsExtensionPathFiles() && extension->m_showFiles;
}

int32_t CDorvKitharbor::BuildExtensionPaths(CDorvProduct* product, CDorvExtension* extension,
                                            const std::u16string& ktiPath, CDorvExtensionPaths* extraPaths,
                                            bool save) {
    // The record is written at `ktiPath` (the path file beside the installation file); the
    // resource folders are named after the installation file, the same name with "kti".
    CDorvExtensionPaths record;
    record.SetFilePath(ktiPath);
    CDorvPath installationFile(ktiPath);
    installationFile.SetExtension(u"kti");
    if (extension->m_files.GetChildCount() == 0)
        return -1;
    const int32_t policy = extension->GetInstallPolicy(product);
    const bool allProfiles = policy == 2 || policy == 4;
    CDorvVersionNumber productVersion;
    product->GetVersion(productVersion);
    const std::u16string ktiName = installationFile.GetFileName();

    int32_t result = 0;
    for (const CDorvXmlObject* child : extension->m_files.Children()) {
        const auto* file = dynamic_cast<const CDorvExtensionFile*>(child);
        if (!file)
            continue;
        const int32_t type = file->GetFileTypeId();
        if (type == kFileTypeTmvr) {
            if (file->GetTmvrId().empty())
                PRODUCT_DEBUG(u"tmvr is is empty. source: " + file->GetFileSrc());
            else
                record.TmvrIds()[file->GetTmvrId()] = u"1";
        }
        if (type != kFileTypeOrdinary && type != kFileTypePlugin)
            continue;
        if (!entryFitsProduct(file, extension, product))
            continue;
        if (file->IsResFile()) {
            result = LocaliseResourceFile(file, ktiName, record);
            if (result != 0)
                break;
            continue;
        }
        if (!AppliesToThisPlatform(file->GetPlatformId()))
            continue;
        CDorvPath source(file->GetFileSrc());
        CDorvPath destination(file->GetFileDest());
        result = ResolveFileDestinations(source, destination, product, u"", extension, file, file->GetFolder(),
                                         allProfiles);
        if (result != 0)
            break;
        for (std::u16string path : splitTabs(destination)) {
            if (file->GetFileDest() == u"$ExtensionSpecificKHStore")
                FileOps::CopyFile(source.c_str(), path.c_str(), 0, 0);
            if (type == kFileTypePlugin && !file->GetFolder().empty()) {
                std::u16string sourceFolder, destinationFolder;
                MapFolderEntry(file->GetFileSrc(), file->GetFolder(), source, path, sourceFolder, destinationFolder);
                path = destinationFolder;
                if (extraPaths) {
                    extraPaths->InstalledFiles()[path] = u"1";
                    extraPaths->PluginFiles()[path] = u"1";
                }
            }
            record.InstalledFiles()[path] = u"1";
            if (type == kFileTypePlugin)
                record.PluginFiles()[path] = u"1";
        }
    }
    if (result != 0)
        return result;
    return save ? record.Save(nullptr) : 0;
}

bool CDorvKitharbor::SetPackageExtension(std::u16string& path, int32_t kind) {
    CDorvPath renamed(path);
    if (kind == 1)
        renamed.SetExtension(u"ktz");
    else if (kind == 2)
        renamed.SetExtension(u"ktp");
    else {
        PRODUCT_FATAL(u"Invalid package type for file: " + path);
        return false;
    }
    path = renamed;
    return true;
}

// ---- preferred folders ----

bool CDorvKitharbor::CountPreferredFolderProduct(CDorvProduct* product) {
    if (product->GetPreferredExtensionFolder().empty())
        return false;
    product->SetHasPreferredFolder(true);
    ++m_preferredFolderProductCount;
    return true;
}

void CDorvKitharbor::MigratePreferredExtensions() {
    if (m_preferredFolderProductCount == 0)
        return;
    const int32_t range = m_preferredFolderProductCount * 100;
    if (m_pUI && !m_suppressUI)
        m_pUI->SetProgressCount(range);
    bool first = true;
    for (CDorvProduct* product : std::vector<CDorvProduct*>(m_products)) {
        if (!product->IsAvailable() || !product->IsInstalled() || !product->HasPreferredFolder())
            continue;
        if (first && m_pUI && !m_suppressUI)
            m_pUI->SetProgressPosition(1);
        first = false;
        migrateExtensionsFromProductPreferredFolder(product);
    }
    if (m_migratedExtensionCount != 0 && m_pUI && !m_suppressUI)
        m_pUI->SetProgressPosition(range);
}

void CDorvKitharbor::ShowRequiredProducts(const CDorvStringVector& products) {
    if (m_pUI)
        m_pUI->ShowRequiredProducts(products);
}
