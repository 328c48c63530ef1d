/*
 * Holds the change items' properties, writes the items back as indented XML text, and supplies the
 * shared searches and edits with which changes are applied to a configuration document. The edits
 * rest on one match rule: names and ids are compared without regard to case, and an empty id or a
 * comment matches nothing. On top of it, single elements are replaced, removed or inserted around
 * a target, and the list functions apply the same steps to a named list and turn the outcome into
 * a result code. Parents own their children, so removed elements are deleted here and inserted
 * ones are fresh copies.
 */
#include "kitharbor/extension/DorvConfigChangeItems.h"

#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/zrfc/DorvString.h"

#include <algorithm>

namespace {
// Indexed by position: 1 before, 2 after, 3 first into, 4 last into. Slot 0 is null and must not
// be read.
constexpr const char16_t* kPositionAttributes[] = {nullptr, u"insertBefore", u"insertAfter", u"prependTo", u"appendTo"};
}

void CDorvKtiElement::SetProperty(const std::u16string& name, const std::u16string& value) {
    // Names are unique and compared exactly. An overwritten property keeps its old place, so the
    // order in which attributes are written stays stable.
    for (auto& [key, stored] : m_properties)
        if (key == name) {
            stored = value;
            return;
        }
    m_properties.emplace_back(name, value);
}

// A missing property and an empty one both give an empty text; GetProperty tells them apart.
std::u16string CDorvKtiElement::Property(const std::u16string& name) const {
    std::u16string value;
    GetProperty(name, value);
    return value;
}

void CDorvKtiElement::RemoveProperty(const std::u16string& name) {
    for (auto it = m_properties.begin(); it != m_properties.end(); ++it)
        if (it->first == name) {
            // The erase invalidates the iterator, so the loop must end here; names are unique, so
            // nothing is left to find.
            m_properties.erase(it);
            return;
        }
}

bool CDorvKtiElement::GetProperty(const std::u16string& name, std::u16string& value) const {
    for (const auto& [key, stored] : m_properties)
        if (key == name) {
            value = stored;
            return true;
        }
    // Cleared on a miss so that the caller does not go on with an old value.
    value.clear();
    return false;
}

bool CDorvKtiElement::AppliesTo(const std::u16string& language) const {
    // An empty language on either side means no restriction. Otherwise the two must be equal apart
    // from case, so "en" does not match "en-us".
    return language.empty() || m_language.empty() || kti::EqualNoCase(language, m_language);
}

void CDorvKtiElement::WriteKtiAttributes(std::u16string& out) const {
    // The range check guards the table: position 0 has no attribute, and larger values would read
    // past its end.
    if (m_position >= 1 && m_position <= 4)
        kti::AppendRawAttribute(out, kPositionAttributes[m_position], m_referenceId);
    for (const auto& [name, value] : m_properties)
        kti::AppendRawAttribute(out, name.c_str(), value);
    if (!m_language.empty())
        kti::AppendRawAttribute(out, u"xml:lang", m_language);
}

void CDorvKtiElement::Write(int level, std::u16string& out) const {
    kti::Indent(level, out);
    out += u'<';
    out += m_elementName;
    WriteKtiAttributes(out);
    // Generic attributes (those an element keeps without knowing them) follow its own.
    std::u16string escaped;
    for (const auto& [name, value] : m_attributes) {
        EscapeAttributeValue(value, escaped);
        out += u' ' + name + u"=\"" + escaped + u'"';
    }
    // An element with neither text nor children closes itself on one line.
    if (m_children.empty() && m_text.empty()) {
        out += u" />\r\n";
        return;
    }
    out += u">";
    // Text starts directly after the opening tag, without a line break, because added white space
    // would become part of it.
    if (!m_text.empty()) {
        std::u16string text;
        EscapeText(m_text, text);
        out += text;
    } else {
        out += u"\r\n";
    }
    WriteChildren(level, out);
    // The closing tag is indented only when there is no text, for the same reason.
    if (m_text.empty())
        kti::Indent(level, out);
    out += u"</";
    out += m_elementName;
    out += u">\r\n";
}

void CDorvExtensionButton::Write(int level, std::u16string& out) const {
    std::u16string scratch;
    // Written to a scratch text first, because the resource id has to go inside the opening tag
    // that the base class produces. It becomes the first attribute, ahead of the id and the
    // others.
    CDorvXmlObject::Write(level, scratch);
    const std::u16string tag = u"<button";
    const size_t at = scratch.find(tag);
    // Without a button tag or a resource id the base output is passed on unchanged.
    if (at == std::u16string::npos || m_labelResId.empty()) {
        out += scratch;
        return;
    }
    out.append(scratch, 0, at + tag.size());
    kti::AppendRawAttribute(out, u"resid:label", m_labelResId);
    out.append(scratch, at + tag.size(), std::u16string::npos);
}

void CDorvKtiComment::Write(int level, std::u16string& out) const {
    kti::Indent(level, out);
    std::u16string text;
    EscapeText(GetCommentText(), text);
    out += u"<comment>" + text + u"</comment>\r\n";
}

// ---- shared insert and remove patterns ----

namespace config_change {

bool NameIs(const CDorvXmlObject& element, const std::u16string& name) {
    std::u16string own;
    element.GetName(own);
    return kti::EqualNoCase(own, name);
}

std::u16string IdOf(const CDorvXmlObject& element) {
    std::u16string id;
    element.GetAttribute(u"id", id);
    return id;
}

namespace {
bool Matches(const CDorvXmlObject& element, const std::u16string& name, const std::u16string& id) {
    // Keeps elements without an id from matching one another: two empty ids would otherwise
    // compare equal.
    if (id.empty() || dynamic_cast<const CDorvXmlComment*>(&element) != nullptr)
        return false;
    // An empty name accepts any element kind.
    return (name.empty() || NameIs(element, name)) && kti::EqualNoCase(IdOf(element), id);
}
}  // namespace

CDorvXmlObject* FindChildById(const CDorvXmlObject& parent, const std::u16string& name, const std::u16string& id) {
    for (CDorvXmlObject* child : parent.Children())
        if (child != nullptr && Matches(*child, name, id))
            return child;
    return nullptr;
}

CDorvXmlObject* FindElementById(const CDorvXmlObject& parent, const std::u16string& name, const std::u16string& id,
                                CDorvXmlObject** holder) {
    for (CDorvXmlObject* child : parent.Children()) {
        if (child == nullptr)
            continue;
        // The element is tested before its descendants, so the first match in document order wins.
        if (Matches(*child, name, id)) {
            // Only the level that matches writes the holder, so after a deep find it is the direct
            // parent and not the element where the search began.
            if (holder != nullptr)
                *holder = const_cast<CDorvXmlObject*>(&parent);
            return child;
        }
        if (CDorvXmlObject* deeper = FindElementById(*child, name, id, holder))
            return deeper;
    }
    return nullptr;
}

void InsertOrReplaceById(CDorvXmlObject& parent, const CDorvXmlObject& element) {
    std::u16string name;
    element.GetName(name);
    // Replacing keeps the element's place among its siblings. An element without an id finds no
    // match and is appended on each call.
    if (CDorvXmlObject* existing = FindChildById(parent, name, IdOf(element))) {
        existing->CopyFrom(element);
        return;
    }
    parent.AddChild(new CDorvXmlObject(element));
}

bool RemoveChildById(CDorvXmlObject& parent, const std::u16string& name, const std::u16string& id) {
    CDorvXmlObject* found = FindChildById(parent, name, id);
    if (found == nullptr)
        return false;
    // Detached first, so the parent no longer refers to the element when it is deleted.
    parent.RemoveChild(found);
    delete found;
    return true;
}

bool InsertRun(const std::vector<const CDorvXmlObject*>& elements, int32_t position, CDorvXmlObject& target,
               CDorvXmlObject* holder) {
    // The target's children merely stand in when there is no holder; the check below then refuses
    // positions 1 and 2.
    const auto& siblings = holder != nullptr ? holder->Children() : target.Children();
    // Checked before the first clone is made, so a target that is not a child of the holder leaves
    // the document unchanged. Positions 3 and 4 need no holder.
    if ((position == 1 || position == 2) &&
        (holder == nullptr || std::find(siblings.begin(), siblings.end(), &target) == siblings.end()))
        return false;
    switch (position) {
    case 1:  // first to last, each directly before the target
        for (const CDorvXmlObject* element : elements)
            holder->InsertChildBefore(element->Clone(), &target);
        return true;
    case 2:  // last to first, each directly after the target
        // Each clone lands directly after the target and pushes the earlier ones on: C, B, A gives
        // target A B C.
        for (auto it = elements.rbegin(); it != elements.rend(); ++it)
            holder->InsertChild((*it)->Clone(), &target);
        return true;
    case 3:  // last to first, each first into the target
        for (auto it = elements.rbegin(); it != elements.rend(); ++it)
            target.PrependChild((*it)->Clone());
        return true;
    case 4:  // first to last, each last into the target
        for (const CDorvXmlObject* element : elements)
            target.AddChild(element->Clone());
        return true;
    // Position 0 or an unknown one inserts nothing, and the caller has to choose another place.
    default: return false;
    }
}

}  // namespace config_change

// ---- lists keyed by id ----

namespace config_change {

namespace {
bool IsEntry(const CDorvXmlObject& element, const ListKind& kind) {
    return dynamic_cast<const CDorvXmlComment*>(&element) == nullptr && NameIs(element, kind.entry);
}
}  // namespace

int32_t InsertListEntries(const CDorvXmlObject& item, CDorvXmlFile* document, const ListKind& kind) {
    CDorvXmlObject* list = document ? document->FindElement(kind.list) : nullptr;
    if (list == nullptr)
        return kind.failure;
    // The failure code stands until the first entry is seen, so an item without matching entries
    // fails even though the list exists.
    int32_t code = kind.failure;
    for (const CDorvXmlObject* child : item.Children()) {
        if (child == nullptr || !IsEntry(*child, kind))
            continue;
        code = kDone;
        InsertOrReplaceById(*list, *child);
    }
    return code;
}

int32_t RemoveListEntry(const std::u16string& id, CDorvXmlFile* document, const ListKind& kind) {
    CDorvXmlObject* list = document ? document->FindElement(kind.list) : nullptr;
    // A missing list and an unknown id share the failure code of the kind.
    if (list == nullptr || !RemoveChildById(*list, kind.entry, id))
        return kind.failure;
    return kDone;
}

int32_t RevertListInsert(const CDorvXmlObject& item, CDorvXmlFile* document, const ListKind& kind) {
    CDorvXmlObject* list = document ? document->FindElement(kind.list) : nullptr;
    // Without the list there is nothing to take back, which counts as success, unlike in the
    // insert.
    if (list == nullptr)
        return kDone;
    for (const CDorvXmlObject* child : item.Children())
        if (child != nullptr && IsEntry(*child, kind) && RemoveChildById(*list, kind.entry, IdOf(*child)))
            break;
    return kDone;
}

}  // namespace config_change
