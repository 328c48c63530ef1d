// A host's plug-in configuration file: UTF-8 text with a byte-order mark and CR LF line ends,
// in sections whose header lines are "=Path", "=Include", "=Exclude", "=ExcludeRequired" and
// "=MorePluginConfiguration" (lines before the first header form the unnamed section). The
// installer core reads it, includes or excludes plug-ins (names written in double quotes), and
// saves it; a backup ("<file>KH.backup") is kept until the object goes away, and a write that
// fails restores the file from it.
#pragma once

#include <map>
#include <string>
#include <vector>

class CDorvPluginConfigFile {
public:
    CDorvPluginConfigFile() = default;
    // Deletes the backup when both it and the file exist.
    ~CDorvPluginConfigFile();
    CDorvPluginConfigFile(const CDorvPluginConfigFile&) = delete;
    CDorvPluginConfigFile& operator=(const CDorvPluginConfigFile&) = delete;

    bool Read(const std::u16string& path);
    bool Save();
    // Names without quotes. Include puts the plug-in first in "=Include" and takes it (and
    // relative entries of the same file name) out of both sections; Exclude puts it last in
    // "=Exclude" likewise.
    bool Include(const std::u16string& name);
    bool Exclude(const std::u16string& name);
    bool RemoveFromExclude(const std::u16string& name);

    bool AddLine(const std::u16string& line, const std::u16string& section, bool atFront);
    bool RemoveLine(const std::u16string& line, const std::u16string& section);
    bool RemoveLines(const std::vector<std::u16string>& lines, const std::u16string& section);
    bool FindLinesByFileName(const std::u16string& quotedName, const std::u16string& section,
                             std::vector<std::u16string>& lines) const;
    static bool IsQuoted(const std::u16string& text);

    // The lines of a section (empty when it does not exist).
    std::vector<std::u16string> GetSection(const std::u16string& section) const;
    const std::u16string& GetFilePath() const { return m_filePath; }
    const std::u16string& GetBackupPath() const { return m_backupPath; }

private:
    bool MakeBackup();
    bool RestoreBackup();

    std::map<std::u16string, std::vector<std::u16string>> m_sections;
    std::u16string m_filePath;
    std::u16string m_backupPath;
};
