// The installation-file reader on KTI files in the test's folder: results, the root's
// attributes, records and their lists, containers and items, text modes, warnings and errors,
// and folder sources expanded from a real folder tree.
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtensionXMLParser.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using extension_test::U8;

class Reader : public extension_test::ExtensionMachine {
protected:
    template <class T>
    static std::vector<T*> children(const CDorvXmlObject& list) {
        std::vector<T*> out;
        for (CDorvXmlObject* child : list.Children())
            if (auto* typed = dynamic_cast<T*>(child))
                out.push_back(typed);
        return out;
    }
    static std::string names(const CDorvXmlObject& object) {
        std::string out;
        for (CDorvXmlObject* child : object.Children()) {
            std::u16string name;
            child->GetName(name);
            out += (out.empty() ? "" : ",") + U8(name);
        }
        return out;
    }
    std::string messages(const CDorvStringVector& list) {
        std::string out;
        for (const auto& m : list)
            out += (out.empty() ? "" : "|") + U8(m);
        return out;
    }
};

TEST_F(Reader, ResultsOfReading) {
    struct Case {
        std::string text;
        int32_t result;
    } cases[] = {
        {kti(""), 0},
        {"<dorvantis-package name=\"P\" version=\"1\">\n</dorvantis-package>\n", 0},
        {"<files>\n</files>\n", -2},
        {kti("<files>\n<![CDATA[ x\n<file source=\"a\" / >\n]]>\n</files>"), -3},
        {kti("<description>before / > after</description>"), -3},
        {"<dorvantis-extension name='X' version='1'>\n</dorvantis-extension>\n", -2},
    };
    for (const Case& c : cases) {
        CDorvExtension ext;
        EXPECT_EQ(read(ext, c.text), c.result) << c.text;
    }
    CDorvExtension ext;
    EXPECT_EQ(ext.ParseInstallationFile(u"C:\\ext\\missing.kti", nullptr, nullptr), -1);
    CDorvExtension package;
    ASSERT_EQ(read(package, "<dorvantis-package name=\"P\" version=\"2.1.0\">\n</dorvantis-package>\n"), 0);
    EXPECT_EQ(package.m_name, u"P");
    EXPECT_EQ(package.m_versionNumber.ToString(), u"2.1.0");
}

TEST_F(Reader, RootAttributes) {
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti("", "name=\"A &lt;b&gt; &quot;c&quot;\" version=\"1.2.3.rc\" id=\"i\" type=\"Brisel Command\""
                               " pkgtype=\"KTZ\" show-files=\"no\" ktiversion=\"2.0.0\" locked=\"TRUE\" odd=\"1\""
                               " time-stamp=\"2012-3-7-14-5-9\" name_resid=\"n\" ismultilingual=\"true\"")),
              0);
    EXPECT_EQ(ext.m_name, u"A <b> 'c'");
    EXPECT_EQ(ext.m_version, u"1.2.3.rc");
    EXPECT_EQ(ext.m_typeCode, 58);
    EXPECT_EQ(ext.m_type, u"Brisel Command");
    EXPECT_EQ(ext.m_pkgType, 1);
    EXPECT_TRUE(ext.m_showFiles);
    EXPECT_TRUE(ext.m_locked);
    EXPECT_TRUE(ext.m_multilingual);
    EXPECT_EQ(ext.m_ktiVersion.ToString(), u"2.0.0");
    EXPECT_EQ(ext.m_timeStamp.ToString(), u"2012-3-7-14-5-9");
    EXPECT_EQ(messages(warnings), "Unknown attribute: odd.");
    EXPECT_EQ(messages(errors), "The attribute \"show-files\" of the element \"dorvantis-extension\" has the value \"no\", "
                                "which is not one of: true,false.");
    EXPECT_EQ(U8(ext.GetDeclaration()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

    struct TypeCase {
        std::string type;
        int32_t code;
        int32_t pkgType;
    } types[] = {{"third party tags", 13, 2}, {"HELP BMV PANEL", 55, 2}, {"nothing known", 0, 2}, {"", 0, 2}};
    for (const TypeCase& c : types) {
        CDorvExtension e;
        ASSERT_EQ(read(e, kti("", "name=\"X\" version=\"1\" pkgtype=\"ktp\" type=\"" + c.type + "\"")), 0);
        EXPECT_EQ(e.m_typeCode, c.code) << c.type;
        EXPECT_EQ(U8(e.m_type), c.type);
        EXPECT_EQ(e.m_pkgType, c.pkgType);
    }
    // The plug-in user lists: later attributes override earlier ones.
    CDorvExtension plugin;
    ASSERT_EQ(read(plugin, kti("", "name=\"X\" version=\"1\" plugin-manager-type=\"current-user\""
                                   " users-enabled-for-plugin-extension=\"a;b\"")),
              0);
    EXPECT_EQ(plugin.m_pluginManagerType, 1);
    EXPECT_EQ(plugin.m_usersEnabled, u"a;b");
    EXPECT_EQ(plugin.m_usersInstalled, profileUser());
    EXPECT_FALSE(profileUser().empty());
    CDorvExtension wrong;
    ASSERT_EQ(read(wrong, kti("", "name=\"X\" version=\"1\" plugin-manager-type=\"everybody\"")), 0);
    EXPECT_EQ(wrong.m_pluginManagerType, 2);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(Reader, RecordsAttachOnlyToTheirLists) {
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti(R"(<products>
<product name="ORVEX" version="9" bit="16" primary="true" colour="red" />
<product name="Quill" platform="linux" />
</products>
<product name="orvex" />
<extension name="outside" />
<dependency>
<extension name="a&amp;b&lt;c" version="1" maxversion="2" />
</dependency>
<file-tokens><token name="$T" definition="v" /></file-tokens>
<signatures><signature name="s" signed="yes" /></signatures>
<update url="" method="web" />
<author name="Me & you" author_resid="ar" email="x" />)")),
              0);
    auto products = children<CDorvExtensionProduct>(ext.m_products);
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0]->GetProductName(), u"Orvex32");
    EXPECT_EQ(products[0]->GetBit(), 1);
    EXPECT_TRUE(products[0]->IsRequired());
    EXPECT_EQ(products[1]->GetPlatform(), 1);
    auto deps = children<CDorvExtensionDep>(ext.m_dependencies);
    ASSERT_EQ(deps.size(), 1u);
    // An entity of the file stays text, except those that the names' unescaping turns back.
    EXPECT_EQ(deps[0]->GetExtName(), u"a&amp;b<c");
    EXPECT_EQ(children<CDorvExtensionToken>(ext.m_tokens)[0]->GetTokenValue(), u"v");
    EXPECT_FALSE(children<CDorvExtensionSignInfo>(ext.m_signInfos)[0]->IsSigned());
    EXPECT_TRUE(ext.m_updateInfo.IsUrlGiven());
    EXPECT_EQ(ext.m_updateInfo.GetUpdateMethod(), -1);
    EXPECT_EQ(ext.m_author, u"Me & you");
    EXPECT_EQ(ext.m_authorResId, u"ar");
    EXPECT_EQ(messages(warnings), "Unknown attribute: colour.|Unknown attribute: email.");
    // Only the first error reaches the caller: "bit" 16 comes first.
    EXPECT_EQ(messages(errors), "The attribute \"bit\" of the element \"product\" has the value \"16\", which is not one "
                                "of: 32,64.");
}

TEST_F(Reader, FileEntriesAndTheirList) {
    suite::test::writeFile(onC("ext/movie.BMV"), "m");
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti(R"(<files xml:lang="de" products="P" default-file-type="plugin">
<file addtotrustfile="true" source="movie.BMV" destination="$q" />
<file source="movie.BMV" addtotrustfile="true" name="x.bmv/" location="$d" platform="Windows" />
<file source=".bmv" addtotrustfile="true" platform="macintosh" file-type="ordinary" xml:lang="fr" system="true" />
<file source="y.html" addtotrustfile="maybe" file-type="exe" minversion="1.2" />
</files>
<files>
<file source="z" />
</files>
<file source="outside" />)")),
              0);
    auto files = children<CDorvExtensionFile>(ext.m_files);
    ASSERT_EQ(files.size(), 5u);
    EXPECT_FALSE(files[0]->IsAddToTrustFile());  // "source" did not stand before it
    EXPECT_TRUE(files[1]->IsAddToTrustFile());
    EXPECT_EQ(files[1]->GetFileSrc(), u"x.bmv");  // "name" is a synonym; trailing "/" removed
    EXPECT_EQ(files[1]->GetFileDest(), u"$d");
    EXPECT_EQ(files[1]->GetPlatformId(), 2);
    EXPECT_FALSE(files[2]->IsAddToTrustFile());
    EXPECT_EQ(files[2]->GetPlatformId(), 1);
    EXPECT_TRUE(files[2]->IsSysFile());
    EXPECT_EQ(files[0]->GetLocale(), u"de");
    EXPECT_EQ(files[2]->GetLocale(), u"fr");
    EXPECT_EQ(files[0]->GetProducts(), u"P");
    EXPECT_EQ(files[0]->GetFileTypeId(), 4);
    EXPECT_EQ(files[2]->GetFileTypeId(), 1);
    EXPECT_EQ(files[3]->GetFileTypeId(), -1);
    EXPECT_EQ(files[3]->GetMinVersion().ToString(), u"1.2.0");
    // The second list element gave no locale: the list's locale is empty from then on.
    EXPECT_EQ(files[4]->GetLocale(), u"");
    EXPECT_EQ(files[4]->GetFileTypeId(), 0);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_NE(U8(errors[0]).find("\"addtotrustfile\""), std::string::npos);
}

TEST_F(Reader, FolderSourcesExpandFromTheFolderTree) {
    suite::test::writeFile(onC("ext/Commands/Tools/a.js"), "a");
    suite::test::writeFile(onC("ext/Commands/Tools/sub/b.js"), "b");
    suite::test::writeFile(onC("ext/Commands/Tools/.DS_Store"), "x");
    fs::create_directories(onC("ext/Commands/Tools/zempty"));
    suite::test::writeFile(onC("ext/Only/.DS_Store"), "x");
    fs::create_directories(onC("ext/Loop"));
    fs::create_directory_symlink(onC("ext/Loop"), onC("ext/Loop/again"));
    suite::test::writeFile(onC("ext/Loop/f.txt"), "f");
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti(R"(<files>
<file source="Commands/Tools/" destination="$quillmere/Configuration/Commands" />
<file source="Only" destination="$q/x/" />
<file source="Loop" destination="$q" />
<file source="Missing" destination="$q" />
</files>)")),
              0);
    std::vector<std::string> got;
    for (auto* file : children<CDorvExtensionFile>(ext.m_files))
        got.push_back(U8(file->GetFileSrc()) + " -> " + U8(file->GetFileDest()) + (file->IsFolder() ? " (folder)" : "") +
                      " [" + U8(file->GetFolder()) + "]");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{
                       "Commands/Tools/a.js -> $quillmere/Configuration/Commands/Tools [Commands/Tools]",
                       "Commands/Tools/sub/b.js -> $quillmere/Configuration/Commands/Tools/sub [Commands/Tools]",
                       "Commands/Tools/zempty -> $quillmere/Configuration/Commands/Tools (folder) [Commands/Tools]",
                       "Loop/f.txt -> $q/Loop [Loop]",  // the link inside is not followed
                       "Missing -> $q []",
                       "Only -> $q/x/ (folder) [Only]",
                   }));
    // Files come before the empty folders of the same source.
    auto files = children<CDorvExtensionFile>(ext.m_files);
    EXPECT_FALSE(files[0]->IsFolder());
    EXPECT_TRUE(files[2]->IsFolder());
}

// The first error of reading a file whose source folder cannot be listed, with the system's
// cause. Root lists every folder, so as root the read runs in a child process under the
// unprivileged user.
TEST_F(Reader, AFolderThatCannotBeListedIsReported) {
    suite::test::writeFile(onC("ext/Locked/a.js"), "a");
    suite::test::writeFile(onC("ext/ext.kti"), kti("<files><file source=\"Locked\" destination=\"$q\" /></files>"));
    fs::permissions(onC("ext/Locked"), fs::perms::none);
    auto readFirstError = [] {
        CDorvExtension ext;
        CDorvStringVector errors;
        const int32_t result = ext.ParseInstallationFile(u"C:\\ext\\ext.kti", &errors, nullptr);
        return std::to_string(result) + "|" + std::to_string(ext.m_files.GetChildCount()) + "|" +
               (errors.empty() ? std::string() : U8(errors[0]));
    };
    std::string got;
    if (::geteuid() != 0) {
        got = readFirstError();
    } else {
        fs::permissions(suite::test::testFolder(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        for (const char* folder : {"c", "c/ext", "c/app"})
            fs::permissions(suite::test::testFolder() / folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(2);
            const std::string text = readFirstError();
            (void)!::write(pipeEnds[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(pipeEnds[1]);
        char buffer[1024];
        ssize_t n;
        while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
            got.append(buffer, size_t(n));
        ::close(pipeEnds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    fs::permissions(onC("ext/Locked"), fs::perms::owner_all);
    EXPECT_EQ(got, "0|0|The folder \"C:\\ext\\Locked\" cannot be read (Permission denied).");
}

TEST_F(Reader, ContainersItemsAndNesting) {
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti(R"(<toolbar-insert id="nothing-open" />
<configuration-changes>
<menu-insert insertAfterMenuId="QM_File" xml:lang="de_DE" skipSeparator="true">
<menu name="Tools" id="m1" visibility="hidden" resid:name="r1">
<menuitem name="Run" id="i1" file="a:b\c" dynamic />
</menu>
<separator id="s" />
</menu-insert>
<description>kept as a child</description>
<comment>note <x/></comment>
<menu-remove menuid="old" bogus="1" />
<toolbar-changes file="Mine.xml">
<toolbar-item-insert insertBefore="t1" toolbar="tb">
<button id="b1" resid:label="lbl" />
</toolbar-item-insert>
</toolbar-changes>
<element-insert name="div" indent="maybe" indentGroup="9" noformat="TRUE" />
</configuration-changes>
<server-behavior-changes servermodel="ASP_Js" other="1"><x a="1">t</x></server-behavior-changes>
<helpbook-changes><helpbook-insert xml:lang="fr"><book-id>1</book-id></helpbook-insert></helpbook-changes>)")),
              0);
    ASSERT_EQ(ext.m_configChanges.size(), 3u);
    auto* master = dynamic_cast<CDorvMasterConfigChanges*>(ext.m_configChanges[0]);
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(names(*master), "menu-insert,description,comment,menu-remove,element-insert");
    auto* insert = dynamic_cast<CDorvMenuChangeInsert*>(master->Children()[0]);
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->GetPosition(), 2);
    EXPECT_EQ(insert->GetReferenceId(), u"QM_File");
    EXPECT_EQ(insert->GetLanguage(), u"de_DE");
    // The menu item inside "menu" belongs to the menu insert, after the menu.
    EXPECT_EQ(names(*insert), "menu,menuitem,separator");
    auto* menu = dynamic_cast<CDorvExtensionMenu*>(insert->Children()[0]);
    EXPECT_FALSE(menu->IsVisible());
    EXPECT_EQ(menu->GetResId(), u"r1");
    std::u16string value;
    auto* item = dynamic_cast<CDorvKtiElement*>(insert->Children()[1]);
    EXPECT_TRUE(item->GetProperty(u"file", value));
    EXPECT_EQ(value, u"a/b/c");
    EXPECT_TRUE(item->GetProperty(u"dynamic", value));
    EXPECT_EQ(value, u"true");
    EXPECT_EQ(ext.menuMap.size(), 2u);
    EXPECT_EQ(dynamic_cast<CDorvKtiComment*>(master->Children()[2])->GetCommentText(), u"note ");
    auto* remove = dynamic_cast<CDorvKtiElement*>(master->Children()[3]);
    EXPECT_TRUE(remove->GetProperty(u"id", value));
    EXPECT_EQ(value, u"old");
    auto* element = dynamic_cast<CDorvKtiElement*>(master->Children()[4]);
    EXPECT_EQ(element->Properties().size(), 2u);  // name and noformat; indent and 9 are ignored
    auto* toolbar = dynamic_cast<CDorvToolbarConfigChanges*>(ext.m_configChanges[1]);
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->GetToolbarFileName(), u"Mine.xml");
    EXPECT_EQ(names(*toolbar), "toolbar-item-insert");
    ASSERT_EQ(ext.m_buttonMap.size(), 1u);
    EXPECT_EQ(ext.m_buttonMap[0]->GetLabelResId(), u"lbl");
    auto* server = dynamic_cast<CDorvServerBehaviorChanges*>(ext.m_configChanges[2]);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->GetServerModelFolder(), u"ASP_Js");
    ASSERT_EQ(server->GetChildCount(), 1u);
    EXPECT_EQ(server->Children()[0]->GetText(), u"t");
    ASSERT_EQ(ext.m_helpChanges.size(), 1u);
    EXPECT_EQ(names(*ext.m_helpChanges[0]), "helpbook-insert");
    EXPECT_EQ(messages(warnings), "Unknown attribute: bogus.|Unknown attribute: other.");
    EXPECT_TRUE(ext.m_description.empty());
}

TEST_F(Reader, TextModes) {
    CDorvExtension ext;
    ASSERT_EQ(read(ext, kti(R"(<description href="h" unknown="u">
first
second &amp; third
</description>
<license-agreement>
<![CDATA[
one
two
]]>
</license-agreement>
<ui-access resid="ua">  ctrl+u  </ui-access>
<defaultLanguage>de_DE</defaultLanguage>
<ui-access>more</ui-access>)")),
              0);
    // Chunks are trimmed: the blank before the entity goes.
    EXPECT_EQ(ext.m_description, u"firstsecond& third");
    EXPECT_EQ(ext.m_href, u"h");
    EXPECT_EQ(ext.m_licenseAgreement, u"one<br>two");
    EXPECT_EQ(ext.m_uiAccess, u"ctrl+umore");
    EXPECT_EQ(ext.m_uiAccessResId, u"ua");
    EXPECT_EQ(ext.m_defaultLanguage, u"de_DE");
    EXPECT_EQ(messages(warnings), "Unknown attribute of tag 'description': unknown.");
}

TEST_F(Reader, ANullExtensionIgnoresTheDocument) {
    suite::test::writeFile(onC("ext/x.kti"), kti("<products><product name=\"p\" /></products>"));
    CDorvExtensionXMLParser parser(nullptr);
    EXPECT_EQ(parser.ParseFile(u"C:\\ext\\x.kti", false), 0);
    EXPECT_FALSE(parser.IsRootSeen());
    std::u16string line = u"<a b='c'>&";
    EXPECT_EQ(parser.FilterLine(line), 0);
    EXPECT_EQ(line, u"<a b='c'>&");
}

TEST(DefaultLocale, ChosenInOrder) {
    struct Case {
        uint16_t id;
        const char16_t* code;
    } cases[] = {{0x0C04, u"zh_tw"}, {0x0804, u"zh_cn"}, {0x1004, u"zh_cn"}, {0x0404, u"zh_tw"}, {0x0407, u"de"},
                 {0x0409, u"en_US"}, {0x0809, u"en"}, {0x040C, u"fr"}, {0x0411, u"ja"}, {0x0419, u"en"}};
    for (const Case& c : cases)
        EXPECT_EQ(DefaultLocaleFromLanguageId(c.id), c.code) << c.id;
    CDorvStringMap keys;
    keys.SetAt(u"defaultlocale", u"ko_KR");
    ApplicationUILocale() = u"fr_FR";
    EXPECT_EQ(QuillmereDefaultLocale(&keys), u"fr_FR");
    ApplicationUILocale().clear();
    EXPECT_EQ(QuillmereDefaultLocale(&keys), u"ko_KR");
    EXPECT_FALSE(QuillmereDefaultLocale(nullptr).empty());
}

}  // namespace
