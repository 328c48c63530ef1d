// A product's database row and tokens, and its installed extensions, in a scratch root with the
// real database files; the sqlite3 tool reads the rows back.
#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/database/tests/DatabaseFixture.h"
#include "kitharbor/tests/ProductFixture.h"

#include <ctime>
#include <memory>

namespace {

using namespace db_test;
using product_test::ConfiguredProduct;

// Records the progress positions it is shown.
class ProgressUI final : public CDorvKitharborUI {
public:
    int ShowMessage(const std::u16string&, int, bool) override { return 6; }
    bool ShowLicenseAgreement(const std::u16string&, const std::u16string&, const std::u16string&,
                              const std::u16string&, const std::u16string&) override { return true; }
    bool PromptFolder(const std::u16string&, const std::u16string&, int, std::u16string&) override { return false; }
    bool ShowRestartNotice(bool, const std::u16string&, const std::u16string&) override { return true; }
    void BeginWait() override {}
    void EndWait() override {}
    bool CreateKti(const std::u16string&, std::u16string&, std::u16string&) override { return false; }
    void ShowProgress(const std::u16string&, const std::u16string&, int) override {}
    // Only the values passed here are recorded, in call order and with repeats;
    // SetProgressPosition drops its argument. The lists compared in the tests, such as 23, 26, 30,
    // 30, are therefore arguments of SetProgressCount.
    void SetProgressCount(int value) override { positions.push_back(value); }
    void SetProgressPosition(int) override {}
    void HideProgress() override {}
    bool JudgeProductSupport(const std::u16string&, const std::u16string&, const std::u16string&,
                             const std::u16string&, bool, bool, int) override { return true; }
    bool validation(const CDorvStringVector&, CDorvStringVector&) override { return true; }
    bool ReportConflictExtensions(const CDorvStringVector&, const CDorvStringVector&, const std::u16string&,
                                  bool) override { return true; }
    void ShowRequiredProducts(const CDorvStringVector&) override {}
    bool ShowDisabledNeededExtensions(const std::u16string&, const std::u16string&,
                                      const CDorvStringVector&) override { return true; }
    std::vector<int> positions;
};

// Each test starts with one user profile, an empty configuration file and a fixed time on its
// folder. A test plays several program runs by calling startProcess() and then product() again:
// the product object is new, while the database files carry over.
class ProductExtensions : public Database {
protected:
    void SetUp() override {
        Database::SetUp();
        // The user's profile, so that paths below it count as per user.
        auto key = platform::registry::Key::create(platform::registry::Hive::LocalMachine,
                                                   "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-1001");
        // The `key &&` keeps a failed create from being dereferenced. A fatal failure here ends
        // SetUp, and gtest then skips the test body.
        ASSERT_TRUE(key && key->setString("ProfileImagePath", u"C:\\Users\\dev"));
        suite::test::writeFile(onC("apps/Tool/KhbxConfig.xml"), "");
        // Has to come after the file is written: creating an entry in apps/Tool changes that
        // folder's modification time, which would replace the one set here. The row test expects
        // this time as 2012-3-7-14-5-9, without leading zeros.
        setConfigTime(2012, 3, 7, 14, 5, 9);
    }

    // A product as the scan finds it: configuration file, tokens, Nv6 folders.
    std::unique_ptr<ConfiguredProduct> product() {
        auto p = std::make_unique<ConfiguredProduct>();
        p->SetConfigFile(u"C:\\apps\\Tool\\KhbxConfig.xml");
        // Resolved tokens are keyed without the dollar sign, while the destinations in the
        // installation files name them with it, as in $installfolder\a.
        p->Resolved()[u"installfolder"] = u"C:\\apps\\Tool";
        p->Resolved()[u"userfolder"] = u"C:\\Users\\dev\\ToolData";
        // Set before the paths are worked out, because the suite value selects the folders: Nv6
        // gives separate machine and user stores, Nv5.5 one shared folder.
        p->Set(u"supportedinsuite", u"Nv6");
        // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and so
        // compile only in functions returning void.
        EXPECT_TRUE(p->SetUpStorePaths());
        EXPECT_TRUE(p->SetUpFlagPaths());
        return p;
    }
    // The modification time of the configuration folder, as local time.
    static void setConfigTime(int year, int month, int day, int hour, int minute, int second) {
        std::tm local{};
        // std::tm counts years from 1900 and months from 0, so March 2012 becomes 112 and 2.
        local.tm_year = year - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
        local.tm_hour = hour;
        local.tm_min = minute;
        local.tm_sec = second;
        // A negative value lets mktime work out whether daylight saving applied on that date; a
        // fixed 0 would shift summer times by an hour in zones that have it.
        local.tm_isdst = -1;
        const std::time_t t = std::mktime(&local);
        // The time goes on the folder and not on KhbxConfig.xml, as the folder's time is what ends
        // up in KhbxCfgTime. from_sys converts between clocks, whose epochs need not be the same.
        fs::last_write_time(onC("apps/Tool"), fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(t)));
    }

    // The last folder of all four paths is the product's full name, "Tool Nv6", as the fixture's
    // constructor builds it from "Tool".
    static fs::path machineStore() { return onC("ProgramData/Talvo/Kitharbor Nv6/KH Store/Tool Nv6"); }
    static fs::path machineFlags() { return onC("ProgramData/Talvo/Kitharbor Nv6/Kti Flag/Tool Nv6"); }
    fs::path userStore() const { return roaming() / "Talvo" / "Kitharbor Nv6" / "KH Store" / "Tool Nv6"; }
    fs::path userFlags() const { return roaming() / "Talvo" / "Kitharbor Nv6" / "Kti Flag" / "Tool Nv6"; }

    // An installation file for the product with the given file destinations.
    static void kti(const fs::path& path, const std::string& name, const std::vector<std::string>& destinations) {
        // The destinations alone steer the install policy in these tests: $installfolder only
        // gives 0 in the machine store, $userfolder only gives 2 there and 3 in the user store,
        // and both together give 4.
        std::string files;
        for (const std::string& d : destinations)
            files += "<file source=\"" + d + "\" destination=\"" + d + "\" />\n";
        // The name and destinations go into the XML unescaped, so callers must keep quotes,
        // ampersands and angle brackets out of them.
        suite::test::writeFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"" + name +
                                         "\" version=\"1.0.0\">\n<products><product name=\"Tool\" /></products>\n"
                                         "<files>\n" + files + "</files>\n</dorvantis-extension>\n");
    }

    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        // directory_iterator promises no order, so the names are sorted to make the comparisons
        // stable.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(ProductExtensions, ARowAndTokensOnceAndANewRowAfterTheConfigurationChanged) {
    auto first = product();
    EXPECT_FALSE(first->FindInDatabase());
    ASSERT_TRUE(first->SaveToDatabase());
    ASSERT_TRUE(first->SaveTokensToDatabase());
    const int32_t id = first->GetProductId();
    ASSERT_GT(id, 0);
    // The product row is read from the machine database and the token rows below from the user's.
    // Version "12.0" is stored with three parts, 12.0.0, and AppPath is the application folder
    // joined to the executable name.
    EXPECT_EQ(machine("select ProdID, FamilyName, ProdName, ProdVersion, WQMEntryName, AppPath, KhbxCfgPath, KhbxCfgTime "
                      "from Tb_ProductInfo"),
              std::to_string(id) +
                  "|Family|Tool Nv6|12.0.0|tool-12.0|C:\\apps\\Tool\\Tool.exe|C:\\apps\\Tool\\KhbxConfig.xml|2012-3-7-14-5-9");
    // IsPerUser is worked out from the value: C:\Users\dev\ToolData lies below the profile folder
    // registered in SetUp and gives 1, C:\apps\Tool does not and gives 0.
    EXPECT_EQ(user("select ProdID, TokenName, TokenValue, IsPerUser from Tb_ProductTokenInfo order by TokenName"),
              std::to_string(id) + "|installfolder|C:\\apps\\Tool|0\n" + std::to_string(id) +
                  "|userfolder|C:\\Users\\dev\\ToolData|1");

    // The next start finds the row: same id, nothing written.
    startProcess();
    auto again = product();
    EXPECT_TRUE(again->FindInDatabase());
    EXPECT_EQ(again->GetProductId(), id);
    EXPECT_EQ(machine("select count(*) from Tb_ProductInfo"), "1");

    // The configuration folder was touched: a new row and its tokens.
    startProcess();
    // The folder time is the one thing changed between the runs, so the failed lookup below can
    // come from nothing else.
    setConfigTime(2013, 1, 2, 3, 4, 5);
    auto touched = product();
    EXPECT_FALSE(touched->FindInDatabase());
    ASSERT_TRUE(touched->SaveToDatabase());
    ASSERT_TRUE(touched->SaveTokensToDatabase());
    EXPECT_GT(touched->GetProductId(), id);
    // Selected by the new id, so the row of the first configuration cannot be mistaken for this
    // one.
    EXPECT_EQ(machine("select KhbxCfgTime from Tb_ProductInfo where ProdID = " + std::to_string(touched->GetProductId())),
              "2013-1-2-3-4-5");
    EXPECT_EQ(user("select count(*) from Tb_ProductTokenInfo where ProdID = " + std::to_string(touched->GetProductId())),
              "2");
}

TEST_F(ProductExtensions, StoreFoldersLoadAndFlagFoldersGiveTheState) {
    auto p = product();
    ASSERT_TRUE(p->SaveToDatabase());
    // Machine store: one machine extension (policy 0), one with files for both (policy 4), one
    // per user (policy 2), and a file whose name ends in capitals. User store: one per user
    // (policy 3).
    kti(machineStore() / "a.kti", "A", {"$installfolder\\a"});
    kti(machineStore() / "b.kti", "B", {"$installfolder\\b", "$userfolder\\b"});
    kti(machineStore() / "c.kti", "C", {"$userfolder\\c"});
    kti(machineStore() / "x.KTI", "X", {"$installfolder\\x"});
    kti(userStore() / "u.kti", "U", {"$userfolder\\u"});
    // Flags: stale ones (no store file, or only a user store file for a machine flag), and the
    // flags of A, B (machine) and C, U (user).
    for (const char* name : {"a.kti", "b.kti", "stale.kti", "u.kti", "c.kti"})
        suite::test::writeFile(machineFlags() / name, "");
    // For a user flag, a file in either store is enough: a.kti and c.kti stay because of the
    // machine store, u.kti because of the user store. zz.KTI has no store file and goes despite
    // its capitals, while note.txt is left alone because it is not a .kti name.
    for (const char* name : {"c.kti", "u.kti", "zz.KTI", "note.txt", "a.kti"})
        suite::test::writeFile(userFlags() / name, "");

    p->RemoveStaleFlagFiles();
    EXPECT_EQ(names(machineFlags()), (std::vector<std::string>{"a.kti", "b.kti", "c.kti"}));
    EXPECT_EQ(names(userFlags()), (std::vector<std::string>{"a.kti", "c.kti", "note.txt", "u.kti"}));

    ProgressUI ui;
    std::unique_ptr<CDorvExtensionList> list(p->LoadInstalledExtensions(&ui, 20));
    ASSERT_TRUE(list);
    std::vector<std::u16string> loaded;
    for (CDorvExtension* e : *list)
        loaded.push_back(e->GetExtensionName());
    // Loading follows the folder walk, whose order is not fixed, so the names are sorted before
    // they are compared.
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::u16string>{u"A", u"B", u"C", u"U"})) << "x.KTI is not loaded";
    // The values fit start + 10 * done / total in whole numbers, counted afresh for each folder:
    // 20 + 10/3 = 23, 20 + 20/3 = 26, then 30 for the machine store, and 30 again for the single
    // file of the user store. x.KTI is left out of the total; with four files the first value
    // would be 22.
    EXPECT_EQ(ui.positions, (std::vector<int>{23, 26, 30, 30}));
    for (CDorvExtension* e : *list)
        EXPECT_TRUE(e->IsEnabled());

    // The flag folder that each one's install policy selects decides.
    std::filesystem::remove(machineFlags() / "b.kti");
    // U's machine flag already went as stale in RemoveStaleFlagFiles, so this leaves U with no
    // flag at all.
    std::filesystem::remove(userFlags() / "u.kti");
    // Updates the extensions already loaded, in place: the states read below come from the same
    // objects, with no second load.
    p->RefreshExtensionStates({p.get()}, *list);
    std::map<std::u16string, std::pair<int32_t, bool>> state;
    for (CDorvExtension* e : *list)
        state[e->GetExtensionName()] = {e->GetInstallPolicy(p.get()), e->IsEnabled()};
    EXPECT_EQ(state[u"A"], std::make_pair(0, true)) << "machine flag";
    EXPECT_EQ(state[u"B"], std::make_pair(4, false)) << "its machine flag is gone; a user flag would not count";
    EXPECT_EQ(state[u"C"], std::make_pair(2, true)) << "user flag (the machine flag does not count)";
    EXPECT_EQ(state[u"U"], std::make_pair(3, false)) << "its user flag is gone";

    // The rows follow; the sqlite3 tool reads them back.
    CDorvExtensionList toDisable;
    // None of the installation files names a dependency, so this succeeds and the sync below has
    // nothing to put in toDisable.
    EXPECT_TRUE(p->ResolveExtensionDependencies(*list));
    EXPECT_TRUE(p->SyncExtensionRows(*list, toDisable));
    EXPECT_TRUE(toDisable.empty());
    // The store a file was found in picks the database, not its policy: C installs per user
    // (policy 2) but lies in the machine store, so its row is here.
    EXPECT_EQ(machine("select ExtName from Tb_ExtBasicInfo where ProdID = " + std::to_string(p->GetProductId()) +
                      " order by ExtName"),
              "A\nB\nC");
    EXPECT_EQ(user("select ExtName from Tb_ExtBasicInfo"), "U") << "the user store's extension has per-user rows";
    // The unique_ptr frees only the list; the extensions it points to belong to the test, which
    // deletes them after their last use.
    for (CDorvExtension* e : *list)
        delete e;
}

TEST_F(ProductExtensions, AFileReachedTwiceLoadsOnceAndMigratedExtensionsAreMarked) {
    ConfiguredProduct nv55;
    nv55.Set(u"supportedinsuite", u"Nv5.5");
    ASSERT_TRUE(nv55.SetUpStorePaths());
    // The precondition of this test: with Nv5.5 both store paths are the same folder, so one file
    // is reached by two walks.
    ASSERT_EQ(nv55.GetMachineStoreFolder(), nv55.GetUserStoreFolder());
    const fs::path store = roaming() / "Talvo" / "Kitharbor Nv5.5" / "Configuration" / "Extensions";
    kti(store / "one.kti", "One", {"$installfolder\\one"});
    ProgressUI ui;
    std::unique_ptr<CDorvExtensionList> list(nv55.LoadInstalledExtensions(&ui, 0));
    ASSERT_TRUE(list);
    // The second walk still counts the file, which gives the second 10 below (0 + 10 * 1/1), but
    // adds no second extension.
    EXPECT_EQ(list->size(), 1u);
    EXPECT_EQ(ui.positions, (std::vector<int>{10, 10})) << "both folders are walked";

    // The path is taken from the loaded extension itself, so the entry is sure to match it; the 7
    // is simply carried over to m_migrationState.
    nv55.PendingMigratedExtensions().push_back({CDorvPath(list->front()->GetFilePath()), 7});
    CDorvExtensionList toDisable;
    EXPECT_TRUE(nv55.SyncExtensionRows(*list, toDisable));
    EXPECT_TRUE(list->front()->m_migrated);
    EXPECT_EQ(list->front()->m_migrationState, 7);
    // A matched entry is used up by the sync, so it is not left to mark the extension again.
    EXPECT_TRUE(nv55.PendingMigratedExtensions().empty());
    for (CDorvExtension* e : *list)
        delete e;

    ConfiguredProduct absent;
    absent.installed = false;
    // The result is a null pointer, not an empty list, so callers have to test it before use. A
    // null UI is accepted here too.
    EXPECT_EQ(absent.LoadInstalledExtensions(nullptr, 0), nullptr);
    ConfiguredProduct empty;
    EXPECT_EQ(empty.LoadInstalledExtensions(nullptr, 0), nullptr) << "no store folders, nothing loaded";
}

}  // namespace

namespace {

TEST_F(ProductExtensions, PluginExtensionsOfOtherUsersStayOutOnceTheUserDatabaseExists) {
    db();            // the first start copies the user's database
    startProcess();  // this one finds it
    db();
    // Guards the precondition: while the user's database counts as freshly copied, the filter
    // tested here is not in force.
    ASSERT_FALSE(db()->IsUserDbCopied());
    auto p = product();
    // The path has to be set before ReadPluginConfigFile, which takes it from the configuration
    // values.
    p->Set(u"pluginconfigfile", u"C:\\cfg\\plugins.xml");
    p->ReadPluginConfigFile();
    ASSERT_TRUE(p->HasPluginConfigFile());
    const auto plugin = [&](const char* file, const char* name, const char* users) {
        suite::test::writeFile(machineStore() / file,
                               std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"") +
                                   name + "\" version=\"1.0.0\" plugin-manager-type=\"current-user\" "
                                   "users-installed-for-plugin-extension=\"" + users +
                                   "\">\n<products><product name=\"Tool\" /></products>\n</dorvantis-extension>\n");
    };
    // The users are separated by semicolons, and one match is enough: dev is in this list and the
    // extension loads, while the next one names only ann and stays out.
    plugin("mine.kti", "Mine", "ann;dev");
    plugin("theirs.kti", "Theirs", "ann");
    // Has neither plug-in attribute, so the user filter does not apply to it.
    kti(machineStore() / "plain.kti", "Plain", {"$installfolder\\p"});
    std::unique_ptr<CDorvExtensionList> list(p->LoadInstalledExtensions(nullptr, 0));
    ASSERT_TRUE(list);
    std::vector<std::u16string> loaded;
    for (CDorvExtension* e : *list) {
        // The name is copied before the extension is deleted; from then on the list holds dangling
        // pointers and must not be walked again.
        loaded.push_back(e->GetExtensionName());
        delete e;
    }
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::u16string>{u"Mine", u"Plain"}));
}

}  // namespace
