#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvXml.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"
#include "platform/testsupport/NewFileWatcher.h"

#include <sys/stat.h>

#include <memory>

namespace {

namespace fs = std::filesystem;
using suite::test::readFile;

// The level is the indentation in tabs: at level 1 an empty element comes out as "\t<name />\r\n".
std::u16string written(const CDorvXmlObject& node, int level = 0) {
    std::u16string out;
    node.Write(level, out);
    return out;
}

TEST(XmlWriter, ElementsCommentsAndAttributesInTheirLayout) {
    CDorvXmlObject root(u"root");
    // Set as b, then a, yet expected as a, then b: the output follows the names, not the order of
    // the calls.
    root.SetAttribute(u"b", u"x<y");
    root.SetAttribute(u"a", u"1");
    auto* item = new CDorvXmlObject(u"item");
    item->SetText(u"hello");
    root.AddChild(item);
    root.AddChild(new CDorvXmlComment(u"note"));
    EXPECT_EQ(written(root),
              u"<root a=\"1\" b=\"x&lt;y\">\r\n\t<item>hello</item>\r\n\t<!-- note -->\r\n</root>\r\n");

    // A CDATA section takes a line of its own one level deeper, so at level 1 it stands behind two
    // tabs and its end tag behind one.
    CDorvXmlObject script(u"script");
    script.SetCData(true);
    script.SetText(u"a<b");
    EXPECT_EQ(written(script, 1), u"\t<script>\r\n\t\t<![CDATA[a<b]]>\r\n\t</script>\r\n");

    // Text directly follows the start tag with no line end, but the child after it still writes
    // its own tab and line end, which gives "t\t<c />".
    CDorvXmlObject a(u"a");
    a.SetText(u"t");
    a.AddChild(new CDorvXmlObject(u"c"));
    EXPECT_EQ(written(a), u"<a>t\t<c />\r\n</a>\r\n");
}

TEST(XmlWriter, EmptyElementsAndExplicitEndTags) {
    CDorvXmlObject e(u"name");
    EXPECT_EQ(written(e, 1), u"\t<name />\r\n");
    e.SetExplicitEndTag(true);
    EXPECT_EQ(written(e, 1), u"\t<name>\r\n\t</name>\r\n");
    e.AddChild(nullptr);  // null children are passed over
    EXPECT_EQ(written(e, 1), u"\t<name>\r\n\t</name>\r\n");
}

TEST(XmlWriter, EveryValueAndTextIsEscaped) {
    // Apostrophes, double quotes and line feeds are escaped in attribute values only. A parser
    // turns a bare line feed in an attribute into a space, so it has to be written as &#10; to
    // survive.
    struct Case {
        std::u16string value, attribute, text;
    } cases[] = {
        {u"a & b", u"a &amp; b", u"a &amp; b"},
        {u"it's", u"it&apos;s", u"it's"},
        {u"", u"", u""},
        {u"<\"x\">", u"&lt;&quot;x&quot;&gt;", u"&lt;\"x\"&gt;"},
        {u"two\nlines", u"two&#10;lines", u"two\nlines"},
    };
    for (const Case& c : cases) {
        // Both calls share this string: the second must replace what the first left there, or the
        // text would follow the attribute form.
        std::u16string out;
        CDorvXmlObject::EscapeAttributeValue(c.value, out);
        EXPECT_EQ(out, c.attribute);
        CDorvXmlObject::EscapeText(c.value, out);
        EXPECT_EQ(out, c.text);
    }
    CDorvXmlObject e(u"e");
    e.SetAttribute(u"v", u"");
    e.SetText(u"1 < 2");
    EXPECT_EQ(written(e), u"<e v=\"\">1 &lt; 2</e>\r\n");
    // A CDATA text holding the section's end is split over two sections.
    e.SetCData(true);
    // The cut falls inside the end mark: the first section keeps "x]]" and the second begins with
    // ">y", so neither holds "]]>".
    e.SetText(u"x]]>y");
    EXPECT_EQ(written(e), u"<e v=\"\">\r\n\t<![CDATA[x]]]]><![CDATA[>y]]>\r\n</e>\r\n");
    // "--" cannot stand in a comment.
    EXPECT_EQ(written(CDorvXmlComment(u"a--b-")), u"<!-- a- -b- -->\r\n");
}

TEST(XmlWriter, AttributesAreOrderedByCodeUnits) {
    CDorvXmlObject e(u"e");
    // Names compare by case: A (0x41) and B (0x42) sort before a (0x61), and the second value set
    // for "a" replaces the first.
    e.SetAttribute(u"a", u"1");
    e.SetAttribute(u"B", u"2");
    e.SetAttribute(u"a", u"3");
    e.SetAttribute(u"A", u"4");
    EXPECT_EQ(written(e), u"<e A=\"4\" B=\"2\" a=\"3\" />\r\n");
    // The two lookups differ on a miss: GetAttribute empties the caller's string, while the map's
    // Lookup leaves it as it was.
    std::u16string v = u"kept";
    EXPECT_FALSE(e.GetAttribute(u"missing", v));
    EXPECT_TRUE(v.empty());
    CDorvStringMap map;
    map.SetAt(u"k", u"v");
    v = u"kept";
    EXPECT_FALSE(map.Lookup(u"K", v));
    EXPECT_EQ(v, u"kept");
}

TEST(XmlTree, SearchesCloningAndInsertion) {
    CDorvXmlObject root(u"root");
    auto* first = new CDorvXmlObject(u"first");
    auto* inner = new CDorvXmlObject(u"Inner");
    first->AddChild(new CDorvXmlComment(u"Deep"));
    first->AddChild(inner);
    root.AddChild(first);
    root.AddChild(new CDorvXmlComment(u"Top"));

    // The search ignores case and goes down through the children, as "Inner" is a grandchild of
    // the root.
    EXPECT_EQ(root.FindElement(u"inner"), inner);
    // Comments call themselves "comment": the first one in document order is found.
    auto* deep = dynamic_cast<CDorvXmlComment*>(root.FindElement(u"comment"));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->GetCommentText(), u"Deep");
    EXPECT_EQ(root.FindComment(u"deep"), nullptr);  // direct children only
    ASSERT_NE(root.FindComment(u"top"), nullptr);

    // A misc node counts as an element child, a comment does not.
    CDorvXmlObject onlyMisc(u"m");
    onlyMisc.AddChild(new CDorvXmlMisc(u"<?pi x?>"));
    EXPECT_TRUE(onlyMisc.HasElementChildren());
    CDorvXmlObject onlyComment(u"c");
    onlyComment.AddChild(new CDorvXmlComment(u"x"));
    EXPECT_FALSE(onlyComment.HasElementChildren());

    CDorvXmlComment named(u"text");
    // The name given to a comment does not reach its clone, which answers "comment" again.
    named.SetName(u"element");
    std::unique_ptr<CDorvXmlObject> clone(named.Clone());
    std::u16string name;
    clone->GetName(name);
    EXPECT_EQ(name, u"comment");
    EXPECT_EQ(written(*clone), u"<!-- text -->\r\n");

    std::unique_ptr<CDorvXmlObject> copy(root.Clone());
    EXPECT_EQ(written(*copy), written(root));
    EXPECT_NE(copy->Children()[0], root.Children()[0]);

    auto* stranger = new CDorvXmlObject(u"stranger");
    CDorvXmlObject notAChild(u"x");
    // An anchor that is not a direct child makes the insertion fail, and the caller still owns the
    // node and must delete it. After a success the tree has it.
    EXPECT_FALSE(root.InsertChild(stranger, &notAChild));
    EXPECT_EQ(root.GetChildCount(), 2u);
    delete stranger;
    auto* second = new CDorvXmlObject(u"second");
    EXPECT_TRUE(root.InsertChild(second, first));
    EXPECT_EQ(root.Children()[1], second);

    // Visits direct children of every kind: first, second and the comment "Top", but not the nodes
    // inside first.
    std::unique_ptr<CDorvXmlObject::ChildIterator> it(root.NewChildIterator());
    int count = 0;
    for (it->First(); !it->IsEnd(); it->Next())
        ++count;
    EXPECT_EQ(count, 3);

    CDorvXmlObject withEmptyName(u"w");
    withEmptyName.SetAttribute(u"", u"dropped");
    withEmptyName.SetAttribute(u"kept", u"1");
    CDorvXmlObject copied(withEmptyName);
    EXPECT_EQ(copied.Attributes().size(), 1u);
}

// Insert before, after, first and at the end, by the names the children end up in.
TEST(XmlTree, InsertChildBeforeAndPrependChild) {
    auto names = [](const CDorvXmlObject& parent) {
        std::u16string all;
        for (const CDorvXmlObject* child : parent.Children()) {
            std::u16string name;
            child->GetName(name);
            all += name;
        }
        return all;
    };
    CDorvXmlObject root(u"r");
    // The row grows as c, ac, abc, abce, abcde, 0abcde. A null anchor means the end for
    // InsertChild but the front for InsertChildBefore.
    root.PrependChild(new CDorvXmlObject(u"c"));
    auto* c = root.Children()[0];
    EXPECT_TRUE(root.InsertChildBefore(new CDorvXmlObject(u"a"), c));
    EXPECT_TRUE(root.InsertChildBefore(new CDorvXmlObject(u"b"), c));
    EXPECT_TRUE(root.InsertChild(new CDorvXmlObject(u"e"), nullptr));
    EXPECT_TRUE(root.InsertChild(new CDorvXmlObject(u"d"), c));
    EXPECT_TRUE(root.InsertChildBefore(new CDorvXmlObject(u"0"), nullptr)) << "no anchor: first";
    EXPECT_EQ(names(root), u"0abcde");

    CDorvXmlObject stranger(u"x");
    auto* kept = new CDorvXmlObject(u"z");
    EXPECT_FALSE(root.InsertChildBefore(kept, &stranger)) << "the child is not taken";
    EXPECT_EQ(names(root), u"0abcde");
    delete kept;
}

class PlainDocument : public CDorvXmlFile {
public:
    int Load(const char16_t*) override { return -1; }
};

class XmlSave : public zrfc_test::Machine {};

TEST_F(XmlSave, WritesTheMarkOfTheEncodingAndReplacesReadOnlyFiles) {
    fs::create_directories(onC("x"));
    PlainDocument doc;
    doc.SetName(u"r");
    doc.SetText(u"\u00e9");
    // In 1252 the é is the single byte E9 and no mark precedes it; in UTF-8 it takes two bytes
    // after the mark EF BB BF.
    doc.SetEncoding(1252);
    ASSERT_EQ(doc.Save(u"C:\\x\\a.xml"), 0);
    EXPECT_EQ(readFile(onC("x/a.xml")), "<r>\xe9</r>\r\n");
    doc.SetEncoding(kCodePageUtf8);
    ::chmod(onC("x/a.xml").c_str(), 0444);
    // The file has mode 0444 by now, and the save must still replace its content.
    ASSERT_EQ(doc.Save(u"C:\\x\\a.xml"), 0);
    EXPECT_EQ(readFile(onC("x/a.xml")), "\xEF\xBB\xBF<r>\xC3\xA9</r>\r\n");
    EXPECT_EQ(doc.Save(nullptr), -1);
    EXPECT_EQ(doc.Save(u"C:\\missing-folder\\a.xml"), -1);
}

}  // namespace

// A document saved over the user's private file (0600) is the saver's alone until it has its
// rights: user 4003, let into the folder, opens every file made or named there the moment it
// appears (for writing where it may) while the document is saved 50 times, also once the
// folder's default ACL gives 4003 read and write: 4003 gets no descriptor of it.
TEST_F(XmlSave, ASaveIsTheSaversAloneUntilItHasItsRights) {
    const fs::path x = onC("x");
    fs::create_directories(x);
    ASSERT_TRUE(suite::test::letOthersIn(x));
    PlainDocument doc;
    doc.SetName(u"private");
    doc.SetText(u"the user's own");
    ASSERT_EQ(doc.Save(u"C:\\x\\a.xml"), 0);
    // Later saves must carry this mode over to the new content; it is checked again at the end.
    ASSERT_EQ(::chmod((x / "a.xml").c_str(), 0600), 0);
    EXPECT_EQ(suite::test::savedUnseen(x, 4003, 50, [&](int i) {
                  // The length varies from one to seven x, so successive saves differ. The last, i
                  // = 49, gives 49 % 7 + 1 = 1, the single x looked for below.
                  doc.SetText(u"the user's own, saved " + std::u16string(size_t(i % 7 + 1), u'x'));
                  return doc.Save(u"C:\\x\\a.xml") == 0;
              }), "");
    struct stat st {};
    ASSERT_EQ(::stat((x / "a.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(readFile(x / "a.xml").find("<private>the user's own, saved x</private>"), std::string::npos);
}
