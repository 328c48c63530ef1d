// Specifiers: the grammar, the limit, rebuilding, and resolution against the application list
// of the installed-products connector.
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/Specifier.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"

using Tambra::TbString;
using Specifier = Tambra::CorvaneTalk::Specifier;

namespace {

TEST(SpecifierGrammar, Parts) {
    struct Case {
        const char* text;
        // The expected parts; an empty string stands for a part the text does not have.
        const char *lower, *name, *instance, *version, *locale, *channel;
    };
    // What follows the first hyphen is the version if it starts with a digit, otherwise the
    // locale: "x1-en" is a locale as a whole. An underscore marks an instance only before that
    // hyphen, so the one in "en_us" does not. The channel runs from the first # to the end, giving
    // "a#b".
    const Case cases[] = {
        {"Lumenforge-10.0-EN_US", "lumenforge-10.0-en_us", "lumenforge", "", "10.0", "en_us", ""},
        {"app_2-3.0#thread", "app_2-3.0#thread", "app", "2", "3.0", "", "thread"},
        {"app-en_us", "app-en_us", "app", "", "", "en_us", ""},
        {"app-x1-en", "app-x1-en", "app", "", "", "x1-en", ""},
        {"app", "app", "app", "", "", "", ""},
        {"app_main", "app_main", "app", "main", "", "", ""},
        {"app#ping", "app#ping", "app", "", "", "", "ping"},
        {"app-2.0-de_de-x#a#b", "app-2.0-de_de-x#a#b", "app", "", "2.0", "de_de-x", "a#b"},
    };
    for (const auto& c : cases) {
        // False means parsing alone, with no look at the application list, so these tests need no
        // fixture.
        const Specifier s(c.text, false);
        EXPECT_EQ(s, c.lower) << c.text;
        EXPECT_EQ(s.getName(), c.name) << c.text;
        EXPECT_EQ(s.getInstance(), c.instance) << c.text;
        EXPECT_EQ(s.getVersion(), c.version) << c.text;
        EXPECT_EQ(s.getLocale(), c.locale) << c.text;
        EXPECT_EQ(s.getChannel(), c.channel) << c.text;
    }
}

TEST(SpecifierGrammar, LimitAndRebuilding) {
    // 255 characters are the most accepted. One more empties the specifier instead of shortening
    // it, and null gives an empty one too.
    EXPECT_EQ(Specifier(std::string(255, 'a').c_str(), false).length(), 255u);
    EXPECT_TRUE(Specifier(std::string(256, 'a').c_str(), false).empty());
    EXPECT_TRUE(Specifier(nullptr, false).empty());
    Specifier s("app-3.0-en_us", false);
    // Each setter rebuilds the whole text with the part in its place. An empty value takes the
    // part out together with its mark.
    s.setInstance("2");
    s.setChannel("thread");
    EXPECT_EQ(s, "app_2-3.0-en_us#thread");
    s.setInstance("");
    s.setChannel("");
    EXPECT_EQ(s, "app-3.0-en_us");
}

class SpecifierTest : public tambra_test::TambraTest {
protected:
    // Starts the library over a list of application records.
    void start(std::initializer_list<const char*> apps) {
        // The records are written before the connector is made. The store's sessions close when
        // this function ends, but the database file stays.
        tambra_test::Store store;
        for (const char* app : apps) store.app(app, {{"Path", "/bin/true"}});
        Tambra::createDefaultConnector();
        ASSERT_NE(Tambra::getDefaultConnector(), nullptr);
    }
};

TEST_F(SpecifierTest, ResolutionAgainstTheList) {
    // The list sets locale against version: app has its higher version in de_de, while the
    // fixture's locale is en_us.
    start({"app-3.0-de_de", "app-2.0-en_us", "tool-3.0", "tool-99.0", "tool-98.9-fr_fr", "other-2.0-en_us"});
    struct Case {
        const char *given, *resolved;
    };
    // In "app_3#thread" the 3 is an instance, not a version: the list is searched for app, and
    // instance and channel are carried over. A name that is not listed stays as given.
    const Case cases[] = {
        {"app", "app-2.0-en_us"},           // the user's locale is preferred
        {"tool", "tool-98.9-fr_fr"},        // the highest version below 99 counts
        {"other-2", "other-2.0-en_us"},     // versions compare as numbers
        {"app-2.0-fr_fr", "app-2.0-fr_fr"}, // a locale given resolves nothing
        {"app_3#thread", "app_3-2.0-en_us#thread"},
        {"missing", "missing"},
    };
    for (const auto& c : cases) EXPECT_EQ(Specifier(c.given, true), c.resolved) << c.given;
}

TEST_F(SpecifierTest, VersionAndLocaleChanges) {
    start({"app-2.0", "app-3.0-en_us", "app-3.5-de_de", "app-4.0-en_us"});
    Specifier s("app-2.0", false);
    // "3" matches 3.0 as a number, and the locale of the record found comes along.
    EXPECT_TRUE(s.setVersion("3"));
    EXPECT_EQ(s, "app-3.0-en_us");
    // Of 2.0, 3.0 and 3.5, all below 3.9, the highest is passed over because it is de_de, so 3.0
    // stays.
    EXPECT_TRUE(s.setVersion("-3.9"));  // the highest at or below 3.9 in the wanted locale
    EXPECT_EQ(s, "app-3.0-en_us");
    // A version that is not listed answers false and leaves the specifier as it was.
    EXPECT_FALSE(s.setVersion("7"));
    EXPECT_EQ(s, "app-3.0-en_us");
    Specifier l("app-3.5", false);
    // A locale is taken only if a record offers it: app-3.5 exists in de_de but not in fr_fr.
    EXPECT_TRUE(l.setLocale("de_de"));
    EXPECT_EQ(l, "app-3.5-de_de");
    EXPECT_FALSE(l.setLocale("fr_fr"));
}

TEST_F(SpecifierTest, RunningTestOfTheOwnSpecifierNeedsNoMailslot) {
    start({"khb-6.0"});
    ASSERT_TRUE(Tambra::CorvaneTalk::startLibrary("khb-6.0", true));
    // The library was started under this very specifier, so it answers for itself; nothing runs
    // under the absent one, and an empty one is never running.
    EXPECT_TRUE(Specifier("khb-6.0", false).isRunning());
    EXPECT_FALSE(Specifier("absent-1.0", false).isRunning());
    EXPECT_FALSE(Specifier("", false).isRunning());
}

}  // namespace
