// Product rows and tokens, and the removal of products a start no longer finds.
#include "kitharbor/database/tests/DatabaseFixture.h"

namespace {

using namespace db_test;

class ProductRows : public Database {
protected:
    // A product as a start-up scan saves it: looked up, else inserted with its tokens.
    int32_t scan(const std::u16string& name, const std::u16string& time) {
        int32_t prodId = -1;
        const std::u16string path = u"C:\\apps\\" + name + u"\\" + name + u".exe";
        if (db()->FindProductId(name, path, time, prodId))
            return prodId;
        EXPECT_TRUE(db()->SaveProductInfo(u"Family", name, u"12.0", name, path, u"C:\\apps\\" + name + u"\\KhbxConfig.xml",
                                          time, prodId));
        EXPECT_TRUE(db()->SaveProductToken(prodId, u"$appfolder", u"C:\\apps\\" + name, false));
        return prodId;
    }
    // One machine-wide and one per-user extension of the product, with the product's sets.
    void populate(int32_t prodId, const std::u16string& name) {
        addExtension({.name = name + u"-m", .prodId = prodId});
        addExtension({.name = name + u"-u", .prodId = prodId, .perUser = true});
        ASSERT_EQ(db()->CreatePredefinedSets(prodId, name), 0);
    }
};

TEST_F(ProductRows, AProductFoundAgainKeepsItsRowAndItsTokens) {
    const int32_t first = scan(u"Host", u"2012-3-7-14-5-9");
    ASSERT_GT(first, 0);
    EXPECT_EQ(machine("select ProdID, FamilyName, ProdName, ProdVersion, WQMEntryName, AppPath, KhbxCfgPath, KhbxCfgTime "
                      "from Tb_ProductInfo"),
              std::to_string(first) +
                  "|Family|Host|12.0|Host|C:\\apps\\Host\\Host.exe|C:\\apps\\Host\\KhbxConfig.xml|2012-3-7-14-5-9");
    EXPECT_EQ(user("select ProdID, TokenName, TokenValue, IsPerUser from Tb_ProductTokenInfo"),
              std::to_string(first) + "|$appfolder|C:\\apps\\Host|0");

    startProcess();
    EXPECT_EQ(db()->UnconfirmedProductIds(), std::set<int32_t>{first});
    EXPECT_EQ(scan(u"Host", u"2012-3-7-14-5-9"), first);
    EXPECT_TRUE(db()->UnconfirmedProductIds().empty());
    EXPECT_TRUE(db()->RemoveUninstalledProducts());
    EXPECT_EQ(machine("select count(*) from Tb_ProductInfo"), "1");
    EXPECT_EQ(user("select count(*) from Tb_ProductTokenInfo"), "1");
}

// A product whose configuration folder changed gets a new row and keeps its extensions, sets and
// active set, moved to the new row in the same transaction (a kill before the next load writes
// the extensions' rows again finds them all the same); its old row and tokens go. A product no
// longer found goes with its extensions, tokens and sets.
TEST_F(ProductRows, RenewedProductsKeepTheirExtensionsAndUninstalledOnesGoWithThem) {
    const int32_t kept = scan(u"Kept", u"t1");
    const int32_t renewed = scan(u"Renewed", u"t1");
    const int32_t gone = scan(u"Gone", u"t1");
    populate(kept, u"Kept");
    populate(renewed, u"Renewed");
    populate(gone, u"Gone");

    startProcess();
    EXPECT_EQ(scan(u"Kept", u"t1"), kept);
    const int32_t renewedAgain = scan(u"Renewed", u"t2");  // its configuration folder changed
    EXPECT_GT(renewedAgain, gone) << "a new row, with an id no earlier row had";
    EXPECT_EQ(db()->UnconfirmedProductIds(), (std::set<int32_t>{renewed, gone}));
    ASSERT_TRUE(db()->RemoveUninstalledProducts());
    EXPECT_TRUE(db()->UnconfirmedProductIds().empty());

    const std::string keptId = std::to_string(kept), newId = std::to_string(renewedAgain);
    EXPECT_EQ(machine("select ProdID from Tb_ProductInfo order by ProdID"), keptId + "\n" + newId);
    EXPECT_EQ(machine("select ExtName, ProdID from Tb_ExtBasicInfo order by ExtName"),
              "Kept-m|" + keptId + "\nRenewed-m|" + newId);
    EXPECT_EQ(machine("select count(*) from Tb_ExtProductInfo"), "2");
    EXPECT_EQ(user("select ExtName, ProdID from Tb_ExtBasicInfo order by ExtName"),
              "Kept-u|" + keptId + "\nRenewed-u|" + newId);
    EXPECT_EQ(user("select ProdID from Tb_ProductTokenInfo order by ProdID"), keptId + "\n" + newId);
    EXPECT_EQ(user("select distinct ProdID from Tb_ExtSetInfo order by ProdID"), keptId + "\n" + newId);
    EXPECT_EQ(user("select ProdID from Tb_ExtSetStatus order by ProdID"), keptId + "\n" + newId);
    EXPECT_EQ(user("select count(*) from Tb_ExtSetConfig where EnabledExtID in (select ExtID from Tb_ExtBasicInfo)"),
              "6");
}

TEST_F(ProductRows, AFailingExtensionDeleteKeepsThatProductAndTheLoopGoesOn) {
    const int32_t first = scan(u"First", u"t");
    const int32_t blocked = addExtension({.name = u"blocked", .prodId = first});
    addExtension({.name = u"other", .prodId = first});
    const int32_t second = scan(u"Second", u"t");
    addExtension({.name = u"third", .prodId = second});
    startProcess();
    db();
    markLog();
    sql(machineDb(), "create trigger Keep before delete on Tb_ExtBasicInfo when old.ExtID = " + std::to_string(blocked) +
                         " begin select raise(abort, 'kept'); end;");

    EXPECT_FALSE(db()->RemoveUninstalledProducts());
    EXPECT_EQ(db()->UnconfirmedProductIds(), std::set<int32_t>{first});
    EXPECT_EQ(machine("select ExtName from Tb_ExtBasicInfo"), "blocked");
    EXPECT_EQ(machine("select ProdName from Tb_ProductInfo"), "First");
    const auto errors = logLines("ERROR");
    ASSERT_EQ(errors.size(), 2u) << logText();
    EXPECT_EQ(errors[0], "Failed to delete uninstalled product token info from database, returned error message is: ");

    sql(machineDb(), "drop trigger Keep");
    EXPECT_TRUE(db()->RemoveUninstalledProducts());
    EXPECT_TRUE(db()->UnconfirmedProductIds().empty());
    EXPECT_EQ(machine("select count(*) from Tb_ProductInfo"), "0");
}

TEST_F(ProductRows, AProductInsertThatFailsIsLogged) {
    db();
    sql(machineDb(), "create trigger NoProducts before insert on Tb_ProductInfo begin select raise(abort, 'refused'); end;");
    int32_t prodId = -1;
    EXPECT_FALSE(db()->SaveProductInfo(u"F", u"N", u"1", u"E", u"A", u"C", u"T", prodId));
    EXPECT_EQ(prodId, -1);
    EXPECT_EQ(logLines("ERROR"),
              (std::vector<std::string>{"Failed to save product info to database, returned error message is: ", "refused"}));
    // The kept statement is reset: it works again once the table takes rows.
    sql(machineDb(), "drop trigger NoProducts");
    EXPECT_TRUE(db()->SaveProductInfo(u"F", u"N", u"1", u"E", u"A", u"C", u"T", prodId));
    EXPECT_GT(prodId, 0);
}

}  // namespace
