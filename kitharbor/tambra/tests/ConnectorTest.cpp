// The installed-products connector over the stand-in database: records from domains, paths
// from the products' configuration paths (joins), redirects, groups, the payload walk, the XML
// export, and the queries and registration of the connector base.
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tambra/WQMConnector.h"
#include "kitharbor/tambra/tests/TambraTestEnvironment.h"

#include <sqlite3.h>

using Tambra::CTConnectorAppInfo;
using Tambra::TbString;
using Tambra::WQMConnector;

namespace {

// Each test writes rows through a Store, builds a WQMConnector over them and checks what its
// queries answer, so a wrong result can come from the walk over the library or from the connector
// base. The fixture's one helper seeds a shared catalogue whose entries each stand for one rule of
// the walk. Rows go in before the load, because the queries answer from the loaded lists. A Store
// declared before its connector also outlives it, since locals are destroyed in reverse order.
class ConnectorTest : public tambra_test::TambraTest {
protected:
    void fill(tambra_test::Store& store) {
        // A product whose configuration file lies two folders below its program folder.
        store.set("{PRODUCT-1}", "HevlarConfigPath", "C:\\Program Files\\Talvo\\Lumen\\config\\lumen.cfg");
        // Both codes hang on one product, so both records take their folder from the same
        // configuration path: dropping lumen.cfg and then config leaves the Lumen folder. The
        // capital L matters, as the record is stored as lumen-2.0 and the join has to match
        // regardless of letter case.
        store.set("{PRODUCT-1}", "CorvaneTalkCode", "/talvo/corvanetalk/Lumen-2.0");
        store.set("{PRODUCT-1}", "CorvaneTalkCode1", "/talvo/corvanetalk/tool-1.0");
        store.app("lumen-2.0", {{"ExecutableBasename", "Lumen"}, {"DisplayName", "Lumen"}, {"SupportsKVTK", "true"}});
        store.app("tool-1.0", {{"ExecutableBasename", "tool"}, {"ExecutableExtensionWin", ""}, {"IsShellTool", "true"}});
        store.app("alias-1.0", {{"RedirectTo", "lumen-2.0"}});
        store.app("loner-1.0", {{"ExecutableBasename", "loner"}});  // no path, no join: not listed
        store.set("/talvo/corvanetalk/quiet-1.0", "Path", "C:\\Quiet\\quiet.exe");  // named by its domain
        // This domain's last part has no version, so the specifier comes from ProductCode, in
        // lower case: UPPER-3.0 is listed as upper-3.0.
        store.set("/talvo/corvanetalk/upper", "ProductCode", "UPPER-3.0");
        store.set("/talvo/corvanetalk/upper", "Path", "C:\\Upper\\Upper.exe");
        store.set("/talvo/corvanetalk/upper", "MessageDigest", "false");
        store.set("/talvo/corvanetalk/upper", "CorvaneTalkVersion", "2.5");
        store.app("web-1.0", {{"ExecutableBasename", "https://apps.talvo.com/web"}});
        // Differs from web-1.0 in the host of its address, and is expected to be missing from the
        // list while web-1.0 is present.
        store.app("evil-1.0", {{"ExecutableBasename", "https://evil.example/web"}});
        // Has a path, yet stays unlisted because its domain lies outside the walked prefix.
        store.set("/other/thing-1.0", "Path", "C:\\Other\\thing.exe");
        store.set("/talvo/corvanetalk/groups", "Group000", "/talvo/corvanetalk/groups/nv/3/Lumen-2.0");
        // The same member as Group000 once letter case is ignored, with version 4 instead of 3;
        // getGroup is expected to report the 4.
        store.set("/talvo/corvanetalk/groups", "Group001", "/talvo/corvanetalk/groups/nv/4/lumen-2.0");
        store.set("/talvo/corvanetalk/groups", "Other", "/talvo/corvanetalk/groups/ignored/1/x-1.0");
    }
};

TEST_F(ConnectorTest, LoadsRecordsJoinsRedirectsAndGroups) {
    tambra_test::Store store;
    fill(store);
    WQMConnector c("khb-6.0", true, 1);
    ASSERT_TRUE(c.loadApps());
    EXPECT_EQ(c.getDescription(), "WQM");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.getAppCount(); ++i) names.push_back(c.getAppName(static_cast<int64_t>(i)).str());
    // Sorting keeps the check independent of the order in which the walk delivers the domains.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alias-1.0", "lumen-2.0", "quiet-1.0", "tool-1.0", "upper-3.0", "web-1.0"}));
    // Index -1 answers the connector's own name, and an index past the end answers an empty text.
    EXPECT_EQ(c.getAppName(-1), "khb-6.0");
    EXPECT_EQ(c.getAppName(99), "");

    EXPECT_EQ(c.getAppPath("lumen-2.0"), "C:\\Program Files\\Talvo\\Lumen\\Lumen.exe");
    EXPECT_EQ(c.getAppPath("tool-1.0"), "C:\\Program Files\\Talvo\\Lumen\\tool.bat");
    EXPECT_EQ(c.getAppPath("alias-1.0"), "C:\\Program Files\\Talvo\\Lumen\\Lumen.exe");
    // The part from # on plays no role in the lookup, so the record of web-1.0 answers.
    EXPECT_EQ(c.getAppPath("web-1.0#ping"), "https://apps.talvo.com/web");
    EXPECT_EQ(c.getAppPath("lumen_2-2.0"), "C:\\Program Files\\Talvo\\Lumen\\Lumen.exe");  // instance fall-back
    EXPECT_FALSE(c.getMessageDigest("upper-3.0"));
    // An unknown application counts as using digests; a stored "false", as in upper-3.0, turns
    // them off without touching authentication.
    EXPECT_TRUE(c.getMessageDigest("absent-1.0"));
    EXPECT_TRUE(c.getMessageAuthentication("upper-3.0"));
    EXPECT_EQ(c.getOMVDictionary("lumen-2.0"), "none");
    EXPECT_EQ(c.getOMVDictionary("absent-1.0"), "");
    EXPECT_EQ(c.getDisplayName("lumen", "2.0", ""), "Lumen");
    EXPECT_EQ(c.getDisplayName("quiet", "1.0", ""), "quiet");  // the program's name without extension

    TbString version;
    EXPECT_EQ(c.getGroup("lumen-2.0", &version), "nv");
    EXPECT_EQ(version, "4");
    EXPECT_EQ(c.getGroup("quiet-1.0"), "");
}

TEST_F(ConnectorTest, ExportsARecordAndTheGroupsAsXml) {
    tambra_test::Store store;
    fill(store);
    WQMConnector c("khb-6.0", true, 1);
    ASSERT_TRUE(c.loadApps());
    // The stored version 2.5 comes out as 2, and the window class, which no row sets, is filled in
    // as upper.
    EXPECT_EQ(c.exportXml("upper-3.0"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n\t<Payload>\n"
              "\t\t<Data key=\"CorvaneTalkCode\">/talvo/corvanetalk/upper-3.0</Data>\n\t</Payload>\n\n"
              "\t<Other talvoCode=\"/talvo/corvanetalk/upper-3.0\">\n"
              "\t\t<Data key=\"Specifier\">upper-3.0</Data>\n"
              "\t\t<Data key=\"WindowClassName\">upper</Data>\n"
              "\t\t<Data key=\"CorvaneTalkVersion\">2</Data>\n"
              "\t\t<Data key=\"MessageDigest\">false</Data>\n"
              "\t</Other>\n</Configuration>\n");
    const TbString groups = c.exportXml("groups");
    EXPECT_TRUE(groups.contains("\t\t<Data key=\"Group000\">/talvo/corvanetalk/groups/nv/3/lumen-2.0</Data>\n"));
    EXPECT_TRUE(groups.contains("\t\t<Data key=\"Group001\">/talvo/corvanetalk/groups/nv/4/lumen-2.0</Data>\n"));
    EXPECT_EQ(c.exportXml("absent-1.0"), "");
    EXPECT_EQ(c.exportXml(""), "");
}

TEST_F(ConnectorTest, EmptyGroupListExportsElevenDefaultRows) {
    tambra_test::Store store;
    store.app("one-1.0", {{"Path", "/bin/true"}});
    WQMConnector c("khb-6.0", true, 1);
    const TbString groups = c.exportXml("groups");
    std::size_t rows = 0;
    // Stepping one past each hit keeps find from returning the same row for ever. Rows Group000 to
    // Group010 make eleven.
    for (std::size_t at = 0; (at = groups.view().find("<Data key=\"Group", at)) != std::string_view::npos; ++at) ++rows;
    EXPECT_EQ(rows, 11u);
    EXPECT_TRUE(groups.contains("<Data key=\"Group010\">/talvo/corvanetalk/groups/nv/3/shell-2.0</Data>"));
}

TEST_F(ConnectorTest, EmptyDatabaseLoadsAnEmptyListAndAMissingOneNone) {
    {
        // Has to run before the Store below exists, since it needs the database file to be absent.
        WQMConnector missing("khb-6.0", true, 1);
        EXPECT_FALSE(missing.loadApps());  // no database file: the session never creates one
        EXPECT_EQ(missing.getAppCount(), 0u);
        EXPECT_TRUE(missing.getMessageAuthentication("x-1.0"));
    }
    tambra_test::Store store;
    WQMConnector empty("khb-6.0", true, 1);
    EXPECT_TRUE(empty.loadApps());
    EXPECT_EQ(empty.getAppCount(), 0u);
    // Nothing was written since the load, so an unforced refresh reports no change.
    EXPECT_FALSE(empty.refresh(false));
}

TEST_F(ConnectorTest, PayloadWalkOfDomainKindZero) {
    tambra_test::Store store;
    store.payload("/talvo/corvanetalk/pay-1.0", "Specifier", "pay-1.0");
    store.payload("/talvo/corvanetalk/pay-1.0", "Path", "C:\\Pay\\pay.exe");
    WQMConnector c("khb-6.0", true, 0);
    ASSERT_TRUE(c.loadApps());
    EXPECT_EQ(c.getDescription(), "WQM-master-installer");
    EXPECT_EQ(c.getAppPath("pay-1.0"), "C:\\Pay\\pay.exe");
    // The description follows from the two constructor arguments alone, so no load is needed here.
    EXPECT_EQ(WQMConnector("x", false, 7).getDescription(), "WQM-cache-orrin");
}

// The products' paths are read before the walk; a read of them that fails fails the load, so a
// list that lacks the applications whose path comes from them is never taken for the whole list.
TEST_F(ConnectorTest, AFailedReadOfTheProductsPathsFailsTheLoad) {
    tambra_test::Store store;
    store.set("{PRODUCT-1}", "HevlarConfigPath", "C:\\Pay\\config\\pay.cfg");
    store.set("{PRODUCT-1}", "CorvaneTalkCode", "/talvo/corvanetalk/pay-1.0");
    store.payload("/talvo/corvanetalk/pay-1.0", "ExecutableBasename", "pay");
    {
        // Proves that the join works while the table is intact, so the failure further down can be
        // put down to the broken read.
        WQMConnector c("khb-6.0", true, 0);
        ASSERT_TRUE(c.loadApps());
        EXPECT_EQ(c.getAppPath("pay-1.0"), "C:\\Pay\\pay.exe");
    }
    // The table of the products' values now fails every read (a view of a table that is gone);
    // the payloads the walk lists stay readable.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(tambra_test::Store::path().c_str(), &db), SQLITE_OK);
    // The rename frees the name domain_data for the view. SQLite lets a table be dropped while a
    // view still refers to it, so the view remains and every query on it fails when prepared.
    ASSERT_EQ(sqlite3_exec(db,
                           "ALTER TABLE domain_data RENAME TO domain_data_kept;"
                           "CREATE TABLE gone(kind, domain, key, value);"
                           "CREATE VIEW domain_data AS SELECT * FROM gone; DROP TABLE gone;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    WQMConnector c("khb-6.0", true, 0);
    EXPECT_FALSE(c.loadApps());
    // A failed load leaves no partial list behind.
    EXPECT_EQ(c.getAppCount(), 0u);
}

TEST_F(ConnectorTest, RegisteringAShellToolWritesItsBatchLauncher) {
    tambra_test::Store store;
    store.app("one-1.0", {{"Path", "/bin/true"}});
    WQMConnector c("khb-6.0", true, 1);
    ASSERT_TRUE(c.loadApps());
    const auto program = suite::test::testFolder() / "bin" / "tool.exe";
    suite::test::writeFile(program, "");
    CTConnectorAppInfo record;
    record.specifier = "tool-2.0";
    record.path = program.string();
    record.isShellTool = true;
    ASSERT_TRUE(c.addApp(record));
    const auto launcher = suite::test::testFolder() / "bin" / "tool.BAT";
    // The launcher lies beside the program, with the extension replaced, and passes on nine
    // arguments; the leading @ keeps the command itself from being echoed. The record's path then
    // names the launcher, not the program.
    EXPECT_EQ(suite::test::readFile(launcher), "@" + program.string() + " %1 %2 %3 %4 %5 %6 %7 %8 %9\n");
    EXPECT_EQ(c.getAppPath("tool-2.0"), launcher.string());
    // The same specifier with the same path again registers nothing.
    record.path = launcher.string();
    EXPECT_FALSE(c.addApp(record));
}

TEST_F(ConnectorTest, ListsCompareRecordByRecord) {
    tambra_test::Store store;
    fill(store);
    // All three read the same database, so the name given to the constructor is the one thing that
    // sets the third apart.
    WQMConnector a("khb-6.0", true, 1), b("khb-6.0", true, 1), other("other", true, 1);
    EXPECT_TRUE(a.equals(b));
    EXPECT_TRUE(a.validate(b));
    EXPECT_FALSE(a.equals(other));
}

}  // namespace
