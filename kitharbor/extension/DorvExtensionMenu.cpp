/*
 * Writes the menu elements as text, copies fields between them, and finds or tidies elements in a
 * menu tree. For the menu classes, Write emits the tag and calls the virtual WriteAttributes,
 * which passes single properties to AppendWhenSet. The finders share Walk and differ in the test
 * they hand it; FindMenu alone scans the direct children itself before it hands over to
 * FindMenuAndParent. An element owns its children through raw pointers, so code that drops a child
 * deletes it and takes its pointer out of m_children.
 */
#include "kitharbor/extension/DorvExtensionMenu.h"

#include "kitharbor/extension/DorvExtensionRecords.h"

#include <algorithm>
#include <typeinfo>

namespace {

// The attribute name and the property name are separate because they can differ in case. A
// property that is set but empty is left out as well.
void AppendWhenSet(const CDorvKtiElement& element, std::u16string& out, const char16_t* attribute,
                   const char16_t* property) {
    const std::u16string value = element.Property(property);
    if (!value.empty())
        kti::AppendRawAttribute(out, attribute, value);
}

std::u16string NameOf(const CDorvXmlObject& element) {
    std::u16string name;
    element.GetName(name);
    return name;
}

template <class T>
T* Found(CDorvXmlObject* child, CDorvXmlObject* holder, CDorvXmlObject** out) {
    // The holder is written on a match only. The public finders set it to null before they walk,
    // so a failed search leaves null.
    if (out != nullptr)
        *out = holder;
    // The static_cast relies on the match test: each caller's lambda has already checked the type
    // with dynamic_cast.
    return static_cast<T*>(child);
}

// Depth-first walk below `parent` that descends into children named "menu"; `match` decides on
// each child; `holder` reports the element whose direct child matched.
template <class T, class Match>
T* Walk(const CDorvXmlObject& parent, Match match, CDorvXmlObject** holder) {
    for (CDorvXmlObject* child : parent.Children()) {
        if (child == nullptr)
            continue;
        // A child is tested before its own children, so an outer match wins over one nested in it.
        // Example: in a bar holding menu m1, which holds menu m2, which holds item x, a search for
        // x goes bar, m1, m2 and reports m2 as the holder.
        if (match(*child))
            return Found<T>(child, const_cast<CDorvXmlObject*>(&parent), holder);
        // Both checks are needed: menu bars and tools are CDorvExtensionMenu objects too, and
        // their other element names keep the walk out of them.
        if (NameOf(*child) == u"menu" && dynamic_cast<CDorvExtensionMenu*>(child) != nullptr)
            if (T* deeper = Walk<T>(*child, match, holder))
                return deeper;
    }
    return nullptr;
}

}  // namespace

// ---- CDorvExtensionMenuBase ----

void CDorvExtensionMenuBase::WriteAttributes(std::u16string& out) const {
    AppendWhenSet(*this, out, u"xmlns:ZRString", u"xmlns:ZRString");
    AppendWhenSet(*this, out, u"id", u"id");
    // The property is stored under a lower-case prefix but written with the prefix "ZRString", the
    // spelling that the xmlns:ZRString attribute declares.
    AppendWhenSet(*this, out, u"ZRString:name", u"zrstring:name");
    AppendWhenSet(*this, out, u"platform", u"platform");
    AppendWhenSet(*this, out, u"app", u"app");
    AppendWhenSet(*this, out, u"showif", u"showif");
}

void CDorvExtensionMenuBase::Write(int level, std::u16string& out) const {
    kti::Indent(level, out);
    out += u'<' + NameOf(*this);
    WriteAttributes(out);
    out += u" />\r\n";
}

void CDorvExtensionMenuBase::CopyProperties(const CDorvExtensionMenuBase& other,
                                            std::initializer_list<const char16_t*> names) {
    for (const char16_t* name : names) {
        std::u16string value;
        // GetProperty tells an absent property from an empty one: an empty value is copied as
        // empty, while an absent one removes whatever this element held before.
        if (other.GetProperty(name, value))
            SetProperty(name, value);
        else
            RemoveProperty(name);
    }
}

void CDorvExtensionMenuBase::CopyAttributes(const CDorvExtensionMenuBase* other) {
    // The dynamic types must be identical; a related class is not enough. A tool therefore takes
    // nothing from a menu bar, although it derives from that class.
    if (other == nullptr || typeid(*other) != typeid(*this))
        return;
    CopyProperties(*other, {u"platform", u"id", u"app", u"showif", u"zrstring:name", u"resid:name"});
    // The localised name is a plain member and not a property, so CopyProperties can't carry it.
    m_localizedName = other->m_localizedName;
}

// Clone is virtual, so the copy has the dynamic class of this element. It is made by the copy
// constructor and not by CopyAttributes, so a separator's references come along too. The caller
// owns the result.
CDorvExtensionMenuBase* CDorvExtensionMenuBase::CloneWithoutChildren() const {
    // A copy of the same class without its children and without the string-namespace URI,
    // which CopyAttributes does not take either.
    auto* copy = static_cast<CDorvExtensionMenuBase*>(Clone());
    for (CDorvXmlObject* child : copy->m_children)
        delete child;
    copy->m_children.clear();
    copy->RemoveProperty(u"xmlns:ZRString");
    return copy;
}

// ---- CDorvExtensionMenu ----

void CDorvExtensionMenu::WriteAttributes(std::u16string& out) const {
    CDorvExtensionMenuBase::WriteAttributes(out);
    AppendWhenSet(*this, out, u"name", u"name");
    // Visibility is written only when the menu is hidden; a missing attribute stands for a visible
    // menu, which is also the initial state of m_visible.
    if (!m_visible)
        out += u" visibility=\"hidden\"";
    AppendWhenSet(*this, out, u"resid:name", u"resid:name");
}

void CDorvExtensionMenu::Write(int level, std::u16string& out) const {
    kti::Indent(level, out);
    out += u"<menu";
    WriteAttributes(out);
    out += u">\r\n";
    WriteChildren(level, out);
    kti::Indent(level, out);
    out += u"</menu>\r\n";
}

void CDorvExtensionMenu::CopyAttributes(const CDorvExtensionMenuBase* other) {
    if (other == nullptr || typeid(*other) != typeid(*this))
        return;
    CDorvExtensionMenuBase::CopyAttributes(other);
    CopyProperties(*other, {u"name"});
    // The cast holds because the typeid test above has shown that both objects have the same
    // class, which is CDorvExtensionMenu or derives from it.
    m_visible = static_cast<const CDorvExtensionMenu*>(other)->m_visible;
}

// Compares ids without case, and an empty id matches the first menu without one. With m1 directly
// below this menu and m2 inside m1, a search for m2 sets the holder to m1, while a search for m1
// leaves it null. A caller that gets a menu with a null holder knows that this element holds it
// directly.
CDorvExtensionMenu* CDorvExtensionMenu::FindMenu(const std::u16string& id, CDorvXmlObject** holder) const {
    if (holder != nullptr)
        *holder = nullptr;
    for (CDorvXmlObject* child : m_children) {
        auto* menu = dynamic_cast<CDorvExtensionMenu*>(child);
        if (menu == nullptr || NameOf(*child) != u"menu")
            continue;
        if (kti::EqualNoCase(menu->GetId(), id))
            return menu;
        // The nested search resets the holder on entry, so a branch without a match leaves nothing
        // behind for the next sibling.
        if (CDorvExtensionMenu* deeper = menu->FindMenuAndParent(id, holder))
            return deeper;
    }
    return nullptr;
}

CDorvExtensionMenu* CDorvExtensionMenu::FindMenuAndParent(const std::u16string& id, CDorvXmlObject** holder) const {
    if (holder != nullptr)
        *holder = nullptr;
    return Walk<CDorvExtensionMenu>(
        *this,
        [&](const CDorvXmlObject& child) {
            auto* menu = dynamic_cast<const CDorvExtensionMenu*>(&child);
            return menu != nullptr && NameOf(child) == u"menu" && kti::EqualNoCase(menu->GetId(), id);
        },
        holder);
}

CDorvExtensionMenuItem* CDorvExtensionMenu::FindMenuItem(const std::u16string& id, CDorvXmlObject** holder) const {
    if (holder != nullptr)
        *holder = nullptr;
    return Walk<CDorvExtensionMenuItem>(
        *this,
        [&](const CDorvXmlObject& child) {
            auto* item = dynamic_cast<const CDorvExtensionMenuItem*>(&child);
            // EqualNoCase is true for two empty texts, so without the emptiness test an empty id
            // would match the first item that has none.
            return item != nullptr && NameOf(child) == u"menuitem" && !item->GetId().empty() &&
                   kti::EqualNoCase(item->GetId(), id);
        },
        holder);
}

CDorvExtensionServerFormat* CDorvExtensionMenu::FindServerFormat(const std::u16string& id,
                                                                 CDorvXmlObject** holder) const {
    if (holder != nullptr)
        *holder = nullptr;
    return Walk<CDorvExtensionServerFormat>(
        *this,
        [&](const CDorvXmlObject& child) {
            auto* format = dynamic_cast<const CDorvExtensionServerFormat*>(&child);
            return format != nullptr && NameOf(child) == u"format" && kti::EqualNoCase(format->GetId(), id);
        },
        holder);
}

CDorvExtensionMenuSeparator* CDorvExtensionMenu::FindSeparatorByReference(const std::u16string& reference,
                                                                          CDorvXmlObject** holder) const {
    if (holder != nullptr)
        *holder = nullptr;
    return Walk<CDorvExtensionMenuSeparator>(
        *this,
        [&](const CDorvXmlObject& child) {
            auto* separator = dynamic_cast<const CDorvExtensionMenuSeparator*>(&child);
            return separator != nullptr && NameOf(child) == u"separator" && separator->HasReference(reference);
        },
        holder);
}

CDorvXmlComment* CDorvExtensionMenu::FindComment(const std::u16string& text, CDorvXmlObject** holder) const {
    if (holder != nullptr)
        *holder = nullptr;
    return Walk<CDorvXmlComment>(
        *this,
        [&](const CDorvXmlObject& child) {
            auto* comment = dynamic_cast<const CDorvXmlComment*>(&child);
            return comment != nullptr && comment->GetCommentText() == text;
        },
        holder);
}

// Works on the direct children only; nested menus need their own call. The ends are trimmed before
// merging, so a menu that holds nothing but separators ends up empty.
void CDorvExtensionMenu::TidySeparators() {
    auto isSeparator = [](const CDorvXmlObject* node) {
        return dynamic_cast<const CDorvExtensionMenuSeparator*>(node) != nullptr;
    };
    while (!m_children.empty() && isSeparator(m_children.front())) {
        delete m_children.front();
        m_children.erase(m_children.begin());
    }
    while (!m_children.empty() && isSeparator(m_children.back())) {
        delete m_children.back();
        m_children.pop_back();
    }
    // Each merge erases one child and shifts the indexes, so the scan starts again from the front;
    // it ends because the list gets shorter each time. Example: neighbours with references {a}, {}
    // and {b} become {a, standard} and {b}, then {a, standard, b}. Any other child between two
    // separators, such as a comment, keeps them apart.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 1; i < m_children.size(); ++i) {
            auto* earlier = dynamic_cast<CDorvExtensionMenuSeparator*>(m_children[i - 1]);
            auto* later = dynamic_cast<CDorvExtensionMenuSeparator*>(m_children[i]);
            if (earlier == nullptr || later == nullptr)
                continue;
            // The counts must be read before the references are copied: afterwards an empty
            // earlier separator would look as if it had held some, and "standard" would be missed.
            if (earlier->GetReferenceCount() == 0 || later->GetReferenceCount() == 0)
                earlier->AddReference(u"standard");
            for (const std::u16string& reference : later->References())
                earlier->AddReference(reference);
            delete later;
            m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
            merged = true;
            break;
        }
    }
}

// ---- CDorvExtensionMenuBar, CDorvExtensionTool ----

void CDorvExtensionMenuBar::WriteAttributes(std::u16string& out) const {
    // Calls the base class and skips CDorvExtensionMenu, so a bar or tool writes neither
    // visibility nor resid:name.
    CDorvExtensionMenuBase::WriteAttributes(out);
    AppendWhenSet(*this, out, u"name", u"name");
}

void CDorvExtensionMenuBar::Write(int level, std::u16string& out) const {
    const std::u16string name = NameOf(*this);
    out += u"\r\n";
    kti::Indent(level, out);
    out += u'<' + name;
    WriteAttributes(out);
    out += u">\r\n";
    WriteChildren(level, out);
    kti::Indent(level, out);
    out += u"</" + name + u">\r\n";
}

void CDorvExtensionMenuBar::CopyAttributes(const CDorvExtensionMenuBase* other) {
    if (other == nullptr || typeid(*other) != typeid(*this))
        return;
    CDorvExtensionMenuBase::CopyAttributes(other);
    CopyProperties(*other, {u"name"});
    // The element name is stored apart from the properties, so a bar read as "formats" has to pass
    // it on here to be written with the same tag.
    SetStoredElementName(NameOf(*other));
}

// Goes past the menu bar's version on purpose of the rule that a tool takes the visible flag but
// leaves its stored element name alone.
void CDorvExtensionTool::CopyAttributes(const CDorvExtensionMenuBase* other) { CDorvExtensionMenu::CopyAttributes(other); }

// ---- CDorvExtensionMenuItem ----

bool CDorvExtensionMenuItem::IsDomRequired() const {
    std::u16string value;
    // Only the exact lower-case text "false" switches it off. An absent or empty property, or
    // "False", counts as required.
    return !GetProperty(u"domRequired", value) || value != u"false";
}

void CDorvExtensionMenuItem::WriteAttributes(std::u16string& out) const {
    CDorvExtensionMenuBase::WriteAttributes(out);
    // Written as a bare word without a value, whatever non-empty text the property holds.
    if (!Property(u"dynamic").empty())
        out += u" dynamic";
    for (const char16_t* name : {u"name", u"key", u"enabled", u"command", u"checked", u"file", u"arguments"})
        AppendWhenSet(*this, out, name, name);
    // Only the non-default state is written, so "true" and an absent property give the same
    // output.
    if (!IsDomRequired())
        out += u" domRequired=\"false\"";
    AppendWhenSet(*this, out, u"resid:name", u"resid:name");
}

void CDorvExtensionMenuItem::CopyAttributes(const CDorvExtensionMenuBase* other) {
    if (other == nullptr || typeid(*other) != typeid(*this))
        return;
    CDorvExtensionMenuBase::CopyAttributes(other);
    CopyProperties(*other, {u"name", u"key", u"command", u"enabled", u"checked", u"file", u"dynamic", u"arguments",
                            u"domRequired"});
}

// ---- CDorvExtensionMenuSeparator ----

void CDorvExtensionMenuSeparator::WriteAttributes(std::u16string& out) const {
    CDorvExtensionMenuBase::WriteAttributes(out);
    std::u16string joined;
    for (const std::u16string& reference : m_references) {
        if (reference.empty())
            continue;
        if (!joined.empty())
            joined += u',';
        joined += reference;
    }
    // The test is on the list and not on the joined text. References {a, "", b} give "a,b", and a
    // list with just one empty reference still writes an empty attribute.
    if (!m_references.empty())
        out += u" references=\"" + joined + u'"';
}

void CDorvExtensionMenuSeparator::AddReference(const std::u16string& reference) {
    // Keeps the list free of duplicates and in order of first addition, which is also the order it
    // is written in.
    if (!HasReference(reference))
        m_references.push_back(reference);
}

void CDorvExtensionMenuSeparator::RemoveReference(const std::u16string& reference) {
    m_references.erase(std::remove(m_references.begin(), m_references.end(), reference), m_references.end());
}

bool CDorvExtensionMenuSeparator::HasReference(const std::u16string& reference) const {
    return std::find(m_references.begin(), m_references.end(), reference) != m_references.end();
}

// ---- CDorvExtensionServerFormat ----

void CDorvExtensionServerFormat::Write(int level, std::u16string& out) const {
    kti::Indent(level, out);
    out += u"<format";
    // The title is written even when empty, unlike the optional attributes after it.
    kti::AppendRawAttribute(out, u"title", Property(u"title"));
    AppendWhenSet(*this, out, u"file", u"file");
    if (!m_visible)
        out += u" visibility=\"hidden\"";
    AppendWhenSet(*this, out, u"platform", u"platform");
    AppendWhenSet(*this, out, u"expression", u"expression");
    // The generic attributes go between the fixed ones, with id last. They are written even when
    // their value is empty.
    for (const auto& [name, value] : m_attributes)
        kti::AppendRawAttribute(out, name.c_str(), value);
    AppendWhenSet(*this, out, u"id", u"id");
    out += u" />\r\n";
}

void CDorvExtensionServerFormat::CopyFields(const CDorvExtensionServerFormat& other) {
    // A format is not a CDorvExtensionMenuBase and can't use CopyProperties, so the same rule is
    // repeated here: an absent property is removed.
    for (const char16_t* name : {u"title", u"id", u"platform", u"file", u"expression"}) {
        std::u16string value;
        if (other.GetProperty(name, value))
            SetProperty(name, value);
        else
            RemoveProperty(name);
    }
    m_visible = other.m_visible;
    m_attributes = other.m_attributes;
}
