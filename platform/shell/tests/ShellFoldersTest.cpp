/*
 * Checks how Windows path texts become Linux paths, with the environment and the root pinned to
 * known places so that exact results can be compared. The fixture sets the per-user variables
 * while it is constructed, sets the root before the test body, and drops root and folder
 * replacements after it. Tests that change a variable midway do so with a nested guard, whose end
 * brings back the fixture's value. Some tests work on texts alone, while those about letter case
 * first create entries under the root, because results there depend on what stands on disk.
 */
#include <gtest/gtest.h>

#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/TempDir.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using platform::shell::KnownFolder;

namespace {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // stop being valid once the environment changes.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was unset before is removed again rather than left empty. Guards on the same
    // variable must end in reverse order of their creation, which block scope gives; otherwise an
    // older value would be put back too early.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Kept as a bare pointer and read again in the destructor, so the name must outlive the
    // object; the string literals passed here do.
    const char* name_;
    // Empty means the variable did not exist, which differs from existing with an empty value.
    std::optional<std::string> old_;
};

class ShellFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = suite::test::testFolder() / "root";
        home_ = suite::test::testFolder() / "home";
        platform::shell::setRoot(root_);
    }
    // Runs before the ScopedEnv members are destroyed, so the root and replacements are gone by
    // the time the variables return to their old values.
    void TearDown() override { platform::shell::resetFolders(); }

    fs::path root_;
    fs::path home_;
    // Member initialisers run before SetUp, when home_ is still empty, so the path is spelled out
    // again here. It has to stay equal to the one SetUp gives home_, or the per-user expectations
    // no longer match.
    ScopedEnv homeEnv_{"HOME", (suite::test::testFolder() / "home").string()};
    ScopedEnv userEnv_{"USER", "ana"};
    ScopedEnv configEnv_{"XDG_CONFIG_HOME", (suite::test::testFolder() / "home/cfg").string()};
    ScopedEnv dataEnv_{"XDG_DATA_HOME", (suite::test::testFolder() / "home/data").string()};
    ScopedEnv tmpEnv_{"TMPDIR", (suite::test::testFolder() / "tmp").string()};
};

// Nothing is created on disk here, so the letters in each result come from the text itself or from
// the known folder it matched: "c:\programdata\x" gives "ProgramData", while "C:\Tools" keeps its
// own spelling.
TEST_F(ShellFolders, TranslatesWindowsPathTexts) {
    struct Case { std::string text; fs::path expected; };
    // For "C:\a\.\b\..\c" the "." is dropped and ".." takes back "b", leaving c/a/c. A known
    // folder must match whole components: with USER set to "ana", "C:\Users\anastasia" shares the
    // leading letters but still lands under the root, as does the profile of "bob".
    const Case cases[] = {
        {"C:\\Tools\\a.txt", root_ / "c/Tools/a.txt"},
        {"d:/mixed\\seps//a", root_ / "d/mixed/seps/a"},
        {"C:", root_ / "c"},
        {"C:\\", root_ / "c"},
        {"C:rel\\x", root_ / "c/rel/x"},
        {"\\rooted\\x", root_ / "c/rooted/x"},
        {"\\\\srv\\share\\dir\\f", root_ / "unc/srv/share/dir/f"},
        {"\\\\?\\C:\\long\\x", root_ / "c/long/x"},
        {"\\\\?\\UNC\\srv\\share\\x", root_ / "unc/srv/share/x"},
        {"C:\\a\\.\\b\\..\\c", root_ / "c/a/c"},
        // ".." never leaves the drive or the share.
        {"C:\\..\\..\\etc\\passwd", root_ / "c/etc/passwd"},
        {"\\\\srv\\share\\..\\..\\x", root_ / "unc/srv/share/x"},
        {"\\\\..\\..\\x", root_ / "unc/_/_/x"},
        // Relative texts stay relative.
        {"sub\\file.txt", fs::path("sub/file.txt")},
        {"..\\up\\.\\f", fs::path("../up/f")},
        {"", fs::path()},
        // Machine-wide known folders lie under the root where their text says.
        {"C:\\Program Files\\Vendor", root_ / "c/Program Files/Vendor"},
        {"c:\\programdata\\x", root_ / "c/ProgramData/x"},
        // Per-user known folders follow XDG, compared without case, longest first.
        {"C:\\Users\\ana", home_},
        {"C:\\Users\\Ana\\AppData\\Roaming\\Vendor\\s.ini", home_ / "cfg/Vendor/s.ini"},
        {"C:\\Users\\ana\\AppData\\Local\\Vendor", home_ / "data/Vendor"},
        {"C:\\Users\\ana\\AppData\\Local\\Temp\\x.tmp", suite::test::testFolder() / "tmp/x.tmp"},
        {"C:\\Users\\ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\a",
         home_ / "cfg/autostart/a"},
        {"C:\\Users\\ana\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs",
         home_ / "data/applications/Programs"},
        {"C:\\Users\\ana\\Documents\\d.txt", home_ / "Documents/d.txt"},
        {"C:\\Users\\bob\\Documents", root_ / "c/Users/bob/Documents"},
        {"C:\\Users\\anastasia", root_ / "c/Users/anastasia"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::shell::toNativePath(c.text), c.expected) << c.text;
}

TEST_F(ShellFolders, KnownFoldersAndTheirTextsAgree) {
    EXPECT_EQ(platform::shell::knownFolder(KnownFolder::Profile), home_);
    EXPECT_EQ(platform::shell::knownFolder(KnownFolder::RoamingAppData), home_ / "cfg");
    EXPECT_EQ(platform::shell::knownFolder(KnownFolder::ProgramFilesX86),
              root_ / "c/Program Files (x86)");
    // The text is built from USER and the Windows layout, so it shows nothing of the XDG folder it
    // translates to.
    EXPECT_EQ(platform::shell::knownFolderText(KnownFolder::LocalAppData),
              "C:\\Users\\ana\\AppData\\Local");
    EXPECT_EQ(platform::shell::knownFolderText16(KnownFolder::System), u"C:\\Windows\\System32");
    EXPECT_TRUE(platform::shell::knownFolderText(KnownFolder::Runtime).empty());
    // Relies on the enumerators running without gaps from zero and on Runtime standing after
    // Startup: its text is empty and would translate to an empty path, not to its folder. An
    // enumerator added before Startup is covered by the loop, one added after it is not.
    for (int i = 0; i <= static_cast<int>(KnownFolder::Startup); ++i) {
        auto f = static_cast<KnownFolder>(i);
        EXPECT_EQ(platform::shell::toNativePath(platform::shell::knownFolderText(f)),
                  platform::shell::knownFolder(f))
            << platform::shell::knownFolderText(f);
    }
}

TEST_F(ShellFolders, ReplacedFolderAndRootTakeEffect) {
    platform::shell::setKnownFolder(KnownFolder::ProgramFiles, "/opt/pf");
    EXPECT_EQ(platform::shell::toNativePath("C:\\Program Files\\V\\a.dll"), fs::path("/opt/pf/V/a.dll"));
    // The longer "Common Files" text still follows the root.
    EXPECT_EQ(platform::shell::toNativePath("C:\\Program Files\\Common Files\\x"),
              root_ / "c/Program Files/Common Files/x");
    // An empty path ends the replacement, so the folder follows the root again.
    platform::shell::setKnownFolder(KnownFolder::ProgramFiles, {});
    EXPECT_EQ(platform::shell::toNativePath("C:\\Program Files"), root_ / "c/Program Files");

    // With the fixture's root dropped, root() has to work out its default from the variables set
    // below.
    platform::shell::setRoot({});
    {
        ScopedEnv rootEnv("TALVO_SHELL_ROOT", "/srv/winroot");
        EXPECT_EQ(platform::shell::root(), fs::path("/srv/winroot"));
    }
    // A relative value is passed over, and the default then comes from XDG_DATA_HOME, which the
    // fixture points at home/data.
    ScopedEnv noRootEnv("TALVO_SHELL_ROOT", "relative/ignored");
    EXPECT_EQ(platform::shell::root(), home_ / "data/talvo/root");
}

TEST_F(ShellFolders, ExistingNamesWinOverLetterCase) {
    fs::create_directories(root_ / "c/Vendor/Tool");
    suite::test::writeFile(root_ / "c/Vendor/Tool/Read Me.TXT", "x");
    EXPECT_EQ(platform::shell::toNativePath("c:\\VENDOR\\tool\\read me.txt"),
              root_ / "c/Vendor/Tool/Read Me.TXT");
    // Missing components keep the letters they were written with.
    EXPECT_EQ(platform::shell::toNativePath("C:\\vendor\\New\\F.txt"), root_ / "c/Vendor/New/F.txt");
}

// However deep a text goes, every part that stands on disk in another letter case takes the name
// on disk, and from the first part that does not stand the parts keep their letters: with and
// without a CaseScope, for a text that leaves the tree part-way and one that goes through a file.
TEST_F(ShellFolders, DeepTextsTakeTheNamesOnDiskAtEveryDepth) {
    // The names add up to about 1,690 characters (10 of 4, 90 of 5 and 200 of 6, separators
    // included). A much larger depth would run into the Linux limit of 4096 bytes for one path.
    constexpr int kDepth = 300;
    fs::path onDisk = root_ / "c/V";
    std::string text = "c:\\v";
    for (int i = 0; i < kDepth; ++i) {
        const std::string part = "Lv" + std::to_string(i);
        onDisk /= part;
        // The case alternates, "\lv0", "\LV1", "\lv2", so no part below the drive matches the "Lv"
        // spelling on disk and each one has to be resolved.
        text += i % 2 ? "\\LV" + std::to_string(i) : "\\lv" + std::to_string(i);
    }
    fs::create_directories(onDisk);
    suite::test::writeFile(root_ / "c/V/Lv0/Lv1/Note.txt", "x");
    // This text follows the tree for 150 levels, down to Lv149. The case built from it then puts
    // "Gone" where Lv150 stands, so the "LV151" after it must keep its letters although an Lv151
    // exists deeper in the real tree.
    std::string left = "C:\\V";
    fs::path leftOnDisk = root_ / "c/V";
    for (int i = 0; i < kDepth / 2; ++i) {
        left += "\\LV" + std::to_string(i);
        leftOnDisk /= "Lv" + std::to_string(i);
    }
    const struct {
        std::string text;
        fs::path expected;
    } cases[] = {
        {text, onDisk},
        {text + "\\New\\f.TXT", onDisk / "New/f.TXT"},
        {left + "\\Gone\\LV151\\x", leftOnDisk / "Gone/LV151/x"},
        {"C:\\v\\lv0\\LV1\\note.TXT\\below", root_ / "c/V/Lv0/Lv1/Note.txt/below"},
    };
    for (const bool scoped : {false, true}) {
        // The optional lets the same loop body run with and without a scope; CaseScope cannot be
        // copied, so it is built in place. All cases of the second pass share one scope, and later
        // texts meet folders that earlier ones already listed.
        std::optional<platform::shell::CaseScope> scope;
        if (scoped)
            scope.emplace();
        for (const auto& c : cases)
            EXPECT_EQ(platform::shell::toNativePath(c.text), c.expected) << scoped << " " << c.text.substr(0, 40);
    }
}

TEST_F(ShellFolders, KnownFoldersFollowTheirVariablesBetweenCalls) {
    const std::string text = "C:\\Users\\ana\\AppData\\Roaming\\V";
    EXPECT_EQ(platform::shell::toNativePath(text), home_ / "cfg/V");
    {
        ScopedEnv moved("XDG_CONFIG_HOME", (suite::test::testFolder() / "elsewhere").string());
        EXPECT_EQ(platform::shell::toNativePath(text), suite::test::testFolder() / "elsewhere/V");
        // The text still names "ana", who is no longer the current user, so it stops matching the
        // roaming folder and is treated as an ordinary path on drive C.
        ScopedEnv renamed("USER", "bo");
        EXPECT_EQ(platform::shell::toNativePath(text), root_ / "c/Users/ana/AppData/Roaming/V");
    }
    EXPECT_EQ(platform::shell::toNativePath(text), home_ / "cfg/V");
    // A replacement wins over XDG_CONFIG_HOME, which is still set at this point.
    platform::shell::setKnownFolder(KnownFolder::RoamingAppData, "/opt/roaming");
    EXPECT_EQ(platform::shell::toNativePath(text), fs::path("/opt/roaming/V"));
}

TEST_F(ShellFolders, ACaseScopeListsEachFolderOnceAndKeepsNamesConsistent) {
    fs::create_directories(root_ / "c/Vendor");
    suite::test::writeFile(root_ / "c/Vendor/Read Me.TXT", "x");
    {
        platform::shell::CaseScope scope;
        EXPECT_EQ(platform::shell::toNativePath("c:\\VENDOR\\read me.txt"), root_ / "c/Vendor/Read Me.TXT");
        // A name first met in one spelling keeps it for every later spelling, on disk or not.
        EXPECT_EQ(platform::shell::toNativePath("C:\\vendor\\New\\F.txt"), root_ / "c/Vendor/New/F.txt");
        EXPECT_EQ(platform::shell::toNativePath("C:\\VENDOR\\NEW\\f.TXT"), root_ / "c/Vendor/New/F.txt");
        {
            // The end of this inner scope must leave the outer listings in place. If it dropped
            // them, the folder would be listed afresh and the check on "later.txt" below would
            // find "Later.txt".
            platform::shell::CaseScope nested;
            EXPECT_EQ(platform::shell::toNativePath("C:\\vendor\\new"), root_ / "c/Vendor/New");
        }
        // The listing was taken once: an entry made behind the scope's back is not seen.
        suite::test::writeFile(root_ / "c/Vendor/Later.txt", "x");
        EXPECT_EQ(platform::shell::toNativePath("C:\\Vendor\\later.txt"), root_ / "c/Vendor/later.txt");
    }
    // Without a scope the disk is looked at again.
    EXPECT_EQ(platform::shell::toNativePath("C:\\Vendor\\later.txt"), root_ / "c/Vendor/Later.txt");
    // "New" was never created on disk, only remembered by the scope, so once that has ended the
    // text keeps its own letters.
    EXPECT_EQ(platform::shell::toNativePath("C:\\vendor\\NEW\\f.TXT"), root_ / "c/Vendor/NEW/f.TXT");
}

// Within a scope a folder text is translated once; that must not hide a known folder that lies
// inside it, nor a change of the variable a known folder comes from.
TEST_F(ShellFolders, ACaseScopeKeepsKnownFoldersInsideFolderTextsMetBefore) {
    const std::string local = platform::shell::knownFolderText(KnownFolder::LocalAppData);
    const std::string temp = platform::shell::knownFolderText(KnownFolder::Temp);
    // The checks below mean something only if the Temp text lies inside the LocalAppData text, so
    // the test stops here if it does not.
    ASSERT_EQ(temp.rfind(local + "\\", 0), 0u) << temp;
    const std::string roaming = platform::shell::knownFolderText(KnownFolder::RoamingAppData) + "\\V\\a.txt";
    const fs::path elsewhere = suite::test::testFolder() / "elsewhere";
    platform::shell::CaseScope scope;
    // The first round meets the folder texts fresh, the second meets them already translated. It
    // also starts after XDG_CONFIG_HOME was moved and put back, so a result kept from the moved
    // folder would show up.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(platform::shell::toNativePath(local + "\\f.txt"),
                  platform::shell::knownFolder(KnownFolder::LocalAppData) / "f.txt");
        EXPECT_EQ(platform::shell::toNativePath(temp), platform::shell::knownFolder(KnownFolder::Temp));
        EXPECT_EQ(platform::shell::toNativePath(temp + "\\g.txt"),
                  platform::shell::knownFolder(KnownFolder::Temp) / "g.txt");
        EXPECT_EQ(platform::shell::toNativePath(roaming), home_ / "cfg/V/a.txt");
        {
            ScopedEnv moved("XDG_CONFIG_HOME", elsewhere.string());
            EXPECT_EQ(platform::shell::toNativePath(roaming), elsewhere / "V/a.txt");
        }
    }
}

TEST_F(ShellFolders, Utf16TextsAndBadInput) {
    // The second character lies outside the 16-bit range and takes two UTF-16 units, which must be
    // joined into one four-byte UTF-8 sequence; converting each unit alone would give different
    // bytes.
    EXPECT_EQ(platform::shell::toNativePath(u"C:\\caf\u00e9\\\U0001F600.txt"),
              root_ / "c/caf\xC3\xA9/\xF0\x9F\x98\x80.txt");
    // The length is given because a view made from the bare literal would end at the NUL and hold
    // just "C:\a", which is a valid text and would not throw.
    EXPECT_THROW(platform::shell::toNativePath(std::string_view("C:\\a\0b", 6)), std::invalid_argument);
    EXPECT_THROW(platform::shell::toNativePath(std::u16string_view(u"C:\\a\0b", 6)),
                 std::invalid_argument);
}

// A user name containing separators is replaced as a whole by "user". Put in as it stands,
// "..\evil" would add components to the profile text and to the per-user texts below it.
TEST_F(ShellFolders, UserNameWithSeparatorsCannotReshapeTexts) {
    ScopedEnv user("USER", "..\\evil");
    EXPECT_EQ(platform::shell::knownFolderText(KnownFolder::Profile), "C:\\Users\\user");
}

}  // namespace
