#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/InChild.h"
#include "wirrow/UserIdentity.h"
#include "wirrow/tests/WirrowTestEnvironment.h"

using namespace talvo::wirrow;
namespace reg = platform::registry;

class UserIdentityTest : public wirrow_test::WirrowTest {};

TEST_F(UserIdentityTest, IdentifiersAreCreatedOnceAndReused) {
    EXPECT_FALSE(reg::Key::open(reg::Hive::CurrentUser, kIacKey));
    const std::string user = userId();
    const std::string md5 = md5Id();
    for (const auto& id : {user, md5}) {
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
    EXPECT_NE(user, md5);
    EXPECT_EQ(userId(), user);
    EXPECT_EQ(md5Id(), md5);

    auto key = reg::Key::open(reg::Hive::CurrentUser, kIacKey);
    ASSERT_TRUE(key);
    auto raw = key->query("UserID");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, reg::ValueType::String);
    EXPECT_EQ(raw->data.size(), 66u);  // 32 UTF-16 characters and the terminating NUL
    struct stat st {};
    ASSERT_EQ(::stat((key->folder() / "values.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserIdentityTest, StoredValuesAreReadAsTheyAreUpTo40Characters) {
    auto key = reg::Key::create(reg::Hive::CurrentUser, kIacKey);
    ASSERT_TRUE(key);
    key->setString("UserID", std::u16string(45, u'A'));
    key->setString("MD5ID", u"");  // an existing empty value is used unchanged
    key->set("Other", {reg::ValueType::Binary, std::string("x\0y\0\0\0z\0", 8)});
    EXPECT_EQ(userId(), std::string(40, 'A'));
    EXPECT_EQ(md5Id(), "");
    EXPECT_EQ(readIacValue("Other"), "xy");
}

// The data folder and the missing levels of the configuration folder above it are made closed
// to other users, also under a umask that lets the group write (002).
TEST_F(UserIdentityTest, DataPathsLieInTheOwnerOnlyDataFolder) {
    const auto roaming = suite::test::testFolder() / "roaming";
    ASSERT_FALSE(std::filesystem::exists(roaming));
    platform::shell::setKnownFolder(platform::shell::KnownFolder::RoamingAppData, roaming / "config");
    const mode_t before = ::umask(002);
    std::filesystem::path ini, xml, launch;
    iniFilePath(ini, "wirrow");
    xmlFilePath(xml, "wirrow");
    launchFilePath(launch);
    ::umask(before);
    const auto data = roaming / "config" / "Talvo" / "Wirrow";
    EXPECT_EQ(ini, data / "wirrow.ini");
    EXPECT_EQ(xml, data / "wirrow.xml");
    EXPECT_EQ(launch, data / "launch.wirrow");
    for (const auto& folder : {data, data.parent_path(), roaming / "config", roaming}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

TEST_F(UserIdentityTest, FolderThatCannotBeCreatedRaisesAFilesystemError) {
    suite::test::writeFile(suite::test::testFolder() / "roaming" / "Talvo", "a file in the folder's place");
    std::filesystem::path p;
    EXPECT_THROW(dataFolder(p), std::filesystem::filesystem_error);
}

TEST_F(UserIdentityTest, DefaultServerPathOnlyWhenTheProgramExists) {
    EXPECT_EQ(defaultServerPath(), "");
    const auto program = suite::test::testFolder() / "common" / "Talvo" / "Wirrow" / "Wirrow.exe";
    suite::test::writeFile(program, "");
    EXPECT_EQ(defaultServerPath(), program.string());
}

TEST_F(UserIdentityTest, ProgramPathIsTheFirstWordWhenItExists) {
    suite::test::writeFile(suite::test::testFolder() / "my prog", "");
    EXPECT_EQ(programPathFromCommandLine("\"my prog\" -x y"), "my prog");
    EXPECT_EQ(programPathFromCommandLine("my prog -x"), "");  // unquoted: the word "my"
    EXPECT_EQ(programPathFromCommandLine(""), "");
}

TEST_F(UserIdentityTest, UserLocaleIsLanguageAndCountryInLowerCase) {
    const char* saved = std::getenv("LC_ALL");
    const std::string keep = saved ? saved : "";
    struct Case { const char* locale; const char* text; };
    for (const Case c : {Case{"en_US.UTF-8", "en_us"}, Case{"de_DE@euro", "de_de"}, Case{"fr", "fr"},
                         Case{"C", ""}, Case{"POSIX", ""}}) {
        ::setenv("LC_ALL", c.locale, 1);
        EXPECT_EQ(userLocale(), c.text) << c.locale;
    }
    if (saved) ::setenv("LC_ALL", keep.c_str(), 1);
    else ::unsetenv("LC_ALL");
}

TEST_F(UserIdentityTest, Md5HexIsTheDigestText) { EXPECT_EQ(md5Hex("abc"), "90150983CD24FB0D6963F7D28E17F72"); }

// With HOME and XDG_CONFIG_HOME unset the key store falls back to a folder in /tmp; when another
// user made that folder first, the identifiers are not read from it and the cause is said.
TEST(UserIdentityFallback, AKeyStoreFolderOfAnotherUserGivesNoIdentifiersAndSaysWhy) {
    const std::string answer = suite::test::inChild(
        [] {
            for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "TALVO_REGISTRY_ROOT"}) ::unsetenv(variable);
            const std::filesystem::path store = "/tmp/talvo-registry-" + std::to_string(::getuid());
            std::filesystem::create_directory(store);
            std::filesystem::permissions(store, std::filesystem::perms::all);
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(store.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return std::string("chown");
            reg::setRoot({});
            std::string said;
            if (!userId().empty()) said += "an identifier was read; ";
            const std::string problem = iacKeyProblem();
            if (problem.find("belongs to user " + std::to_string(nobody->pw_uid)) == std::string::npos)
                said += "the cause is \"" + problem + "\"; ";
            if (!std::filesystem::is_empty(store)) said += "something was written there; ";
            return said;
        },
        {.seconds = 60, .freshFolders = true});
    EXPECT_EQ(answer, "");
}
