// The host's menus file: its parser and document, loaded from and saved to real files on the
// test machine's drive C:, and the containers' documents with the master's fallback submenu.
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtensionMenu.h"
#include "kitharbor/extension/DorvExtensionShortcut.h"
#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/extension/DorvMenusXMLParser.h"
#include "kitharbor/extension/DorvMenusXmlFile.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/extension/DorvTextConfigFile.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"
#include "platform/testsupport/TempDir.h"

#include <sys/stat.h>

#include <memory>

namespace {

namespace fs = std::filesystem;
using extension_test::U8;
using suite::test::readFile;
using suite::test::writeFile;

// Gives the tests a folder on drive C: and two helpers around loading. Files are written by their
// real path and opened by their C: path.
class MenusFile : public extension_test::ExtensionMachine {
protected:
    void SetUp() override {
        ExtensionMachine::SetUp();
        fs::create_directories(onC("host"));
    }
    // Writes `bytes` as C:\host\in.xml and loads it.
    void load(CDorvMenusXmlFile& doc, const std::string& bytes) {
        writeFile(onC("host/in.xml"), bytes);
        // An ASSERT can stand only in a function that returns nothing, which is why the document
        // is filled through a reference. When it fails it leaves this helper and not the calling
        // test.
        ASSERT_EQ(doc.Load(u"C:\\host\\in.xml"), 0);
    }
    std::string loadAndSave(const std::string& bytes) {
        CDorvMenusXmlFile doc;
        load(doc, bytes);
        // Uses EXPECT because this function returns a value. If saving fails, the string read
        // below will not match and the test reports that too.
        EXPECT_EQ(doc.Save(u"C:\\host\\out.xml"), 0);
        return readFile(onC("host/out.xml"));
    }
};

// Every line is in the form the writer gives: its order of attributes, its tabs, its empty lines.
// It also holds what a strict XML reader refuses, such as a bare dynamic, && and <% %> in values,
// so those have to survive the way in and out. DocumentLookups relies on its ids and on the order
// of its top-level elements.
const std::string kHostMenus =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<menus xmlns:ZRString=\"urn:zr\">\r\n"
    "<!-- Menus of the host -->\r\n"
    "\r\n"
    "<menubar id=\"QM_Main\" name=\"Main\">\r\n"
    "\t<menu id=\"QMMenu_File\" name=\"_File\">\r\n"
    "\t\t<menuitem id=\"QMItem_New\" name=\"_New\" key=\"Cmd+N\" command=\"qm.newDoc() && x\" />\r\n"
    "\t\t<menuitem id=\"QMItem_Recent\" dynamic name=\"Recent\" file=\"Menus/MM/recent.js\" />\r\n"
    "\t\t<separator references=\"ext1,standard\" />\r\n"
    "\t\t<menuitem id=\"QMItem_Run\" ZRString:name=\"run\" name=\"Run\" command=\"run('<!--')\" domRequired=\"false\" />\r\n"
    "\t\t<menu id=\"QMMenu_Hidden\" showif=\"a+<b\" name=\"Hidden\" visibility=\"hidden\">\r\n"
    "\t\t</menu>\r\n"
    "\t</menu>\r\n"
    "\t<!-- the end -->\r\n"
    "</menubar>\r\n"
    "\r\n"
    "<formats id=\"QM_Formats\">\r\n"
    "\t<format title=\"Bold\" file=\"b.htm\" platform=\"win\" expression=\"<%=a%>\" indent=\"1\" id=\"f1\" />\r\n"
    "</formats>\r\n"
    "\r\n"
    "<shortcutlist id=\"QM_Keys\" platform=\"mac\">\r\n"
    "\t<shortcut key=\"Cmd+S\" domRequired=\"false\" dynamic command=\"save()\" id=\"s1\" />\r\n"
    "\t<!-- Extension keys -->\r\n"
    "</shortcutlist>\r\n"
    "\r\n"
    "<tool id=\"QM_Hand\" name=\"Hand\">\r\n"
    "\t<activate key=\"H\" command=\"hand()\" id=\"t1\" />\r\n"
    "</tool>\r\n"
    "</menus>\r\n";

TEST_F(MenusFile, HostFilesInTheHostsFormSaveBackByteForByte) {
    EXPECT_EQ(loadAndSave(kHostMenus), kHostMenus);
}

TEST_F(MenusFile, SaveForms) {
    // Inputs are written tightly on one line and come out in the host's layout, with a tab per
    // level and CR LF, so these rows show what saving changes. An empty menu or bar comes out with
    // separate opening and closing tags.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        // no xmlns:ZRString: no menus element around the content
        {"<menus><menubar id=\"b\"><menu id=\"m\"><menuitem id=\"i\" dynamic /></menu></menubar></menus>",
         "\r\n<menubar id=\"b\">\r\n\t<menu id=\"m\">\r\n\t\t<menuitem id=\"i\" dynamic />\r\n\t</menu>\r\n</menubar>\r\n"},
        // the declaration once, as the first line
        {"<?xml version=\"1.0\"?>\r\n<menus xmlns:ZRString=\"u\"><menubar id=\"b\"/></menus>",
         "<?xml version=\"1.0\"?>\r\n<menus xmlns:ZRString=\"u\">\r\n\r\n<menubar id=\"b\">\r\n</menubar>\r\n</menus>\r\n"},
        // entity references of the file stay literal text
        {"<menubar id=\"a&quot;b\"/>", "\r\n<menubar id=\"a&quot;b\">\r\n</menubar>\r\n"},
        // a double quote in a single-quoted value becomes an apostrophe
        {"<menubar id='say \"hi\"'/>", "\r\n<menubar id=\"say 'hi'\">\r\n</menubar>\r\n"},
        // the text of a menu is lost; a tool action under a menu, an item with no open element
        // and a shortcut outside a list are dropped
        {"<menu id=\"m\">text<action id=\"x\"/></menu><menuitem id=\"lonely\"/><shortcut id=\"s\"/>",
         "<menu id=\"m\">\r\n</menu>\r\n"},
        // snippets lists keep their element name
        {"<snippets id=\"sn\"><shortcut key=\"k\"/></snippets>",
         "\r\n<snippets id=\"sn\">\r\n\t<shortcut key=\"k\" />\r\n</snippets>\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadAndSave(c.in), c.out) << c.in;
}

TEST_F(MenusFile, ParserFields) {
    CDorvMenusXmlFile doc;
    load(doc, "<menubar id=\"b\"><menu id=\"m\">\r\n"
              "<menuitem id=\"f\" domRequired=\"false\" />\r\n"
              "<menuitem id=\"y\" domRequired=\"yes\" />\r\n"
              "<menuitem id=\"e\" domRequired=\"\" />\r\n"
              "<menuitem id=\"n\" />\r\n"
              "<separator references=\",a,b,\" />\r\n"
              "</menu></menubar>");
    // Without the attribute an item is required, but an attribute that is present and empty means
    // false. The word yes counts as true.
    const struct {
        const char16_t* id;
        bool required;
    } items[] = {{u"f", false}, {u"y", true}, {u"e", false}, {u"n", true}};
    for (const auto& c : items) {
        CDorvExtensionMenuItem* item = doc.FindMenuItem(c.id);
        // Stops the test here, since the next line reads through the pointer.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->IsDomRequired(), c.required) << U8(c.id);
    }
    CDorvExtensionMenuBar* bar = nullptr;
    CDorvXmlObject* holder = nullptr;
    auto* separator = doc.FindSeparatorByReference(u"", &bar, &holder);
    ASSERT_NE(separator, nullptr) << "a leading comma adds an empty reference";
    // The value ",a,b," is cut at its commas: the empty piece before the first one is kept, the
    // one after the last is not.
    EXPECT_EQ(separator->References(), (std::vector<std::u16string>{u"", u"a", u"b"}))
        << "a trailing comma adds none";
    // The bar is the top-level element and the holder is the direct parent; here the separator
    // lies in menu m inside bar b.
    EXPECT_EQ(bar, doc.FindMenuBar(u"B"));
    EXPECT_EQ(holder, doc.FindMenu(u"m"));

    // Case does not matter for the accepted words. Whatever is not accepted, "on" and the empty
    // text among them, is false.
    const struct {
        const char* word;
        bool value;
    } booleans[] = {{"1", true}, {"Yes", true}, {"t", true}, {"", false}, {"false", false}, {"on", false}};
    for (const auto& b : booleans)
        EXPECT_EQ(CDorvMenusXMLParser::IsTrue(zrfc_test::W(b.word)), b.value) << b.word;
}

TEST_F(MenusFile, LineRewriting) {
    // The rows turn lines of the host's loose syntax into XML. Inside values & and < become
    // entities, a bare dynamic gets the value "true" while the bare x beside it is left, and
    // doubled quotes become single ones. Two menus that the host closes at once lose their slash,
    // which leaves them open for what follows. Text after the closing /> is cut off.
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"<a c=\"x&y <% %> +< +>\"/>;", u"<a c=\"x&amp;y &lt;% %&gt; +&lt; +&gt;\"/>"},
        {u"c=\"'<!--'+'-->'\"", u"c=\"'&lt;!--'+'--&gt;'\""},
        {u"<i dynamic\tx dynamic />", u"<i dynamic=\"true\" x dynamic=\"true\" />"},
        {u"<i\tdynamic\t/>", u"<i dynamic=\"true\" />"},
        {u"<i a=\"f(x) />", u"<i a=\"f(x />"},
        {u"<menu name=\"_Window\" id=\"QMMenu_MainSite_Window\"/>", u"<menu name=\"_Window\" id=\"QMMenu_MainSite_Window\">"},
        {u"<menu name=\"_Head\" id=\"QMMenu_Insert_Head\" />", u"<menu name=\"_Head\" id=\"QMMenu_Insert_Head\" >"},
        {u"name=\"\"Enregis_trer la carte du site,,,\"\"", u"name=\"Enregis_trer la carte du site,,,\""},
        {u"x=\"*#\"\t\" strNamedFormat=", u"x=\"*#\"\tstrNamedFormat="},
    };
    for (const auto& c : cases) {
        // Rewriting a line needs no document, so the parser gets null. A new parser per row keeps
        // one row from influencing the next.
        CDorvMenusXMLParser parser(nullptr);
        std::u16string line = c.in;
        EXPECT_EQ(parser.PreprocessLine(line), 0);
        EXPECT_EQ(line, c.out) << U8(c.in);
    }
}

TEST_F(MenusFile, DocumentLookups) {
    CDorvMenusXmlFile doc;
    load(doc, kHostMenus);
    EXPECT_EQ(doc.GetStringNamespaceUri(), u"urn:zr");
    CDorvExtensionMenuBar* bar = nullptr;
    CDorvXmlObject* holder = nullptr;
    CDorvExtensionMenu* hidden = doc.FindMenu(u"qmmenu_hidden", &bar, &holder);
    // Found by an id in another case, and its attributes are read next.
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->IsVisible());
    // The two results differ for a nested menu: the bar is the top-level element, the holder the
    // menu directly around it.
    EXPECT_EQ(bar, doc.FindMenuBar(u"QM_Main"));
    EXPECT_EQ(holder, doc.FindMenu(u"QMMenu_File"));
    // The index depends on what stands before the tool at the top level of kHostMenus, so an
    // element added there shifts it.
    EXPECT_EQ(doc.FindMenu(u"QM_Hand", &bar, &holder), doc.Children()[5]) << "a top-level tool by its id";
    // The tool is not inside a bar, so the value left from the previous lookup has to be cleared.
    EXPECT_EQ(bar, nullptr);
    EXPECT_NE(doc.FindServerFormat(u"F1", &bar), nullptr);
    EXPECT_EQ(bar, doc.FindMenuBar(u"QM_Formats"));
    EXPECT_NE(doc.FindComment(u"Menus of the host", &bar, &holder), nullptr);
    EXPECT_EQ(bar, nullptr);
    EXPECT_NE(doc.FindComment(u"the end", &bar, &holder), nullptr);
    // This comment lies directly in the bar, so both results name the same element.
    EXPECT_EQ(holder, bar);

    CDorvExtensionShortcutList* list = nullptr;
    // Comments in shortcut lists are compared without regard to case, while a menu's own comment
    // lookup is exact.
    EXPECT_NE(doc.FindCommentInShortcutLists(u"EXTENSION KEYS", &list), nullptr) << "ignoring case";
    EXPECT_EQ(list, doc.FindShortcutList(u"qm_keys"));
    // The list is a result here and not a place to start from: it is set to the one that holds the
    // shortcut, and to null when none is found.
    CDorvExtensionShortcut* shortcut = doc.FindShortcut(u"S1", list);
    ASSERT_NE(shortcut, nullptr);
    EXPECT_TRUE(shortcut->IsDynamic());
    EXPECT_FALSE(shortcut->IsDomRequired());
    EXPECT_EQ(doc.FindShortcut(u"none", list), nullptr);
    EXPECT_EQ(list, nullptr);
}

TEST_F(MenusFile, ReadOnlyUnreadableAndDeepFiles) {
    const std::string text = "\r\n<menubar id=\"b\">\r\n</menubar>\r\n";
    writeFile(onC("host/ro.xml"), text);
    CDorvMenusXmlFile doc;
    ASSERT_EQ(doc.Load(u"C:\\host\\ro.xml"), 0);
    ::chmod(onC("host/ro.xml").c_str(), 0444);
    EXPECT_EQ(doc.Save(u"C:\\host\\ro.xml"), 0) << "a read-only menus file is made writable";
    EXPECT_EQ(readFile(onC("host/ro.xml")), text);

    CDorvMenusXmlFile missing;
    // A file that cannot be read gives -1; one that is nested too deeply gives -2 further down, so
    // a caller can tell them apart.
    EXPECT_EQ(missing.Load(u"C:\\host\\none.xml"), -1);

    // Builds 300 menus, one inside the other. The text is well formed, so its depth is what makes
    // loading fail.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<menu id=\"m\">";
    for (int i = 0; i < 300; ++i)
        deep += "</menu>";
    writeFile(onC("host/deep.xml"), deep);
    CDorvMenusXmlFile nested;
    EXPECT_EQ(nested.Load(u"C:\\host\\deep.xml"), -2);
}

TEST_F(MenusFile, ContainersCreateTheirDocuments) {
    // Pairs a container with the class of document it creates. Applying a change to the wrong
    // class of document is refused with code 10, as the insert tests show, so this pairing has to
    // hold.
    const struct {
        std::shared_ptr<CDorvConfigChanges> container;
        const char* kind;
    } cases[] = {
        {std::make_shared<CDorvMasterConfigChanges>(), "menus"},
        {std::make_shared<CDorvServerBehaviorChanges>(), "menus"},
        {std::make_shared<CDorvDataSourceChanges>(), "menus"},
        {std::make_shared<CDorvSourceFormatChanges>(), "text"},
        {std::make_shared<CDorvExtensionsChanges>(), "text"},
        {std::make_shared<CDorvFTPExtensionMapChanges>(), "text"},
        {std::make_shared<CDorvDocumentTypeConfigChanges>(), "generic"},
        {std::make_shared<CDorvTagLibraryConfigChanges>(), "generic"},
        {std::make_shared<CDorvInsertbarConfigChanges>(), "generic"},
        {std::make_shared<CDorvToolbarConfigChanges>(), "generic"},
        {std::make_shared<CDorvToolpanelConfigChanges>(), "none"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CDorvXmlFile> doc(c.container->CreateConfigFile(true));
        // The casts are tried from top to bottom and the first that fits decides. A container that
        // creates no document at all gives "none".
        const char* kind = doc == nullptr                                         ? "none"
                           : dynamic_cast<CDorvMenusXmlFile*>(doc.get()) != nullptr   ? "menus"
                           : dynamic_cast<CDorvTextConfigFile*>(doc.get()) != nullptr ? "text"
                           : dynamic_cast<CDorvGenericXmlFile*>(doc.get()) != nullptr ? "generic"
                                                                                       : "other";
        EXPECT_STREQ(kind, c.kind);
        if (doc != nullptr) {
            EXPECT_EQ(doc->GetChildCount(), 0u);
        }
    }
    std::unique_ptr<CDorvXmlFile> help(CDorvHelpBookChanges().CreateConfigFile(true));
    EXPECT_NE(dynamic_cast<CDorvGenericXmlFile*>(help.get()), nullptr);

    // Only the server-behaviour container falls back to the first menu bar; only the master
    // names a fallback menu.
    std::u16string id = u"unchanged";
    EXPECT_TRUE(CDorvServerBehaviorChanges().FallBackToFirstMenuBar());
    EXPECT_FALSE(CDorvServerFormatChanges().FallBackToFirstMenuBar());
    EXPECT_FALSE(CDorvServerFormatChanges().GetFallbackMenuId(id));
    EXPECT_EQ(id, u"unchanged");
    EXPECT_TRUE(CDorvMasterConfigChanges().GetFallbackMenuId(id));
    EXPECT_EQ(id, u"QMMenu_Commands_Misc");
    CDorvToolbarConfigChanges custom;
    // The host's own file name is recognised in any case; another name makes the file a custom
    // one.
    custom.SetToolbarFileName(u"TOOLBARS.XML");
    EXPECT_FALSE(custom.IsCustomFile());
    custom.SetToolbarFileName(u"Mine.xml");
    EXPECT_TRUE(custom.IsCustomFile());
}

TEST_F(MenusFile, NewToolbarsDocumentIsSavedWithItsProlog) {
    // Passes false where the table above passes true. The document then comes with its
    // declaration, its document type and its root element, and can be saved at once.
    std::unique_ptr<CDorvXmlFile> doc(CDorvToolbarConfigChanges().CreateConfigFile(false));
    ASSERT_EQ(doc->Save(u"C:\\host\\toolbars.xml"), 0);
    EXPECT_EQ(readFile(onC("host/toolbars.xml")),
              "<?xml version=\"1.0\"?>\r\n<!DOCTYPE toolbarset SYSTEM \"-//Dorvantis//QMExtension toolbar 5.0\">\r\n"
              "<toolbarset />\r\n");
}

TEST_F(MenusFile, FallbackMenu) {
    // The expected names are read from the same resources that the code uses, so the test does not
    // depend on their wording.
    const std::string commands = LoadResourceText(4140).empty() ? "" : U8(LoadResourceText(4140));
    const std::string more = U8(LoadResourceText(4141));
    // The shape lists the children of Commands by id, or by element name where there is no id,
    // which is how a separator shows up. A menu to anchor on is needed: with neither Commands nor
    // Help nothing is made.
    const struct {
        const char* in;
        const char* shapeOfCommands;  // ids of the Commands menu's children
        bool made;
    } cases[] = {
        // Help but no Commands: Commands is made right before Help
        {"<menubar id=\"b\"><menu id=\"QMMenu_File\"/><menu id=\"QMMenu_Help\"/></menubar>", "separator,QMMenu_Commands_Misc",
         true},
        // item, separator, submenu around "get more commands"
        {"<menubar id=\"b\"><menu id=\"QMMenu_Commands\"><menuitem id=\"a\"/>"
         "<menuitem id=\"QMMenu_Commands_GetMoreCommands\"/><menuitem id=\"z\"/></menu></menubar>",
         "a,QMMenu_Commands_GetMoreCommands,separator,QMMenu_Commands_Misc,z", true},
        // the item deeper down: separator and submenu at the end
        {"<menubar id=\"b\"><menu id=\"QMMenu_Commands\"><menu id=\"sub\"><menuitem "
         "id=\"QMMenu_Commands_GetMoreCommands\"/></menu></menu></menubar>",
         "sub,separator,QMMenu_Commands_Misc", true},
        // neither Commands nor Help
        {"<menubar id=\"b\"><menu id=\"QMMenu_File\"/></menubar>", "", false},
    };
    for (const auto& c : cases) {
        CDorvMenusXmlFile doc;
        load(doc, c.in);
        CDorvMasterConfigChanges master;
        CDorvExtensionMenu* misc = master.CreateFallbackMenu(&doc);
        EXPECT_EQ(misc != nullptr, c.made) << c.in;
        CDorvExtensionMenu* menu = doc.FindMenu(u"QMMenu_Commands");
        // When nothing can be made, the document must not be left with a half-made Commands menu,
        // and there is no shape to compare.
        if (!c.made) {
            EXPECT_EQ(menu, nullptr);
            continue;
        }
        ASSERT_NE(menu, nullptr);
        std::string shape;
        for (const CDorvXmlObject* child : menu->Children()) {
            std::u16string id;
            if (auto* element = dynamic_cast<const CDorvExtensionMenuBase*>(child))
                id = element->GetId();
            // Reuses the same string for the element name, so an element without id still leaves a
            // trace in the shape.
            if (id.empty())
                child->GetName(id);
            shape += (shape.empty() ? "" : ",") + U8(id);
        }
        EXPECT_EQ(shape, c.shapeOfCommands) << c.in;
        EXPECT_EQ(U8(misc->GetMenuName()), more);
    }
    // Commands made before Help, in the bar that holds Help.
    CDorvMenusXmlFile doc;
    load(doc, cases[0].in);
    CDorvMasterConfigChanges().CreateFallbackMenu(&doc);
    CDorvExtensionMenuBar* bar = doc.FindMenuBar(u"b");
    // File, the new Commands and Help, in that order: Commands went in at index 1 and pushed Help
    // to 2.
    ASSERT_EQ(bar->GetChildCount(), 3u);
    EXPECT_EQ(static_cast<CDorvExtensionMenu*>(bar->Children()[1])->GetId(), u"QMMenu_Commands");
    EXPECT_EQ(U8(static_cast<CDorvExtensionMenu*>(bar->Children()[1])->GetMenuName()), commands);
    EXPECT_EQ(static_cast<CDorvExtensionMenu*>(bar->Children()[2])->GetId(), u"QMMenu_Help");
}

CDorvExtensionShortcut* Key(const char16_t* id, const char16_t* key, const char16_t* name = u"") {
    auto* shortcut = new CDorvExtensionShortcut;
    // Null leaves the id unset. Such a shortcut is matched with one in the document that has no id
    // either.
    if (id != nullptr)
        shortcut->SetProperty(u"id", id);
    shortcut->SetProperty(u"key", key);
    if (*name != u'\0')
        shortcut->SetProperty(u"name", name);
    return shortcut;
}

// The caller hands the result to an insert, which takes it over as a child.
CDorvExtensionShortcutList* List(const char16_t* id, const char16_t* platform) {
    auto* list = new CDorvExtensionShortcutList;
    list->SetProperty(u"id", id);
    list->SetProperty(u"platform", platform);
    return list;
}

// The document's shortcut lists: "list[key,key]" in order.
std::string Lists(const CDorvMenusXmlFile& doc) {
    // Gives for example "main(win)[A,B]": the id, the platform in parentheses, then the keys of
    // the shortcuts. Comments are marked with #, and other children are left out.
    std::string out;
    for (const CDorvXmlObject* child : doc.Children()) {
        auto* list = dynamic_cast<const CDorvExtensionShortcutList*>(child);
        if (list == nullptr)
            continue;
        out += (out.empty() ? "" : " ") + U8(list->GetId()) + "(" + U8(list->Property(u"platform")) + ")[";
        std::string keys;
        for (const CDorvXmlObject* inner : list->Children()) {
            if (auto* shortcut = dynamic_cast<const CDorvExtensionShortcut*>(inner))
                keys += (keys.empty() ? "" : ",") + U8(shortcut->Property(u"key"));
            else if (auto* comment = dynamic_cast<const CDorvXmlComment*>(inner))
                keys += (keys.empty() ? "#" : ",#") + U8(comment->GetCommentText());
        }
        out += keys + "]";
    }
    return out;
}

// The menus document as ids: "bar[menu[item,sep(ref|ref),#comment]]".
std::string MenuShape(const CDorvXmlObject& parent) {
    std::string out;
    for (const CDorvXmlObject* child : parent.Children()) {
        std::string piece;
        // The separator is asked for before the common base, so it is shown with its references
        // and not by a mere id.
        if (auto* separator = dynamic_cast<const CDorvExtensionMenuSeparator*>(child)) {
            std::string refs;
            for (const auto& reference : separator->References())
                refs += (refs.empty() ? "" : "|") + U8(reference);
            piece = "sep(" + refs + ")";
        } else if (auto* base = dynamic_cast<const CDorvExtensionMenuBase*>(child)) {
            piece = U8(base->GetId());
            // A name follows the id in apostrophes, as in sub'Old', and is left out when empty.
            if (!base->GetMenuName().empty())
                piece += "'" + U8(base->GetMenuName()) + "'";
        } else if (auto* comment = dynamic_cast<const CDorvXmlComment*>(child)) {
            piece = "#" + U8(comment->GetCommentText());
        } else {
            continue;
        }
        // Bars pass this cast as well, as main[...] in the shapes shows. An element without
        // children gets no brackets, such as newbar.
        if (dynamic_cast<const CDorvExtensionMenu*>(child) != nullptr && child->GetChildCount() > 0)
            piece += "[" + MenuShape(*child) + "]";
        out += (out.empty() ? "" : ",") + piece;
    }
    return out;
}

template <class T>
T* Named(const char16_t* id, const char16_t* name = u"") {
    // Works for a type that has SetId and SetMenuName. For a separator, the id becomes its
    // reference once it is inserted: s1 appears as sep(s1).
    auto* element = new T;
    element->SetId(id);
    if (*name != u'\0')
        element->SetMenuName(name);
    return element;
}

// The common start for the menu changes. The host's separator after QMMenu_Edit_Copy is what
// inserted separators meet, and the menu sub is the one that gets updated.
const char* kMenus =
    "<menubar id=\"main\"><menu id=\"QMMenu_Edit\"><menuitem id=\"QMMenu_Edit_Copy\"/><separator/>"
    "<menuitem id=\"paste\"/><menu id=\"sub\" name=\"Old\"/></menu>"
    "<menu id=\"QMMenu_Help\"/></menubar>";

TEST_F(MenusFile, MenuInserts) {
    // Position 1 puts the new elements before the anchor, 2 after it, 4 at the end of the menu it
    // names. Code 0 is success, 6 means that the fallback submenu was used, 10 that the elements
    // could not go there.
    const struct {
        const char* what;
        int32_t position;
        const char16_t* anchor;
        bool skipSeparator;
        int32_t code;
        const char* shape;
    } cases[] = {
        {"no anchor: bars at the end, menus ignored", 0, u"", false, 0,
         "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(),paste,sub'Old'],QMMenu_Help],newbar"},
        // the new separator meets the host's: tidying merges them into one holding both
        {"after an item", 2, u"QMMenu_Edit_Copy", false, 0,
         "main[QMMenu_Edit[QMMenu_Edit_Copy,m1'Mine',i1,sep(s1|standard),paste,sub'Old'],QMMenu_Help]"},
        {"after an item, skipping its separator", 2, u"QMMenu_Edit_Copy", true, 0,
         "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(),m1'Mine',i1,sep(s1),paste,sub'Old'],QMMenu_Help]"},
        {"an old id through its successor", 1, u"QMMenu_Edit_CopyHTML", false, 0,
         "main[QMMenu_Edit[m1'Mine',i1,sep(s1),QMMenu_Edit_Copy,sep(),paste,sub'Old'],QMMenu_Help]"},
        {"into a menu", 4, u"qmmenu_edit", false, 0,
         "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(),paste,sub'Old',m1'Mine',i1],QMMenu_Help]"},
        {"an unknown anchor: the fallback submenu", 2, u"nowhere", false, 6,
         "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(),paste,sub'Old'],QMMenu_Commands'Commands'[sep(),"
         "QMMenu_Commands_Misc'More Commands'[m1'Mine',i1]],QMMenu_Help]"},
        {"into an item", 4, u"paste", false, 10, "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(),paste,sub'Old'],QMMenu_Help]"},
    };
    for (const auto& c : cases) {
        CDorvMenusXmlFile doc;
        load(doc, kMenus);
        CDorvMenuChangeInsert insert;
        insert.SetPosition(c.position, c.anchor);
        // Moves the insertion point past the separator that follows the anchor. The host's sep()
        // then stays before m1, and s1 stands alone before paste.
        if (c.skipSeparator)
            insert.SetProperty(u"skipSeparator", u"true");
        // The bar goes into the document only when there is no anchor; with one, the menu, the
        // item and the separator go in and the bar does not. Where s1 would end a menu, as in
        // "into a menu", tidying removes it again.
        insert.AddChild(Named<CDorvExtensionMenuBar>(u"newbar"));
        insert.AddChild(Named<CDorvExtensionMenu>(u"m1", u"Mine"));
        insert.AddChild(Named<CDorvExtensionMenuItem>(u"i1"));
        insert.AddChild(Named<CDorvExtensionMenuSeparator>(u"s1"));
        // Names the fallback menu that the unknown anchor needs. Inserts whose anchor exists are
        // applied with null further down.
        CDorvMasterConfigChanges master;
        EXPECT_EQ(insert.Apply(&master, &doc, 0), c.code) << c.what;
        EXPECT_EQ(MenuShape(doc), c.shape) << c.what;
        // Reverting takes everything out again (the fallback menus stay).
        EXPECT_EQ(insert.Revert(&master, &doc, 0), 0);
        // Looks for the inserted ids and does not compare with the start, because the fallback
        // menus made for an unknown anchor remain in the document.
        EXPECT_EQ(MenuShape(doc).find("m1"), std::string::npos) << c.what;
        EXPECT_EQ(MenuShape(doc).find("s1"), std::string::npos) << c.what;
    }

    // An existing direct child menu of the anchor is updated, not added twice.
    CDorvMenusXmlFile doc;
    load(doc, kMenus);
    CDorvMenuChangeInsert update;
    update.SetPosition(4, u"QMMenu_Edit");
    // The id differs from the document's sub in case only, so it is taken as the same menu.
    auto* sub = Named<CDorvExtensionMenu>(u"SUB", u"New");
    sub->SetResId(u"r1");
    sub->SetLocalizedName(u"Neu");
    update.AddChild(sub);
    EXPECT_EQ(update.Apply(nullptr, &doc, 0), 0);
    // The id takes the new spelling, and the localized name is shown and not the plain one.
    EXPECT_EQ(MenuShape(doc), "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(),paste,SUB'Neu'],QMMenu_Help]");
    EXPECT_EQ(doc.FindMenu(u"sub")->GetResId(), u"");

    CDorvGenericXmlFile generic;
    // A document of another class is refused when applying, but reverting on it counts as done.
    EXPECT_EQ(update.Apply(nullptr, &generic, 0), 10);
    EXPECT_EQ(update.Revert(nullptr, &generic, 0), 0);
}

// Two inserts share one menu here: the first makes it, the second puts an item into it. This shows
// when a revert may take the menu away and when it has to leave it.
TEST_F(MenusFile, MenuRevertsAndRemoves) {
    CDorvMenusXmlFile doc;
    load(doc, kMenus);
    CDorvMenuChangeInsert first, second;
    for (auto* insert : {&first, &second}) {
        insert->SetPosition(2, u"QMMenu_Edit_Copy");
        insert->AddChild(Named<CDorvExtensionMenuSeparator>(insert == &first ? u"a" : u"b"));
    }
    first.AddChild(Named<CDorvExtensionMenu>(u"shared"));
    // Replaces the position set in the loop. The anchor exists only after the first insert, so
    // first has to be applied before second.
    second.SetPosition(4, u"shared");
    second.AddChild(Named<CDorvExtensionMenuItem>(u"other"));
    EXPECT_EQ(first.Apply(nullptr, &doc, 0), 0);
    EXPECT_EQ(second.Apply(nullptr, &doc, 0), 0);
    // The menu shared stands between sep(a) and the host's sep(), so they are not merged. The
    // separator b is gone: it would have led the menu shared.
    EXPECT_EQ(MenuShape(doc), "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(a),shared[other],sep(),paste,sub'Old'],QMMenu_Help]");
    // The menu holds another extension's item: it stays; the extension's separator goes.
    EXPECT_EQ(first.Revert(nullptr, &doc, 0), 0);
    EXPECT_EQ(MenuShape(doc), "main[QMMenu_Edit[QMMenu_Edit_Copy,shared[other],sep(),paste,sub'Old'],QMMenu_Help]");
    // The last item goes, and its menu with it.
    EXPECT_EQ(second.Revert(nullptr, &doc, 0), 0);
    EXPECT_EQ(MenuShape(doc), "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(),paste,sub'Old'],QMMenu_Help]");

    // An unknown id is no error and changes nothing. Without QMMenu_Edit_Copy the host's separator
    // would lead the menu, so tidying removes it as well. Removing the bar main leaves an empty
    // document.
    const struct {
        const char16_t* id;
        const char* shape;
    } removes[] = {
        {u"nothing", "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(),paste,sub'Old'],QMMenu_Help]"},
        {u"QMMenu_Edit_Copy", "main[QMMenu_Edit[paste,sub'Old'],QMMenu_Help]"},
        {u"SUB", "main[QMMenu_Edit[QMMenu_Edit_Copy,sep(),paste],QMMenu_Help]"},
        {u"main", ""},
    };
    for (const auto& r : removes) {
        // Each row loads the menus again, since a removal changes the document for good.
        CDorvMenusXmlFile fresh;
        load(fresh, kMenus);
        CDorvMenuChangeRemove remove;
        remove.SetProperty(u"id", r.id);
        EXPECT_EQ(remove.Apply(nullptr, &fresh, 0), 0);
        EXPECT_EQ(MenuShape(fresh), r.shape) << U8(r.id);
        EXPECT_EQ(remove.Revert(nullptr, &fresh, 0), 0);
    }
}

// Several owners can share one visible separator. It has to stay as long as one of them, or the
// host, still claims it.
TEST_F(MenusFile, SharedSeparatorsAreKeptByReference) {
    CDorvMenusXmlFile doc;
    load(doc, "<menubar id=\"b\"><menu id=\"m\"><menuitem id=\"x\"/><separator/><menuitem id=\"y\"/></menu></menubar>");
    CDorvMenuChangeInsert one, two;
    one.SetPosition(2, u"x");
    one.AddChild(Named<CDorvExtensionMenuSeparator>(u"e1"));
    two.SetPosition(2, u"x");
    two.AddChild(Named<CDorvExtensionMenuSeparator>(u"e2"));
    EXPECT_EQ(one.Apply(nullptr, &doc, 0), 0);
    EXPECT_EQ(two.Apply(nullptr, &doc, 0), 0);
    // The first insert turned sep() into sep(e1|standard). The second puts e2 right after x,
    // before that separator, so merging places e2 in front.
    EXPECT_EQ(MenuShape(doc), "b[m[x,sep(e2|e1|standard),y]]");
    EXPECT_EQ(one.Revert(nullptr, &doc, 0), 0);
    EXPECT_EQ(MenuShape(doc), "b[m[x,sep(e2|standard),y]]");
    // Only "standard" is left after this, and it is dropped too, which brings back the form the
    // file had at the start.
    EXPECT_EQ(two.Revert(nullptr, &doc, 0), 0);
    EXPECT_EQ(MenuShape(doc), "b[m[x,sep(),y]]") << "the host's separator stands, with no references";
}

TEST_F(MenusFile, ShortcutChanges) {
    // One shortcut has an id and the other has none, so both ways of matching can be tried.
    const std::string host = "<shortcutlist id=\"main\" platform=\"win\"><shortcut id=\"s1\" key=\"A\" name=\"old\"/>"
                             "<shortcut key=\"B\"/></shortcutlist>";
    {
        CDorvMenusXmlFile doc;
        load(doc, host);
        CDorvShortcutChangeInsert missing;
        missing.SetProperty(u"list_Id", u"nolist");
        missing.AddChild(Key(u"x", u"X"));
        // With no list of that id the insert gives code 4 and adds nothing. The list is not
        // created on the way.
        EXPECT_EQ(missing.Apply(nullptr, &doc, 0), 4);
        EXPECT_EQ(Lists(doc), "main(win)[A,B]");

        CDorvShortcutChangeInsert keys;
        keys.SetProperty(u"list_Id", u"MAIN");
        // Matches s1 without regard to case and replaces its key A by C.
        keys.AddChild(Key(u"S1", u"C"));
        keys.AddChild(Key(nullptr, u"D"));
        keys.AddChild(Key(u"n1", u"E"));
        keys.AddChild(new CDorvXmlComment(u"mine"));
        // A plain element whose name merely resembles a shortcut's. It is passed over, and the
        // insert still reports success.
        auto* wrongName = new CDorvXmlObject(u"Shortcut");
        wrongName->SetAttribute(u"id", u"w");
        keys.AddChild(wrongName);
        EXPECT_EQ(keys.Apply(nullptr, &doc, 0), 0);
        EXPECT_EQ(Lists(doc), "main(win)[C,D,E,#mine]") << "s1 updated, the one without id matched B";
        CDorvExtensionShortcutList* list = nullptr;
        // The host's name "old" is gone because the new shortcut has none.
        EXPECT_EQ(doc.FindShortcut(u"s1", list)->Property(u"name"), u"") << "all fields, empty ones included";

        CDorvGenericXmlFile other;
        EXPECT_EQ(keys.Apply(nullptr, &other, 0), 10);

        // Reverting removes the shortcuts and comments; the list goes once it is empty.
        EXPECT_EQ(keys.Revert(nullptr, &doc, 0), 0);
        EXPECT_EQ(Lists(doc), "");
    }
    {
        CDorvMenusXmlFile doc;
        load(doc, host);
        // No list id is set, so the children are lists themselves and not shortcuts for an
        // existing one.
        CDorvShortcutChangeInsert lists;
        lists.AddChild(List(u"first", u"mac"));
        lists.AddChild(List(u"second", u"mac"));
        lists.AddChild(List(u"main", u""));
        EXPECT_EQ(lists.Apply(nullptr, &doc, 0), 0);
        // The children are taken from the last to the first: main is found and updated, then
        // second and first are appended. The host's keys A and B stay in main, and its platform
        // becomes empty.
        EXPECT_EQ(Lists(doc), "main()[A,B] second(mac)[] first(mac)[]")
            << "new lists appended last to first; an existing one takes platform and app only";
        lists.Revert(nullptr, &doc, 0);
        EXPECT_EQ(Lists(doc), "") << "its lists go again, the host's one included";
    }
    {
        CDorvMenusXmlFile doc;
        // Gives a list the same id as a shortcut in main, to show which of them a removal takes
        // first.
        load(doc, host + "<shortcutlist id=\"s1\"><shortcut id=\"z\" key=\"Z\"/></shortcutlist>");
        CDorvShortcutChangeRemove remove;
        remove.SetProperty(u"id", u"s1");
        EXPECT_EQ(remove.Apply(nullptr, &doc, 0), 0);
        EXPECT_EQ(Lists(doc), "main(win)[A,B]") << "a list of that id goes, the shortcut stays";
        // The list of that id is gone, so the same removal now reaches the shortcut with key A.
        EXPECT_EQ(remove.Apply(nullptr, &doc, 0), 0);
        EXPECT_EQ(Lists(doc), "main(win)[B]");
        // An empty id matches the shortcut that has none, here the one with key B.
        remove.SetProperty(u"id", u"");
        EXPECT_EQ(remove.Apply(nullptr, &doc, 0), 0);
        EXPECT_EQ(Lists(doc), "main(win)[]") << "the list stays when emptied";
    }
}

}  // namespace
