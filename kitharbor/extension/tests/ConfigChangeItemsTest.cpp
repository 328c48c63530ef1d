// What every configuration-change item shares: the language rule, the base FinishApply, the
// insert and remove by id on a plain host document, the order of positioned inserts, and the
// refusal of the kinds whose host side is not there.
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/extension/DorvTextConfigFile.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/extension/tests/TestProduct.h"

#include <functional>
#include <memory>

namespace {

using extension_test::U8;
namespace cc = config_change;

// The level goes straight to Write as its nesting depth; the calls here leave it at 0. The strings
// the tests compare with end in "\r\n", because Write closes an element with its own line end.
std::string Text(const CDorvXmlObject& element, int level = 0) {
    std::u16string out;
    element.Write(level, out);
    return U8(out);
}

// A null id or label leaves the attribute out altogether, which is how the tests build elements
// without an id. The caller gets a bare pointer: it either hands it to AddChild and does not
// delete it, or keeps it in a unique_ptr.
CDorvXmlObject* Element(const char16_t* name, const char16_t* id, const char16_t* label = nullptr) {
    auto* element = new CDorvXmlObject(name);
    if (id != nullptr)
        element->SetAttribute(u"id", id);
    if (label != nullptr)
        element->SetAttribute(u"label", label);
    return element;
}

// A child without id adds an empty entry, so "host,," stands for three children of which the last
// two have no id. The comma is written only when there is text before it, so children without id
// at the very front do not show.
std::string Ids(const CDorvXmlObject& parent) {
    std::string out;
    for (const CDorvXmlObject* child : parent.Children())
        out += (out.empty() ? "" : ",") + U8(cc::IdOf(*child));
    return out;
}

// A test item that inserts its children into the document's "toolbarset" by id, and removes
// them again on Revert: the shape of the XML kinds.
class ToolbarLikeInsert : public CDorvConfigChange {
public:
    ToolbarLikeInsert() : CDorvConfigChange(u"test-insert") {}
    // The copy is made with the derived type's own copy constructor, so a clone keeps the Apply
    // and Revert below.
    CDorvXmlObject* Clone() const override { return new ToolbarLikeInsert(*this); }
    // A missing document and a document without "toolbarset" give the same code, and both are
    // found before anything is changed. The changes list and the number are not used here, so the
    // tests pass nullptr and 0.
    int32_t Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override {
        CDorvXmlObject* set = document ? document->FindElement(u"toolbarset") : nullptr;
        if (set == nullptr)
            return cc::kNoToolbar;
        for (const CDorvXmlObject* child : Children())
            cc::InsertOrReplaceById(*set, *child);
        return cc::kDone;
    }
    // The result of RemoveChildById is dropped on purpose of the outcome: a toolbar that is
    // already gone still ends in kDone. A child without id gives an empty id, which matches
    // nothing, so whatever Apply added for it stays in the document.
    int32_t Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override {
        CDorvXmlObject* set = document ? document->FindElement(u"toolbarset") : nullptr;
        if (set == nullptr)
            return cc::kNoToolbar;
        for (const CDorvXmlObject* child : Children())
            cc::RemoveChildById(*set, u"toolbar", cc::IdOf(*child));
        return cc::kDone;
    }
};

TEST(ConfigChangeItems, LanguageAttributeAndMatching) {
    ToolbarLikeInsert item;
    EXPECT_EQ(Text(item), "<test-insert />\r\n") << "no language: no xml:lang";
    for (const char16_t* language : {u"", u"de_DE", u"fr_FR"})
        EXPECT_TRUE(item.MatchesLanguage(language)) << "an item without language matches every language";
    // The id is set before the language and the property, yet it comes out after both. The
    // expected text below therefore pins the writing order, not the order of the calls.
    item.SetAttribute(u"id", u"x");
    item.SetLanguage(u"de_de");
    item.SetProperty(u"toolbar", u"a&'>b");
    EXPECT_EQ(Text(item), "<test-insert toolbar=\"a&'>b\" xml:lang=\"de_de\" id=\"x\" />\r\n")
        << "xml:lang last among the item's own attributes, values raw";
    // The item holds "de_de" and is asked for "de_DE", so the comparison must ignore case.
    EXPECT_TRUE(item.MatchesLanguage(u"de_DE"));
    EXPECT_FALSE(item.MatchesLanguage(u"fr_FR"));
    EXPECT_TRUE(item.MatchesLanguage(u"")) << "an empty language matches every item";
}

TEST(ConfigChangeItems, ApplyTwiceLeavesOneCopyAndRevertRemovesIt) {
    CDorvGenericXmlFile document;
    // The tests keep this pointer after AddChild and look at the document through it, so Apply has
    // to change this very element and not put a new one in its place.
    auto* set = Element(u"toolbarset", nullptr);
    set->AddChild(Element(u"toolbar", u"host"));
    // Name and id differ in case from the item's own "toolbar" and "mine". The entry is still the
    // one replaced, so case must not count in the match.
    set->AddChild(Element(u"Toolbar", u"MINE", u"old"));
    document.AddChild(set);

    ToolbarLikeInsert item;
    item.AddChild(Element(u"toolbar", u"mine", u"new"));
    item.AddChild(Element(u"toolbar", u"second"));
    item.AddChild(Element(u"toolbar", nullptr));  // no id: always added
    const std::string before = Text(item);

    EXPECT_EQ(item.Apply(nullptr, &document, 0), cc::kDone);
    // The second Apply finds "mine" and "second" by id and replaces them. The child without id
    // cannot be found again, so it is added once per call: two named entries and two unnamed ones
    // after "host".
    EXPECT_EQ(item.Apply(nullptr, &document, 0), cc::kDone);
    EXPECT_EQ(Ids(*set), "host,mine,second,,");
    std::u16string label;
    set->Children()[1]->GetAttribute(u"label", label);
    EXPECT_EQ(label, u"new") << "replaced in place, not moved";
    EXPECT_EQ(Text(item), before) << "Apply never changes the item";
    EXPECT_NE(set->Children()[2], item.Children()[1]) << "the document holds copies";

    // Only the entries with an id go. The two unnamed copies, one from each Apply, remain and show
    // as the two commas after "host".
    EXPECT_EQ(item.Revert(nullptr, &document, 0), cc::kDone);
    EXPECT_EQ(Ids(*set), "host,,");

    CDorvGenericXmlFile bare;
    EXPECT_EQ(item.Apply(nullptr, &bare, 0), cc::kNoToolbar) << "no parent element: the kind's code";
    EXPECT_EQ(bare.GetChildCount(), 0u);
    EXPECT_EQ(item.Apply(nullptr, nullptr, 0), cc::kNoToolbar);
    // The code 7 comes back with both pointers null, so the base version must not touch the
    // product or the step list.
    EXPECT_EQ(item.FinishApply(7, nullptr, nullptr), 7) << "the base answers the code it is given";
}

TEST(ConfigChangeItems, FindingById) {
    CDorvXmlObject root(u"r");
    auto* inner = Element(u"category", u"c");
    inner->AddChild(Element(u"button", u"B1"));
    // The comment's text equals the id searched for. It is there to show that a lookup goes by the
    // id attribute of an element and does not stop at other nodes.
    inner->AddChild(new CDorvXmlComment(u"b1"));
    root.AddChild(Element(u"button", nullptr));
    root.AddChild(inner);
    CDorvXmlObject* holder = nullptr;
    // The button sits two levels below the root, so this search goes down through the tree. The
    // last argument receives the direct parent of the match, here the category, which a caller
    // needs in order to insert beside the match.
    EXPECT_EQ(cc::FindElementById(root, u"BUTTON", u"b1", &holder), inner->Children()[0]);
    EXPECT_EQ(holder, inner);
    // The root does have a button without id. If an empty id matched it, an item whose id was
    // never set would pick an unrelated element.
    EXPECT_EQ(cc::FindElementById(root, u"button", u""), nullptr) << "an element without id matches nothing";
    EXPECT_EQ(cc::FindChildById(root, u"", u"C"), inner) << "any name";
    EXPECT_FALSE(cc::RemoveChildById(root, u"category", u"missing"));
    EXPECT_TRUE(cc::RemoveChildById(root, u"Category", u"c"));
    // What is left is the button without id. The nested button and the comment went together with
    // their category.
    EXPECT_EQ(root.GetChildCount(), 1u);
}

// The four positions are: 1 before the target, 2 after it, 3 in front of the target's children, 4
// behind them. With 1 and 2 the holder's list grows, with 3 and 4 the target's. In each case the
// run must read a,b,c; inserting one element after another at a fixed place after the target would
// give c,b,a.
TEST(ConfigChangeItems, PositionedRunsKeepTheirOrder) {
    const struct {
        int32_t position;
        const char* parent;  // ids of the holder's children
        const char* target;  // ids of the target's children
    } cases[] = {
        {1, "x,a,b,c,T,y", "t1,t2"},
        {2, "x,T,a,b,c,y", "t1,t2"},
        {3, "x,T,y", "a,b,c,t1,t2"},
        {4, "x,T,y", "t1,t2,a,b,c"},
    };
    for (const auto& c : cases) {
        CDorvXmlObject holder(u"set");
        holder.AddChild(Element(u"e", u"x"));
        CDorvXmlObject* target = Element(u"e", u"T");
        target->AddChild(Element(u"e", u"t1"));
        target->AddChild(Element(u"e", u"t2"));
        holder.AddChild(target);
        holder.AddChild(Element(u"e", u"y"));
        // The third element is held in d because c already names the loop's case, but its id is
        // "c". The unique_ptrs go on owning the three elements and free them at the end of the
        // pass, so what InsertRun puts in the tree has to be copies.
        std::unique_ptr<CDorvXmlObject> a(Element(u"e", u"a")), b(Element(u"e", u"b")), d(Element(u"e", u"c"));
        EXPECT_TRUE(cc::InsertRun({a.get(), b.get(), d.get()}, c.position, *target, &holder));
        EXPECT_EQ(Ids(holder), c.parent) << c.position;
        EXPECT_EQ(Ids(*target), c.target) << c.position;
    }
    CDorvXmlObject stranger(u"s"), target(u"t");
    std::unique_ptr<CDorvXmlObject> a(Element(u"e", u"a"));
    // Position 1 needs the target's place among the holder's children. When the target is not
    // there, the call answers false and, as the next check shows, leaves the holder as it was.
    EXPECT_FALSE(cc::InsertRun({a.get()}, 1, target, &stranger)) << "the target is not a child of the holder";
    EXPECT_EQ(stranger.GetChildCount(), 0u);
}

// A document holding `list` with entries of the given ids (a ":x" suffix sets attribute x).
std::unique_ptr<CDorvGenericXmlFile> ListDocument(const char16_t* list, const char16_t* entry,
                                                  std::initializer_list<const char16_t*> ids) {
    // The tree is document, root, list, entries, so the list is not the top element and has to be
    // looked up by name. AddChild is called from the inside out, and the returned document holds
    // the whole tree.
    auto document = std::make_unique<CDorvGenericXmlFile>();
    auto* root = new CDorvXmlObject(u"root");
    auto* holder = new CDorvXmlObject(list);
    for (const char16_t* id : ids) {
        std::u16string text = id;
        // The text after the colon becomes the value of the attribute v: "a:1" gives id "a" and v
        // "1". Without a colon find answers npos, so substr(0, npos) takes the whole text as the
        // id and v is not set.
        const size_t colon = text.find(u':');
        auto* element = new CDorvXmlObject(entry);
        element->SetAttribute(u"id", text.substr(0, colon));
        if (colon != std::u16string::npos)
            element->SetAttribute(u"v", text.substr(colon + 1));
        holder->AddChild(element);
    }
    root->AddChild(holder);
    document->AddChild(root);
    return document;
}

// The entries of the list as id or id:v.
std::string Entries(CDorvXmlFile& document, const char16_t* list) {
    // The list must be in the document, because the result of FindElement is used without a check.
    // An entry shows as "x:2" when it has the attribute v and as "y" when it has not, which is how
    // a test tells two entries with the same id apart.
    std::string out;
    for (const CDorvXmlObject* child : document.FindElement(list)->Children()) {
        std::u16string v;
        out += (out.empty() ? "" : ",") + U8(cc::IdOf(*child));
        if (child->GetAttribute(u"v", v))
            out += ":" + U8(v);
    }
    return out;
}

TEST(ConfigChangeItems, ListsKeyedById) {
    // tag libraries: replaced in place, appended, entries without id always appended
    auto tags = ListDocument(u"taglibraries", u"taglibrary", {u"a:1", u"b:1"});
    // Of the three children, "A" matches the existing "a" and takes its place, "c" is new and goes
    // to the end, and "other" is passed over because its name is not that of a tag library. The
    // names are compared without case, so "TagLibrary" counts.
    CDorvTagLibraryChangeInsert insert;
    insert.AddChild(Element(u"taglibrary", u"A", u"x"));
    insert.AddChild(Element(u"other", u"z"));
    insert.AddChild(Element(u"TagLibrary", u"c"));
    insert.Children()[0]->SetAttribute(u"v", u"2");
    EXPECT_EQ(insert.Apply(nullptr, tags.get(), 0), 0);
    EXPECT_EQ(Entries(*tags, u"taglibraries"), "A:2,b:1,c") << "in place, new attributes; new ids at the end";

    // reverting takes out the first entry still there
    EXPECT_EQ(insert.Revert(nullptr, tags.get(), 0), 0);
    EXPECT_EQ(Entries(*tags, u"taglibraries"), "b:1,c");
    EXPECT_EQ(insert.Revert(nullptr, tags.get(), 0), 0);
    EXPECT_EQ(Entries(*tags, u"taglibraries"), "b:1");

    // A child of another name counts as no entry at all, so the item answers its own code and
    // leaves the list alone.
    CDorvTagLibraryChangeInsert noEntry;
    noEntry.AddChild(Element(u"documenttype", u"d"));
    EXPECT_EQ(noEntry.Apply(nullptr, tags.get(), 0), cc::kNoTagLibrary);
    EXPECT_EQ(Entries(*tags, u"taglibraries"), "b:1");

    // document types: removes only the first entry with the id; a missing id is 29
    auto types = ListDocument(u"documenttypes", u"documenttype", {u"x:1", u"x:2", u"y"});
    CDorvDocumentTypeChangeRemove remove;
    // The id is given as "X" while the list holds "x:1" and "x:2". The match ignores case and
    // stops at the first hit, so "x:2" survives.
    remove.SetProperty(u"id", u"X");
    EXPECT_EQ(remove.Apply(nullptr, types.get(), 0), 0);
    EXPECT_EQ(Entries(*types, u"documenttypes"), "x:2,y");
    remove.SetProperty(u"id", u"none");
    EXPECT_EQ(remove.Apply(nullptr, types.get(), 0), cc::kNoDocumentType);
    EXPECT_EQ(remove.Revert(nullptr, types.get(), 0), 0) << "a removed entry is not put back";
    // An item with nothing to insert and an item with no document end in the same code, so a
    // caller cannot tell the two apart by the code alone.
    CDorvDocumentTypeChangeInsert noType;
    EXPECT_EQ(noType.Apply(nullptr, types.get(), 0), cc::kNoDocumentType);
    EXPECT_EQ(noType.Apply(nullptr, nullptr, 0), cc::kNoDocumentType);

    // an entry without id is appended each time
    CDorvDocumentTypeChangeInsert anonymous;
    anonymous.AddChild(Element(u"documenttype", nullptr));
    anonymous.Apply(nullptr, types.get(), 0);
    anonymous.Apply(nullptr, types.get(), 0);
    EXPECT_EQ(Entries(*types, u"documenttypes"), "x:2,y,,");

    // entries deeper than the list's children are never found
    auto deep = ListDocument(u"documenttypes", u"group", {u"g"});
    // The new entry has the right name and id but is a child of the group, one level below the
    // list's own children.
    deep.get()->FindElement(u"group")->AddChild(Element(u"documenttype", u"inner"));
    remove.SetProperty(u"id", u"inner");
    EXPECT_EQ(remove.Apply(nullptr, deep.get(), 0), cc::kNoDocumentType);

    // help books: 5 without a book; reverting leaves the books
    auto books = ListDocument(u"help-books", u"book-id", {u"h"});
    CDorvHelpBookChangeInsert book;
    // The list in the document already holds a book. The code comes from the item having no child
    // of its own, not from the state of the document.
    EXPECT_EQ(book.Apply(nullptr, books.get(), 0), cc::kNoHelpBook);
    book.AddChild(Element(u"book-id", u"n"));
    EXPECT_EQ(book.Apply(nullptr, books.get(), 0), 0);
    EXPECT_EQ(book.Revert(nullptr, books.get(), 0), 0);
    EXPECT_EQ(Entries(*books, u"help-books"), "h,n");
}

// Applies `item` (or reverts it) to `text` as a text configuration file; answers the code and
// the text after it.
std::pair<int32_t, std::string> OnText(CDorvConfigChange& item, const char* text, bool revert = false) {
    // The characters are widened one by one, so the texts of the cases must stay plain ASCII. The
    // file is never loaded or saved: the item works on the text set here, and the text it leaves
    // is returned beside the code, so a refusal can be checked for leaving the text unchanged.
    CDorvTextConfigFile file;
    file.SetText(std::u16string(text, text + std::char_traits<char>::length(text)));
    const int32_t code = revert ? item.Revert(nullptr, &file, 0) : item.Apply(nullptr, &file, 0);
    return {code, U8(file.GetText())};
}

TEST(ConfigChangeItems, FileExtensionLines) {
    // A line lists the extensions of a group, a colon and a description. The insert joins the
    // first group whose description begins with the item's: "Text" joins "A:Text Files" and not
    // the exact "B:Text" further down. The codes are 24 for an insert without extension, 25
    // without description and 26 for a remove without extension.
    const struct {
        bool insert;
        const char16_t* extension;
        const char16_t* description;
        const char* before;
        int32_t code;
        const char* after;
    } cases[] = {
        {true, u"ABC", u"Text Files", "TXT:Text Files\r\nHTM:HTML\r\n", 0, "TXT,ABC:Text Files\r\nHTM:HTML\r\n"},
        {true, u"ABC", u"My Files", "TXT:Text Files\r\nHTM:HTML\r\n", 0,
         "TXT:Text Files\r\nHTM:HTML\r\nABC:My Files\r\n"},
        // already in its group: moved to the end; its group's only extension: the line moves
        {true, u"abc", u"text files", "ABC,TXT:Text Files\r\n", 0, "TXT,abc:Text Files\r\n"},
        {true, u"ABC", u"Mine", "ABC:Mine\r\nTXT:Text\r\n", 0, "TXT:Text\r\nABC:Mine\r\n"},
        {true, u"ABC", u"Mine", "ABC:Other\r\n", 0, "ABC:Other\r\nABC:Mine\r\n"},
        // a final line end is added; the first colon followed by the description wins
        {true, u"X", u"Text", "A:Text Files\r\nB:Text", 0, "A,X:Text Files\r\nB:Text\r\n"},
        {true, u"X", u"", "A:Text\r\n", 25, "A:Text\r\n"},
        {true, u"", u"Text", "A:Text\r\n", 24, "A:Text\r\n"},
        {false, u"ABC", u"", "TXT,ABC,LOG:Text Files\r\n", 0, "TXT,LOG:Text Files\r\n"},
        {false, u"ABC", u"", "ABC,TXT:Text Files\r\n", 0, "TXT:Text Files\r\n"},
        {false, u"ABC", u"", "ABC:Mine\r\nTXT:Text\r\n", 0, "TXT:Text\r\n"},
        {false, u"ABC", u"", "XABC,TXT:Other\r\n", 0, "XABC,TXT:Other\r\n"},
        {false, u"ABC", u"", "ABC,A:One\r\nB,ABC:Two\r\n", 0, "A:One\r\nB:Two\r\n"},
        {false, u"ABC", u"two", "ABC,A:One\r\nB,ABC:Two\r\n", 0, "ABC,A:One\r\nB:Two\r\n"},
        {false, u"", u"", "A:One\r\n", 26, "A:One\r\n"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CDorvConfigChange> item;
        if (c.insert)
            item = std::make_unique<CDorvExtensionsChangeInsert>();
        else
            item = std::make_unique<CDorvExtensionsChangeRemove>();
        item->SetProperty(u"extension", c.extension);
        // An empty description has two meanings. An insert refuses it, while a remove then takes
        // the extension out of all groups: "ABC,A:One" and "B,ABC:Two" become "A:One" and "B:Two".
        // With "two" only the second line changes, so the description is matched without case.
        item->SetProperty(u"description", c.description);
        const auto [code, after] = OnText(*item, c.before);
        EXPECT_EQ(code, c.code) << c.before;
        EXPECT_EQ(after, c.after) << U8(c.extension) << " " << c.before;
    }
    CDorvExtensionsChangeInsert insert;
    insert.SetProperty(u"extension", u"ABC");
    insert.SetProperty(u"description", u"Text Files");
    // Reverting an insert works as a remove: the extension leaves its group, and the group's line
    // stays because TXT is still in it.
    EXPECT_EQ(OnText(insert, "TXT,ABC:Text Files\r\n", true).second, "TXT:Text Files\r\n");
    CDorvGenericXmlFile xml;
    // The item needs a text configuration file, and an XML document is refused with 27. The FTP
    // items answer 28 in the same situation and the source-format items 11.
    EXPECT_EQ(insert.Apply(nullptr, &xml, 0), 27);
}

TEST(ConfigChangeItems, FtpMapLines) {
    // An entry is the extension, a tab and the transfer mode, and the map is in alphabetical
    // order. PHP therefore lands between JPG and TXT. An extension already listed is replaced
    // where it stands, in the spelling of the item, so "JPG" becomes "jpg".
    const char* map = "HTM\tASCII\r\nJPG\tBINARY\r\nTXT\tASCII\r\n";
    const struct {
        const char16_t* extension;
        const char16_t* type;
        const char* before;
        const char* after;
    } inserts[] = {
        {u"PHP", u"ascii", map, "HTM\tASCII\r\nJPG\tBINARY\r\nPHP\tASCII\r\nTXT\tASCII\r\n"},
        // an empty text first gets its line end, and the new line goes before it
        {u"PHP", u"ascii", "", "PHP\tASCII\r\n\r\n"},
        {u"ABC", u"", "# modes\r\nHTM\tASCII", "ABC\tBINARY\r\n# modes\r\nHTM\tASCII\r\n"},
        {u"jpg", u"ascii", map, "HTM\tASCII\r\njpg\tASCII\r\nTXT\tASCII\r\n"},
    };
    for (const auto& c : inserts) {
        CDorvFTPExtensionMapChangeInsert insert;
        insert.SetProperty(u"extension", c.extension);
        // The type is left unset rather than set to an empty text, so the case for ABC shows the
        // default: its line is written with BINARY. A given type is written in capitals, as
        // "ascii" shows.
        if (*c.type != u'\0')
            insert.SetProperty(u"type", c.type);
        const auto [code, after] = OnText(insert, c.before);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(after, c.after) << c.before;
    }
    CDorvFTPExtensionMapChangeRemove remove;
    remove.SetProperty(u"extension", u"html");
    // The extension has to match as a whole and without case. "html" is also the tail of "DHTML",
    // and that line must stay.
    EXPECT_EQ(OnText(remove, "DHTML\tASCII\r\nHTML\tASCII\r\n").second, "DHTML\tASCII\r\n");
    remove.SetProperty(u"extension", u"");
    EXPECT_EQ(OnText(remove, map).first, 23);
    CDorvFTPExtensionMapChangeInsert empty;
    EXPECT_EQ(OnText(empty, map).first, 22);
    CDorvFTPExtensionMapChangeInsert php;
    php.SetProperty(u"extension", u"PHP");
    // Revert removes the line by its extension and puts no earlier line back.
    EXPECT_EQ(OnText(php, "PHP\tBINARY\r\nA\tASCII\r\n", true).second, "A\tASCII\r\n");
    CDorvGenericXmlFile xml;
    EXPECT_EQ(php.Apply(nullptr, &xml, 0), 28);
}

TEST(ConfigChangeItems, SourceFormatEntries) {
    // The text has a section for elements and one for attributes, each opened by its marker, and
    // an end marker. An item works only between the marker of its own section and the next marker.
    // Element entries stand one to a line here, while the two attribute entries share one.
    const char* file = "<?elements>\r\n<table indent>\r\n<tr igroup=\"1\">\r\n<?attributes>\r\n<href><id>\r\n<?end>\r\n";
    // Entries are kept in name order without case, so "td" goes between "table" and "tr", and "A"
    // before "b". An insert first drops an old entry of the same name: "TABLE" replaces "<Table
    // indent>" and none of the old settings are carried over. The codes here are 14 and 17 for a
    // missing name, 19 and 20 for a missing marker, and 21 for an entry whose tag does not end.
    const struct {
        const char* what;
        std::function<CDorvSourceFormatChange*()> make;
        bool revert;
        const char* before;
        int32_t code;
        const char* after;
    } cases[] = {
        {"between its neighbours",
         [] {
             auto* item = new CDorvSourceFormatChangeElementInsert;
             item->SetProperty(u"name", u"td");
             item->SetProperty(u"indent", u"true");
             item->SetProperty(u"indentGroup", u"2");
             return item;
         },
         false, file, 0,
         "<?elements>\r\n<table indent>\r\n<td indent igroup=\"2\">\r\n<tr igroup=\"1\">\r\n<?attributes>\r\n<href><id>\r\n<?end>\r\n"},
        {"before every entry, past a comment",
         [] {
             auto* item = new CDorvSourceFormatChangeElementInsert;
             item->SetProperty(u"name", u"A");
             item->SetProperty(u"break", u"1,0,0,1");
             item->SetProperty(u"noformat", u"true");
             return item;
         },
         false, "<?elements><!-- x -->\r\n<b>\r\n<?attributes><?end>", 0,
         "<?elements><A break=\"1,0,0,1\" noformat>\r\n<!-- x -->\r\n<b>\r\n<?attributes><?end>"},
        {"after every entry, and an old entry of any case replaced",
         [] {
             auto* item = new CDorvSourceFormatChangeElementInsert;
             item->SetProperty(u"name", u"TABLE");
             item->SetProperty(u"indentGroup", u"9");
             return item;
         },
         false, "<?elements>\r\n<Table indent>\r\n<?attributes>\r\n<?end>", 0,
         "<?elements>\r\n<TABLE>\r\n<?attributes>\r\n<?end>"},
        {"attribute entries share a line",
         [] {
             auto* item = new CDorvSourceFormatChangeAttributeInsert;
             item->SetProperty(u"name", u"class");
             item->SetProperty(u"samecase", u"true");
             return item;
         },
         false, file, 0,
         "<?elements>\r\n<table indent>\r\n<tr igroup=\"1\">\r\n<?attributes>\r\n<class samecase>\r\n<href><id>\r\n<?end>\r\n"},
        {"td leaves tdx alone, and its line end goes with it",
         [] {
             auto* item = new CDorvSourceFormatChangeElementRemove;
             item->SetProperty(u"name", u"TD");
             return item;
         },
         false, "<?elements>\r\n<tdx>\r\n<td>\r\n<?attributes><?end>", 0,
         "<?elements>\r\n<tdx>\r\n<?attributes><?end>"},
        {"an entry sharing its line keeps the line end",
         [] {
             auto* item = new CDorvSourceFormatChangeAttributeRemove;
             item->SetProperty(u"name", u"href");
             return item;
         },
         false, file, 0, "<?elements>\r\n<table indent>\r\n<tr igroup=\"1\">\r\n<?attributes>\r\n<id>\r\n<?end>\r\n"},
        {"reverting an insert removes its entry",
         [] {
             auto* item = new CDorvSourceFormatChangeElementInsert;
             item->SetProperty(u"name", u"tr");
             return item;
         },
         true, file, 0, "<?elements>\r\n<table indent>\r\n<?attributes>\r\n<href><id>\r\n<?end>\r\n"},
        {"no attributes marker: 19",
         [] {
             auto* item = new CDorvSourceFormatChangeElementInsert;
             item->SetProperty(u"name", u"td");
             return item;
         },
         false, "<?elements>\r\n<table>\r\n", 19, "<?elements>\r\n<table>\r\n"},
        {"no attributes marker: 20",
         [] {
             auto* item = new CDorvSourceFormatChangeAttributeRemove;
             item->SetProperty(u"name", u"td");
             return item;
         },
         false, "<?elements>\r\n<table>\r\n", 20, "<?elements>\r\n<table>\r\n"},
        {"element insert without name: 14", [] { return new CDorvSourceFormatChangeElementInsert; }, false, file, 14,
         file},
        {"attribute remove without name: 17", [] { return new CDorvSourceFormatChangeAttributeRemove; }, false, file,
         17, file},
        // an entry whose tag does not end before the next one: 21, and the next section's marker
        // stays
        {"an entry that does not end: 21",
         [] {
             auto* item = new CDorvSourceFormatChangeElementRemove;
             item->SetProperty(u"name", u"td");
             return item;
         },
         false, "<?elements><td x<?attributes><?end>", 21, "<?elements><td x<?attributes><?end>"},
        {"an insert stops at a tag that does not end",
         [] {
             auto* item = new CDorvSourceFormatChangeElementInsert;
             item->SetProperty(u"name", u"z");
             return item;
         },
         false, "<?elements><a>\r\n<b x<?attributes><?end>", 0, "<?elements><a>\r\n<z>\r\n<b x<?attributes><?end>"},
    };
    for (const auto& c : cases) {
        // A case holds a function and not an item, so the item is built in its own pass of the
        // loop and freed at the end of it. Properties set for one case cannot reach the next.
        std::unique_ptr<CDorvSourceFormatChange> item(c.make());
        const auto [code, after] = OnText(*item, c.before, c.revert);
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(after, c.after) << c.what;
    }
    CDorvSourceFormatChangeElementInsert insert;
    insert.SetProperty(u"name", u"td");
    CDorvGenericXmlFile xml;
    EXPECT_EQ(insert.Apply(nullptr, &xml, 0), 11);
}

class ItemReading : public extension_test::ExtensionMachine {};

// Both attributes name a place, and appendTo stands after insertBefore in the tag. The item ends
// up with position 4 and reference "b"; nothing of "a" is kept. Position 4 is the same number that
// InsertRun takes for the end of the target's children.
TEST_F(ItemReading, TheLastPositionAttributeWinsAndDomRequiredFalseIsKept) {
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti("<configuration-changes><menu-insert insertBefore=\"a\" appendTo=\"b\">"
                            "<menuitem id=\"i\" domRequired=\"false\" /></menu-insert>"
                            "</configuration-changes>")),
              0);
    auto* insert = dynamic_cast<CDorvMenuChangeInsert*>(ext.m_configChanges.at(0)->Children().at(0));
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->GetPosition(), 4);
    EXPECT_EQ(insert->GetReferenceId(), u"b");
    auto* item = dynamic_cast<CDorvExtensionMenuItem*>(insert->Children().at(0));
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->IsDomRequired());
    // The attribute must be written back although its value is false. If it were dropped on
    // writing, an explicit false could not be told from an attribute that was never given.
    EXPECT_EQ(Text(*item), "<menuitem id=\"i\" domRequired=\"false\" />\r\n");
}

}  // namespace

namespace {

// Insert-bar and toolbar documents read from text, shown as "name#id(label)[children]".
class BarItems : public extension_test::ExtensionMachine {
protected:
    // The text goes through a real file, so Load is part of what is tested. The same file is
    // overwritten by each call, which is fine because a document is read completely before the
    // next one is written. Tests call this once per case, since Apply changes the document.
    std::unique_ptr<CDorvGenericXmlFile> load(const std::string& text) {
        suite::test::writeFile(onC("host/bar.xml"), text);
        auto document = std::make_unique<CDorvGenericXmlFile>();
        EXPECT_EQ(document->Load(u"C:\\host\\bar.xml"), 0);
        return document;
    }
    // The element itself is not shown, only its children, each followed by its own children in
    // brackets. An id is left out when empty, but a label is shown as soon as the attribute
    // exists, so "()" would reveal an empty label that was written.
    static std::string Shape(const CDorvXmlObject& element) {
        std::string out;
        for (const CDorvXmlObject* child : element.Children()) {
            std::u16string name, label;
            child->GetName(name);
            out += (out.empty() ? "" : ",") + U8(name);
            if (!cc::IdOf(*child).empty())
                out += "#" + U8(cc::IdOf(*child));
            if (child->GetAttribute(u"label", label))
                out += "(" + U8(label) + ")";
            if (child->GetChildCount() > 0)
                out += "[" + Shape(*child) + "]";
        }
        return out;
    }
    // The button gets both a resource id and a label text. The resource id gives the later search
    // for "resid:label" something to find if it were written into the host's document.
    static CDorvExtensionButton* Button(const char16_t* id, const char16_t* label = u"") {
        auto* button = new CDorvExtensionButton;
        button->SetAttribute(u"id", id);
        button->SetLabelResId(u"res");
        button->SetLabel(label);
        return button;
    }
    // The buttons are handed over to the category, so each must be newly made and used for one
    // category only.
    static CDorvXmlObject* Category(const char16_t* id, std::initializer_list<CDorvXmlObject*> buttons) {
        CDorvXmlObject* category = Element(u"category", id);
        for (CDorvXmlObject* button : buttons)
            category->AddChild(button);
        return category;
    }
};

// The button "b2" sits inside a menu button, one level deeper than "b1". That lets the tests check
// that anchors and ids are found at both depths.
const char* kInsertbar =
    "<insertbar><category id=\"QM_Insertbar_Favorites\"><button id=\"fav\"/></category>"
    "<category id=\"c1\"><button id=\"b1\"/><menubutton id=\"mb\"><button id=\"b2\"/></menubutton></category>"
    "</insertbar>";

TEST_F(BarItems, InsertbarCategories) {
    // Going after the favourites and going before "c1" name the same gap and must give the same
    // result. An anchor that is not found is no error: the categories go to the end. In all three
    // cases A stays ahead of B.
    const struct {
        int32_t position;
        const char16_t* anchor;
        const char* shape;
    } cases[] = {
        {2, u"QM_Insertbar_Favorites",
         "category#QM_Insertbar_Favorites[button#fav],category#A,category#B,category#c1[button#b1,menubutton#mb[button#b2]]"},
        {1, u"c1",
         "category#QM_Insertbar_Favorites[button#fav],category#A,category#B,category#c1[button#b1,menubutton#mb[button#b2]]"},
        {2, u"missing",
         "category#QM_Insertbar_Favorites[button#fav],category#c1[button#b1,menubutton#mb[button#b2]],category#A,category#B"},
    };
    for (const auto& c : cases) {
        auto document = load(kInsertbar);
        CDorvInsertbarChangeInsert insert;
        insert.SetPosition(c.position, c.anchor);
        insert.AddChild(Category(u"A", {}));
        insert.AddChild(Category(u"B", {}));
        EXPECT_EQ(insert.Apply(nullptr, document.get(), 0), 0);
        const std::string shape = Shape(*document->FindElement(u"insertbar"));
        EXPECT_EQ(shape, c.shape) << c.position << " " << U8(c.anchor);
    }

    // The walk stops at the first child that is not a category.
    auto stopped = load(kInsertbar);
    CDorvInsertbarChangeInsert withNote;
    withNote.AddChild(Category(u"A", {}));
    withNote.AddChild(Element(u"note", u"stop"));
    withNote.AddChild(Category(u"C", {}));
    EXPECT_EQ(withNote.Apply(nullptr, stopped.get(), 0), 0);
    // "A" was inserted before the walk met the note and stays in the bar, while "C" behind the
    // note never gets there. The code is still 0.
    EXPECT_EQ(Shape(*stopped->FindElement(u"insertbar")),
              "category#QM_Insertbar_Favorites[button#fav],category#c1[button#b1,menubutton#mb[button#b2]],category#A");

    auto document = load(kInsertbar);
    CDorvInsertbarChangeInsert notFirst;
    notFirst.AddChild(Element(u"button", u"x"));
    // With no category in first place nothing can be inserted, and the item answers with an error
    // code instead of 0.
    EXPECT_EQ(notFirst.Apply(nullptr, document.get(), 0), cc::kNoInsertbar);

    // An existing category merges by id; new categories' buttons get their label text.
    CDorvInsertbarChangeInsert merge;
    // "C1" finds the category "c1". Its "B2" finds "b2" inside the menu button and replaces it
    // there, "b3" is new and goes to the end of the category, and the button without id is not
    // added at all.
    merge.AddChild(Category(u"C1", {Button(u"B2", u"Two"), Button(u"b3", u"Three"), Element(u"button", nullptr)}));
    merge.AddChild(Category(u"new", {Button(u"n1", u"One")}));
    EXPECT_EQ(merge.Apply(nullptr, document.get(), 0), 0);
    EXPECT_EQ(Shape(*document->FindElement(u"insertbar")),
              "category#QM_Insertbar_Favorites[button#fav],category#c1[button#b1,menubutton#mb[button#B2(Two)],"
              "button#b3(Three)],category#new[button#n1(One)]");
    std::u16string text;
    document->FindElement(u"insertbar")->Write(0, text);
    EXPECT_EQ(U8(text).find("resid:label"), std::string::npos);

    // Reverting removes the buttons; a category emptied goes, the favourites stay.
    EXPECT_EQ(merge.Revert(nullptr, document.get(), 0), 0);
    EXPECT_EQ(Shape(*document->FindElement(u"insertbar")),
              "category#QM_Insertbar_Favorites[button#fav],category#c1[button#b1,menubutton#mb]");
    CDorvInsertbarItemChangeRemove remove;
    remove.SetProperty(u"id", u"fav");
    EXPECT_EQ(remove.Apply(nullptr, document.get(), 0), 0);
    // The first call removed the only "fav", so the second finds nothing and says so with a code.
    // The favourites category stays even though it is now empty.
    EXPECT_EQ(remove.Apply(nullptr, document.get(), 0), cc::kNoInsertbar);
    EXPECT_EQ(Shape(*document->FindElement(u"insertbar")), "category#QM_Insertbar_Favorites,category#c1[button#b1,menubutton#mb]");
    remove.SetProperty(u"id", u"b1");
    remove.Apply(nullptr, document.get(), 0);
    EXPECT_EQ(Shape(*document->FindElement(u"insertbar")), "category#QM_Insertbar_Favorites,category#c1[menubutton#mb]");
    CDorvInsertbarChangeRemove removeCategory;
    removeCategory.SetProperty(u"id", u"C1");
    EXPECT_EQ(removeCategory.Apply(nullptr, document.get(), 0), 0);
    EXPECT_EQ(removeCategory.Apply(nullptr, document.get(), 0), cc::kNoInsertbar);
}

TEST_F(BarItems, InsertbarButtons) {
    // An anchor can be a button at either depth, a menu button or a category. If it is not found,
    // the item's category is used, and its buttons go to the end of that category. Without either
    // one, the item makes the common category and reports this with a code of its own instead of
    // 0.
    const struct {
        int32_t position;
        const char16_t* anchor;
        const char16_t* category;
        int32_t code;
        const char* shape;
    } cases[] = {
        {4, u"mb", u"", 0,
         "category#QM_Insertbar_Favorites[button#fav],category#c1[button#b1,menubutton#mb[button#b2,button#x,button#y]]"},
        {2, u"b1", u"", 0,
         "category#QM_Insertbar_Favorites[button#fav],category#c1[button#b1,button#x,button#y,menubutton#mb[button#b2]]"},
        {1, u"b2", u"", 0,
         "category#QM_Insertbar_Favorites[button#fav],category#c1[button#b1,menubutton#mb[button#x,button#y,button#b2]]"},
        {3, u"c1", u"", 0,
         "category#QM_Insertbar_Favorites[button#fav],category#c1[button#x,button#y,button#b1,menubutton#mb[button#b2]]"},
        {2, u"none", u"QM_Insertbar_Favorites", 0,
         "category#QM_Insertbar_Favorites[button#fav,button#x,button#y],category#c1[button#b1,menubutton#mb[button#b2]]"},
        {2, u"none", u"", cc::kIntoCommonCategory,
         "category#QM_Insertbar_Favorites[button#fav],category#c1[button#b1,menubutton#mb[button#b2]],"
         "category#QM_Insertbar_Common[button#x,button#y]"},
    };
    for (const auto& c : cases) {
        auto document = load(kInsertbar);
        CDorvInsertbarItemChangeInsert insert;
        insert.SetPosition(c.position, c.anchor);
        if (*c.category != u'\0')
            insert.SetProperty(u"category", c.category);
        insert.AddChild(Button(u"x", u"no label set here"));
        insert.AddChild(Button(u"y"));
        EXPECT_EQ(insert.Apply(nullptr, document.get(), 0), c.code);
        EXPECT_EQ(Shape(*document->FindElement(u"insertbar")), c.shape) << c.position << " " << U8(c.anchor);
        // Buttons from the first call must be recognised by id and not added again. In the last
        // case the common category now exists and is used again, but the code must still be the
        // special one.
        EXPECT_EQ(insert.Apply(nullptr, document.get(), 0), c.code) << "twice";
        EXPECT_EQ(Shape(*document->FindElement(u"insertbar")), c.shape) << "one copy";
    }
    // The common category is made with its folder; reverting empties and removes it.
    auto document = load(kInsertbar);
    // Neither a position nor a category is set, so the item goes straight to the common category.
    CDorvInsertbarItemChangeInsert insert;
    insert.AddChild(Button(u"x"));
    EXPECT_EQ(insert.Apply(nullptr, document.get(), 0), cc::kIntoCommonCategory);
    std::u16string folder;
    EXPECT_TRUE(CDorvInsertbarChange::FindCategory(*document->FindElement(u"insertbar"), u"QM_Insertbar_Common")
                    ->GetAttribute(u"folder", folder));
    EXPECT_EQ(folder, u"Common");
    EXPECT_EQ(insert.Revert(nullptr, document.get(), 0), 0);
    EXPECT_EQ(CDorvInsertbarChange::FindCategory(*document->FindElement(u"insertbar"), u"QM_Insertbar_Common"), nullptr);
    // A code that does not ask for the folder is handed back unchanged, and the null product and
    // step list are not used.
    EXPECT_EQ(insert.FinishApply(5, nullptr, nullptr), 5);
}

TEST_F(BarItems, FinishApplyMakesTheCommonFolder) {
    extension_test::TestProduct host(u"Quillmere", u"12.0.0");
    CDorvInstallStepList steps;
    CDorvInsertbarItemChangeInsert insert;
    EXPECT_EQ(insert.FinishApply(0, &host, &steps), 0);
    EXPECT_TRUE(steps.empty());
    // Code 8 makes FinishApply create the folder and add a step for it to the list. The code
    // itself is passed on, and the step's Undo takes the folder away again, so a failed
    // installation can be rolled back.
    EXPECT_EQ(insert.FinishApply(8, &host, &steps), 8);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(onC("Program Files/Quillmere/Configuration/Objects/Common")));
    EXPECT_EQ(steps[0]->Undo(), 0);
    EXPECT_FALSE(std::filesystem::exists(onC("Program Files/Quillmere/Configuration/Objects/Common")));
    // A folder that cannot be made: 32.
    std::filesystem::remove_all(onC("Program Files/Quillmere/Configuration"));
    // A plain file now has the name of the parent folder, so no folder can be created below it.
    suite::test::writeFile(onC("Program Files/Quillmere/Configuration"), "a file");
    EXPECT_EQ(insert.FinishApply(8, &host, &steps), cc::kNoInsertbar);
    // The list holds bare pointers and does not free them, so the test deletes the steps itself.
    for (CDorvExtensionInstallStep* step : steps)
        delete step;
}

TEST_F(BarItems, Toolbars) {
    const char* set = "<toolbarset><toolbar id=\"t1\"><button id=\"a\"/><button id=\"b\"/></toolbar></toolbarset>";
    auto document = load(set);
    CDorvToolbarChangeInsert insert;
    // "T1" finds the existing "t1", so the toolbar is merged and keeps its own id: "B" replaces
    // "b" in place and "c" is added behind it. "t2" matches nothing and is added whole, without
    // any buttons.
    CDorvXmlObject* existing = Element(u"toolbar", u"T1");
    existing->AddChild(Element(u"button", u"B", u"new"));
    existing->AddChild(Element(u"button", u"c"));
    insert.AddChild(existing);
    insert.AddChild(Element(u"toolbar", u"t2"));
    EXPECT_EQ(insert.Apply(nullptr, document.get(), 0), 0);
    EXPECT_EQ(Shape(*document->FindElement(u"toolbarset")), "toolbar#t1[button#a,button#B(new),button#c],toolbar#t2");
    // Revert takes out "B" and "c" by id. The old "b" is not restored, so only "a" is left in the
    // first toolbar.
    EXPECT_EQ(insert.Revert(nullptr, document.get(), 0), 0);
    EXPECT_EQ(Shape(*document->FindElement(u"toolbarset")), "toolbar#t1[button#a]") << "t2 had no items left";

    CDorvToolbarItemChangeInsert item;
    item.SetPosition(1, u"missing");
    item.AddChild(Element(u"button", u"m"));
    // With the anchor missing, the button goes into a toolbar for leftovers, which is made with
    // its label when it is not there yet. The code tells the caller that the wanted place was not
    // used.
    EXPECT_EQ(item.Apply(nullptr, document.get(), 0), cc::kIntoMiscellaneousToolbar);
    EXPECT_EQ(Shape(*document->FindElement(u"toolbarset")),
              "toolbar#t1[button#a],toolbar#Miscellaneous_Toolbar(More Commands)[button#m]");
    CDorvToolbarItemChangeInsert after;
    after.SetPosition(2, u"a");
    after.AddChild(Element(u"button", u"p"));
    after.AddChild(Element(u"button", u"q"));
    EXPECT_EQ(after.Apply(nullptr, document.get(), 0), 0);
    EXPECT_EQ(Shape(*document->FindElement(u"toolbarset")),
              "toolbar#t1[button#a,button#p,button#q],toolbar#Miscellaneous_Toolbar(More Commands)[button#m]");

    CDorvToolbarItemChangeRemove remove;
    remove.SetProperty(u"id", u"m");
    EXPECT_EQ(remove.Apply(nullptr, document.get(), 0), 0);
    EXPECT_EQ(remove.Apply(nullptr, document.get(), 0), cc::kNoToolbar);
    EXPECT_EQ(Shape(*document->FindElement(u"toolbarset")),
              "toolbar#t1[button#a,button#p,button#q],toolbar#Miscellaneous_Toolbar(More Commands)")
        << "an emptied toolbar stays";
    CDorvToolbarChangeRemove removeToolbar;
    removeToolbar.SetProperty(u"id", u"t1");
    EXPECT_EQ(removeToolbar.Apply(nullptr, document.get(), 0), 0);
    EXPECT_EQ(removeToolbar.Apply(nullptr, document.get(), 0), cc::kNoToolbar);

    CDorvGenericXmlFile bare;
    EXPECT_EQ(item.Apply(nullptr, &bare, 0), cc::kNoToolbar);
    // Apply needs the "toolbarset" element and fails without it. Revert has nothing to take out of
    // such a document and answers 0, so undoing is not held up by a document that never had the
    // buttons.
    EXPECT_EQ(item.Revert(nullptr, &bare, 0), 0);
}

}  // namespace
