/*
 * Holds the container code that the header leaves out: building the host file's path, writing a
 * container back as XML, and preparing documents for the merge. A path is put together from the
 * kind's own folder and file name answers, so a new kind overrides those and not the joining. The
 * toolbar container seeds a document for a missing file, while the master container edits a menus
 * document that must already be loaded, because it looks up menus in it.
 */
#include "kitharbor/extension/DorvConfigChanges.h"

#include "kitharbor/extension/DorvExtensionMenu.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/extension/DorvMenusXmlFile.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/extension/DorvTextConfigFile.h"

CDorvXmlFile* NewGenericConfigFile() { return new CDorvGenericXmlFile; }
CDorvXmlFile* NewTextConfigFile() { return new CDorvTextConfigFile; }
CDorvXmlFile* NewMenusConfigFile() { return new CDorvMenusXmlFile; }

// For the insert bar kind this gives "Objects\insertbar.xml". The separator is added even when the
// folder is empty, so that "Extensions.txt" comes out as "\Extensions.txt".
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

// Without a folder the result is the bare file name, such as "help.xml", and empty when the file
// name is empty too.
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

// The attribute is left out for the default name in any letter case, as a container without it
// already starts with "toolbars.xml".
void CDorvToolbarConfigChanges::Write(int level, std::u16string& out) const {
    WriteWithAttribute(*this, level, !m_toolbarFile.empty() && HasOwnToolbarFile() ? u"file" : nullptr, m_toolbarFile,
                       out);
}

CDorvXmlFile* CDorvToolbarConfigChanges::CreateConfigFile(bool exists) const {
    auto* document = new CDorvGenericXmlFile;
    // Children are written in the order added, so the declaration and document type have to
    // precede the root element.
    if (!exists) {
        document->AddChild(new CDorvXmlMisc(u"<?xml version=\"1.0\"?>"));
        document->AddChild(new CDorvXmlMisc(u"<!DOCTYPE toolbarset SYSTEM \"-//Dorvantis//QMExtension toolbar 5.0\">"));
        document->AddChild(new CDorvXmlObject(u"toolbarset"));
    }
    return document;
}

// The returned submenu belongs to the document. Each call makes a new one, so look for its id
// first.
CDorvExtensionMenu* CDorvMasterConfigChanges::PrepareConfigFile(CDorvXmlFile* file) const {
    auto* document = dynamic_cast<CDorvMenusXmlFile*>(file);
    if (document == nullptr)
        return nullptr;
    CDorvExtensionMenu* commands = document->FindMenu(u"QMMenu_Commands");
    if (commands == nullptr) {
        CDorvExtensionMenuBar* bar = nullptr;
        CDorvXmlObject* holder = nullptr;
        CDorvExtensionMenu* help = document->FindMenu(u"QMMenu_Help", &bar, &holder);
        if (help == nullptr)
            return nullptr;
        auto* made = new CDorvExtensionMenu;
        made->SetMenuName(LoadResourceText(4140));
        made->SetId(u"QMMenu_Commands");
        CDorvXmlObject* parent = holder != nullptr ? holder : bar != nullptr ? static_cast<CDorvXmlObject*>(bar) : document;
        // Only a successful insert hands `made` to the document; after a failure it is still ours
        // to delete.
        if (!parent->InsertChildBefore(made, help)) {
            delete made;
            return nullptr;
        }
        commands = made;
    }
    auto* misc = new CDorvExtensionMenu;
    misc->SetMenuName(LoadResourceText(4141));
    misc->SetId(u"QMMenu_Commands_Misc");
    CDorvXmlObject* holder = nullptr;
    CDorvXmlObject* more = commands->FindMenuItem(u"QMMenu_Commands_GetMoreCommands", &holder);
    // The item may sit in a nested submenu, and then it is no position within `commands`, so both
    // elements go to the end. Otherwise the submenu is inserted first and the separator then
    // pushes in between.
    if (more != nullptr && holder == commands) {
        // item, separator, submenu
        commands->InsertChild(misc, more);
        commands->InsertChild(new CDorvExtensionMenuSeparator, more);
    } else {
        commands->AddChild(new CDorvExtensionMenuSeparator);
        commands->AddChild(misc);
    }
    return misc;
}
