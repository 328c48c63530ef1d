// The configuration-change items of an installation file and the elements nested in them
// (menus, menu items, formats, shortcuts, buttons), as far as the installation-file reader and
// writer use them: element name, the properties the file sets, nested children, Clone and
// Write. Applying an item to a host configuration file joins these classes with the host
// documents.
//
// An element keeps the properties read from the file in document order, with their values as
// the file held them (after the reader's rewrites), and writes them back raw in that order; the
// language ("xml:lang") comes last. Positioned items keep a position (1 before, 2 after, 3
// prepend to, 4 append to) and its reference id, written under the position's own attribute.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// An element of the installation file with its own properties.
class CDorvKtiElement : public CDorvXmlObject {
public:
    explicit CDorvKtiElement(const char16_t* elementName) : m_elementName(elementName) {}
    CDorvKtiElement(const CDorvKtiElement&) = default;
    void GetName(std::u16string& out) const override { out = m_elementName; }
    void Write(int level, std::u16string& out) const override;

    // Sets (or replaces) a property; a new one goes after those already set.
    void SetProperty(const std::u16string& name, const std::u16string& value);
    bool GetProperty(const std::u16string& name, std::u16string& value) const;
    const std::vector<std::pair<std::u16string, std::u16string>>& Properties() const { return m_properties; }

    int32_t GetPosition() const { return m_position; }
    const std::u16string& GetReferenceId() const { return m_referenceId; }
    void SetPosition(int32_t position, const std::u16string& referenceId) {
        m_position = position;
        m_referenceId = referenceId;
    }
    const std::u16string& GetLanguage() const { return m_language; }
    void SetLanguage(const std::u16string& language) { m_language = language; }
    // True when either language is empty, else when both are equal without letter case.
    bool AppliesTo(const std::u16string& language) const override;

protected:
    // The attribute text after the element name: position, properties, language.
    void WriteAttributes(std::u16string& out) const;

private:
    const char16_t* m_elementName;
    std::vector<std::pair<std::u16string, std::u16string>> m_properties;
    int32_t m_position = 0;
    std::u16string m_referenceId;
    std::u16string m_language;
};

// Base of the configuration-change items (help-book items derive from CDorvHelpChange).
class CDorvConfigChange : public CDorvKtiElement {
public:
    using CDorvKtiElement::CDorvKtiElement;
};

class CDorvHelpChange : public CDorvKtiElement {
public:
    using CDorvKtiElement::CDorvKtiElement;
};

#define DORV_KTI_CLASS(CLASS, BASE, ELEMENT)                                                 \
    class CLASS : public BASE {                                                            \
    public:                                                                                \
        CLASS() : BASE(ELEMENT) {}                                                         \
        CLASS(const CLASS&) = default;                                                     \
        CDorvXmlObject* Clone() const override { return new CLASS(*this); }                \
    };

DORV_KTI_CLASS(CDorvMenuChangeInsert, CDorvConfigChange, u"menu-insert")
DORV_KTI_CLASS(CDorvMenuChangeRemove, CDorvConfigChange, u"menu-remove")
DORV_KTI_CLASS(CDorvShortcutChangeInsert, CDorvConfigChange, u"shortcut-insert")
DORV_KTI_CLASS(CDorvShortcutChangeRemove, CDorvConfigChange, u"shortcut-remove")
DORV_KTI_CLASS(CDorvSourceFormatChangeElementInsert, CDorvConfigChange, u"element-insert")
DORV_KTI_CLASS(CDorvSourceFormatChangeElementRemove, CDorvConfigChange, u"element-remove")
DORV_KTI_CLASS(CDorvSourceFormatChangeAttributeInsert, CDorvConfigChange, u"attribute-insert")
DORV_KTI_CLASS(CDorvSourceFormatChangeAttributeRemove, CDorvConfigChange, u"attribute-remove")
DORV_KTI_CLASS(CDorvFTPExtensionMapChangeInsert, CDorvConfigChange, u"FTP-extension-insert")
DORV_KTI_CLASS(CDorvFTPExtensionMapChangeRemove, CDorvConfigChange, u"FTP-extension-remove")
DORV_KTI_CLASS(CDorvExtensionsChangeInsert, CDorvConfigChange, u"extension-insert")
DORV_KTI_CLASS(CDorvExtensionsChangeRemove, CDorvConfigChange, u"extension-remove")
DORV_KTI_CLASS(CDorvDocumentTypeChangeInsert, CDorvConfigChange, u"documenttype-insert")
DORV_KTI_CLASS(CDorvDocumentTypeChangeRemove, CDorvConfigChange, u"documenttype-remove")
DORV_KTI_CLASS(CDorvTagLibraryChangeInsert, CDorvConfigChange, u"taglibrary-insert")
DORV_KTI_CLASS(CDorvTagLibraryChangeRemove, CDorvConfigChange, u"taglibrary-remove")
DORV_KTI_CLASS(CDorvToolbarChangeInsert, CDorvConfigChange, u"toolbar-insert")
DORV_KTI_CLASS(CDorvToolbarChangeRemove, CDorvConfigChange, u"toolbar-remove")
DORV_KTI_CLASS(CDorvToolbarItemChangeInsert, CDorvConfigChange, u"toolbar-item-insert")
DORV_KTI_CLASS(CDorvToolbarItemChangeRemove, CDorvConfigChange, u"toolbar-item-remove")
DORV_KTI_CLASS(CDorvInsertbarChangeInsert, CDorvConfigChange, u"insertbar-insert")
DORV_KTI_CLASS(CDorvInsertbarChangeRemove, CDorvConfigChange, u"insertbar-remove")
DORV_KTI_CLASS(CDorvInsertbarItemChangeInsert, CDorvConfigChange, u"insertbar-item-insert")
DORV_KTI_CLASS(CDorvInsertbarItemChangeRemove, CDorvConfigChange, u"insertbar-item-remove")
DORV_KTI_CLASS(CDorvHelpBookChangeInsert, CDorvHelpChange, u"helpbook-insert")
DORV_KTI_CLASS(CDorvHelpBookChangeRemove, CDorvHelpChange, u"helpbook-remove")

// The elements nested in menu and shortcut inserts.
DORV_KTI_CLASS(CDorvExtensionMenuBar, CDorvKtiElement, u"menubar")
DORV_KTI_CLASS(CDorvExtensionMenuSeparator, CDorvKtiElement, u"separator")
DORV_KTI_CLASS(CDorvExtensionShortcutList, CDorvKtiElement, u"shortcutlist")
DORV_KTI_CLASS(CDorvExtensionShortcut, CDorvKtiElement, u"shortcut")

#undef DORV_KTI_CLASS

// Menus and menu items: a name that the model localises from the "resid:name" resource id.
class CDorvExtensionMenuEntry : public CDorvKtiElement {
public:
    using CDorvKtiElement::CDorvKtiElement;
    std::u16string GetResId() const;
    void SetMenuName(const std::u16string& name) { SetProperty(u"name", name); }
    std::u16string GetMenuName() const;
};

class CDorvExtensionMenu : public CDorvExtensionMenuEntry {
public:
    CDorvExtensionMenu() : CDorvExtensionMenuEntry(u"menu") {}
    CDorvExtensionMenu(const CDorvExtensionMenu&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionMenu(*this); }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool on) { m_visible = on; }

private:
    bool m_visible = true;
};

class CDorvExtensionMenuItem : public CDorvExtensionMenuEntry {
public:
    CDorvExtensionMenuItem() : CDorvExtensionMenuEntry(u"menuitem") {}
    CDorvExtensionMenuItem(const CDorvExtensionMenuItem&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionMenuItem(*this); }
};

class CDorvExtensionServerFormat : public CDorvKtiElement {
public:
    CDorvExtensionServerFormat() : CDorvKtiElement(u"format") {}
    CDorvExtensionServerFormat(const CDorvExtensionServerFormat&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionServerFormat(*this); }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool on) { m_visible = on; }

private:
    bool m_visible = true;
};

// An insert-bar or toolbar button: the label's resource id apart, every attribute in the
// attribute store. Written by the element writer with "resid:label" as the first attribute.
class CDorvExtensionButton : public CDorvXmlObject {
public:
    CDorvExtensionButton() : CDorvXmlObject(u"button") {}
    CDorvExtensionButton(const CDorvExtensionButton&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionButton(*this); }
    void GetName(std::u16string& out) const override { out = u"button"; }
    void Write(int level, std::u16string& out) const override;

    const std::u16string& GetLabelResId() const { return m_labelResId; }
    void SetLabelResId(const std::u16string& id) { m_labelResId = id; }
    const std::u16string& GetLabel() const { return m_label; }
    void SetLabel(const std::u16string& label) { m_label = label; }

private:
    std::u16string m_labelResId;
    std::u16string m_label;
};

// A "comment" element of the installation file: written back as the element it was read from.
class CDorvKtiComment : public CDorvXmlComment {
public:
    CDorvKtiComment() = default;
    CDorvXmlObject* Clone() const override {
        auto* copy = new CDorvKtiComment;
        copy->SetText(GetCommentText());
        return copy;
    }
    void Write(int level, std::u16string& out) const override;
};
