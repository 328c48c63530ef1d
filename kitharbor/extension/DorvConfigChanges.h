// The configuration-change containers: one per host configuration file that an extension
// changes, holding that file's change items as children. The installation-file reader makes
// them and the extension owns them in two lists (configuration changes and help changes); the
// writer writes them back. Each kind answers where its host file lies and a few constants for
// the host product's merge, which reads and writes the host file itself.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <string>

class CDorvConfigChanges : public CDorvXmlObject {
public:
    CDorvConfigChanges() = default;
    CDorvConfigChanges(const CDorvConfigChanges&) = default;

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
};

#define DORV_CONFIG_CHANGES(CLASS, ELEMENT, FOLDER, FILE, FIXED)                              \
    class CLASS : public CDorvConfigChanges {                                               \
    public:                                                                                 \
        CLASS() = default;                                                                  \
        CLASS(const CLASS&) = default;                                                      \
        CDorvXmlObject* Clone() const override { return new CLASS(*this); }                 \
        void GetName(std::u16string& out) const override { out = ELEMENT; }                 \
        void GetConfigFolder(std::u16string& out) const override { out = FOLDER; }          \
        void GetConfigFileName(std::u16string& out) const override { out = FILE; }          \
        bool HasFixedXmlDocument() const override { return FIXED; }                         \
    };

DORV_CONFIG_CHANGES(CDorvSourceFormatChanges, u"source-format-changes", u"", u"SourceFormat.txt", false)
DORV_CONFIG_CHANGES(CDorvFTPExtensionMapChanges, u"ftp-extension-map-changes", u"", u"FTPExtensionMap.txt", false)
DORV_CONFIG_CHANGES(CDorvExtensionsChanges, u"extensions-changes", u"", u"Extensions.txt", false)
DORV_CONFIG_CHANGES(CDorvDocumentTypeConfigChanges, u"documenttype-changes", u"DocumentTypes", u"ZRDocumentTypes.xml", true)
DORV_CONFIG_CHANGES(CDorvTagLibraryConfigChanges, u"taglibrary-changes", u"TagLibraries", u"TagLibraries.vtm", true)
DORV_CONFIG_CHANGES(CDorvInsertbarConfigChanges, u"insertbar-changes", u"Objects", u"insertbar.xml", false)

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
    // folder, "\" only when the folder is not empty, file name.
    void GetConfigFilePath(std::u16string& out) const;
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
