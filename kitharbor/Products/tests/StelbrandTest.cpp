// The web-graphics editor host line over a real application list and installed-products
// database with a scripted product configuration, and over running stand-ins of its program.
#include "kitharbor/Products/DorvStelbrand.h"
#include "kitharbor/Products/tests/HostLineFixture.h"
#include "kitharbor/extension/DorvExtension.h"

namespace {

namespace fs = std::filesystem;
using extension_test::U8;

class Stelbrand : public host_line_test::HostMachine {
protected:
    void installStelbrand(const char* target) {
        install(target, "SB", "Stelbrand.exe",
                {{u"supportedinsuite", u"Nv6"}, {u"$stelbrand", u"C:\\apps\\SB"}, {u"productversion", u"12.0.3"}});
    }
};

TEST_F(Stelbrand, Version12FromTheApplicationList) {
    installStelbrand("stelbrand-12.0");
    CDorvStelbrand12 product;
    product.Initialize();
    EXPECT_TRUE(product.IsValid());
    EXPECT_TRUE(product.IsInstalled());
    EXPECT_EQ(product.GetTargetName(), u"stelbrand-12.0");
    EXPECT_EQ(product.GetName(), u"Stelbrand Nv6");
    std::u16string text;
    product.GetProductName(text);
    EXPECT_EQ(text, u"Stelbrand");
    product.GetAppPath(text);
    EXPECT_EQ(text, u"C:\\apps\\SB\\");
    product.GetInstalledLanguages(text);
    EXPECT_EQ(text, u"de_DE,en_US");
    CDorvVersionNumber version;
    product.GetVersion(version);
    EXPECT_EQ(version.ToString(), u"12.0.3");
    product.BuildAppDataFolder(u"C:\\Root", text);
    EXPECT_EQ(text, u"C:\\Root\\Talvo\\Stelbrand\\");
    EXPECT_TRUE(product.IsProductPath(u"c:\\APPS\\sb\\Configuration\\x"));
    EXPECT_FALSE(product.IsProductPath(u"C:\\apps\\S"));

    // With a source the resolved tokens stand in for the entry "stelbrand".
    CDorvStringMap tokens;
    product.GetTokens(u"", u"", tokens);
    EXPECT_EQ(tokens.count(u"stelbrand"), 1u);
    EXPECT_EQ(tokens.at(u"stelbrand"), u"C:\\apps\\SB");
}

TEST_F(Stelbrand, Version111AndTheHostsThatAreNotThere) {
    installStelbrand("stelbrand-11.1");
    CDorvStelbrand11_5 older;
    older.Initialize();
    EXPECT_TRUE(older.IsInstalled());
    EXPECT_EQ(older.GetName(), u"Stelbrand Nv5.1");
    std::u16string text = u"x";
    older.GetInstalledLanguages(text);
    EXPECT_EQ(text, u"") << "version 11.1 never asks for the installed languages";
    EXPECT_FALSE(older.HasConfigurationValue(u"$installedlanguages"));
    Tambra::destroyDefaultConnector();

    // No application path in the list: dropped by the scan.
    db();
    Tambra::createDefaultConnector();
    CDorvStelbrand12 absent;
    absent.Initialize();
    EXPECT_FALSE(absent.IsValid());
    Tambra::destroyDefaultConnector();

    // A folder that does not exist: kept, not installed.
    installStelbrand("stelbrand-12.0");
    fs::remove_all(onC("apps/SB"));
    CDorvStelbrand12 gone;
    gone.Initialize();
    EXPECT_TRUE(gone.IsValid());
    EXPECT_FALSE(gone.IsInstalled());
    Tambra::destroyDefaultConnector();

    // A product version that resolves to nothing.
    installStelbrand("stelbrand-12.0");
    set(u"productversion", u"");
    CDorvStelbrand12 empty;
    empty.Initialize();
    EXPECT_FALSE(empty.IsValid());
}

TEST_F(Stelbrand, WithTheOldFlagNoHostIsFound) {
    useOld();
    installKey("Software\\Talvo\\Stelbrand\\12\\Installation", u"C:\\Old\\SB");
    fs::create_directories(onC("Old/SB"));
    fs::copy_file(QUILLMERE_TEST_HOST_12_0_0, onC("Old/SB/Stelbrand.exe"));
    CDorvStelbrand12 product;
    EXPECT_EQ(product.GetProductInfo(), nullptr);
    EXPECT_EQ(product.GetName(), u"Stelbrand Nv6");
    product.Initialize();
    EXPECT_TRUE(product.IsValid());
    EXPECT_FALSE(product.IsInstalled());
    CDorvStringMap tokens;
    product.GetTokens(u"", u"", tokens);
    EXPECT_EQ(tokens.at(u"stelbrand"), u"") << "without a source the line's base answers";
}

// The line's base search, which the created versions do not reach: the install key names the
// folder of a program whose version is read without a range check.
class BaseSearch : public CDorvStelbrand12 {
public:
    void Initialize() override { CDorvStelbrand::Initialize(); }
};

TEST_F(Stelbrand, TheLineBaseFindsTheHostFromTheKeyStore) {
    useOld();
    fs::create_directories(onC("Old/SB"));
    fs::copy_file(QUILLMERE_TEST_HOST_12_1_0, onC("Old/SB/Stelbrand.exe"));
    for (const char16_t* value : {u"C:\\Old\\SB", u"C:\\Old\\SB\\"}) {
        installKey("Software\\Talvo\\Stelbrand\\12\\Installation", value);
        BaseSearch product;
        product.Initialize();
        std::u16string text;
        product.GetAppPath(text);
        EXPECT_EQ(text, u"C:\\Old\\SB\\") << U8(value);
        CDorvVersionNumber version;
        product.GetVersion(version);
        EXPECT_EQ(version.ToString(), u"12.1.0");
    }
    installKey("Software\\Talvo\\Stelbrand\\12\\Installation", u"C:\\Nothing");
    BaseSearch absent;
    absent.Initialize();
    EXPECT_FALSE(absent.IsInstalled());
    CDorvVersionNumber version;
    absent.GetVersion(version);
    EXPECT_EQ(version.ToString(), u"12.0.0") << "the range's minimum";
}

TEST_F(Stelbrand, LanguageCode) {
    const struct {
        const char16_t* startup;
        const char16_t* defaultLocale;
        const char16_t* code;
    } cases[] = {
        {u"ja_JP", u"", u"ja"},
        {u"zh_TW", u"", u"zh_TW"},
        {u"ZH_cn", u"pt_BR", u"ZH_cn"},
        {u"", u"pt_BR", u"pt_BR"},
    };
    for (const auto& c : cases) {
        ApplicationUILocale() = c.startup;
        CDorvStringMap values;
        if (*c.defaultLocale != 0)
            values.SetAt(u"defaultlocale", c.defaultLocale);
        CDorvStelbrand12 product;
        product.AddConfigurationValues(values);
        std::u16string code;
        product.GetLanguageCode(code);
        EXPECT_EQ(code, c.code) << U8(c.startup) << " " << U8(c.defaultLocale);
    }
}

TEST_F(Stelbrand, PathsRestartsAndNames) {
    CDorvStelbrand12 product;
    const struct {
        const char16_t* in;
        const char16_t* out;
    } paths[] = {
        {u"C:\\Ext\\settings\\a.xml", u"C:\\Ext\\Configuration\\a.xml"},
        {u"C:\\Settings\\x\\SETTINGS\\a", u"C:\\Configuration\\x\\Configuration\\a"},
        {u"C:\\Ext\\Settings2\\a.xml", u"C:\\Ext\\Settings2\\a.xml"},
        {u"C:\\Ext\\a.settings", u"C:\\Ext\\a.settings"},
    };
    for (const auto& p : paths) {
        std::u16string path = p.in;
        product.TranslatePath(path);
        EXPECT_EQ(path, p.out);
    }
    for (int32_t type : {0, 1, 2, 3, 55}) {
        CDorvExtension ext;
        ext.m_typeCode = type;
        EXPECT_EQ(product.RequiresRestart(&ext, true), type != 1) << type;
        EXPECT_EQ(product.RequiresRestart(&ext, false), type != 1) << type;
    }
    EXPECT_TRUE(product.RequiresRestartForFile(u"C:\\x\\jsextensions\\a", true));
    EXPECT_FALSE(product.RequiresRestartForFile(u"C:\\x\\jsextensions\\a", false));
    EXPECT_FALSE(product.RequiresRestartForFile(u"C:\\x\\a", true));
    EXPECT_TRUE(product.CanRemoveFolder(u"C:\\x"));
    EXPECT_EQ(product.GetCreatorCode(), 0x53627264u);
    std::u16string text;
    product.GetInstallRegistryKey(text);
    EXPECT_EQ(text, u"Software\\Talvo\\Stelbrand\\12\\Installation");
    product.GetInstallRegistryValue(text);
    EXPECT_EQ(text, u"InstallPath");
    product.GetExecutableName(text);
    EXPECT_EQ(text, u"Stelbrand.exe");
}

// With the target name set and the messaging library knowing no running host, the running
// programs are asked; only the first program of the name counts.
TEST_F(Stelbrand, IsRunningTakesOnlyAProgramInItsRange) {
    CDorvStelbrand12 product;
    EXPECT_FALSE(product.IsRunning());
    run(QUILLMERE_TEST_HOST_12_1_0, "Run/Above/Stelbrand.exe");
    EXPECT_FALSE(product.IsRunning()) << "12.1.0 lies outside the range";
    stopPrograms();
    run(QUILLMERE_TEST_HOST_12_0_0, "Run/In/Stelbrand.exe");
    EXPECT_TRUE(product.IsRunning());
}

}  // namespace
