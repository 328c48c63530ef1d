// The web-page editor host's menus file ("Menus.xml" and the server files of the same form) as
// a document of the menu model: menu bars ("menubar", "formats"), menus, tools, shortcut lists,
// comments and the declaration. Loaded through CDorvMenusXMLParser, changed by the menu and
// shortcut changes, and saved in the host's own form: a file loaded and saved unchanged keeps
// its bytes when it is in that form.
#pragma once

#include "kitharbor/zrfc/DorvXml.h"

#include <string>
#include <vector>

class CDorvExtensionMenu;
class CDorvExtensionMenuBar;
class CDorvExtensionMenuItem;
class CDorvExtensionMenuSeparator;
class CDorvExtensionServerFormat;
class CDorvExtensionShortcut;
class CDorvExtensionShortcutList;
class CDorvXmlComment;

class CDorvMenusXmlFile : public CDorvXmlFile {
public:
    // Nesting deeper than this stops a load with -2 (the tree's walks recurse).
    static constexpr size_t kMaxDepth = 256;

    CDorvMenusXmlFile() = default;
    CDorvMenusXmlFile(const CDorvMenusXmlFile& other);

    CDorvXmlObject* Clone() const override { return new CDorvMenusXmlFile(*this); }
    void GetName(std::u16string& out) const override { out.clear(); }
    void Write(int, std::u16string&) const override {}

    // 0 (a malformed file is kept as far as it was read), -1 when the file cannot be read, -2
    // when it nests deeper than kMaxDepth.
    int Load(const char16_t* path) override;
    // 0, or -1 when the file cannot be opened for writing (a read-only file is made writable).
    int Save(const char16_t* path) override;

    const std::u16string& GetPath() const { return m_path; }
    const std::u16string& GetStringNamespaceUri() const { return m_uri; }
    void SetStringNamespaceUri(const std::u16string& uri) { m_uri = uri; }

    // Lookups over the top-level children in order; the first match wins; the out values are
    // set to null first.
    CDorvExtensionMenuBar* FindMenuBar(const std::u16string& id) const;
    CDorvExtensionMenu* FindMenu(const std::u16string& id, CDorvExtensionMenuBar** bar = nullptr,
                                 CDorvXmlObject** holder = nullptr) const;
    CDorvExtensionMenuItem* FindMenuItem(const std::u16string& id, CDorvExtensionMenuBar** bar = nullptr,
                                         CDorvXmlObject** holder = nullptr) const;
    CDorvExtensionServerFormat* FindServerFormat(const std::u16string& id, CDorvExtensionMenuBar** bar = nullptr,
                                                 CDorvXmlObject** holder = nullptr) const;
    CDorvExtensionMenuSeparator* FindSeparatorByReference(const std::u16string& reference,
                                                          CDorvExtensionMenuBar** bar = nullptr,
                                                          CDorvXmlObject** holder = nullptr) const;
    CDorvXmlComment* FindComment(const std::u16string& text, CDorvExtensionMenuBar** bar = nullptr,
                                 CDorvXmlObject** holder = nullptr) const;
    // A top-level comment with exactly that text, or a comment directly in a shortcut list
    // whose text equals it without case.
    CDorvXmlComment* FindCommentInShortcutLists(const std::u16string& text,
                                                CDorvExtensionShortcutList** list = nullptr) const;
    CDorvExtensionShortcutList* FindShortcutList(const std::u16string& id) const;
    CDorvExtensionShortcut* FindShortcut(const std::u16string& id, CDorvExtensionShortcutList*& list) const;

    // The parser's stack of open elements (empty for a new document).
    void PushOpenElement(CDorvXmlObject* element) { m_open.push_back(element); }
    CDorvXmlObject* TopOpenElement() const { return m_open.empty() ? nullptr : m_open.back(); }
    void PopOpenElement() {
        if (!m_open.empty())
            m_open.pop_back();
    }
    size_t OpenElementCount() const { return m_open.size(); }

private:
    std::u16string m_path;
    std::u16string m_uri;
    std::vector<CDorvXmlObject*> m_open;
};
