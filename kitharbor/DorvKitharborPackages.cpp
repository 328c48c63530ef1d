// Opening packages by kind and unpacking them into temporary folders; framework (Tmvr)
// manifests read through the XML proxy, package validation through the user interface and the
// texts that present signatures.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/packages/DorvPackage.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <memory>

namespace {

const char16_t* const kTmvrManifest = u"Tmvr\\manifest.xml";
const char16_t* const kSignatures = u"META-INF\\signatures.xml";
const char16_t* const kPackageManifest = u"META-INF\\manifest.xml";

bool isPlainFile(const std::u16string& path) {
    return FileOps::FileExists(path.c_str()) && !FileOps::IsFolder(path.c_str());
}

// The package kind from the file extension, compared as written: "ktp" 2, "ktz" 1, else 0.
int32_t kindOfPackage(const std::u16string& packagePath) {
    const std::u16string extension = CDorvPath(packagePath).GetExtension();
    if (extension == u"ktp")
        return 2;
    if (extension == u"ktz")
        return 1;
    return 0;
}

}  // namespace

// ---- packages ----

// The common start: the kind and the package object (null on failure, logged).
static CDorvPackage* openPackage(const std::u16string& packagePath, int32_t& kind) {
    kind = kindOfPackage(packagePath);
    if (kind == 0) {
        PRODUCT_ERROR(u"The input file: \"" + packagePath + u"\" is not KTP or KTZ file");
        return nullptr;
    }
    CDorvPackage* package = CDorvPackage::CreatePackage(kind, packagePath.c_str());
    if (package == nullptr)
        PRODUCT_FATAL(std::u16string(u"Fatal error, packager can not be created correctly"));
    return package;
}

bool CDorvKitharbor::UnpackPackage(const std::u16string& packagePath, const std::u16string& folder, int32_t& kind) {
    std::u16string unused;
    return UnpackPackageAndFindKti(packagePath, folder, kind, unused);
}

bool CDorvKitharbor::UnpackPackageAndFindKti(const std::u16string& packagePath, const std::u16string& folder,
                                             int32_t& kind, std::u16string& ktiName) {
    std::unique_ptr<CDorvPackage> package(openPackage(packagePath, kind));
    if (!package) {
        FileOps::DeleteDirectoryWithoutRollback(folder.c_str(), true);
        return false;
    }
    CDorvStringVector files;
    package->ListContents(files);
    // The legacy package puts each entry's name straight after the folder text: without the
    // backslash its files would land beside the folder instead of inside it.
    CDorvPath into(folder);
    into.AddTrailingBackslash();
    if (package->Extract(into.c_str()) != 0) {
        PRODUCT_ERROR(u"Package file : \"" + packagePath + u"\" failed to unpacked");
        package.reset();
        FileOps::DeleteDirectoryWithoutRollback(folder.c_str(), true);
        return false;
    }
    for (const CDorvString& name : files) {
        if (DorvLowerCase(CDorvPath(name).GetExtension()) == u"kti") {
            ktiName = name;
            break;
        }
    }
    return true;
}

bool CDorvKitharbor::PreparePackageFolder(const std::u16string& presetFolder, const std::u16string& packagePath,
                                          const std::u16string& displayName, int32_t mode, std::u16string& folder,
                                          int32_t index) {
    if (!presetFolder.empty()) {
        CDorvPath mapped(presetFolder);
        ResolveSourcePath(mapped);
        folder = mapped;
        return true;
    }
    if (mode == 1)
        return true;
    if (DorvLowerCase(CDorvPath(packagePath).GetExtension()) != u"ktz") {
        if (m_pUI)
            m_pUI->ShowMessage(FormatResourceText(4226, {displayName}), 0, true);
        return false;
    }
    CDorvPath numbered(folder);
    numbered.Append(std::u16string(u"") + [&] {
        std::u16string digits;
        for (char c : std::to_string(index))
            digits += static_cast<char16_t>(c);
        return digits;
    }());
    folder = numbered;
    if (!FileOps::CreateDirectory(folder.c_str(), true)) {
        if (m_pUI)
            m_pUI->ShowMessage(FormatResourceText(4027, {folder}), 0, true);
        return false;
    }
    int32_t kind = 0;
    if (!UnpackPackage(packagePath, folder, kind)) {
        if (m_pUI)
            m_pUI->ShowMessage(FormatResourceText(4222, {packagePath}), 0, true);
        return false;
    }
    return true;
}

bool CDorvKitharbor::UnpackPreinstalledPackage(const std::u16string& packagePath, const std::u16string& storeFolder,
                                               const std::u16string& preinstallFolder, CDorvProduct* product) {
    int32_t kind = 0;
    std::unique_ptr<CDorvPackage> package(openPackage(packagePath, kind));
    if (!package)
        return false;
    CDorvStringVector files;
    package->ListContents(files);
    std::u16string unpackFolder = package->GetUnpackFolder();
    const std::u16string packageName = CDorvPath(packagePath).GetFileName();
    if (kind == 2 || unpackFolder.empty()) {
        std::u16string flattened = packageName;
        for (char16_t& c : flattened)
            if (c == u'.')
                c = u'_';
        CDorvPath folder(preinstallFolder);
        folder.Append(flattened);
        folder.AddTrailingBackslash();
        unpackFolder = folder;
        FileOps::CreateDirectory(unpackFolder.c_str(), true);
        if (package->Extract(unpackFolder.c_str()) != 0) {
            PRODUCT_ERROR(u"Package file : \"" + packagePath + u"\" failed to unpacked");
            return false;
        }
    }
    CDorvPath ktiPath(unpackFolder);
    CDorvPath ktiName(packageName);
    ktiName.SetExtension(u"kti");
    ktiPath.Append(ktiName);
    if (FileOps::IsFolder(ktiPath.c_str()) || !FileOps::FileExists(ktiPath.c_str())) {
        PRODUCT_ERROR(u"KTI file doesn't exist KTI: \"" + ktiPath + u"\"");
        return false;
    }
    CDorvExtension extension;
    if (extension.Load(ktiPath.c_str(), nullptr) != 0) {
        PRODUCT_ERROR(u"Load kti file failed: " + ktiPath);
        return false;
    }
    int32_t type = 9;
    if (extension.ComputeDestinationType(product, m_products, type) != 0 || type == 9) {
        PRODUCT_ERROR(std::u16string(u"Unknown extension dest type."));
        return false;
    }
    CDorvStringVector destinations;
    if (type == 0 || type == 2 || type == 4) {
        extension.m_installPolicy = type;
        if (type == 2) {
            destinations = product->GetUserFlagFolders();
        } else {
            destinations.Add(product->GetMachineConfigFolder());
        }
    }
    const std::u16string savedPrefix = m_pathPrefix;
    m_pathPrefix = unpackFolder;
    const bool processed = ProcessPreinstalledExtension(storeFolder, destinations, unpackFolder, ktiPath, packagePath,
                                                        product, kind);
    m_pathPrefix = savedPrefix;
    // The steps of a failed processing are undone last to first (FinishInstallSteps), so that a
    // step taken on top of an earlier one on the same path is undone before the earlier one
    // restores the path.
    FinishInstallSteps(processed);
    return processed;
}

// ---- framework manifests ----

bool CDorvKitharbor::HasTmvrEntries(const CDorvStringVector& fileList) {
    bool manifest = false, signatures = false;
    for (const CDorvString& name : fileList) {
        std::u16string normal = DorvLowerCase(name);
        for (char16_t& c : normal)
            if (c == u'/')
                c = u'\\';
        manifest = manifest || normal == DorvLowerCase(kTmvrManifest);
        signatures = signatures || normal == DorvLowerCase(kSignatures);
    }
    return manifest && signatures;
}

bool CDorvKitharbor::HasTmvrFiles(const std::u16string& folder) {
    std::u16string manifest, signatures;
    ResolveInPackageFolder(folder, kTmvrManifest, manifest);
    ResolveInPackageFolder(folder, kSignatures, signatures);
    return isPlainFile(manifest) && isPlainFile(signatures);
}

bool CDorvKitharbor::ResolveInPackageFolder(const std::u16string& folder, const std::u16string& relativeName,
                                            std::u16string& path) {
    path = folder;
    if (path.empty() || path.back() != u'\\')
        path += u'\\';
    path += relativeName;
    return true;
}

bool CDorvKitharbor::IsTmvrManifestVersion14(const std::u16string& folder) {
    std::u16string manifest;
    ResolveInPackageFolder(folder, kPackageManifest, manifest);
    if (!isPlainFile(manifest))
        return false;
    CDorvGetXMLProxy* proxy = g_xmlProxy;
    if (proxy == nullptr)
        return false;
    proxy->ParseXML(manifest, u"Tmvr.Version");
    const CDorvStringMap& results = proxy->GetResultMap();
    if (results.size() != 1) {
        PRODUCT_FATAL(std::u16string(u"Tmvr information be one element <version, version number>"));
        return false;
    }
    return results.begin()->second == u"1.4";
}

bool CDorvKitharbor::GetTmvrIdAndVersion(const std::u16string& folder, std::u16string& id, std::u16string& version) {
    CDorvGetXMLProxy* proxy = g_xmlProxy;
    if (proxy == nullptr) {
        PRODUCT_FATAL(std::u16string(u"g_XMLParser is null"));
        return false;
    }
    std::u16string manifest;
    ResolveInPackageFolder(folder, kTmvrManifest, manifest);
    if (!isPlainFile(manifest)) {
        PRODUCT_FATAL(std::u16string(u"Tmvr manifest doesn't exist."));
        return false;
    }
    proxy->ParseXML(manifest, u"Tmvr.Data");
    const CDorvStringMap& results = proxy->GetResultMap();
    if (results.size() != 1) {
        PRODUCT_FATAL(std::u16string(u"Tmvr information be one element <id, version>"));
        return false;
    }
    id = results.begin()->first;
    version = results.begin()->second;
    return true;
}

int32_t CDorvKitharbor::EnsureTmvrKti(const std::u16string& packagePath, const std::u16string& folder,
                                      std::u16string& fileName) {
    fileName.clear();
    std::u16string manifest;
    ResolveInPackageFolder(folder, kTmvrManifest, manifest);
    CDorvPath proposed(m_pathPrefix);
    proposed.Append(m_sourceFileName);
    std::u16string packageName = CDorvPath(packagePath).GetFileName();
    std::u16string ktiPath = proposed;
    if (m_pUI == nullptr || !m_pUI->CreateKti(manifest, packageName, ktiPath))
        return -1;
    if (ktiPath != proposed) {
        PRODUCT_INFO(std::u16string(u"kti file name has been changed to ExtensionBundleId."));
        m_sourceFileName = CDorvPath(ktiPath).GetFileName();
        fileName = packageName;
    }
    return 0;
}

// ---- validation and signature texts ----

bool CDorvKitharbor::RequestPackageValidation(const std::u16string& name, const std::u16string& folder,
                                              const std::u16string& versionText, CDorvStringVector& reply) {
    CDorvStringVector request;
    request.Add(u"0");
    request.Add(name);
    request.Add(folder);
    request.Add(versionText);
    return m_pUI != nullptr && m_pUI->validation(request, reply);
}

bool CDorvKitharbor::RequestEntriesValidation(const std::u16string& name,
                                              const std::map<std::u16string, std::array<std::u16string, 3>>& entries,
                                              CDorvStringVector& reply) {
    CDorvStringVector request;
    request.Add(u"1");
    request.Add(name);
    for (const auto& [key, entry] : entries) {
        request.Add(entry[0]);
        request.Add(entry[2]);
        request.Add(entry[1]);
    }
    return m_pUI != nullptr && m_pUI->validation(request, reply);
}

void CDorvKitharbor::ApplyValidationResult(CDorvExtension* extension, const CDorvStringVector& reply,
                                           const std::u16string& extensionType) {
    for (size_t i = 0; i + 3 < reply.size(); i += 4)
        extension->AddSignatureInfo(reply[i], reply[i + 1] == u"1", reply[i + 2], reply[i + 3], extensionType);
}

bool CDorvKitharbor::FormatSignatureMessage(std::u16string& text, const std::u16string& folder, bool isSigned,
                                            const std::u16string& expectedId, int32_t number) {
    if (expectedId.empty()) {
        text = FormatResourceText(isSigned ? 4188 : 4191, {folder});
        return true;
    }
    if (!isSigned || !HasTmvrFiles(folder))
        return false;
    std::u16string id, version;
    if (!GetTmvrIdAndVersion(folder, id, version)) {
        PRODUCT_DEBUG(u"Can't get tmvr id and version for " + folder);
        return false;
    }
    if (id != expectedId)
        return false;
    std::u16string digits;
    for (char c : std::to_string(number))
        digits += static_cast<char16_t>(c);
    text = FormatResourceText(4228, {expectedId, digits, version});
    return true;
}

void CDorvKitharbor::FormatSignatureList(const std::u16string& name, const CDorvStringVector& reply,
                                         std::u16string& text) {
    text = FormatResourceText(reply.size() == 4 ? 4274 : 4275, {name});
    static const uint32_t kLabels[] = {4271, 4272, 4273};
    for (size_t i = 0; i + 3 < reply.size(); i += 4) {
        text += u"\n\t" + reply[i];
        for (size_t k = 0; k < 3; ++k)
            if (!reply[i + 1 + k].empty())
                text += u"    " + LoadResourceText(kLabels[k]) + reply[i + 1 + k];
    }
}
