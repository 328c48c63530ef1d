// The host configuration documents: the generic XML document with its parser and the text
// file, loaded from and saved to real files on the test machine's drive C:.
#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/extension/DorvTextConfigFile.h"
#include "kitharbor/zrfc/tests/PlainUser.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"
#include "platform/testsupport/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::writeFile;
using zrfc_test::W;

class HostFiles : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        SetAnsiCodePage(1252);
        fs::create_directories(onC("host"));
    }
    // Writes `bytes` as C:\host\<name>, loads it into a generic document and saves it as
    // C:\host\out.xml; answers the saved bytes.
    std::string loadAndSave(const std::string& bytes, const std::string& name = "in.xml") {
        writeFile(onC("host/" + name), bytes);
        CDorvGenericXmlFile doc;
        EXPECT_EQ(doc.Load((u"C:\\host\\" + W(name)).c_str()), 0);
        EXPECT_EQ(doc.Save(u"C:\\host\\out.xml"), 0);
        return readFile(onC("host/out.xml"));
    }
};

// Files in the form the host writes them (one tab per level, CR LF, attributes in name order)
// come back byte for byte.
TEST_F(HostFiles, GenericFilesInTheHostsFormSaveBackByteForByte) {
    const std::string utf8Mark = "\xEF\xBB\xBF";
    const std::string cases[] = {
        // declaration, raw ampersands and apostrophes in values and texts
        utf8Mark + "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<toolbarset>\r\n"
                   "\t<toolbar id=\"a&b\" label=\"Don't\">\r\n\t\t<button command=\"f('x') && g()\" />\r\n"
                   "\t</toolbar>\r\n</toolbarset>\r\n",
        // no declaration: the ANSI code page (0xE9 is e acute in 1252); comments; text
        "<!-- host list -->\r\n<doctypes>\r\n\t<doctype id=\"caf\xE9\" />\r\n"
        "\t<title>Tom & Jerry's</title>\r\n\t<!-- keep me -->\r\n</doctypes>\r\n",
        // entity references the file itself holds stay as written
        "<a v=\"&quot;x&quot; &amp; &apos;\">a &lt; b &amp;apos;</a>\r\n",
        // CDATA keeps its raw text; an element kept with an end tag; a short one
        "<doc>\r\n\t<script>\r\n\t\t<![CDATA[if (a < b && c) x();]]>\r\n\t</script>\r\n"
        "\t<kept>\r\n\t</kept>\r\n\t<empty />\r\n</doc>\r\n",
        // inner blanks of a text
        "<one>first  and   second</one>\r\n",
    };
    for (const std::string& bytes : cases)
        EXPECT_EQ(loadAndSave(bytes), bytes) << bytes;
}

TEST_F(HostFiles, GenericSaveForms) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<a v=\"x > y\"/>", "<a v=\"x &gt; y\" />\r\n"},
        {"<r><comment>hi there</comment></r>", "<r>\r\n\t<!-- hi there -->\r\n</r>\r\n"},
        {"<r><!--tight--></r>", "<r>\r\n\t<!-- tight -->\r\n</r>\r\n"},
        {"<a></a>", "<a />\r\n"},
        {"<a> </a>", "<a>\r\n</a>\r\n"},
        {"<a>\r\n   spaced out   \r\n</a>", "<a>spaced out</a>\r\n"},
        {"<a>one\r\ntwo</a>", "<a>one\r\ntwo</a>\r\n"},
        {"<x:a xmlns:x=\"u\" b=\"1\"/>", "<x:a b=\"1\" xmlns:x=\"u\" />\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loadAndSave(c.in), c.out) << c.in;
}

TEST_F(HostFiles, GenericTreeHoldsTheRawValues) {
    // A line that holds CDATA is not rewritten: the section stands on lines of its own.
    writeFile(onC("host/t.xml"), "<r a=\"x&y\" q=\"&quot;\"><i>text\r\n<![CDATA[ raw ]]>\r\n</i><comment>c</comment></r>");
    CDorvGenericXmlFile doc;
    ASSERT_EQ(doc.Load(u"C:\\host\\t.xml"), 0);
    EXPECT_EQ(doc.GetPath(), u"C:\\host\\t.xml");
    ASSERT_EQ(doc.GetChildCount(), 1u);
    const CDorvXmlObject* r = doc.Children()[0];
    std::u16string value;
    EXPECT_TRUE(r->GetAttribute(u"a", value));
    EXPECT_EQ(value, u"x&y");
    EXPECT_TRUE(r->GetAttribute(u"q", value));
    EXPECT_EQ(value, u"&quot;") << "an entity of the file stays its text";
    ASSERT_EQ(r->GetChildCount(), 2u);
    EXPECT_EQ(r->Children()[0]->GetText(), u"text\n raw ");
    EXPECT_TRUE(r->Children()[0]->GetCData());
    auto* comment = dynamic_cast<const CDorvXmlComment*>(r->Children()[1]);
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->GetCommentText(), u"c");

    std::unique_ptr<CDorvXmlObject> copy(doc.Clone());
    auto* cloned = dynamic_cast<CDorvGenericXmlFile*>(copy.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->GetPath(), doc.GetPath());
    EXPECT_EQ(cloned->GetEncoding(), doc.GetEncoding());
    ASSERT_EQ(cloned->GetChildCount(), 1u);
    EXPECT_NE(cloned->Children()[0], doc.Children()[0]);
    EXPECT_EQ(cloned->Save(u"C:\\host\\a.xml"), 0);
    EXPECT_EQ(doc.Save(u"C:\\host\\b.xml"), 0);
    EXPECT_EQ(readFile(onC("host/a.xml")), readFile(onC("host/b.xml")));
}

TEST_F(HostFiles, GenericLoadFailuresAndLimits) {
    CDorvGenericXmlFile missing;
    EXPECT_EQ(missing.Load(u"C:\\host\\none.xml"), -1);
    EXPECT_EQ(missing.GetChildCount(), 0u);

    // Malformed: kept as far as it was read, and the load still succeeds.
    writeFile(onC("host/bad.xml"), "<r>\r\n<a />\r\n<b>\r\n</r>\r\n");
    CDorvGenericXmlFile bad;
    EXPECT_EQ(bad.Load(u"C:\\host\\bad.xml"), 0);
    ASSERT_EQ(bad.GetChildCount(), 1u);
    EXPECT_EQ(bad.Children()[0]->GetChildCount(), 2u);

    // Nesting: up to the limit loads, one level more stops with an error and no crash.
    for (size_t depth : {CDorvGenericXmlFile::kMaxDepth, CDorvGenericXmlFile::kMaxDepth + 1, size_t(100000)}) {
        std::string text;
        for (size_t i = 0; i < depth; ++i)
            text += "<e>";
        for (size_t i = 0; i < depth; ++i)
            text += "</e>";
        writeFile(onC("host/deep.xml"), text);
        CDorvGenericXmlFile deep;
        EXPECT_EQ(deep.Load(u"C:\\host\\deep.xml"), depth <= CDorvGenericXmlFile::kMaxDepth ? 0 : -2) << depth;
        EXPECT_EQ(deep.Save(u"C:\\host\\deep-out.xml"), 0);
    }
}

TEST_F(HostFiles, ReadOnlyFiles) {
    const std::string text = "<a />\r\n";
    writeFile(onC("host/ro.xml"), text);
    CDorvGenericXmlFile doc;
    ASSERT_EQ(doc.Load(u"C:\\host\\ro.xml"), 0);
    ::chmod(onC("host/ro.xml").c_str(), 0444);
    EXPECT_EQ(doc.Save(u"C:\\host\\ro.xml"), 0) << "a read-only host file is made writable";
    EXPECT_EQ(readFile(onC("host/ro.xml")), text);
    EXPECT_NE(fs::status(onC("host/ro.xml")).permissions() & fs::perms::owner_write, fs::perms::none);

    writeFile(onC("host/ro.txt"), "old");
    CDorvTextConfigFile textFile;
    ASSERT_EQ(textFile.Load(u"C:\\host\\ro.txt"), 0);
    textFile.SetText(u"new");
    ASSERT_EQ(::chmod(onC("host/ro.txt").c_str(), 0444), 0);
    zrfc_test::RunAsPlainUser([&] {
        EXPECT_EQ(textFile.Save(u"C:\\host\\ro.txt"), -1) << "a read-only text file is not made writable";
    });
    EXPECT_EQ(readFile(onC("host/ro.txt")), "old");
    EXPECT_EQ(fs::status(onC("host/ro.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(HostFiles, TextFilesKeepTheirCodePageAndLineEnds) {
    const struct {
        uint32_t codePage;
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {1252, "asp\tASP\r\nphp\n\xE9t\xE9", u"asp\tASP\r\nphp\n\u00e9t\u00e9"},
        {65001, "\xEF\xBB\xBF" "caf\xC3\xA9\r\n", u"caf\u00e9\r\n"},
        {1200, std::string("\xFF\xFE" "a\0\r\0\n\0", 8), u"a\r\n"},
        {1252, "", u""},
    };
    for (const auto& c : cases) {
        writeFile(onC("host/t.txt"), c.bytes);
        CDorvTextConfigFile file;
        file.SetEncoding(c.codePage);
        ASSERT_EQ(file.Load(u"C:\\host\\t.txt"), 0);
        EXPECT_EQ(file.GetText(), c.text);
        EXPECT_EQ(file.GetPath(), u"C:\\host\\t.txt");
        std::unique_ptr<CDorvXmlObject> copy(file.Clone());
        ASSERT_EQ(static_cast<CDorvTextConfigFile*>(copy.get())->Save(u"C:\\host\\out.txt"), 0);
        EXPECT_EQ(readFile(onC("host/out.txt")), c.bytes) << c.codePage;
    }
    CDorvTextConfigFile missing;
    EXPECT_EQ(missing.Load(u"C:\\host\\none.txt"), -1);
    EXPECT_TRUE(missing.GetPath().empty());
}

}  // namespace
