#include "kitharbor/extension/DorvMenusXMLParser.h"

#include "kitharbor/extension/DorvExtensionMenu.h"
#include "kitharbor/extension/DorvExtensionShortcut.h"
#include "kitharbor/extension/DorvMenusXmlFile.h"
#include "kitharbor/zrfc/DorvString.h"

#include <utility>
#include <vector>

namespace {

bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string trim(const std::u16string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

void replaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

constexpr const char16_t* kParserDeclaration = u"<?xml  version='1.0'  encoding='utf-8'  ?>";

// The rewriting of a menus-file line, in order. The first steps make raw host text readable
// ("&" first, so that entity references the file holds stay literal text in the values); the
// others mend single lines of known host menus files whose tags or quotes do not match.
const std::vector<std::pair<std::u16string, std::u16string>>& Rewrites() {
    static const std::vector<std::pair<std::u16string, std::u16string>> steps = {
        {u"&", u"&amp;"},
        {u"<%", u"&lt;%"},
        {u"%>", u"%&gt;"},
        {u"+<", u"+&lt;"},
        {u"+>", u"+&gt;"},
        {u"/>;", u"/>"},
        {u"'<!--'", u"'&lt;!--'"},
        {u"'-->'", u"'--&gt;'"},
        {u" dynamic ", u" dynamic=\"true\" "},
        {u"\tdynamic\t", u" dynamic=\"true\" "},
        {u"\tdynamic ", u" dynamic=\"true\" "},
        {u" dynamic\t", u" dynamic=\"true\" "},
        {u") />", u" />"},
        {u")\t/>", u" />"},
        {u"<menu name=\"_Window\" id=\"QMMenu_MainSite_Window\"/>", u"<menu name=\"_Window\" id=\"QMMenu_MainSite_Window\">"},
        {u"Titles.htm\"  id=\"QMMenu_MainSite_Window\">", u"Titles.htm\"  id=\"QMMenu_MainSite_Window\" />"},
        {u"command=\"qm.getDocumentDOM().editAttribute('ID')\"\"", u"command=\"qm.getDocumentDOM().editAttribute('ID')\""},
        {u"<menu name=\"Form O_bject\" id=\"QMMenu_Insert_FormObject\" />", u"<menu name=\"Form O_bject\" id=\"QMMenu_Insert_FormObject\" >"},
        {u"<menu name=\"Frame_s\" id=\"QMMenu_Insert_Frames\" />", u"<menu name=\"Frame_s\" id=\"QMMenu_Insert_Frames\" >"},
        {u"<menu name=\"_Media\" id=\"QMMenu_Insert_Media\" />", u"<menu name=\"_Media\" id=\"QMMenu_Insert_Media\" >"},
        {u"<menu name=\"_Head\" id=\"QMMenu_Insert_Head\" />", u"<menu name=\"_Head\" id=\"QMMenu_Insert_Head\" >"},
        {u"<menu name=\"_Characters\" id=\"QMMenu_Insert_Characters\" />", u"<menu name=\"_Characters\" id=\"QMMenu_Insert_Characters\" >"},
        {u"\"\"Enregis_trer la carte du site,,,\"\"", u"\"Enregis_trer la carte du site,,,\""},
        {u"*#\"\t\" strNamedFormat=", u"*#\"\tstrNamedFormat="},
    };
    return steps;
}

// The attributes of a start tag as (lower-case name, name as written, value) triples.
struct Attribute {
    std::u16string lower;
    std::u16string name;
    std::u16string value;
};

}  // namespace

bool CDorvMenusXMLParser::IsTrue(const std::u16string& value) {
    return !value.empty() && std::u16string(u"1YyTt").find(value[0]) != std::u16string::npos;
}

int CDorvMenusXMLParser::PreprocessLine(std::u16string& line) {
    for (const auto& [from, to] : Rewrites())
        replaceAll(line, from, to);
    return 0;
}

const char16_t* CDorvMenusXMLParser::NextAttributeValue() {
    const char16_t* value = CDorvXMLParser::NextAttributeValue();
    if (value == nullptr)
        return nullptr;
    m_value = value;
    for (char16_t& c : m_value)
        if (c == u'"')
            c = u'\'';
    return m_value.c_str();
}

void CDorvMenusXMLParser::OnStartElement(const char16_t* rawName, const char16_t** attributes) {
    if (m_document == nullptr || WasStopped() || rawName == nullptr)
        return;
    const std::u16string name = rawName;
    const std::u16string lower = DorvLowerCase(name);
    std::vector<Attribute> read;
    for (const char16_t* attribute = BeginAttributes(attributes); attribute != nullptr;
         attribute = NextAttributeToken()) {
        Attribute a{DorvLowerCase(attribute), attribute, u""};
        const char16_t* value = NextAttributeValue();
        a.value = value ? value : u"";
        read.push_back(std::move(a));
    }
    CDorvXmlObject* open = m_document->TopOpenElement();
    // Copies the listed attributes (lower-case name -> property) into `element`.
    auto take = [&](CDorvKtiElement& element, std::initializer_list<std::pair<const char16_t*, const char16_t*>> known) {
        for (const Attribute& a : read)
            for (const auto& [attributeName, property] : known)
                if (a.lower == attributeName)
                    element.SetProperty(property, a.value);
    };
    auto find = [&](const char16_t* attributeName, std::u16string& value) {
        bool found = false;
        for (const Attribute& a : read)
            if (a.lower == attributeName) {
                value = a.value;
                found = true;
            }
        return found;
    };
    auto push = [&](CDorvXmlObject* element) {
        if (m_document->OpenElementCount() >= CDorvMenusXmlFile::kMaxDepth) {
            StopParse(u"elements nested too deeply");
            return;
        }
        m_document->PushOpenElement(element);
    };
    std::u16string value;

    if (lower == u"menubar" || lower == u"formats") {
        auto* bar = new CDorvExtensionMenuBar;
        bar->SetElementName(name);
        take(*bar, {{u"name", u"name"}, {u"id", u"id"}, {u"platform", u"platform"}, {u"app", u"app"},
                    {u"zrstring:name", u"zrstring:name"}, {u"xmlns:zrstring", u"xmlns:ZRString"}});
        m_document->AddChild(bar);
        push(bar);
    } else if (lower == u"menu") {
        auto* menu = new CDorvExtensionMenu;
        take(*menu, {{u"name", u"name"}, {u"id", u"id"}, {u"platform", u"platform"}, {u"app", u"app"},
                     {u"showif", u"showif"}, {u"zrstring:name", u"zrstring:name"}});
        if (find(u"visibility", value))
            menu->SetVisible(DorvLowerCase(value) != u"hidden");
        (open ? open : m_document)->AddChild(menu);
        push(menu);
    } else if (lower == u"menuitem") {
        if (open == nullptr)
            return;
        auto* item = new CDorvExtensionMenuItem;
        take(*item, {{u"name", u"name"}, {u"id", u"id"}, {u"key", u"key"}, {u"platform", u"platform"},
                     {u"app", u"app"}, {u"command", u"command"}, {u"arguments", u"arguments"},
                     {u"enabled", u"enabled"}, {u"checked", u"checked"}, {u"file", u"file"}, {u"showif", u"showif"},
                     {u"dynamic", u"dynamic"}, {u"zrstring:name", u"zrstring:name"}});
        if (find(u"domrequired", value))
            item->SetDomRequired(IsTrue(value));
        open->AddChild(item);
    } else if (lower == u"format") {
        if (open == nullptr)
            return;
        auto* format = new CDorvExtensionServerFormat;
        for (const Attribute& a : read) {
            if (a.lower == u"title" || a.lower == u"id" || a.lower == u"expression" || a.lower == u"platform" ||
                a.lower == u"file")
                format->SetProperty(a.lower, a.value);
            else if (a.lower == u"visibility")
                format->SetVisible(DorvLowerCase(a.value) != u"hidden");
            else
                format->SetAttribute(a.name, a.value);
        }
        open->AddChild(format);
    } else if (lower == u"separator") {
        if (open == nullptr)
            return;
        auto* separator = new CDorvExtensionMenuSeparator;
        take(*separator, {{u"platform", u"platform"}, {u"app", u"app"}, {u"showif", u"showif"}});
        if (find(u"references", value)) {
            size_t start = 0;
            for (size_t comma = value.find(u','); comma != std::u16string::npos; comma = value.find(u',', start)) {
                separator->AddReference(value.substr(start, comma - start));
                start = comma + 1;
            }
            if (start < value.size())
                separator->AddReference(value.substr(start));
        }
        open->AddChild(separator);
    } else if (lower == u"shortcutlist" || lower == u"snippets") {
        auto* list = new CDorvExtensionShortcutList(name);
        take(*list, {{u"id", u"id"}, {u"platform", u"platform"}, {u"app", u"app"}});
        (open ? open : m_document)->AddChild(list);
        push(list);
    } else if (lower == u"shortcut") {
        auto* list = dynamic_cast<CDorvExtensionShortcutList*>(open);
        if (list == nullptr)
            return;
        auto* shortcut = new CDorvExtensionShortcut;
        take(*shortcut, {{u"key", u"key"}, {u"file", u"file"}, {u"arguments", u"arguments"}, {u"platform", u"platform"},
                         {u"app", u"app"}, {u"command", u"command"}, {u"id", u"id"}, {u"enabled", u"enabled"},
                         {u"name", u"name"}, {u"checked", u"checked"}, {u"zrstring:name", u"zrstring:name"}});
        if (find(u"domrequired", value))
            shortcut->SetDomRequired(IsTrue(value));
        if (find(u"dynamic", value))
            shortcut->SetDynamic(IsTrue(value));
        list->AddChild(shortcut);
    } else if (lower == u"menus") {
        if (find(u"xmlns:zrstring", value))
            SetAuxText(value);
    } else if (lower == u"tool") {
        auto* tool = new CDorvExtensionTool;
        take(*tool, {{u"name", u"name"}, {u"id", u"id"}});
        (open ? open : m_document)->AddChild(tool);
        push(tool);
    } else if (lower == u"activate" || lower == u"action" || lower == u"override") {
        auto* tool = dynamic_cast<CDorvExtensionTool*>(open);
        if (tool == nullptr)
            return;
        auto* action = new CDorvExtensionAction(name);
        take(*action, {{u"key", u"key"}, {u"command", u"command"}, {u"id", u"id"}, {u"name", u"name"}});
        tool->AddChild(action);
    }
}

void CDorvMenusXMLParser::OnEndElement(const char16_t* rawName) {
    if (m_document == nullptr || WasStopped() || rawName == nullptr)
        return;
    const std::u16string lower = DorvLowerCase(rawName);
    if (lower == u"menubar" || lower == u"formats" || lower == u"menu" || lower == u"shortcutlist" ||
        lower == u"snippets" || lower == u"tool")
        m_document->PopOpenElement();
}

void CDorvMenusXMLParser::OnComment(const char16_t* text) {
    if (m_document == nullptr || WasStopped())
        return;
    auto* comment = new CDorvXmlComment;
    comment->SetText(trim(text ? text : u""));
    CDorvXmlObject* open = m_document->TopOpenElement();
    (open ? open : m_document)->AddChild(comment);
}

void CDorvMenusXMLParser::OnDefault(const char16_t* text, int length) {
    if (m_document == nullptr || WasStopped() || length < 0)
        return;
    const std::u16string piece = trim(std::u16string(text, static_cast<size_t>(length)));
    if (piece.empty() || piece == kParserDeclaration)
        return;
    m_declaration += piece;
    m_declaration += u' ';
    if (piece.back() != u'>')
        return;
    // The piece's own blank goes: a declaration read from the file is written as it was.
    m_declaration.pop_back();
    CDorvXmlObject* open = m_document->TopOpenElement();
    (open ? open : m_document)->AddChild(new CDorvXmlMisc(m_declaration));
    m_declaration.clear();
}
