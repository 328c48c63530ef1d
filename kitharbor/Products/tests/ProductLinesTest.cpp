// The generic product over a real application list, installed-products database and scripted
// XML proxy; the installer product over programs stamped with their product version.
#include "kitharbor/Products/DorvCommonProduct.h"
#include "kitharbor/Products/DorvKitharborProduct.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/tambra/CorvaneTalkConnector.h"
#include "kitharbor/tests/ProductInfoFixture.h"
#include "kitharbor/zrfc/Unicode.h"

#include <optional>

namespace {

namespace fs = std::filesystem;
using product_test::InfoMachine;
using product_test::Installed;
using suite::test::writeFile;

// Sets up a generic host, "tool-12.0", whose properties come from scripted configuration values
// and not from a class of its own. A test calls install(), may change a value with set(), and only
// then constructs the product, because the constructor already reads the configuration. Database
// and values are shared by the steps of a test, and the default connector is destroyed before
// another install.
class CommonProduct : public InfoMachine {
protected:
    void SetUp() override {
        InfoMachine::SetUp();
        // The interface locale and the global tokens outlive a test. A locale left behind would
        // take precedence over defaultlocale in GetLanguageCode().
        InterfaceLocale().clear();
        GlobalTokens().clear();
    }
    void TearDown() override {
        InterfaceLocale().clear();
        GlobalTokens().clear();
        InfoMachine::TearDown();
    }
    // The host "tool-12.0" in C:\apps\Tool with its program, configuration file and languages.
    void install(const std::string& configText = "<config/>") {
        db().set("/talvo/corvanetalk/tool-12.0", "Path", "C:\\apps\\Tool\\Tool.exe");
        const int32_t id = db().product("Tool");
        db().payload(id, "{TOOL}", "normal", "en_US,de_DE", "C:\\apps\\Tool\\Hevlar\\application.xml", "C:\\apps\\Tool");
        Tambra::createDefaultConnector();
        writeFile(onC("apps/Tool/Tool.exe"), "");
        // The configured binary name is bin/Tool, without an extension; this is the file it has to
        // lead to, beside the program named in the list.
        writeFile(onC("apps/Tool/bin/Tool.exe"), "");
        // The expected values come from the proxy pairs below and not from this text. Even so the
        // text matters: an empty file leaves the product without values.
        writeFile(onC("apps/Tool/KhbxConfig.xml"), configText);
        // Values may refer to other values: productversion is "$ver", which resolves to 12.0.3.
        // The icon path and the binary name use forward slashes on purpose, to show that they come
        // back with backslashes.
        proxy.pairs = {{u"productname", u"Tool"},     {u"productversion", u"$ver"},  {u"$ver", u"12.0.3"},
                       {u"displayname", u"Tool Nv6"}, {u"familyname", u"Tools"},     {u"supportedinsuite", u"Nv6"},
                       {u"iconpath", u"icons/tool.png"}, {u"binaryname", u"bin/Tool"}, {u"$data", u"$userdatafolder\\Tool"}};
    }
    // Changes an existing value or appends a new one. It has to follow install(), which assigns
    // the full list anew.
    void set(const std::u16string& name, const std::u16string& value) {
        for (auto& pair : proxy.pairs)
            if (pair.first == name) {
                pair.second = value;
                return;
            }
        proxy.pairs.emplace_back(name, value);
    }

    Installed& db() {
        // Made on first use and then kept, so repeated calls to install() in one test write to the
        // same database.
        if (!m_store)
            m_store.emplace();
        return *m_store;
    }

private:
    std::optional<Installed> m_store;
};

// Follows one configuration through the getters: names, paths, languages, version and tokens all
// trace back to what install() wrote.
TEST_F(CommonProduct, AHostDescribedByItsConfiguration) {
    install();
    CDorvCommonProduct product(u"tool-12.0", u"");
    product.Initialize();
    EXPECT_TRUE(product.IsValid());
    EXPECT_TRUE(product.IsInstalled());
    std::u16string text;
    product.GetProductName(text);
    EXPECT_EQ(text, u"Tool");
    EXPECT_EQ(product.GetName(), u"Tool Nv6");
    product.GetAppPath(text);
    EXPECT_EQ(text, u"C:\\apps\\Tool\\");
    product.GetFamilyName(text);
    EXPECT_EQ(text, u"Tools");
    product.GetExecutableName(text);
    EXPECT_EQ(text, u"bin\\Tool.exe") << "bin/Tool is looked for as bin\\Tool.exe";
    product.GetIconPath(text);
    EXPECT_EQ(text, u"C:\\apps\\Tool\\icons\\tool.png");
    product.GetInstalledLanguages(text);
    EXPECT_EQ(text, u"en_US,de_DE");
    product.GetLocale(text);
    // No locale was passed to the constructor and the interface locale is empty, yet the answer is
    // the list recorded in the database.
    EXPECT_EQ(text, u"en_US,de_DE") << "the installed languages decide the locale";
    product.GetConfigFilePath(text);
    EXPECT_EQ(text, u"C:\\apps\\Tool\\KhbxConfig.xml");
    CDorvVersionNumber version;
    product.GetVersion(version);
    EXPECT_EQ(version.ToString(), u"12.0.3");
    CDorvStringMap tokens;
    product.GetTokens(u"", u"", tokens);
    CDorvPath roaming;
    CDorvOS::GetAppDataFolder(roaming);
    // Tokens are stored without the dollar sign, so "$data" is found as "data". This folder has no
    // trailing backslash, unlike the one from GetAppPath().
    EXPECT_EQ(tokens.at(u"installfolder"), u"C:\\apps\\Tool");
    // $userdatafolder stands for the roaming folder. Its last character, the backslash, is cut off
    // here because the configured value "$userdatafolder\Tool" brings its own.
    EXPECT_EQ(tokens.at(u"data"), roaming.substr(0, roaming.size() - 1) + u"\\Tool");
    // The store folder ends in the display name "Tool Nv6", not in the product name "Tool".
    EXPECT_TRUE(product.GetMachineStoreFolder().ends_with(u"\\Talvo\\Kitharbor Nv6\\KH Store\\Tool Nv6\\"));
    EXPECT_TRUE(product.IsProductPath(u"c:\\APPS\\tool\\x"));
    EXPECT_FALSE(product.IsProductPath(u"C:\\apps\\Other\\x"));
    // The same file is asked about twice; only the second argument decides the answer.
    EXPECT_TRUE(product.RequiresRestartForFile(u"C:\\x\\jsextensions\\a.js", true));
    EXPECT_FALSE(product.RequiresRestartForFile(u"C:\\x\\jsextensions\\a.js", false));
    EXPECT_FALSE(product.IsBuiltIn());
    EXPECT_EQ(product.GetProductInfo(), nullptr);
    std::u16string error;
    EXPECT_FALSE(product.GetErrorMessage(error));
}

TEST_F(CommonProduct, InvalidOrNotInstalledHosts) {
    // No application path in the list.
    db();
    Tambra::createDefaultConnector();
    CDorvCommonProduct absent(u"tool-12.0", u"");
    // Already invalid without a call to Initialize(), since the list has no path for the target.
    EXPECT_FALSE(absent.IsValid());
    Tambra::destroyDefaultConnector();

    struct Case {
        const char* what;
        std::u16string name, value;
        bool valid, installed;
    };
    // Values that cannot be resolved or are empty make the product invalid, whereas the wrong
    // suite leaves it valid but not installed. Replacing $ver by "$ver\1" would produce $ver again
    // without end, so such a token must be refused and not expanded.
    const Case cases[] = {
        {"a product name with a token nobody defines", u"productname", u"$nobody\\x", false, false},
        {"an empty product version", u"productversion", u"", false, false},
        {"not supported in the suite", u"supportedinsuite", u"Nv4", true, false},
        {"a token that refers to itself", u"$ver", u"$ver\\1", false, false},
    };
    for (const Case& c : cases) {
        // Restores the values on each pass, so that the change of one case does not reach the
        // next.
        install();
        set(c.name, c.value);
        CDorvCommonProduct product(u"tool-12.0", u"");
        product.Initialize();
        EXPECT_EQ(product.IsValid(), c.valid) << c.what;
        EXPECT_EQ(product.IsInstalled(), c.installed) << c.what;
        Tambra::destroyDefaultConnector();
    }

    // An empty configuration file empties the values, the constructor's defaults included.
    install("");
    CDorvCommonProduct empty(u"tool-12.0", u"");
    // Checked before Initialize(), which shows that the constructor has read the file and dropped
    // its own defaults.
    EXPECT_TRUE(empty.GetConfigurationValues().empty());
    empty.Initialize();
    EXPECT_FALSE(empty.IsValid());
    Tambra::destroyDefaultConnector();

    // A proxy that cannot parse the file: the configuration error is recorded.
    install();
    // Switched off after the install and before the product is made, because the parse happens in
    // the constructor. The error is there without Initialize().
    proxy.answer = false;
    CDorvCommonProduct unparsed(u"tool-12.0", u"");
    std::u16string error;
    EXPECT_TRUE(unparsed.GetErrorMessage(error));
    EXPECT_EQ(error, FormatResourceText(4193, {u"C:\\apps\\Tool\\KhbxConfig.xml"}));
}

// A product with neither target nor locale, so that a test decides alone which values it has.
class LanguageProduct : public CDorvCommonProduct {
public:
    LanguageProduct() : CDorvCommonProduct(u"", u"") {}
    // Writes straight into the stored values, past the configuration file and its tokens.
    void Set(const std::u16string& name, const std::u16string& value) { m_values[name] = value; }
};

// The minimum is the version itself, filled up to three parts: 12.5 becomes 12.5.0. The maximum is
// a later version line: 12.5.0 for 12.0.3, 12.10.0 for 12.5 and 13.0.0 for 12.6. An empty version
// gives 0.0.0 for both.
TEST_F(CommonProduct, VersionRangesAndLanguageCodes) {
    struct Range {
        std::u16string version, minimum, maximum;
    };
    const Range ranges[] = {{u"12.0.3", u"12.0.3", u"12.5.0"},
                            {u"12.5", u"12.5.0", u"12.10.0"},
                            {u"12.6", u"12.6.0", u"13.0.0"},
                            {u"", u"0.0.0", u"0.0.0"}};
    for (const Range& r : ranges) {
        LanguageProduct product;
        product.SetVersion(CDorvVersionNumber(r.version));
        // Both start with a value that no row expects, so a bound that was not written would show,
        // also for the empty version.
        CDorvVersionNumber minimum(u"9.9.9.x"), maximum(u"9.9.9.x");
        product.GetVersionRange(minimum, maximum);
        EXPECT_EQ(minimum.ToString(), r.minimum) << talvo::utf16_to_utf8(r.version);
        EXPECT_EQ(maximum.ToString(), r.maximum) << talvo::utf16_to_utf8(r.version);
    }

    ::setenv("LANG", "pt_BR.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    // Sources are added from the weakest to the strongest, and each must override those before it:
    // system language or en_US, defaultlocale, interface locale, installed languages. In another
    // order a weaker source would be hidden by a stronger one.
    LanguageProduct product;
    std::u16string code;
    product.GetLanguageCode(code);
    // The system language is asked for at run time, as it may be empty in spite of the environment
    // set above; en_US is expected then.
    const std::u16string system = talvo::utf8_to_utf16(CDorvOS::GetUILanguage());
    EXPECT_EQ(code, system.empty() ? u"en_US" : system);
    product.Set(u"defaultlocale", u"ko_KR");
    product.GetLanguageCode(code);
    EXPECT_EQ(code, u"ko_KR");
    InterfaceLocale() = u"fr_FR";
    product.GetLanguageCode(code);
    EXPECT_EQ(code, u"fr_FR");
    product.Set(u"$installedlanguages", u"en_US,de_DE");
    product.GetLanguageCode(code);
    EXPECT_EQ(code, u"en_US,de_DE");
}

// ---- the installer as a product ----

class KitharborProduct : public extension_test::ExtensionMachine {
protected:
    // The program path is global and would otherwise point the next test at a file of this one.
    void TearDown() override {
        ProgramPath().clear();
        ExtensionMachine::TearDown();
    }
    // Call it once per test and before the product is made: copy_file() without options throws if
    // the target already exists, and the product starts from the path set here.
    void program(const char* stamped) {
        fs::copy_file(stamped, onC("app/kitharbor"));
        ProgramPath() = u"C:\\app\\kitharbor";
    }
};

TEST_F(KitharborProduct, AProgramOfVersion65GetsItsFolders) {
    program(KITHARBOR_STAMPED_6_5_0);
    CDorvVersionNumber stamped;
    // Checks the stamp first, so that a program without a readable version stops the test here and
    // not in the folder checks.
    ASSERT_TRUE(CDorvOS::GetFileProductVersion(u"C:\\app\\kitharbor", stamped));
    EXPECT_EQ(stamped.ToString(), u"6.5.0");

    CDorvKitharborProduct product;
    product.Initialize();
    std::u16string text;
    product.GetAppPath(text);
    EXPECT_EQ(text, u"C:\\app\\");
    product.GetExecutableName(text);
    EXPECT_EQ(text, u"kitharbor");
    CDorvVersionNumber version;
    product.GetVersion(version);
    // The stamp says 6.5.0 but the product answers 6.0.412, so its version is not taken from the
    // program file. The 7.0 test gets the same answer.
    EXPECT_EQ(version.ToString(), u"6.0.412");
    CDorvPath roaming, shared;
    CDorvOS::GetAppDataFolder(roaming);
    CDorvOS::GetSharedDataFolder(shared);
    // The expected paths are built by appending to these folders, so both need exactly one
    // backslash at the end.
    roaming.AddTrailingBackslash();
    shared.AddTrailingBackslash();
    EXPECT_EQ(product.GetUserStoreFolder(), roaming + u"Talvo\\Kitharbor Nv6\\KH Store\\") << "no product name after it";
    EXPECT_EQ(product.GetMachineConfigFolder(), shared + u"Talvo\\Kitharbor Nv6\\Kti Flag\\");
    // Copied into a vector so that the comparison covers the order and the number of folders as
    // well.
    const std::vector<CDorvString> stores(product.GetAllStoreFolders().begin(), product.GetAllStoreFolders().end());
    EXPECT_EQ(stores, (std::vector<CDorvString>{roaming + u"Talvo\\Kitharbor Nv6\\KH Store\\",
                                                shared + u"Talvo\\Kitharbor Nv6\\KH Store\\"}))
        << "the user folder first";
    EXPECT_TRUE(product.IsProductPath(u"c:\\APP\\x.kti"));
    EXPECT_EQ(product.GetCreatorCode(), 0x4B683630u);
    std::u16string data;
    product.BuildAppDataFolder(u"C:\\Root", data);
    EXPECT_EQ(data, u"C:\\Root\\Talvo\\Kitharbor Nv6\\");
}

// The stamp decides whether the product gets its folders, not whether it exists: with 7.0.0 the
// paths are empty, yet the product still counts as valid, installed and running.
TEST_F(KitharborProduct, AProgramOfVersion70GetsNone) {
    program(KITHARBOR_STAMPED_7_0_0);
    CDorvKitharborProduct product;
    product.Initialize();
    // The "x" shows that the path is actively cleared.
    std::u16string text = u"x";
    product.GetAppPath(text);
    EXPECT_EQ(text, u"");
    CDorvVersionNumber version;
    product.GetVersion(version);
    EXPECT_EQ(version.ToString(), u"6.0.412");
    EXPECT_TRUE(product.GetUserStoreFolder().empty());
    EXPECT_TRUE(product.IsValid());
    EXPECT_TRUE(product.IsInstalled());
    EXPECT_TRUE(product.IsRunning());
    // The file would lie beside the program, but without an application path no folder belongs to
    // the product.
    EXPECT_FALSE(product.IsProductPath(u"C:\\app\\x"));
}

}  // namespace
