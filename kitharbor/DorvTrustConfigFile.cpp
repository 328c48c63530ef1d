#include "kitharbor/DorvTrustConfigFile.h"

#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/DorvOS.h"

#include <new>

namespace {

constexpr uint32_t kUtf8 = 65001;
const char16_t* const kMachineTail = u"Dorvanti\\Brisel\\BriselPlayerTrust\\TalvoKitharbor.cfg";
const char16_t* const kUserTail = u"Dorvantis\\Brisel Player\\#Security\\BriselPlayerTrust\\TalvoKitharbor.cfg";

void logLine(const char* level, const char* text, int line) {
    if (CDorvLog* log = CDorvLog::GetInstance()) {
        const bool on = level[0] == 'F' ? log->IsFatalEnabled() : log->IsErrorEnabled();
        try {
            if (on)
                log->Write(level, text, "DorvTrustConfigFile", line);
        } catch (const std::bad_alloc&) {
            // unsaid, as any log line that cannot be made for want of memory
        }
    }
}
#define TRUST_ERROR(TEXT) logLine("ERROR", TEXT, __LINE__)
#define TRUST_FATAL(TEXT) logLine("FATAL", TEXT, __LINE__)

std::u16string withTail(std::u16string folder, const char16_t* tail) {
    if (folder.empty() || folder.back() != u'\\')
        folder += u'\\';
    return folder + tail;
}

std::u16string folderOf(const std::u16string& path) {
    const size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

}  // namespace

CDorvTrustConfigFile::CDorvTrustConfigFile() = default;

CDorvTrustConfigFile::~CDorvTrustConfigFile() {
    for (std::unique_ptr<CDorvFile>* file : {&m_source, &m_temp}) {
        if (*file) {
            try {
                (*file)->Close();
            } catch (...) {
            }
            file->reset();
        }
    }
}

void CDorvTrustConfigFile::SetSystemTrustPath() {
    char16_t folder[CDorvOS::kMaxPath] = {};
    if (!CDorvOS::GetSystemX86Folder(folder)) {
        TRUST_ERROR("Failed to get system folder!");
        return;
    }
    m_targetPath = withTail(folder, kMachineTail);
}

void CDorvTrustConfigFile::SetWow64TrustPath() {
    char16_t folder[CDorvOS::kMaxPath] = {};
    if (!CDorvOS::GetSystemFolder(folder)) {
        TRUST_ERROR("Failed to get system Wow64 folder!");
        return;
    }
    m_targetPath = withTail(folder, kMachineTail);
}

void CDorvTrustConfigFile::SetUserTrustPath() {
    CDorvPath folder;
    if (!CDorvOS::GetAppDataFolder(folder)) {
        TRUST_ERROR("Failed to get current user library folder!");
        return;
    }
    m_targetPath = withTail(folder, kUserTail);
}

bool CDorvTrustConfigFile::OpenFiles(bool adding) {
    if (m_targetPath.empty())
        return false;
    if (!FileOps::CanWriteToDirectory(folderOf(m_targetPath).c_str())) {
        TRUST_FATAL("Cannot write to Brisel Player Trust directory!");
        return false;
    }
    m_source.reset();
    if (FileOps::FileExists(m_targetPath.c_str())) {
        m_source = std::make_unique<CDorvFile>(kUtf8);
        if (!m_source->Open(m_targetPath, CFile::modeRead | CFile::shareDenyNone)) {
            TRUST_ERROR("Failed to open trust config file!");
            m_source.reset();
            return false;
        }
    } else if (!adding) {
        return true;
    }
    char16_t tempFolder[CDorvOS::kMaxPath] = {};
    char16_t tempName[CDorvOS::kMaxPath] = {};
    if (CDorvOS::GetTempPath(tempFolder, CDorvOS::kMaxPath) == 0 ||
        CDorvOS::GetTempFileName(tempFolder, u"Cfg", 0, tempName) == 0) {
        TRUST_ERROR("Failed to create temp trust config file!");
        m_source.reset();
        return false;
    }
    m_tempPath = tempName;
    m_temp = std::make_unique<CDorvFile>(kUtf8);
    if (m_temp->Open(m_tempPath, CFile::modeCreate | CFile::modeWrite)) {
        return true;
    }
    TRUST_ERROR("Failed to create temp trust config file!");
    m_temp.reset();
    FileOps::DeleteFile(m_tempPath.c_str(), false);
    m_source.reset();
    return false;
}

bool CDorvTrustConfigFile::CopyLines(const std::u16string& path, bool stopAtPath) {
    bool found = false;
    if (m_source->GetLength() == 0) {
        if (stopAtPath)  // adding: the new file starts with its mark
            m_temp->WriteByteOrderMark();
        return false;
    }
    m_source->SeekToBegin();
    m_source->SkipByteOrderMark();
    std::u16string line;
    while (m_source->ReadString(line)) {
        if (line.empty())
            continue;
        if (line == path) {
            found = true;
            if (stopAtPath)
                break;
            continue;
        }
        if (m_temp->GetPosition() == 0)
            m_temp->WriteByteOrderMark();
        m_temp->WriteString(line + u"\r\n");
    }
    return found;
}

void CDorvTrustConfigFile::DropTemporary(bool deleteFile) {
    if (m_temp) {
        m_temp->Close();
        m_temp.reset();
    }
    if (deleteFile && !m_tempPath.empty())
        FileOps::DeleteFile(m_tempPath.c_str(), false);
}

bool CDorvTrustConfigFile::AddPath(const std::u16string& path) {
    if (!OpenFiles(true))
        return false;
    bool result = false;
    try {
        if (m_source) {
            const bool found = CopyLines(path, true);
            m_source->Close();
            m_source.reset();
            if (found) {
                DropTemporary(true);
                return true;
            }
            m_temp->WriteString(path + u"\r\n");
            m_temp->Close();
            result = ReplaceTarget();
        } else {
            m_temp->WriteByteOrderMark();
            m_temp->WriteString(path + u"\r\n");
            m_temp->Close();
            result = FileOps::MoveFile(m_tempPath.c_str(), m_targetPath.c_str());
        }
    } catch (const std::exception&) {
        m_source.reset();
        DropTemporary(true);
        return false;
    }
    m_temp.reset();
    return result;
}

bool CDorvTrustConfigFile::RemovePath(const std::u16string& path) {
    if (!OpenFiles(false))
        return false;
    if (!m_source)
        return true;
    bool result = true;
    try {
        const bool found = m_source->GetLength() > 0 && CopyLines(path, false);
        m_source->Close();
        m_source.reset();
        m_temp->Close();
        if (found)
            result = ReplaceTarget();
        else
            FileOps::DeleteFile(m_tempPath.c_str(), false);
    } catch (const std::exception&) {
        m_source.reset();
        DropTemporary(true);
        return false;
    }
    m_temp.reset();
    return result;
}

bool CDorvTrustConfigFile::ReplaceTarget() {
    char16_t backup[CDorvOS::kMaxPath] = {};
    const std::u16string folder = folderOf(m_targetPath);
    if (CDorvOS::GetTempFileName(folder.c_str(), u"Cfg", 0, backup) == 0 || !FileOps::DeleteFile(backup, false)) {
        FileOps::DeleteFile(m_tempPath.c_str(), false);
        return false;
    }
    if (!FileOps::RenameFile(m_targetPath.c_str(), backup)) {
        FileOps::DeleteFile(m_tempPath.c_str(), false);
        return false;
    }
    if (FileOps::MoveFile(m_tempPath.c_str(), m_targetPath.c_str())) {
        FileOps::DeleteFile(backup, false);
        return true;
    }
    FileOps::RenameFile(backup, m_targetPath.c_str());
    return false;
}
