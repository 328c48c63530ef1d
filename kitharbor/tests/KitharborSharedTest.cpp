// The manager's shared operations: resource folders, platform and string tests, the product-name
// check, flag copies; loaded-extension lookups, shared files still used by another enabled
// extension, other users' copies removed with that user's folders selected, the preferred-folder
// count and the migration driver.
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvExtensionSideFiles.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/extension/tests/TestProduct.h"
#include "kitharbor/tests/KitharborManagerFixture.h"
#include "kitharbor/tests/KitharborServicesFixture.h"
#include "platform/testsupport/TempDir.h"

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using extension_test::ExtensionMachine;
using TestProduct = kitharbor_test::HostProduct;
using extension_test::U8;
using kitharbor_test::Manager;
using suite::test::writeFile;

class Shared : public ExtensionMachine {
protected:
    // An extension read from C:\ext\<file> with the given name, version, author and body.
    CDorvExtension* make(const std::string& name, const std::string& file, const std::string& version,
                         const std::string& body = "", const std::string& author = "Me") {
        auto* ext = new CDorvExtension;
        EXPECT_EQ(read(*ext, kti("<author name=\"" + author + "\" />" + body,
                                 "name=\"" + name + "\" version=\"" + version + "\""),
                       file),
                  0);
        return ext;
    }
};

TEST_F(Shared, PlatformAndStringTests) {
    EXPECT_TRUE(CDorvKitharbor::AppliesToThisPlatform(0)) << "no platform given";
    EXPECT_FALSE(CDorvKitharbor::AppliesToThisPlatform(1)) << "mac";
    EXPECT_TRUE(CDorvKitharbor::AppliesToThisPlatform(2)) << "win";
    EXPECT_TRUE(CDorvKitharbor::IsNotExactly(u"", u'\\'));
    EXPECT_TRUE(CDorvKitharbor::IsNotExactly(u"\\\\", u'\\'));
    EXPECT_FALSE(CDorvKitharbor::IsNotExactly(u"\\", u'\\'));
    std::u16string text = u"kept";
    CDorvKitharbor::GetFirstText(CDorvStringVector(), text);
    EXPECT_EQ(text, u"kept");
}

TEST_F(Shared, ResourceFileGoesIntoTheInstallationsResourcesFolder) {
    Manager manager;
    manager.SetPathPrefix(u"C:\\unpacked\\");
    CDorvExtensionFile file;
    file.SetFileSrc(u"res/strings.xml");
    CDorvExtensionPaths paths;
    EXPECT_EQ(manager.LocaliseResourceFile(&file, u"x.kti", paths), 0);
    ASSERT_EQ(paths.InstalledFiles().size(), 1u);
    EXPECT_EQ(paths.InstalledFiles().begin()->first, u"C:\\ProgramData\\Talvo\\Kitharbor Nv6\\x.kti_Resources\\strings.xml");
    EXPECT_TRUE(paths.PluginFiles().empty());
}

TEST_F(Shared, ProductNameInUseAndPackageExtensions) {
    Manager manager;
    auto* host = new TestProduct(u"Quill", u"12.0");
    host->SetReservedPath(u"C:\\Program Files\\Quill\\Quill.exe");
    manager.AddProduct(host);
    std::u16string message;
    EXPECT_FALSE(manager.CheckProductNameInUse(u"c:\\program files\\QUILL\\quill.exe", message));
    EXPECT_NE(U8(message).find("c:\\program files\\QUILL\\quill.exe"), std::string::npos) << U8(message);
    message.clear();
    EXPECT_TRUE(manager.CheckProductNameInUse(u"C:\\Program Files\\Quill\\Other.exe", message));
    EXPECT_TRUE(message.empty());

    struct Case {
        int32_t kind;
        const char16_t* expected;
        bool ok;
    };
    for (const Case& c : {Case{1, u"C:\\a\\b.ktz", true}, Case{2, u"C:\\a\\b.ktp", true}, Case{3, u"C:\\a\\b.kti", false}}) {
        std::u16string path = u"C:\\a\\b.kti";
        EXPECT_EQ(CDorvKitharbor::SetPackageExtension(path, c.kind), c.ok);
        EXPECT_EQ(path, c.expected);
    }
}

TEST_F(Shared, FlagCopyTakesTheStoreCopysTime) {
    Manager manager;
    TestProduct host(u"Quill", u"12.0");
    host.SetStoreFolders(u"C:\\store\\machine\\", u"C:\\store\\user\\");
    CDorvExtension* ext = make("A", "a.kti", "1.0.0", "<files><file source=\"a.js\" destination=\"$q\" /></files>");
    std::unique_ptr<CDorvExtension> owned(ext);
    host.table[u"q"] = u"C:\\Program Files\\Quill\\";
    writeFile(onC("store/machine/a.kti"), "stored");
    const auto stamp = fs::file_time_type(std::chrono::seconds(1500000000));
    fs::last_write_time(onC("store/machine/a.kti"), stamp);
    ext->m_destinationType = 0;
    ext->m_installPolicy = 0;
    std::u16string folder;
    ASSERT_EQ(manager.PrepareFlagKti(&host, ext, folder), 0);
    const fs::path flag = platform::shell::toNativePath(folder + u"\\a.kti");
    ASSERT_TRUE(fs::exists(flag));
    EXPECT_EQ(fs::last_write_time(flag), fs::last_write_time(onC("store/machine/a.kti")));

    // Without a store copy there is no time to give: -1.
    fs::remove(onC("store/machine/a.kti"));
    EXPECT_EQ(manager.PrepareFlagKti(&host, ext, folder), -1);
}

TEST_F(Shared, LookupsByPathNameAndAuthor) {
    Manager manager;
    TestProduct host(u"Quill", u"12.0");
    CDorvExtension* a = make("alpha", "a.kti", "1.0.0", "", "Ann");
    a->SetFilePath(u"C:\\store\\one\\a.kti");
    CDorvExtension* b = make("beta", "b.kti", "1.0.0", "", "Bob");
    manager.AddExtension(&host, a);
    manager.AddExtension(&host, b);
    EXPECT_EQ(manager.FindExtensionByPath(&host, u"C:\\elsewhere\\a.kti", false), a) << "the file name alone";
    EXPECT_EQ(manager.FindExtensionByPath(&host, u"C:\\elsewhere\\a.kti", true), nullptr);
    EXPECT_EQ(manager.FindExtensionByPath(&host, u"c:\\STORE\\one\\A.KTI", true), a) << "whole path without case";
    EXPECT_EQ(manager.FindExtensionByName(&host, u"BETA"), b);
    EXPECT_EQ(manager.FindExtensionByDisplayNameAndAuthor(&host, u"Beta", u"bob", false), b);
    EXPECT_EQ(manager.FindExtensionByDisplayNameAndAuthor(&host, u"Beta", u"bob", true), nullptr) << "not enabled";
    b->SetEnabled(true);
    EXPECT_EQ(manager.FindExtensionByDisplayNameAndAuthor(&host, u"Beta", u"bob", true), b);
    TestProduct none(u"Other", u"1.0");
    EXPECT_EQ(manager.FindExtensionByDisplayName(&none, u"alpha"), nullptr) << "a product without a list";
}

TEST_F(Shared, SharedFileKeptWhileAnotherEnabledExtensionUsesIt) {
    Manager manager;
    TestProduct host(u"Quill", u"12.0");
    host.table[u"q"] = u"C:\\Program Files\\Quill\\";
    const std::string shared = "<files><file source=\"lib/common.js\" destination=\"$q\\Shared\" shared=\"true\" /></files>";
    CDorvExtension* first = make("first", "first.kti", "1.0.0", shared);
    CDorvExtension* second = make("second", "second.kti", "1.0.0", shared);
    for (CDorvExtension* ext : {first, second}) {
        ext->m_destinationType = 0;
        ext->m_installPolicy = 0;
        ext->SetEnabled(true);
        manager.AddExtension(&host, ext);
    }
    // A product of the same display name holds the second extension's list in real runs; here
    // both lists are the host's.
    const std::u16string target = u"C:\\Program Files\\Quill\\Shared\\common.js";
    EXPECT_TRUE(manager.IsSourceFileReferenced(&host, u"COMMON.JS", first));
    EXPECT_TRUE(manager.IsFileReferenced(&host, u"common.js", target, first, false));
    EXPECT_FALSE(manager.IsFileReferenced(&host, u"common.js", u"C:\\elsewhere\\common.js", first, false));

    second->SetEnabled(false);
    EXPECT_FALSE(manager.IsSourceFileReferenced(&host, u"common.js", first)) << "the second is disabled";
    EXPECT_FALSE(manager.IsFileReferenced(&host, u"common.js", target, first, false));

    second->SetEnabled(true);
    manager.RemoveExtension(&host, second);
    EXPECT_FALSE(manager.IsSourceFileReferenced(&host, u"common.js", first)) << "the second is removed";

    // A file that is not marked shared never keeps another's file.
    CDorvExtension* plain = make("plain", "plain.kti", "1.0.0",
                                 "<files><file source=\"lib/common.js\" destination=\"$q\\Shared\" /></files>");
    plain->SetEnabled(true);
    manager.AddExtension(&host, plain);
    EXPECT_FALSE(manager.IsSourceFileReferenced(&host, u"common.js", first));
}

TEST_F(Shared, ExtensionPathRecord) {
    Manager manager;
    TestProduct host(u"Quill", u"12.0");
    host.table[u"q"] = u"C:\\Program Files\\Quill\\";
    manager.SetPathPrefix(u"C:\\unpacked\\");
    // Loaded as the installer loads it: entries without a file type become ordinary files.
    std::unique_ptr<CDorvExtension> parsed(make(
        "tool", "tool.kti", "1.0.0",
        "<products><product name=\"Quill\" /></products>"
        "<files>"
        "<file source=\"a.js\" destination=\"$q\\Commands\" />"
        "<file source=\"mac.js\" destination=\"$q\\Commands\" platform=\"mac\" />"
        "<file source=\"res/strings.xml\" destination=\"$q\" isresourcefile=\"true\" />"
        "<file source=\"plug/sub/p.dll\" destination=\"$q\\Plug-ins\" folder=\"plug\" file-type=\"plugin\" />"
        "<file source=\"bundle\" destination=\"$q\" file-type=\"tmvr\" tmvrid=\"com.example.b\" />"
        "<file source=\"old.js\" destination=\"$q\" maxversion=\"11.0\" />"
        "</files>"));
    auto ext = std::make_unique<CDorvExtension>();
    ASSERT_EQ(ext->LoadFromFile(u"C:\\ext\\tool.kti", false, nullptr, nullptr), 0);
    ext->m_destinationType = 0;
    ext->m_installPolicy = 0;
    writeFile(onC("store/tool.kti"), "installation file");
    CDorvExtensionPaths extra;
    ASSERT_EQ(manager.BuildExtensionPaths(&host, ext.get(), u"C:\\store\\tool.kti_path", &extra, true), 0);
    EXPECT_EQ(suite::test::readFile(onC("store/tool.kti")), "installation file") << "the record has its own file";
    const std::string written = suite::test::readFile(onC("store/tool.kti_path"));
    for (const char* expected : {"C:\\Program Files\\Quill\\Commands\\a.js",
                                 "C:\\ProgramData\\Talvo\\Kitharbor Nv6\\tool.kti_Resources\\strings.xml",
                                 "com.example.b"})
        EXPECT_NE(written.find(expected), std::string::npos) << expected << " in " << written;
    for (const char* absent : {"mac.js", "old.js"})
        EXPECT_EQ(written.find(absent), std::string::npos) << absent << ": another platform, another version";
    ASSERT_EQ(extra.PluginFiles().size(), 1u) << "the plug-in's folder, recorded for the plug-in configuration";
    const std::u16string plugin = extra.PluginFiles().begin()->first;
    EXPECT_NE(written.find(U8(plugin)), std::string::npos) << U8(plugin);
    EXPECT_EQ(extra.InstalledFiles().count(plugin), 1u);

    // Without a file list there is no record.
    std::unique_ptr<CDorvExtension> empty(make("none", "none.kti", "1.0.0"));
    EXPECT_EQ(manager.BuildExtensionPaths(&host, empty.get(), u"C:\\store\\none.kti_path", nullptr, true), -1);
    EXPECT_FALSE(fs::exists(onC("store/none.kti_path")));
}

// Records the removals of the stray-copy search with the user folder the host had selected.
class RemovalRecorder : public Manager {
public:
    int32_t UninstallExtension(CDorvProduct* product, CDorvExtension* extension, bool, bool, bool, bool, bool,
                               int32_t*, bool, int32_t waitSeconds, bool, bool, int32_t, bool, bool*) override {
        std::u16string name;
        extension->GetDisplayName(name);
        removals.push_back({name, product->GetUserStoreFolder(), waitSeconds});
        return 0;
    }
    struct Removal {
        std::u16string name, userStore;
        int32_t waitSeconds;
    };
    std::vector<Removal> removals;
};

TEST_F(Shared, AnotherUsersCopyIsRemovedWithThatUsersFoldersSelected) {
    // Two users beside the current one ("dev"): ann holds a copy of the extension, bob another one.
    fs::create_directories(zrfc_test::folder() / "home" / "ann");
    fs::create_directories(zrfc_test::folder() / "home" / "bob");
    CDorvPath annRoot, ownRoot;
    ASSERT_TRUE(CDorvOS::GetUserAppDataFolderByName(CDorvString(u"ann"), annRoot));
    ASSERT_TRUE(CDorvOS::GetAppDataFolder(ownRoot));
    annRoot.AddTrailingBackslash();
    ownRoot.AddTrailingBackslash();

    RemovalRecorder manager;
    auto* host = new TestProduct(u"Quill", u"12.0");
    host->Set(u"supportedinsuite", u"Nv6");
    ASSERT_TRUE(host->SetUpStorePaths());
    ASSERT_TRUE(host->SetUpFlagPaths());
    const std::u16string ownStore = host->GetUserStoreFolder();
    manager.AddProduct(host);

    const std::u16string store = u"Talvo\\Kitharbor Nv6\\KH Store\\Quill Nv6\\";
    const std::string body = "<author name=\"Me\" />";
    auto kti = [&](const std::string& name) { return ExtensionMachine::kti(body, "name=\"" + name + "\" version=\"1.0.0\""); };
    writeFile(platform::shell::toNativePath(annRoot + store + u"Disabled\\tool.kti"), kti("Tool"));
    writeFile(platform::shell::toNativePath(annRoot + store + u"other.kti"), kti("Other"));

    std::unique_ptr<CDorvExtension> mine(make("tool", "tool.kti", "1.0.0"));
    CDorvStringVector paths;
    manager.CollectStrayCopies(host, mine.get(), paths);
    ASSERT_EQ(paths.size(), 1u) << "same display name and author, found in the user's Disabled folder";
    EXPECT_EQ(paths[0], annRoot + store + u"Disabled\\tool.kti");

    EXPECT_TRUE(manager.RemoveStrayCopies(host, paths, 30));
    ASSERT_EQ(manager.removals.size(), 1u);
    EXPECT_EQ(manager.removals[0].name, u"Tool");
    EXPECT_EQ(manager.removals[0].userStore, annRoot + store) << "removed with ann's folders selected";
    EXPECT_EQ(manager.removals[0].waitSeconds, 30);
    EXPECT_EQ(host->GetUserStoreFolder(), ownStore) << "the current user's folders are selected again";

    // A list without a usable user name removes nothing, and the current user stays selected.
    host->SelectUser(u"", u"bob");
    CDorvStringVector unusable;
    unusable.Add(u"C:\\elsewhere\\tool.kti");
    EXPECT_TRUE(manager.RemoveStrayCopies(host, unusable, 0));
    EXPECT_EQ(manager.removals.size(), 1u);
    EXPECT_EQ(host->GetUserStoreFolder(), ownStore);
    EXPECT_FALSE(manager.RemoveStrayCopies(host, CDorvStringVector(), 0));
}

// The migration of one preferred folder is counted here; its own work is built with the migration.
class MigrationDriver : public Manager {
public:
    bool migrateExtensionsFromProductPreferredFolder(CDorvProduct* product) override {
        migrated.push_back(product->GetName());
        if (migrates)
            ++m_migratedExtensionCount;
        return true;
    }
    std::vector<std::u16string> migrated;
    bool migrates = false;
};

TEST_F(Shared, PreferredFolderCountAndMigrationDriver) {
    kitharbor_test::ScriptedUI ui;
    struct Case {
        const char* name;
        bool migrates, suppressed;
        std::vector<int> positions;
    };
    for (const Case& c : {Case{"nothing migrated", false, false, {1}}, Case{"one migrated", true, false, {1, 200}},
                          Case{"silent run", true, true, {}}}) {
        SCOPED_TRACE(c.name);
        MigrationDriver manager;
        manager.SetUI(&ui);
        manager.SetSuppressUI(c.suppressed);
        ui.progress.clear();
        ui.progressCount = 0;
        manager.MigratePreferredExtensions();
        EXPECT_TRUE(manager.migrated.empty()) << "no product counted: nothing happens";

        auto* dropIn = new TestProduct(u"Quill", u"12.0");
        dropIn->SetPreferredFolder(u"C:\\drop\\");
        auto* second = new TestProduct(u"Brush", u"1.0");
        second->SetPreferredFolder(u"C:\\drop2\\");
        auto* plain = new TestProduct(u"Plain", u"1.0");
        for (TestProduct* product : {dropIn, plain, second}) {
            manager.AddProduct(product);
            EXPECT_EQ(manager.CountPreferredFolderProduct(product), product != plain);
        }
        EXPECT_EQ(manager.GetPreferredFolderProductCount(), 2);
        EXPECT_FALSE(plain->HasPreferredFolder());

        manager.migrates = c.migrates;
        manager.MigratePreferredExtensions();
        EXPECT_EQ(manager.migrated, (std::vector<std::u16string>{u"Quill Nv6", u"Brush Nv6"}));
        EXPECT_EQ(ui.progressCount, c.suppressed ? 0 : 200) << "a silent run shows no progress";
        EXPECT_EQ(ui.progress, c.positions);
    }
}

}  // namespace
