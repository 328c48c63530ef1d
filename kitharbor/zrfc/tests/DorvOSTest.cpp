/*
 * Checks the system queries of CDorvOS on a prepared test machine: known folders, version codes,
 * user profiles, administrator status, processes, file times and group permissions. The fixture
 * fixes the user name as dev, which is why that name recurs in the expected paths, and its helper
 * registers the profiles that the profile test reads back through several queries. Tests that need
 * the state after start-up call Initialize themselves, because the first test has to see the
 * answers given before it.
 */
#include "kitharbor/zrfc/DorvDateTime.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Copies into a standard vector so that EXPECT_EQ can compare content and order with a literal
// list.
std::vector<std::u16string> plain(const CDorvStringVector& v) { return {v.begin(), v.end()}; }
using suite::test::writeFile;

class SystemInfo : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ::setenv("USER", "dev", 1);
    }
    // Registers one profile in the registry and, unless onDisk is empty, makes its folder on drive
    // C:. A failed ASSERT returns from this helper only; the calling test runs on.
    static void addProfile(const std::string& sid, const std::u16string& path, const std::string& onDisk) {
        auto key = platform::registry::Key::create(
            platform::registry::Hive::LocalMachine,
            "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setString("ProfileImagePath", path));
        if (!onDisk.empty())
            fs::create_directories(onC(onDisk));
    }
};

TEST_F(SystemInfo, NtOnlyFoldersWaitForInitialize) {
    // The starting text shows that a refused query leaves its output argument alone.
    CDorvPath out(u"unchanged");
    EXPECT_FALSE(CDorvOS::GetAppDataFolder(out));
    EXPECT_FALSE(CDorvOS::GetUserProfileFolder(out));
    EXPECT_FALSE(CDorvOS::GetCommonAppDataFolder(out));
    EXPECT_FALSE(CDorvOS::GetCommonProfileAppDataFolder(out));
    EXPECT_EQ(out, u"unchanged");
    EXPECT_TRUE(CDorvOS::GetProgramFilesFolder(out));  // not NT only
    EXPECT_EQ(out, u"C:\\Program Files (x86)");

    // From here the queries refused above succeed.
    CDorvOS::Initialize();
    EXPECT_TRUE(CDorvOS::IsWindowsNT());
    ASSERT_TRUE(CDorvOS::GetAppDataFolder(out));
    EXPECT_EQ(out, u"C:\\Users\\dev\\AppData\\Roaming\\");
    ASSERT_TRUE(CDorvOS::GetUserProfileFolder(out));
    EXPECT_EQ(out, u"C:\\Users\\dev\\");
    ASSERT_TRUE(CDorvOS::GetCommonProfileAppDataFolder(out));
    EXPECT_EQ(out, u"C:\\Users\\Public\\Roaming\\");
    ASSERT_TRUE(CDorvOS::GetNativeProgramFilesFolder(out));
    // This answer has no closing backslash, whereas the profile folders above end in one.
    EXPECT_EQ(out, u"C:\\Program Files");
    ASSERT_TRUE(CDorvOS::GetUsersRootFolder(out));
    EXPECT_EQ(out, u"C:\\Users\\dev\\");
    ASSERT_TRUE(CDorvOS::GetUserAppDataFolderByName(u"ann", out));
    EXPECT_EQ(out, u"C:\\Users\\dev\\ann\\Roaming\\");
    CDorvString name;
    ASSERT_TRUE(CDorvOS::GetProfileUserName(name));
    EXPECT_EQ(name, u"dev");
    // The name is taken from the path text: no such folder is created here.
    ASSERT_TRUE(CDorvOS::GetAppDataOwnerName(u"C:\\Documents\\bob\\Roaming\\x", name));
    EXPECT_EQ(name, u"bob");
    EXPECT_FALSE(CDorvOS::GetAppDataOwnerName(u"C:\\elsewhere", name));

    char16_t buffer[CDorvOS::kMaxPath];
    ASSERT_TRUE(CDorvOS::GetFontsFolder(buffer, CDorvOS::kMaxPath));
    EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\Fonts");
    // The full answer needs 17 characters with its terminator and does not fit into 12. The call
    // still succeeds, but gives the Windows folder, which needs 11.
    ASSERT_TRUE(CDorvOS::GetFontsFolder(buffer, 12));
    EXPECT_EQ(std::u16string(buffer), u"C:\\Windows");
    ASSERT_GT(CDorvOS::GetTempPath(buffer, CDorvOS::kMaxPath), 0u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\Users\\dev\\AppData\\Local\\Temp\\");
    // No length is passed here, so the buffer has to be large enough beforehand.
    EXPECT_TRUE(CDorvOS::GetModuleFilePath(buffer));
}

TEST_F(SystemInfo, VersionCodesFollowThePlatformTable) {
    // Each row is platform, major, minor and the expected code. On platform 1, version 4.0 gives 2
    // while 4.10 and 5.0 both give 3; the last two rows have no code of their own and give 0.
    struct Case {
        uint32_t platform, major, minor;
        int code;
    } cases[] = {{0, 3, 1, 1}, {1, 4, 0, 2}, {1, 4, 10, 3}, {1, 5, 0, 3}, {2, 4, 0, 4},
                 {2, 5, 1, 5}, {2, 6, 1, 6}, {2, 10, 0, 0}, {3, 1, 0, 0}};
    for (const Case& c : cases) {
        CDorvOS::SetReportedVersion(c.platform, c.major, c.minor);
        EXPECT_EQ(CDorvOS::GetOSVersion(), c.code) << c.platform << " " << c.major << "." << c.minor;
    }
    // 5.1 and 6.0 lie on either side of the limit.
    CDorvOS::SetReportedVersion(2, 5, 1);
    EXPECT_FALSE(CDorvOS::IsVistaOrLater());
    CDorvOS::SetReportedVersion(2, 6, 0);
    EXPECT_TRUE(CDorvOS::IsVistaOrLater());
    // Compared with the effective user id, so the test holds for root and for a plain user.
    EXPECT_EQ(CDorvOS::IsRunningElevated(), ::geteuid() == 0);
}

TEST_F(SystemInfo, ProfilesComeFromTheProfileList) {
    CDorvOS::Initialize();
    ::setenv("SystemDrive", "C:", 1);
    addProfile("S-1-5-21-9-1001", u"C:\\Users\\dev", "Users/dev");
    // The variable in the stored path must be expanded, to C:\Users\ann, before the profile can be
    // matched with its folder.
    addProfile("S-1-5-21-9-1002", u"%SystemDrive%\\Users\\ann", "Users/ann");
    addProfile("S-1-5-21-9-1003", u"C:\\Users\\gone", "");                // not on disk
    addProfile("S-1-5-21-9-1004", u"D:\\Elsewhere\\eve", "");             // not under C:\Users
    // The folder exists, so eve is left out for its location and not for being absent.
    fs::create_directories(zrfc_test::folder() / "d" / "Elsewhere" / "eve");
    addProfile("S-1-5-18", u"C:\\Windows\\ServiceProfiles\\svc", "Windows/ServiceProfiles/svc");

    CDorvStringVector names, folders, appData;
    EXPECT_TRUE(CDorvOS::GetUserNames(names));
    EXPECT_EQ(plain(names), (std::vector<std::u16string>{u"dev", u"ann"}));
    CDorvOS::GetUserProfileFolders(folders);
    EXPECT_EQ(plain(folders), (std::vector<std::u16string>{u"C:\\Users\\dev\\", u"C:\\Users\\ann\\"}));
    CDorvOS::GetUserAppDataFolders(appData);
    EXPECT_EQ(plain(appData), (std::vector<std::u16string>{u"C:\\Users\\dev\\AppData\\Roaming\\",
                                                            u"C:\\Users\\ann\\AppData\\Roaming\\"}));
    CDorvString joined;
    CDorvOS::JoinUserNames(joined, u";");
    EXPECT_EQ(joined, u"dev;ann");
    CDorvPath found;
    // The match ignores case and accepts a path deeper in the profile; the answer keeps the
    // registered spelling.
    EXPECT_TRUE(CDorvOS::FindUserProfileFolder(u"c:\\users\\ANN\\Desktop\\x", found));
    EXPECT_EQ(found, u"C:\\Users\\ann\\");
    // annex begins with ann but is another folder, so a bare prefix comparison would wrongly
    // match.
    EXPECT_FALSE(CDorvOS::IsInUserProfileFolder(u"C:\\Users\\annex"));
    // Users' application-data folders found on disk.
    fs::create_directories(zrfc_test::folder() / "home" / "sub1");
    CDorvStringVector all;
    EXPECT_TRUE(CDorvOS::GetAllUsersAppDataFolders(all));
    // Only sub1 was made on disk; the Roaming part is added to the answer. The list may hold other
    // folders too, hence a search instead of an exact comparison.
    EXPECT_NE(std::find(all.begin(), all.end(), CDorvString(u"C:\\Users\\dev\\sub1\\Roaming\\")), all.end());
}

TEST_F(SystemInfo, NoProfileListMeansNoUsers) {
    CDorvOS::Initialize();
    EXPECT_FALSE(CDorvOS::LoadUserProfiles());
    // The old text must be cleared even when there are no names to join.
    CDorvString joined(u"x");
    CDorvOS::JoinUserNames(joined, u";");
    EXPECT_TRUE(joined.empty());
}

TEST_F(SystemInfo, AdminKindOfTheRunningUser) {
    // No branch below accepts -1, so a status that was never written fails the test.
    int kind = -1;
    ASSERT_TRUE(CDorvOS::GetAdminStatus(kind));
    if (::geteuid() == 0)
        EXPECT_EQ(kind, 2);
    else
        EXPECT_TRUE(kind == 0 || kind == 1);
    CDorvOS::Initialize();
    // A bare name fails only for administrators.
    EXPECT_EQ(CDorvOS::CanModifyPath(u"abc"), kind == 0);
    EXPECT_TRUE(CDorvOS::CanModifyPath(u"C:\\abc"));
}

// Callback that copies each process into the vector passed as context; answering true asks for the
// next one.
bool collect(uint32_t id, uint16_t task, const char16_t* path, void* context) {
    auto* seen = static_cast<std::vector<std::pair<uint32_t, std::u16string>>*>(context);
    EXPECT_EQ(task, 0);
    seen->push_back({id, path});
    return true;
}

// Counts its calls through the context and answers false to end the enumeration.
bool stopAtFirst(uint32_t, uint16_t, const char16_t*, void* context) {
    ++*static_cast<int*>(context);
    return false;
}

TEST_F(SystemInfo, TheProcessListHoldsThisProcess) {
    std::vector<std::pair<uint32_t, std::u16string>> seen;
    ASSERT_TRUE(CDorvOS::EnumerateProcesses(&collect, &seen));
    char16_t self[CDorvOS::kMaxPath];
    ASSERT_TRUE(CDorvOS::GetModuleFilePath(self));
    // The process id must come with the same path that GetModuleFilePath reports.
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::pair<uint32_t, std::u16string>(::getpid(), self)), seen.end());
    int calls = 0;
    // Stopping early still counts as success.
    EXPECT_TRUE(CDorvOS::EnumerateProcesses(&stopAtFirst, &calls));
    EXPECT_EQ(calls, 1);
}

TEST_F(SystemInfo, ModificationTimesRoundTrip) {
    writeFile(onC("t/f"), "x");
    ::chmod(onC("t/f").c_str(), 0444);
    CDorvDateTime when;
    when.FromString(u"2012-3-7-14-5-9");
    // The file has mode 0444 by now, so the time must be settable without write permission.
    ASSERT_TRUE(CDorvOS::SetFileModifiedTime(u"C:\\t\\f", when));
    CDorvDateTime back;
    ASSERT_TRUE(CDorvOS::GetFileModifiedTime(u"C:\\t\\f", back));
    EXPECT_EQ(back.ToString(), u"2012-3-7-14-5-9");
    EXPECT_FALSE(CDorvOS::GetFileModifiedTime(u"C:\\t\\missing", back));
}

TEST_F(SystemInfo, OpeningSharedPathsToTheOwningGroupOnly) {
    writeFile(onC("shared/db/file"), "x");
    ::chmod(onC("shared/db/file").c_str(), 0600);
    ::chmod(onC("shared/db").c_str(), 0700);
    // Only the top folder is named, so the change has to reach the folder and the file below it.
    // The group gains the owner's bits and others gain nothing: 0600 becomes 0660, and 0700
    // becomes 0770.
    EXPECT_TRUE(CDorvOS::MakeFolderWritableForAllUsers(u"C:\\shared\\"));
    struct stat st {};
    ::stat(onC("shared/db/file").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    ::stat(onC("shared/db").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    EXPECT_FALSE(CDorvOS::MakeFileWritableForAllUsers(u"C:\\shared\\missing"));
    EXPECT_FALSE(CDorvOS::MakeFileWritableForAllUsers(u""));
}

}  // namespace
