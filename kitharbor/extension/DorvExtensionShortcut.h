// Keyboard shortcuts of the web-page editor host: shortcut lists ("shortcutlist", or "snippets"
// in the host's menus file) holding shortcuts, and the tool actions of the menus file, which are
// shortcuts under their own element name. The installation-file reader and the menus parser
// both build them. Fields are properties under their attribute names ("zrstring:name" for the
// string-namespace name), kept raw and written back raw in the host's attribute order.
#pragma once

#include "kitharbor/extension/DorvKtiElement.h"

#include <string>

class CDorvExtensionShortcut : public CDorvKtiElement {
public:
    CDorvExtensionShortcut() : CDorvKtiElement(u"shortcut") {}
    CDorvExtensionShortcut(const CDorvExtensionShortcut&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionShortcut(*this); }
    void Write(int level, std::u16string& out) const override;
    // key, platform, domRequired="false" when not required, dynamic="true" when dynamic, app,
    // file, arguments, command, enabled, name, checked, ZRString:name, id; each when set.
    virtual void WriteAttributes(std::u16string& out) const;
    // Takes all the other shortcut's fields.
    void CopyAttributes(const CDorvExtensionShortcut& other);

    std::u16string GetId() const { return Property(u"id"); }
    // True unless "domRequired" was read as false.
    bool IsDomRequired() const;
    void SetDomRequired(bool on) { SetProperty(u"domRequired", on ? u"true" : u"false"); }
    bool IsDynamic() const { return Property(u"dynamic") == u"true"; }
    void SetDynamic(bool on) { SetProperty(u"dynamic", on ? u"true" : u"false"); }

protected:
    explicit CDorvExtensionShortcut(const std::u16string& elementName) : CDorvKtiElement(elementName) {}
};

// An "action", "activate" or "override" element of a tool in the host's menus file.
class CDorvExtensionAction : public CDorvExtensionShortcut {
public:
    explicit CDorvExtensionAction(const std::u16string& elementName = u"action")
        : CDorvExtensionShortcut(elementName) {}
    CDorvExtensionAction(const CDorvExtensionAction& other) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionAction(*this); }
    void Write(int level, std::u16string& out) const override;
    void SetElementName(const std::u16string& name) { SetStoredElementName(name); }
};

class CDorvExtensionShortcutList : public CDorvKtiElement {
public:
    explicit CDorvExtensionShortcutList(const std::u16string& elementName = u"shortcutlist")
        : CDorvKtiElement(elementName) {}
    CDorvExtensionShortcutList(const CDorvExtensionShortcutList&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionShortcutList(*this); }
    // An empty line, the tag with id (always), platform and app, the shortcuts one level
    // deeper, the end tag.
    void Write(int level, std::u16string& out) const override;

    std::u16string GetId() const { return Property(u"id"); }
    // The first direct child shortcut whose id equals `id` without case (two empty ids match).
    CDorvExtensionShortcut* FindShortcut(const std::u16string& id) const;
    // Takes id, platform and app of the other list, empty ones too.
    void CopyAttributes(const CDorvExtensionShortcutList& other);
};
