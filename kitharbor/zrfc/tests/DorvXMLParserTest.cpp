#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvFileMap.h"
#include "kitharbor/zrfc/DorvXMLParser.h"
#include "kitharbor/zrfc/DorvXml.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <vector>

namespace {

namespace fs = std::filesystem;
using suite::test::readFile;
using suite::test::writeFile;

// Records every event as a line of text.
class Recorder : public CDorvXMLParser {
public:
    void OnStartElement(const char16_t* name, const char16_t** attributes) override {
        std::u16string e = u"start " + std::u16string(name);
        for (const char16_t* a = BeginAttributes(attributes); a; a = NextAttributeToken())
            e += u" " + std::u16string(a) + u"=" + NextAttributeValue();
        events.push_back(e);
    }
    void OnEndElement(const char16_t* name) override { events.push_back(u"end " + std::u16string(name)); }
    void OnCharacterData(const char16_t* text, int length) override {
        const std::u16string t(text, static_cast<size_t>(length));
        if (!events.empty() && events.back().rfind(u"text ", 0) == 0)
            events.back().append(t);
        else
            events.push_back(u"text " + t);
    }
    // Drops text events that hold only the line ends between elements.
    void tidy() {
        std::erase_if(events, [](const std::u16string& e) {
            return e.rfind(u"text ", 0) == 0 && e.find_first_not_of(u" \r\n\t", 5) == std::u16string::npos;
        });
    }
    void OnStartCData() override { events.push_back(u"cdata"); }
    void OnEndCData() override { events.push_back(u"/cdata"); }
    void OnComment(const char16_t* text) override { events.push_back(u"comment " + std::u16string(text)); }
    void OnDefault(const char16_t* text, int length) override {
        const std::u16string t(text, static_cast<size_t>(length));
        if (t.find_first_not_of(u" \r\n\t") != std::u16string::npos && t.rfind(u"<?xml ", 0) != 0)
            events.push_back(u"default " + t);
    }
    int PreprocessLine(std::u16string& line) override {
        hooks.push_back(u"line " + line);
        return line == u"<stop/>" ? 42 : 0;
    }
    int PreprocessCDataLine(std::u16string& line) override {
        hooks.push_back(u"cdata-line " + line);
        return 0;
    }
    bool has(const std::u16string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    std::vector<std::u16string> events, hooks;
};

// Builds a tree of CDorvXmlObject nodes, the way installer documents read themselves.
class TreeReader : public CDorvXMLParser {
public:
    explicit TreeReader(CDorvXmlObject* root) : m_root(root) {}
    void OnStartElement(const char16_t* name, const char16_t** attributes) override {
        CDorvXmlObject* node = m_stack.empty() ? m_root : new CDorvXmlObject();
        node->SetName(name);
        for (const char16_t* a = BeginAttributes(attributes); a; a = NextAttributeToken())
            node->SetAttribute(a, NextAttributeValue());
        if (!m_stack.empty())
            m_stack.back()->AddChild(node);
        m_stack.push_back(node);
        m_text.clear();
    }
    void OnEndElement(const char16_t*) override {
        const size_t b = m_text.find_first_not_of(u" \t\r\n");
        if (b != std::u16string::npos)
            m_stack.back()->SetText(m_text.substr(b, m_text.find_last_not_of(u" \t\r\n") + 1 - b));
        m_text.clear();
        m_stack.pop_back();
    }
    void OnCharacterData(const char16_t* text, int length) override { m_text.append(text, static_cast<size_t>(length)); }
    void OnStartCData() override { m_stack.back()->SetCData(true); }
    void OnComment(const char16_t* text) override {
        std::u16string t(text);
        t = t.substr(1, t.size() - 2);  // the blanks the writer puts around a comment
        m_stack.back()->AddChild(new CDorvXmlComment(t.c_str()));
    }

private:
    CDorvXmlObject* m_root;
    std::vector<CDorvXmlObject*> m_stack;
    std::u16string m_text;
};

class Document : public CDorvXmlFile {
public:
    int Load(const char16_t* path) override {
        TreeReader reader(this);
        const int r = reader.ParseFile(path, false);
        SetDeclaration(reader.GetDeclaration());
        return r;
    }
    int Save(const char16_t* path) override {
        std::u16string text = GetDeclaration() + u"\r\n";
        Write(0, text);
        return SaveText(path, text);
    }
};

class XmlParser : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        InitMultiLanguage();
        SetAnsiCodePage(1252);
        fs::create_directories(onC("x"));
    }
};

TEST_F(XmlParser, DeclaredSingleByteEncodingDecodesTheFollowingLines) {
    writeFile(onC("x/a.xml"), "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\r\n<r>\xe8</r>\r\n");
    Recorder p;
    EXPECT_EQ(p.ParseFile(u"C:\\x\\a.xml", false), 0);
    EXPECT_EQ(p.GetEncoding(), 1250u);
    EXPECT_EQ(p.GetDeclaration(), u"<?xml version=\"1.0\" encoding=\"windows-1250\"?>");
    EXPECT_TRUE(p.has(u"text \u010d")) << "0xE8 is c with caron in code page 1250";
    EXPECT_FALSE(p.HasError());
}

TEST_F(XmlParser, WithoutDeclarationTheDefaultOneIsPutInFront) {
    writeFile(onC("x/a.xml"), "  <r a='1'>\r\n\t  one  \r\n\r\n   two\r\n      three\r\n</r>\r\n");
    Recorder p;
    EXPECT_EQ(p.ParseFile(u"C:\\x\\a.xml", false), 0);
    EXPECT_TRUE(p.GetDeclaration().empty());
    EXPECT_EQ(p.GetEncoding(), 1252u);
    EXPECT_EQ(p.events, (std::vector<std::u16string>{u"start r a=1", u"text \none\ntwo\nthree\n", u"end r"}));
    EXPECT_EQ(p.hooks, (std::vector<std::u16string>{u"line <r a='1'>", u"line one", u"line two",
                                                    u"line three", u"line </r>"}));
}

TEST_F(XmlParser, CDataLinesGoToTheirOwnHook) {
    writeFile(onC("x/a.xml"), "<r>\n<s><![CDATA[x<y]]></s>\n<t/>\n<u><![CDATA[\n a&b \n]]></u>\n</r>\n");
    Recorder p;
    EXPECT_EQ(p.ParseFile(u"C:\\x\\a.xml", false), 0);
    EXPECT_EQ(p.hooks, (std::vector<std::u16string>{u"line <r>", u"cdata-line <s><![CDATA[x<y]]></s>",
                                                    u"line <t/>", u"cdata-line <u><![CDATA[",
                                                    u"cdata-line a&b", u"cdata-line ]]></u>", u"line </r>"}));
    EXPECT_TRUE(p.has(u"cdata"));
    EXPECT_TRUE(p.has(u"text x<y"));
}

TEST_F(XmlParser, FileErrorsAndHooksDecideTheResult) {
    writeFile(onC("x/empty.xml"), "");
    Recorder p;
    EXPECT_EQ(p.ParseFile(u"C:\\x\\empty.xml", false), -1);
    EXPECT_TRUE(p.hooks.empty());
    EXPECT_EQ(p.ParseFile(u"C:\\x\\missing.xml", false), -1);
    EXPECT_EQ(p.ParseFile(nullptr, false), -1);

    writeFile(onC("x/stop.xml"), "<r>\n<stop/>\n<after/>\n</r>\n");
    Recorder q;
    EXPECT_EQ(q.ParseFile(u"C:\\x\\stop.xml", false), 42);
    EXPECT_TRUE(q.events.empty()) << "Expat is not called after a hook stopped";
}

TEST_F(XmlParser, BrokenXmlKeepsWhatWasReadAndSaysWhereItBroke) {
    writeFile(onC("x/two.xml"), "<a x='1'/>\n<b/>\n");
    Recorder p;
    EXPECT_EQ(p.ParseFile(u"C:\\x\\two.xml", false), 0);
    p.tidy();
    EXPECT_EQ(p.events, (std::vector<std::u16string>{u"start a x=1", u"end a"}));
    ASSERT_TRUE(p.HasError());
    EXPECT_EQ(p.GetErrorText(), u"junk after document element");
    EXPECT_EQ(p.GetErrorLine(), 3u) << "the declaration put in front is line 1";

    Recorder wrapped;
    EXPECT_EQ(wrapped.ParseFile(u"C:\\x\\two.xml", true), 0);
    EXPECT_FALSE(wrapped.HasError());
    wrapped.tidy();
    EXPECT_EQ(wrapped.events, (std::vector<std::u16string>{u"start wrapper", u"start a x=1", u"end a",
                                                           u"start b", u"end b", u"end wrapper"}));

    writeFile(onC("x/bad.xml"), "<r>\n<open>\n</r>\n");
    Recorder bad;
    EXPECT_EQ(bad.ParseFile(u"C:\\x\\bad.xml", false), 0);
    EXPECT_EQ(bad.GetErrorText(), u"mismatched tag");
    EXPECT_EQ(bad.GetErrorLine(), 4u);
}

TEST_F(XmlParser, EntitiesCommentsAndInstructions) {
    writeFile(onC("x/e.xml"),
              "<!DOCTYPE r [<!ENTITY e \"expanded\">]>\n<r>&e;|&amp;|&#x41;<!-- c --><?pi d?></r>\n");
    Recorder p;
    EXPECT_EQ(p.ParseFile(u"C:\\x\\e.xml", false), 0);
    EXPECT_TRUE(p.has(u"default &e;")) << "internal entities are not expanded";
    EXPECT_TRUE(p.has(u"comment  c "));
    EXPECT_TRUE(p.has(u"default <?pi d?>"));
    EXPECT_FALSE(p.HasError());
    std::u16string text;
    for (const auto& e : p.events)
        if (e.rfind(u"text ", 0) == 0)
            text += e.substr(5);
    EXPECT_EQ(text, u"|&|A");
}

TEST_F(XmlParser, MarkedUtf16FilesAndLongLines) {
    std::u16string doc = u"<r v='" + std::u16string(9000, u'\u00e9') + u"'>\u4e2d</r>\r\n";
    std::string bytes = "\xFF\xFE";
    for (char16_t c : doc) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    writeFile(onC("x/u.xml"), bytes);
    Recorder p;
    EXPECT_EQ(p.ParseFile(u"C:\\x\\u.xml", false), 0);
    EXPECT_EQ(p.GetEncoding(), 1252u) << "no declaration: the encoding stays the ANSI code page";
    EXPECT_TRUE(p.has(u"start r v=" + std::u16string(9000, u'\u00e9')));
    EXPECT_TRUE(p.has(u"text \u4e2d"));
}

TEST_F(XmlParser, ADocumentLoadsAndSavesBackUnchanged) {
    Document original;
    original.SetDeclaration(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    original.SetEncoding(kCodePageUtf8);
    original.SetName(u"extension");
    original.SetAttribute(u"name", u"Tom & \"Jerry\" <it's>");
    original.SetAttribute(u"id", u"\u4e2d\u6587");
    auto* files = new CDorvXmlObject(u"files");
    auto* file = new CDorvXmlObject(u"file");
    file->SetAttribute(u"src", u"C:\\a\\b.txt");
    file->SetText(u"1 < 2 && 3 > 2");
    files->AddChild(file);
    files->AddChild(new CDorvXmlComment(u"kept comment"));
    auto* script = new CDorvXmlObject(u"script");
    script->SetCData(true);
    script->SetText(u"if (a<b && c) {}");
    files->AddChild(script);
    files->AddChild(new CDorvXmlObject(u"empty"));
    original.AddChild(files);
    original.AddChild(new CDorvXmlObject(u"last"));
    ASSERT_EQ(original.Save(u"C:\\x\\doc.xml"), 0);
    const std::string first = readFile(onC("x/doc.xml"));

    Document loaded;
    loaded.SetEncoding(kCodePageUtf8);
    ASSERT_EQ(loaded.Load(u"C:\\x\\doc.xml"), 0);
    ASSERT_EQ(loaded.Save(u"C:\\x\\again.xml"), 0);
    EXPECT_EQ(readFile(onC("x/again.xml")), first);
    std::u16string value;
    ASSERT_TRUE(loaded.GetAttribute(u"name", value));
    EXPECT_EQ(value, u"Tom & \"Jerry\" <it's>");
}

TEST_F(XmlParser, ParseTextHandsUtf16ToExpat) {
    Recorder p;
    const std::u16string text = u"<a b='\u00fc'>\U0001F600</a>";
    EXPECT_EQ(p.ParseText(text.data(), text.size(), true), 1);
    EXPECT_EQ(p.events, (std::vector<std::u16string>{u"start a b=\u00fc", u"text \U0001F600", u"end a"}));
    Recorder q;
    const std::u16string bad = u"<a></b>";
    EXPECT_EQ(q.ParseText(bad.data(), bad.size(), true), 0);
    EXPECT_TRUE(q.HasError());
}

// ---- the file map ----

TEST_F(XmlParser, FileMapReadsMappingsAtAnyDepthWithoutCase) {
    writeFile(onC("x/FileMap.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FileMap>\n"
              "  <MAPPING EXT=\"txt\" creator=\"ttxt\" type=\"TEXT\" other=\"x\"/>\n"
              "  <group><mapping ext=\"jpg\" creator=\"ab\" type=\"\"/></group>\n"
              "  <mapping ext=\"TXT\" creator=\"zzzz\" type=\"zzzz\"/>\n"
              "  <mapping ext=\"long\" creator=\"toolongcode\" type=\"\u00e9t\u00e9\"/>\n"
              "</FileMap>\n");
    CDorvFileMap map;
    uint8_t creator[4] = {9, 9, 9, 9}, type[4] = {9, 9, 9, 9};
    EXPECT_FALSE(map.FindMapping(u"txt", creator, type));
    EXPECT_EQ(creator[0], 9);
    ASSERT_EQ(map.Load(u"C:\\x\\FileMap.xml"), 0);
    EXPECT_EQ(map.GetChildCount(), 4u);

    struct Case {
        const char16_t* ext;
        std::array<uint8_t, 4> creator, type;
    } cases[] = {
        {u"TXT", {'t', 't', 'x', 't'}, {'T', 'E', 'X', 'T'}},
        {u"jpg", {0, 0, 'a', 'b'}, {0, 0, 0, 0}},
        {u"long", {'t', 'o', 'o', 'l'}, {0, '?', 't', '?'}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(map.FindMapping(c.ext, creator, type)) << std::string(c.ext, c.ext + 3);
        EXPECT_EQ(std::to_array(creator), c.creator);
        EXPECT_EQ(std::to_array(type), c.type);
    }
    EXPECT_EQ(map.Load(u"C:\\x\\missing.xml"), -1);
    EXPECT_EQ(map.GetChildCount(), 4u);
    std::unique_ptr<CDorvXmlObject> clone(map.Clone());
    auto* copy = dynamic_cast<CDorvFileMap*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->FindMapping(u"jpg", creator, type));
}

TEST(FourCharCode, CodesFillTheFieldFromItsEnd) {
    EXPECT_EQ(FourCharCodeFromText(nullptr), (FourCharCode{0, 0, 0, 0}));
    EXPECT_EQ(FourCharCodeFromText(u""), (FourCharCode{0, 0, 0, 0}));
    EXPECT_EQ(FourCharCodeFromText(u"TEXT"), (FourCharCode{'T', 'E', 'X', 'T'}));
    EXPECT_EQ(FourCharCodeFromText(u"ab"), (FourCharCode{0, 0, 'a', 'b'}));
    EXPECT_EQ(FourCharCodeFromText(u"abcdefgh"), (FourCharCode{'a', 'b', 'c', 'd'}));
}

TEST_F(XmlParser, SharedFileMapIsFoundThroughTheRegistry) {
    uint8_t creator[4], type[4];
    EXPECT_FALSE(CDorvOS::LookupSharedFileMap(u"txt", creator, type));  // no registry value
    writeFile(onC("Common/FileMap.xml"), "<m><mapping ext='txt' creator='ttxt' type='TEXT'/></m>\n");
    auto key = platform::registry::Key::create(platform::registry::Hive::LocalMachine,
                                               "Software\\Talvo\\Common Files");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("torvel.dll", u"C:\\Common\\torvel.dll"));
    ASSERT_TRUE(CDorvOS::LookupSharedFileMap(u"TXT", creator, type));
    EXPECT_EQ(std::to_array(type), (std::array<uint8_t, 4>{'T', 'E', 'X', 'T'}));
    // Loaded once: a later change of the file is not seen.
    fs::remove(onC("Common/FileMap.xml"));
    EXPECT_TRUE(CDorvOS::LookupSharedFileMap(u"txt", creator, type));
}

}  // namespace
