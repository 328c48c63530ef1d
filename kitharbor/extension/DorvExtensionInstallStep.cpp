#include "kitharbor/extension/DorvExtensionInstallStep.h"

#include "kitharbor/DorvInstallJournal.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/DorvTrustConfigFile.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvExtensionLog.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/DorvFileFinder.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "kitharbor/zrfc/DorvOSInternal.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

#include <cerrno>

namespace {

std::string narrow(const std::u16string& text) {
    std::string out;
    WideToUtf8(text, out);
    return out;
}

std::u16string tempFolder() {
    char16_t folder[CDorvOS::kMaxPath] = {};
    return CDorvOS::GetTempPath(folder, CDorvOS::kMaxPath) == 0 ? std::u16string() : std::u16string(folder);
}

// A new empty file with a unique name and the prefix in `folder` (the user's temporary folder
// when empty); empty when none can be made.
std::u16string uniqueFile(const std::u16string& folder, const char16_t* prefix) {
    const std::u16string in = folder.empty() ? tempFolder() : folder;
    char16_t name[CDorvOS::kMaxPath] = {};
    if (in.empty() || CDorvOS::GetTempFileName(in.c_str(), prefix, 0, name) == 0)
        return {};
    return name;
}

std::u16string withoutBackslash(std::u16string path) {
    while (path.size() > 1 && path.back() == u'\\')
        path.pop_back();
    return path;
}

std::u16string lastComponent(const std::u16string& path) { return CDorvPath(withoutBackslash(path)).GetFileName(); }

// The folder part (with its backslash) of a path.
std::u16string parentOf(const std::u16string& path) { return CDorvPath(withoutBackslash(path)).GetFolderPart(); }

// A folder backup: a fresh folder in the temporary folder that will hold the backed-up folder
// under its own name. Answers the backup path (empty when no folder could be made).
std::u16string folderBackup(const char16_t* prefix, const std::u16string& of) {
    const CDorvPath holder = CDorvOS::MakeTempFolderPath(prefix);
    return holder.empty() ? std::u16string() : holder + u"\\" + lastComponent(of);
}

// Removes a folder backup's holder folder.
void dropFolderBackup(const std::u16string& backup) {
    const std::u16string holder = withoutBackslash(parentOf(backup));
    if (!holder.empty())
        FileOps::DeleteDirectory(holder.c_str(), true);
}

// Removes the folders that a deleted source leaves empty, upward from its own folder, staying
// inside the temporary folder (where unpacked packages lie) and never removing that folder.
void removeEmptiedFolders(const std::u16string& source) {
    std::u16string temp = tempFolder();
    if (temp.empty())
        return;
    CDorvPath tempWithSlash(temp);
    tempWithSlash.AddTrailingBackslash();
    const std::u16string tempLower = DorvLowerCase(tempWithSlash);
    std::u16string folder = CDorvPath(source).GetFolderPart();
    while (!folder.empty()) {
        const std::u16string lower = DorvLowerCase(folder);
        if (lower == tempLower || lower.compare(0, tempLower.size(), tempLower) != 0)
            break;
        if (!CDorvOS::IsFolderEmpty(folder) || !FileOps::RemoveDirectory(withoutBackslash(folder).c_str()))
            break;
        folder = parentOf(folder);
    }
}

// Announces to the running command's journal (when there is one) that `path` is about to be
// written or removed; false when the journal cannot take it (the step must not go on).
bool journalWrite(const std::u16string& path) {
    CDorvInstallJournal* journal = CDorvInstallJournal::Active();
    return journal == nullptr || journal->WillWrite(path);
}

bool journalRemoval(const std::u16string& path) {
    CDorvInstallJournal* journal = CDorvInstallJournal::Active();
    return journal == nullptr || journal->WillRemove(path);
}

// Tells the running command's journal what the step put at `path`.
void journalWrote(const std::u16string& path) {
    if (CDorvInstallJournal* journal = CDorvInstallJournal::Active())
        journal->Wrote(path);
}

// Whether the journal keeps what stood at `path`: the step needs no backup of its own then.
bool journalKeeps(const std::u16string& path) {
    CDorvInstallJournal* journal = CDorvInstallJournal::Active();
    return journal != nullptr && journal->Keeps(path);
}

// Takes away the folder `path`, which `journal` keeps, in one step (its kept copy comes back on
// an undo: removed file by file, a cut would leave part of it, which no undo could tell whole);
// file by file only where it cannot be set aside across file systems.
bool setAsideKept(CDorvInstallJournal& journal, const std::u16string& path) {
    return journal.SetAside(path) || (errno == EXDEV && FileOps::DeleteDirectory(path.c_str(), false));
}

bool journalPutBack(const std::u16string& path) {
    CDorvInstallJournal* journal = CDorvInstallJournal::Active();
    return journal != nullptr && journal->PutBack(path);
}

bool isWow64Process() {
    // The program is a native 64-bit one: there is no 32-bit system folder to serve as well.
    return false;
}

}  // namespace

// ---- file steps and the trust files ----

CDorvExtensionInstallFileStep::CDorvExtensionInstallFileStep(const std::u16string& destination, bool addToTrustFile,
                                                             int32_t destinationKind, int32_t installPolicy)
    : m_destination(destination),
      m_addToTrustFile(addToTrustFile),
      m_destinationKind(destinationKind),
      m_installPolicy(installPolicy) {}

bool CDorvExtensionInstallFileStep::ChangeTrustFiles(bool add) {
    const auto change = [&](void (CDorvTrustConfigFile::*select)()) {
        CDorvTrustConfigFile file;
        (file.*select)();
        return add ? file.AddPath(m_destination) : file.RemovePath(m_destination);
    };
    const bool machine = m_destinationKind == 0 ||
                         (m_destinationKind == 1 && (m_installPolicy == 2 || m_installPolicy == 4));
    if (m_destinationKind != 0 && m_destinationKind != 1) {
        EXT_LOG_ERROR("Destination type is unknown when processing addToTrustFile attribute!");
        return false;
    }
    if (!machine)
        return change(&CDorvTrustConfigFile::UseUserFile);
    bool ok = change(&CDorvTrustConfigFile::UseMachineFile);
    if (isWow64Process())
        ok = change(&CDorvTrustConfigFile::UseWow64MachineFile) && ok;
    return ok;
}

bool CDorvExtensionInstallFileStep::AddToTrustFile() { return ChangeTrustFiles(true); }
bool CDorvExtensionInstallFileStep::RemoveFromTrustFile() { return ChangeTrustFiles(false); }

// ---- copy file ----

CInstallCopyFile::CInstallCopyFile(const std::u16string& source, const std::u16string& destination,
                                   bool replaceAtNextLogon, bool deleteSource, bool addToTrustFile,
                                   int32_t destinationKind, int32_t installPolicy)
    : CDorvExtensionInstallFileStep(destination, addToTrustFile, destinationKind, installPolicy),
      m_source(source),
      m_replaceAtNextLogon(replaceAtNextLogon),
      m_deleteSource(deleteSource) {}

int32_t CInstallCopyFile::Do() {
    if (m_replaceAtNextLogon) {
        if (DoReplaceAtNextLogon() != 0)
            return -1;
    } else {
        // A Do run again keeps the first complete backup: the destination may hold a part of
        // the new file by now. The running command's journal keeps what stood there, when it does.
        if (!m_touched && !journalWrite(m_destination))
            return -1;
        if (!m_touched && journalKeeps(m_destination))
            m_journalKept = true;
        if (!m_journalKept && m_backupPath.empty() && FileOps::FileExists(m_destination.c_str())) {
            const std::u16string backup = uniqueFile(u"", u"cpy");
            if (backup.empty() || !FileOps::CopyFile(m_destination.c_str(), backup.c_str(), 0, 0)) {
                EXT_LOG_ERROR(narrow(m_destination));
                EXT_LOG_ERROR(narrow(backup));
                EXT_LOG_ERROR("CInstallCopyFile::Do() failed, the 1st CopyFile()!");
                if (!backup.empty())
                    FileOps::DeleteFile(backup.c_str(), true);
                return -1;
            }
            m_backupPath = backup;
        }
        // A source of the installation's own (unpacked for it, used once) goes into a place where
        // nothing stands by being moved there: the same file, time and mode as a copy.
        const bool moved = m_moveSource && !m_touched && !m_journalKept && m_backupPath.empty() &&
                           CDorvOS::MoveFile(m_source, m_destination);
        m_touched = true;
        try {
            if (!moved)
                FileOps::MakeFileWritable(m_destination.c_str());
            // A copy made in-process keeps the source's modification time; one made otherwise
            // (after retries, or by the file-operation daemon) is given it.
            if (!moved && !CDorvOS::CopyFile(m_source, m_destination)) {
                if (!FileOps::CopyFile(m_source.c_str(), m_destination.c_str(), 0, 50)) {
                    EXT_LOG_ERROR(narrow(m_source));
                    EXT_LOG_ERROR(narrow(m_destination));
                    EXT_LOG_ERROR("CInstallCopyFile::Do() failed, the 2nd CopyFile()!");
                    return -1;
                }
                CDorvDateTime time;
                if (!CDorvOS::GetFileModifiedTime(m_source, time))
                    time.SetToNow();
                if (!FileOps::SetFileDateTime(m_destination.c_str(), time)) {
                    journalWrote(m_destination);  // written all the same: the undo takes it away
                    EXT_LOG_ERROR(narrow(m_destination));
                    EXT_LOG_ERROR(narrow(time.ToString()));
                    EXT_LOG_ERROR("CInstallCopyFile::Do() failed, SetFileDateTime()!");
                    return -1;
                }
            }
        } catch (...) {
            // Memory that ran out once the copy may stand there: what stands is recorded all
            // the same, so that the undo takes it away.
            journalWrote(m_destination);
            throw;
        }
        journalWrote(m_destination);
    }
    if (!m_addToTrustFile)
        return 0;
    m_trustAdded = AddToTrustFile();
    return m_trustAdded ? 0 : -1;
}

int32_t CInstallCopyFile::DoReplaceAtNextLogon() {
    CDorvPath appData;
    if (!CDorvOS::GetAppDataFolder(appData)) {
        EXT_LOG_ERROR("Cannot get the curretn user application data path");
        return -1;
    }
    if (m_pendingPath.empty()) {
        const std::u16string pending = uniqueFile(appData, u"rpl");
        if (pending.empty())
            return -1;
        // Without its copy the pending file would put an empty file in place at the next logon:
        // nothing is registered then.
        if (!FileOps::CopyFile(m_source.c_str(), pending.c_str(), 0, 0)) {
            FileOps::DeleteFile(pending.c_str(), true);
            return -1;
        }
        m_pendingPath = pending;
        CDorvDateTime time;
        if (CDorvOS::GetFileModifiedTime(m_source, time))
            FileOps::SetFileDateTime(m_pendingPath.c_str(), time);
    }
    // The companion program beside this one, the destination and the pending copy, each in
    // double quotes.
    const std::u16string replace = ApplicationFolder() + u"\\replace.exe";
    const std::u16string command = u"\"" + replace + u"\" \"" + m_destination + u"\" \"" + m_pendingPath + u"\"";
    using platform::registry::Hive;
    using platform::registry::Key;
    std::optional<Key> key = Key::open(Hive::CurrentUser, kRunOnceKey);
    if (!key) {
        EXT_LOG_INFO(std::string("Can not find registry: ") + kRunOnceKey);
        key = Key::create(Hive::CurrentUser, kRunOnceKey);
        if (!key)
            EXT_LOG_ERROR(std::string("Create registry: ") + kRunOnceKey + " failed.");
    }
    if (!key) {
        EXT_LOG_ERROR("Open registry software\\microsoft\\windows\\currentversion\\runonce failed");
        return -1;
    }
    return key->setString(narrow(CDorvPath(m_pendingPath).GetFileName()), command) ? 0 : -1;
}

int32_t CInstallCopyFile::Undo() {
    int32_t result = 0;
    if (m_replaceAtNextLogon) {
        if (!m_pendingPath.empty()) {
            FileOps::DeleteFile(m_pendingPath.c_str(), false);
            if (auto key = platform::registry::Key::open(platform::registry::Hive::CurrentUser, kRunOnceKey))
                key->remove(narrow(CDorvPath(m_pendingPath).GetFileName()));
            m_pendingPath.clear();
        }
    } else if (m_touched && m_journalKept) {
        result = journalPutBack(m_destination) ? 0 : -1;
        m_touched = false;
    } else if (m_touched) {
        FileOps::MakeFileWritable(m_destination.c_str());
        const bool deleted = FileOps::DeleteFile(m_destination.c_str(), false);
        if (!m_backupPath.empty())
            result = FileOps::CopyFile(m_backupPath.c_str(), m_destination.c_str(), 0, 0) ? 0 : -1;
        else
            result = deleted ? 0 : -1;
        m_touched = false;
    }
    if (m_trustAdded) {
        result = RemoveFromTrustFile() ? 0 : -1;
        m_trustAdded = false;
    }
    return result;
}

void CInstallCopyFile::CleanUp() {
    if (!m_backupPath.empty()) {
        FileOps::MakeFileWritable(m_backupPath.c_str());
        FileOps::DeleteFile(m_backupPath.c_str(), true);
        m_backupPath.clear();
    }
    if (m_deleteSource && !m_source.empty()) {
        FileOps::MakeFileWritable(m_source.c_str());
        FileOps::DeleteFile(m_source.c_str(), true);
        removeEmptiedFolders(m_source);
    }
}

// ---- delete file ----

CInstallDeleteFile::CInstallDeleteFile(const std::u16string& path, bool addToTrustFile, int32_t destinationKind,
                                       int32_t installPolicy)
    : CDorvExtensionInstallFileStep(path, addToTrustFile, destinationKind, installPolicy), m_storedPath(path) {
    // The name as it stands on disk: the path translation matches the letter case of existing
    // names (without listing the folder once per file).
    const std::filesystem::path native = kitharbor::os_detail::Native(path);
    if (!native.empty() && native.has_filename())
        m_storedPath = CDorvPath(path).GetFolderPart() + kitharbor::os_detail::FromUtf8(native.filename().string());
}

int32_t CInstallDeleteFile::Do() {
    if (!m_journalKept && m_backupPath.empty()) {
        // The running command's journal keeps the file: it moves it beside itself, and that is
        // the removal (no copy).
        if (!journalRemoval(m_storedPath))
            return -1;
        CDorvInstallJournal* journal = CDorvInstallJournal::Active();
        if (journal != nullptr && journal->MovesOnRemoval(m_storedPath)) {
            if (!journal->Remove(m_storedPath))
                return -1;
            m_journalKept = true;
            m_deleted = true;
            return m_addToTrustFile && !RemoveFromTrustFile() ? -1 : 0;
        }
        m_journalKept = journalKeeps(m_storedPath);
    }
    if (!m_journalKept && m_backupPath.empty()) {
        const std::u16string backup = uniqueFile(u"", u"del");
        FileOps::MakeFileWritable(m_storedPath.c_str());
        if (backup.empty() || !FileOps::CopyFile(m_storedPath.c_str(), backup.c_str(), 0, 0)) {
            // No backup, no delete.
            if (!backup.empty())
                FileOps::DeleteFile(backup.c_str(), true);
            return -1;
        }
        m_backupPath = backup;
    }
    if (!FileOps::DeleteFile(m_storedPath.c_str(), false))
        return -1;
    m_deleted = true;
    if (m_addToTrustFile)
        return RemoveFromTrustFile() ? 0 : -1;
    return 0;
}

int32_t CInstallDeleteFile::Undo() {
    if (!m_deleted)
        return 0;
    if (m_journalKept) {
        if (!journalPutBack(m_storedPath))
            return -1;
    } else {
        FileOps::MakeFileWritable(m_storedPath.c_str());
        if (!FileOps::CopyFile(m_backupPath.c_str(), m_storedPath.c_str(), 0, 0))
            return -1;
    }
    m_deleted = false;
    if (m_addToTrustFile)
        return AddToTrustFile() ? 0 : -1;
    return 0;
}

void CInstallDeleteFile::CleanUp() {
    if (!m_backupPath.empty()) {
        FileOps::MakeFileWritable(m_backupPath.c_str());
        FileOps::DeleteFile(m_backupPath.c_str(), true);
        m_backupPath.clear();
    }
}

// ---- backup file, folders ----

CInstallBackupFile::CInstallBackupFile(const std::u16string& file, const std::u16string& backupPath)
    : m_file(file), m_backupPath(backupPath) {}

int32_t CInstallBackupFile::Do() {
    FileOps::MakeFileWritable(m_backupPath.c_str());
    m_done = FileOps::CopyFile(m_file.c_str(), m_backupPath.c_str(), 0, 0);
    return m_done ? 0 : -1;
}

int32_t CInstallBackupFile::Undo() {
    if (!m_done)
        return -1;  // no backup to put back; the file stays as it is
    FileOps::MakeFileWritable(m_file.c_str());
    return FileOps::CopyFile(m_backupPath.c_str(), m_file.c_str(), 0, 0) ? 0 : -1;
}

CInstallCreateFolder::CInstallCreateFolder(const std::u16string& folder) : m_folder(folder) {}

int32_t CInstallCreateFolder::Do() {
    CDorvInstallJournal* journal = CDorvInstallJournal::Active();
    if (journal != nullptr && !journal->WillCreateFolder(m_folder))
        return -1;
    const bool existed = FileOps::DirectoryExists(m_folder.c_str());
    if (!FileOps::CreateDirectory(m_folder.c_str(), true))
        return -1;
    m_created = m_created || !existed;
    return 0;
}

int32_t CInstallCreateFolder::Undo() {
    if (!m_created)
        return 0;
    if (!FileOps::RemoveDirectory(m_folder.c_str()))
        return -1;
    m_created = false;
    return 0;
}

CInstallDeleteFolder::CInstallDeleteFolder(const std::u16string& folder) : m_folder(folder) {}

int32_t CInstallDeleteFolder::Do() {
    if (!m_removed && !journalRemoval(m_folder))
        return -1;
    const bool existed = FileOps::DirectoryExists(m_folder.c_str());
    if (!FileOps::RemoveDirectory(m_folder.c_str()))
        return -1;
    m_removed = m_removed || existed;
    return 0;
}

int32_t CInstallDeleteFolder::Undo() {
    if (!m_removed)
        return 0;
    if (!FileOps::CreateDirectory(m_folder.c_str(), true))
        return -1;
    m_removed = false;
    return 0;
}

// ---- extension steps ----

CInstallRemoveExtension::CInstallRemoveExtension(CDorvKitharbor* core, CDorvProduct* product, CDorvExtension* extension,
                                                 int32_t timeout, bool option)
    : m_core(core),
      m_product(product),
      m_extension(extension),
      m_copy(extension != nullptr ? new CDorvExtension(*extension) : nullptr),
      m_option(option),
      m_timeout(timeout) {}

CInstallRemoveExtension::~CInstallRemoveExtension() {
    if (m_state != kHandedBack)
        delete m_copy;
}

int32_t CInstallRemoveExtension::Do() {
    if (m_core == nullptr || m_product == nullptr || m_extension == nullptr)
        return -1;
    int32_t restartNeeded = 0;
    const int32_t result = m_core->UninstallExtension(m_product, m_extension, false, true, false, true, true,
                                                      &restartNeeded, false, m_timeout, m_option, true, 0, true, nullptr);
    m_extension = nullptr;  // the core may have destroyed it
    m_state = result == 0 ? kRemoved : kRemovalFailed;
    return result;
}

int32_t CInstallRemoveExtension::Undo() {
    if (m_core == nullptr || m_product == nullptr || m_state != kRemoved || m_copy == nullptr)
        return -1;
    // The removal deleted the extension's rows at once, with its files; the undone steps put the
    // files back, so the rows come back too, under the extension's own id. Rows the removal kept
    // (other users of a plug-in extension still have it) are left as they are.
    CmExtInfo row;
    row.ExtID = -1;
    if (m_copy->IsInDatabase() && DBWrapper::GetInstance()->GetCmExtInfoByExtId(m_copy->GetExtId(), row) == 0 &&
        row.ExtID == -1) {
        m_copy->m_previousExtId = m_copy->GetExtId();
        m_copy->m_reuseIdOnce = true;
        m_copy->SetExtId(-1);
        m_copy->SaveToDatabase(m_copy->GetProdId() != -1 ? m_copy->GetProdId() : m_product->GetProductId());
    }
    m_core->AddInstalledExtension(m_product, m_copy);
    m_state = kHandedBack;
    m_copy = nullptr;
    return 0;
}

void CInstallRemoveExtension::CleanUp() {
    if (m_state == kHandedBack)
        return;
    delete m_copy;
    m_copy = nullptr;
}

CInstallDisableExtension::CInstallDisableExtension(CDorvKitharbor* core, CDorvProduct* product,
                                                   CDorvExtension* extension, int32_t timeout)
    : m_core(core), m_product(product), m_extension(extension), m_timeout(timeout) {}

int32_t CInstallDisableExtension::Do() {
    if (m_core == nullptr || m_product == nullptr || m_extension == nullptr)
        return -1;
    const int32_t result = m_core->DisableExtension(m_product, m_extension, false, m_timeout, true, false, false, 0, nullptr);
    m_disabled = m_disabled || result == 0;
    return result;
}

int32_t CInstallDisableExtension::Undo() {
    if (m_core == nullptr || m_product == nullptr || m_extension == nullptr)
        return -1;
    // Only what this step disabled is enabled again.
    if (m_disabled)
        m_core->EnableExtension(m_product, m_extension, m_timeout, false, false, 0, nullptr);
    m_disabled = false;
    m_extension = nullptr;
    return 0;
}

// ---- fonts ----

CInstallAddFontResource::CInstallAddFontResource(const std::u16string& source, const std::u16string& target)
    : m_source(source), m_target(target) {}

int32_t CInstallAddFontResource::Do() {
    if (FileOps::FileExists(m_target.c_str()))
        return 0;  // a font already present is left alone
    if (!journalWrite(m_target))
        return -1;
    if (!FileOps::CopyFile(m_source.c_str(), m_target.c_str(), 0, 0))
        return -1;
    journalWrote(m_target);
    // A font file in the fonts folder is found by the system's font lookup without a further
    // registration.
    m_installed = true;
    return 0;
}

int32_t CInstallAddFontResource::Undo() {
    if (!m_installed)
        return 0;  // not put in place by this step
    const int version = CDorvOS::GetOSVersion();
    if (version >= 2 && version <= 5) {
        const std::string key = std::string("software\\microsoft\\windows") + (version >= 4 ? " NT" : "") +
                                "\\currentversion\\Fonts";
        if (auto fonts = platform::registry::Key::open(platform::registry::Hive::CurrentUser, key)) {
            const std::u16string target = DorvLowerCase(m_target);
            for (const std::string& name : fonts->valueNames()) {
                const auto data = fonts->getString(name);
                if (data && DorvLowerCase(*data) == target)
                    fonts->remove(name);
            }
        }
    }
    FileOps::DeleteFile(m_target.c_str(), false);
    m_installed = false;
    return 0;
}

// ---- folders ----

CInstallCopyDirectory::CInstallCopyDirectory(const std::u16string& source, const std::u16string& destination,
                                             bool deleteSource, bool keepFolderName)
    : m_source(source), m_destination(destination), m_deleteSource(deleteSource), m_keepFolderName(keepFolderName) {}

int32_t CInstallCopyDirectory::Do() {
    if (!m_touched && !journalWrite(m_destination))
        return -1;
    if (!m_touched) {
        CDorvInstallJournal* const journal = CDorvInstallJournal::Active();
        m_journaled = journal != nullptr;
        if (m_journaled && FileOps::IsFolder(m_destination.c_str())) {
            // The tree it replaces goes in one step.
            if (!setAsideKept(*journal, m_destination))
                return -1;
        } else if (m_journaled && FileOps::FileExists(m_destination.c_str())) {
            FileOps::MakeFileWritable(m_destination.c_str());
            if (!FileOps::DeleteFile(m_destination.c_str(), false))
                return -1;
        } else if (FileOps::IsFolder(m_destination.c_str())) {
            const std::u16string backup = folderBackup(u"copy", m_destination);
            if (backup.empty())
                return -1;
            if (!FileOps::CopyDirectory(m_destination.c_str(), parentOf(backup).c_str())) {
                dropFolderBackup(backup);
                return -1;
            }
            m_backupPath = backup;
            m_backupIsFolder = true;
            if (!FileOps::DeleteDirectory(m_destination.c_str(), false))
                return -1;
        } else if (FileOps::FileExists(m_destination.c_str())) {
            const std::u16string backup = uniqueFile(u"", u"cpy");
            if (backup.empty() || !FileOps::CopyFile(m_destination.c_str(), backup.c_str(), 0, 0)) {
                if (!backup.empty())
                    FileOps::DeleteFile(backup.c_str(), true);
                return -1;
            }
            m_backupPath = backup;
            m_backupIsFolder = false;
            FileOps::MakeFileWritable(m_destination.c_str());
            if (!FileOps::DeleteFile(m_destination.c_str(), false))
                return -1;
        }
        m_touched = true;
    }
    const bool copied = m_keepFolderName
                            ? FileOps::CopyDirectory(m_source.c_str(), parentOf(m_destination).c_str())
                            : FileOps::CopyDirectoryToEmptyFolder(m_source.c_str(), m_destination.c_str());
    if (!copied)
        return -1;
    TestKillPoint("tree-copied");
    journalWrote(m_destination);
    return 0;
}

int32_t CInstallCopyDirectory::Undo() {
    if (!m_touched)
        return 0;
    if (m_journaled) {
        m_touched = false;
        return journalPutBack(m_destination) ? 0 : -1;
    }
    FileOps::DeleteDirectory(m_destination.c_str(), false);
    m_touched = false;
    if (m_backupPath.empty())
        return 0;
    const bool restored = m_backupIsFolder
                              ? FileOps::CopyDirectory(m_backupPath.c_str(), parentOf(m_destination).c_str())
                              : FileOps::CopyFile(m_backupPath.c_str(), m_destination.c_str(), 0, 0);
    return restored ? 0 : -1;
}

void CInstallCopyDirectory::CleanUp() {
    if (!m_backupPath.empty()) {
        if (m_backupIsFolder) {
            dropFolderBackup(m_backupPath);
        } else {
            FileOps::MakeFileWritable(m_backupPath.c_str());
            FileOps::DeleteFile(m_backupPath.c_str(), true);
        }
        m_backupPath.clear();
    }
    if (m_deleteSource && !m_source.empty())
        FileOps::DeleteDirectory(m_source.c_str(), true);
}

CInstallDeleteDirectory::CInstallDeleteDirectory(const std::u16string& path) : m_path(path) {}

int32_t CInstallDeleteDirectory::Do() {
    if (!m_deleted && !journalRemoval(m_path))
        return -1;
    if (FileOps::IsFolder(m_path.c_str())) {
        if (m_backupPath.empty()) {
            const std::u16string backup = folderBackup(u"folder", m_path);
            if (backup.empty())
                return -1;
            if (!FileOps::CopyDirectory(m_path.c_str(), parentOf(backup).c_str())) {
                dropFolderBackup(backup);
                return -1;
            }
            m_backupPath = backup;
            m_backupIsFolder = true;
        }
        // Kept by the journal: taken away in one step.
        CDorvInstallJournal* const journal = CDorvInstallJournal::Active();
        if (journal != nullptr && journal->Keeps(m_path)) {
            if (!setAsideKept(*journal, m_path))
                return -1;
        } else if (!FileOps::DeleteDirectory(m_path.c_str(), false)) {
            return -1;
        }
        m_deleted = true;
        return 0;
    }
    if (FileOps::FileExists(m_path.c_str())) {
        if (m_backupPath.empty()) {
            const std::u16string backup = uniqueFile(u"", u"cpy");
            if (backup.empty() || !FileOps::CopyFile(m_path.c_str(), backup.c_str(), 0, 0)) {
                if (!backup.empty())
                    FileOps::DeleteFile(backup.c_str(), true);
                return -1;
            }
            m_backupPath = backup;
            m_backupIsFolder = false;
        }
        FileOps::MakeFileWritable(m_path.c_str());
        if (!FileOps::DeleteFile(m_path.c_str(), false))
            return -1;
        m_deleted = true;
    }
    return 0;
}

int32_t CInstallDeleteDirectory::Undo() {
    if (m_backupPath.empty())
        return -1;  // nothing was there, or no backup: nothing to put back
    if (!m_deleted)
        return 0;
    const bool restored = m_backupIsFolder ? FileOps::CopyDirectory(m_backupPath.c_str(), parentOf(m_path).c_str())
                                           : FileOps::CopyFile(m_backupPath.c_str(), m_path.c_str(), 0, 0);
    if (restored)
        m_deleted = false;
    return restored ? 0 : -1;
}

void CInstallDeleteDirectory::CleanUp() {
    if (m_backupPath.empty())
        return;
    if (m_backupIsFolder) {
        dropFolderBackup(m_backupPath);
    } else {
        FileOps::MakeFileWritable(m_backupPath.c_str());
        FileOps::DeleteFile(m_backupPath.c_str(), true);
    }
    m_backupPath.clear();
}

CInstallCopyFileAndOverwriteFolder::CInstallCopyFileAndOverwriteFolder(const std::u16string& source,
                                                                       const std::u16string& destination,
                                                                       bool deleteSource)
    : m_source(source), m_destination(destination), m_deleteSource(deleteSource) {}

int32_t CInstallCopyFileAndOverwriteFolder::Do() {
    if (!m_touched && !journalWrite(m_destination))
        return -1;
    if (!m_touched) {
        if (!FileOps::IsFolder(m_destination.c_str()))
            return -1;
        const std::u16string backup = folderBackup(u"over", m_destination);
        if (backup.empty())
            return -1;
        if (!FileOps::CopyDirectory(m_destination.c_str(), parentOf(backup).c_str())) {
            dropFolderBackup(backup);
            return -1;
        }
        m_backupPath = backup;
        if (!FileOps::DeleteDirectory(m_destination.c_str(), false))
            return -1;
        m_touched = true;
    }
    if (!FileOps::CopyFile(m_source.c_str(), m_destination.c_str(), 0, 0))
        return -1;
    journalWrote(m_destination);
    return 0;
}

int32_t CInstallCopyFileAndOverwriteFolder::Undo() {
    if (!m_touched)
        return 0;
    bool removed;
    if (FileOps::IsFolder(m_destination.c_str())) {
        removed = FileOps::DeleteDirectory(m_destination.c_str(), false);
    } else {
        FileOps::MakeFileWritable(m_destination.c_str());
        removed = FileOps::DeleteFile(m_destination.c_str(), false);
    }
    if (!removed)
        return -1;
    m_touched = false;
    if (m_backupPath.empty())
        return 0;
    return FileOps::CopyDirectory(m_backupPath.c_str(), parentOf(m_destination).c_str()) ? 0 : -1;
}

void CInstallCopyFileAndOverwriteFolder::CleanUp() {
    if (!m_backupPath.empty()) {
        dropFolderBackup(m_backupPath);
        m_backupPath.clear();
    }
    if (m_deleteSource && !m_source.empty()) {
        FileOps::DeleteFile(m_source.c_str(), true);
        removeEmptiedFolders(m_source);
    }
}

// ---- extension path file ----

CInstallCreateExtensionPathFile::CInstallCreateExtensionPathFile(CDorvExtensionPaths* paths, const std::u16string& path)
    : m_paths(paths), m_path(path) {}

int32_t CInstallCreateExtensionPathFile::Do() {
    if (m_paths == nullptr || !journalWrite(m_path))
        return -1;
    if (FileOps::IsFolder(m_path.c_str()) && FileOps::DirectoryExists(m_path.c_str())) {
        if (!FileOps::DeleteDirectoryWithoutRollback(m_path.c_str(), false))
            return -1;
    } else if (FileOps::FileExists(m_path.c_str()) && !FileOps::DeleteFile(m_path.c_str(), false)) {
        return -1;
    }
    m_paths->SetFilePath(m_path);
    const int32_t saved = m_paths->Save(nullptr);
    if (saved == 0)
        journalWrote(m_path);
    return saved;
}

int32_t CInstallCreateExtensionPathFile::Undo() {
    if (FileOps::FileExists(m_path.c_str()))
        return FileOps::DeleteFile(m_path.c_str(), false) ? 0 : -1;
    return 0;
}
