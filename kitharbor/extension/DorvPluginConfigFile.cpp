#include "kitharbor/extension/DorvPluginConfigFile.h"

#include "kitharbor/extension/DorvExtensionLog.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvString.h"
#include "kitharbor/zrfc/Unicode.h"

#include <algorithm>
#include <new>

namespace {

constexpr uint32_t kUtf8 = 65001;
const char16_t* const kHeaders[] = {u"=Path", u"=Include", u"=Exclude", u"=ExcludeRequired", u"=MorePluginConfiguration"};

bool sameNoCase(const std::u16string& a, const std::u16string& b) { return DorvLowerCase(a) == DorvLowerCase(b); }

std::u16string afterLastBackslash(const std::u16string& text) {
    const size_t slash = text.rfind(u'\\');
    return slash == std::u16string::npos ? text : text.substr(slash + 1);
}

std::u16string quoted(const std::u16string& name) { return u"\"" + name + u"\""; }

}  // namespace

CDorvPluginConfigFile::~CDorvPluginConfigFile() {
    // Memory that runs out here leaves the backup beside the file: the file itself is whole.
    try {
        if (!m_filePath.empty() && FileOps::FileExists(m_filePath.c_str()) && FileOps::FileExists(m_backupPath.c_str()))
            FileOps::DeleteFile(m_backupPath.c_str(), false);
    } catch (const std::bad_alloc&) {
    }
}

bool CDorvPluginConfigFile::Read(const std::u16string& path) {
    m_sections.clear();
    m_filePath = path;
    m_backupPath = path + u"KH.backup";
    CDorvFile file(kUtf8);
    if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) {
        EXT_LOG_ERROR("Can not open file under read mode, file name is " + talvo::utf16_to_utf8(path));
        return false;
    }
    std::u16string section;
    std::u16string line;
    bool first = true;
    try {
        while (file.ReadString(line)) {
            // The byte-order mark reads as U+FEFF at the start of the first line; a file without
            // one keeps its first character.
            if (first && file.GetCodePage() == kUtf8 && !line.empty() && line.front() == u'\uFEFF')
                line.erase(0, 1);
            first = false;
            if (std::find(std::begin(kHeaders), std::end(kHeaders), line) != std::end(kHeaders)) {
                section = line;
                continue;
            }
            AddLine(line, section, false);
        }
    } catch (const std::exception&) {
        EXT_LOG_ERROR("Can not open file under read mode, file name is " + talvo::utf16_to_utf8(path));
        m_sections.clear();
        return false;
    }
    file.Close();
    return true;
}

bool CDorvPluginConfigFile::AddLine(const std::u16string& line, const std::u16string& section, bool atFront) {
    auto it = m_sections.find(section);
    if (it == m_sections.end()) {
        m_sections[section] = {line};
        return true;
    }
    std::vector<std::u16string> rebuilt;
    if (atFront)
        rebuilt.push_back(line);
    for (const std::u16string& entry : it->second)
        if (!sameNoCase(entry, line))
            rebuilt.push_back(entry);
    if (!atFront)
        rebuilt.push_back(line);
    it->second = std::move(rebuilt);
    return true;
}

bool CDorvPluginConfigFile::RemoveLine(const std::u16string& line, const std::u16string& section) {
    auto it = m_sections.find(section);
    if (it != m_sections.end())
        std::erase_if(it->second, [&](const std::u16string& entry) { return sameNoCase(entry, line); });
    return true;
}

bool CDorvPluginConfigFile::RemoveLines(const std::vector<std::u16string>& lines, const std::u16string& section) {
    for (const std::u16string& line : lines)
        RemoveLine(line, section);
    return true;
}

bool CDorvPluginConfigFile::IsQuoted(const std::u16string& text) {
    return text.size() >= 3 && text.front() == u'"' && text.back() == u'"';
}

bool CDorvPluginConfigFile::FindLinesByFileName(const std::u16string& quotedName, const std::u16string& section,
                                                std::vector<std::u16string>& lines) const {
    const auto it = m_sections.find(section);
    if (it == m_sections.end())
        return false;
    const std::u16string wanted =
        afterLastBackslash(quotedName.size() >= 2 ? quotedName.substr(1, quotedName.size() - 2) : std::u16string());
    bool found = false;
    for (const std::u16string& entry : it->second) {
        if (!IsQuoted(entry) || entry.find(u":\\") != std::u16string::npos)
            continue;
        if (sameNoCase(afterLastBackslash(entry.substr(1, entry.size() - 2)), wanted)) {
            lines.push_back(entry);
            found = true;
        }
    }
    return found;
}

bool CDorvPluginConfigFile::Include(const std::u16string& name) {
    const std::u16string q = quoted(name);
    RemoveLine(q, u"=Exclude");
    std::vector<std::u16string> lines;
    if (FindLinesByFileName(q, u"=Exclude", lines))
        RemoveLines(lines, u"=Exclude");
    lines.clear();
    if (FindLinesByFileName(q, u"=Include", lines))
        RemoveLines(lines, u"=Include");
    return AddLine(q, u"=Include", true);
}

bool CDorvPluginConfigFile::Exclude(const std::u16string& name) {
    const std::u16string q = quoted(name);
    RemoveLine(q, u"=Include");
    std::vector<std::u16string> lines;
    if (FindLinesByFileName(q, u"=Include", lines))
        RemoveLines(lines, u"=Include");
    lines.clear();
    if (FindLinesByFileName(q, u"=Exclude", lines))
        RemoveLines(lines, u"=Exclude");
    AddLine(q, u"=Exclude", false);
    return true;
}

bool CDorvPluginConfigFile::RemoveFromExclude(const std::u16string& name) { return RemoveLine(quoted(name), u"=Exclude"); }

std::vector<std::u16string> CDorvPluginConfigFile::GetSection(const std::u16string& section) const {
    const auto it = m_sections.find(section);
    return it == m_sections.end() ? std::vector<std::u16string>() : it->second;
}

bool CDorvPluginConfigFile::MakeBackup() {
    if (!FileOps::FileExists(m_filePath.c_str()))
        return false;
    if (FileOps::FileExists(m_backupPath.c_str()) && !FileOps::DeleteFile(m_backupPath.c_str(), false))
        return false;
    return FileOps::CopyFile(m_filePath.c_str(), m_backupPath.c_str(), 0, 0);
}

bool CDorvPluginConfigFile::RestoreBackup() {
    return FileOps::CopyFile(m_backupPath.c_str(), m_filePath.c_str(), 0, 0);
}

bool CDorvPluginConfigFile::Save() {
    const bool backedUp = MakeBackup();
    CDorvFile file(kUtf8);
    if (!file.Open(m_filePath, CFile::modeCreate | CFile::modeWrite)) {
        EXT_LOG_ERROR("Can not open file under write mode, file name is " + talvo::utf16_to_utf8(m_filePath));
        if (backedUp)
            RestoreBackup();
        return false;
    }
    try {
        file.WriteByteOrderMark();
        const auto writeLines = [&](const std::u16string& section) {
            const auto it = m_sections.find(section);
            if (it != m_sections.end())
                for (const std::u16string& line : it->second)
                    file.WriteString(line + u"\r\n");
        };
        writeLines(u"");
        for (const char16_t* header : kHeaders) {
            file.WriteString(std::u16string(header) + u"\r\n");
            writeLines(header);
        }
        file.Close();
    } catch (const std::exception&) {
        // A write that broke off leaves a cut file: the previous one comes back.
        file.Close();
        if (backedUp)
            RestoreBackup();
        return false;
    }
    return true;
}
