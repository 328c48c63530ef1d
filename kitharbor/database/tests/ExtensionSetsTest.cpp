// Extension sets: first show, the update of a dirty user, primitives and readers.
#include "kitharbor/database/tests/DatabaseFixture.h"

namespace {

using namespace db_test;

// Reads sets straight from the user database with the sqlite3 tool, so the checks do not lean on
// the readers under test.
class ExtensionSets : public Database {
protected:
    // "Set name:members,..." per set of the product, in SetID order, members ascending.
    std::string sets(int32_t prodId) const {
        // Sorting in the inner query makes the member list predictable. ifnull is needed because
        // joining text with NULL gives NULL, which would blank the whole line of an empty set;
        // such a set prints as "Customized Set(2):".
        return user("select SetName || '(' || SetTypeID || '):' || ifnull((select group_concat(EnabledExtID) from (select "
                    "EnabledExtID from Tb_ExtSetConfig c where c.SetID = s.SetID order by EnabledExtID)), '') from "
                    "Tb_ExtSetInfo s where ProdID = " +
                    std::to_string(prodId) + " order by SetID");
    }
    // Gives an empty text when the product has no active set.
    std::string activeSet(int32_t prodId) const {
        return user("select SetName from Tb_ExtSetInfo where SetID = (select ActiveSetID from Tb_ExtSetStatus where ProdID = " +
                    std::to_string(prodId) + ")");
    }
    // Joins the ids in the order given. Callers must list them ascending to match sets(), so
    // negative per-user ids come first.
    static std::string ids(std::initializer_list<int32_t> list) {
        std::string out;
        for (int32_t id : list)
            out += (out.empty() ? "" : ",") + std::to_string(id);
        return out;
    }
};

// Covers which extensions each predefined set takes in, and that the set of required extensions is
// made only for certain products.
TEST_F(ExtensionSets, FirstShowMakesThreeOrFourSetsFilledByTheirRules) {
    struct Case {
        const char16_t* product;
        bool required;
    };
    // The products share one database, so ids run on from one round to the next; the expected
    // lists use the returned ids, not fixed numbers.
    for (const Case c : {Case{u"Quillmere", false}, Case{u"Talvo Ulvane CS6", true}, Case{u"Tessmar", true}}) {
        SCOPED_TRACE(talvo::utf16_to_utf8(c.product));
        const int32_t prodId = addProduct(c.product);
        // Enabled and signed by Talvo / disabled and locked / enabled, per user, other signature.
        const int32_t a = addExtension({.name = u"a", .prodId = prodId});
        const int32_t b = addExtension({.name = u"b", .prodId = prodId, .enabled = false, .locked = true});
        // Its negative id puts it first in the lists, and its signature type 2 keeps it out of the
        // second set.
        const int32_t c3 = addExtension({.name = u"c", .prodId = prodId, .signatureType = 2, .perUser = true});
        // True only until the product has its sets, as the check after the creation shows.
        ASSERT_TRUE(db()->IsVirginShow(prodId));
        ASSERT_EQ(db()->CreatePredefinedSets(prodId, c.product), 0);
        EXPECT_FALSE(db()->IsVirginShow(prodId));
        // The first set takes all three. The second goes by signature type 0 and takes a and b,
        // though b is disabled. The customized set takes the enabled ones, c and a. Only b,
        // disabled and locked, goes into the required set.
        const std::string all = ids({c3, a, b}), talvo = ids({a, b}), customized = ids({c3, a});
        EXPECT_EQ(sets(prodId), "All Extensions(1):" + all + "\nTalvo Extensions(1):" + talvo +
                                    (c.required ? "\nRequired Extensions(1):" + std::to_string(b) : "") +
                                    "\nCustomized Set(2):" + customized);
        EXPECT_EQ(activeSet(prodId), "Customized Set");
        // 77 is a marker: finding it unchanged proves that the call did not touch the value.
        int32_t setType = 0, kind = 77;
        ASSERT_TRUE(db()->GetActiveSetTypeInfo(prodId, setType, kind));
        EXPECT_EQ(setType, 2);
        EXPECT_EQ(kind, 77) << "kind is only written for a predefined set";
    }
    // Starts at 5 to show that it is overwritten. Asking for kind 3 for a product without that set
    // is no error: the result is 0 and the id becomes -1. An unknown kind gives -2.
    int32_t setId = 5;
    EXPECT_EQ(db()->CreatePredefinedSet(1, u"Quillmere", 3, setId), 0);
    EXPECT_EQ(setId, -1);
    EXPECT_EQ(db()->CreatePredefinedSet(1, u"Quillmere", 5, setId), -2);
    EXPECT_EQ(db()->AddExtensions2PredefinedSet(1, 1, u"Quillmere", 0), -1);
}

TEST_F(ExtensionSets, AProductWithoutExtensionsGetsEmptySets) {
    const int32_t prodId = addProduct(u"Empty");
    // Finds the products by itself and makes their sets, so CreatePredefinedSets need not be
    // called first.
    EXPECT_EQ(db()->InitPredefinedExtensionSetTbl(), 0);
    EXPECT_EQ(sets(prodId), "All Extensions(1):\nTalvo Extensions(1):\nCustomized Set(2):");
    EXPECT_EQ(activeSet(prodId), "Customized Set");
}

// Repeated calls must not pile up rows, neither for a membership nor for the active set.
TEST_F(ExtensionSets, MembershipIsStoredOnceAndTheActiveSetIsOneRow) {
    const int32_t prodId = addProduct(u"Host");
    ASSERT_EQ(db()->CreatePredefinedSets(prodId, u"Host"), 0);
    std::vector<SetInfo> list;
    ASSERT_EQ(db()->GetSetInfoByProductId(prodId, list), 0);
    ASSERT_EQ(list.size(), 3u);
    // No extension 42 exists here; a membership is stored without looking for one. The second call
    // also returns 0 but adds no row.
    EXPECT_EQ(db()->AddExtension2Set(42, list[0].SetID), 0);
    EXPECT_EQ(db()->AddExtension2Set(42, list[0].SetID), 0);
    EXPECT_TRUE(db()->IsExtensionInSet(42, list[0].SetID));
    EXPECT_EQ(user("select count(*) from Tb_ExtSetConfig"), "1");
    EXPECT_EQ(db()->AddExtension2Set(-1, list[0].SetID), -1);
    // The customized set was already active after creation, so this has to replace the status row,
    // not add one.
    EXPECT_EQ(db()->SetActiveSet(prodId, list[0].SetID), 0);
    EXPECT_EQ(db()->GetActiveSetId(prodId), list[0].SetID);
    EXPECT_EQ(user("select count(*) from Tb_ExtSetStatus"), "1");
    // With a predefined set active, the kind is written as well, from 0 to 1.
    int32_t setType = 0, kind = 0;
    ASSERT_TRUE(db()->GetActiveSetTypeInfo(prodId, setType, kind));
    EXPECT_EQ(setType, 1);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(db()->RemoveExtensionFromSet(42, list[0].SetID), 0);
    EXPECT_FALSE(db()->IsExtensionInSet(42, list[0].SetID));
    EXPECT_EQ(db()->GetActiveSetId(999), -1);

    // An unknown id also returns 0 and leaves the record as it was, so the return value does not
    // tell whether a row was found.
    CmExtInfo untouched;
    untouched.ExtName = u"kept";
    untouched.ExtID = 5;
    EXPECT_EQ(db()->GetCmExtInfoByExtId(12345, untouched), 0);
    EXPECT_EQ(untouched.ExtName, u"kept");
    EXPECT_EQ(untouched.ExtID, 5);
}

// Follows a user whose sets were made before others changed the machine-wide extensions, through
// to the next start.
TEST_F(ExtensionSets, ADirtyUserIsBroughtUpToDate) {
    const int32_t prodId = addProduct(u"Host");
    const int32_t stays = addExtension({.name = u"stays", .prodId = prodId});
    const int32_t goes = addExtension({.name = u"goes", .prodId = prodId});
    const int32_t mine = addExtension({.name = u"mine", .prodId = prodId, .perUser = true});
    // The sets must exist before the changes below; otherwise the later call would create them
    // instead of updating them.
    ASSERT_EQ(db()->InitPredefinedExtensionSetTbl(), 0);
    // A set of the user's own, and a customised set that happens to carry a predefined name.
    sql(userDb(), "insert into Tb_ExtSetInfo (SetName, ProdID, SetTypeID) values ('Mine', " + std::to_string(prodId) +
                      ", 0), ('Talvo Extensions', " + std::to_string(prodId) + ", 2)");
    // Another user removes one machine-wide extension and installs three.
    ASSERT_TRUE(db()->DeleteExtension(goes, true, false));
    // Signature type 1 keeps all three new extensions out of the predefined set that goes by
    // signature.
    const int32_t disabled = addExtension({.name = u"disabled", .prodId = prodId, .enabled = false, .signatureType = 1});
    const int32_t lockedOff = addExtension({.name = u"locked", .prodId = prodId, .enabled = false, .locked = true, .signatureType = 1});
    const int32_t enabled = addExtension({.name = u"enabled", .prodId = prodId, .signatureType = 1});
    // The restart drops the database object, so the mark must have been stored to be seen
    // afterwards.
    ASSERT_TRUE(db()->MarkAllUsersDirty());
    startProcess();

    ASSERT_EQ(db()->InitPredefinedExtensionSetTbl(), 0);
    // The removed extension is gone from each set. All three new ones join the full set, but only
    // the enabled one joins the customized set and the two added by hand. Those two are not filled
    // up with older members: "Mine" gets neither stays nor mine.
    EXPECT_EQ(sets(prodId), "All Extensions(1):" + ids({mine, stays, disabled, lockedOff, enabled}) +
                                "\nTalvo Extensions(1):" + ids({mine, stays}) +
                                "\nCustomized Set(2):" + ids({mine, stays, enabled}) +
                                "\nMine(0):" + std::to_string(enabled) +
                                "\nTalvo Extensions(2):" + std::to_string(enabled));
    // A pass that gets through takes the mark away.
    EXPECT_FALSE(db()->IsUserDirty());
}

TEST_F(ExtensionSets, APredefinedNameJoinsEvenADisabledExtensionWithSignatureZero) {
    const int32_t prodId = addProduct(u"Host");
    ASSERT_EQ(db()->InitPredefinedExtensionSetTbl(), 0);
    // Turns the predefined set into a customized one that keeps its name, to separate the effect
    // of the name from that of the type.
    sql(userDb(), "update Tb_ExtSetInfo set SetTypeID = 2 where SetName = 'Talvo Extensions'");
    const int32_t ext = addExtension({.name = u"x", .prodId = prodId, .enabled = false});
    ASSERT_TRUE(db()->MarkAllUsersDirty());
    ASSERT_EQ(db()->UpdateExtensionSets(prodId), 0);
    // The disabled extension enters the renamed type's set through its signature type 0, while the
    // customized set of the same type stays empty.
    EXPECT_EQ(sets(prodId), "All Extensions(1):" + std::to_string(ext) + "\nTalvo Extensions(2):" + std::to_string(ext) +
                                "\nCustomized Set(2):");
}

// The middle one of three products is made to fail, so the test can tell a pass that stops from
// one that goes on.
TEST_F(ExtensionSets, AFailingProductEndsTheLoadPassAndTheUserStaysDirty) {
    const int32_t first = addProduct(u"First");
    const int32_t second = addProduct(u"Second");
    const int32_t third = addProduct(u"Third");
    ASSERT_EQ(db()->InitPredefinedExtensionSetTbl(), 0);
    const int32_t gone = addExtension({.name = u"gone", .prodId = second});
    // Leaves a membership behind for an extension that is then uninstalled; the row stays in the
    // user database until a pass clears it.
    ASSERT_EQ(db()->AddExtension2Set(gone, db()->GetActiveSetId(second)), 0);
    ASSERT_TRUE(db()->DeleteExtension(gone, true, false));
    // With this set missing, the update of the second product fails with -3.
    sql(userDb(), "delete from Tb_ExtSetInfo where ProdID = " + std::to_string(second) + " and SetName = 'All Extensions'");
    // Would turn up in the third product's full set if the pass got that far.
    const int32_t late = addExtension({.name = u"late", .prodId = third});
    ASSERT_TRUE(db()->MarkAllUsersDirty());
    // Keeps errors from the preparation out of the log lines examined below.
    markLog();

    // Called directly, the update leaves the stale membership in place; the pass over the products
    // is what removes it, before it updates the sets.
    EXPECT_EQ(db()->DoUpdateExtensionSets(second), -3);
    EXPECT_EQ(user("select count(*) from Tb_ExtSetConfig where EnabledExtID = " + std::to_string(gone)), "1");
    EXPECT_EQ(db()->InitPredefinedExtensionSetTbl(), -3);
    EXPECT_EQ(user("select count(*) from Tb_ExtSetConfig where EnabledExtID = " + std::to_string(gone)), "0")
        << "the uninstalled extension went before the update failed";
    EXPECT_EQ(sets(third), "All Extensions(1):\nTalvo Extensions(1):\nCustomized Set(2):") << "not visited";
    // The failed pass must keep the mark, unlike the complete one in the test above.
    EXPECT_TRUE(db()->IsUserDirty());
    // Searches for the message instead of comparing the whole list, since the failing calls may
    // log other errors too.
    const auto errors = logLines("ERROR");
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "InitPredefinedExtensionSetTbl: CreatePredefinedSet()/UpdateExtensionSet() failed, ret is: -3"),
              errors.end());
    (void)first;
    (void)late;
}

TEST_F(ExtensionSets, ProductsOfTessmarAndUlvane) {
    // The word may stand anywhere in the product name, even joined to other letters, but its case
    // has to match.
    EXPECT_TRUE(DBWrapper::IsTessmarOrUlvane(u"Talvo Tessmar"));
    EXPECT_TRUE(DBWrapper::IsTessmarOrUlvane(u"xUlvane"));
    EXPECT_FALSE(DBWrapper::IsTessmarOrUlvane(u"tessmar"));
}

}  // namespace
