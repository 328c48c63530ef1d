// The menu model of the web-page editor host: menu bars, menus, tools, menu items, separators
// and server formats. The installation-file reader builds them inside a "menu-insert" item and
// the menus parser builds the whole host menus document from them, so an extension's elements
// are found in, copied into and removed from the host's document with the same classes.
//
// Fields are the element's properties under their attribute names ("zrstring:name" for the
// string-namespace name, "xmlns:ZRString" for its URI, "resid:name" for the resource name);
// every value is kept as the file held it and written back raw. Each class writes itself in
// the one form the host reads (fixed attribute order, one tab per level, CR LF).
#pragma once

#include "kitharbor/extension/DorvKtiElement.h"

#include <string>
#include <vector>

class CDorvXmlComment;

class CDorvExtensionMenuBase : public CDorvKtiElement {
public:
    using CDorvKtiElement::CDorvKtiElement;
    CDorvExtensionMenuBase(const CDorvExtensionMenuBase&) = default;

    void Write(int level, std::u16string& out) const override;
    // The element's attributes as the host form orders them (base: xmlns:ZRString, id,
    // ZRString:name, platform, app, showif, each when set).
    virtual void WriteAttributes(std::u16string& out) const;
    // Takes the fields of another element of the same class; nothing for null or another class.
    // The base part takes platform, id, app, showif, the string-namespace name, the resource
    // name and the localised name (not the string-namespace URI).
    virtual void CopyAttributes(const CDorvExtensionMenuBase* other);
    // A new element of this class with the fields CopyAttributes takes and no children.
    CDorvExtensionMenuBase* CloneWithoutChildren() const;

    std::u16string GetId() const { return Property(u"id"); }
    void SetId(const std::u16string& id) { SetProperty(u"id", id); }
    std::u16string GetResId() const { return Property(u"resid:name"); }
    void SetResId(const std::u16string& id) { SetProperty(u"resid:name", id); }
    std::u16string GetStringNamespaceUri() const { return Property(u"xmlns:ZRString"); }
    const std::u16string& GetLocalizedName() const { return m_localizedName; }
    void SetLocalizedName(const std::u16string& name) { m_localizedName = name; }
    // The name (menus, menu bars, tools and menu items have one).
    std::u16string GetMenuName() const { return Property(u"name"); }
    void SetMenuName(const std::u16string& name) { SetProperty(u"name", name); }

protected:
    // Copies each named property of `other` (an absent one is removed here).
    void CopyProperties(const CDorvExtensionMenuBase& other, std::initializer_list<const char16_t*> names);

private:
    std::u16string m_localizedName;
};

// The menu entries the extension model localises (menus and menu items).
using CDorvExtensionMenuEntry = CDorvExtensionMenuBase;

class CDorvExtensionMenuItem;
class CDorvExtensionMenuSeparator;
class CDorvExtensionServerFormat;

class CDorvExtensionMenu : public CDorvExtensionMenuBase {
public:
    CDorvExtensionMenu() : CDorvExtensionMenuBase(u"menu") {}
    CDorvExtensionMenu(const CDorvExtensionMenu&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionMenu(*this); }
    void Write(int level, std::u16string& out) const override;
    void WriteAttributes(std::u16string& out) const override;
    void CopyAttributes(const CDorvExtensionMenuBase* other) override;

    bool IsVisible() const { return m_visible; }
    void SetVisible(bool on) { m_visible = on; }

    // Lookups among the children in document order, depth first, descending only into children
    // named exactly "menu"; the first match wins. `holder` (when given) is set to null first.
    // FindMenu reports no holder for a direct child and the holding menu for a deeper match;
    // FindMenuAndParent reports the element whose direct child matched.
    CDorvExtensionMenu* FindMenu(const std::u16string& id, CDorvXmlObject** holder = nullptr) const;
    CDorvExtensionMenu* FindMenuAndParent(const std::u16string& id, CDorvXmlObject** holder = nullptr) const;
    // Never matches an item without id.
    CDorvExtensionMenuItem* FindMenuItem(const std::u16string& id, CDorvXmlObject** holder = nullptr) const;
    // An empty id matches a format without id.
    CDorvExtensionServerFormat* FindServerFormat(const std::u16string& id, CDorvXmlObject** holder = nullptr) const;
    CDorvExtensionMenuSeparator* FindSeparatorByReference(const std::u16string& reference,
                                                          CDorvXmlObject** holder = nullptr) const;
    // A comment whose text equals `text` exactly.
    CDorvXmlComment* FindComment(const std::u16string& text, CDorvXmlObject** holder = nullptr) const;

    // Leading and trailing separators go; two adjacent separators become the first, holding
    // the references of both ("standard" added when either held none).
    void TidySeparators();

protected:
    CDorvExtensionMenu(const std::u16string& elementName) : CDorvExtensionMenuBase(elementName) {}

private:
    bool m_visible = true;
};

// A menu bar ("menubar", or "formats" when read from a formats element) and a tool: a menu
// with a stored element name, written with a line break before it and always with an end tag.
class CDorvExtensionMenuBar : public CDorvExtensionMenu {
public:
    CDorvExtensionMenuBar() : CDorvExtensionMenu(std::u16string(u"menubar")) {}
    CDorvExtensionMenuBar(const CDorvExtensionMenuBar&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionMenuBar(*this); }
    void Write(int level, std::u16string& out) const override;
    void WriteAttributes(std::u16string& out) const override;
    void CopyAttributes(const CDorvExtensionMenuBase* other) override;
    void SetElementName(const std::u16string& name) { SetStoredElementName(name); }

protected:
    explicit CDorvExtensionMenuBar(const std::u16string& elementName) : CDorvExtensionMenu(elementName) {}
};

class CDorvExtensionTool : public CDorvExtensionMenuBar {
public:
    CDorvExtensionTool() : CDorvExtensionMenuBar(std::u16string(u"tool")) {}
    CDorvExtensionTool(const CDorvExtensionTool&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionTool(*this); }
    // A tool copies as a menu does (common fields, name and visible).
    void CopyAttributes(const CDorvExtensionMenuBase* other) override;
};

class CDorvExtensionMenuItem : public CDorvExtensionMenuBase {
public:
    CDorvExtensionMenuItem() : CDorvExtensionMenuBase(u"menuitem") {}
    CDorvExtensionMenuItem(const CDorvExtensionMenuItem&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionMenuItem(*this); }
    void WriteAttributes(std::u16string& out) const override;
    void CopyAttributes(const CDorvExtensionMenuBase* other) override;

    // True unless "domRequired" was read as false.
    bool IsDomRequired() const;
    void SetDomRequired(bool on) { SetProperty(u"domRequired", on ? u"true" : u"false"); }
};

class CDorvExtensionMenuSeparator : public CDorvExtensionMenuBase {
public:
    CDorvExtensionMenuSeparator() : CDorvExtensionMenuBase(u"separator") {}
    CDorvExtensionMenuSeparator(const CDorvExtensionMenuSeparator&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionMenuSeparator(*this); }
    void WriteAttributes(std::u16string& out) const override;

    // A set of texts compared exactly: the ids of extension separators put here, or "standard"
    // for the host's own.
    void AddReference(const std::u16string& reference);
    void RemoveReference(const std::u16string& reference);
    bool HasReference(const std::u16string& reference) const;
    size_t GetReferenceCount() const { return m_references.size(); }
    const std::vector<std::u16string>& References() const { return m_references; }

private:
    std::vector<std::u16string> m_references;
};

// A server format: title, id, platform, file, expression and visible as properties, every other
// attribute in the generic attribute store.
class CDorvExtensionServerFormat : public CDorvKtiElement {
public:
    CDorvExtensionServerFormat() : CDorvKtiElement(u"format") {}
    CDorvExtensionServerFormat(const CDorvExtensionServerFormat&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionServerFormat(*this); }
    void Write(int level, std::u16string& out) const override;

    std::u16string GetId() const { return Property(u"id"); }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool on) { m_visible = on; }
    // Takes the other format's fields and generic attributes.
    void CopyFields(const CDorvExtensionServerFormat& other);

private:
    bool m_visible = true;
};
