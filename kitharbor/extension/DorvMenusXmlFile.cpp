#include "kitharbor/extension/DorvMenusXmlFile.h"

#include "kitharbor/extension/DorvExtensionMenu.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/DorvExtensionShortcut.h"
#include "kitharbor/extension/DorvMenusXMLParser.h"
#include "kitharbor/zrfc/DorvFile.h"
#include "kitharbor/zrfc/DorvOS.h"

namespace {

std::u16string NameOf(const CDorvXmlObject& element) {
    std::u16string name;
    element.GetName(name);
    return name;
}

bool IsBarByName(const CDorvXmlObject& element) {
    const std::u16string name = NameOf(element);
    return name == u"menubar" || name == u"formats";
}

void replaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to) {
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

template <class T>
void Clear(T** out) {
    if (out != nullptr)
        *out = nullptr;
}

}  // namespace

CDorvMenusXmlFile::CDorvMenusXmlFile(const CDorvMenusXmlFile& other)
    : CDorvXmlFile(other), m_path(other.m_path), m_uri(other.m_uri) {
    m_declaration = other.m_declaration;
    m_encoding = other.m_encoding;
}

int CDorvMenusXmlFile::Load(const char16_t* path) {
    m_path = path ? path : u"";
    CDorvMenusXMLParser parser(this);
    const int result = parser.ParseFile(path, true);
    m_open.clear();  // what the file left open belongs to the finished parse
    if (result == 0) {
        m_declaration = parser.GetDeclaration();
        m_uri = parser.GetAuxText();
        // Saved in the code page it was read in: its byte-order mark, else its declaration,
        // else the ANSI code page.
        uint32_t marked = 0;
        CDorvFile file(GetEncoding());
        if (file.Open(path, CFile::modeRead) && CDorvFile::ReadByteOrderMark(file, marked))
            SetEncoding(marked);
        else
            SetEncoding(parser.GetEncoding());
    }
    return result;
}

int CDorvMenusXmlFile::Save(const char16_t* path) {
    if (path == nullptr)
        return -1;
    if (CDorvOS::PathExists(path) && CDorvOS::IsReadOnly(path))
        CDorvOS::MakeFileWritable(path);
    CDorvFile file(GetEncoding());
    if (!file.Open(path, CFile::modeCreate | CFile::modeWrite))
        return -1;
    try {
        file.WriteByteOrderMark();
        if (!m_declaration.empty())
            file.WriteText(m_declaration.data(), m_declaration.size(), true);
        if (!m_uri.empty()) {
            const std::u16string open = u"<menus xmlns:ZRString=\"" + m_uri + u"\">";
            file.WriteText(open.data(), open.size(), true);
        }
        for (const CDorvXmlObject* child : m_children) {
            if (child == nullptr)
                continue;
            std::u16string text;
            child->Write(0, text);
            // The declaration node read from the file: already written as the header.
            if (!m_declaration.empty() && text.compare(0, m_declaration.size(), m_declaration) == 0)
                continue;
            replaceAll(text, u"dynamic=\"true\"", u"dynamic");
            replaceAll(text, u"'&lt;!--'", u"'<!--'");
            replaceAll(text, u"'--&gt;'", u"'-->'");
            file.WriteText(text.data(), text.size(), false);
        }
        if (!m_uri.empty()) {
            const std::u16string close = u"</menus>";
            file.WriteText(close.data(), close.size(), true);
        }
        file.Close();
    } catch (const CFileException&) {
        return -1;
    }
    return 0;
}

CDorvExtensionMenuBar* CDorvMenusXmlFile::FindMenuBar(const std::u16string& id) const {
    for (CDorvXmlObject* child : m_children) {
        auto* bar = dynamic_cast<CDorvExtensionMenuBar*>(child);
        if (bar != nullptr && dynamic_cast<CDorvExtensionTool*>(child) == nullptr && IsBarByName(*bar) &&
            kti::EqualNoCase(bar->GetId(), id))
            return bar;
    }
    return nullptr;
}

CDorvExtensionMenu* CDorvMenusXmlFile::FindMenu(const std::u16string& id, CDorvExtensionMenuBar** bar,
                                                CDorvXmlObject** holder) const {
    Clear(bar);
    Clear(holder);
    for (CDorvXmlObject* child : m_children) {
        if (child == nullptr)
            continue;
        if (auto* menuBar = dynamic_cast<CDorvExtensionMenuBar*>(child);
            menuBar != nullptr && dynamic_cast<CDorvExtensionTool*>(child) == nullptr) {
            if (CDorvExtensionMenu* found = menuBar->FindMenu(id, holder)) {
                if (bar != nullptr)
                    *bar = menuBar;
                return found;
            }
            continue;
        }
        auto* menu = dynamic_cast<CDorvExtensionMenu*>(child);
        if (menu == nullptr)
            continue;
        if (kti::EqualNoCase(menu->GetId(), id))
            return menu;
        if (CDorvExtensionMenu* found = menu->FindMenuAndParent(id, holder))
            return found;
    }
    return nullptr;
}

namespace {

// Runs `find` inside each top-level menu bar (by class); reports the bar of the first match.
template <class T, class Find>
T* InBars(const std::vector<CDorvXmlObject*>& children, CDorvExtensionMenuBar** bar, bool byName, Find find) {
    for (CDorvXmlObject* child : children) {
        auto* menuBar = dynamic_cast<CDorvExtensionMenuBar*>(child);
        if (menuBar == nullptr || dynamic_cast<CDorvExtensionTool*>(child) != nullptr)
            continue;
        if (byName && !IsBarByName(*menuBar))
            continue;
        if (T* found = find(*menuBar)) {
            if (bar != nullptr)
                *bar = menuBar;
            return found;
        }
    }
    return nullptr;
}

}  // namespace

CDorvExtensionMenuItem* CDorvMenusXmlFile::FindMenuItem(const std::u16string& id, CDorvExtensionMenuBar** bar,
                                                        CDorvXmlObject** holder) const {
    Clear(bar);
    Clear(holder);
    return InBars<CDorvExtensionMenuItem>(m_children, bar, false,
                                          [&](CDorvExtensionMenuBar& b) { return b.FindMenuItem(id, holder); });
}

CDorvExtensionServerFormat* CDorvMenusXmlFile::FindServerFormat(const std::u16string& id,
                                                                CDorvExtensionMenuBar** bar,
                                                                CDorvXmlObject** holder) const {
    Clear(bar);
    Clear(holder);
    return InBars<CDorvExtensionServerFormat>(m_children, bar, false,
                                              [&](CDorvExtensionMenuBar& b) { return b.FindServerFormat(id, holder); });
}

CDorvExtensionMenuSeparator* CDorvMenusXmlFile::FindSeparatorByReference(const std::u16string& reference,
                                                                         CDorvExtensionMenuBar** bar,
                                                                         CDorvXmlObject** holder) const {
    Clear(bar);
    Clear(holder);
    return InBars<CDorvExtensionMenuSeparator>(
        m_children, bar, true, [&](CDorvExtensionMenuBar& b) { return b.FindSeparatorByReference(reference, holder); });
}

CDorvXmlComment* CDorvMenusXmlFile::FindComment(const std::u16string& text, CDorvExtensionMenuBar** bar,
                                                CDorvXmlObject** holder) const {
    Clear(bar);
    Clear(holder);
    for (CDorvXmlObject* child : m_children)
        if (auto* comment = dynamic_cast<CDorvXmlComment*>(child); comment != nullptr && comment->GetCommentText() == text)
            return comment;
    return InBars<CDorvXmlComment>(m_children, bar, true,
                                   [&](CDorvExtensionMenuBar& b) { return b.FindComment(text, holder); });
}

CDorvXmlComment* CDorvMenusXmlFile::FindCommentInShortcutLists(const std::u16string& text,
                                                               CDorvExtensionShortcutList** list) const {
    Clear(list);
    for (CDorvXmlObject* child : m_children)
        if (auto* comment = dynamic_cast<CDorvXmlComment*>(child); comment != nullptr && comment->GetCommentText() == text)
            return comment;
    for (CDorvXmlObject* child : m_children) {
        auto* shortcuts = dynamic_cast<CDorvExtensionShortcutList*>(child);
        if (shortcuts == nullptr || NameOf(*shortcuts) != u"shortcutlist")
            continue;
        for (CDorvXmlObject* inner : shortcuts->Children())
            if (auto* comment = dynamic_cast<CDorvXmlComment*>(inner);
                comment != nullptr && kti::EqualNoCase(comment->GetCommentText(), text)) {
                if (list != nullptr)
                    *list = shortcuts;
                return comment;
            }
    }
    return nullptr;
}

CDorvExtensionShortcutList* CDorvMenusXmlFile::FindShortcutList(const std::u16string& id) const {
    for (CDorvXmlObject* child : m_children)
        if (auto* list = dynamic_cast<CDorvExtensionShortcutList*>(child);
            list != nullptr && NameOf(*list) == u"shortcutlist" && kti::EqualNoCase(list->GetId(), id))
            return list;
    return nullptr;
}

CDorvExtensionShortcut* CDorvMenusXmlFile::FindShortcut(const std::u16string& id,
                                                        CDorvExtensionShortcutList*& list) const {
    list = nullptr;
    for (CDorvXmlObject* child : m_children) {
        auto* shortcuts = dynamic_cast<CDorvExtensionShortcutList*>(child);
        if (shortcuts == nullptr || NameOf(*shortcuts) != u"shortcutlist")
            continue;
        if (CDorvExtensionShortcut* found = shortcuts->FindShortcut(id)) {
            list = shortcuts;
            return found;
        }
    }
    return nullptr;
}
