// Building a package from an installation file and the files it lists (createPackage), turning
// an existing package into a zip-based one (ConvertPackage), the named temporary folders both
// use, and the empty-folder entries of legacy packages, which travel as small placeholder files.
//
// The installation file goes into the package rewritten as UTF-8: the rewritten copy is a
// temporary file ("KTIBK…"), and the user's own file is only read, so that a run cut off at any
// moment leaves it as it was.
#include "kitharbor/DorvKitharbor.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/ProcessTempFolder.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/packages/DorvPackage.h"
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/Unicode.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Whether a source text holds a character outside printable ASCII (tab, line feed and carriage
// return allowed): such a package is written in the creation mode that keeps Unicode names.
bool needsUnicodeMode(const std::u16string& text) {
    for (char16_t c : text)
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c > 0x7E)
            return true;
    return false;
}

std::vector<const CDorvExtensionFile*> fileEntries(const CDorvExtension& extension) {
    std::vector<const CDorvExtensionFile*> out;
    for (const CDorvXmlObject* child : extension.m_files.Children())
        if (const auto* file = dynamic_cast<const CDorvExtensionFile*>(child))
            out.push_back(file);
    return out;
}

// The prefix of the temporary file that holds the installation file as it is packaged.
constexpr const char16_t* kKtiCopyPrefix = u"KTIBK";

// "text 4039" follows most failure texts of the packaging.
std::u16string withAbort(const std::u16string& text) { return text + u" " + LoadResourceText(4039); }

}  // namespace

bool CDorvKitharbor::PrepareTempFolder(const std::u16string& name, std::u16string& folder) {
    char16_t buffer[CDorvOS::kMaxPath + 1] = {};
    const unsigned length = CDorvOS::GetTempPath(buffer, CDorvOS::kMaxPath + 1);
    if (length == 0 || length > CDorvOS::kMaxPath)
        return false;
    std::u16string flattened = name;
    for (char16_t& c : flattened)
        if (c == u'.' || c == u' ')
            c = u'_';
    CDorvPath path(std::u16string(buffer, length));
    path.Append(flattened);
    folder = path;
    if (FileOps::FileExists(folder.c_str()) && !FileOps::DeleteDirectoryWithoutRollback(folder.c_str(), true)) {
        PRODUCT_ERROR(u"Can't delete temp folder: " + folder);
        return false;
    }
    if (!FileOps::CreateDirectory(folder.c_str(), true)) {
        PRODUCT_ERROR(u"Can't create temp folder: " + folder);
        return false;
    }
    folder += u'\\';
    return true;
}

void CDorvKitharbor::RestoreFolderEntry(const CDorvExtensionFile* file, const std::u16string& path) {
    if (file == nullptr || !file->IsFolder())
        return;
    if (FileOps::DeleteFile(path.c_str(), false)) {
        if (!FileOps::CreateDirectory(path.c_str(), true))
            PRODUCT_FATAL(u"Can't create directory: " + path);
    } else {
        PRODUCT_FATAL(u"Can't delete file: " + path);
    }
}

bool CDorvKitharbor::ExpandFolderEntryPlaceholder(CDorvProduct* product, CDorvExtension* extension,
                                                  const CDorvExtensionFile* file, const std::u16string& rootFolder,
                                                  bool sourceOnly) {
    if (product == nullptr || extension == nullptr || file == nullptr || m_pUI == nullptr)
        return false;
    if (file->GetFolder().empty() || !file->IsFolder())
        return true;
    CDorvPath source(file->GetFileSrc());
    if (sourceOnly) {
        ResolveSourcePath(source);
    } else {
        CDorvPath destination(file->GetFileDest());
        if (ResolveFileDestinations(source, destination, product, rootFolder, extension, file, file->GetFolder(),
                                    true) == -1)
            return false;
    }
    if (FileOps::IsFolder(source.c_str()))
        return true;
    if (!FileOps::FileExists(source.c_str())) {
        m_pUI->ShowMessage(FormatResourceText(4190, {source}) + u" " + LoadResourceText(4043), 0, true);
        return false;
    }
    if (!FileOps::DeleteFile(source.c_str(), false)) {
        m_pUI->ShowMessage(FormatResourceText(4046, {source}), 0, true);
        return false;
    }
    if (!FileOps::CreateDirectory(source.c_str(), true)) {
        m_pUI->ShowMessage(FormatResourceText(4027, {source}), 0, true);
        return false;
    }
    return true;
}

int32_t CDorvKitharbor::createPackage(const std::u16string& ktiPath, const std::u16string& targetPath,
                                      CDorvProduct* product, int32_t packageKind, bool tmvrCheck, bool showProgress,
                                      bool severalPrimariesAllowed, bool quiet) {
    const std::u16string savedPrefix = m_pathPrefix;
    int32_t result = -1;
    bool read = false;
    std::u16string rewritten;
    std::unique_ptr<CDorvPackage> package;
    std::u16string tempPackage;
    CDorvExtension extension;

    auto show = [&](const std::u16string& text) { m_pUI->ShowMessage(text, 0, true); };
    auto showUnlessQuiet = [&](const std::u16string& text) {
        if (!quiet)
            show(text);
    };
    // A step that writes into the temporary folder and failed for want of room, descriptors or
    // memory says that (a full temporary folder as the folder the user set) instead of `text`.
    kitharbor::safe::ClearResourceFailure();
    auto writeFailure = [&](const std::u16string& text) {
        const std::string lack = ProcessTempFolder::ResourceProblem();
        return lack.empty() ? text : withAbort(FormatResourceText(4360, {talvo::utf8_to_utf16(lack)}));
    };

    // The body runs once; every failure leaves it with `result` still non-zero.
    [&] {
        if (m_pUI == nullptr)
            return;
        if (!FileOps::FileExists(ktiPath.c_str()) || FileOps::IsFolder(ktiPath.c_str())) {
            show(withAbort(FormatResourceText(4024, {ktiPath})));
            return;
        }
        // Without a temporary folder (the one the environment names cannot be used) nothing can
        // be packaged: that folder and its cause are said, not a file of the package's.
        if (const std::string& problem = ProcessTempFolder::Problem(); !problem.empty()) {
            show(withAbort(FormatResourceText(4360, {talvo::utf8_to_utf16(problem)})));
            return;
        }
        // The rewritten copy: a new uniquely named file in the temporary folder.
        char16_t tempFolder[CDorvOS::kMaxPath + 1] = {};
        char16_t name[CDorvOS::kMaxPath + 1] = {};
        if (CDorvOS::GetTempPath(tempFolder, CDorvOS::kMaxPath + 1) != 0 &&
            CDorvOS::GetTempFileName(tempFolder, kKtiCopyPrefix, 0, name) != 0)
            rewritten = name;
        if (rewritten.empty()) {
            PRODUCT_ERROR(u"createPackage(): no temporary file for the installation file " + ktiPath);
            show(writeFailure(withAbort(FormatResourceText(4036, {ktiPath}))));
            return;
        }
        int32_t mode = 3;

        CDorvStringVector errors;
        int32_t readResult = extension.LoadFromFile(ktiPath.c_str(), false, &errors, nullptr);
        if (readResult == 0) {
            read = true;
            extension.SetFilePath(ktiPath);
            if (extension.SaveToFile(rewritten.c_str()) != 0) {
                show(writeFailure(withAbort(FormatResourceText(4036, {rewritten}))));
                return;
            }
        }
        std::u16string firstError;
        GetFirstText(errors, firstError);
        if (!firstError.empty()) {
            show(withAbort(firstError));
            return;
        }
        const std::vector<const CDorvExtensionFile*> files = fileEntries(extension);
        if (tmvrCheck && (extension.m_fileKinds & kFileTypeTmvr) != 0) {
            showUnlessQuiet(LoadResourceText(4039));
            return;
        }
        if (severalPrimariesAllowed && extension.m_multiplePrimaries && readResult == 0)
            readResult = -4;
        if (readResult != 0 && readResult != -4) {
            const uint32_t text = readResult == -5 ? 4151 : readResult == -3 ? 4063 : 4031;
            show(withAbort(LoadResourceText(text)));
            return;
        }

        for (const CDorvExtensionFile* file : files) {
            if (file->GetFileTypeId() == 0 || file->GetFileTypeId() == -1)
                continue;
            if (needsUnicodeMode(file->GetFileSrc())) {
                mode = 4;
                break;
            }
        }
        std::u16string licence;
        extension.GetDisplayLicenseAgreement(licence);
        if (!licence.empty())
            mode = 4;

        if (!tmvrCheck) {
            std::u16string displayName;
            extension.GetDisplayName(displayName);
            std::vector<uint32_t> missing;
            if (displayName.empty())
                missing.push_back(4052);
            if (extension.m_version.empty())
                missing.push_back(4053);
            if (extension.m_products.GetChildCount() == 0)
                missing.push_back(4057);
            if (!missing.empty()) {
                std::u16string text = LoadResourceText(4051) + u"\r\n";
                for (uint32_t id : missing)
                    text += u"\r\n" + LoadResourceText(id);
                text += u"\r\n\r\n" + LoadResourceText(4039);
                show(text);
                return;
            }
            bool anyPrimary = false;
            for (const CDorvXmlObject* child : extension.m_products.Children())
                if (const auto* entry = dynamic_cast<const CDorvExtensionProduct*>(child))
                    anyPrimary = anyPrimary || entry->IsPrimary();
            if (!anyPrimary) {
                show(withAbort(LoadResourceText(4061)));
                return;
            }
        }

        const std::u16string ktiFolder = CDorvPath(ktiPath).GetFolderPart();
        if (packageKind != 1 && packageKind != 2) {
            PRODUCT_ERROR(std::u16string(u"createPackage(): unknown file type."));
            showUnlessQuiet(LoadResourceText(4039));
            return;
        }
        char16_t packageName[CDorvOS::kMaxPath + 1] = {};
        if (CDorvOS::GetTempFileName(tempFolder, packageKind == 1 ? u"ktz" : u"ktp", 0, packageName) == 0) {
            show(writeFailure(withAbort(FormatResourceText(4036, {tempFolder}))));
            return;
        }
        tempPackage = packageName;
        package.reset(CDorvPackage::CreatePackage(packageKind, tempPackage.c_str()));
        if (!package) {
            showUnlessQuiet(LoadResourceText(4039));
            return;
        }
        if (package->BeginPackage(tempPackage.c_str(), mode) != 0) {
            show(writeFailure(withAbort(FormatResourceText(4036, {tempPackage}))));
            return;
        }

        const int32_t count = static_cast<int32_t>(files.size()) + 1;
        int32_t position = 0;
        if (showProgress) {
            m_pUI->ShowProgress(LoadResourceText(4098), std::u16string(), 0);
            m_pUI->SetProgressCount(packageKind == 1 ? count * 3 : count);
        }
        auto advance = [&] {
            if (showProgress)
                m_pUI->SetProgressPosition(++position);
        };
        package->SetSourceRoot(ktiFolder.c_str());
        // The installation file's entry, with its name in the installation file's folder.
        const std::u16string ktiEntry = CDorvPath(ktiPath).GetFileName();
        if (package->AddEntry(ktiEntry.c_str(), read ? rewritten.c_str() : ktiPath.c_str(), 0, false) != 0) {
            show(writeFailure(withAbort(FormatResourceText(4217, {ktiPath}))));
            return;
        }
        advance();
        m_pathPrefix = ktiFolder;

        bool failed = false;
        for (const CDorvExtensionFile* file : files) {
            if (file->GetFileTypeId() == 0 || file->GetFileTypeId() == -1)
                continue;
            if (tmvrCheck && !AppliesToThisPlatform(file->GetPlatformId()))
                continue;
            CDorvPath source(file->GetFileSrc()), destination(file->GetFileDest());
            ResolveFileDestinations(source, destination, product, std::u16string(), &extension, file,
                                    file->GetFolder(), false);
            const bool emptyFolderEntry = file->IsFolder() && packageKind == 2;
            if (emptyFolderEntry) {
                if (!FileOps::IsFolder(source.c_str())) {
                    showUnlessQuiet(withAbort(FormatResourceText(4190, {source})));
                    failed = true;
                    break;
                }
                std::u16string parent = source;
                while (!parent.empty() && parent.back() == u'\\')
                    parent.pop_back();
                parent = CDorvPath(parent).GetFolderPart();
                if (!CDorvOS::IsFolderWritable(parent)) {
                    showUnlessQuiet(withAbort(FormatResourceText(4229, {parent})));
                    failed = true;
                    break;
                }
                // The placeholder: a file in the folder's place holding the folder's own path.
                if (!FileOps::RemoveDirectory(source.c_str())) {
                    PRODUCT_FATAL(u"Can't remove directory: " + source);
                    continue;
                }
                {
                    CDorvFile placeholder(kCodePageUtf8);
                    if (!placeholder.Open(source, CFile::modeCreate | CFile::modeWrite)) {
                        PRODUCT_FATAL(u"Can't Open file: " + source);
                        FileOps::CreateDirectory(source.c_str(), true);
                        continue;
                    }
                    placeholder.WriteString(source);
                    placeholder.Close();
                }
                if (!FileOps::FileExists(source.c_str())) {
                    PRODUCT_FATAL(u"The new dummy file for empty directory: " + source + u" does not exist");
                    continue;
                }
            }
            std::u16string toAdd = source;
            if (tmvrCheck) {
                toAdd = destination;
                std::u16string winExt;
                file->GetWinExt(winExt);
                if (CDorvPath(toAdd).GetExtension().empty() && !winExt.empty())
                    toAdd += u"." + winExt;
            }
            // 0 added; 1 refused with its message shown; 2 adding failed.
            int outcome = 0;
            if (CDorvOS::IsFileInUse(toAdd)) {
                show(FormatResourceText(4046, {toAdd}));
                outcome = 1;
            } else if (toAdd.find(u'*') != std::u16string::npos ||
                       (!FileOps::FileExists(toAdd.c_str()) && !FileOps::IsFolder(toAdd.c_str()))) {
                showUnlessQuiet(withAbort(FormatResourceText(4024, {toAdd})));
                outcome = 1;
            } else if (!tmvrCheck) {
                outcome = package->AddFile(toAdd.c_str(), 1, false) == 0 ? 0 : 2;
            } else {
                bool free = IsPathFreeInProducts(toAdd);
                while (!free && PromptFileInUse(toAdd, true) == 4)
                    free = IsPathFreeInProducts(toAdd);
                if (!free)
                    outcome = 1;
                else
                    outcome = package->AddEntry(destination.c_str(), toAdd.c_str(), 1, false) == 0 ? 0 : 2;
            }
            if (emptyFolderEntry)
                RestoreFolderEntry(file, source);
            if (outcome == 2) {
                // A file that cannot be opened is named with the system's cause (a folder is
                // added without being read).
                errno = 0;
                const bool readable = FileOps::IsFolder(toAdd.c_str()) || CDorvOS::CanOpenFile(toAdd);
                const int error = errno;
                showUnlessQuiet(writeFailure(withAbort(
                    readable || error == 0
                        ? FormatResourceText(4217, {toAdd})
                        : FormatResourceText(4355, {toAdd, talvo::utf8_to_utf16(std::strerror(error))}))));
            }
            if (outcome != 0) {
                failed = true;
                break;
            }
            advance();
        }
        if (failed)
            return;
        if (package->EndPackage() != 0) {
            showUnlessQuiet(writeFailure(LoadResourceText(4039)));
            return;
        }
        if (showProgress && packageKind == 1)
            m_pUI->SetProgressPosition(count * 2);
        if (FileOps::FileExists(targetPath.c_str()) && !FileOps::DeleteFile(targetPath.c_str(), false)) {
            show(LoadResourceText(4139));
            result = 1;
            tempPackage.clear();  // kept: the built package is not lost
            return;
        }
        if (!FileOps::MoveFile(tempPackage.c_str(), targetPath.c_str())) {
            show(LoadResourceText(4139));
            result = 1;
            tempPackage.clear();
            return;
        }
        tempPackage.clear();
        result = 0;
        if (showProgress && packageKind == 1)
            m_pUI->SetProgressPosition(count * 3);
    }();

    if (!tempPackage.empty() && FileOps::FileExists(tempPackage.c_str()))
        FileOps::DeleteFile(tempPackage.c_str(), false);
    if (showProgress && m_pUI != nullptr)
        m_pUI->HideProgress();
    m_pathPrefix = savedPrefix;
    if (!rewritten.empty())
        FileOps::DeleteFile(rewritten.c_str(), false);
    g_exitCode = result != 0 ? 5 : 0;
    if (result == 0 && m_pUI != nullptr)
        m_pUI->ShowMessage(LoadResourceText(4042), 0, false);
    return result;
}

bool CDorvKitharbor::ConvertPackage(const std::u16string& sourcePackage, const std::u16string& targetPackage) {
    std::u16string folder;
    if (!PrepareTempFolder(u"temp_" + CDorvPath(sourcePackage).GetFileName(), folder)) {
        PRODUCT_ERROR(u"Create tmp path for source file \"" + sourcePackage + u"\" failed");
        return true;
    }
    bool failed = false;
    int32_t kind = 0;
    std::u16string ktiName;
    if (!UnpackPackageAndFindKti(sourcePackage, folder, kind, ktiName)) {
        PRODUCT_ERROR(u"Unpack file: \"" + sourcePackage + u"\" failed");
        failed = true;
    } else if (ktiName.empty()) {
        PRODUCT_ERROR(u"Unpack file: \"" + sourcePackage + u"\" result: No kti file included");
        failed = true;
    } else {
        failed = createPackage(folder + ktiName, targetPackage, nullptr, 1, false, true, true, false) != 0;
    }
    CDorvOS::DeleteFolderTree(folder);
    return failed;
}
