// The manager object: its path tokens, the start-up scan over a real application list,
// installed-products database, database file and folders, the extension lists, the plug-in
// configuration update and the roll-back of the install steps.
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/Products/DorvCommonProduct.h"
#include "kitharbor/database/DBWrapper.h"
#include "kitharbor/database/tests/DatabaseFixture.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/extension/tests/TestProduct.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/pkg/tests/ZipTestSupport.h"
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tests/KitharborManagerFixture.h"
#include "kitharbor/tests/ProductInfoFixture.h"
#include "platform/registry/Registry.h"

#include <sys/stat.h>

#include <optional>

namespace {

namespace fs = std::filesystem;
using kitharbor_test::Manager;
using suite::test::readFile;
using suite::test::writeFile;

fs::path native(const std::u16string& path) { return platform::shell::toNativePath(path); }

// ---- path tokens ----

class Tokens : public zrfc_test::Machine {
protected:
    // The order matters: the base class builds the machine, then USER is fixed, and only then is
    // CDorvOS initialized, so that it starts from the test's settings and not from those of the
    // account that runs the tests.
    void SetUp() override {
        Machine::SetUp();
        ::setenv("USER", "dev", 1);
        CDorvOS::Initialize();
    }
};

// Two folders are asked from CDorvOS because they depend on the user; the others are fixed paths
// on the test machine. Folder tokens end in a backslash, so a file name can be appended directly.
TEST_F(Tokens, TheMachineFolders) {
    Manager manager;
    manager.InitializeTokens();
    CDorvPath roaming, profile;
    ASSERT_TRUE(CDorvOS::GetAppDataFolder(roaming));
    ASSERT_TRUE(CDorvOS::GetUserProfileFolder(profile));
    // The roaming folder goes into the expected map unchanged, for two tokens. Checking its last
    // character here shows a change of form at its source and not as a token mismatch further
    // down.
    ASSERT_EQ(roaming.back(), u'\\') << "the shell gives this folder with its backslash already";
    const std::map<std::u16string, std::u16string> expected = {
        {u"suiteversion", u"Nv6"},
        {u"system", u"C:\\Windows\\SysWOW64\\"},
        {u"system64", u"C:\\Windows\\System32\\"},
        {u"fonts", u"C:\\Windows\\Fonts\\"},
        {u"talvocommon", u"C:\\Program Files\\Common Files\\Talvo\\"},
        {u"startupscripts", u"C:\\Program Files\\Common Files\\Talvo\\Startup Scripts Nv6\\"},
        {u"flumenplug-ins", u"C:\\Program Files\\Talvo\\Common\\Plug-ins\\Nv6\\Flumen\\"},
        {u"applicationsupport", u"C:\\Program Files (x86)\\"},
        {u"applicationsupport64", u"C:\\Program Files\\"},
        {u"userlibraryfolder", roaming},
        {u"userhomefolder", profile},
        {u"userroamingfolder", roaming},
        {u"resourceroot", u"C:\\ProgramData\\Talvo\\Kitharbor Nv6\\"},
    };
    const CDorvStringMap& tokens = manager.GetTokens();
    // The size check complements the loop: the loop finds missing or wrong tokens, while the equal
    // size rules out additional ones. With 13 expected names, a fourteenth token fails here.
    EXPECT_EQ(tokens.size(), expected.size());
    for (const auto& [name, value] : expected) {
        const auto found = tokens.find(name);
        // ASSERT leaves the test before the next line would dereference end(). Copying the name
        // character by character is enough for the message, since the names are plain ASCII.
        ASSERT_NE(found, tokens.end()) << std::string(name.begin(), name.end());
        EXPECT_EQ(found->second, value) << std::string(name.begin(), name.end());
    }
    EXPECT_EQ(manager.GetServiceManagerExtensionsFolder(),
              u"C:\\Program Files\\Common Files\\Talvo\\Nv6ServiceManager\\extensions")
        << "the service-manager folder has no trailing backslash";
}

// ---- the start-up scan ----

// Answers each host's configuration file with the pairs given for its folder.
class HostProxy : public CDorvGetXMLProxy {
public:
    // The file's content is never looked at: the source path alone selects the pairs. Earlier
    // results are cleared first, so a host without an entry gets false and an empty result instead
    // of the values of the host read before it.
    bool ParseXML(const std::u16string& source, const std::u16string&) override {
        m_results.clear();
        for (const auto& [folder, pairs] : hosts)
            if (source.find(folder) != std::u16string::npos) {
                // Pairs are assigned in order, so a name given twice ends with its last value.
                for (const auto& [name, value] : pairs)
                    m_results[name] = value;
                return true;
            }
        return false;
    }
    // Keys are folder names between backslashes, such as \Tool\, as host() writes them. The
    // entries stay for the whole test, so a second scan gets the same answers as long as the path
    // is still asked for.
    std::map<std::u16string, std::vector<std::pair<std::u16string, std::u16string>>> hosts;
};

// A test registers its machines' programs with host(), runs one or more starts with scan() and
// then reads what reached the disk with machineRows(). Between two scans only files, registrations
// and databases carry over; the manager is new each time.
class Scan : public product_test::InfoMachine {
protected:
    void SetUp() override {
        InfoMachine::SetUp();
        // The tokens are global to the process. They are cleared at both ends of the test so that
        // neither an earlier test's values nor this one's reach the next.
        GlobalTokens().clear();
        CDorvGetXMLProxy::SetInstance(&hosts);
        // scan() sets the application folder to C:\app, so these databases lie in the DB folder
        // beside the program. The rows are checked elsewhere, in the Khb.db below ProgramData.
        fs::create_directories(onC("app/DB"));
        fs::copy_file(fs::path(KITHARBOR_DB_DIR) / "Khb.db", onC("app/DB/Khb.db"));
        fs::copy_file(fs::path(KITHARBOR_DB_DIR) / "KhbUser.db", onC("app/DB/KhbUser.db"));
        fs::create_directories(zrfc_test::folder() / "roaming" / "Talvo" / "Kitharbor Nv6");
        m_store.emplace();
    }
    // Teardown runs from the user of the files to their owner: the open database goes first, then
    // the tokens and the installed-products store, and the machine with its folders last.
    void TearDown() override {
        DBWrapper::DestroyInstance();
        GlobalTokens().clear();
        m_store.reset();
        InfoMachine::TearDown();
    }

    // A host registered in the application list and the installed-products database, with its
    // program in C:\apps\<folder> and its configuration file at `configAt` below that folder.
    void host(const std::string& specifier, const std::string& folder, const std::string& configAt,
              std::vector<std::pair<std::u16string, std::u16string>> pairs) {
        // The application list leads from the specifier to the program file; the
        // installed-products database, filled next, leads from the product to its folder. The id
        // returned for the product ties the payload to it.
        m_store->set("/talvo/corvanetalk/" + specifier, "Path", "C:\\apps\\" + folder + "\\" + folder + ".exe");
        const int32_t id = m_store->product(folder.c_str());
        m_store->payload(id, "{" + folder + "}", "normal", "en_US", "C:\\apps\\" + folder + "\\x.xml",
                         "C:\\apps\\" + folder);
        // An empty program file is enough, as it is never run. Removing the whole folder later
        // leaves both registrations in place, which is how the tests act out an uninstalled host.
        writeFile(onC("apps/" + folder + "/" + folder + ".exe"), "");
        // With an empty configAt the host is registered and has its pairs, but no configuration
        // file on disk.
        if (!configAt.empty())
            writeFile(onC("apps/" + folder + "/" + configAt), "<config/>");
        hosts.hosts[u"\\" + zrfc_test::W(folder) + u"\\"] = std::move(pairs);
    }
    // A full set of pairs for a common product. For Tool the display name becomes "Tool Nv6",
    // which is the ProdName expected later in the database row.
    static std::vector<std::pair<std::u16string, std::u16string>> config(const std::u16string& name) {
        return {{u"productname", name},        {u"productversion", u"12.0.3"}, {u"displayname", name + u" Nv6"},
                {u"familyname", u"Tools"},     {u"supportedinsuite", u"Nv6"},  {u"binaryname", name}};
    }
    // One start of the installer: a new process with a new manager.
    std::vector<std::u16string> scan(std::vector<std::u16string>* withErrors = nullptr) {
        // Everything kept from the previous start goes first: the database object, the process
        // state and, below, the connector. The application folder is set only after the state is
        // forgotten, and the manager is created last, when all it starts from is in place.
        DBWrapper::DestroyInstance();
        forgetProcessState();
        ApplicationFolder() = u"C:\\app";
        Tambra::destroyDefaultConnector();
        Tambra::createDefaultConnector();
        Manager manager;
        EXPECT_EQ(manager.Initialize(), 0);
        // Stored in a member because the manager is gone when scan() returns; the test reads the
        // number afterwards.
        preferredFolderProducts = manager.GetPreferredFolderProductCount();
        std::vector<CDorvProduct*> products;
        manager.GetProducts(products);
        std::vector<std::u16string> targets;
        // Unlike the local targets, this list outlives the call and would otherwise still hold the
        // hosts of the previous scan.
        builtIn.clear();
        // The class decides the list: common products are returned, all other hosts go to builtIn.
        // Both lists keep the order in which the manager gives the products.
        for (CDorvProduct* product : products)
            (dynamic_cast<CDorvCommonProduct*>(product) ? targets : builtIn).push_back(product->GetTargetName());
        if (withErrors)
            for (CDorvProduct* product : manager.GetProductsWithErrors()) {
                // A host with a configuration error must say what is wrong and must have left no
                // traces: no store folder on disk and no extension list in the manager.
                std::u16string error;
                EXPECT_TRUE(product->GetConfigurationError(error));
                // Joined as "bad-1.0: " and the message, so a test can check which host failed
                // without fixing the wording.
                withErrors->push_back(product->GetTargetName() + u": " + error);
                EXPECT_FALSE(fs::exists(native(product->GetMachineStoreFolder())));
                EXPECT_EQ(manager.GetExtensionList(product), nullptr);
            }
        // A usable common product must have its four folders, store and configuration for both
        // machine and user, and a database id; -1 is the id of a product without one. Built-in
        // hosts are exempt from this check, as they can be listed without being installed.
        for (CDorvProduct* product : products)
            if (dynamic_cast<CDorvCommonProduct*>(product)) {
                EXPECT_TRUE(fs::is_directory(native(product->GetMachineStoreFolder())));
                EXPECT_TRUE(fs::is_directory(native(product->GetUserStoreFolder())));
                EXPECT_TRUE(fs::is_directory(native(product->GetMachineConfigFolder())));
                EXPECT_TRUE(fs::is_directory(native(product->GetUserConfigFolder())));
                EXPECT_NE(product->GetProductId(), -1);
            }
        EXPECT_TRUE(GlobalTokens().count(u"$suiteversion")) << "the tokens are published";
        // Names are returned rather than products, because the product pointers come from the
        // manager that ends with this function.
        return targets;
    }
    // The query goes through the sqlite3 program and not through the manager's own database code,
    // so it shows what is really in the file. Columns are joined with | and rows with a line
    // break.
    static std::string machineRows(const std::string& query) {
        const auto result = pkg_test::run(
            {"sqlite3", "-batch", onC("ProgramData/Talvo/Kitharbor Nv6/Configuration/DB/Khb.db").string(), query});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        std::string out = result.output;
        // sqlite3 ends its output with a line break. Without this loop a count would come back as
        // "0" plus that break and never equal "0".
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // SetUp hands out the address of this member, so it has to live as long as parsing can take
    // place.
    HostProxy hosts;
    // The hosts with a preferred folder that the last scan counted.
    int32_t preferredFolderProducts = -1;
    // The built-in hosts of the last scan, in the manager's order.
    std::vector<std::u16string> builtIn;

private:
    // Optional so that it can be created after the base class has set up the machine and be
    // destroyed before the machine is torn down.
    std::optional<product_test::Installed> m_store;
};

// Four hosts, four outcomes: Tool is usable, Bad has a configuration error, Quill is turned away
// for its specifier although its pairs are complete, and Gone has no file to read.
TEST_F(Scan, HostsFoldersAndDatabaseRows) {
    auto tool = config(u"Tool");
    tool.emplace_back(u"preextensionfolder", u"C:\\drop\\Tool");
    host("tool-12.0", "Tool", "KhbxConfig.xml", tool);  // beside the program only
    // Windows does not allow | in a folder name, so this drop-in folder is invalid. Everything
    // else about the host is in order, which leaves the folder as the only cause of the error.
    auto bad = config(u"Bad");
    bad.emplace_back(u"preextensionfolder", u"C:\\bad|folder");
    host("bad-1.0", "Bad", "Configuration/KhbxConfig.xml", bad);
    host("quillmere-12.0", "Quill", "KhbxConfig.xml", config(u"Quill"));
    host("gone-1.0", "Gone", "", config(u"Gone"));  // no configuration file

    std::vector<std::u16string> withErrors;
    EXPECT_EQ(scan(&withErrors), std::vector<std::u16string>{u"tool-12.0"})
        << "the web-page editor's specifier never makes a common product";
    ASSERT_EQ(withErrors.size(), 1u);
    EXPECT_TRUE(withErrors[0].starts_with(u"bad-1.0: ")) << std::string(withErrors[0].begin(), withErrors[0].end());
    EXPECT_EQ(preferredFolderProducts, 1) << "the usable host with a drop-in folder; the one with a problem is not counted";

    for (const char* sub : {"KH Store", "Kti Flag"}) {
        // Both subfolders are expected twice, below ProgramData for the machine and below the
        // roaming folder for the user. Only the machine's copy has its permissions checked.
        const fs::path machine = onC("ProgramData/Talvo/Kitharbor Nv6") / sub;
        ASSERT_TRUE(fs::is_directory(machine)) << sub;
        EXPECT_TRUE(fs::is_directory(zrfc_test::folder() / "roaming" / "Talvo" / "Kitharbor Nv6" / sub)) << sub;
        struct stat info {};
        ASSERT_EQ(::stat(machine.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IWOTH, 0u) << sub << ": shared with the owning group, not with every user";
    }

    // The pattern fits all four specifiers, since each has -1 in it, as in -12.0 or -1.0. One row
    // in the answer therefore also proves that the other three hosts got none.
    EXPECT_EQ(machineRows("select ProdName, WQMEntryName from Tb_ProductInfo where WQMEntryName like '%-1%'"),
              "Tool Nv6|tool-12.0");
    // The total is compared with itself after the next scan and not with a fixed number, so rows
    // that do not come from this test's hosts do not matter.
    const std::string all = machineRows("select count(*) from Tb_ProductInfo");
    // A second start finds the same row and adds none.
    scan();
    EXPECT_EQ(machineRows("select count(*) from Tb_ProductInfo"), all);
    // The host is uninstalled: its row goes at the next start.
    fs::remove_all(onC("apps/Tool"));
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(machineRows("select count(*) from Tb_ProductInfo where WQMEntryName = 'tool-12.0'"), "0");
}

TEST_F(Scan, BuiltInHostsOfEveryLineInTheirOrder) {
    // Registered in reverse of the manager's order: the order is the lines', not the list's.
    host("brisel-12.0", "Brisel", "Configuration/KhbxConfig.xml",
         {{u"supportedinsuite", u"Nv6"}, {u"productversion", u"12.0.4"}});
    // Same line as the host above but an older version, registered later. It has to come out
    // before 12.0, which rules out the order of registration as the source of the order.
    host("brisel-11.5", "BriselOld", "Configuration/KhbxConfig.xml",
         {{u"supportedinsuite", u"Nv6"}, {u"productversion", u"11.5.1"}});
    // These hosts get by with fewer pairs than config() gives: they have no product name, display
    // name or binary name and are still accepted.
    host("stelbrand-12.0", "Stelbrand", "Configuration/KhbxConfig.xml",
         {{u"supportedinsuite", u"Nv6"}, {u"$stelbrand", u"C:\\apps\\Stelbrand"}, {u"productversion", u"12.0.3"}});
    host("tool-12.0", "Tool", "KhbxConfig.xml", config(u"Tool"));

    EXPECT_EQ(scan(), std::vector<std::u16string>{u"tool-12.0"})
        << "the graphics editor's and the animation tool's specifiers never make common products";
    EXPECT_EQ(builtIn, (std::vector<std::u16string>{u"stelbrand-12.0", u"brisel-11.5", u"brisel-12.0"}))
        << "graphics editor before animation tool, each line's older version first; the absent "
           "graphics editor 11.1 is not kept";
    // Sorted by name in the query, so the expected text depends neither on the order of insertion
    // nor on the manager's order, in which stelbrand comes first.
    EXPECT_EQ(machineRows("select WQMEntryName from Tb_ProductInfo where WQMEntryName like 'stelbrand%' "
                          "or WQMEntryName like 'brisel%' order by WQMEntryName"),
              "brisel-11.5\nbrisel-12.0\nstelbrand-12.0");

    // The animation tool 12's program folder is gone: it stays listed, but its row goes.
    fs::remove_all(onC("apps/Brisel"));
    scan();
    EXPECT_EQ(machineRows("select count(*) from Tb_ProductInfo where WQMEntryName = 'brisel-12.0'"), "0");
}

// ---- the roll-back of the install steps ----

class RollBack : public extension_test::ExtensionMachine {};

// A step that always fails: the operation is rolled back.
class Failing : public CDorvExtensionInstallStep {
public:
    int32_t Do() override { return -1; }
    // Reports success, so undoing this step adds no failure of its own to the roll-back.
    int32_t Undo() override { return 0; }
};

// The same manager runs two operations: one that is rolled back and one that is committed. Steps
// are created with new and handed over; the test does not delete them.
TEST_F(RollBack, AFailedUpgradeKeepsTheOldFile) {
    writeFile(onC("host/plugin.dll"), "old");
    writeFile(onC("pkg/plugin.dll"), "new");
    Manager manager;
    // The upgrade deletes the old file, copies the new one in its place, then fails.
    EXPECT_EQ(manager.RunInstallStep(new CInstallDeleteFile(u"C:\\host\\plugin.dll", false, 0, 0)), 0);
    EXPECT_EQ(manager.RunInstallStep(
                  new CInstallCopyFile(u"C:\\pkg\\plugin.dll", u"C:\\host\\plugin.dll", false, false, false, 0, 0)),
              0);
    EXPECT_EQ(readFile(onC("host/plugin.dll")), "new");
    EXPECT_NE(manager.RunInstallStep(new Failing), 0);
    // Passing false undoes the steps in reverse. Undoing the copy takes away "new", then undoing
    // the delete brings back "old". In forward order the copy's undo would come last and act on
    // the file just restored.
    manager.FinishInstallSteps(false);
    ASSERT_TRUE(fs::exists(onC("host/plugin.dll"))) << "undone last to first: the copy goes before the delete restores";
    EXPECT_EQ(readFile(onC("host/plugin.dll")), "old");
    // The list must be empty again, or the copy below would join the old operation instead of
    // starting one of its own.
    EXPECT_TRUE(manager.GetInstallSteps().empty());

    // Committed: the new file stays and no backup is left beside it.
    EXPECT_EQ(manager.RunInstallStep(
                  new CInstallCopyFile(u"C:\\pkg\\plugin.dll", u"C:\\host\\plugin.dll", false, false, false, 0, 0)),
              0);
    // This copy replaced an existing file without a delete step before it. Passing true makes that
    // final.
    manager.FinishInstallSteps(true);
    EXPECT_EQ(readFile(onC("host/plugin.dll")), "new");
    // Entries are counted so that the test need not know what a backup would be called: plugin.dll
    // alone makes 1, a backup beside it would make 2.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(onC("host")))
        ++files;
    EXPECT_EQ(files, 1u);
}

// ---- extension lists ----

class Lists : public extension_test::ExtensionMachine {
protected:
    // The caller receives a raw pointer and either gives it to a manager's list or deletes it.
    // EXPECT is used because ASSERT cannot be used in a function that returns a value.
    CDorvExtension* make(const std::string& name, const std::string& file, const std::string& version) {
        auto* ext = new CDorvExtension;
        EXPECT_EQ(read(*ext, kti("", "name=\"" + name + "\" version=\"" + version + "\""), file), 0);
        return ext;
    }
};

TEST_F(Lists, FindByFileNameAndExactVersion) {
    Manager manager;
    extension_test::TestProduct host(u"Quill", u"12.0"), other(u"Other", u"1.0");
    // Has to come before AddExtension, which passes the id on to the extension being added.
    host.SetProductId(7);
    CDorvExtension* one = make("A", "a.kti", "1.0.0");
    CDorvExtension* two = make("A", "a2/../a.kti", "2.0.0.b");
    // Another folder and capital letters: a search for a.kti with version 2.0.0.b must still find
    // this one, so only the file name counts, and without regard to case.
    two->SetFilePath(u"C:\\elsewhere\\A.KTI");
    manager.AddExtension(&host, one);
    manager.AddExtension(&host, two);
    EXPECT_EQ(one->m_prodId, 7) << "a product with an id gives it to its extensions";
    struct Case {
        const char* what;
        CDorvProduct* product;
        std::u16string file, version;
        CDorvExtension* expected;
    };
    // The first two cases share a file name, so the version alone tells them apart. Names ignore
    // case but version suffixes do not: 2.0.0.b is found and 2.0.0.B is not.
    const Case cases[] = {
        {"same name, first version", &host, u"A.kti", u"1.0.0", one},
        {"same name, other version", &host, u"a.kti", u"2.0.0.b", two},
        {"the suffix compared with case", &host, u"a.kti", u"2.0.0.B", nullptr},
        {"a version nobody has", &host, u"a.kti", u"3.0", nullptr},
        {"a product without a list", &other, u"a.kti", u"1.0.0", nullptr},
        {"no product", nullptr, u"a.kti", u"1.0.0", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager.FindExtension(c.product, c.file, CDorvVersionNumber(c.version)), c.expected) << c.what;

    // Removal also deletes the extension, so the pointer must not be used after this line. The
    // other version stays, which leaves a list of one.
    manager.RemoveExtension(&host, one);
    EXPECT_EQ(manager.FindExtension(&host, u"a.kti", CDorvVersionNumber(u"1.0.0")), nullptr);
    EXPECT_EQ(manager.GetExtensionList(&host)->size(), 1u);
    // Removing from a product without a list deletes nothing.
    CDorvExtension* stray = make("S", "s.kti", "1.0.0");
    manager.RemoveExtension(&other, stray);
    EXPECT_EQ(stray->GetExtensionName(), u"S") << "still a live object";
    // The manager did not take this object over, so it is still the test's to delete.
    delete stray;
}

// An extension "A" in "a.kti" that names the web-page editor 9 to 12 (primary) and any brush
// tool; each host's list holds its own loaded copy, as the lists do.
class RemovalFromProducts : public db_test::Database {
protected:
    // Each version gets its own folder while the file name stays a.kti, so copies differ by
    // version only. Every call parses the file anew and gives a separate object. The default extId
    // of -1 is for copies without a database row.
    CDorvExtension* make(const std::string& version, bool enabled, int32_t extId = -1) {
        const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<dorvantis-extension name=\"A\" version=\"" + version + "\">\n"
                                 "<products><product name=\"Quill\" version=\"9\" maxversion=\"12\" primary=\"true\" />"
                                 "<product name=\"Brush\" /></products>\n</dorvantis-extension>\n";
        writeFile(onC("ext/" + version + "/a.kti"), text);
        auto* ext = new CDorvExtension;
        CDorvStringVector errors, warnings;
        const std::u16string path = u"C:\\ext\\" + db_test::W(version) + u"\\a.kti";
        EXPECT_EQ(ext->ParseInstallationFile(path.c_str(), &errors, &warnings), 0);
        ext->SetEnabled(enabled);
        ext->SetExtId(extId);
        return ext;
    }
};

TEST_F(RemovalFromProducts, ProductEntriesMatchAnyEntryOfThisPlatform) {
    // Held by the test itself, as no manager takes part in this one.
    std::unique_ptr<CDorvExtension> ext(make("1.0.0", true));
    extension_test::TestProduct quill(u"Quill", u"12.0"), newer(u"Quill", u"13.0"), brush(u"Brush", u"3.0"),
        paint(u"Paint", u"1.0");
    struct Case {
        const char* what;
        const CDorvProduct* host;
        const char16_t* entry;  // product name of the entry found, or null
    };
    // The Quill entry spans 9 to 12, so 12.0 still fits and 13.0 does not. The Brush entry gives
    // no versions, so 3.0 fits.
    const Case cases[] = {
        {"the primary entry, version in range", &quill, u"Quill"},
        {"a version above the entry's range", &newer, nullptr},
        {"an entry that is not primary", &brush, u"Brush"},
        {"a host the extension does not name", &paint, nullptr},
        {"no host", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const CDorvExtensionProduct* entry = ext->FindProductEntry(c.host);
        // Null is turned into "(none)" on both sides, so one comparison covers a found entry, a
        // missing one and a wrong one without touching a null pointer.
        EXPECT_EQ(entry ? entry->GetProductName() : std::u16string(u"(none)"), c.entry ? c.entry : u"(none)")
            << c.what;
    }
}

TEST_F(RemovalFromProducts, EnabledCountAndRemovalFromEveryNamedHost) {
    struct Case {
        const char* what;
        bool deleteRows, keepUserRecord;
    };
    const Case cases[] = {
        {"lists only", false, false},
        {"rows and the user's records", true, false},
        {"rows, the user's record kept on the product", true, true},
    };
    // Hosts, copies and rows are built anew for each case because the removal destroys them. The
    // database itself is shared by the cases.
    for (const Case& c : cases) {
        const int32_t quillId = addProduct(u"Quill"), brushId = addProduct(u"Brush");
        Manager manager;
        auto* quill = new extension_test::TestProduct(u"Quill", u"12.0");
        auto* brush = new extension_test::TestProduct(u"Brush", u"3.0");
        auto* paint = new extension_test::TestProduct(u"Paint", u"1.0");
        quill->SetProductId(quillId);
        brush->SetProductId(brushId);
        // The manager owns these hosts from here on, which is why they are created with new and
        // not deleted at the end of the loop.
        for (CDorvProduct* host : {quill, brush, paint})
            manager.AddProduct(host);
        // The rows come first because their ids go into the loaded copies below; removal by row
        // depends on that link.
        const int32_t quillRow = addExtension({.name = u"A", .prodId = quillId});
        const int32_t brushRow = addExtension({.name = u"A", .prodId = brushId});
        CDorvExtension* inQuill = make("1.0.0", true, quillRow);
        CDorvExtension* otherVersion = make("2.0.0", true);
        CDorvExtension* inBrush = make("1.0.0", false, brushRow);
        CDorvExtension* inPaint = make("1.0.0", true);
        manager.AddExtension(quill, inQuill);
        manager.AddExtension(quill, otherVersion);
        manager.AddExtension(brush, inBrush);
        manager.AddExtension(paint, inPaint);
        // The installer's own product holds an enabled copy too. It is left out of the numbers
        // below: the count is 1 for Quill alone, and the removal reports 2 for Quill and Brush
        // although three copies disappear.
        manager.AddExtension(&manager.GetKitharborProduct(), make("1.0.0", true));

        EXPECT_EQ(manager.CountProductsWithEnabledExtension(inQuill), 1)
            << c.what << ": the brush copy is disabled, the paint host is not named";
        inBrush->SetEnabled(true);
        EXPECT_EQ(manager.CountProductsWithEnabledExtension(inQuill), 2) << c.what;

        // The extension handed in is the first one the loop deletes.
        EXPECT_EQ(manager.RemoveExtensionFromProducts(inQuill, c.deleteRows, c.keepUserRecord), 2) << c.what;
        const CDorvVersionNumber one(u"1.0.0");
        EXPECT_EQ(manager.FindExtension(quill, u"a.kti", one), nullptr) << c.what;
        EXPECT_EQ(manager.FindExtension(quill, u"a.kti", CDorvVersionNumber(u"2.0.0")), otherVersion) << c.what;
        EXPECT_EQ(manager.FindExtension(brush, u"a.kti", one), nullptr) << c.what;
        EXPECT_EQ(manager.FindExtension(paint, u"a.kti", one), inPaint) << c.what << ": a host it does not name";
        EXPECT_EQ(manager.FindExtension(&manager.GetKitharborProduct(), u"a.kti", one), nullptr)
            << c.what << ": also out of the installer's own list";

        // Asks for this case's two rows only, since the first case leaves its rows in the shared
        // database.
        const std::string rows = machine("select count(*) from Tb_ExtBasicInfo where ExtID in (" +
                                         std::to_string(quillRow) + "," + std::to_string(brushRow) + ")");
        EXPECT_EQ(rows, c.deleteRows ? "0" : "2") << c.what;
        if (c.keepUserRecord) {
            // Stops the test before the element access below if nothing was recorded.
            ASSERT_EQ(quill->GetRemovedPerUserEntries().size(), 1u) << c.what;
            const CDorvRemovedPerUserEntry& entry = quill->GetRemovedPerUserEntries()[0];
            EXPECT_EQ(entry.name, u"A");
            EXPECT_EQ(entry.displayName, u"A");
            // The record keeps the id of a row that has just been deleted, and each host gets the
            // id of its own copy, not that of the extension handed in.
            EXPECT_EQ(entry.extensionId, quillRow);
            EXPECT_EQ(entry.productId, quillId);
            ASSERT_EQ(brush->GetRemovedPerUserEntries().size(), 1u) << c.what;
            EXPECT_EQ(brush->GetRemovedPerUserEntries()[0].extensionId, brushRow);
        } else {
            EXPECT_TRUE(quill->GetRemovedPerUserEntries().empty()) << c.what;
            EXPECT_TRUE(brush->GetRemovedPerUserEntries().empty()) << c.what;
        }
    }
}

// ---- plug-in configuration ----

class PluginConfigUpdate : public extension_test::ExtensionMachine {
protected:
    // A host in C:\Program Files\Quill whose plug-in configuration file is C:\host\plugins.cfg.
    class Host : public extension_test::TestProduct {
    public:
        Host() : TestProduct(u"Quill", u"12.0") {}
        // Until this is called the host names no configuration file, which is the first case of
        // the test below.
        void SetPluginConfig(const std::u16string& path) { m_pluginConfigFile = path; }
    };
    // The paths are the keys of PluginFiles, so a path given twice counts once.
    CDorvExtensionPaths paths(std::initializer_list<std::u16string> files) {
        CDorvExtensionPaths out;
        for (const auto& file : files)
            out.PluginFiles()[file] = u"";
        return out;
    }
};

TEST_F(PluginConfigUpdate, IncludesExcludesAndLeavesOthersAlone) {
    // The file has two sections, each a heading followed by quoted paths, one to a line. At the
    // start kept.dll is included and p.dll, from the host's own folder, is excluded.
    const std::string before = "=Include\n\"C:\\kept.dll\"\n=Exclude\n\"C:\\Program Files\\Quill\\Plug-Ins\\p.dll\"\n";
    CDorvExtension managed, unmanaged;
    ASSERT_EQ(read(managed, kti("", "name=\"M\" version=\"1.0.0\" plugin-manager-type=\"current-user\"")), 0);
    ASSERT_EQ(read(unmanaged, kti("")), 0);
    // Confirms that a file without the attribute gives type 2, the value for an extension without
    // a manager type, so the unmanaged case below really tests that.
    ASSERT_EQ(unmanaged.GetPluginManagerType(), 2);
    Manager manager;
    Host host;

    // No file named by the host, or an extension without manager type: nothing is touched.
    EXPECT_TRUE(manager.UpdatePluginConfig(&managed, &host, paths({u"C:\\x.dll"}), true));
    host.SetPluginConfig(u"C:\\host\\plugins.cfg");
    writeFile(onC("host/plugins.cfg"), before);
    // The text alone would not reveal a rewrite with the same content; the modification time does.
    const auto stamp = fs::last_write_time(onC("host/plugins.cfg"));
    EXPECT_TRUE(manager.UpdatePluginConfig(&unmanaged, &host, paths({u"C:\\x.dll"}), true));
    EXPECT_EQ(readFile(onC("host/plugins.cfg")), before);
    EXPECT_EQ(fs::last_write_time(onC("host/plugins.cfg")), stamp);

    // An empty set rewrites the file with its entries.
    EXPECT_TRUE(manager.UpdatePluginConfig(&managed, &host, paths({}), true));
    const std::string rewritten = readFile(onC("host/plugins.cfg"));
    EXPECT_NE(rewritten.find("\"C:\\kept.dll\""), std::string::npos);

    // Enabling: a plug-in of the host's own folder only leaves the exclusions; another is included.
    EXPECT_TRUE(manager.UpdatePluginConfig(
        &managed, &host, paths({u"C:\\Program Files\\Quill\\Plug-Ins\\p.dll", u"C:\\ext\\q.dll"}), true));
    // The one call gave both plug-ins. p.dll must now be in neither section, so its name may not
    // occur at all, while q.dll needs a line of its own.
    std::string text = readFile(onC("host/plugins.cfg"));
    EXPECT_EQ(text.find("Plug-Ins\\p.dll"), std::string::npos) << text;
    // The section of an entry follows from its position: after =Include and before =Exclude. With
    // p.dll gone the second heading may be missing altogether, which is why npos is accepted for
    // it.
    const size_t include = text.find("=Include"), exclude = text.find("=Exclude"), q = text.find("\"C:\\ext\\q.dll\"");
    ASSERT_NE(q, std::string::npos) << text;
    EXPECT_GT(q, include);
    EXPECT_TRUE(exclude == std::string::npos || q < exclude) << text;

    // Disabling excludes it.
    EXPECT_TRUE(manager.UpdatePluginConfig(&managed, &host, paths({u"C:\\ext\\q.dll"}), false));
    text = readFile(onC("host/plugins.cfg"));
    ASSERT_NE(text.find("=Exclude"), std::string::npos);
    EXPECT_GT(text.find("\"C:\\ext\\q.dll\""), text.find("=Exclude")) << text;
}

TEST_F(PluginConfigUpdate, OtherUsersPathsAreLeftOut) {
    // Windows keeps one key per account below ProfileList, with the profile folder in
    // ProfileImagePath. The two entries make dev and ann known users of the machine.
    for (const auto& [sid, path] : {std::pair{"S-1-5-21-1-1001", u"C:\\Users\\dev"}, std::pair{"S-1-5-21-1-1002", u"C:\\Users\\ann"}}) {
        auto key = platform::registry::Key::create(platform::registry::Hive::LocalMachine,
                                                   std::string("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + sid);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setString("ProfileImagePath", path));
    }
    fs::create_directories(onC("Users/dev/Desktop"));
    fs::create_directories(onC("Users/ann"));
    // Makes dev the current user; ann stays a user who is only registered.
    platform::shell::setKnownFolder(platform::shell::KnownFolder::Profile, onC("Users/dev"));
    platform::shell::setKnownFolder(platform::shell::KnownFolder::Desktop, onC("Users/dev/Desktop"));
    // CDorvOS may already hold state from before the profiles existed. It is reset and initialized
    // again, after the registry and the folders are ready, so that it works with the new users.
    CDorvOS::ResetProcessState();
    CDorvOS::Initialize();
    CDorvStringVector profiles;
    CDorvOS::GetUserProfileFolders(profiles);
    // Both profiles must be known before the update; otherwise ann's path would look like any
    // shared folder and the result would say nothing.
    ASSERT_EQ(profiles.size(), 2u);

    CDorvExtension managed;
    // Even with the type for all users, another user's path has to stay out of the file.
    ASSERT_EQ(read(managed, kti("", "name=\"M\" version=\"1.0.0\" plugin-manager-type=\"all-users\"")), 0);
    Manager manager;
    PluginConfigUpdate::Host host;
    host.SetPluginConfig(u"C:\\host\\plugins.cfg");
    writeFile(onC("host/plugins.cfg"), "=Include\n");
    EXPECT_TRUE(manager.UpdatePluginConfig(
        &managed, &host, paths({u"C:\\Users\\ann\\p\\a.dll", u"C:\\Users\\dev\\p\\b.dll", u"C:\\shared\\c.dll"}), true));
    // Three paths went in and two are expected: the current user's and the one outside all
    // profiles. Leaving out ann's path is no failure, as the update still returns true.
    const std::string text = readFile(onC("host/plugins.cfg"));
    // The three letters are a sufficient test, as they occur in no other path and not in the
    // heading.
    EXPECT_EQ(text.find("ann"), std::string::npos) << text;
    EXPECT_NE(text.find("\"C:\\Users\\dev\\p\\b.dll\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"C:\\shared\\c.dll\""), std::string::npos) << text;
}

}  // namespace
