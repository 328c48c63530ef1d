// Installing an extension: the entry with its arguments, the order of the stages and the
// common ending every stage reaches; opening the package and loading its installation file;
// choosing the host product and showing the licence agreement.
#include "kitharbor/DorvKitharborInstallPipeline.h"

#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/DorvProductInfoFromStroqueLib.h"
#include "kitharbor/DorvProductLog.h"
#include "kitharbor/ProcessTempFolder.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/packages/DorvPackage.h"
#include "kitharbor/zrfc/CFile.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/SafeFolders.h"
#include "kitharbor/zrfc/UILanguage.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace {

std::u16string digits(int64_t value) {
    std::u16string out;
    for (char c : std::to_string(value))
        out += static_cast<char16_t>(c);
    return out;
}

// An entry name as a refusal shows it, on the refusal's one line: control characters and bytes
// that are not UTF-8 become "?", and a long name is cut after 80 characters.
std::u16string shownEntryName(const std::string& name) {
    constexpr size_t kShown = 80;
    std::u16string text;
    try {
        text = talvo::utf8_to_utf16(name);
    } catch (const std::bad_alloc&) {
        throw;  // memory ran out: not text that cannot be converted
    } catch (const std::exception&) {
        text.clear();
        for (unsigned char c : name)
            text += c < 0x80 ? char16_t(c) : u'?';
    }
    for (char16_t& c : text)
        if (c < 0x20 || c == 0x7F)
            c = u'?';
    if (text.size() > kShown)
        text = text.substr(0, kShown) + u"...";
    return text;
}

// The refusal of a package that cannot be read or unpacked, naming its fault: one sentence, as
// the refusals of an installation file are. Empty when the fault is not known.
std::u16string packageFaultText(const pkg::PackageFault& fault) {
    using pkg::Fault;
    const std::u16string entry = shownEntryName(fault.entry);
    switch (fault.kind) {
    case Fault::notAPackage: return LoadResourceText(4330);
    case Fault::damaged: return LoadResourceText(4331);
    case Fault::unsafeName: return FormatResourceText(4332, {entry});
    case Fault::link: return FormatResourceText(4333, {entry});
    case Fault::twice: return FormatResourceText(4334, {entry});
    case Fault::fileAndFolder: return FormatResourceText(4335, {entry});
    case Fault::nameTooLong: return FormatResourceText(4336, {entry});
    case Fault::pathTooLong: {
        const auto number = [](uint64_t n) { return talvo::utf8_to_utf16(std::to_string(n)); };
        return FormatResourceText(4353, {entry, number(fault.length), number(fault.limit)});
    }
    case Fault::checksum: return FormatResourceText(4337, {entry});
    case Fault::longer: return FormatResourceText(4338, {entry});
    case Fault::shorter: return FormatResourceText(4339, {entry});
    case Fault::undecodable: return FormatResourceText(4340, {entry});
    case Fault::notWritten:
        if (fault.error == 0)
            return FormatResourceText(4341, {entry});
        return FormatResourceText(4342, {entry, talvo::utf8_to_utf16(std::strerror(fault.error))});
    case Fault::none: break;
    }
    return {};
}

// Whether every entry name is plain text: 0x20 to 0x7F, tab, line feed, carriage return.
bool plainNames(const CDorvStringVector& names) {
    for (const CDorvString& name : names)
        for (char16_t c : name)
            if (!((c >= 0x20 && c <= 0x7F) || c == u'\t' || c == u'\n' || c == u'\r'))
                return false;
    return true;
}

// Creates (or truncates) the file and writes the text in UTF-8 (reached without following a
// link, as every file the installer writes).
bool writeUtf8(const std::u16string& path, const std::u16string& text) {
    std::string bytes;
    WideToUtf8(text, bytes);
    CFile out;
    if (!out.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite))
        return false;
    try {
        out.Write(bytes.data(), static_cast<unsigned>(bytes.size()));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

void TestKillPoint(const std::string& point) {
    static const char* const wanted = std::getenv("KITHARBOR_TEST_KILL_AT");
    static const char* const stopAt = std::getenv("KITHARBOR_TEST_STOP_AT");
    if (wanted != nullptr && point == wanted)
        ::raise(SIGKILL);
    static bool stopped = false;
    if (stopAt != nullptr && point == stopAt && !stopped) {
        stopped = true;
        ::raise(SIGSTOP);
    }
    static const char* const pause = std::getenv("KITHARBOR_TEST_PAUSE_AT");
    static const char* const file = std::getenv("KITHARBOR_TEST_PAUSE_FILE");
    static bool paused = false;
    if (pause == nullptr || file == nullptr || point != pause || paused)
        return;
    paused = true;
    // Paused once, until the test removes the file (a minute at most).
    if (FILE* made = std::fopen(file, "w"))
        std::fclose(made);
    for (int wait = 0; wait < 6000 && ::access(file, F_OK) == 0; ++wait)
        ::usleep(10000);
}

// ---- the entry ----

CDorvExtension* CDorvKitharbor::InstallExtension(
    CDorvProduct** product, const std::u16string& packagePath, CDorvExtension** replacedExtension, bool quiet,
    const bool* isNewInstall, bool askTokens, int32_t* restartFlags, bool reportMissingProduct,
    bool stopIfAlreadyEnabled, bool showProgress, bool* showLicense, int32_t timeout, bool askInstallScope,
    bool installForAllUsers, CDorvExtension* existingExtension, CDorvExtension** loadedExtension,
    CDorvExtensionProduct* sourceProduct, CDorvExtensionProduct* targetProductEntry, bool* succeeded,
    std::u16string* targetProductName, const std::u16string* sourceProductName, bool* userContinues,
    bool continuingBatch, int32_t silentMode, bool allowDisabledNeeds) {
    CDorvInstallPipeline::Arguments arguments;
    arguments.product = product;
    arguments.packagePath = packagePath;
    arguments.replacedExtension = replacedExtension;
    arguments.quiet = quiet;
    arguments.isNewInstall = isNewInstall == nullptr || *isNewInstall;
    arguments.askTokens = askTokens;
    arguments.restartFlags = restartFlags;
    arguments.reportMissingProduct = reportMissingProduct;
    arguments.stopIfAlreadyEnabled = stopIfAlreadyEnabled;
    arguments.showProgress = showProgress;
    arguments.showLicense = showLicense;
    arguments.timeout = timeout;
    arguments.askInstallScope = askInstallScope;
    arguments.installForAllUsers = installForAllUsers;
    arguments.existingExtension = existingExtension;
    arguments.loadedExtension = loadedExtension;
    arguments.sourceProduct = sourceProduct;
    arguments.targetProductEntry = targetProductEntry;
    arguments.succeeded = succeeded;
    arguments.targetProductName = targetProductName;
    arguments.sourceProductName = sourceProductName;
    arguments.userContinues = userContinues;
    arguments.continuingBatch = continuingBatch;
    arguments.silentMode = silentMode;
    arguments.allowDisabledNeeds = allowDisabledNeeds;
    CDorvInstallPipeline pipeline(*this, arguments);
    return pipeline.Run();
}

void CDorvKitharbor::ShowExtensionNotFound(const std::u16string& name) {
    if (m_pUI)
        m_pUI->ShowMessage(FormatResourceText(4197, {name}), 0, true);
}

bool CDorvKitharbor::ShowWaitingChange(CDorvProduct* product, const std::u16string& file, uint32_t closing) {
    const CDorvInstallJournal::Interrupted* waiting = CDorvInstallJournal::WaitingFile(file, product->GetName());
    if (waiting == nullptr)
        return false;
    const std::u16string text = m_changes.WaitingText(*waiting);
    if (m_pUI)
        m_pUI->ShowMessage(text.empty() ? LoadResourceText(closing) : text + u" " + LoadResourceText(closing), 0, true);
    return true;
}

bool CDorvKitharbor::ShowStoreFailure() {
    const std::string failure = CDorvProductInfoFromStroqueLib::StoreFailure();
    if (failure.empty())
        return false;
    const std::u16string text =
        FormatResourceText(4360, {u"the installed-products store " + kitharbor::os_detail::FromUtf8(failure)});
    PRODUCT_ERROR(text);
    if (m_pUI)
        m_pUI->ShowMessage(text, 0, true);
    return true;
}

void CDorvKitharbor::ShowProductNotFound(const std::u16string& name) {
    if (ShowStoreFailure())
        return;
    std::string why = "no host named \"" + kitharbor::os_detail::ToUtf8(name) + "\" is found";
    for (size_t i = 0; i < m_unreadableHosts.size(); ++i)
        why += (i == 0 ? ": " : "; ") + m_unreadableHosts[i];
    const std::u16string text = FormatResourceText(4360, {kitharbor::os_detail::FromUtf8(why)});
    PRODUCT_ERROR(text);
    if (m_pUI)
        m_pUI->ShowMessage(text, 0, true);
}

CDorvInstallPipeline::CDorvInstallPipeline(CDorvKitharbor& manager, const Arguments& arguments)
    : m(manager), a(arguments), ui(manager.m_pUI), journal(manager.m_changes.Journal()) {}

CDorvExtension* CDorvInstallPipeline::Run() {
    AdminOperationScope scope(a.isNewInstall ? 1 : 3);
    // The files and rows of the installation are kept, or undone, together.
    CDorvChangesScope changes(m.m_changes);
    // Every folder the installation writes to is reached from its root once, not once per file.
    kitharbor::safe::FolderScope oneWalkPerFolder;
    if (!a.continuingBatch)
        m.m_copiedFiles.clear();
    if (a.replacedExtension)
        *a.replacedExtension = nullptr;
    if (a.restartFlags)
        *a.restartFlags = 0;
    messagesAllowed = a.silentMode < 1 || a.silentMode > 3;
    notifyOperation = a.isNewInstall ? 3 : 0;
    if (ui == nullptr || a.product == nullptr)
        return Ending();
    const bool done = ConvertCheck() && OpenAndLoad() && ChooseProduct() && ChecksAndPolicy() &&
                      ReplaceInstalled() && CopyFiles() && WriteCopiesAndRegister();
    (void)done;
    CDorvExtension* installed = Ending();
    if (installed != nullptr)
        Record();
    return installed;
}

CDorvExtension* CDorvInstallPipeline::Ending() {
    if (a.showProgress && ui)
        ui->HideProgress();
    CDorvInstallStepList& steps = m.m_installSteps;
    const bool undone = !steps.empty();
    if (undone) {
        // Last to first: a step taken over an earlier one on the same path (a replaced version's
        // files deleted by its removal and then copied anew) is undone before the earlier one
        // restores the path.
        m.FinishInstallSteps(false);
        if (a.replacedExtension)
            *a.replacedExtension = nullptr;
    }
    if (!committed) {
        // (A change left for the next run keeps every file it wrote: its rows may stand.)
        if (a.isNewInstall && model != nullptr && !m.m_changes.LeftForNextRun()) {
            CDorvPath resources;
            if (CDorvOS::GetCommonAppDataFolder(resources)) {
                resources.Append(u"Talvo\\Kitharbor Nv6");
                CDorvPath name(CDorvPath(model->GetFilePath()).GetFileName());
                name.SetExtension(u"kti");
                resources.Append(name + u"_Resources");
                if (FileOps::DirectoryExists(resources.c_str()))
                    FileOps::DeleteDirectory(resources.c_str(), true);
            }
        }
        if (result != nullptr && result != a.existingExtension && result != model)
            delete result;
        result = nullptr;
    }
    if (model != nullptr && model != a.existingExtension && !committed)
        delete model;
    model = nullptr;
    if (!unpackFolder.empty())
        FileOps::DeleteDirectoryWithoutRollback(unpackFolder.c_str(), true);
    if (!manifestFolder.empty())
        FileOps::DeleteDirectoryWithoutRollback(manifestFolder.c_str(), true);
    if (!workFolder.empty())
        FileOps::DeleteDirectoryWithoutRollback(workFolder.c_str(), true);
    int32_t code = 0;
    if (result == nullptr)
        code = a.isNewInstall ? 1 : a.silentMode == 1 ? 6 : a.silentMode == 2 ? 8 : 3;
    m.SetResultCode(code);
    return result;
}

void CDorvInstallPipeline::Show(const std::u16string& text, int type) {
    if (messagesAllowed && ui)
        ui->ShowMessage(text, type, true);
}

void CDorvInstallPipeline::ShowFailure(const std::u16string& text, uint32_t closing) {
    Show(text.empty() ? LoadResourceText(closing) : text + u" " + LoadResourceText(closing));
}

void CDorvInstallPipeline::Progress() {
    if (a.showProgress && ui) {
        ++progressCounter;
        ui->SetProgressPosition(progressCounter);
    }
}

// ---- opening the package and loading the installation file ----

bool CDorvInstallPipeline::OpenAndLoad() {
    if (a.existingExtension == nullptr || !a.packagePath.empty()) {
        if (!FileOps::FileExists(a.packagePath.c_str()) || FileOps::IsFolder(a.packagePath.c_str())) {
            Show(FormatResourceText(4030, {a.packagePath}));
            Fail();
            return false;
        }
    }
    if (a.showProgress) {
        std::u16string detail;
        if (!a.isNewInstall && a.existingExtension)
            a.existingExtension->GetDisplayName(detail);
        ui->ShowProgress(LoadResourceText(a.isNewInstall ? 4115 : 4179), detail, 0);
        ui->SetProgressCount(20);
        ui->SetProgressPosition(1);
    }
    std::u16string drive, folder, name, extension;
    CDorvPath(a.packagePath).SplitPath(drive, folder, name, extension);
    m.m_pathPrefix = drive + folder;
    m.m_sourceFileName = name + u"." + extension;
    const std::u16string lower = DorvLowerCase(extension);
    kind = lower == u"ktz" ? 1 : lower == u"ktp" ? 2 : 0;
    codePage = static_cast<int32_t>(GetSystemAnsiCodePage());
    formatVersion = 0;
    ktiPath = a.packagePath;

    if (kind != 0) {
        if (m.OpenPackage(a.showProgress, progressCounter, a.packagePath, kind, ktiPath, unpackFolder, entryNames,
                          formatVersion, codePage, manifestOnly, manifestFolder, a.isNewInstall, a.silentMode,
                          a.existingExtension) != 0)
            return false;
        if (manifestOnly == 1 && a.existingExtension == nullptr) {
            std::u16string renamed;
            if (m.EnsureTmvrKti(a.packagePath, manifestFolder, renamed) != 0) {
                ShowFailure(FormatResourceText(4220, {a.packagePath}));
                Fail();
                return false;
            }
            if (!renamed.empty())
                ktiPath = CDorvPath(ktiPath).GetFolderPart() + m.m_sourceFileName;
        }
    }

    const auto load = [&]() {
        CDorvStringVector problems;
        if (model->LoadFromFile(ktiPath.c_str(), true, &problems, nullptr) != 0) {
            // A refused or malformed file names its cause; other read failures have none.
            std::u16string cause;
            CDorvKitharbor::GetFirstText(problems, cause);
            ShowFailure(cause.empty() ? LoadResourceText(4031) : cause);
            Fail();
            return false;
        }
        if (!problems.empty()) {
            std::u16string first;
            CDorvKitharbor::GetFirstText(problems, first);
            ShowFailure(first);
            Fail();
            return false;
        }
        return true;
    };
    if (a.existingExtension == nullptr) {
        model = new CDorvExtension;
        if (!load())
            return false;
    } else {
        model = a.existingExtension;
    }

    const size_t fileCount = model->m_files.GetChildCount();
    if (kind == 0 && a.showProgress && fileCount > 0) {
        const int count = static_cast<int>(2.0 * static_cast<double>(fileCount) * 1.1) + 1;
        ui->SetProgressCount(count);
        progressCounter = count / 10;
        if (progressCounter > 0)
            ui->SetProgressPosition(progressCounter);
    }
    if (a.loadedExtension)
        *a.loadedExtension = static_cast<CDorvExtension*>(model->Clone());

    if (model->m_forceCheck) {
        CDorvVersionNumber own;
        m.m_kitharborProduct.GetVersion(own);
        if (own < model->m_khbxVersion || own < model->m_ktiVersion) {
            Show(LoadResourceText(4184));
            Fail();
            return false;
        }
    }

    if (kind == 2 && formatVersion < 4 && static_cast<int32_t>(model->GetEncoding()) != codePage &&
        !plainNames(entryNames)) {
        m.DeleteUnpackedFiles(unpackFolder, entryNames);
        unpackFolder.clear();
        codePage = static_cast<int32_t>(model->GetEncoding());
        int32_t ignoredCounter = 0;
        if (m.OpenPackage(false, ignoredCounter, a.packagePath, kind, ktiPath, unpackFolder, entryNames,
                          formatVersion, codePage, manifestOnly, manifestFolder, a.isNewInstall, a.silentMode,
                          a.existingExtension) != 0)
            return false;
        if (!load())
            return false;
    }

    CDorvOS::GetFileModifiedTime(a.packagePath, packageTime);
    std::u16string displayName;
    model->GetDisplayName(displayName);
    if (displayName.empty()) {
        ShowFailure(LoadResourceText(4032));
        Fail();
        return false;
    }
    if (model->m_products.GetChildCount() == 0) {
        // Without a product entry no host can be chosen: said, rather than failing silently.
        ShowFailure(LoadResourceText(4057));
        return false;
    }
    return true;
}

int32_t CDorvKitharbor::OpenPackage(bool showProgress, int32_t& progressCounter, const std::u16string& packagePath,
                                    int32_t kind, std::u16string& installationFilePath,
                                    std::u16string& unpackFolder, CDorvStringVector& entryNames,
                                    int32_t& formatVersion, int32_t& codePage, int32_t& manifestOnly,
                                    std::u16string& manifestFolder, bool isNewInstall, int32_t silentMode,
                                    CDorvExtension* existingExtension) {
    const bool messages = silentMode < 1 || silentMode > 3;
    // A package that cannot be read: `text`, a blank and the closing text of an install or an
    // update.
    auto showUnreadable = [&](const std::u16string& text) {
        m_pUI->ShowMessage(text + u" " + LoadResourceText(isNewInstall ? 4043 : 4146), 0, true);
    };
    m_sourceFileName.clear();
    // A temporary folder without room is named, whatever stage of the reading met it.
    kitharbor::safe::ClearResourceFailure();
    const auto roomText = [&]() {
        const std::string& room = kitharbor::safe::ResourceFailure();
        return room.empty() ? std::u16string() : FormatResourceText(4360, {talvo::utf8_to_utf16(room)});
    };
    // Without a temporary folder (the one the environment names cannot be used) no package can
    // be read or unpacked: that folder and its cause are said, not the package's.
    if (const std::string& problem = ProcessTempFolder::Problem(); !problem.empty()) {
        if (messages && m_pUI)
            showUnreadable(FormatResourceText(4360, {talvo::utf8_to_utf16(problem)}));
        return -1;
    }
    std::unique_ptr<CDorvPackage> package(CDorvPackage::CreatePackage(kind, packagePath.c_str()));
    if (!package)
        return -1;
    package->SetCodePage(codePage);
    entryNames.clear();
    const int listed = package->ListContents(entryNames);
    if (listed != 0) {
        if (messages && m_pUI) {
            // The package's fault when it is known, else what the listing's result tells.
            std::u16string text = roomText();
            if (text.empty())
                text = packageFaultText(package->GetFault());
            if (text.empty() && listed == -4) {
                text = LoadResourceText(4183);
            } else if (text.empty() && existingExtension) {
                std::u16string name;
                existingExtension->GetDisplayName(name);
                text = FormatResourceText(4261, {name});
            } else if (text.empty()) {
                text = LoadResourceText(4048);
            }
            showUnreadable(text);
        }
        return -1;
    }
    for (const CDorvString& entry : entryNames) {
        if (entry.find(u'\\') == std::u16string::npos && entry.find(u'/') == std::u16string::npos &&
            DorvLowerCase(CDorvPath(entry).GetExtension()) == u"kti") {
            m_sourceFileName = entry;
            break;
        }
    }
    manifestOnly = 0;
    if (m_sourceFileName.empty()) {
        if (kind == 2) {
            if (messages && m_pUI)
                m_pUI->ShowMessage(FormatResourceText(4216, {packagePath}), 0, true);
            return -1;
        }
        if (!HasTmvrEntries(entryNames)) {
            if (messages && m_pUI)
                m_pUI->ShowMessage(FormatResourceText(4223, {packagePath}) + u" " + LoadResourceText(4225), 0, true);
            return -1;
        }
        manifestOnly = 1;
        CDorvPath name(CDorvPath(packagePath).GetFileName());
        name.SetExtension(u"kti");
        m_sourceFileName = name;
    }
    if (CreatePackageTempFolder(unpackFolder) != 0)
        return -1;
    std::u16string into = unpackFolder;
    if (manifestOnly == 1) {
        if (CreateTempFolder(u"SCZ", manifestFolder) != 0) {
            if (messages && m_pUI)
                m_pUI->ShowMessage(FormatResourceText(4027, {manifestFolder}), 0, true);
            manifestFolder.clear();
            return -1;
        }
        CDorvPath folder(manifestFolder);
        folder.AddTrailingBackslash();
        into = folder;
    }
    if (package->Extract(into.c_str()) != 0) {
        // A package that lists but does not unpack (a damaged block, an entry that cannot be
        // written where it belongs) is damaged as far as the user can tell.
        if (messages && m_pUI) {
            const pkg::PackageFault& fault = package->GetFault();
            if (fault.kind == pkg::Fault::notWritten && (fault.error == ENOSPC || fault.error == EDQUOT))
                kitharbor::safe::NoteResourceFailure(
                    kitharbor::os_detail::Native(kitharbor::os_detail::WithoutBackslash(into)).string(), fault.error);
            std::u16string cause = roomText();
            if (cause.empty())
                cause = packageFaultText(fault);
            showUnreadable(cause.empty() ? LoadResourceText(4183) : cause);
        }
        return -1;
    }
    if (showProgress && m_pUI) {
        const int count = static_cast<int>((2.0 * static_cast<double>(entryNames.size()) - 2.0) * 1.1) + 1;
        m_pUI->SetProgressCount(count);
        progressCounter = count / 10;
        if (progressCounter > 0)
            m_pUI->SetProgressPosition(progressCounter);
    }
    installationFilePath = unpackFolder + m_sourceFileName;
    const size_t slash = m_sourceFileName.rfind(u'\\');
    if (slash != std::u16string::npos)
        m_sourceFileName = m_sourceFileName.substr(slash + 1);
    m_pathPrefix = installationFilePath.substr(0, installationFilePath.rfind(u'\\') + 1);
    formatVersion = package->GetVersion();
    codePage = package->GetCodePage();
    return 0;
}

int32_t CDorvKitharbor::CreatePackageTempFolder(std::u16string& folder) {
    std::u16string name = m_sourceFileName;
    for (char16_t& c : name)
        if (c == u'.')
            c = u'_';
    // A fresh folder under a unique name (made at once, so nobody can take the name first or
    // have put files there): the name alone would be predictable in a shared temporary folder.
    errno = 0;
    folder = CDorvOS::MakeTempFolderPath((name + u"_").c_str());
    const int error = errno;
    if (folder.empty() || !FileOps::DirectoryExists(folder.c_str())) {
        // Not made (a name that with the unique part is longer than a name can be, say): the
        // installation file it is named after and the system's cause are said.
        if (m_pUI)
            m_pUI->ShowMessage(folder.empty() && error != 0
                                   ? FormatResourceText(4354, {shownEntryName(talvo::utf16_to_utf8(m_sourceFileName)),
                                                               talvo::utf8_to_utf16(std::strerror(error))})
                                   : FormatResourceText(4027, {folder}),
                               0, true);
        folder.clear();
        return -1;
    }
    folder += u"\\";
    return 0;
}

void CDorvKitharbor::DeleteUnpackedFiles(const std::u16string& folder, const CDorvStringVector& entryNames) {
    if (folder.empty())
        return;
    CDorvPath base(folder);
    base.AddTrailingBackslash();
    const std::u16string top = DorvLowerCase(base.substr(0, base.size() - 1));
    for (const CDorvString& entry : entryNames) {
        std::u16string relative = entry;
        for (char16_t& c : relative)
            if (c == u'/')
                c = u'\\';
        const std::u16string path = base + relative;
        FileOps::DeleteFile(path.c_str(), true);
        std::u16string parent = path.substr(0, path.rfind(u'\\'));
        while (!parent.empty() && DorvLowerCase(parent) != top && DorvLowerCase(parent).rfind(top, 0) == 0 &&
               CDorvOS::IsFolderEmpty(parent)) {
            FileOps::RemoveDirectory(parent.c_str());
            parent = parent.substr(0, parent.rfind(u'\\'));
        }
    }
    FileOps::RemoveDirectory(base.substr(0, base.size() - 1).c_str());
}

// ---- choosing the host product and the licence ----

bool CDorvInstallPipeline::ConvertCheck() {
    if (a.sourceProduct == nullptr)
        return true;
    CDorvExtensionProduct empty;
    const CDorvExtensionProduct& target = a.targetProductEntry ? *a.targetProductEntry : empty;
    CDorvProduct* productA = m.FindInstalledProduct(
        target.GetProductName(), target.GetVersion(), target.GetMaxVersion(), target.GetFamilyName(),
        a.targetProductName ? *a.targetProductName : std::u16string(), target.GetPlatform(), target.GetBit());
    const CDorvExtensionProduct& source = *a.sourceProduct;
    CDorvProduct* productB = m.FindInstalledProduct(
        source.GetProductName(), source.GetVersion(), source.GetMaxVersion(), source.GetFamilyName(),
        a.sourceProductName ? *a.sourceProductName : std::u16string(), source.GetPlatform(), source.GetBit());
    if (productA && productB) {
        if (productA->GetName() == productB->GetName())
            return false;
        if (a.succeeded && ui->ShowFailedPrimaryProduct(productA->GetName()) != 6) {
            Fail();
            return false;
        }
    }
    return true;
}

bool CDorvInstallPipeline::ChooseProduct() {
    CDorvProduct* chosen = nullptr;
    CDorvStringVector required;
    int32_t primaries = 0;
    if (a.sourceProduct) {
        const CDorvExtensionProduct& source = *a.sourceProduct;
        chosen = m.FindInstalledProduct(source.GetProductName(), source.GetVersion(), source.GetMaxVersion(),
                                        source.GetFamilyName(),
                                        a.sourceProductName ? *a.sourceProductName : std::u16string(),
                                        source.GetPlatform(), source.GetBit());
        if (a.targetProductEntry) {
            a.targetProductEntry->SetProductName(source.GetProductName());
            a.targetProductEntry->SetVersion(source.GetVersion());
            a.targetProductEntry->SetMaxVersion(source.GetMaxVersion());
            a.targetProductEntry->SetFamilyName(source.GetFamilyName());
            a.targetProductEntry->SetPlatform(source.GetPlatform());
            a.targetProductEntry->SetBit(source.GetBit());
        }
        primaries = -1;
    } else {
        for (const CDorvXmlObject* child : model->m_products.Children()) {
            const auto* entry = dynamic_cast<const CDorvExtensionProduct*>(child);
            if (entry == nullptr)
                break;
            if (!entry->IsRequired())
                continue;
            CDorvProduct* found = m.FindInstalledProduct(entry->GetProductName(), entry->GetVersion(),
                                                         entry->GetMaxVersion(), entry->GetFamilyName(), u"",
                                                         entry->GetPlatform(), entry->GetBit());
            const bool installed = found != nullptr && found->IsInstalled();
            if (chosen != nullptr && entry->IsPrimary() && installed)
                ++primaries;
            if (chosen == nullptr && entry->IsPrimary()) {
                primaryName = entry->GetProductName();
                primaryVersion = entry->GetVersion();
                primaryMaxVersion = entry->GetMaxVersion();
                primaryPlatform = entry->GetPlatform();
                primaryBit = entry->GetBit();
                hasPrimary = true;
                if (installed) {
                    chosen = found;
                    if (a.targetProductEntry) {
                        a.targetProductEntry->SetProductName(entry->GetProductName());
                        a.targetProductEntry->SetVersion(entry->GetVersion());
                        a.targetProductEntry->SetMaxVersion(entry->GetMaxVersion());
                        a.targetProductEntry->SetFamilyName(entry->GetFamilyName());
                        a.targetProductEntry->SetPlatform(entry->GetPlatform());
                        a.targetProductEntry->SetBit(entry->GetBit());
                    }
                    if (a.targetProductName)
                        *a.targetProductName = chosen->GetName();
                    ++primaries;
                }
            }
            if (!installed) {
                required.Add(found ? found->GetName()
                                   : (entry->GetProductName().empty() ? entry->GetFamilyName()
                                                                      : entry->GetProductName()));
                required.Add(entry->GetVersion());
                required.Add(entry->GetMaxVersion());
                required.Add(u"0");
                required.Add(u"0");
                required.Add(digits(entry->GetPlatform()));
                required.Add(digits(entry->GetBit()));
            }
        }
    }
    if (a.showProgress) {
        ++progressCounter;
        ui->SetProgressStep(progressCounter, primaries);
    }
    if (chosen == nullptr) {
        if (a.isNewInstall && !required.empty())
            ui->ShowRequiredProducts(required);
        return false;
    }
    if (!hasPrimary)
        chosen->GetProductName(primaryName);
    CDorvProduct*& product = *a.product;
    if (a.isNewInstall) {
        std::u16string ownName;
        if (product)
            product->GetProductName(ownName);
        const bool accepts = product != nullptr && CDorvKitharbor::AppliesToThisPlatform(primaryPlatform) &&
                             product->MatchesProduct(primaryName, primaryVersion, primaryMaxVersion, primaryBit);
        if (!accepts) {
            if (a.reportMissingProduct) {
                std::u16string message;
                if (!a.quiet && chosen->IsBlockedExtension(model, message)) {
                    Show(message);
                    Fail();
                    return false;
                }
                required.Add(primaryName);
                required.Add(primaryVersion);
                required.Add(primaryMaxVersion);
                ui->ShowRequiredProducts(required);
                Fail();
                return false;
            }
            product = chosen;
        }
    }
    if (product == nullptr)
        return false;
    pathFileRequired = CDorvKitharbor::IsPathFileRequired(product, model);
    std::u16string message;
    if (product->IsBlockedExtension(model, message) || product->IsIncompatibleExtension(model, message)) {
        Show(message);
        Fail();
        return false;
    }

    if (a.quiet)
        return true;
    std::u16string displayName, description, license;
    model->GetDisplayName(displayName);
    model->GetDisplayDescription(description);
    model->GetDisplayLicenseAgreement(license);
    std::u16string source = model->m_source;
    if (!source.empty())
        source = CDorvPath(model->GetFilePath()).GetFolderPart() + source;
    CDorvPath store = m.m_kitharborProduct.GetMachineStoreFolder();
    if (!store.empty()) {
        store.Append(u"licenseFile.txt");
        FileOps::DeleteFile(store.c_str(), true);
        if (!writeUtf8(store, license)) {
            const std::u16string text = LoadResourceText(4078) + store;
            if (messagesAllowed) {
                PRODUCT_FATAL(text);
                Show(text);
            }
            return false;
        }
    }
    if (a.showLicense && *a.showLicense &&
        !ui->ShowLicenseAgreement(FormatResourceText(4016, {displayName}), u"", model->m_href, source, description)) {
        if (a.userContinues)
            *a.userContinues = false;
        *a.showLicense = false;
        return false;
    }
    if (a.showLicense)
        *a.showLicense = false;
    return true;
}
