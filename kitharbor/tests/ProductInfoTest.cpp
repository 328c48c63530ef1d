// The product-information sources: the product-configuration file through the XML proxy (with
// the mock switch), the application path from the application list, and the installed languages
// from the installed-products library.
#include "kitharbor/DorvProductInfo.h"
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tests/ProductInfoFixture.h"
#include "kitharbor/zrfc/Unicode.h"

namespace {

namespace fs = std::filesystem;
using product_test::InfoMachine;
using product_test::Installed;
using suite::test::writeFile;

// The reader gets the addresses of both maps and writes its results into them, so the tests look
// at the maps rather than at a return value. Members are built in declaration order, so the maps
// must stay declared above the reader.
class ProductInfo : public InfoMachine {
protected:
    CDorvStringMap tokens{{{u"$installfolder", u"C:\\apps\\Tool"}}};
    CDorvStringMap names{{{u"old", u""}}};
    CDorwProductInfoFromCorvane reader{u"tool-12.0", &names, &tokens};
};

TEST_F(ProductInfo, AnEmptyConfigurationEmptiesTheValues) {
    writeFile(onC("apps/Tool/Configuration/KhbxConfig.xml"), "");
    std::u16string configPath;
    // An empty file counts as read: the result is true and the path is reported, but the proxy is
    // not asked and both maps are cleared.
    EXPECT_TRUE(reader.ReadConfiguration(u"C:\\apps\\Tool\\", configPath, false));
    EXPECT_EQ(configPath, u"C:\\apps\\Tool\\Configuration\\KhbxConfig.xml");
    EXPECT_TRUE(tokens.empty()) << "the constructor's defaults go too";
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(proxy.asked.empty());
}

TEST_F(ProductInfo, TheFileBesideTheProgramAndItsVariables) {
    writeFile(onC("apps/Tool/KhbxConfig.xml"), "<config/>");
    // "$x/Sub" with "C:/A/Sub" becomes $x\sub with C:\A: slashes turn into backslashes, the name
    // goes to lower case and the shared ending leaves the value. "C:/A" does not end in \Sub, so
    // the $y pair is dropped. ProductName and productname fall on one key.
    proxy.pairs = {{u"$x/Sub", u"C:/A/Sub"}, {u"$y/Sub", u"C:/A"}, {u"ProductName", u"Tool"},
                   {u"productname", u"Later"}, {u"Path", u"C:/B/c"}};
    std::u16string configPath;
    // There is no file in the Configuration folder this time, so the one beside the program is
    // taken.
    EXPECT_TRUE(reader.ReadConfiguration(u"C:\\apps\\Tool\\", configPath, false));
    EXPECT_EQ(configPath, u"C:\\apps\\Tool\\KhbxConfig.xml");
    EXPECT_EQ(proxy.asked, (std::vector<std::u16string>{u"C:\\apps\\Tool\\KhbxConfig.xml|Configuration.VariableForKhb.Data"}));
    EXPECT_EQ(tokens, (CDorvStringMap{{{u"$installfolder", u"C:\\apps\\Tool"},
                                       {u"$x\\sub", u"C:\\A"},
                                       {u"path", u"C:\\B\\c"},
                                       {u"productname", u"Later"}}}))
        << "the sub-path pair loses its ending, the other is skipped, the later name of the same case wins";
    // Successful pairs are merged into what the maps held: "old" stays, and each accepted name is
    // added with an empty value.
    EXPECT_EQ(names, (CDorvStringMap{{{u"old", u""}, {u"$x\\sub", u""}, {u"path", u""}, {u"productname", u""}}}));

    // Keeping the case, and the proxy's single values.
    CDorvStringMap kept;
    // With the case kept, ProductName and productname are two separate keys again.
    reader.LoadTokens(kept, true);
    EXPECT_EQ(kept.count(u"ProductName"), 1u);
    std::u16string value = u"unchanged";
    // GetValue answers with the proxy's raw text, slashes untouched, and empties the output for a
    // name the proxy does not have.
    reader.GetValue(u"Path", value);
    EXPECT_EQ(value, u"C:/B/c");
    reader.GetValue(u"absent", value);
    EXPECT_EQ(value, u"");
}

TEST_F(ProductInfo, TheMockSwitchReadsTheMockedDataFile) {
    // The flag file is empty: that it exists is enough to turn the mock on.
    writeFile(onC("app/Flag.useMock"), "");
    proxy.pairs = {{u"productname", u"Mocked"}};
    std::u16string configPath = u"unchanged";
    // No mocked file: nothing read, the maps are emptied.
    EXPECT_TRUE(reader.ReadConfiguration(u"C:\\apps\\Tool\\", configPath, false));
    EXPECT_TRUE(tokens.empty());
    EXPECT_TRUE(proxy.asked.empty());
    // The mocked file named like the target name decides; the proxy parses the configuration
    // path although no such file exists.
    writeFile(onC("app/tool-12.0"), "mocked");
    EXPECT_TRUE(reader.ReadConfiguration(u"C:\\apps\\Tool\\", configPath, false));
    // In mock mode the caller's path is left as it was, even though the proxy is asked with a
    // configuration path.
    EXPECT_EQ(configPath, u"unchanged");
    EXPECT_EQ(proxy.asked,
              (std::vector<std::u16string>{u"C:\\apps\\Tool\\Configuration\\KhbxConfig.xml|Configuration.VariableForKhb.Data"}));
    EXPECT_EQ(tokens.at(u"productname"), u"Mocked");
    // The text comes from the mocked file, not from the path handed to the proxy.
    EXPECT_EQ(reader.GetDataText(), u"mocked");
}

TEST_F(ProductInfo, AFailedParseAndAMissingProxy) {
    writeFile(onC("apps/Tool/KhbxConfig.xml"), "<config/>");
    proxy.answer = false;
    std::u16string configPath;
    EXPECT_FALSE(reader.ReadConfiguration(u"C:\\apps\\Tool\\", configPath, false));
    // The one entry is the $installfolder default: a failed parse returns false before either map
    // is touched.
    EXPECT_EQ(tokens.size(), 1u) << "the maps keep what they held";

    // Without a proxy the read still returns true but changes nothing, and GetValue leaves its
    // output alone, unlike the lookup of an absent name, which empties it.
    CDorvGetXMLProxy::SetInstance(nullptr);
    EXPECT_TRUE(reader.ReadConfiguration(u"C:\\apps\\Tool\\", configPath, false));
    EXPECT_EQ(tokens.size(), 1u);
    std::u16string value = u"unchanged";
    reader.GetValue(u"x", value);
    EXPECT_EQ(value, u"unchanged");
}

TEST_F(ProductInfo, MatchVariablePath) {
    struct Case {
        std::u16string name, value;
        bool accepted;
        std::u16string newName, newValue;
    };
    // A name without a slash passes unchanged. Otherwise the value must end in the name's
    // sub-path, compared without case, and on success that ending is cut. On a refusal both
    // strings stay as given, forward slash included; in the last row the value "b" has no
    // separator before it and is refused.
    const Case cases[] = {
        {u"$plain", u"C:\\x", true, u"$plain", u"C:\\x"},
        {u"$x/Sub", u"C:\\A\\Sub", true, u"$x\\Sub", u"C:\\A"},
        {u"$x/Sub", u"C:\\A\\SUB", true, u"$x\\Sub", u"C:\\A"},
        {u"$x/Sub", u"C:\\A", false, u"$x/Sub", u"C:\\A"},
        {u"$x/a/b", u"b", false, u"$x/a/b", u"b"},
    };
    for (const Case& c : cases) {
        // Copies, because the function rewrites both arguments in place.
        std::u16string name = c.name, value = c.value;
        EXPECT_EQ(CDorwProductInfoFromCorvane::MatchVariablePath(name, value), c.accepted);
        EXPECT_EQ(name, c.newName);
        EXPECT_EQ(value, c.newValue);
    }
}

TEST_F(ProductInfo, ApplicationPathFromTheApplicationList) {
    Installed store;
    store.set("/talvo/corvanetalk/tool-12.0", "Path", "C:\\Program Files\\Talvo\\Tool\\Tool.exe");
    store.set("/talvo/corvanetalk/long-1.0", "Path", "C:\\" + std::string(300, 'x') + "\\L.exe");
    Tambra::createDefaultConnector();  // the messaging set-up at start-up reads the list
    std::u16string folder = u"x", name = u"y";
    reader.GetInstallFolderName(folder, name);
    EXPECT_EQ(folder, u"C:\\Program Files\\Talvo\\Tool");
    EXPECT_EQ(name, u"Tool.exe");

    // "C:\" takes 3 of the 260 characters and leaves 257 x's. The cut also drops \L.exe, so the
    // last backslash left is the one after the drive.
    CDorwProductInfoFromCorvane longer(u"long-1.0", nullptr, &tokens);
    longer.GetInstallFolderName(folder, name);
    EXPECT_EQ(folder, u"C:");
    EXPECT_EQ(name, std::u16string(257, u'x')) << "cut to 260 characters before the split";
    folder = u"before";
    CDorwProductInfoFromCorvane absent(u"absent-1.0", nullptr, &tokens);
    absent.GetInstallFolderName(folder, name);
    // An application that is not in the list empties the folder and does not leave the old text.
    EXPECT_EQ(folder, u"");
}

// ---- installed languages ----

TEST_F(ProductInfo, InstalledLanguagesPerApplicationFolder) {
    Installed store;
    const int32_t tool = store.product("Tool");
    // The entries in domain 6 replace placeholders: "mul" becomes fr_FR, and en_US has no entry
    // and stays, which gives "fr_FR,en_US".
    store.payload(tool, "{TOOL-CORE}", "normal", "mul,en_US", "C:\\Apps\\Tool\\Hevlar\\application.xml", "C:\\Apps\\Tool",
                  {{"mul", "fr_FR"}});
    store.payload(tool, "{TOOL-LATER}", "normal", "ja_JP", "C:\\Apps\\Tool\\Hevlar\\application.xml", "C:\\Apps\\Tool",
                  {{"mul", "ja_JP"}});
    const int32_t other = store.product("Other");
    store.payload(other, "{OTHER}", "normal", "en_US,xx", "C:\\Apps\\Other\\HEVLAR\\APPLICATION.XML", "C:\\Apps",
                  {{"en_US", "de_DE"}, {"xx", "yy"}});
    store.payload(other, "{LANG-PACK}", "languagepack", "it_IT", "C:\\Apps\\Pack\\Hevlar\\application.xml", "C:\\Apps");
    store.payload(other, "{ELSEWHERE}", "normal", "it_IT", "C:\\Apps\\Odd\\Hevlar\\application.xml", "D:\\");
    store.payload(other, "{NOT-AT-END}", "normal", "it_IT", "C:\\Apps\\Mid\\Hevlar\\application.xml.bak", "C:\\Apps");
    // 8 + 1,020 characters for the folder and 23 for \Hevlar\application.xml make 1,051, above the
    // limit of 1,040.
    const std::string longFolder = "C:\\Apps\\" + std::string(1020, 'l');
    store.payload(other, "{LONG}", "normal", "it_IT", longFolder + "\\Hevlar\\application.xml", "C:\\Apps");

    // The instance is first asked for once all payloads are stored; SetUp has reset the state of
    // any earlier test.
    CDorvProductInfoFromStroqueLib* info = CDorvProductInfoFromStroqueLib::GetInstance();
    ASSERT_EQ(info, CDorvProductInfoFromStroqueLib::GetInstance()) << "one instance per process";
    struct Case {
        std::u16string folder;
        bool found;
        std::u16string languages;
    };
    // The lookup key is the configuration path without \Hevlar\application.xml. That ending
    // matches in any case, but the folder itself is compared exactly, so c:\apps\tool is not
    // found.
    const Case cases[] = {
        {u"C:\\Apps\\Tool", true, u"fr_FR,en_US"},  // the first payload of the folder wins, both texts
        {u"C:\\Apps\\Other", true, u"de_DE,yy"},    // capitals in the ending; pairs in order
        {u"c:\\apps\\tool", false, u""},
        {u"C:\\Apps\\Pack", false, u""},   // not a normal payload
        {u"C:\\Apps\\Odd", false, u""},    // the configuration path lies outside the install folder
        {u"C:\\Apps\\Mid", false, u""},    // the path does not end with the application file
        {talvo::utf8_to_utf16(longFolder), false, u""},  // a path of 1,040 bytes or more is skipped
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that a failed lookup empties the output.
        std::u16string languages = u"before";
        EXPECT_EQ(info->GetInstalledLanguages(c.folder, languages), c.found) << talvo::utf16_to_utf8(c.folder);
        EXPECT_EQ(languages, c.languages) << talvo::utf16_to_utf8(c.folder);
    }

    // The reader of the product information asks the same instance.
    std::u16string languages;
    reader.GetInstalledLanguages(u"C:\\Apps\\Tool", languages);
    EXPECT_EQ(languages, u"fr_FR,en_US");
}

TEST_F(ProductInfo, NoLibraryDatabaseMeansNoLanguages) {
    // An object of its own, apart from the shared instance, with no library functions set: the
    // lookup has to fail cleanly and not call through an empty entry.
    CDorvProductInfoFromStroqueLib info(CDorvProductInfoFromStroqueLib::Calls{});
    std::u16string languages = u"before";
    EXPECT_FALSE(info.GetInstalledLanguages(u"C:\\Apps\\Tool", languages));
    EXPECT_EQ(languages, u"");
    // The real library without its database file: the sessions do not open.
    EXPECT_TRUE(CDorvProductInfoFromStroqueLib::GetInstance()->InstalledLanguages().empty());
}

}  // namespace
