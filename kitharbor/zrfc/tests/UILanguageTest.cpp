/*
 * Checks how locale codes are filtered by code page, ordered by preference and read from
 * environment and registry, and how the interface language follows from them. The fixture gives
 * each test fresh state and a fixed locale environment. The first tests edit null-terminated
 * pointer arrays in place; the later ones fill the list that CDorvOS keeps between calls.
 */
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvLog.h"
#include "kitharbor/zrfc/UILanguage.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <vector>

namespace {

using suite::test::readFile;
using suite::test::writeFile;

// Stops at the first null pointer, so whatever an in-place edit leaves behind the terminator is
// not seen.
std::vector<std::string> contents(const char** array) {
    std::vector<std::string> out;
    for (; *array; ++array)
        out.push_back(*array);
    return out;
}

class Languages : public zrfc_test::Machine {
protected:
    void SetUp() override {
        // The base set-up has to run first, as it resets the code page to 0 and would undo the
        // 1252 chosen next.
        Machine::SetUp();
        SetAnsiCodePage(1252);
        ::unsetenv("LANGUAGE");
        ::setenv("LANG", "en_US.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
    }
};

TEST_F(Languages, CodesTheCodePageCannotShowAreDropped) {
    const char* array[] = {"en_US", "de_DE", "ja_JP", "fr_FR", "en_GB", nullptr, nullptr};
    FilterLocalesByCodePage(array);
    EXPECT_EQ(contents(array), (std::vector<std::string>{"en_US", "de_DE", "fr_FR", "en_GB"}));
    // Four of five codes remain, so the terminator has moved from index 5 to index 4.
    EXPECT_EQ(array[4], nullptr);
}

TEST_F(Languages, PreferencesMoveMatchingCodesToTheFront) {
    const char* array[] = {"en_US", "de_DE", "fr_FR", "fr_CA", nullptr};
    EXPECT_EQ(SortLocalesByPreference(array, {"fr-FR"}), 2);
    EXPECT_EQ(contents(array), (std::vector<std::string>{"fr_FR", "fr_CA", "en_US", "de_DE"}));
    const char* second[] = {"en_US", "de_DE", "fr_FR", nullptr};
    // The number is where the search starts: index 3 holds only the terminator, while from index 1
    // the fr entry is found and lands there.
    EXPECT_FALSE(MoveMatchingLocaleToFront(second, 3, "de_DE", true));
    EXPECT_TRUE(MoveMatchingLocaleToFront(second, 1, "fr", false));
    EXPECT_EQ(contents(second), (std::vector<std::string>{"en_US", "fr_FR", "de_DE"}));
}

TEST_F(Languages, TheRegistryPreferenceWinsOverTheSystemsLists) {
    ::setenv("LANGUAGE", "ja:de", 1);
    EXPECT_EQ(GetPreferredLanguageList(), "en-US;ja;de");
    auto key = platform::registry::Key::create(platform::registry::Hive::CurrentUser, "Software\\Talvo\\TLCID");
    ASSERT_TRUE(key);
    // The explicit length of 13 keeps the embedded null and the bytes after it; the value read
    // back ends at that null.
    ASSERT_TRUE(key->set("Nv5LangPref", {platform::registry::ValueType::Binary, std::string("de-DE;fr\0junk", 13)}));
    EXPECT_EQ(GetPreferredLanguageList(), "de-DE;fr");
}

TEST_F(Languages, SupportedLocalesAreTakenByPosition) {
    CDorvOS::LoadSupportedLocales("en_US,fr_FR,de_DE");
    // Each load appends to the list: a repeated code is kept twice and an empty text adds nothing.
    CDorvOS::LoadSupportedLocales("en_US");
    CDorvOS::LoadSupportedLocales("");
    CDorvOS::LoadSupportedLocales("x,y");  // outside the layout: taken, nothing breaks
    EXPECT_EQ(CDorvOS::SupportedLocales(),
              (std::vector<std::string>{"en_US", "fr_FR", "de_DE", "en_US", "x", "y"}));
    EXPECT_TRUE(CDorvOS::IsSupportedLocale("fr_FR"));
    EXPECT_FALSE(CDorvOS::IsSupportedLocale("EN_US"));
}

TEST_F(Languages, TheInterfaceLanguageFallsBackToEnglish) {
    ApplicationFolder() = u"C:\\app";
    writeFile(onC("app/KhbLog.YES"), "");
    std::filesystem::create_directories(zrfc_test::folder() / "roaming" / "Talvo" / "Kitharbor Nv6");
    // No supported locales were loaded in this test, so no preference can match and the default is
    // returned.
    EXPECT_EQ(CDorvOS::GetUILanguage(), "en_US");
    const std::string log = readFile(zrfc_test::folder() / "roaming" / "Talvo" / "Kitharbor Nv6" / "Kitharbor.log");
    EXPECT_NE(log.find("-=====Supported locales list items:=====\r\n"), std::string::npos);
    EXPECT_NE(log.find("-No valid preferred lanuage code found,use default as en_US\r\n"), std::string::npos);
}

TEST_F(Languages, TheUsersPreferredLanguageIsChosen) {
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    ::setenv("LANGUAGE", "fr_FR:en", 1);
    CDorvOS::LoadSupportedLocales("en_US,fr_FR,ja_JP");
    EXPECT_EQ(CDorvOS::GetUILanguage(), "fr_FR");
    EXPECT_EQ(CDorvOS::GetUILanguage(), "fr_FR");
}

}  // namespace
