// The database files, the connection and the users table.
#include "kitharbor/database/tests/DatabaseFixture.h"

#include <sys/stat.h>

#include <regex>

namespace {

using namespace db_test;

// Adds nothing to the shared fixture; the name of its own groups these tests.
class DatabaseFiles : public Database {};

// Follows one user through two starts: the first has to create both files and the user's row, the
// second has to find them and leave them alone.
TEST_F(DatabaseFiles, FirstStartCopiesBothFilesAddsTheUserAndHandsOverThePaths) {
    ASSERT_FALSE(fs::exists(machineDb()));
    DBWrapper* wrapper = db();
    ASSERT_TRUE(wrapper->IsInitialized());
    EXPECT_TRUE(wrapper->IsUserDbCopied());
    EXPECT_TRUE(wrapper->IsMachineDbCopied());
    EXPECT_EQ(wrapper->GetUserName(), u"dev");
    EXPECT_EQ(wrapper->GetProfileFolder(), u"C:\\Users\\dev\\");
    EXPECT_EQ(machine("select UserID, UserName, IsDirty from Tb_UserInfo"), "1|dev|0");
    EXPECT_EQ(wrapper->GetUserId(), 1);

    // Opening the database sends the content a single call. Its six values are "-1", the machine
    // file, the user file, the user's id and the two content keys.
    const std::vector<ContentCall> sent = TakeContentCalls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "fyrPassDBPath");
    EXPECT_TRUE(sent[0].quiet);
    ASSERT_EQ(sent[0].values.size(), 6u);
    EXPECT_EQ(sent[0].values[0], "-1");
    // Compared as paths rather than as strings, so a doubled separator would make no difference.
    EXPECT_EQ(fs::path(sent[0].values[1]), machineDb());
    EXPECT_EQ(fs::path(sent[0].values[2]), userDb());
    EXPECT_EQ(sent[0].values[3], "1");
    // Only the shape of the two keys is checked here, since SetContentKeys can change their
    // values.
    EXPECT_TRUE(std::regex_match(sent[0].values[4], std::regex("[A-Za-z0-9]{7}")));
    EXPECT_TRUE(std::regex_match(sent[0].values[5],
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    // The keys and paths stay out of the log.
    EXPECT_EQ(logText().find(sent[0].values[5]), std::string::npos);
    EXPECT_NE(logText().find("Database connection is established successfully."), std::string::npos);
    EXPECT_NE(logText().find("User database is attached successfully."), std::string::npos);

    // The second start finds both and copies nothing.
    startProcess();
    EXPECT_FALSE(db()->IsUserDbCopied());
    EXPECT_FALSE(db()->IsMachineDbCopied());
    EXPECT_EQ(db()->GetUserId(), 1);
}

// The keys have to be set before db() opens the database, because the call that carries them is
// sent during that opening.
TEST_F(DatabaseFiles, TheContentKeysAreASetting) {
    DBWrapper::SetContentKeys("Abc1234", "00000000-1111-2222-3333-444444444444");
    db();
    const std::vector<ContentCall> sent = TakeContentCalls();
    // Replaces the test's keys before the first ASSERT, which leaves the function when it fails
    // and would skip any cleanup placed after it.
    DBWrapper::SetContentKeys("KhbDb6x", "4B1C7E2A-9D35-4F60-8A17-C2E95B3D0F84");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].values[4], "Abc1234");
    EXPECT_EQ(sent[0].values[5], "00000000-1111-2222-3333-444444444444");
}

// The user database refers to products by the ids of the machine database. Once that one is made
// anew, the old ids mean nothing, so a start must replace the user file too, even though it is
// still there.
TEST_F(DatabaseFiles, ANewMachineDatabaseTakesAFreshUserDatabase) {
    db();
    const int32_t prodId = addProduct(u"Host");
    ASSERT_TRUE(db()->SaveProductToken(prodId, u"$x", u"y", false));
    // One row in the user file serves as a marker: it can only disappear if the file is replaced.
    ASSERT_EQ(user("select count(*) from Tb_ProductTokenInfo"), "1");

    // The connection is closed before the file is removed, so that the next start has to look for
    // the file again.
    DBWrapper::DestroyInstance();
    fs::remove(machineDb());
    startProcess();
    EXPECT_TRUE(db()->IsMachineDbCopied());
    EXPECT_TRUE(db()->IsUserDbCopied());
    // The count of 0 shows that the user file was overwritten by a fresh copy and not kept beside
    // the new machine file.
    EXPECT_EQ(user("select count(*) from Tb_ProductTokenInfo"), "0");
    EXPECT_EQ(machine("select UserID, UserName from Tb_UserInfo"), "1|dev");
    EXPECT_EQ(db()->GetUserId(), 1);
}

// The machine file is shared and the user file is not: a second user adds a row with the next id
// to the first and gets a copy of the second.
TEST_F(DatabaseFiles, AnotherUserKeepsTheMachineDatabaseAndGetsOwnFile) {
    db();
    addProduct(u"Host");
    becomeUser("webdev", "webdev");
    EXPECT_FALSE(db()->IsMachineDbCopied());
    EXPECT_TRUE(db()->IsUserDbCopied());
    EXPECT_EQ(db()->GetUserId(), 2);
    // The product that the first user added is still there, so the second user's start did not
    // renew the shared file.
    EXPECT_EQ(machine("select count(*) from Tb_ProductInfo"), "1");
    EXPECT_EQ(machine("select UserID || ':' || UserName from Tb_UserInfo order by UserID"), "1:dev\n2:webdev");

    // Its own file lost: a fresh copy, the same row, the same id (the second insert is refused
    // by the schema and only logged).
    DBWrapper::DestroyInstance();
    fs::remove(userDb());
    startProcess();
    EXPECT_TRUE(db()->IsUserDbCopied());
    // The id is looked up from the row that the machine file kept, so losing the user file does
    // not cost the user the id.
    EXPECT_EQ(db()->GetUserId(), 2);
    const auto errors = logLines("ERROR");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Failed to insert user info to database, returned error message is: ");
}

// The user's row is added along with a fresh copy of the user file. Here that file is kept while
// the row is gone, so the start adds none and the lookup finds nothing; the database still opens.
TEST_F(DatabaseFiles, AUserWithoutRowKeepsNoId) {
    db();
    becomeUser("webdev", "webdev");
    ASSERT_EQ(db()->GetUserId(), 2);
    DBWrapper::DestroyInstance();
    // Someone renewed the machine database meanwhile: webdev's database stays, the row is gone.
    sql(machineDb(), "delete from Tb_UserInfo where UserName = 'webdev'");
    startProcess();
    EXPECT_TRUE(db()->IsInitialized());
    EXPECT_FALSE(db()->IsUserDbCopied());
    EXPECT_EQ(db()->GetUserId(), -1);
    // at(0) throws on an empty list, so a missing log line fails the test instead of reading past
    // the end.
    EXPECT_EQ(logLines("ERROR").at(0), "Failed to get user ID from database, returned error message is: ");
    EXPECT_TRUE(db()->IsUserDirty()) << "a user without a row counts as dirty";
    // The content is told the same -1, in the place where the first start's test finds the id 1.
    EXPECT_EQ(TakeContentCalls().at(0).values[3], "-1");
}

// Plain files stand where the two database folders belong; a start must replace them with folders
// and still copy both databases.
TEST_F(DatabaseFiles, AFileNamedDBGivesWayToAFolder) {
    suite::test::writeFile(machineFolder(), "in the way");
    suite::test::writeFile(userDb().parent_path(), "in the way too");
    ASSERT_TRUE(db()->IsInitialized());
    EXPECT_TRUE(fs::is_directory(machineFolder()));
    EXPECT_TRUE(fs::is_regular_file(machineDb()));
    EXPECT_TRUE(fs::is_regular_file(userDb()));
}

// A quote in the path would end an SQL string early if it were pasted into the attach statement as
// it is, and a non-ASCII name has to survive the change between UTF-16 in the program and UTF-8 in
// the file.
TEST_F(DatabaseFiles, PathsWithQuotesAndNonAsciiNamesAttach) {
    becomeUser("J\xC3\xBCrgen", "o'brien's \xC3\xBC");
    ASSERT_TRUE(db()->IsInitialized());
    EXPECT_EQ(db()->GetUserName(), u"J\u00fcrgen");
    EXPECT_EQ(machine("select UserName from Tb_UserInfo where UserID = 1"), "J\xC3\xBCrgen");
    const std::vector<ContentCall> sent = TakeContentCalls();
    ASSERT_EQ(sent.size(), 1u);
    // Compared byte for byte, so the content gets the path with its quotes single, not doubled as
    // SQL would want them.
    EXPECT_EQ(sent[0].values[2], userDb().string());
    EXPECT_NE(sent[0].values[2].find("o'brien's \xC3\xBC"), std::string::npos);
    // The attached file is the one in that folder.
    const int32_t prodId = addProduct(u"Host");
    ASSERT_TRUE(db()->SaveProductToken(prodId, u"$name", u"\u00fc'v", true));
    // The token's value carries a quote as well and must come back unchanged; the 1 after the
    // slash is the per-user flag passed as true.
    EXPECT_EQ(user("select TokenValue || '/' || IsPerUser from Tb_ProductTokenInfo"), "\xC3\xBC'v/1");
}

TEST_F(DatabaseFiles, TheMachineFolderAndFileGrantNoWriteRightToEveryone) {
    ASSERT_TRUE(db()->IsInitialized());
    // The parent folder is included because write rights there are enough to rename or replace the
    // folder below it.
    for (const fs::path& p : {machineFolder(), machineFolder().parent_path(), machineDb()}) {
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Both halves matter: the bit for others must be clear, and the group's bit must be set or
        // the other users who share the database could not change it.
        EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << p;
        EXPECT_NE(st.st_mode & S_IWGRP, 0u) << p << " is shared with the owning group";
    }
}

// With the shipped machine file gone there is nothing to copy, so the instance exists but is not
// initialized. Each call must then answer its own failure value without crashing, and those values
// differ between methods.
TEST_F(DatabaseFiles, WithoutTheShippedFilesTheInstanceAnswersItsFailureValues) {
    fs::remove(onC("app/DB/Khb.db"));
    DBWrapper* wrapper = db();
    EXPECT_FALSE(wrapper->IsInitialized());
    EXPECT_EQ(logLines("ERROR"), std::vector<std::string>{"Failed to copy public database file to public database folder."});
    EXPECT_TRUE(TakeContentCalls().empty());

    ExtBasicInfo info;
    // The outputs start with values that no call here should produce, so a failing call that
    // writes to its output shows up in the checks on id and setType below.
    int32_t id = 7;
    int32_t setType = 5, kind = 6;
    const std::u16string strings[7];
    CDorvExtensionProducts products;
    CDorvExtensionFiles files;
    CDorvExtensionTokens tokens;
    CDorvExtensionSignInfos signatures;
    CDorvExtensionDeps deps;
    // Without a database the user counts as dirty, the same answer as for a user without a row.
    EXPECT_TRUE(wrapper->IsUserDirty());
    EXPECT_FALSE(wrapper->ClearUserDirty());
    EXPECT_FALSE(wrapper->MarkOtherUsersDirty());
    EXPECT_FALSE(wrapper->MarkAllUsersDirty());
    EXPECT_FALSE(wrapper->SaveProductInfo(u"", u"", u"", u"", u"", u"", u"", id));
    EXPECT_FALSE(wrapper->SaveProductToken(1, u"", u"", false));
    EXPECT_FALSE(wrapper->FindProductId(u"", u"", u"", id));
    EXPECT_FALSE(wrapper->RemoveUninstalledProducts());
    EXPECT_EQ(wrapper->SaveExtension(info, products, files, tokens, signatures, deps), -1);
    EXPECT_FALSE(wrapper->LoadExtension(u"C:\\x.kti", info, products, files, tokens, signatures, deps));
    EXPECT_FALSE(wrapper->GetExtIdByFilePath(u"C:\\x.kti", id));
    EXPECT_FALSE(wrapper->SetExtensionEnabledState(1, true, true, true));
    EXPECT_FALSE(wrapper->UpdatePluginExtUsers(1, u"", u""));
    EXPECT_FALSE(wrapper->UpdateExtResStrings(1, strings));
    EXPECT_FALSE(wrapper->DeleteExtension(1, false, false));
    EXPECT_EQ(wrapper->RemoveExtensionDependency(1), -1);
    EXPECT_FALSE(wrapper->SaveDynamicDependencies(1, u"", true, 0, {}));
    EXPECT_FALSE(wrapper->GetActiveSetTypeInfo(1, setType, kind));
    EXPECT_EQ(id, 7);
    EXPECT_EQ(setType, 5);
    // The others run their statements, which fail to prepare.
    EXPECT_EQ(wrapper->GetLocaleId(u"en_US"), 0);
    EXPECT_EQ(wrapper->InitPredefinedExtensionSetTbl(), -1);
    EXPECT_EQ(wrapper->AddExtension2Set(1, 1), -2);
    EXPECT_EQ(wrapper->GetActiveSetId(1), -1);
    EXPECT_EQ(wrapper->HandleSetForInstallExtension(1), -2);
    EXPECT_FALSE(wrapper->IsExtensionEnabled(1));
    EXPECT_FALSE(wrapper->IsForMultiPP(1));
    wrapper->Vacuum();
    // SQLite can create an empty file when it opens a missing one; none of the calls above may
    // have left such a file behind.
    EXPECT_FALSE(fs::exists(machineDb()));
}

// Each user has a flag of their own. Marking the others gives dev 1 and webdev 0, marking all
// gives 1 and 1, and clearing resets only the current user, webdev, which ends at dev 1 and webdev
// 0 again.
TEST_F(DatabaseFiles, DirtyFlags) {
    db();
    becomeUser("webdev", "webdev");
    EXPECT_FALSE(db()->IsUserDirty());
    ASSERT_TRUE(db()->MarkOtherUsersDirty());
    EXPECT_EQ(machine("select UserName || ':' || IsDirty from Tb_UserInfo order by UserID"), "dev:1\nwebdev:0");
    ASSERT_TRUE(db()->MarkAllUsersDirty());
    EXPECT_TRUE(db()->IsUserDirty());
    ASSERT_TRUE(db()->ClearUserDirty());
    EXPECT_FALSE(db()->IsUserDirty());
    EXPECT_EQ(machine("select UserName || ':' || IsDirty from Tb_UserInfo order by UserID"), "dev:1\nwebdev:0");
}

TEST_F(DatabaseFiles, TheShippedFilesHoldTheLocaleDictionaryAndTheIdView) {
    // Id 0 has the empty code and serves as the fallback: the lookups at the end get 0 for the
    // empty code and for the unknown "xx_YY".
    const fs::path shipped = onC("app/DB");
    EXPECT_EQ(sql(shipped / "Khb.db", "select LocaleID || '[' || LocaleCode || ']' from Tb_LocaleDict where LocaleID < 2"),
              "0[]\n1[en_US]");
    EXPECT_EQ(sql(shipped / "KhbUser.db", "select NextID from GenerateExtensionID"), "-2");
    // The per-user tables and the set tables are not in the machine database, so that names
    // without a prefix reach the right one.
    EXPECT_EQ(sql(shipped / "Khb.db",
                  "select count(*) from sqlite_master where name in ('Tb_ExtSetInfo','Tb_ExtSetConfig','Tb_ExtSetStatus',"
                  "'Tb_ProductTokenInfo')"),
              "0");
    EXPECT_EQ(db()->GetLocaleId(u"de_DE"), 3);
    EXPECT_EQ(db()->GetLocaleId(u""), 0);
    EXPECT_EQ(db()->GetLocaleId(u"xx_YY"), 0);
}

// A command's commit over the machine database, the user database and its marker writes a
// super-journal beside the machine database; cut off before the journals named it, it stayed for
// good, one more file each time. The next start (once it has dealt with the journals of cut-off
// commands) removes those that no journal of another database names any more (an empty one too:
// cut off as it was made), and keeps one whose marker's journal is still there.
TEST_F(DatabaseFiles, ASuperJournalNoJournalNamesIsRemoved) {
    db();
    DBWrapper::DestroyInstance();
    const fs::path markers = folder() / "markers";
    fs::create_directories(markers);
    // Writes a super-journal in SQLite's layout as far as it matters here: the journal names, each
    // ended by a zero byte. The byte is built with std::string(1, '\0') because appending the
    // literal "\0" would add nothing.
    const auto super = [&](const std::string& name, const std::vector<fs::path>& journals) {
        std::string text;
        for (const fs::path& journal : journals) text += journal.string() + std::string(1, '\0');
        suite::test::writeFile(machineFolder() / name, text);
    };
    // Neither of these two journals exists on disk, so the fate of a super-journal is decided by
    // the third name alone.
    const std::vector<fs::path> ownJournals{machineFolder() / "Khb.db-journal", fs::path(userDb().string() + "-journal")};
    std::vector<fs::path> left = ownJournals, live = ownJournals;
    left.push_back(markers / "1-gone.db-journal");
    live.push_back(markers / "2-kept.db-journal");
    // Only this marker's journal is created, and "1-gone.db-journal" stays missing. The content is
    // no real journal, so being there must be enough to keep the super-journal that names it.
    suite::test::writeFile(markers / "2-kept.db-journal", "a hot journal");
    super("Khb.db-mj0A1B2C3D4", left);
    super("Khb.db-mj5E6F70819", live);
    super("Khb.db-mjAAAAAAAAA", {});
    startProcess();
    ASSERT_TRUE(db()->IsInitialized());
    // Called by the test itself, after the start has opened the database.
    db()->RemoveLeftSuperJournals();
    EXPECT_FALSE(fs::exists(machineFolder() / "Khb.db-mj0A1B2C3D4"));
    EXPECT_FALSE(fs::exists(machineFolder() / "Khb.db-mjAAAAAAAAA"));
    EXPECT_TRUE(fs::exists(machineFolder() / "Khb.db-mj5E6F70819"));
}

TEST_F(DatabaseFiles, VacuumAndCloseLeaveReadableFiles) {
    db();
    addProduct(u"Host");
    db()->CompactIfNeeded();
    DBWrapper::DestroyInstance();
    EXPECT_NE(logText().find("Database connection closed."), std::string::npos);
    // integrity_check answers the single row "ok" when it finds no damage, so the comparison also
    // fails on any list of problems.
    EXPECT_EQ(machine("pragma integrity_check"), "ok");
    EXPECT_EQ(machine("select ProdName from Tb_ProductInfo"), "Host");
}

}  // namespace
