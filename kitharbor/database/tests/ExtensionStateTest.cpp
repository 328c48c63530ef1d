// Enabled state, user lists, resource strings, removal and dynamic dependencies.
#include "kitharbor/database/tests/DatabaseFixture.h"

namespace {

using namespace db_test;

// Starts each test with one product and two disabled extensions: machineId has its rows in the
// machine-wide database, userId in the per-user one. The tests call db() and then read the tables
// of both databases directly, so they check where a call wrote as well as what it answered.
class ExtensionState : public Database {
protected:
    void SetUp() override {
        Database::SetUp();
        prodId = addProduct(u"Host");
        machineId = addExtension({.name = u"m", .prodId = prodId, .enabled = false});
        userId = addExtension({.name = u"u", .prodId = prodId, .enabled = false, .perUser = true});
        // Multilingual rows to rewrite.
        sql(machineDb(), "insert into Tb_ExtL10nInfo (ExtID) values (" + std::to_string(machineId) + ")");
        sql(userDb(), "insert into Tb_ExtL10nInfo (ExtID) values (" + std::to_string(userId) + ")");
    }

    // An extension another one needs: its id and whether it was installed for the current user.
    static CDorvExtension* needed(int32_t extId, int32_t destinationType) {
        // The caller owns the object; DynamicDependencies deletes what it got from here after its
        // last database call.
        auto* ext = new CDorvExtension;
        ext->SetExtId(extId);
        ext->m_destinationType = destinationType;
        return ext;
    }
    // Tb_ExtDependency as "UserID,ExtID,Enabled,NecessaryUserID,NecessaryExtID" rows.
    std::string dependencies() const {
        // Six fields a row, ExtName being the third, in the order the rows were inserted. In SQL,
        // || with a NULL operand gives NULL, so an unset column cannot pass for an empty field.
        return machine("select UserID || ',' || ExtID || ',' || ExtName || ',' || Enabled || ',' || NecessaryUserID || ',' "
                       "|| NecessaryExtID from Tb_ExtDependency order by rowid");
    }

    int32_t prodId = -1, machineId = -1, userId = -1;
};

TEST_F(ExtensionState, EnabledStateGoesToTheDatabaseOfTheIdAndToTheDependencyRows) {
    // One row for the current user (1) and one for UserID -1, both disabled. They also serve the
    // trigger further down, which fires per updated row and would stay silent without a matching
    // one.
    sql(machineDb(), "insert into Tb_ExtDependency values (1, " + std::to_string(machineId) + ", 'm', 0, -1, 5),"
                     "(-1, " + std::to_string(machineId) + ", 'm', 0, -1, 5)");
    ASSERT_TRUE(db()->SetExtensionEnabledState(machineId, true, true, true));
    EXPECT_EQ(machine("select Enabled from Tb_ExtBasicInfo"), "1");
    EXPECT_EQ(machine("select UserID || ':' || Enabled from Tb_ExtDependency order by rowid"), "1:1\n-1:0");
    // With the last argument false the -1 row changes as well. The row of user 1 was already 1, so
    // this step shows nothing new about it.
    ASSERT_TRUE(db()->SetExtensionEnabledState(machineId, true, true, false));
    EXPECT_EQ(machine("select UserID || ':' || Enabled from Tb_ExtDependency order by rowid"), "1:1\n-1:1");
    ASSERT_TRUE(db()->SetExtensionEnabledState(userId, true, false, true));
    EXPECT_EQ(user("select Enabled from Tb_ExtBasicInfo"), "1");
    // Id 0 is a per-user id for these statements.
    EXPECT_TRUE(db()->SetExtensionEnabledState(0, true, false, true));

    // A failing dependency update leaves the basic row changed and answers false.
    sql(machineDb(), "create trigger NoDeps before update on Tb_ExtDependency begin select raise(abort, 'no'); end;");
    markLog();
    // Enabled is 1 at this point, so the 0 read next proves that the basic row was written
    // although the call answers false.
    EXPECT_FALSE(db()->SetExtensionEnabledState(machineId, false, true, true));
    EXPECT_EQ(machine("select Enabled from Tb_ExtBasicInfo"), "0");
    // Two entries for one failure: the fixed prefix, then SQLite's own message, here the text the
    // trigger raises.
    EXPECT_EQ(logLines("ERROR"),
              (std::vector<std::string>{"SetExtensionEnabledState: sqlite3_step() failed, error msg is: ", "no"}));
}

TEST_F(ExtensionState, UserListsAndResourceStrings) {
    // The installed and the enabled list differ here, so swapping the two arguments would show in
    // the row.
    ASSERT_TRUE(db()->UpdatePluginExtUsers(machineId, u"dev;webdev", u"webdev"));
    ASSERT_TRUE(db()->UpdatePluginExtUsers(userId, u"dev", u"dev"));
    EXPECT_EQ(machine("select PluginExtInstalledUsers || '/' || PluginExtEnabledUsers from Tb_ExtBasicInfo"), "dev;webdev/webdev");
    EXPECT_EQ(user("select PluginExtInstalledUsers || '/' || PluginExtEnabledUsers from Tb_ExtBasicInfo"), "dev/dev");
    // One distinct string per column, in the order the query below joins them, so two swapped
    // columns would change the text "nadhse". The last one is not ASCII and must come back as the
    // UTF-8 bytes C3 BC.
    const std::u16string strings[7] = {u"n", u"a", u"d", u"h", u"s", u"e", u"\u00fc"};
    ASSERT_TRUE(db()->UpdateExtResStrings(machineId, strings));
    ASSERT_TRUE(db()->UpdateExtResStrings(userId, strings));
    const char* query = "select NameResStr||AuthorResStr||DescResStr||DescHrefResStr||DescSourceResStr||EULAResStr||"
                        "UIAccessResStr from Tb_ExtL10nInfo";
    EXPECT_EQ(machine(query), "nadhse\xC3\xBC");
    EXPECT_EQ(user(query), "nadhse\xC3\xBC");
}

// Runs DeleteExtension over four combinations of extension kind and flags. Each round plants rows
// for two users, deletes, and compares the UserIDs that are left, which tells a removal for the
// current user from a removal for all users.
TEST_F(ExtensionState, DeleteRemovesEverythingOrKeepsSetsAndDependencies) {
    struct Case {
        const char* name;
        bool perUser;
        bool keep;
        bool removePerUserRow;
        // Empty when no row is left: group_concat over no rows gives NULL, which reads back as an
        // empty text.
        const char* dependenciesLeft;  // UserID of the rows left in Tb_ExtDependency
        const char* membersLeft;
        const char* perUserRowsLeft;
    };
    const Case cases[] = {
        {"machine-wide, keep nothing", false, false, true, "", "0", "2"},
        {"per-user, keep nothing: only the current user's dependency rows go", true, false, false, "2", "0", "1,2"},
        {"machine-wide, keep sets and dependencies", false, true, false, "1,2", "1", "1,2"},
        {"per-user, keep, the current user's per-user row goes", true, true, true, "1,2", "1", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t id = addExtension({.name = u"victim", .prodId = prodId, .perUser = c.perUser});
        const std::string ids = std::to_string(id);
        // Rows for the current user (1) and for another one (2); a set membership; per-user rows of
        // both users.
        sql(machineDb(), "insert into Tb_ExtDependency values (1, " + ids + ", 'v', 1, -1, 9), (2, " + ids +
                             ", 'v', 1, -1, 9); insert into Tb_PerUserExtInfo values (1, 1, " + ids + ", 'v'), (2, 1, " + ids + ", 'v')");
        // Set membership is kept in the per-user database for machine-wide extensions too, hence
        // no choice by c.perUser here.
        sql(userDb(), "insert into Tb_ExtSetConfig values (1, " + ids + ")");
        ASSERT_TRUE(db()->DeleteExtension(id, c.keep, c.removePerUserRow));
        // Only the basic and product rows move with the kind of extension; dependency and per-user
        // rows are read from the machine-wide database in every case.
        const fs::path home = c.perUser ? userDb() : machineDb();
        EXPECT_EQ(sql(home, "select count(*) from Tb_ExtBasicInfo where ExtID = " + ids), "0");
        EXPECT_EQ(sql(home, "select count(*) from Tb_ExtProductInfo where ExtID = " + ids), "0");
        // The inner select sorts first, so the joined list has a fixed order such as "1,2".
        EXPECT_EQ(machine("select group_concat(UserID) from (select UserID from Tb_ExtDependency where ExtID = " + ids +
                          " order by UserID)"),
                  c.dependenciesLeft);
        EXPECT_EQ(user("select count(*) from Tb_ExtSetConfig where EnabledExtID = " + ids), c.membersLeft);
        EXPECT_EQ(machine("select group_concat(UserID) from Tb_PerUserExtInfo where ExtID = " + ids), c.perUserRowsLeft);
        // The rounds that keep rows would otherwise leave them behind for the next one.
        sql(machineDb(), "delete from Tb_ExtDependency; delete from Tb_PerUserExtInfo");
        sql(userDb(), "delete from Tb_ExtSetConfig");
    }
    EXPECT_TRUE(db()->DeleteExtension(-1, false, true)) << "nothing to delete";
    // The machine-wide victims are gone and the extension from SetUp is the one row left.
    EXPECT_EQ(machine("select count(*) from Tb_ExtBasicInfo"), "1");

    // All or nothing: a failing statement of the batch keeps every row.
    sql(machineDb(), "create trigger Keep before delete on Tb_ExtBasicInfo begin select raise(abort, 'kept'); end;");
    EXPECT_FALSE(db()->DeleteExtension(machineId, false, true));
    // The trigger blocks Tb_ExtBasicInfo alone, so a surviving row in Tb_ExtProductInfo shows that
    // the whole batch was undone.
    EXPECT_EQ(machine("select count(*) from Tb_ExtProductInfo where ExtID = " + std::to_string(machineId)), "1");
}

TEST_F(ExtensionState, RemoveExtensionDependencyCodes) {
    sql(machineDb(), "insert into Tb_ExtDependency values (1, 7, 'a', 1, -1, 9), (2, 7, 'a', 1, -1, 9), (1, 8, 'b', 1, -1, 9)");
    // -1 is refused with -2, apart from the 0 of a removal that worked.
    EXPECT_EQ(db()->RemoveExtensionDependency(-1), -2);
    EXPECT_EQ(db()->RemoveExtensionDependency(7), 0);
    EXPECT_EQ(machine("select ExtID from Tb_ExtDependency"), "8") << "the rows of every user go";
}

TEST_F(ExtensionState, DynamicDependencies) {
    // Destination type 0 is expected to be stored as NecessaryUserID -1, type 1 as the id of the
    // current user, 1.
    std::vector<CDorvExtension*> two = {needed(11, 0), needed(-12, 1)};
    // Installed for the current user: written once.
    ASSERT_TRUE(db()->SaveDynamicDependencies(userId, u"u", true, 1, two));
    // The same call again answers true but adds nothing: the text below still has two rows.
    ASSERT_TRUE(db()->SaveDynamicDependencies(userId, u"u", true, 1, two));
    const std::string u = std::to_string(userId);
    EXPECT_EQ(dependencies(), "1," + u + ",u,1,-1,11\n1," + u + ",u,1,1,-12");
    EXPECT_TRUE(db()->HasDynamicDependencies(userId));

    // For every user (destination type 0): each call adds its rows again.
    std::vector<CDorvExtension*> one = {needed(11, 0)};
    ASSERT_TRUE(db()->SaveDynamicDependencies(machineId, u"m", false, 0, one));
    ASSERT_TRUE(db()->SaveDynamicDependencies(machineId, u"m", false, 0, one));
    EXPECT_EQ(machine("select count(*) from Tb_ExtDependency where UserID = -1"), "2");
    // An empty list answers false and writes nothing: the count stays at 4, two rows of userId and
    // two of machineId.
    EXPECT_FALSE(db()->SaveDynamicDependencies(machineId, u"m", false, 0, {})) << "nothing to write";
    EXPECT_EQ(machine("select count(*) from Tb_ExtDependency"), "4");

    std::vector<int32_t> ids;
    ASSERT_TRUE(db()->GetNecessaryExtIds(machineId, ids));
    // Ids come back once per row, so the row written twice gives 11 twice.
    EXPECT_EQ(ids, (std::vector<int32_t>{11, 11}));
    ids.clear();
    ASSERT_TRUE(db()->GetNecessaryExtIds(userId, ids));
    EXPECT_EQ(ids, (std::vector<int32_t>{11, -12}));
    // Another user's rows of a per-user extension are not the current user's.
    sql(machineDb(), "insert into Tb_ExtDependency values (2, " + u + ", 'u', 1, 2, 99)");
    ids.clear();
    ASSERT_TRUE(db()->GetNecessaryExtIds(userId, ids));
    // Still 11 and -12; the 99 of user 2 is left out.
    EXPECT_EQ(ids.size(), 2u);

    // SaveDynamicDependencies leaves ownership with the caller, so the objects are freed here,
    // after the last use of both lists.
    for (CDorvExtension* e : two)
        delete e;
    delete one[0];
}

}  // namespace
