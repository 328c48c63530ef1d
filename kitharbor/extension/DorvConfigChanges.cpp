#include "kitharbor/extension/DorvConfigChanges.h"

#include "kitharbor/extension/DorvExtensionRecords.h"

void CDorvConfigChanges::GetConfigFilePath(std::u16string& out) const {
    std::u16string folder, file;
    GetConfigFolder(folder);
    GetConfigFileName(file);
    out = folder + u"\\" + file;
}

void CDorvServerConfigChanges::GetConfigFilePath(std::u16string& out) const {
    std::u16string folder, file;
    GetConfigFolder(folder);
    GetConfigFileName(file);
    out = folder + u"\\" + m_serverModelFolder + u"\\" + file;
}

void CDorvHelpChanges::GetConfigFilePath(std::u16string& out) const {
    std::u16string folder, file;
    GetConfigFolder(folder);
    GetConfigFileName(file);
    out = folder.empty() ? file : folder + u"\\" + file;
}

namespace {

// Tag with one optional attribute, the items at the next level, the end tag.
void WriteWithAttribute(const CDorvXmlObject& container, int level, const char16_t* attribute,
                        const std::u16string& value, std::u16string& out) {
    std::u16string name;
    container.GetName(name);
    kti::Indent(level, out);
    out += u'<' + name;
    if (attribute != nullptr)
        kti::AppendRawAttribute(out, attribute, value);
    out += u">\r\n";
    container.WriteChildren(level, out);
    kti::Indent(level, out);
    out += u"</" + name + u">\r\n";
}

}  // namespace

void CDorvServerConfigChanges::Write(int level, std::u16string& out) const {
    WriteWithAttribute(*this, level, m_serverModelFolder.empty() ? nullptr : u"servermodelfolder",
                       m_serverModelFolder, out);
}

bool CDorvToolbarConfigChanges::HasOwnToolbarFile() const { return !kti::EqualNoCase(m_toolbarFile, u"toolbars.xml"); }

void CDorvToolbarConfigChanges::Write(int level, std::u16string& out) const {
    WriteWithAttribute(*this, level, !m_toolbarFile.empty() && HasOwnToolbarFile() ? u"file" : nullptr, m_toolbarFile,
                       out);
}
