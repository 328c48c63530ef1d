// The web-page editor host line over a real application list and installed-products database
// with a scripted XML proxy, and the older way of finding the host: install keys in the key
// store and running stand-ins of the host program stamped with their versions.
#include "kitharbor/Products/DorvQuillmere.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tests/ProductInfoFixture.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"

#include <unistd.h>

#include <optional>

namespace {

namespace fs = std::filesystem;
using extension_test::U8;
using product_test::InfoMachine;
using product_test::Installed;
using suite::test::readFile;
using suite::test::writeFile;

class Quillmere : public InfoMachine {
protected:
    void SetUp() override {
        InfoMachine::SetUp();
        InterfaceLocale().clear();
        GlobalTokens().clear();
    }
    void TearDown() override {
        for (auto& [pid, fd] : m_running) {
            ::close(fd);
            platform::process::waitForExit(pid);
        }
        InterfaceLocale().clear();
        GlobalTokens().clear();
        InfoMachine::TearDown();
    }
    // The host "quillmere-<version>" in C:\apps\QM with its configuration.
    void install(const char* target) {
        db().set(std::string("/talvo/corvanetalk/") + target, "Path", "C:\\apps\\QM\\Quillmere.exe");
        const int32_t id = db().product("Quillmere");
        db().payload(id, "{QM}", "normal", "de_DE,en_US", "C:\\apps\\QM\\Hevlar\\application.xml", "C:\\apps\\QM");
        Tambra::createDefaultConnector();
        writeFile(onC("apps/QM/Quillmere.exe"), "");
        writeFile(onC("apps/QM/Configuration/KhbxConfig.xml"), "<config/>");
        proxy.pairs = {{u"supportedinsuite", u"Nv6"},
                       {u"$sharedextensionfolder", u"C:\\Shared\\QM\\Extensions"},
                       {u"$userbinfolder", u"C:\\Users\\QM"},
                       {u"$quillmere", u"C:\\apps\\QM"},
                       {u"$quillmere\\configuration", u"C:\\Users\\QM\\Configuration"},
                       {u"productversion", u"12.0.2"}};
    }
    void set(const std::u16string& name, const std::u16string& value) {
        for (auto& pair : proxy.pairs)
            if (pair.first == name) {
                pair.second = value;
                return;
            }
        proxy.pairs.emplace_back(name, value);
    }
    Installed& db() {
        if (!m_store)
            m_store.emplace();
        return *m_store;
    }
    // Copies a stand-in of the host program to `windowsPath` and starts it; it runs until the
    // test ends.
    void run(const char* program, const std::string& relative) {
        const fs::path target = onC(relative);
        fs::create_directories(target.parent_path());
        fs::copy_file(program, target, fs::copy_options::overwrite_existing);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        platform::process::SpawnOptions options;
        options.standardInput = fds[0];
        const auto pid = platform::process::spawn(target.string(), {"--wait"}, options);
        ::close(fds[0]);
        ASSERT_TRUE(pid.has_value());
        m_running.emplace_back(*pid, fds[1]);
        // It has started once it has written its arguments.
        for (int i = 0; i < 100000 && !fs::exists(target.parent_path() / "arguments.txt"); ++i)
            ::usleep(100);
    }
    void useOld() { writeFile(onC("app/Flag.useOld"), ""); }
    static void installKey(const char* key, const std::u16string& value) {
        auto opened = platform::registry::Key::create(platform::registry::Hive::LocalMachine, key);
        ASSERT_TRUE(opened.has_value());
        opened->setString("InstallPath", value);
    }

private:
    std::optional<Installed> m_store;
    std::vector<std::pair<pid_t, int>> m_running;
};

TEST_F(Quillmere, Version12FromTheApplicationList) {
    install("quillmere-12.0");
    CDorvQuillmere12 product;
    product.Initialize();
    EXPECT_TRUE(product.IsValid());
    EXPECT_TRUE(product.IsInstalled());
    EXPECT_NE(product.GetProductInfo(), nullptr);
    EXPECT_EQ(product.GetTargetName(), u"quillmere-12.0");
    EXPECT_EQ(product.GetName(), u"Quillmere Nv6");
    std::u16string text;
    product.GetProductName(text);
    EXPECT_EQ(text, u"Quillmere");
    product.GetAppPath(text);
    EXPECT_EQ(text, u"C:\\apps\\QM\\");
    product.GetInstalledLanguages(text);
    EXPECT_EQ(text, u"de_DE,en_US");
    product.GetLocale(text);
    EXPECT_EQ(text, u"de_DE,en_US") << "version 12 takes the installed languages";
    product.GetUserExtensionsFolder(text);
    EXPECT_EQ(text, u"C:\\Shared\\QM\\Extensions\\");
    EXPECT_EQ(product.GetUserFolder(), u"C:\\Users\\QM\\");
    EXPECT_EQ(product.GetMachineConfigurationFolder(), u"C:\\apps\\QM\\Configuration\\");
    CDorvVersionNumber version;
    product.GetVersion(version);
    EXPECT_EQ(version.ToString(), u"12.0.2") << "productversion of the configuration";
    std::u16string data;
    product.BuildAppDataFolder(u"C:\\Root", data);
    EXPECT_EQ(data, u"C:\\Root\\Talvo\\Quillmere Varnette A0\\en_US\\");

    const struct {
        const char16_t* file;
        const char16_t* value;
    } tokens[] = {
        {u"$quillmere\\Configuration\\Menus\\a.js", u"C:\\Users\\QM\\Configuration"},
        {u"$PELMARK\\configuration\\a.js", u"C:\\Users\\QM\\Configuration"},
        {u"$quillmere\\Commands\\a.js", u"C:\\apps\\QM"},
    };
    for (const auto& t : tokens) {
        CDorvStringMap map;
        product.GetTokens(t.file, u"", map);
        EXPECT_EQ(map.at(u"quillmere"), t.value) << U8(t.file);
        EXPECT_EQ(map.at(u"pelmark"), t.value) << U8(t.file);
    }
    EXPECT_TRUE(product.IsProductPath(u"c:\\APPS\\qm\\x"));
    EXPECT_TRUE(product.IsProductPath(u"C:\\users\\qm\\Configuration\\x"));
    EXPECT_FALSE(product.IsProductPath(u"C:\\apps\\Other\\x"));
}

TEST_F(Quillmere, Version115AndTheHostsThatAreNotThere) {
    install("quillmere-11.5");
    CDorvQuillmere11_5 older;
    older.Initialize();
    EXPECT_TRUE(older.IsInstalled());
    EXPECT_EQ(older.GetName(), u"Quillmere Nv5.5");
    std::u16string text = u"x";
    older.GetInstalledLanguages(text);
    EXPECT_EQ(text, u"") << "version 11.5 never asks for the installed languages";
    EXPECT_FALSE(older.HasConfigurationValue(u"$installedlanguages"));
    Tambra::destroyDefaultConnector();

    // No application path in the list: dropped by the scan.
    db();
    Tambra::createDefaultConnector();
    CDorvQuillmere12 absent;
    absent.Initialize();
    EXPECT_FALSE(absent.IsValid());
    Tambra::destroyDefaultConnector();

    // A folder that does not exist: kept, not installed.
    install("quillmere-12.0");
    fs::remove_all(onC("apps/QM"));
    CDorvQuillmere12 gone;
    gone.Initialize();
    EXPECT_TRUE(gone.IsValid());
    EXPECT_FALSE(gone.IsInstalled());
    Tambra::destroyDefaultConnector();

    // An empty shared extension folder, or a product version that resolves to nothing.
    for (const char16_t* key : {u"$sharedextensionfolder", u"productversion"}) {
        install("quillmere-12.0");
        set(key, u"");
        CDorvQuillmere12 product;
        product.Initialize();
        EXPECT_FALSE(product.IsValid()) << U8(key);
        Tambra::destroyDefaultConnector();
    }
}

TEST_F(Quillmere, TheOlderWayFindsTheHostFromTheKeyStore) {
    useOld();
    const struct {
        const char16_t* value;      // the install key's value
        const char* program;        // where the stamped program lies
        const char16_t* appFolder;  // what the product takes
        const char16_t* version;
    } cases[] = {
        {u"C:\\Old\\QM", "Old/QM/Quillmere.exe", u"C:\\Old\\QM\\", u"12.1.0"},
        {u"C:\\Old\\QM\\Quillmere.EXE", "Old/QM/Quillmere.EXE", u"C:\\Old\\QM\\", u"12.1.0"},
        {u"C:\\Old\\D", "Old/D/QuillmereD.exe", u"C:\\Old\\D\\", u"12.1.0"},
        {u"C:\\Nothing", nullptr, u"", u"12.0.0"},
    };
    for (const auto& c : cases) {
        fs::remove_all(onC("Old"));
        if (c.program != nullptr) {
            fs::create_directories(onC(c.program).parent_path());
            fs::copy_file(QUILLMERE_TEST_HOST_12_1_0, onC(c.program));
        }
        installKey("Software\\Talvo\\Quillmere\\12\\Installation", c.value);
        CDorvQuillmere12 product;
        EXPECT_EQ(product.GetProductInfo(), nullptr);
        EXPECT_EQ(product.GetTargetName(), u"quillmere-12.0");
        EXPECT_EQ(product.GetName(), u"Quillmere Nv6");
        product.Initialize();
        std::u16string text;
        product.GetAppPath(text);
        EXPECT_EQ(text, c.appFolder) << U8(c.value);
        CDorvVersionNumber version;
        product.GetVersion(version);
        EXPECT_EQ(version.ToString(), c.version) << "the key store checks no range";
        EXPECT_TRUE(product.IsValid());
    }
}

TEST_F(Quillmere, TheOlderWayFindsARunningHostInItsRange) {
    useOld();
    run(QUILLMERE_TEST_HOST_12_1_0, "Run/Above/Quillmere.exe");
    {
        CDorvQuillmere12 product;
        product.Initialize();
        std::u16string text;
        product.GetAppPath(text);
        EXPECT_EQ(text, u"") << "12.1.0 lies outside the range";
    }
    run(QUILLMERE_TEST_HOST_12_0_0, "Run/In/QuillmereD.exe");
    CDorvQuillmere12 product;
    product.Initialize();
    std::u16string text;
    product.GetAppPath(text);
    EXPECT_EQ(text, u"C:\\Run\\In\\");
    CDorvVersionNumber version;
    product.GetVersion(version);
    EXPECT_EQ(version.ToString(), u"12.0.0");
    EXPECT_EQ(product.GetHelpFolder(), u"C:\\Run\\In\\Help\\");
    EXPECT_EQ(product.GetMachineConfigurationFolder(), u"C:\\Run\\In\\Configuration\\");
}

TEST_F(Quillmere, ReloadExtensionsHandsTheScriptAsOneArgument) {
    const std::string folder = "apps/My $(touch pwned) `x`; & Folder";
    fs::create_directories(onC(folder));
    fs::copy_file(QUILLMERE_TEST_HOST_12_0_0, onC(folder + "/Quillmere.exe"));
    useOld();
    CDorvQuillmere12 product;
    product.SetAppPath(talvo::utf8_to_utf16("C:\\" + std::string("apps\\My $(touch pwned) `x`; & Folder\\")), u"");
    product.ReloadExtensions();
    const fs::path written = onC(folder + "/arguments.txt");
    for (int i = 0; i < 100000 && !fs::exists(written); ++i)
        ::usleep(100);
    EXPECT_EQ(readFile(written), "-zrjs=qm.reloadExtensions();\n");
    EXPECT_FALSE(fs::exists(onC("apps/pwned")));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(Quillmere, BlockedExtensions) {
    const struct {
        const char* name;
        const char* author;
        const char* version;
        bool blocked;
    } cases[] = {
        {"Bookmarks Menu", "Dorvantis", "1.0.7", true},
        {"Bookmarks Menu", "Dorvantis", "1.0.8", false},
        {"Bookmarks Menu", "dorvantis", "1.0.0", false},
        {"Check Page Structure", "Dorvantis", "1.1.0", true},
        {"Anything", "Tarnwell Online", "9.0.0", true},
        {"Anything", "Someone", "1.0.0", false},
    };
    CDorvQuillmere12 product;
    for (const auto& c : cases) {
        CDorvExtension ext;
        ASSERT_EQ(read(ext, kti(std::string("<author name=\"") + c.author + "\" />",
                                std::string("name=\"") + c.name + "\" version=\"" + c.version + "\"")),
                  0);
        std::u16string message;
        EXPECT_EQ(product.IsBlockedExtension(&ext, message), c.blocked) << c.name << " " << c.version;
        if (c.blocked) {
            EXPECT_EQ(message, FormatResourceText(4178, {ext.GetExtensionName(), u"Quillmere Nv6"}));
        }
    }
}

TEST_F(Quillmere, TranslatePathRestartsAndFolders) {
    CDorvQuillmere12 product;
    const struct {
        const char16_t* in;
        const char16_t* out;
    } paths[] = {
        {u"C:\\D\\Quillmere Varnette A0\\Configuration\\SourceControl\\a", u"C:\\D\\Common\\2005\\SourceControl\\a"},
        {u"C:\\D\\x\\configuration\\sourcecontrol\\Configuration", u"C:\\D\\x\\configuration\\sourcecontrol\\2005"},
        {u"C:\\D\\Configuration\\Menus\\a", u"C:\\D\\Configuration\\Menus\\a"},
    };
    for (const auto& p : paths) {
        std::u16string path = p.in;
        product.TranslatePath(path);
        EXPECT_EQ(path, p.out);
    }
    CDorvQuillmere7 seven;
    std::u16string path = u"C:\\Quillmere RV 2004\\Configuration\\SourceControl";
    seven.TranslatePath(path);
    EXPECT_EQ(path, u"C:\\Common\\2004\\SourceControl");

    EXPECT_TRUE(product.RequiresRestartForFile(u"C:\\x\\JSExtensions\\a.dll", true));
    EXPECT_FALSE(product.RequiresRestartForFile(u"C:\\x\\JSExtensions\\a.dll", false));
    EXPECT_FALSE(product.RequiresRestartForFile(u"", true));
    CDorvExtension command;
    command.m_typeCode = 1;
    CDorvExtension other;
    other.m_typeCode = 3;
    EXPECT_FALSE(product.RequiresRestart(nullptr, true));
    EXPECT_FALSE(product.RequiresRestart(&command, true));
    EXPECT_TRUE(product.RequiresRestart(&command, false));
    EXPECT_TRUE(product.RequiresRestart(&other, true));
    EXPECT_EQ(product.GetCreatorCode(), 0x516C4D72u);
    CDorvStringVector list;
    product.GetInstallRegistryPaths(list);
    EXPECT_EQ(list.size(), 1u);

    // The host is not running: every folder can go.
    EXPECT_TRUE(product.CanRemoveFolder(u"C:\\x\\JSExtensions\\y"));
}

}  // namespace
