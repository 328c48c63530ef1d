// The menu model and the shortcut elements: their host-form text, copies, lookups and the
// tidying of separators.
#include "kitharbor/extension/DorvExtensionMenu.h"
#include "kitharbor/extension/DorvExtensionShortcut.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"

#include <functional>
#include <memory>

namespace {

using extension_test::U8;

// The level is the depth of the element: one tab is written per level before it. Write appends to
// the string it is given.
std::string Text(const CDorvXmlObject& element, int level = 0) {
    std::u16string out;
    element.Write(level, out);
    return U8(out);
}

CDorvExtensionMenu* Menu(const char16_t* id) {
    auto* menu = new CDorvExtensionMenu;
    menu->SetId(id);
    return menu;
}

CDorvExtensionMenuItem* Item(const char16_t* id) {
    auto* item = new CDorvExtensionMenuItem;
    // An empty string leaves the id unset, and does not set an empty one. The lookups need such an
    // item.
    if (*id != u'\0')
        item->SetId(id);
    return item;
}

// With no references this stands for a separator of the host's own, which tidying treats as having
// the reference "standard" once it has to be merged.
CDorvExtensionMenuSeparator* Separator(std::initializer_list<const char16_t*> references = {}) {
    auto* separator = new CDorvExtensionMenuSeparator;
    for (const char16_t* reference : references)
        separator->AddReference(reference);
    return separator;
}

// The element names of the children, with the references of separators in brackets.
std::string Shape(const CDorvXmlObject& parent) {
    std::string out;
    for (const CDorvXmlObject* child : parent.Children()) {
        std::u16string name;
        child->GetName(name);
        if (!out.empty())
            out += ",";
        out += U8(name);
        // An empty pair of brackets is written for a separator without references, so it can be
        // told from one that lost or gained some.
        if (auto* separator = dynamic_cast<const CDorvExtensionMenuSeparator*>(child)) {
            std::string refs;
            for (const auto& reference : separator->References())
                refs += (refs.empty() ? "" : "|") + U8(reference);
            out += "[" + refs + "]";
        }
    }
    return out;
}

TEST(MenuModel, ElementsWriteTheHostForm) {
    CDorvExtensionMenuBar emptyBar;
    emptyBar.SetId(u"QM_Main");
    emptyBar.SetMenuName(u"Main");

    CDorvExtensionMenu hidden;
    hidden.SetId(u"m");
    hidden.SetMenuName(u"_Tools");
    hidden.SetVisible(false);
    hidden.SetResId(u"r1");
    hidden.SetProperty(u"showif", u"x&y");

    CDorvExtensionMenuBar barNeverHides;
    barNeverHides.SetId(u"b");
    // A bar writes neither its hidden state nor its resource id, while the menu above writes both.
    barNeverHides.SetVisible(false);
    barNeverHides.SetResId(u"r2");
    barNeverHides.SetProperty(u"xmlns:ZRString", u"urn:s");
    // The property name is set in lower case but is written as ZRString:name.
    barNeverHides.SetProperty(u"zrstring:name", u"bar");

    CDorvExtensionMenuItem dynamicItem;
    dynamicItem.SetId(u"i");
    // In a menu item this flag is written as the bare word dynamic; a shortcut writes
    // dynamic="true".
    dynamicItem.SetProperty(u"dynamic", u"true");
    dynamicItem.SetMenuName(u"Run");
    // The lone < has to come out as an entity, while && and the <% %> pair stay as they are.
    dynamicItem.SetProperty(u"command", u"run('a' < 1 && <%b%>)");
    dynamicItem.SetProperty(u"key", u"Cmd+R");
    dynamicItem.SetDomRequired(false);
    dynamicItem.SetResId(u"r3");

    // A format writes its title even when none was set. Attributes it does not know are sorted, so
    // aa comes before zz although it was set later, and both stand before the id.
    CDorvExtensionServerFormat untitled;
    untitled.SetProperty(u"id", u"f");
    untitled.SetProperty(u"expression", u"a+<b");
    untitled.SetAttribute(u"zz", u"1");
    untitled.SetAttribute(u"aa", u"2");
    untitled.SetVisible(false);

    std::unique_ptr<CDorvExtensionMenuSeparator> twoRefs(Separator({u"ext1", u"standard"}));
    std::unique_ptr<CDorvExtensionMenuSeparator> noRefs(Separator());

    // The table holds references, so the elements above have to outlive it.
    const struct {
        const CDorvXmlObject& element;
        int level;
        const char* text;
    } cases[] = {
        {emptyBar, 0, "\r\n<menubar id=\"QM_Main\" name=\"Main\">\r\n</menubar>\r\n"},
        {hidden, 1, "\t<menu id=\"m\" showif=\"x&y\" name=\"_Tools\" visibility=\"hidden\" resid:name=\"r1\">\r\n\t</menu>\r\n"},
        {barNeverHides, 0,
         "\r\n<menubar xmlns:ZRString=\"urn:s\" id=\"b\" ZRString:name=\"bar\">\r\n</menubar>\r\n"},
        {dynamicItem, 2,
         "\t\t<menuitem id=\"i\" dynamic name=\"Run\" key=\"Cmd+R\" command=\"run('a' &lt; 1 && <%b%>)\" "
         "domRequired=\"false\" resid:name=\"r3\" />\r\n"},
        {untitled, 0, "<format title=\"\" visibility=\"hidden\" expression=\"a+<b\" aa=\"2\" zz=\"1\" id=\"f\" />\r\n"},
        {*twoRefs, 0, "<separator references=\"ext1,standard\" />\r\n"},
        {*noRefs, 0, "<separator />\r\n"},
    };
    // Values are written raw; only what no reader could take back (a lone "<") is an entity.
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.element, c.level), c.text);
}

TEST(MenuModel, ShortcutsWriteTheHostForm) {
    CDorvExtensionShortcut plain;
    plain.SetProperty(u"key", u"Cmd+S");
    plain.SetProperty(u"command", u"save()");
    plain.SetProperty(u"id", u"s1");
    // Required is the default and is left out of the text; the value false in the next shortcut is
    // written.
    plain.SetDomRequired(true);

    CDorvExtensionShortcut flags;
    // The id is set first and written last: the order of the text is fixed by the class and not by
    // the calls.
    flags.SetProperty(u"id", u"s2");
    flags.SetProperty(u"zrstring:name", u"n");
    flags.SetProperty(u"file", u"Commands/my/file.js");
    flags.SetDomRequired(false);
    flags.SetDynamic(true);

    CDorvExtensionAction action(u"activate");
    action.SetProperty(u"key", u"Esc");
    action.SetProperty(u"id", u"a1");

    CDorvExtensionShortcutList list;
    list.SetProperty(u"platform", u"win");
    // The list takes over its children, so it gets a heap copy and not the shortcut on the stack.
    list.AddChild(new CDorvExtensionShortcut(plain));

    EXPECT_EQ(Text(plain, 1), "\t<shortcut key=\"Cmd+S\" command=\"save()\" id=\"s1\" />\r\n");
    EXPECT_EQ(Text(flags), "<shortcut domRequired=\"false\" dynamic=\"true\" file=\"Commands/my/file.js\" "
                           "ZRString:name=\"n\" id=\"s2\" />\r\n");
    EXPECT_EQ(Text(action), "<activate key=\"Esc\" id=\"a1\" />\r\n");
    // Every list starts with an empty line and always writes its id.
    EXPECT_EQ(Text(list), "\r\n<shortcutlist id=\"\" platform=\"win\">\r\n"
                          "\t<shortcut key=\"Cmd+S\" command=\"save()\" id=\"s1\" />\r\n</shortcutlist>\r\n");

    CDorvExtensionShortcut copy;
    copy.SetProperty(u"name", u"gone");
    copy.CopyAttributes(flags);
    EXPECT_EQ(Text(copy), Text(flags)) << "all fields are taken, absent ones cleared";

    list.AddChild(new CDorvExtensionShortcut);
    EXPECT_EQ(list.FindShortcut(u"S1"), list.Children()[0]);
    // The new shortcut has no id, and a search for an empty one finds it. Menu items behave
    // differently: there an empty id finds nothing.
    EXPECT_EQ(list.FindShortcut(u""), list.Children()[1]) << "two empty ids match";
}

TEST(MenuModel, CopiesTakeTheFieldsOfTheirOwnClassOnly) {
    CDorvExtensionMenuBar bar;
    // A bar can stand for another element of the host file. The copies have to keep this name, or
    // a formats list would be written as a menubar.
    bar.SetElementName(u"formats");
    bar.SetId(u"b");
    bar.SetMenuName(u"Bar");
    bar.SetProperty(u"xmlns:ZRString", u"urn:s");
    bar.AddChild(Menu(u"child"));
    std::unique_ptr<CDorvExtensionMenuBase> shallow(bar.CloneWithoutChildren());
    // The child and the namespace URI are both left behind.
    EXPECT_EQ(Text(*shallow), "\r\n<formats id=\"b\" name=\"Bar\">\r\n</formats>\r\n");

    CDorvExtensionMenuBar target;
    target.CopyAttributes(&bar);
    EXPECT_EQ(Text(target), "\r\n<formats id=\"b\" name=\"Bar\">\r\n</formats>\r\n")
        << "element name and name taken, the URI not";

    CDorvExtensionMenu menu;
    menu.SetId(u"keep");
    // A bar is not accepted as the source for a menu, and neither is null. Both calls return
    // without changing the target, so the id set before them stays.
    menu.CopyAttributes(&bar);  // another class
    menu.CopyAttributes(nullptr);
    EXPECT_EQ(menu.GetId(), u"keep");

    CDorvExtensionMenuItem from, to;
    from.SetId(u"i");
    from.SetProperty(u"file", u"a/b");
    from.SetDomRequired(false);
    from.SetLocalizedName(u"Lauf");
    // The source has no key, so equal texts below prove that copying cleared this one.
    to.SetProperty(u"key", u"K");
    to.CopyAttributes(&from);
    EXPECT_EQ(Text(to), Text(from));
    // The localized name is not part of the written text, so the comparison above would not notice
    // its loss.
    EXPECT_EQ(to.GetLocalizedName(), u"Lauf");

    // A deep copy keeps the children (the extension model's copies rely on it).
    std::unique_ptr<CDorvXmlObject> deep(bar.Clone());
    EXPECT_EQ(deep->GetChildCount(), 1u);
}

TEST(MenuModel, Lookups) {
    // The tree holds File with Recent inside it, a tool with a menu of its own, a format and a
    // comment. Recent holds Open and an item without id; File's separator follows Recent.
    CDorvExtensionMenuBar bar;
    CDorvExtensionMenu* top = Menu(u"QMMenu_File");
    CDorvExtensionMenu* inner = Menu(u"QMMenu_Recent");
    inner->AddChild(Item(u"QMItem_Open"));
    inner->AddChild(Item(u""));
    top->AddChild(inner);
    top->AddChild(Separator({u"ext"}));
    bar.AddChild(top);
    auto* tool = new CDorvExtensionTool;
    tool->AddChild(Menu(u"inside_tool"));
    bar.AddChild(tool);
    auto* format = new CDorvExtensionServerFormat;
    bar.AddChild(format);
    bar.AddChild(new CDorvXmlComment(u"Note"));

    // Starts out non-null, so the null seen after the first lookup proves that the call set it.
    CDorvXmlObject* holder = &bar;
    EXPECT_EQ(bar.FindMenu(u"qmmenu_file", &holder), top);
    EXPECT_EQ(holder, nullptr) << "a direct child reports no holder";
    EXPECT_EQ(bar.FindMenu(u"QMMENU_RECENT", &holder), inner);
    EXPECT_EQ(holder, top) << "one level deeper: the child menu holds it";
    // This variant names the parent even for a direct child, where FindMenu reports null.
    EXPECT_EQ(bar.FindMenuAndParent(u"QMMenu_File", &holder), top);
    EXPECT_EQ(holder, &bar);
    EXPECT_EQ(bar.FindMenu(u"inside_tool"), nullptr) << "only menus are searched inside";

    EXPECT_EQ(bar.FindMenuItem(u"qmitem_open", &holder), inner->Children()[0]);
    EXPECT_EQ(holder, inner);
    EXPECT_EQ(bar.FindMenuItem(u"", &holder), nullptr) << "an item without id never matches";
    // A failed lookup clears the holder that the previous one had set.
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(bar.FindServerFormat(u"", &holder), format) << "an empty id matches a format without id";
    EXPECT_EQ(bar.FindSeparatorByReference(u"ext", &holder), top->Children()[1]);
    EXPECT_EQ(holder, top);
    EXPECT_EQ(bar.FindSeparatorByReference(u"EXT"), nullptr) << "references compare exactly";
    EXPECT_NE(bar.FindComment(u"Note"), nullptr);
    EXPECT_EQ(bar.FindComment(u"note"), nullptr);
}

TEST(MenuModel, SeparatorReferencesAreASet) {
    CDorvExtensionMenuSeparator separator;
    separator.AddReference(u"a");
    separator.AddReference(u"A");
    separator.AddReference(u"a");
    // Case counts, so a and A are two references, and the second a adds nothing. One removal is
    // therefore enough to be rid of a.
    EXPECT_EQ(separator.GetReferenceCount(), 2u);
    separator.RemoveReference(u"a");
    EXPECT_FALSE(separator.HasReference(u"a"));
    EXPECT_TRUE(separator.HasReference(u"A"));
}

TEST(MenuModel, TidyingSeparators) {
    const struct {
        std::function<void(CDorvExtensionMenu&)> fill;
        const char* shape;
    } cases[] = {
        // leading and trailing go; the comment keeps the separator before it
        {[](CDorvExtensionMenu& m) {
             // Of the separators, the two before the item lead the menu and the last one ends it,
             // so they go. The one in the middle is followed by a comment, which counts as
             // content.
             m.AddChild(Separator());
             m.AddChild(Separator());
             m.AddChild(Item(u"i"));
             m.AddChild(Separator());
             m.AddChild(new CDorvXmlComment(u"c"));
             m.AddChild(Separator());
         },
         "menuitem,separator[],comment"},
        // one reference and none: that reference and "standard"
        {[](CDorvExtensionMenu& m) {
             m.AddChild(Item(u"a"));
             // The separator without references is the host's. Its claim is kept as "standard", so
             // that removing the extension's reference later does not take the host's separator
             // away.
             m.AddChild(Separator({u"ext"}));
             m.AddChild(Separator());
             m.AddChild(Item(u"b"));
         },
         "menuitem,separator[ext|standard],menuitem"},
        // three in a row, all with references: one, holding them all once
        {[](CDorvExtensionMenu& m) {
             m.AddChild(Item(u"a"));
             // The references are joined in the order in which they are first met: x, then y from
             // the second with its x left out, then z.
             m.AddChild(Separator({u"x"}));
             m.AddChild(Separator({u"y", u"x"}));
             m.AddChild(Separator({u"z"}));
             m.AddChild(Item(u"b"));
         },
         "menuitem,separator[x|y|z],menuitem"},
        {[](CDorvExtensionMenu& m) { m.AddChild(Separator()); }, ""},
    };
    for (const auto& c : cases) {
        // A fresh menu per case, since tidying changes the menu itself.
        CDorvExtensionMenu menu;
        c.fill(menu);
        menu.TidySeparators();
        EXPECT_EQ(Shape(menu), c.shape);
    }
}

}  // namespace
