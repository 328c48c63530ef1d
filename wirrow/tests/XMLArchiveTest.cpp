#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "wirrow/Settings.h"
#include "wirrow/XMLArchive.h"
#include "wirrow/tests/WirrowTestEnvironment.h"

using namespace talvo::wirrow;
using suite::test::readFile;
using suite::test::writeFile;

class XMLArchiveTest : public wirrow_test::WirrowTest {
protected:
    void SetUp() override {
        WirrowTest::SetUp();
        settings = std::make_unique<Settings>();
        archive = std::make_unique<XMLArchive>(*settings);
    }
    // Saves, then loads into fresh containers.
    void roundTrip(const XMLArchive::ApplicationMap& apps, const XMLArchive::GroupSet& groups,
                   XMLArchive::ApplicationMap& appsBack, XMLArchive::GroupSet& groupsBack) {
        ASSERT_TRUE(archive->save(apps, groups));
        ASSERT_TRUE(archive->load(appsBack, groupsBack));
    }
    void loadText(const std::string& text, XMLArchive::ApplicationMap& apps, XMLArchive::GroupSet& groups) {
        writeFile(archive->path(), text);
        ASSERT_TRUE(archive->load(apps, groups));
    }
    std::unique_ptr<Settings> settings;
    std::unique_ptr<XMLArchive> archive;
};

TEST_F(XMLArchiveTest, FileOfTheWorkedExample) {
    const XMLArchive::ApplicationMap apps{{"app-1.0", {{"path", "/opt/app"}}}, {"empty-1.0", {}}};
    const XMLArchive::GroupSet groups{"first", "second"};
    ASSERT_TRUE(archive->save(apps, groups));
    EXPECT_EQ(archive->path(), dataFolderPath() / "wirrow.xml");
    EXPECT_EQ(readFile(archive->path()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
              "<Configuration>\r\n"
              "\t<Other talvoCode=\"/talvo/corvanetalk/app-1.0\">\r\n"
              "\t\t<Data key=\"path\">/opt/app</Data>\r\n"
              "\t</Other>\r\n"
              "\t<Other talvoCode=\"/talvo/corvanetalk/groups\">\r\n"
              "\t\t<Data key=\"Group001\">first</Data>\r\n"
              "\t\t<Data key=\"Group002\">second</Data>\r\n"
              "\t</Other>\r\n"
              "</Configuration>\r\n");
    XMLArchive::ApplicationMap appsBack;
    XMLArchive::GroupSet groupsBack;
    ASSERT_TRUE(archive->load(appsBack, groupsBack));
    EXPECT_EQ(appsBack, (XMLArchive::ApplicationMap{{"app-1.0", {{"path", "/opt/app"}}}}));
    EXPECT_EQ(groupsBack, groups);
}

TEST_F(XMLArchiveTest, EscapedTextsReadBackUnchanged) {
    EXPECT_EQ(XMLArchive::escape("<a & 'b'>\""), "&lt;a &amp; &apos;b&apos;&gt;&quot;");
    EXPECT_EQ(XMLArchive::unescape("&amp;lt; &lt;&bogus; &"), "&lt; <&bogus; &");
    // Every kind of name may hold the five characters; the file stays readable.
    const XMLArchive::ApplicationMap apps{{"a&b<c>\"d'", {{"k&<>\"'", "< &''"}, {"plain", "x"}}}};
    const XMLArchive::GroupSet groups{"g&<>\"'"};
    XMLArchive::ApplicationMap appsBack;
    XMLArchive::GroupSet groupsBack;
    roundTrip(apps, groups, appsBack, groupsBack);
    EXPECT_EQ(appsBack, apps);
    EXPECT_EQ(groupsBack, groups);
    EXPECT_NE(readFile(archive->path()).find("<Data key=\"plain\">x</Data>"), std::string::npos);
    EXPECT_NE(readFile(archive->path()).find("&lt; &amp;&apos;&apos;"), std::string::npos);
}

TEST_F(XMLArchiveTest, GroupKeysAreNumberedWithThreeDigitsAtLeast) {
    XMLArchive::GroupSet groups;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "g%04d", i);  // sorts in numbering order
        groups.insert(name);
    }
    XMLArchive::ApplicationMap appsBack;
    XMLArchive::GroupSet groupsBack;
    roundTrip({}, groups, appsBack, groupsBack);
    const std::string file = readFile(archive->path());
    EXPECT_NE(file.find("<Data key=\"Group009\">g0008</Data>"), std::string::npos);
    EXPECT_NE(file.find("<Data key=\"Group100\">g0099</Data>"), std::string::npos);
    EXPECT_NE(file.find("<Data key=\"Group1000\">g0999</Data>"), std::string::npos);
    EXPECT_EQ(groupsBack, groups);
}

TEST_F(XMLArchiveTest, ReadingSkipsWhatItDoesNotKnow) {
    XMLArchive::ApplicationMap apps;
    XMLArchive::GroupSet groups;
    loadText("<?xml version=\"1.0\"?>\r\n<Configuration>\r\n"
             "<Other talvoCode=\"/elsewhere/x\"><Data key=\"k\">v</Data></Other>\r\n"
             "<Other><Data key=\"k\">v</Data></Other>\r\n"
             "<Misc talvoCode=\"/talvo/corvanetalk/m\"><Data key=\"k\">v</Data></Misc>\r\n"
             "<Other talvoCode=\"/talvo/corvanetalk/app\"><Data>nokey</Data><Data key=\"e\"></Data>"
             "<Data key=\"k\">v</Data><Data key=\"k\">second</Data><Item key=\"i\">x</Item></Other>\r\n"
             "<Other talvoCode=\"/talvo/corvanetalk/app\"><Data key=\"other\">dropped</Data></Other>\r\n"
             "<Other talvoCode=\"/talvo/corvanetalk/groups\"><Data key=\"Groupie\">g</Data>"
             "<Data key=\"Member\">not a group</Data></Other>\r\n"
             "</Configuration>\r\n<trailing>is not read",
             apps, groups);
    EXPECT_EQ(apps, (XMLArchive::ApplicationMap{{"app", {{"k", "v"}}}}));
    EXPECT_EQ(groups, (XMLArchive::GroupSet{"g"}));
}

TEST_F(XMLArchiveTest, AnApplicationNamedGroupsReadsBackAsTheGroupList) {
    XMLArchive::ApplicationMap appsBack;
    XMLArchive::GroupSet groupsBack;
    roundTrip({{"groups", {{"GroupX", "g1"}, {"path", "p"}}}}, {}, appsBack, groupsBack);
    EXPECT_TRUE(appsBack.empty());
    EXPECT_EQ(groupsBack, (XMLArchive::GroupSet{"g1"}));
}

TEST_F(XMLArchiveTest, EntriesAlreadyPresentWin) {
    XMLArchive::ApplicationMap apps{{"app", {{"k", "mine"}}}};
    XMLArchive::GroupSet groups{"mine"};
    loadText("<Configuration><Other talvoCode=\"/talvo/corvanetalk/app\"><Data key=\"k\">file</Data></Other>"
             "<Other talvoCode=\"/talvo/corvanetalk/new\"><Data key=\"k\">file</Data></Other></Configuration>",
             apps, groups);
    EXPECT_EQ(apps, (XMLArchive::ApplicationMap{{"app", {{"k", "mine"}}}, {"new", {{"k", "file"}}}}));
}

TEST_F(XMLArchiveTest, OtherRootsAndMissingFiles) {
    XMLArchive::ApplicationMap apps;
    XMLArchive::GroupSet groups;
    EXPECT_FALSE(archive->load(apps, groups));
    loadText("<Settings><Other talvoCode=\"/talvo/corvanetalk/app\"><Data key=\"k\">v</Data></Other></Settings>",
             apps, groups);
    EXPECT_TRUE(apps.empty());
    loadText(std::string("<Configuration/>\0<broken", 24), apps, groups);  // the document ends at a zero byte
    EXPECT_TRUE(apps.empty());
}

TEST_F(XMLArchiveTest, BrokenXmlIsRefusedWithItsError) {
    struct Case { std::string text; std::string message; };
    const Case cases[] = {
        {"<Configuration><Other talvoCode=\"/talvo/corvanetalk/a\"><Data key=\"k\">v</Data></Other>",
         "End tag expected but not found."},
        {"<Configuration></Other>", "Start tag and end tag do not have the same name."},
        {"<Configuration><Other talvoCode=\"/talvo/corvanetalk/a\"><Data key=\"k\">v</Dat></Other></Configuration>",
         "Start tag and end tag do not have the same name."},
        {"<Configuration><Other talvoCode=\"x<y\"></Other></Configuration>", "Unterminated Attribute Value"},
        {"<Configuration><Other talvoCode></Other></Configuration>",
         "Expected \"xml_token_equals_k\", Found \"xml_token_close_tag_k\""},
        {"\xFF\xFE<", "utf16le bom encountered; xml_parser_t only supports utf8 encoding"},
    };
    for (const auto& c : cases) {
        writeFile(archive->path(), c.text);
        XMLArchive::ApplicationMap apps;
        XMLArchive::GroupSet groups;
        try {
            archive->load(apps, groups);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.text;
        }
    }
}

TEST_F(XMLArchiveTest, TimeStampFollowsTheFile) {
    EXPECT_EQ(boost::posix_time::to_simple_string(archive->timeStamp()), "1400-Jan-01 00:00:00");
    archive->save({{"a", {{"k", "v"}}}}, {});
    const auto written = std::filesystem::last_write_time(archive->path());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
    EXPECT_EQ(archive->timeStamp(), boost::posix_time::from_time_t(static_cast<time_t>(seconds)));
}
