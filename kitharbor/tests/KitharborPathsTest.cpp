// Sources and destinations of an extension's files through the manager's tokens, a host's
// tokens and the user profiles of the machine.
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvExtensionRecords.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/extension/tests/TestProduct.h"
#include "kitharbor/tests/KitharborManagerFixture.h"
#include "platform/registry/Registry.h"

namespace {

using extension_test::TestProduct;
using kitharbor_test::Manager;
namespace fs = std::filesystem;

class Destinations : public extension_test::ExtensionMachine {
protected:
    int32_t expand(std::u16string destination, const std::u16string& source, std::u16string& out,
                   CDorvProduct* product = nullptr, CDorvExtension* extension = nullptr,
                   const CDorvExtensionFile* file = nullptr, const std::u16string& folderAttribute = u"") {
        CDorvPath path(destination);
        const int32_t result = manager.ExpandDestination(path, product, source, u"", extension, file, folderAttribute);
        out = path;
        return result;
    }
    static void addProfile(const std::string& sid, const std::u16string& path) {
        auto key = platform::registry::Key::create(platform::registry::Hive::LocalMachine,
                                                   "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setString("ProfileImagePath", path));
    }

    Manager manager;
};

TEST_F(Destinations, TokensFileNamesAndChains) {
    manager.Tokens()[u"fonts"] = u"C:\\Windows\\Fonts\\";
    manager.Tokens()[u"a"] = u"$b\\inner";
    manager.Tokens()[u"b"] = u"C:\\B";
    // A chain of eleven tokens, each naming the next; the last names a folder.
    for (int i = 0; i < 11; ++i)
        manager.Tokens()[u"c" + std::u16string(1, char16_t(u'a' + i))] =
            i == 10 ? std::u16string(u"C:\\end") : u"$c" + std::u16string(1, char16_t(u'a' + i + 1));
    // Ten tokens, the last naming a folder: the tenth substitution still resolves.
    for (int i = 0; i < 10; ++i)
        manager.Tokens()[u"d" + std::u16string(1, char16_t(u'a' + i))] =
            i == 9 ? std::u16string(u"C:\\end") : u"$d" + std::u16string(1, char16_t(u'a' + i + 1));

    struct Case {
        const char* what;
        std::u16string destination, source;
        int32_t result;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a token and the source's own file name", u"$fonts\\a.ttf", u"pkg/a.ttf", 0, u"C:\\Windows\\Fonts\\a.ttf"},
        {"the file name compared without case", u"$FONTS\\A.TTF", u"pkg\\a.ttf", 0, u"C:\\Windows\\Fonts\\a.ttf"},
        {"a sub-folder after the token", u"$fonts\\sub/dir", u"a.ttf", 0, u"C:\\Windows\\Fonts\\sub\\dir\\a.ttf"},
        {"a leading backslash is dropped", u"\\$fonts", u"a.ttf", 0, u"C:\\Windows\\Fonts\\a.ttf"},
        {"a leading double backslash stays, unresolved", u"\\\\server\\share", u"a.ttf", -1, u"\\\\server\\share\\"},
        {"no token", u"C:\\x", u"a.ttf", -1, u"C:\\x\\"},
        {"a token naming another", u"$a", u"f", 0, u"C:\\B\\inner\\f"},
        {"an unknown token", u"$nobody\\x", u"f", -6, u""},
        {"ten substitutions", u"$da", u"f", 0, u"C:\\end\\f"},
        {"eleven substitutions", u"$ca", u"f", -6, u""},
    };
    for (const Case& c : cases) {
        std::u16string out;
        EXPECT_EQ(expand(c.destination, c.source, out), c.result) << c.what;
        if (c.result != -6) {
            EXPECT_EQ(out, c.expected) << c.what;
        }
    }
}

TEST_F(Destinations, ASelfListingTokenEndsWithinTheLongestLength) {
    // Two hundred folders that each name the token again: every round copies the rest once per
    // folder, which would need 200^10 copies by the tenth round.
    std::u16string value;
    for (int i = 0; i < 200; ++i)
        value += (i ? u"\t" : u"") + std::u16string(u"$loop\\x");
    manager.Tokens()[u"loop"] = value;
    std::u16string out;
    EXPECT_EQ(expand(u"$loop", u"f", out), -6);
}

TEST_F(Destinations, SeveralFoldersFilteredByLocale) {
    manager.Tokens()[u"help"] = u"C:\\Help\\en_US\\x\tC:\\Help\\de_DE\\x\\\tC:\\Help\\fr_FR";
    CDorvExtension multilingual, plain;
    ASSERT_EQ(read(multilingual, kti("", "name=\"M\" version=\"1.0.0\" ismultilingual=\"true\"")), 0);
    ASSERT_EQ(read(plain, kti("")), 0);
    CDorvExtensionFile german, noLocale, winExt;
    german.SetLocale(u"de_DE");
    winExt.SetWinExt(u"dll");
    struct Case {
        const char* what;
        CDorvExtension* extension;
        const CDorvExtensionFile* file;
        std::u16string folderAttribute, source, expected;
    };
    const Case cases[] = {
        {"multilingual with a locale", &multilingual, &german, u"", u"h.txt", u"C:\\Help\\de_DE\\x\\h.txt"},
        {"multilingual without a locale", &multilingual, &noLocale, u"", u"h.txt",
         u"C:\\Help\\en_US\\x\\h.txt\tC:\\Help\\de_DE\\x\\h.txt\tC:\\Help\\fr_FR\\h.txt"},
        {"not multilingual", &plain, &german, u"", u"h.txt",
         u"C:\\Help\\en_US\\x\\h.txt\tC:\\Help\\de_DE\\x\\h.txt\tC:\\Help\\fr_FR\\h.txt"},
        {"a source without extension takes the entry's WinExt", &plain, &winExt, u"", u"lib",
         u"C:\\Help\\en_US\\x\\lib.dll\tC:\\Help\\de_DE\\x\\lib.dll\tC:\\Help\\fr_FR\\lib.dll"},
        {"not for a folder entry", &plain, &winExt, u"dir", u"lib",
         u"C:\\Help\\en_US\\x\\lib\tC:\\Help\\de_DE\\x\\lib\tC:\\Help\\fr_FR\\lib"},
    };
    for (const Case& c : cases) {
        std::u16string out;
        EXPECT_EQ(expand(u"$help", c.source, out, nullptr, c.extension, c.file, c.folderAttribute), 0) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST_F(Destinations, HostTokensStoreFolderAndEveryProfile) {
    // Two user profiles besides the current user's (C:\Users\dev is the profile of the machine).
    addProfile("S-1-5-21-1-1001", u"C:\\Users\\dev");
    addProfile("S-1-5-21-1-1002", u"C:\\Users\\ann");
    fs::create_directories(onC("Users/dev"));
    fs::create_directories(onC("Users/ann"));
    platform::shell::setKnownFolder(platform::shell::KnownFolder::Profile, onC("Users/dev"));
    platform::shell::setKnownFolder(platform::shell::KnownFolder::Desktop, onC("Users/dev/Desktop"));
    fs::create_directories(onC("Users/dev/Desktop"));
    CDorvOS::ResetProcessState();
    CDorvOS::Initialize();
    CDorvPath home;
    ASSERT_TRUE(CDorvOS::GetUserProfileFolder(home));
    ASSERT_EQ(DorvLowerCase(home), u"c:\\users\\dev\\");

    TestProduct host(u"Quill", u"12.0");
    host.table.SetAt(u"user", u"C:\\Users\\dev\\Quill");
    host.SetStoreFolders(u"C:\\Store\\Machine\\", u"C:\\Users\\dev\\Store\\");
    suite::test::writeFile(onC("Store/Machine/m.kti"), "");
    CDorvExtension ext;
    suite::test::writeFile(onC("ext/x.kti"), kti("<files>\n<file source=\"a\" destination=\"$user\" />\n</files>"));
    ASSERT_EQ(ext.LoadFromFile(u"C:\\ext\\x.kti", false, &errors, &warnings), 0);
    ext.SetFilePath(u"C:\\Store\\Machine\\m.kti");
    ASSERT_EQ(ext.GetInstallPolicy(&host), 2) << "stored for all users";

    manager.SetPathPrefix(u"C:\\unpacked\\");
    struct Case {
        const char* what;
        std::u16string destination;
        bool allProfiles;
        std::u16string expected;
    };
    const Case cases[] = {
        {"a host token", u"$user\\sub", false, u"C:\\Users\\dev\\Quill\\sub\\a.txt"},
        {"one path per profile", u"$user\\sub", true,
         u"C:\\Users\\dev\\Quill\\sub\\a.txt\tC:\\Users\\ann\\Quill\\sub\\a.txt"},
        {"the extension's own store folder", u"$ExtensionSpecificKHStore", false,
         u"C:\\Store\\Machine\\m.kti.dir\\a.txt"},
        {"a path outside the profiles stays one", u"$ExtensionSpecificKHStore", true,
         u"C:\\Store\\Machine\\m.kti.dir\\a.txt"},
    };
    for (const Case& c : cases) {
        CDorvPath source(u"files/a.txt"), destination(c.destination);
        EXPECT_EQ(manager.ResolveFileDestinations(source, destination, &host, u"", &ext, nullptr, u"", c.allProfiles), 0)
            << c.what;
        EXPECT_EQ(destination, c.expected) << c.what;
        EXPECT_EQ(source, u"C:\\unpacked\\files\\a.txt") << c.what;
    }

    // Another user's path is left out of the per-profile list.
    host.table.SetAt(u"other", u"C:\\Users\\ann\\Quill");
    CDorvPath source(u"a.txt"), destination(u"$other");
    EXPECT_EQ(manager.ResolveFileDestinations(source, destination, &host, u"", &ext, nullptr, u"", true), 0);
    EXPECT_EQ(destination, u"");
}

TEST_F(Destinations, SourcesAndFolderEntries) {
    manager.SetPathPrefix(u"C:\\pkg\\");
    struct Case {
        std::u16string source, expected;
    };
    const Case cases[] = {
        {u"a/b.txt", u"C:\\pkg\\a\\b.txt"},
        {u"a:b\u00A5c", u"C:\\pkg\\a\\b\\c"},
        {u"D:/x/y", u"C:\\pkg\\D:\\x\\y"},
        {u"", u"C:\\pkg\\"},
    };
    for (const Case& c : cases) {
        CDorvPath path(c.source);
        EXPECT_EQ(manager.ResolveSourcePath(path), 0);
        EXPECT_EQ(path, c.expected);
    }

    std::u16string sourceFolder, destinationFolder;
    CDorvKitharbor::MapFolderEntry(u"data/empty/sub", u"data/empty", u"C:\\pkg\\data\\empty\\sub",
                                   u"C:\\dest\\empty\\sub", sourceFolder, destinationFolder);
    EXPECT_EQ(sourceFolder, u"C:\\pkg\\data\\empty");
    EXPECT_EQ(destinationFolder, u"C:\\dest\\empty");
    std::u16string destination = u"C:\\dest\\x\\y\\file";
    CDorvKitharbor::TrimFolderEntryDestination(u"data/x/y/file", u"data", destination);
    EXPECT_EQ(destination, u"C:\\dest\\x\\y\\") << "the relative part \"/x/y\" is four characters";
}

}  // namespace
