// The installer's trust file "TalvoKitharbor.cfg" of the embedded player: one trusted path per
// line (UTF-8 with a byte-order mark, CR LF line ends), kept in one of three trust folders. The
// install steps make one object per folder, choose the folder, add or remove one path, and drop
// the object. Changes are written to a temporary copy and moved into place.
#pragma once

#include <memory>
#include <string>

class CDorvFile;

class CDorvTrustConfigFile {
public:
    CDorvTrustConfigFile();
    virtual ~CDorvTrustConfigFile();
    CDorvTrustConfigFile(const CDorvTrustConfigFile&) = delete;
    CDorvTrustConfigFile& operator=(const CDorvTrustConfigFile&) = delete;

    // The trust file below the 32-bit system folder, below the system folder, and below the
    // user's roaming application data. A folder that cannot be found is logged and leaves the
    // target as it was.
    void SetSystemTrustPath();
    void SetWow64TrustPath();
    void SetUserTrustPath();
    // The same, under the names the install steps use.
    void UseMachineFile() { SetSystemTrustPath(); }
    void UseWow64MachineFile() { SetWow64TrustPath(); }
    void UseUserFile() { SetUserTrustPath(); }

    // True when the file holds `path` afterwards (a file that held it stays byte for byte).
    bool AddPath(const std::u16string& path);
    // True when the file no longer holds `path` (every equal line goes).
    bool RemovePath(const std::u16string& path);

    const std::u16string& GetTargetPath() const { return m_targetPath; }

private:
    bool OpenFiles(bool adding);
    bool ReplaceTarget();
    // Copies the source's lines other than `path` into the temporary file; true when `path` was
    // among them. `stopAtPath`: stop reading at the first equal line.
    bool CopyLines(const std::u16string& path, bool stopAtPath);
    void DropTemporary(bool deleteFile);

    std::u16string m_targetPath;
    std::u16string m_tempPath;
    std::unique_ptr<CDorvFile> m_source;
    std::unique_ptr<CDorvFile> m_temp;
};
