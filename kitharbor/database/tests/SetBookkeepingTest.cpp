// Set bookkeeping of install, removal, enable and disable, the calls to the interface content,
// per-user rows and the stored enabled flag.
#include "kitharbor/database/tests/DatabaseFixture.h"

namespace {

using namespace db_test;

// Sets up a product with its three predefined sets, a second user named 'other' and an empty
// record of content calls. The tests run the HandleSetFor... calls and then look at three results:
// the sets an extension belongs to, the calls sent to the interface content, and whether the other
// user was marked dirty. Request ids count down through a test, so the expected numbers depend on
// the order of the calls.
class SetBookkeeping : public Database {
protected:
    void SetUp() override {
        Database::SetUp();
        prodId = addProduct(u"Host");
        ASSERT_EQ(db()->InitPredefinedExtensionSetTbl(), 0);
        ASSERT_EQ(db()->GetSetInfoByProductId(prodId, productSets), 0);
        ASSERT_EQ(productSets.size(), 3u);
        sql(machineDb(), "insert into Tb_UserInfo (UserName, IsDirty) values ('other', 0)");
        // Reading the record also empties it, so the tests see their own calls alone. As -1 is
        // used up, the first call of a test carries -2.
        calls();  // "fyrPassDBPath" took "-1"
    }
    // Searches the copy in productSets, not the database; a test that renames a set must load the
    // list again first.
    int32_t setIdOf(const std::u16string& name) const {
        for (const SetInfo& s : productSets)
            if (s.SetName == name)
                return s.SetID;
        return -1;
    }
    // A failing ASSERT leaves this helper only, and the calling test runs on.
    void activate(const std::u16string& name) { ASSERT_EQ(db()->SetActiveSet(prodId, setIdOf(name)), 0); }
    // Names are joined in SetID order, so the expected lists have one fixed form, such as "All
    // Extensions,Customized Set". Both tables are in the per-user database, whatever the kind of
    // extension.
    std::string membersOf(int32_t extId) const {
        return user("select group_concat(SetName) from (select SetName from Tb_ExtSetInfo s join Tb_ExtSetConfig c on "
                    "c.SetID = s.SetID where c.EnabledExtID = " +
                    std::to_string(extId) + " order by s.SetID)");
    }
    std::string otherDirty() const { return machine("select IsDirty from Tb_UserInfo where UserName = 'other'"); }

    int32_t prodId = -1;
    std::vector<SetInfo> productSets;
};

TEST_F(SetBookkeeping, EnableInTheMainSession) {
    const int32_t ext = addExtension({.name = u"e", .prodId = prodId});
    EXPECT_EQ(db()->HandleSetForEnableExtension(ext, false, false), 0);
    EXPECT_EQ(membersOf(ext), "Customized Set");

    // A predefined set does not take an extension on enable: the call still answers 0 but leaves a
    // warning.
    activate(u"All Extensions");
    const int32_t second = addExtension({.name = u"f", .prodId = prodId});
    markLog();
    EXPECT_EQ(db()->HandleSetForEnableExtension(second, false, false), 0);
    EXPECT_EQ(membersOf(second), "");
    EXPECT_EQ(logLines("WARN"), std::vector<std::string>{"HandleSetForEnableExtension: active set is predefined set, ignore it!"});

    // An extension whose stored flag is still off: nothing changes.
    activate(u"Customized Set");
    const int32_t off = addExtension({.name = u"g", .prodId = prodId, .enabled = false});
    markLog();
    EXPECT_EQ(db()->HandleSetForEnableExtension(off, false, false), 0);
    EXPECT_EQ(membersOf(off), "");
    EXPECT_EQ(logLines("WARN").size(), 1u);
    // An invalid id is the one case here that answers -1; the ignored ones above answer 0.
    EXPECT_EQ(db()->HandleSetForEnableExtension(-1, false, false), -1);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(otherDirty(), "0") << "enable never marks other users";
}

TEST_F(SetBookkeeping, EnableInASubSession) {
    // In a sub session the set is left alone and the content is told instead. The final 1 in the
    // expected call stands for enabled; the Disable test gets 0 there.
    const int32_t ext = addExtension({.name = u"e", .prodId = prodId, .products = 2});
    EXPECT_EQ(db()->HandleSetForEnableExtension(ext, true, false), 0);
    EXPECT_EQ(membersOf(ext), "");
    EXPECT_EQ(calls(), std::vector<std::string>{"fyrNeedSync -2 " + std::to_string(prodId) + " e 1"});

    // Part of an install: the qualifying sets take it; with a predefined set active that does
    // not qualify, the content is told.
    sql(userDb(), "update Tb_ExtSetInfo set SetTypeID = 1, SetName = 'Required Extensions' where SetName = 'Customized Set'");
    // activate() looks names up in productSets, so without a reload the renamed set would not be
    // found and its id would be -1.
    productSets.clear();
    ASSERT_EQ(db()->GetSetInfoByProductId(prodId, productSets), 0);
    activate(u"Required Extensions");
    EXPECT_EQ(db()->HandleSetForEnableExtension(ext, true, true), 0);
    // The extension counts as signed by Talvo by default, which lets it into the Talvo set as
    // well; the active "Required Extensions" does not take it.
    EXPECT_EQ(membersOf(ext), "All Extensions,Talvo Extensions");
    EXPECT_EQ(calls(), std::vector<std::string>{"fyrNeedSync -3 " + std::to_string(prodId) + " e 1"});
}

TEST_F(SetBookkeeping, Disable) {
    // Main session, a set of SetTypeID 0 active: the extension leaves it.
    sql(userDb(), "update Tb_ExtSetInfo set SetTypeID = 0 where SetName = 'Customized Set'");
    const int32_t ext = addExtension({.name = u"d", .prodId = prodId});
    ASSERT_EQ(db()->HandleSetForEnableExtension(ext, false, false), 0);
    ASSERT_EQ(membersOf(ext), "Customized Set");
    // The stored flag has to be off before the sets are handled; the next block shows what happens
    // when it is still on.
    ASSERT_TRUE(db()->SetExtensionEnabledState(ext, false, false, true));
    EXPECT_EQ(db()->HandleSetForDisableExtension(ext, false, false), 0);
    EXPECT_EQ(membersOf(ext), "");

    // Still enabled in the database: one ERROR line, nothing changes.
    const int32_t on = addExtension({.name = u"on", .prodId = prodId});
    ASSERT_EQ(db()->AddExtension2Set(on, setIdOf(u"Customized Set")), 0);
    markLog();
    // Answers 0 even though nothing was done, so the ERROR line is the only sign of it.
    EXPECT_EQ(db()->HandleSetForDisableExtension(on, false, false), 0);
    EXPECT_EQ(logLines("ERROR").size(), 1u);
    EXPECT_EQ(membersOf(on), "Customized Set");

    // Sub session without removal: no set touched, the content synchronises.
    ASSERT_TRUE(db()->SetExtensionEnabledState(on, false, false, true));
    EXPECT_EQ(db()->HandleSetForDisableExtension(on, true, false), 0);
    EXPECT_EQ(membersOf(on), "Customized Set");
    // The main-session calls above sent nothing, so this first message still gets -2.
    EXPECT_EQ(calls(), std::vector<std::string>{"fyrNeedSync -2 " + std::to_string(prodId) + " on 0"});
}

TEST_F(SetBookkeeping, RemovingAMultiProductExtensionInASubSessionLeavesEverySet) {
    const int32_t ext = addExtension({.name = u"mp", .prodId = prodId, .enabled = false, .products = 2});
    // Puts the extension into all three sets, to show that removal clears predefined and
    // customized ones alike.
    for (const SetInfo& s : productSets)
        ASSERT_EQ(db()->AddExtension2Set(ext, s.SetID), 0);
    EXPECT_TRUE(db()->IsForMultiPP(ext));
    EXPECT_EQ(db()->HandleSetForDisableExtension(ext, true, true), 0);
    EXPECT_EQ(membersOf(ext), "");
    EXPECT_TRUE(calls().empty());
}

// Installs six kinds of extension while the Talvo set is active. An extension that this set does
// not take is to be disabled through a call to the content, except one for two products. Other
// users are marked dirty unless the extension is per-user or a plug-in for the current user.
TEST_F(SetBookkeeping, InstallIntoATalvoSetDisablesAForeignExtensionAndMarksTheOthers) {
    struct Case {
        const char* name;
        Ext ext;
        const char* members;
        bool disable;
        const char* otherDirty;
    };
    const Case cases[] = {
        {"signed by others, enabled", {.name = u"foreign", .signatureType = 1}, "All Extensions,Customized Set", true, "1"},
        {"signed by others, disabled", {.name = u"foreign-off", .enabled = false, .signatureType = 1}, "All Extensions",
         true, "1"},
        {"two products", {.name = u"two", .signatureType = 1, .products = 2}, "All Extensions,Customized Set", false, "1"},
        {"per user", {.name = u"mine", .signatureType = 1, .perUser = true}, "All Extensions,Customized Set", true, "0"},
        {"plug-in for the current user", {.name = u"plugin", .signatureType = 1, .pluginType = 1},
         "All Extensions,Customized Set", true, "0"},
        {"signed by Talvo", {.name = u"ours"}, "All Extensions,Talvo Extensions,Customized Set", false, "1"},
    };
    // This active set is what makes the foreign extensions subject to the disable call; the
    // extension signed by Talvo joins it and gets none.
    activate(u"Talvo Extensions");
    // Goes up only when a message is expected: foreign has -2, foreign-off -3, two none, mine -4,
    // plugin -5.
    int32_t expectedId = 2;
    // Taken by value because prodId is known only at run time and has to be filled into the const
    // table's entry.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // Marks from the previous round would hide a missing one in this round.
        sql(machineDb(), "update Tb_UserInfo set IsDirty = 0");
        c.ext.prodId = prodId;
        const int32_t ext = addExtension(c.ext);
        EXPECT_EQ(db()->HandleSetForInstallExtension(ext), 0);
        EXPECT_EQ(membersOf(ext), c.members);
        std::vector<std::string> expected;
        if (c.disable)
            expected.push_back("fyrDisableExtension -" + std::to_string(expectedId++) + " Host " +
                               talvo::utf16_to_utf8(c.ext.name) + " 4");
        EXPECT_EQ(calls(), expected);
        EXPECT_EQ(otherDirty(), c.otherDirty);
        EXPECT_EQ(machine("select IsDirty from Tb_UserInfo where UserName = 'dev'"), "0");
    }
}

TEST_F(SetBookkeeping, UninstallMarksTheOtherUsersForMachineWideIds) {
    // The per-user id comes first, while the other user's flag is still 0; id 7 needs no extension
    // row to set it.
    EXPECT_EQ(db()->HandleSetForUninstallExtension(-5), 0);
    EXPECT_EQ(otherDirty(), "0");
    EXPECT_EQ(db()->HandleSetForUninstallExtension(-1), -1);
    EXPECT_EQ(db()->HandleSetForUninstallExtension(7), 0);
    EXPECT_EQ(otherDirty(), "1");
}

TEST_F(SetBookkeeping, ContentCallsAndRequestIds) {
    markLog();
    db()->SendNeedSyncMsg(prodId, u"", true);
    db()->SendNeedSyncMsg(-1, u"x", true);
    EXPECT_EQ(logLines("ERROR"), (std::vector<std::string>{"SendNeedSyncMsg: invalid prodId or extName!",
                                                          "SendNeedSyncMsg: invalid prodId or extName!"}));
    db()->SendNeedSyncMsg(3, u"\u00c4x", false);
    db()->SendDisableExtensionMsg(u"P", u"E");
    // Refused messages use up no id: the two valid calls took -2 and -3, so this gives -4 and the
    // message after it goes out with -5.
    EXPECT_EQ(NewRequestId(), "-4");
    db()->SendNeedSyncMsg(3, u"y", true);
    EXPECT_EQ(calls(), (std::vector<std::string>{"fyrNeedSync -2 3 \xC3\x84x 0", "fyrDisableExtension -3 P E 4",
                                                 "fyrNeedSync -5 3 y 1"}));
}

TEST_F(SetBookkeeping, PerUserRowsAndTheStoredFlag) {
    EXPECT_EQ(db()->AddPerUserExtension2ExtInfoTbl(prodId, -2, u"x"), 0);
    // Adding the same row again answers 0 and leaves a single row.
    EXPECT_EQ(db()->AddPerUserExtension2ExtInfoTbl(prodId, -2, u"x"), 0);
    EXPECT_EQ(machine("select UserID, ProdID, ExtID, ExtName from Tb_PerUserExtInfo"), "1|" + std::to_string(prodId) + "|-2|x");
    EXPECT_TRUE(db()->IsPerUserExtensionExist(prodId, -2, u"x"));
    EXPECT_FALSE(db()->IsPerUserExtensionExist(prodId, -2, u"X"));
    EXPECT_EQ(db()->AddPerUserExtension2ExtInfoTbl(-1, -2, u"x"), -1);
    sql(machineDb(), "insert into Tb_PerUserExtInfo values (2, " + std::to_string(prodId) + ", -2, 'theirs')");
    // The row belongs to user 2, so this question covers every user, though within one product
    // only.
    EXPECT_TRUE(db()->IsInstalledPerUser(prodId, u"theirs"));
    EXPECT_FALSE(db()->IsInstalledPerUser(prodId + 1, u"theirs"));

    const int32_t machineExt = addExtension({.name = u"m", .prodId = prodId});
    const int32_t userExt = addExtension({.name = u"u", .prodId = prodId, .enabled = false, .perUser = true});
    EXPECT_TRUE(db()->IsExtensionEnabled(machineExt));
    EXPECT_FALSE(db()->IsExtensionEnabled(userExt));
    ASSERT_TRUE(db()->SetExtensionEnabledState(userExt, true, false, true));
    EXPECT_TRUE(db()->IsExtensionEnabled(userExt));
    // Neither addExtension call gave this id, so the row is written by hand to show which table is
    // read.
    sql(userDb(), "insert into Tb_ExtBasicInfo (ExtID, Enabled) values (0, 1)");
    EXPECT_TRUE(db()->IsExtensionEnabled(0)) << "id 0 is read from the per-user table";
    // An unknown id and an invalid one both answer false, the same as a disabled extension.
    EXPECT_FALSE(db()->IsExtensionEnabled(999));
    EXPECT_FALSE(db()->IsExtensionEnabled(-1));

    EXPECT_FALSE(db()->IsForMultiPP(machineExt));
    EXPECT_FALSE(db()->IsForMultiPP(-1));
    const int32_t perUserMulti = addExtension({.name = u"pm", .prodId = prodId, .perUser = true, .products = 2});
    EXPECT_FALSE(db()->IsForMultiPP(perUserMulti)) << "its product rows are in the per-user database";
}

}  // namespace
