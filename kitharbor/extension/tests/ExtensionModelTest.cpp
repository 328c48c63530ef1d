// The extension model: the KTI writer line by line, reading and saving back to the same bytes,
// the two other saves, user lists, copies and localisation.
#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"

namespace {

namespace fs = std::filesystem;
using extension_test::U8;
using suite::test::readFile;

std::string Text(const CDorvExtension& ext, bool withConfigChanges = true) {
    std::u16string out;
    ext.WriteKti(0, out, withConfigChanges);
    return U8(out);
}

class Model : public extension_test::ExtensionMachine {};

TEST_F(Model, AnEmptyExtensionWritesTheAlwaysWrittenParts) {
    CDorvExtension ext;
    ext.m_name = u"N\"ame";
    ext.m_version = u"1.0";
    EXPECT_EQ(Text(ext),
              "<dorvantis-extension\r\n\t name=\"N&quot;ame\"\r\n\t version=\"1.0\"\r\n\t type=\"\"\r\n\t locked=\"false\">\r\n"
              "\r\n\t<products />\r\n"
              "\r\n\t<update  />\r\n"
              "\r\n\t<description>\r\n\t</description>\r\n"
              "\r\n\t<ui-access>\r\n\t</ui-access>\r\n"
              "\r\n\t<license-agreement>\r\n\t</license-agreement>\r\n"
              "\r\n\t<signatures />\r\n"
              "\r\n</dorvantis-extension>\r\n");
}

TEST_F(Model, WriterRulesOfTheRootAndTheTexts) {
    CDorvExtension ext;
    ext.m_pluginManagerType = 0;
    ext.m_usersInstalled = u"a;b";
    ext.m_timeStamp.FromString(u"2012-3-7-14-5-9");
    ext.m_pkgTypeGiven = true;
    ext.m_pkgType = 3;
    ext.m_description = u"one<br>two &lt;x&gt;";
    ext.m_descriptionResId = u"d";
    ext.m_href = u"http://h";
    ext.m_author = u"Me";
    ext.m_defaultLanguage = u"de";
    const std::string text = Text(ext);
    EXPECT_NE(text.find("\r\n\t pkgtype=\"unk\"\r\n\tplugin-manager-type=\"all-users\"\r\n\ttime-stamp=\"2012-3-7-14-5-9\""
                        "\r\n\tusers-installed-for-plugin-extension=\"a;b\"\r\n\tusers-enabled-for-plugin-extension=\"\">"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\n\t<defaultLanguage>de</defaultLanguage>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\t<author name=\"Me\" />\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n\t<description\r\n\t href=\"http://h\" resid=\"d\">\r\n\t<![CDATA[\r\n\tone<br>\r\ntwo <x>\r\n"
                        "\t]]>\r\n\t</description>\r\n"),
              std::string::npos)
        << text;
    ext.m_pluginManagerType = 1;
    EXPECT_EQ(Text(ext).find("time-stamp"), std::string::npos);
    EXPECT_NE(Text(ext).find("plugin-manager-type=\"current-user\""), std::string::npos);
}

// Every kind of record, container and item, with texts the reader rewrites.
const char* kFullKti = R"(<?xml version="1.0" encoding="UTF-8"?>
<dorvantis-extension name="Tools &lt;1&gt;" version="1.2.3" id="com.x" type="command" icon="i.png"
  requires-restart="true" ismultilingual="true" ktiversion="2.0.0" name_resid="n" plugin-manager-type="current-user">
<defaultLanguage>de_DE</defaultLanguage>
<author name="A & B" author_resid="a" />
<products>
<product name="Quill" version="9" maxversion="12" primary="true" platform="win" bit="64" />
</products>
<update url="http://x/u?a=1&b=2" method="directlink" />
<description href="h" resid="d">
<![CDATA[
Line one<br>
it's <%= x %>
]]>
</description>
<ui-access>Menu > Tools</ui-access>
<license-agreement>free</license-agreement>
<file-tokens><token name="$T" prompt="p" definition="v" /></file-tokens>
<files xml:lang="en">
<file source="a.js" destination="$q/Commands" file-type="plugin" />
</files>
<dependency><extension name="Dep's" version="1.0" /></dependency>
<configuration-changes>
<menu-insert appendTo="QM_Tools" xml:lang="de_DE">
<menu name="T" id="m1" />
<menuitem name="Run" id="i1" file="x/y.htm" />
</menu-insert>
<comment>a note</comment>
<documenttype-changes>
<documenttype-insert><documenttype id="php" servermodel="PHP &amp; more"><title><![CDATA[PHP <b>]]></title></documenttype></documenttype-insert>
</documenttype-changes>
<server-format-changes servermodelfolder="PHP_MySQL"><format title="F" id="f1" expression="a+&lt;b" /></server-format-changes>
</configuration-changes>
<help-changes><books><book id="h1" file="a&amp;b.htm" /></books></help-changes>
<signatures><signature name="S" extensiontype="e" signed="true" /></signatures>
</dorvantis-extension>
)";

TEST_F(Model, AFileReadAndSavedReadsBackEquallyAndSavesTheSameBytes) {
    fs::create_directories(onC("out"));
    CDorvExtension first;
    ASSERT_EQ(read(first, kFullKti), 0);
    EXPECT_TRUE(errors.empty()) << U8(errors[0]);
    EXPECT_TRUE(warnings.empty()) << U8(warnings[0]);
    ASSERT_EQ(first.SaveToFile(u"C:\\out\\one.kti"), 0);
    const std::string once = readFile(onC("out/one.kti"));
    EXPECT_EQ(once.substr(0, 3), "\xEF\xBB\xBF");

    CDorvExtension second;
    ASSERT_EQ(second.ParseInstallationFile(u"C:\\out\\one.kti", &errors, &warnings), 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(warnings.empty()) << U8(warnings[0]);
    EXPECT_EQ(Text(second), Text(first));
    EXPECT_EQ(second.m_name, u"Tools <1>");
    EXPECT_EQ(second.m_author, u"A & B");
    EXPECT_EQ(second.m_description, u"Line one<br>it's <%= x %>");
    EXPECT_EQ(second.m_updateInfo.GetUpdateUrl(), u"http://x/u?a=1&b=2");
    ASSERT_EQ(second.SaveToFile(u"C:\\out\\two.kti"), 0);
    EXPECT_EQ(readFile(onC("out/two.kti")), once);

    // Without the configuration changes; the help changes stay.
    ASSERT_EQ(second.SaveWithoutConfigChanges(u"C:\\out\\plain.kti"), 0);
    const std::string plain = readFile(onC("out/plain.kti"));
    EXPECT_EQ(plain.find("configuration-changes"), std::string::npos);
    EXPECT_NE(plain.find("<help-changes>"), std::string::npos);
    EXPECT_EQ(plain, once.substr(0, once.find("\r\n\t<configuration-changes>")) +
                         once.substr(once.find("</configuration-changes>") + std::string("</configuration-changes>").size()));
}

TEST_F(Model, AFirstContainerOfAnotherKindIsWrittenToo) {
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti("<toolbar-changes file=\"t.xml\"><toolbar-insert /></toolbar-changes>")), 0);
    ASSERT_EQ(ext.m_configChanges.size(), 1u);
    fs::create_directories(onC("out"));
    ASSERT_EQ(ext.SaveToFile(u"C:\\out\\t.kti"), 0);
    CDorvExtension back;
    ASSERT_EQ(back.ParseInstallationFile(u"C:\\out\\t.kti", nullptr, nullptr), 0);
    ASSERT_EQ(back.m_configChanges.size(), 2u);  // the master the writer wraps it in, then it
    EXPECT_EQ(dynamic_cast<CDorvToolbarConfigChanges*>(back.m_configChanges[1])->GetToolbarFileName(), u"t.xml");
}

TEST_F(Model, TheFlagFileCarriesThePackageTypeAndTheUsersStateAndTheModelIsRestored) {
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti("<configuration-changes><menu-remove id=\"m\" /></configuration-changes>",
                            "name=\"X\" version=\"1\" plugin-manager-type=\"current-user\"")),
              0);
    ASSERT_EQ(ext.m_usersEnabled, profileUser());
    fs::create_directories(onC("flags"));
    ASSERT_EQ(ext.SaveFlagFile(u"C:\\flags", false), 0);
    const std::string flag = readFile(onC("flags/ext.kti"));
    EXPECT_NE(flag.find("pkgtype=\"ktz\""), std::string::npos);
    EXPECT_NE(flag.find("users-enabled-for-plugin-extension=\"\""), std::string::npos);
    EXPECT_EQ(flag.find("configuration-changes"), std::string::npos);
    EXPECT_EQ(ext.m_usersEnabled, profileUser());
    EXPECT_FALSE(ext.m_pkgTypeGiven);
    EXPECT_EQ(ext.GetFilePath(), u"C:\\ext\\ext.kti");
    EXPECT_NE(ext.SaveFlagFile(u"C:\\no\\such\\folder", true), 0);
}

TEST_F(Model, UserLists) {
    std::u16string list;
    CDorvExtension::AddUserToList(list, u"ann");
    CDorvExtension::AddUserToList(list, u"anna");
    CDorvExtension::AddUserToList(list, u"ANN");
    EXPECT_EQ(list, u"ann;anna");
    CDorvExtension::RemoveUserFromList(list, u"ann");
    EXPECT_EQ(list, u"anna");
    CDorvExtension::RemoveUserFromList(list, u"ANNA");
    EXPECT_EQ(list, u"");
    list = u"a;b;a;c";
    CDorvExtension::RemoveUserFromList(list, u"a");
    EXPECT_EQ(list, u"b;c");
    EXPECT_TRUE(CDorvExtension::ListHasUser(u"b;C", u"c"));
    EXPECT_FALSE(CDorvExtension::ListHasUser(u"bc", u"c"));
    CDorvExtension ext;
    ext.UpdateCurrentUserEnabled(true);
    EXPECT_TRUE(ext.IsCurrentUserEnabled());
    ext.UpdateCurrentUserEnabled(false);
    EXPECT_FALSE(ext.IsCurrentUserEnabled());
}

TEST_F(Model, ACopyOwnsClonesOfItsContainers) {
    auto source = std::make_unique<CDorvExtension>();
    ASSERT_EQ(read(*source, kFullKti), 0);
    EXPECT_FALSE(source->menuMap.empty());
    CDorvExtension copy(*source);
    EXPECT_TRUE(copy.menuMap.empty());
    EXPECT_TRUE(copy.m_buttonMap.empty());
    ASSERT_EQ(copy.m_configChanges.size(), source->m_configChanges.size());
    for (size_t i = 0; i < copy.m_configChanges.size(); ++i)
        EXPECT_NE(copy.m_configChanges[i], source->m_configChanges[i]);
    EXPECT_EQ(Text(copy), Text(*source));
    {
        std::unique_ptr<CDorvXmlObject> clone(source->Clone());
        EXPECT_EQ(Text(static_cast<CDorvExtension&>(*clone)), Text(*source));
    }
    const std::string before = Text(*source);
    copy = CDorvExtension();
    EXPECT_TRUE(copy.m_configChanges.empty());
    EXPECT_EQ(Text(*source), before);
    CDorvExtension last(*source);
    source.reset();
    EXPECT_EQ(Text(last), before);
}

class TableProxy : public CDorvGetXMLProxy {
public:
    bool ParseXML(const std::u16string& folder, const std::u16string& table) override {
        asked = folder + u"|" + table;
        m_results.SetAt(u"DefaultSet.n", u"Localised name");
        m_results.SetAt(u"DefaultSet.a", u"");
        m_results.SetAt(u"DefaultSet.r1", u"Werkzeuge");
        return true;
    }
    std::u16string asked;
};

TEST_F(Model, LocalisationThroughTheResourcesTable) {
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kFullKti), 0);
    suite::test::writeFile(onC("ext/ext.kti_Resources/Resources.Data"), "x");
    TableProxy proxy;
    CDorvGetXMLProxy::SetInstance(&proxy);
    for (auto* entry : ext.menuMap)
        entry->SetProperty(u"resid:name", u"r1");
    ext.LoadLocalizedResources(u"C:\\ext\\ext.kti");
    CDorvGetXMLProxy::SetInstance(nullptr);
    EXPECT_NE(U8(proxy.asked).find("Talvo\\Kitharbor Nv6\\ext.kti_Resources|Resources.Data"), std::string::npos);
    EXPECT_TRUE(fs::exists(onC("ProgramData/Talvo/Kitharbor Nv6/ext.kti_Resources/Resources.Data")));
    std::u16string text;
    ext.GetDisplayName(text);
    EXPECT_EQ(text, u"Localised name");
    ext.GetDisplayAuthor(text);
    EXPECT_EQ(text, u"A & B");  // present but empty: the plain member
    ext.GetDisplayDescription(text);
    EXPECT_EQ(text, ext.m_description);  // missing key
    EXPECT_EQ(ext.menuMap[0]->GetMenuName(), u"Werkzeuge");
    ext.m_multilingual = false;
    ext.GetDisplayName(text);
    EXPECT_EQ(text, ext.m_name);
    std::u16string texts[7];
    ext.CollectLocalizedTexts(texts);
    EXPECT_EQ(texts[0], u"Localised name");
    EXPECT_EQ(texts[1], u"");
    // The localised name is written beside the resource id.
    EXPECT_NE(Text(ext).find(" name_resid=\"n\"\r\n\t localize-name=\"Localised name\""), std::string::npos);
}

TEST_F(Model, SmallOperations) {
    CDorvExtension a, b;
    a.m_name = u"B";
    b.m_name = u"A";
    EXPECT_GT(CDorvExtension::CompareForSort(a, b), 0);
    b.m_name = u"B";
    b.m_versionNumber = CDorvVersionNumber(u"2.0.0");
    EXPECT_LT(CDorvExtension::CompareForSort(a, b), 0);
    ASSERT_EQ(read(a, kFullKti), 0);
    EXPECT_NE(a.FindMasterConfigChanges(), nullptr);
    EXPECT_FALSE(a.FindInsertBarChanges());
    std::map<std::u16string, std::u16string> tokens{{u"old", u"x"}};
    EXPECT_TRUE(a.CollectCustomTokens(tokens));
    EXPECT_EQ(tokens, (std::map<std::u16string, std::u16string>{{u"$T", u"v"}}));
    a.AddSignatureInfo(u"n", true, u"c", u"p", u"e");
    EXPECT_EQ(a.m_signInfos.GetChildCount(), 2u);
    a.ClearSignatureInfos();
    EXPECT_EQ(a.m_signInfos.GetChildCount(), 0u);
    std::vector<CDorvConfigChanges*> kept = a.m_configChanges;
    a.ReleaseChangeContainers();
    EXPECT_FALSE(a.HasConfigChanges());
    for (CDorvConfigChanges* container : kept)
        delete container;
    std::u16string text = u"  a&amp;b  c\r\n\r\nd<BR> e ";
    CDorvExtension::NormalizeDescriptionText(text);
    EXPECT_EQ(text, u"a&b c<br><br>d<br>e");  // a lone line end gives two
    text = u"a&b <%x%> +<y+> 'q'";
    CDorvExtension::EscapeSpecialText(text);
    EXPECT_EQ(text, u"a&amp;b &lt;%x%&gt; +&lt;y+&gt; &apos;q&apos;");
    CDorvExtension::UnescapeSpecialText(text);
    EXPECT_EQ(text, u"a&b <%x%> +<y+> 'q'");
}

}  // namespace
