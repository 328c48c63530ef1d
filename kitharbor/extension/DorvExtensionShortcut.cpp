/*
 * Writes shortcuts, tool actions and shortcut lists as indented XML and copies their fields
 * between objects. Values are properties of the base element, looked up by attribute name at the
 * moment of writing, so nothing is cached here. A shortcut and an action share WriteAttributes and
 * differ only in how Write gets the tag name. A list writes its own attributes first and then
 * leaves its children to the base class.
 */
#include "kitharbor/extension/DorvExtensionShortcut.h"

#include "kitharbor/extension/DorvExtensionRecords.h"

namespace {

void AppendWhenSet(const CDorvKtiElement& element, std::u16string& out, const char16_t* attribute,
                   const char16_t* property) {
    const std::u16string value = element.Property(property);
    if (!value.empty())
        kti::AppendRawAttribute(out, attribute, value);
}

// CopyAttributes walks this table, so a new field has to be added here as well as in
// WriteAttributes, or copies will lack it.
constexpr const char16_t* kShortcutFields[] = {u"key",     u"file",    u"arguments", u"id",
                                              u"platform", u"command", u"app",       u"name",
                                              u"enabled", u"checked", u"zrstring:name", u"domRequired",
                                              u"dynamic"};

}  // namespace

bool CDorvExtensionShortcut::IsDomRequired() const {
    std::u16string value;
    // A missing property counts as required, but a present one must be exactly "true"; an empty
    // value therefore reads as not required.
    return !GetProperty(u"domRequired", value) || value == u"true";
}

void CDorvExtensionShortcut::WriteAttributes(std::u16string& out) const {
    AppendWhenSet(*this, out, u"key", u"key");
    AppendWhenSet(*this, out, u"platform", u"platform");
    if (!IsDomRequired())
        out += u" domRequired=\"false\"";
    if (IsDynamic())
        out += u" dynamic=\"true\"";
    for (const char16_t* name : {u"app", u"file", u"arguments", u"command", u"enabled", u"name", u"checked"})
        AppendWhenSet(*this, out, name, name);
    AppendWhenSet(*this, out, u"ZRString:name", u"zrstring:name");
    AppendWhenSet(*this, out, u"id", u"id");
}

void CDorvExtensionShortcut::Write(int level, std::u16string& out) const {
    kti::Indent(level, out);
    out += u"<shortcut";
    WriteAttributes(out);
    out += u" />\r\n";
}

void CDorvExtensionShortcut::CopyAttributes(const CDorvExtensionShortcut& other) {
    for (const char16_t* name : kShortcutFields) {
        std::u16string value;
        // A field the other shortcut lacks is removed rather than set empty, because an empty
        // "domRequired" would turn a required document into a not required one.
        if (other.GetProperty(name, value))
            SetProperty(name, value);
        else
            RemoveProperty(name);
    }
}

void CDorvExtensionAction::Write(int level, std::u16string& out) const {
    std::u16string name;
    GetName(name);
    kti::Indent(level, out);
    out += u'<' + name;
    WriteAttributes(out);
    out += u" />\r\n";
}

void CDorvExtensionShortcutList::Write(int level, std::u16string& out) const {
    std::u16string name;
    GetName(name);
    out += u"\r\n";
    kti::Indent(level, out);
    out += u'<' + name;
    // The id is written even when empty, unlike platform and app.
    kti::AppendRawAttribute(out, u"id", Property(u"id"));
    AppendWhenSet(*this, out, u"platform", u"platform");
    AppendWhenSet(*this, out, u"app", u"app");
    out += u">\r\n";
    WriteChildren(level, out);
    kti::Indent(level, out);
    out += u"</" + name + u">\r\n";
}

CDorvExtensionShortcut* CDorvExtensionShortcutList::FindShortcut(const std::u16string& id) const {
    for (CDorvXmlObject* child : m_children) {
        auto* shortcut = dynamic_cast<CDorvExtensionShortcut*>(child);
        // Children of other types are passed over, and the result stays owned by the list.
        if (shortcut != nullptr && kti::EqualNoCase(shortcut->GetId(), id))
            return shortcut;
    }
    return nullptr;
}

void CDorvExtensionShortcutList::CopyAttributes(const CDorvExtensionShortcutList& other) {
    for (const char16_t* name : {u"id", u"platform", u"app"})
        SetProperty(name, other.Property(name));
}
