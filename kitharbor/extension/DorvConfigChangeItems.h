// The configuration-change items of an installation file: their bases with Apply, Revert and
// FinishApply and the result codes, the shared insert and remove patterns, the concrete items,
// the button element and the comment element. The menu and shortcut elements nested in items
// are in DorvExtensionMenu.h and DorvExtensionShortcut.h.
#pragma once

#include "kitharbor/extension/DorvExtensionMenu.h"
#include "kitharbor/extension/DorvExtensionShortcut.h"
#include "kitharbor/extension/DorvKtiElement.h"
#include "kitharbor/zrfc/DorvXml.h"

#include <cstdint>
#include <string>
#include <vector>

class CDorvConfigChanges;
class CDorvHelpChanges;
class CDorvXmlFile;
class CDorvProduct;
class CDorvExtensionInstallStep;

// Result codes of Apply, Revert and FinishApply. Up to 9 the merge goes on (3 to 8 are notes
// told to the user); above 9 it stops.
namespace config_change {
constexpr int32_t kDone = 0;
constexpr int32_t kNoShortcutList = 4;
constexpr int32_t kNoHelpBook = 5;
constexpr int32_t kIntoMiscellaneousToolbar = 7;
constexpr int32_t kIntoCommonCategory = 8;
constexpr int32_t kLastSuccess = 9;
constexpr int32_t kNotMenusDocument = 10;
constexpr int32_t kNotSourceFormatFile = 11;
constexpr int32_t kNoDocumentType = 29;
constexpr int32_t kNoTagLibrary = 30;
constexpr int32_t kNoToolbar = 31;
constexpr int32_t kNoInsertbar = 32;

// Element names compared without letter case.
bool NameIs(const CDorvXmlObject& element, const std::u16string& name);
// The element's "id" attribute; empty when it has none.
std::u16string IdOf(const CDorvXmlObject& element);
// The first direct child of `parent` named `name` (without case; any name when empty) whose id
// equals `id` without case. An empty id matches nothing.
CDorvXmlObject* FindChildById(const CDorvXmlObject& parent, const std::u16string& name, const std::u16string& id);
// Depth first below `parent`, with the same rule.
CDorvXmlObject* FindElementById(const CDorvXmlObject& parent, const std::u16string& name, const std::u16string& id,
                                CDorvXmlObject** holder = nullptr);
// Insert by id: an element of `parent` with the same name and id takes the element's content in
// place (CopyFrom); otherwise a deep copy is appended. Applying twice leaves one copy.
void InsertOrReplaceById(CDorvXmlObject& parent, const CDorvXmlObject& element);
// Detaches and destroys the first direct child of `parent` named `name` with that id; false
// when there is none.
bool RemoveChildById(CDorvXmlObject& parent, const std::u16string& name, const std::u16string& id);
// Puts deep copies of `elements` at `position` relative to `target` (1 before it, 2 after it,
// 3 first into it, 4 last into it; `holder` is the target's parent for 1 and 2). The inserted
// run keeps the order of `elements`. False when the target is not where it is said to be.
bool InsertRun(const std::vector<const CDorvXmlObject*>& elements, int32_t position, CDorvXmlObject& target,
               CDorvXmlObject* holder);
}  // namespace config_change

// Base of the configuration-change items (help-book items derive from CDorvHelpChange). An
// item applies itself to the host document its container loaded, and reverts itself from it;
// what it puts there are copies, the item itself never changes.
class CDorvConfigChange : public CDorvKtiElement {
public:
    using CDorvKtiElement::CDorvKtiElement;

    bool MatchesLanguage(const std::u16string& language) const { return AppliesTo(language); }
    // `reserved` is 0 from every caller and passed on unchanged.
    virtual int32_t Apply(CDorvConfigChanges* container, CDorvXmlFile* document, int32_t reserved) = 0;
    virtual int32_t Revert(CDorvConfigChanges* container, CDorvXmlFile* document, int32_t reserved) = 0;
    // After an Apply that answered at most 9: the item's final code; it may add the steps it
    // has carried out to `steps` so that a rollback undoes them.
    virtual int32_t FinishApply(int32_t code, CDorvProduct*, std::vector<CDorvExtensionInstallStep*>*) {
        return code;
    }
};

class CDorvHelpChange : public CDorvKtiElement {
public:
    using CDorvKtiElement::CDorvKtiElement;

    bool MatchesLanguage(const std::u16string& language) const { return AppliesTo(language); }
    virtual int32_t Apply(CDorvHelpChanges* container, CDorvXmlFile* document, int32_t reserved) = 0;
    virtual int32_t Revert(CDorvHelpChanges* container, CDorvXmlFile* document, int32_t reserved) = 0;
};

// The kinds whose host document is a list of elements keyed by "id": document types
// ("documenttypes" of "documenttype", 29), tag libraries ("taglibraries" of "taglibrary", 30)
// and help books ("help-books" of "book-id", 5). An insert merges its entry children by id
// into the list (in place when the id is there, else appended); a remove takes out the entry
// with its "id"; reverting an insert takes out the first of its entries still present (help
// books: nothing).
namespace config_change {
struct ListKind {
    const char16_t* list;
    const char16_t* entry;
    int32_t failure;
};
constexpr ListKind kDocumentTypes{u"documenttypes", u"documenttype", kNoDocumentType};
constexpr ListKind kTagLibraries{u"taglibraries", u"taglibrary", kNoTagLibrary};
constexpr ListKind kHelpBooks{u"help-books", u"book-id", kNoHelpBook};
int32_t InsertListEntries(const CDorvXmlObject& item, CDorvXmlFile* document, const ListKind& kind);
int32_t RemoveListEntry(const std::u16string& id, CDorvXmlFile* document, const ListKind& kind);
int32_t RevertListInsert(const CDorvXmlObject& item, CDorvXmlFile* document, const ListKind& kind);
}  // namespace config_change

#define DORV_LIST_CHANGES(PREFIX, BASE, CONTAINER, INSERT_NAME, REMOVE_NAME, KIND, REVERTS)                 \
    class PREFIX##Insert : public BASE {                                                                  \
    public:                                                                                               \
        PREFIX##Insert() : BASE(INSERT_NAME) {}                                                           \
        PREFIX##Insert(const PREFIX##Insert&) = default;                                                  \
        CDorvXmlObject* Clone() const override { return new PREFIX##Insert(*this); }                      \
        int32_t Apply(CONTAINER*, CDorvXmlFile* document, int32_t) override {                             \
            return config_change::InsertListEntries(*this, document, KIND);                               \
        }                                                                                                 \
        int32_t Revert(CONTAINER*, CDorvXmlFile* document, int32_t) override {                            \
            return REVERTS ? config_change::RevertListInsert(*this, document, KIND) : config_change::kDone; \
        }                                                                                                 \
    };                                                                                                    \
    class PREFIX##Remove : public BASE {                                                                  \
    public:                                                                                               \
        PREFIX##Remove() : BASE(REMOVE_NAME) {}                                                           \
        PREFIX##Remove(const PREFIX##Remove&) = default;                                                  \
        CDorvXmlObject* Clone() const override { return new PREFIX##Remove(*this); }                      \
        int32_t Apply(CONTAINER*, CDorvXmlFile* document, int32_t) override {                             \
            return config_change::RemoveListEntry(Property(u"id"), document, KIND);                       \
        }                                                                                                 \
        int32_t Revert(CONTAINER*, CDorvXmlFile*, int32_t) override { return config_change::kDone; }      \
    };

DORV_LIST_CHANGES(CDorvDocumentTypeChange, CDorvConfigChange, CDorvConfigChanges, u"documenttype-insert",
                  u"documenttype-remove", config_change::kDocumentTypes, true)
DORV_LIST_CHANGES(CDorvTagLibraryChange, CDorvConfigChange, CDorvConfigChanges, u"taglibrary-insert",
                  u"taglibrary-remove", config_change::kTagLibraries, true)
DORV_LIST_CHANGES(CDorvHelpBookChange, CDorvHelpChange, CDorvHelpChanges, u"helpbook-insert", u"helpbook-remove",
                  config_change::kHelpBooks, false)

#undef DORV_LIST_CHANGES

// The insert bar ("insertbar" of "category" elements, buttons nested in "menubutton"s) and the
// toolbars ("toolbarset" of "toolbar" elements). Whole categories and toolbars merge their
// buttons and items by id; single buttons and items go next to an anchor, else into
// "QM_Insertbar_Common" (8) or "Miscellaneous_Toolbar" (7). Failures: 32 and 31.
class CDorvInsertbarChange : public CDorvConfigChange {
public:
    using CDorvConfigChange::CDorvConfigChange;
    static CDorvXmlObject* FindCategory(const CDorvXmlObject& insertbar, const std::u16string& id);
    static CDorvXmlObject* FindButtonIn(const CDorvXmlObject& holder, const std::u16string& id,
                                        CDorvXmlObject** directHolder);
    static CDorvXmlObject* FindButton(const CDorvXmlObject& insertbar, const std::u16string& id,
                                      CDorvXmlObject** directHolder);
    static bool RemoveCategory(CDorvXmlObject& insertbar, const std::u16string& id);
    // A category that loses its last button goes too, except "QM_Insertbar_Favorites".
    static bool RemoveButton(CDorvXmlObject& insertbar, const std::u16string& id);
};

class CDorvToolbarChange : public CDorvConfigChange {
public:
    using CDorvConfigChange::CDorvConfigChange;
    static CDorvXmlObject* FindToolbar(const CDorvXmlObject& toolbarset, const std::u16string& id);
    static CDorvXmlObject* FindItemIn(const CDorvXmlObject& toolbar, const std::u16string& id);
    static CDorvXmlObject* FindToolbarItem(const CDorvXmlObject& toolbarset, const std::u16string& id,
                                           CDorvXmlObject** toolbar);
    static bool RemoveToolbar(CDorvXmlObject& toolbarset, const std::u16string& id);
    // The toolbar stays, also when emptied.
    static bool RemoveToolbarItem(CDorvXmlObject& toolbarset, const std::u16string& id);
};

#define DORV_BAR_CHANGE(CLASS, BASE, ELEMENT, EXTRA)                                    \
    class CLASS : public BASE {                                                       \
    public:                                                                           \
        CLASS() : BASE(ELEMENT) {}                                                    \
        CLASS(const CLASS&) = default;                                                \
        CDorvXmlObject* Clone() const override { return new CLASS(*this); }           \
        int32_t Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override; \
        int32_t Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override; \
        EXTRA                                                                         \
    };

DORV_BAR_CHANGE(CDorvInsertbarChangeInsert, CDorvInsertbarChange, u"insertbar-insert", )
DORV_BAR_CHANGE(CDorvInsertbarChangeRemove, CDorvInsertbarChange, u"insertbar-remove", )
DORV_BAR_CHANGE(CDorvInsertbarItemChangeRemove, CDorvInsertbarChange, u"insertbar-item-remove", )
// With 8 (the buttons went into "QM_Insertbar_Common"), FinishApply makes the folder
// "Configuration\Objects\Common" of the host through a create-folder step in the step list.
DORV_BAR_CHANGE(CDorvInsertbarItemChangeInsert, CDorvInsertbarChange, u"insertbar-item-insert",
                int32_t FinishApply(int32_t code, CDorvProduct* product,
                                    std::vector<CDorvExtensionInstallStep*>* steps) override;)
DORV_BAR_CHANGE(CDorvToolbarChangeInsert, CDorvToolbarChange, u"toolbar-insert", )
DORV_BAR_CHANGE(CDorvToolbarChangeRemove, CDorvToolbarChange, u"toolbar-remove", )
DORV_BAR_CHANGE(CDorvToolbarItemChangeInsert, CDorvToolbarChange, u"toolbar-item-insert", )
DORV_BAR_CHANGE(CDorvToolbarItemChangeRemove, CDorvToolbarChange, u"toolbar-item-remove", )

#undef DORV_BAR_CHANGE

// Lines of the host's text files. "Extensions.txt": groups "EXT,EXT:Description" (an insert
// moves the extension to the end of its description's group, or adds a line; a remove takes
// it out of every group, or of the description's group). "FTPExtensionMap.txt": "EXT<TAB>MODE"
// lines sorted by extension. Other documents: 27 and 28.
class CDorvExtensionsChangeInsert : public CDorvConfigChange {
public:
    CDorvExtensionsChangeInsert() : CDorvConfigChange(u"extension-insert") {}
    CDorvExtensionsChangeInsert(const CDorvExtensionsChangeInsert&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionsChangeInsert(*this); }
    int32_t Apply(CDorvConfigChanges* container, CDorvXmlFile* document, int32_t reserved) override;
    int32_t Revert(CDorvConfigChanges* container, CDorvXmlFile* document, int32_t reserved) override;

protected:
    explicit CDorvExtensionsChangeInsert(const char16_t* name) : CDorvConfigChange(name) {}
};

class CDorvExtensionsChangeRemove : public CDorvExtensionsChangeInsert {
public:
    CDorvExtensionsChangeRemove() : CDorvExtensionsChangeInsert(u"extension-remove") {}
    CDorvExtensionsChangeRemove(const CDorvExtensionsChangeRemove&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvExtensionsChangeRemove(*this); }
    int32_t Apply(CDorvConfigChanges* container, CDorvXmlFile* document, int32_t reserved) override;
    int32_t Revert(CDorvConfigChanges*, CDorvXmlFile*, int32_t) override { return config_change::kDone; }
};

class CDorvFTPExtensionMapChangeInsert : public CDorvConfigChange {
public:
    CDorvFTPExtensionMapChangeInsert() : CDorvConfigChange(u"FTP-extension-insert") {}
    CDorvFTPExtensionMapChangeInsert(const CDorvFTPExtensionMapChangeInsert&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvFTPExtensionMapChangeInsert(*this); }
    int32_t Apply(CDorvConfigChanges* container, CDorvXmlFile* document, int32_t reserved) override;
    int32_t Revert(CDorvConfigChanges* container, CDorvXmlFile* document, int32_t reserved) override;
};

class CDorvFTPExtensionMapChangeRemove : public CDorvConfigChange {
public:
    CDorvFTPExtensionMapChangeRemove() : CDorvConfigChange(u"FTP-extension-remove") {}
    CDorvFTPExtensionMapChangeRemove(const CDorvFTPExtensionMapChangeRemove&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvFTPExtensionMapChangeRemove(*this); }
    int32_t Apply(CDorvConfigChanges* container, CDorvXmlFile* document, int32_t reserved) override;
    int32_t Revert(CDorvConfigChanges*, CDorvXmlFile*, int32_t) override { return config_change::kDone; }
};

// Entries of the host's "SourceFormat.txt": the elements section ("<?elements>" to
// "<?attributes>") and the attributes section (to "<?end>") hold one tag per name, in name
// order. Inserts put their entry in its place (replacing one of the same name); removes take
// the entry out, with its line end when it stands alone on its line.
class CDorvSourceFormatChange : public CDorvConfigChange {
public:
    using CDorvConfigChange::CDorvConfigChange;
    // The entry an insert puts into the file; empty for the removes.
    virtual void BuildEntry(std::u16string& out, bool lineEnd) const {
        (void)lineEnd;
        out.clear();
    }
    virtual void GetEntryName(std::u16string& out) const { out = Property(u"name"); }

    struct Section {
        size_t begin = 0;
        size_t end = 0;
        std::u16string text;  // lower case
    };
    static bool FindSection(CDorvXmlFile* document, const std::u16string& start, const std::u16string& end,
                            Section& section);
    // 0, 11 (not a text file), 13 (no name) or 18 (no section).
    int32_t InsertEntry(CDorvXmlFile* document, const std::u16string& start, const std::u16string& end) const;
    // 0, 11, 13, 18, or 21 (the entry's tag does not end).
    int32_t RemoveEntry(CDorvXmlFile* document, const std::u16string& start, const std::u16string& end) const;

protected:
    // Maps the routines' 13 and 18 to the item's own codes.
    static int32_t Mapped(int32_t code, int32_t noName, int32_t noSection) {
        return code == 13 ? noName : code == 18 ? noSection : code;
    }
};

#define DORV_SOURCE_FORMAT_CHANGE(CLASS, ELEMENT, INSERTS, START, END, NO_NAME, NO_SECTION)                   \
    class CLASS : public CDorvSourceFormatChange {                                                         \
    public:                                                                                                \
        CLASS() : CDorvSourceFormatChange(ELEMENT) {}                                                      \
        CLASS(const CLASS&) = default;                                                                     \
        CDorvXmlObject* Clone() const override { return new CLASS(*this); }                                \
        void BuildEntry(std::u16string& out, bool lineEnd) const override;                                 \
        int32_t Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override {                     \
            return Mapped(INSERTS ? InsertEntry(document, START, END) : RemoveEntry(document, START, END), \
                          NO_NAME, NO_SECTION);                                                            \
        }                                                                                                  \
        int32_t Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override {                    \
            return INSERTS ? Mapped(RemoveEntry(document, START, END), NO_NAME, NO_SECTION)                \
                           : config_change::kDone;                                                         \
        }                                                                                                  \
    };

DORV_SOURCE_FORMAT_CHANGE(CDorvSourceFormatChangeElementInsert, u"element-insert", true, u"<?elements>",
                          u"<?attributes>", 14, 19)
DORV_SOURCE_FORMAT_CHANGE(CDorvSourceFormatChangeElementRemove, u"element-remove", false, u"<?elements>",
                          u"<?attributes>", 15, 19)
DORV_SOURCE_FORMAT_CHANGE(CDorvSourceFormatChangeAttributeInsert, u"attribute-insert", true, u"<?attributes>",
                          u"<?end>", 16, 20)
DORV_SOURCE_FORMAT_CHANGE(CDorvSourceFormatChangeAttributeRemove, u"attribute-remove", false, u"<?attributes>",
                          u"<?end>", 17, 20)

#undef DORV_SOURCE_FORMAT_CHANGE

// Menus of the menus document. An insert puts copies of its menu bars, menus, items,
// separators, formats and comments at its anchor (a menu bar, a menu, an item or a format by
// id; an old host id through its successor; else the container's fallback: the first menu bar
// for server behaviours, the "QMMenu_Commands_Misc" submenu for the master with 6), updating
// elements of the same id; its revert takes them out and removes menus left empty. A remove
// deletes the element with its id.
class CDorvExtensionMenu;
class CDorvMenusXmlFile;

class CDorvMenuChangeInsert : public CDorvConfigChange {
public:
    CDorvMenuChangeInsert() : CDorvConfigChange(u"menu-insert") {}
    CDorvMenuChangeInsert(const CDorvMenuChangeInsert&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvMenuChangeInsert(*this); }
    int32_t Apply(CDorvConfigChanges* container, CDorvXmlFile* document, int32_t) override;
    int32_t Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override;
    // Removes `menu` (a menu or menu bar) when it holds nothing but comments, and its holders
    // in turn.
    static void RemoveMenuIfEmpty(CDorvMenusXmlFile& document, CDorvXmlObject* menu);
    // The successor of an old host id; empty when the id is not an old one.
    static std::u16string SuccessorOf(const std::u16string& id);
};

class CDorvMenuChangeRemove : public CDorvConfigChange {
public:
    CDorvMenuChangeRemove() : CDorvConfigChange(u"menu-remove") {}
    CDorvMenuChangeRemove(const CDorvMenuChangeRemove&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvMenuChangeRemove(*this); }
    int32_t Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override;
    int32_t Revert(CDorvConfigChanges*, CDorvXmlFile*, int32_t) override { return config_change::kDone; }
};

// Shortcut lists and shortcuts of the menus document. Without "list_Id" an insert adds or
// updates whole lists (and top-level comments); with it, shortcuts of that list (4 when the
// list is missing). Element names compare exactly here.
class CDorvShortcutChangeInsert : public CDorvConfigChange {
public:
    CDorvShortcutChangeInsert() : CDorvConfigChange(u"shortcut-insert") {}
    CDorvShortcutChangeInsert(const CDorvShortcutChangeInsert&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvShortcutChangeInsert(*this); }
    int32_t Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override;
    int32_t Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override;
};

// Removes the list with the id, else the shortcut with the id (its list stays).
class CDorvShortcutChangeRemove : public CDorvConfigChange {
public:
    CDorvShortcutChangeRemove() : CDorvConfigChange(u"shortcut-remove") {}
    CDorvShortcutChangeRemove(const CDorvShortcutChangeRemove&) = default;
    CDorvXmlObject* Clone() const override { return new CDorvShortcutChangeRemove(*this); }
    int32_t Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override;
    int32_t Revert(CDorvConfigChanges*, CDorvXmlFile*, int32_t) override { return config_change::kDone; }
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
