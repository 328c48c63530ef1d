/*
 * Writes two small lists of the installer as UTF-8 XML files. Each class keeps its entries as the
 * keys of string maps, and its Write hands those maps, each with an element name, to the shared
 * document writer. Save chooses the target path, and the base class then does the actual writing.
 * Loading is not supported: both Load methods just return 0.
 */
#include "kitharbor/extension/DorvExtensionSideFiles.h"

#include "kitharbor/extension/DorvExtensionLog.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/DorvOS.h"

namespace {

constexpr uint32_t kUtf8 = 65001;

// A negative level counts as 0, since the cast to size_t would otherwise ask for a huge run of
// tabs.
void tabs(int level, std::u16string& out) { out.append(size_t(level > 0 ? level : 0), u'\t'); }

// The key of each map entry is the text written; the mapped value is ignored. Entries stand one
// level below the root.
void entries(const CDorvStringMap& set, const char16_t* child, int level, std::u16string& out) {
    for (const auto& [text, ignored] : set) {
        std::u16string escaped;
        CDorvXmlObject::EscapeText(text, escaped);
        tabs(level + 1, out);
        out += u'<' + std::u16string(child) + u'>' + escaped + u"</" + child + u">\r\n";
    }
}

// The sets are written in the order given, so the path file lists its files before its Tmvr
// identifiers.
void document(const CDorvXmlObject& root, int level, std::u16string& out,
              const std::initializer_list<std::pair<const CDorvStringMap*, const char16_t*>>& sets) {
    std::u16string name;
    root.GetName(name);
    tabs(level, out);
    out += u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    tabs(level, out);
    out += u'<' + name + u">\r\n";
    for (const auto& [set, child] : sets)
        entries(*set, child, level, out);
    tabs(level, out);
    out += u"</" + name + u">\r\n";
}

}  // namespace

CDorvEnableExtensionFile::CDorvEnableExtensionFile(const CDorvEnableExtensionFile& other)
    : CDorvXmlFile(other), m_filePath(other.m_filePath), m_names(other.m_names) {}

void CDorvEnableExtensionFile::Write(int level, std::u16string& out) const {
    document(*this, level, out, {{&m_names, u"KTIName"}});
}

int CDorvEnableExtensionFile::Save(const char16_t* path) {
    // The encoding is set before the base class writes the file.
    SetEncoding(kUtf8);
    const std::u16string target = path != nullptr ? std::u16string(path) : m_filePath;
    if (target.empty())
        return -1;
    return CDorvXmlFile::Save(target.c_str());
}

CDorvExtensionPaths::CDorvExtensionPaths(const CDorvExtensionPaths& other)
    : CDorvXmlFile(other), m_filePath(other.m_filePath), m_files(other.m_files), m_tmvrIds(other.m_tmvrIds) {}

void CDorvExtensionPaths::Write(int level, std::u16string& out) const {
    document(*this, level, out, {{&m_files, u"file"}, {&m_tmvrIds, u"tmvr"}});
}

int CDorvExtensionPaths::Save(const char16_t* path) {
    SetEncoding(kUtf8);
    if (path != nullptr)
        return CDorvXmlFile::Save(path);
    if (m_filePath.empty())
        return -1;
    if (CDorvXmlFile::Save(m_filePath.c_str()) == 0)
        return 0;
    // A folder that needs raised rights: write the file in a fresh folder of the user's
    // temporary folder (under its own name) and move it into place.
    const CDorvPath folder = CDorvOS::MakeTempFolderPath(u"kpf");
    // The temporary copy keeps the target's file name; an empty folder name means that no folder
    // could be made.
    const std::u16string temp = folder.empty() ? std::u16string() : folder + u"\\" + CDorvPath(m_filePath).GetFileName();
    if (temp.empty() || CDorvXmlFile::Save(temp.c_str()) != 0) {
        EXT_LOG_ERROR("Save path file to temp folder failed");
        if (!folder.empty())
            CDorvOS::DeleteFolderTree(folder);
        return -1;
    }
    const bool moved = FileOps::MoveFile(temp.c_str(), m_filePath.c_str());
    // The folder is deleted whether or not the move worked, so no copy stays behind.
    CDorvOS::DeleteFolderTree(folder);
    if (!moved) {
        EXT_LOG_ERROR("Move path file from temp folder to destination failed");
        return -1;
    }
    return 0;
}
