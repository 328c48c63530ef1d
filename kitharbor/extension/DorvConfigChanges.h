// The configuration-change containers: one per host configuration file that an extension
// changes, holding that file's change items as children. The installation-file reader makes
// them and the extension owns them in two lists (configuration changes and help changes); the
// writer writes them back. Each kind answers where its host file lies and a few constants for
// the host product's merge, which reads and writes the host file itself.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <string>

class CDorvExtensionMenu;

class CDorvConfigChanges : public CDorvXmlObject {
public:
    CDorvConfigChanges() = default;
    CDorvConfigChanges(const CDorvConfigChanges&) = default;

    // A new empty document of the kind that reads and writes the host file, owned by the
    // caller (null for a kind without host file). `exists` says whether the host file is
    // there; the toolbar container fills a document for a new file.
    virtual CDorvXmlFile* CreateConfigFile(bool exists) const = 0;
    // The master container: the submenu "QMMenu_Commands_Misc" of the Commands menu (made,
    // with the Commands menu before Help when it is missing), which takes menu inserts whose
    // anchor is missing; null for the other kinds, and when the menus document has neither a
    // Commands nor a Help menu.
    virtual CDorvExtensionMenu* PrepareConfigFile(CDorvXmlFile*) const { return nullptr; }

    virtual void GetConfigFolder(std::u16string& out) const = 0;
    virtual void GetConfigFileName(std::u16string& out) const = 0;
    // "QMMenu_Commands" for the master container, empty for the others.
    virtual void GetMenuId(std::u16string& out) const { out.clear(); }
    // The merge's three constants per kind: the host file is one of the host's fixed XML
    // documents; the container brings a toolbar file of its own; the container changes server
    // behaviours.
    virtual bool HasFixedXmlDocument() const { return false; }
    // The host file's path below the product's configuration folder: folder "\" file name.
    virtual void GetConfigFilePath(std::u16string& out) const;
    virtual bool HasOwnToolbarFile() const { return false; }
    virtual bool IsServerBehaviorChange() const { return false; }
    // The master container answers "QMMenu_Commands_Misc" and true; the others false.
    virtual bool GetMiscMenuId(std::u16string&) const { return false; }

    // The names the host side uses for the same operations.
    void GetConfigPath(std::u16string& out) const { GetConfigFilePath(out); }
    bool IsCustomFile() const { return HasOwnToolbarFile(); }
    bool FallBackToFirstMenuBar() const { return IsServerBehaviorChange(); }
    bool GetFallbackMenuId(std::u16string& out) const { return GetMiscMenuId(out); }
    CDorvExtensionMenu* CreateFallbackMenu(CDorvXmlFile* document) const { return PrepareConfigFile(document); }
};

// The kinds of host document a container creates.
CDorvXmlFile* NewGenericConfigFile();
CDorvXmlFile* NewTextConfigFile();
CDorvXmlFile* NewMenusConfigFile();

#define DORV_CONFIG_CHANGES(CLASS, ELEMENT, FOLDER, FILE, FIXED, DOCUMENT)                    \
    class CLASS : public CDorvConfigChanges {                                               \
    public:                                                                                 \
        CLASS() = default;                                                                  \
        CLASS(const CLASS&) = default;                                                      \
        CDorvXmlObject* Clone() const override { return new CLASS(*this); }                 \
        void GetName(std::u16string& out) const override { out = ELEMENT; }                 \
        void GetConfigFolder(std::u16string& out) const override { out = FOLDER; }          \
        void GetConfigFileName(std::u16string& out) const override { out = FILE; }          \
        bool HasFixedXmlDocument() const override { return FIXED; }                         \
        CDorvXmlFile* CreateConfigFile(bool) const override { return DOCUMENT(); }          \
    };

DORV_CONFIG_CHANGES(CDorvSourceFormatChanges, u"source-format-changes", u"", u"SourceFormat.txt", false, NewTextConfigFile)
DORV_CONFIG_CHANGES(CDorvFTPExtensionMapChanges, u"ftp-extension-map-changes", u"", u"FTPExtensionMap.txt", false, NewTextConfigFile)
DORV_CONFIG_CHANGES(CDorvExtensionsChanges, u"extensions-changes", u"", u"Extensions.txt", false, NewTextConfigFile)
DORV_CONFIG_CHANGES(CDorvDocumentTypeConfigChanges, u"documenttype-changes", u"DocumentTypes", u"ZRDocumentTypes.xml", true, NewGenericConfigFile)
DORV_CONFIG_CHANGES(CDorvTagLibraryConfigChanges, u"taglibrary-changes", u"TagLibraries", u"TagLibraries.vtm", true, NewGenericConfigFile)
DORV_CONFIG_CHANGES(CDorvInsertbarConfigChanges, u"insertbar-changes", u"Objects", u"insertbar.xml", false, NewGenericConfigFile)

#undef DORV_CONFIG_CHANGES

class CDorvMasterConfigChanges : public CDorvConfigChanges {
public:
    CDorvMasterConfigChanges() = default;
    CDorvMasterConfigChanges(const CDorvMasterConfigChanges&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvMasterConfigChanges(*this); }
    void GetName(std::u16string& out) const override { out = u"configuration-changes"; }
    void GetConfigFolder(std::u16string& out) const override { out = u"Menus"; }
    void GetConfigFileName(std::u16string& out) const override { out = u"Menus.xml"; }
    void GetMenuId(std::u16string& out) const override { out = u"QMMenu_Commands"; }
    bool HasFixedXmlDocument() const override { return true; }
    bool GetMiscMenuId(std::u16string& out) const override {
        out = u"QMMenu_Commands_Misc";
        return true;
    }
    CDorvXmlFile* CreateConfigFile(bool) const override { return NewMenusConfigFile(); }
    CDorvExtensionMenu* PrepareConfigFile(CDorvXmlFile* document) const override;
};

// A tool-panel container has no host file: no folder, file name or path (the out texts stay).
class CDorvToolpanelConfigChanges : public CDorvConfigChanges {
public:
    CDorvToolpanelConfigChanges() = default;
    CDorvToolpanelConfigChanges(const CDorvToolpanelConfigChanges&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvToolpanelConfigChanges(*this); }
    void GetName(std::u16string& out) const override { out = u"toolpanel-changes"; }
    void GetConfigFolder(std::u16string&) const override {}
    void GetConfigFileName(std::u16string&) const override {}
    void GetConfigFilePath(std::u16string&) const override {}
    CDorvXmlFile* CreateConfigFile(bool) const override { return nullptr; }
};

// The toolbar container: its toolbar file name ("toolbars.xml" unless the file names another).
class CDorvToolbarConfigChanges : public CDorvConfigChanges {
public:
    CDorvToolbarConfigChanges() = default;
    CDorvToolbarConfigChanges(const CDorvToolbarConfigChanges&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvToolbarConfigChanges(*this); }
    void GetName(std::u16string& out) const override { out = u"toolbar-changes"; }
    void Write(int level, std::u16string& out) const override;
    void GetConfigFolder(std::u16string& out) const override { out = u"Toolbars"; }
    void GetConfigFileName(std::u16string& out) const override { out = m_toolbarFile; }
    bool HasOwnToolbarFile() const override;
    // For a file that does not exist yet the document already holds the declaration, the
    // document type and an empty "toolbarset" element.
    CDorvXmlFile* CreateConfigFile(bool exists) const override;

    const std::u16string& GetToolbarFileName() const { return m_toolbarFile; }
    void SetToolbarFileName(const std::u16string& name) { m_toolbarFile = name; }

private:
    std::u16string m_toolbarFile = u"toolbars.xml";
};

// The four server kinds: their path runs through the server-model folder.
class CDorvServerConfigChanges : public CDorvConfigChanges {
public:
    CDorvServerConfigChanges() = default;
    CDorvServerConfigChanges(const CDorvServerConfigChanges&) = default;
    void Write(int level, std::u16string& out) const override;
    bool HasFixedXmlDocument() const override { return true; }
    CDorvXmlFile* CreateConfigFile(bool) const override { return NewMenusConfigFile(); }
    // folder "\" server-model folder "\" file name.
    void GetConfigFilePath(std::u16string& out) const override;

    void SetServerModelFolder(const std::u16string& folder) { m_serverModelFolder = folder; }
    const std::u16string& GetServerModelFolder() const { return m_serverModelFolder; }

private:
    std::u16string m_serverModelFolder;
};

#define DORV_SERVER_CHANGES(CLASS, ELEMENT, FOLDER, FILE, BEHAVIORS)                          \
    class CLASS : public CDorvServerConfigChanges {                                         \
    public:                                                                                 \
        CLASS() = default;                                                                  \
        CLASS(const CLASS&) = default;                                                      \
        CDorvXmlObject* Clone() const override { return new CLASS(*this); }                 \
        void GetName(std::u16string& out) const override { out = ELEMENT; }                 \
        void GetConfigFolder(std::u16string& out) const override { out = FOLDER; }          \
        void GetConfigFileName(std::u16string& out) const override { out = FILE; }          \
        bool IsServerBehaviorChange() const override { return BEHAVIORS; }                  \
    };

DORV_SERVER_CHANGES(CDorvServerBehaviorChanges, u"server-behavior-changes", u"ServerBehaviors", u"ServerBehaviors.xml", true)
DORV_SERVER_CHANGES(CDorvServerFormatChanges, u"server-format-changes", u"ServerFormats", u"ServerFormats.xml", false)
DORV_SERVER_CHANGES(CDorvServerFormatDefinitionChanges, u"server-format-definition-changes", u"ServerFormats", u"Formats.xml", false)
DORV_SERVER_CHANGES(CDorvDataSourceChanges, u"data-source-changes", u"DataSources", u"DataSources.xml", false)

#undef DORV_SERVER_CHANGES

// The help-change containers.
class CDorvHelpChanges : public CDorvXmlObject {
public:
    CDorvHelpChanges() = default;
    CDorvHelpChanges(const CDorvHelpChanges&) = default;
    virtual void GetConfigFolder(std::u16string& out) const { out.clear(); }
    virtual void GetConfigFileName(std::u16string& out) const = 0;
    // The one constant of the help kinds (false for both).
    virtual bool HasFixedXmlDocument() const { return false; }
    // A new empty plain XML document, owned by the caller.
    virtual CDorvXmlFile* CreateConfigFile(bool) const { return NewGenericConfigFile(); }
    // folder, "\" only when the folder is not empty, file name.
    void GetConfigFilePath(std::u16string& out) const;
    void GetConfigPath(std::u16string& out) const { GetConfigFilePath(out); }
};

class CDorvStandardHelpChanges : public CDorvHelpChanges {
public:
    CDorvStandardHelpChanges() = default;
    CDorvStandardHelpChanges(const CDorvStandardHelpChanges&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvStandardHelpChanges(*this); }
    void GetName(std::u16string& out) const override { out = u"help-changes"; }
    void GetConfigFileName(std::u16string& out) const override { out.clear(); }
};

class CDorvHelpBookChanges : public CDorvHelpChanges {
public:
    CDorvHelpBookChanges() = default;
    CDorvHelpBookChanges(const CDorvHelpBookChanges&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvHelpBookChanges(*this); }
    void GetName(std::u16string& out) const override { out = u"helpbook-changes"; }
    void GetConfigFileName(std::u16string& out) const override { out = u"help.xml"; }
};
