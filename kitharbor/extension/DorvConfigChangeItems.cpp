#include "kitharbor/extension/DorvConfigChangeItems.h"

#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/zrfc/DorvString.h"

namespace {
constexpr const char16_t* kPositionAttributes[] = {nullptr, u"insertBefore", u"insertAfter", u"prependTo", u"appendTo"};
}

void CDorvKtiElement::SetProperty(const std::u16string& name, const std::u16string& value) {
    for (auto& [key, stored] : m_properties)
        if (key == name) {
            stored = value;
            return;
        }
    m_properties.emplace_back(name, value);
}

bool CDorvKtiElement::GetProperty(const std::u16string& name, std::u16string& value) const {
    for (const auto& [key, stored] : m_properties)
        if (key == name) {
            value = stored;
            return true;
        }
    value.clear();
    return false;
}

bool CDorvKtiElement::AppliesTo(const std::u16string& language) const {
    return language.empty() || m_language.empty() || kti::EqualNoCase(language, m_language);
}

void CDorvKtiElement::WriteAttributes(std::u16string& out) const {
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
    WriteAttributes(out);
    // Generic attributes (those an element keeps without knowing them) follow its own.
    std::u16string escaped;
    for (const auto& [name, value] : m_attributes) {
        EscapeAttributeValue(value, escaped);
        out += u' ' + name + u"=\"" + escaped + u'"';
    }
    if (m_children.empty() && m_text.empty()) {
        out += u" />\r\n";
        return;
    }
    out += u">";
    if (!m_text.empty()) {
        std::u16string text;
        EscapeText(m_text, text);
        out += text;
    } else {
        out += u"\r\n";
    }
    WriteChildren(level, out);
    if (m_text.empty())
        kti::Indent(level, out);
    out += u"</";
    out += m_elementName;
    out += u">\r\n";
}

std::u16string CDorvExtensionMenuEntry::GetResId() const {
    std::u16string id;
    GetProperty(u"resid:name", id);
    return id;
}

std::u16string CDorvExtensionMenuEntry::GetMenuName() const {
    std::u16string name;
    GetProperty(u"name", name);
    return name;
}

void CDorvExtensionButton::Write(int level, std::u16string& out) const {
    std::u16string scratch;
    CDorvXmlObject::Write(level, scratch);
    const std::u16string tag = u"<button";
    const size_t at = scratch.find(tag);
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
