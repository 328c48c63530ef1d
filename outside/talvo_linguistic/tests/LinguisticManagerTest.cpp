#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include "outside/talvo_linguistic/LinguisticManager.h"
#include "outside/talvo_linguistic/UserDictionary.h"
#include "platform/testsupport/NewFileWatcher.h"
#include "platform/testsupport/TempDir.h"

using namespace sorrel;
using suite::test::readFile;
using suite::test::testFolder;
using suite::test::writeFile;

TEST(TalvoLinguistic, OldFormatIsReadLineByLine) {
    const auto dictionary = ParseOldDictionary("%TalvoUD-5\r\n%language de_DE\r\nZwiebel\n\nKn\xC3\xB6" "del\n%language x");
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->language, "de_DE");
    EXPECT_EQ(dictionary->words, (std::vector<std::string>{"Zwiebel", "Kn\xC3\xB6" "del", "%language x"}));
    EXPECT_EQ(ParseOldDictionary(WriteOldDictionary(*dictionary))->words, dictionary->words);
    for (const std::string bad : {"", "words\n", "%TalvoUD-5x\n", "%TalvoUD-5\n\xC3\n", "%TalvoUD-5\n\xED\xA0\x80\n",
                                  "%TalvoUD-5\n\xC0\xAF\n", "%TalvoUD-5\n%language \n"})
        EXPECT_FALSE(ParseOldDictionary(bad)) << bad;
}

TEST(TalvoLinguistic, NewFormatIsLittleEndianFieldByField) {
    const std::string bytes = WriteNewDictionary({"de_DE", {"ab", ""}});
    EXPECT_EQ(bytes, std::string("TLUD\x06\x00\x05\x00" "de_DE\x02\x00\x00\x00\x02\x00" "ab\x00\x00", 23));
    const auto back = ParseNewDictionary(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->words, (std::vector<std::string>{"ab", ""}));
    for (size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(ParseNewDictionary(bytes.substr(0, cut))) << cut;
    EXPECT_FALSE(ParseNewDictionary(bytes + "x"));
}

TEST(TalvoLinguistic, FileSpecsRefuseWhatIsNoPath) {
    EXPECT_TRUE(LM_FileSpec().IsEmpty());
    EXPECT_EQ(LM_FileSpec(u"/a/\u00fc.udc").Path(), "/a/\xC3\xBC.udc");
    EXPECT_THROW(LM_FileSpec(u""), std::invalid_argument);
    EXPECT_THROW(LM_FileSpec(std::u16string(u"a\0b", 3)), std::invalid_argument);
    EXPECT_THROW(LM_FileSpec(std::u16string(1, char16_t(0xDC80))), std::invalid_argument);
}

TEST(TalvoLinguistic, NamesAreEnglishAndWrittenAsUtf8) {
    LinguisticManager manager;
    std::ostringstream out;
    out << manager.GetLanguageName("nb_NO", "de_DE") << "|" << manager.GetLanguageName("xx_YY", "en_US") << "|"
        << LM_UniString(std::u16string(1, char16_t(0xD800)));
    EXPECT_EQ(out.str(), "Norwegian Bokm\xC3\xA5l (Norway)|xx_YY|\xEF\xBF\xBD");
}

TEST(TalvoLinguistic, MigratingEverythingMayReplaceNewDictionaries) {
    ::setenv("XDG_CONFIG_HOME", (testFolder() / "config").c_str(), 1);
    ::setenv("TALVO_SHELL_ROOT", (testFolder() / "root").c_str(), 1);
    writeFile(LinguisticManager::ProximityFolder() / "en_US.prx", "");
    const auto folder = LinguisticManager::DefaultDictionaryFolder();
    EXPECT_EQ(folder, testFolder() / "config" / "Talvo" / "Linguistics" / "Dictionaries");
    writeFile(folder / "a.udc", WriteOldDictionary({"", {"new"}}));
    writeFile(folder / "a.tud", "old");
    LinguisticManager manager;
    short code = 1;
    EXPECT_FALSE(manager.MigrateUD(false, code));
    EXPECT_EQ(code, -457);
    EXPECT_EQ(readFile(folder / "a.tud"), "old");
    EXPECT_TRUE(manager.MigrateUD(true, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ParseNewDictionary(readFile(folder / "a.tud"))->words, std::vector<std::string>{"new"});
    // Empty file specifications fail without a code.
    EXPECT_FALSE(manager.MigrateCustomUD(LM_FileSpec(), LM_FileSpec(u"/x"), "en_US", code));
    EXPECT_EQ(code, 0);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TALVO_SHELL_ROOT");
}

// A private old dictionary (0600) migrated again and again into its new one: user 4003, let into
// the folder, opens every file made or named there the moment it appears (for writing where it
// may) during 50 migrations, also once the folder's default ACL gives 4003 read and write: 4003
// gets no descriptor of any, and the new dictionary is 0600 too.
TEST(TalvoLinguistic, ANewDictionaryIsTheUsersAloneWhileItIsWritten) {
    ::setenv("XDG_CONFIG_HOME", (testFolder() / "config").c_str(), 1);
    ::setenv("TALVO_SHELL_ROOT", (testFolder() / "root").c_str(), 1);
    writeFile(LinguisticManager::ProximityFolder() / "en_US.prx", "");
    const auto folder = LinguisticManager::DefaultDictionaryFolder();
    writeFile(folder / "a.udc", WriteOldDictionary({"", {"private", "words"}}));
    ASSERT_EQ(::chmod((folder / "a.udc").c_str(), 0600), 0);
    ASSERT_TRUE(suite::test::letOthersIn(folder));
    LinguisticManager manager;
    EXPECT_EQ(suite::test::savedUnseen(folder, 4003, 50, [&](int) {
                  short code = 1;
                  return manager.MigrateUD(true, code);
              }), "");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "a.tud").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ParseNewDictionary(readFile(folder / "a.tud"))->words, (std::vector<std::string>{"private", "words"}));
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("TALVO_SHELL_ROOT");
}
