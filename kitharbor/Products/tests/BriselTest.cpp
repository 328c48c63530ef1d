// The animation tool host line over a real application list and installed-products database
// with a scripted product configuration, install keys in the key store and running stand-ins
// of its program; and its tool-panel editing over the "toolConfig.xml" files of several user
// profiles in a scratch machine.
#include "kitharbor/Products/DorvBrisel.h"
#include "kitharbor/Products/tests/HostLineFixture.h"
#include "kitharbor/Products/tests/ScriptedUI.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtension.h"
#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/zrfc/Unicode.h"
#include "platform/shell/ShellFolders.h"

#include <algorithm>
#include <optional>

namespace {

namespace fs = std::filesystem;
using extension_test::U8;
using suite::test::readFile;
using suite::test::writeFile;

// Puts one Brisel host on a scratch machine, as an application list entry, a database payload and
// scripted configuration values, and lets product objects look it up. A test installs the host,
// may change values with set(), then initializes a product, queries it and destroys the default
// connector before the next install. The database and the configuration values belong to the
// fixture and carry over between the steps of one test, so the order of the steps matters.
class Brisel : public host_line_test::HostMachine {
protected:
    void installBrisel(const char* target) {
        // install() writes the program as an empty file, so a version read back as 12.0.4 can only
        // come from the configuration value given here.
        install(target, "BR", "Brisel.exe", {{u"supportedinsuite", u"Nv6"}, {u"productversion", u"12.0.4"}});
    }
};

// Runs the same host twice, first without and then with a $userbinfolder value, because that value
// decides which folder the product treats as its own.
TEST_F(Brisel, Version12FromTheApplicationList) {
    installBrisel("brisel-12.0");
    CDorvBrisel12 product;
    product.Initialize();
    EXPECT_TRUE(product.IsValid());
    EXPECT_TRUE(product.IsInstalled());
    EXPECT_EQ(product.GetTargetName(), u"brisel-12.0");
    EXPECT_EQ(product.GetName(), u"Brisel Nv6");
    std::u16string text;
    product.GetProductName(text);
    EXPECT_EQ(text, u"Brisel");
    product.GetExecutableFolder(text);
    // The list holds C:\apps\BR\Brisel.exe; the product cuts off the program name and keeps the
    // trailing backslash.
    EXPECT_EQ(text, u"C:\\apps\\BR\\");
    product.GetAppPath(text);
    EXPECT_EQ(text, u"C:\\apps\\BR\\") << "without $userbinfolder the program folder";
    product.GetInstalledLanguages(text);
    EXPECT_EQ(text, u"de_DE,en_US");
    product.GetLanguageCode(text);
    EXPECT_EQ(text, u"de_DE,en_US") << "version 12 answers its installed languages";
    product.GetLocale(text);
    EXPECT_EQ(text, u"de_DE,en_US");
    CDorvVersionNumber version;
    product.GetVersion(version);
    EXPECT_EQ(version.ToString(), u"12.0.4");
    EXPECT_TRUE(product.IsProductPath(u"c:\\APPS\\br\\x"));
    // install() creates a default connector of its own, so the present one is destroyed first.
    Tambra::destroyDefaultConnector();

    // This replaces the full list of configuration values, so the extra token has to be set after
    // it and before the product reads the configuration.
    installBrisel("brisel-12.0");
    set(u"$userbinfolder", u"C:\\Users\\BR");
    CDorvBrisel12 user;
    user.Initialize();
    user.GetAppPath(text);
    EXPECT_EQ(text, u"C:\\Users\\BR\\");
    // IsProductPath() follows the folder GetAppPath() gives. Once that is the user folder, paths
    // under the program folder no longer count, as the next check shows.
    EXPECT_TRUE(user.IsProductPath(u"C:\\users\\br\\Tools"));
    EXPECT_FALSE(user.IsProductPath(u"C:\\apps\\BR\\x"));
    CDorvStringMap tokens;
    user.GetTokens(u"", u"", tokens);
    // A host found through the key store does fill this token, with its configuration folder; the
    // old-flag test below checks that side.
    EXPECT_EQ(tokens.count(u"brisel"), 0u) << "with a source the resolved tokens only";
}

// Goes through four states in a fixed order: an 11.5 host, a 12.0 host missing from the list, one
// whose folder is gone, and one with an empty required value.
TEST_F(Brisel, Version115AndTheHostsThatAreNotThere) {
    installBrisel("brisel-11.5");
    CDorvBrisel11_5 older;
    older.Initialize();
    EXPECT_TRUE(older.IsInstalled());
    // The name belongs to the product class: the configuration still says supportedinsuite Nv6,
    // yet the answer is Nv5.5.
    EXPECT_EQ(older.GetName(), u"Brisel Nv5.5");
    // Starting from "x" shows that the method empties the text instead of leaving it alone. The
    // database does record de_DE,en_US for this host, but version 11.5 does not report them.
    std::u16string text = u"x";
    older.GetInstalledLanguages(text);
    EXPECT_EQ(text, u"");
    EXPECT_FALSE(older.HasConfigurationValue(u"$installedlanguages"));
    Tambra::destroyDefaultConnector();

    // The database lives as long as the test and holds only brisel-11.5 at this point. This step
    // must stay ahead of the brisel-12.0 install below, or the host would be found.
    db();
    Tambra::createDefaultConnector();
    CDorvBrisel12 absent;
    absent.Initialize();
    EXPECT_FALSE(absent.IsValid());
    Tambra::destroyDefaultConnector();

    installBrisel("brisel-12.0");
    // Only the files go; the list entry, the database payload and the configuration values stay.
    // That separates the two answers: the product is still valid but no longer installed.
    fs::remove_all(onC("apps/BR"));
    CDorvBrisel12 gone;
    gone.Initialize();
    EXPECT_TRUE(gone.IsValid());
    EXPECT_FALSE(gone.IsInstalled());
    Tambra::destroyDefaultConnector();

    // An empty value differs from a missing one: without $userbinfolder the product is valid and
    // uses the program folder, but with an empty $userbinfolder it is invalid. Installing again on
    // each pass restores the value emptied before, so one value is tested at a time.
    for (const char16_t* key : {u"$userbinfolder", u"productversion"}) {
        installBrisel("brisel-12.0");
        set(key, u"");
        CDorvBrisel12 product;
        product.Initialize();
        EXPECT_FALSE(product.IsValid()) << U8(key);
        Tambra::destroyDefaultConnector();
    }
}

// The three steps build on each other: the key alone, the key beside running programs that do not
// qualify, and last a qualifying program without the key's value.
TEST_F(Brisel, TheOldFlagFindsTheHostFromTheKeyStoreAndTheRunningPrograms) {
    useOld();
    // The locale becomes a folder in the expected configuration path, so it is set before a
    // product is made.
    ApplicationUILocale() = u"en_US";
    const std::u16string local = platform::shell::knownFolderText16(platform::shell::KnownFolder::LocalAppData);
    const std::u16string configuration = local + u"\\Talvo\\Brisel 12\\en_US\\Configuration\\";

    fs::create_directories(onC("Old/BR"));
    // The version expected below is the one stamped into this program. 12.1.0 is chosen because
    // the search among running programs refuses it, while the key store accepts it.
    fs::copy_file(QUILLMERE_TEST_HOST_12_1_0, onC("Old/BR/Brisel.exe"));
    installKey("Software\\Talvo\\Brisel\\12.0\\Installation", u"C:\\Old\\BR");
    {
        CDorvBrisel12 product;
        EXPECT_EQ(product.GetProductInfo(), nullptr);
        product.Initialize();
        std::u16string text;
        product.GetExecutableFolder(text);
        EXPECT_EQ(text, u"C:\\Old\\BR\\");
        product.GetAppPath(text);
        EXPECT_EQ(text, configuration);
        // No line of the test creates this folder, so its existence shows that the product made
        // it.
        EXPECT_TRUE(fs::is_directory(platform::shell::toNativePath(configuration))) << platform::shell::toNativePath(configuration);
        CDorvVersionNumber version;
        product.GetVersion(version);
        EXPECT_EQ(version.ToString(), u"12.1.0") << "the key store checks no range";
        CDorvStringMap tokens;
        product.GetTokens(u"", u"", tokens);
        EXPECT_EQ(tokens.at(u"brisel"), configuration);
    }

    // A running program is taken by its file name only, and only in the range.
    run(QUILLMERE_TEST_HOST_12_0_0, "Run/Mine/MyBrisel.exe");
    // The two programs differ from a match in one respect each: MyBrisel.exe has an accepted
    // version but a longer name, and this one has the right name but version 12.1.0. The folder
    // from the key therefore remains the answer.
    run(QUILLMERE_TEST_HOST_12_1_0, "Run/Above/Brisel.exe");
    {
        CDorvBrisel12 product;
        product.Initialize();
        std::u16string text;
        product.GetExecutableFolder(text);
        EXPECT_EQ(text, u"C:\\Old\\BR\\") << "neither program is the host";
    }

    // Without the key, a program in the range is found by its file name without case.
    stopPrograms();
    // Only the InstallPath value is removed. The key itself and the program in C:\Old\BR stay, so
    // the value alone must have led to that folder.
    auto key = platform::registry::Key::open(platform::registry::Hive::LocalMachine, "Software\\Talvo\\Brisel\\12.0\\Installation");
    ASSERT_TRUE(key.has_value());
    ASSERT_TRUE(key->remove("InstallPath"));
    // Same version as MyBrisel.exe above, which was passed over, so the name makes the difference
    // here.
    run(QUILLMERE_TEST_HOST_12_0_0, "Run/In/brisel.EXE");
    CDorvBrisel12 product;
    product.Initialize();
    std::u16string text;
    product.GetExecutableFolder(text);
    EXPECT_EQ(text, u"C:\\Run\\In\\");
    // With a target name the messaging library answers, and it knows no running host.
    EXPECT_FALSE(product.IsRunning());
    EXPECT_TRUE(product.CanRemoveFolder(u"C:\\x"));
}

// Version 11.5 takes the startup locale and then defaultlocale, and ignores the installed
// languages. Version 12 puts the installed languages before both. In the last row the startup
// locale is ja_JP and en_US,de_DE are installed: 11.5 answers ja_JP, 12 answers en_US,de_DE.
TEST_F(Brisel, LanguageCodes) {
    const struct {
        const char16_t* startup;
        const char16_t* defaultLocale;
        const char16_t* installed;
        const char16_t* code11;
        const char16_t* code12;
    } cases[] = {
        {u"ja_JP", u"pt_BR", u"", u"ja_JP", u"ja_JP"},
        {u"", u"pt_BR", u"", u"pt_BR", u"pt_BR"},
        {u"ja_JP", u"", u"en_US,de_DE", u"ja_JP", u"en_US,de_DE"},
    };
    for (const auto& c : cases) {
        ApplicationUILocale() = c.startup;
        CDorvStringMap values;
        // An empty table entry means the value is absent, so it is left out of the map instead of
        // being stored as an empty string.
        if (*c.defaultLocale != 0)
            values.SetAt(u"defaultlocale", c.defaultLocale);
        if (*c.installed != 0)
            values.SetAt(u"$installedlanguages", c.installed);
        CDorvBrisel11_5 older;
        CDorvBrisel12 product;
        // The products are not initialized; the values are merged in directly, so no application
        // list is needed.
        older.AddConfigurationValues(values);
        product.AddConfigurationValues(values);
        std::u16string code;
        older.GetLanguageCode(code);
        EXPECT_EQ(code, c.code11) << U8(c.startup);
        product.GetLanguageCode(code);
        EXPECT_EQ(code, c.code12) << U8(c.startup);
    }
}

// The product is never initialized here, so the answers come from the class itself and from what
// SetAppPath() stores.
TEST_F(Brisel, PathsTypesAndFolders) {
    CDorvBrisel12 product;
    const struct {
        const char16_t* in;
        const char16_t* out;
    } paths[] = {
        {u"C:\\U\\configuration\\helpbrm\\a\\HelpBRM.xml", u"C:\\U\\configuration\\WindowBRM\\a\\WindowBRM.xml"},
        {u"C:\\U\\HelpBRM\\a.xml", u"C:\\U\\HelpBRM\\a.xml"},
        {u"C:\\U\\Configuration\\HelpBRMs\\a.xml", u"C:\\U\\Configuration\\HelpBRMs\\a.xml"},
    };
    // A HelpBRM folder is renamed only directly below Configuration, and the file name changes
    // with it. Case is ignored when matching, and the folder "a" between them is kept. HelpBRM
    // elsewhere, or as the start of a longer name such as HelpBRMs, is left alone.
    for (const auto& p : paths) {
        std::u16string path = p.in;
        product.TranslatePath(path);
        EXPECT_EQ(path, p.out);
    }
    const struct {
        int32_t type;
        bool blocked;
        bool incompatible;
    } types[] = {{33, true, false}, {24, true, false}, {22, true, false}, {26, true, false},
                 {55, false, true}, {1, false, false}, {23, false, false}};
    // Blocked types form a list and not a range: 22, 24 and 26 are blocked while 23 passes. Being
    // incompatible is a separate verdict, which type 55 gets without being blocked.
    for (const auto& t : types) {
        CDorvExtension ext;
        ext.m_typeCode = t.type;
        ext.m_type = u"kind";
        // The marker text shows that a message is written only together with a positive verdict.
        std::u16string message = u"untouched";
        EXPECT_EQ(product.IsBlockedExtension(&ext, message), t.blocked) << t.type;
        if (t.blocked) {
            EXPECT_EQ(message, FormatResourceText(4168, {u"Brisel Nv6", u"kind"}));
        }
        // Reset, because a blocked type has just had its message written and the next check must
        // start from the marker again.
        message = u"untouched";
        EXPECT_EQ(product.IsIncompatibleExtension(&ext, message), t.incompatible) << t.type;
        EXPECT_EQ(message, t.incompatible ? FormatResourceText(4170, {u"Brisel Nv6"}) : u"untouched");
    }
    EXPECT_EQ(product.GetCreatorCode(), 0x42727332u);
    EXPECT_TRUE(product.RequiresRestart(nullptr, false));
    std::u16string text;
    product.BuildAppDataFolder(u"C:\\Root", text);
    EXPECT_EQ(text, u"C:\\Root\\Talvo\\Brisel 12\\");

    // Kind 3: the folder above the program folder; none without a program folder.
    EXPECT_FALSE(product.GetUserRootFolder(text, 3));
    // The text still held the application data folder from above, so a refused request also clears
    // its output.
    EXPECT_EQ(text, u"");
    // Kind 3 depends on this call: it is refused before, and afterwards gives C:\Prog\Brisel\,
    // with the configuration folder First Run below it.
    product.SetAppPath(u"C:\\Prog\\Brisel\\", u"");
    EXPECT_TRUE(product.GetUserRootFolder(text, 3));
    EXPECT_EQ(text, u"C:\\Prog\\Brisel\\");
    std::u16string folder;
    product.GetConfigurationFolder(folder, false, 3, false);
    EXPECT_EQ(folder, u"C:\\Prog\\Brisel\\First Run\\");
    // Kind 2 starts from the local application data folder, so the program folder set above plays
    // no part in it.
    product.GetLegacyConfigurationFolder(folder, false, 2, false);
    EXPECT_EQ(folder, platform::shell::knownFolderText16(platform::shell::KnownFolder::LocalAppData) +
                          u"\\Dorvantis\\Brisel\\Configuration\\");
}

// ---- the tool panel ----

// A product over the folders the test chooses.
class ScratchBrisel : public CDorvBrisel12 {
public:
    // Overwrites the folders chosen at construction. Both texts end in a backslash, and the user
    // text may hold several folders separated by tabs.
    void Folders(const std::u16string& user, const std::u16string& program) {
        m_userConfigFolder = user;
        m_programFolder = program;
    }
};

// The panel written as text: slots as their tool names, the stacked ones in brackets, "-" for
// a slot without a name, "|" for a separator.
std::string Panel(const std::u16string& file) {
    CDorvGenericXmlFile document;
    // Load() answers 0 on success. Failures come back as words, so that a comparison that does not
    // match prints its cause.
    if (document.Load(file.c_str()) != 0)
        return "unreadable";
    // The group is looked up by its own name, so the root element may be toolConfig or anything
    // else, such as the short "c" used in the edit cases.
    const CDorvXmlObject* panel = document.FindElement(u"group");
    if (panel == nullptr)
        return "no panel";
    std::string text;
    auto nameOf = [](const CDorvXmlObject* tool) {
        std::u16string name;
        tool->GetAttribute(u"name", name);
        return name.empty() ? std::string("-") : talvo::utf16_to_utf8(name);
    };
    for (const CDorvXmlObject* child : panel->Children()) {
        std::u16string element;
        child->GetName(element);
        // Comments and nodes without a name are no slots; counting them would add entries that the
        // panel does not have.
        if (element == u"comment" || element.empty())
            continue;
        if (!text.empty())
            text += ",";
        if (element == u"separator") {
            text += "|";
            // A separator has neither a name nor a stack. Going on to nameOf() would add "-" after
            // the bar.
            continue;
        }
        text += nameOf(child);
        std::string stack;
        // Reads one level of stacking. A tool A holding B and N gives "A(B,N)".
        for (const CDorvXmlObject* tool : child->Children())
            stack += (stack.empty() ? "" : ",") + nameOf(tool);
        if (!stack.empty())
            text += "(" + stack + ")";
    }
    return text;
}

// The default panel of the profile tests. Panel() writes it as "A(B),|,C", the starting point of
// their expected results.
const char* const kPanel =
    "<toolConfig>\r\n"
    "\t<group name=\"tools\">\r\n"
    "\t\t<tool name=\"A\">\r\n\t\t\t<tool name=\"B\"/>\r\n\t\t</tool>\r\n"
    "\t\t<separator/>\r\n"
    "\t\t<tool name=\"C\"/>\r\n"
    "\t</group>\r\n"
    "</toolConfig>\r\n";

// A machine with the profile "dev", a default tool panel below the program folder and an extension
// whose items are applied to the users' files. Tests add changes with item(), run them with
// process() and read the file back through Panel().
class BriselToolPanel : public extension_test::ExtensionMachine {
protected:
    void SetUp() override {
        ExtensionMachine::SetUp();
        host_line_test::UseScratchLocalAppData();
        // The operation state is a shared instance that would outlive a single test, so what an
        // earlier test left in it is dropped.
        CDorvOperationState::DestroyInstance();
        ApplicationUILocale().clear();
        writeFile(onC("app/Flag.useOld"), "");
        profile("S-1-5-21-1-1001", u"C:\\Users\\dev", "Users/dev");
        writeFile(onC("BR/Common/First Run/Tools/toolConfig.xml"), kPanel);
        hostObject.emplace();
        // Comes after the construction, since it replaces the folders the constructor may have
        // set.
        host().Folders(u"C:\\Users\\dev\\BR\\Configuration\\", u"C:\\BR\\");
        // Policy 1 limits changes to the current user; the test that needs the other profiles sets
        // 0.
        ext.m_installPolicy = 1;
    }
    void TearDown() override {
        ApplicationUILocale().clear();
        ExtensionMachine::TearDown();
    }
    // Registers a user in the profile list and creates the folder; `path` and `onDisk` must name
    // the same place, as C:\Users\dev and Users/dev do. ASSERT_TRUE needs a function returning
    // void, and on failure it leaves only this helper.
    void profile(const char* sid, const std::u16string& path, const std::string& onDisk) {
        auto key = platform::registry::Key::create(
            platform::registry::Hive::LocalMachine,
            std::string("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + sid);
        ASSERT_TRUE(key && key->setString("ProfileImagePath", path));
        fs::create_directories(onC(onDisk));
    }
    // For "dev" and "BR/ja_JP/Configuration" this gives
    // C:\Users\dev\BR\ja_JP\Configuration\Tools\toolConfig.xml. Slashes in `folder` are turned
    // into backslashes.
    static std::u16string userPath(const std::string& user, const std::string& folder = "BR/Configuration") {
        std::string text = "C:\\Users\\" + user + "\\" + folder + "\\Tools\\toolConfig.xml";
        std::replace(text.begin(), text.end(), '/', '\\');
        return talvo::utf8_to_utf16(text);
    }
    static fs::path userFile(const std::string& user, const std::string& folder = "BR/Configuration") {
        return platform::shell::toNativePath(userPath(user, folder));
    }
    // One item in a toolpanel container of the extension.
    void item(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes) {
        // The first call makes the container and later calls add to it, so the items are handled
        // in the order the test adds them.
        if (ext.m_configChanges.empty())
            ext.m_configChanges.push_back(new CDorvToolpanelConfigChanges);
        auto* element = new CDorvXmlObject(u"toolpanel-item-insert");
        for (const auto& [key, value] : attributes)
            element->SetAttribute(key, value);
        ext.m_configChanges.back()->AddChild(element);
    }
    // Modes 0 and 2 insert the items, 1 and 3 take them out again. `languages` is the
    // comma-separated list of installed languages.
    int32_t process(int32_t mode, const std::u16string& languages = u"en_US") {
        return host().ProcessConfigurationChanges(nullptr, &ui, &ext, languages, mode);
    }
    // Edits a copy of `panel` in a work folder of its own and answers the panel afterwards.
    std::string edit(const char* panel, const char16_t* name, const char16_t* position, const char16_t* depth,
                     bool removing) {
        writeFile(onC("edit/source/toolConfig.xml"), panel);
        // The work folder is emptied so that a case starts from its own panel and not from the
        // result of the case before.
        fs::remove_all(onC("edit/work"));
        if (!host().EditToolConfiguration(name, position, depth, removing, u"C:\\edit\\work",
                                        u"C:\\edit\\source\\toolConfig.xml"))
            return "failed";
        return Panel(u"C:\\edit\\work\\Tools\\toolConfig.xml");
    }

    // Made once the local application data lies in the test's folder: the construction makes
    // the user's root folder.
    std::optional<ScratchBrisel> hostObject;
    // Valid only after SetUp() has filled the optional.
    ScratchBrisel& host() { return *hostObject; }
    CDorvExtension ext;
    host_line_test::ScriptedUI ui;
};

// Position picks the slot and depth the place within it. In A(B), depth 0 is the visible tool, so
// N pushes A into the stack, and depth 1 is the first stacked place, giving A(N,B). Depths that
// are empty, too large, negative or written "00" put N at the end. Removing the visible tool moves
// the next one up, and a slot left without tools stays, nameless, so later positions do not shift.
TEST_F(BriselToolPanel, EditingASlot) {
    const char* oneSlot = "<c><group><tool name=\"A\"><tool name=\"B\"/></tool></group></c>";
    // The separator takes no number, so A is at position 0 and C at position 1.
    const char* three = "<c><group><tool name=\"A\"><tool name=\"B\"/></tool><separator/><tool name=\"C\"/></group></c>";
    const struct {
        const char* panel;
        const char16_t* name;
        const char16_t* position;
        const char16_t* depth;
        bool removing;
        const char* result;
    } cases[] = {
        // inserting: the depth picks the place in the stack; depth 0 makes the tool visible
        {oneSlot, u"N", u"0", u"0", false, "N(A,B)"},
        {oneSlot, u"N", u"0", u"", false, "A(B,N)"},
        {oneSlot, u"N", u"0", u"1", false, "A(N,B)"},
        {oneSlot, u"N", u"0", u"9", false, "A(B,N)"},
        {oneSlot, u"N", u"0", u"-2", false, "A(B,N)"},
        {oneSlot, u"N", u"0", u"00", false, "A(B,N)"},
        // positions: beyond the last slot, or unusable (read as 17), append a slot
        {oneSlot, u"N", u"1", u"", false, "A(B),N"},
        {oneSlot, u"N", u"abc", u"", false, "A(B),N"},
        {oneSlot, u"N", u"-1", u"", false, "A(B),N"},
        {oneSlot, u"N", u"18", u"", false, "A(B),N"},
        {oneSlot, u"N", u"00", u"", false, "A(B),N"},
        // separators are not counted
        {three, u"N", u"1", u"0", false, "A(B),|,N(C)"},
        // removing
        {oneSlot, u"A", u"0", u"", true, "B"},
        {oneSlot, u"B", u"0", u"", true, "A"},
        {three, u"C", u"1", u"", true, "A(B),|,-"},
        {oneSlot, u"X", u"0", u"", true, "A(B)"},
        {oneSlot, u"A", u"4", u"", true, "A(B),-"},
        // no name, no panel
        {oneSlot, u"", u"0", u"", false, "failed"},
        {"<c><tool name=\"A\"/></c>", u"N", u"0", u"", false, "failed"},
    };
    // The label repeats the input of the case, since the table rows carry no names of their own.
    for (const auto& c : cases)
        EXPECT_EQ(edit(c.panel, c.name, c.position, c.depth, c.removing), c.result)
            << c.panel << " " << U8(c.name) << " at " << U8(c.position) << "/" << U8(c.depth)
            << (c.removing ? " removing" : "");
}

// The user has no file yet, so the default is copied before the edit. At position 1 and depth 0, N
// takes the place of C and C goes into the stack. Mode 1 with the same item then removes N, and C
// becomes visible again.
TEST_F(BriselToolPanel, AUserWithoutAFileGetsTheDefaultFirst) {
    item({{u"name", u"N"}, {u"position", u"1"}, {u"depth", u"0"}});
    EXPECT_EQ(process(0), 0);
    EXPECT_EQ(Panel(userPath("dev")), "A(B),|,N(C)");
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(process(1), 0);
    EXPECT_EQ(Panel(userPath("dev")), "A(B),|,C");
}

TEST_F(BriselToolPanel, PolicyZeroReachesEveryProfile) {
    profile("S-1-5-21-1-1002", u"C:\\Users\\ann", "Users/ann");
    // This user's panel differs from the default, so Z(N) shows that the existing file was edited
    // and not replaced by a copy.
    writeFile(userFile("ann"), "<c><group><tool name=\"Z\"/></group></c>");
    // With policy 0 the configuration folder of "dev" is carried over to the other profiles: the
    // same BR\Configuration path is edited below C:\Users\ann.
    ext.m_installPolicy = 0;
    item({{u"name", u"N"}, {u"position", u"0"}});
    EXPECT_EQ(process(0), 0);
    EXPECT_EQ(Panel(userPath("dev")), "A(B,N),|,C");
    EXPECT_EQ(Panel(userPath("ann")), "Z(N)");

    // The item is present in both files by now, so removing it under policy 1 shows which profiles
    // that policy touches.
    ext.m_installPolicy = 1;
    EXPECT_EQ(process(3), 0);
    EXPECT_EQ(Panel(userPath("dev")), "A(B),|,C");
    EXPECT_EQ(Panel(userPath("ann")), "Z(N)") << "a per-user change stays with the user";
}

TEST_F(BriselToolPanel, ItemLanguages) {
    // Folders per language: the user folder holds one entry per installed language.
    host().Folders(u"C:\\Users\\dev\\BR\\ja_JP\\Configuration\\\tC:\\Users\\dev\\BR\\de_DE\\Configuration\\\t"
                 u"C:\\Users\\dev\\BR\\plain\\Configuration\\",
                 u"C:\\BR\\");
    // In a multilingual extension this item goes to folders whose path names ja_JP. A path that
    // names no installed language gets it only if ja_JP itself is installed.
    item({{u"name", u"J"}, {u"position", u"0"}, {u"XML:Lang", u"ja_JP"}});
    const std::string ja = "BR/ja_JP/Configuration", de = "BR/de_DE/Configuration", plain = "BR/plain/Configuration";

    ext.m_multilingual = true;
    EXPECT_EQ(process(0, u"ja_JP,de_DE"), 0);
    EXPECT_EQ(Panel(userPath("dev", ja)), "A(B,J),|,C");
    EXPECT_EQ(Panel(userPath("dev", de)), "A(B),|,C") << "another language's folder";
    EXPECT_EQ(Panel(userPath("dev", plain)), "A(B,J),|,C") << "no language in the path, ja_JP installed";
    // Also brings the changed panels back to the default, which the checks for an uninstalled
    // language rely on.
    EXPECT_EQ(process(1, u"ja_JP,de_DE"), 0);
    EXPECT_EQ(Panel(userPath("dev", ja)), "A(B),|,C");

    // ja_JP not installed: the folders name no installed language, and the item is skipped.
    EXPECT_EQ(process(0, u"de_DE"), 0);
    EXPECT_EQ(Panel(userPath("dev", plain)), "A(B),|,C");
    EXPECT_EQ(Panel(userPath("dev", ja)), "A(B),|,C");

    // A single-language extension changes every folder.
    ext.m_multilingual = false;
    // Neither the item's language nor the installed list counts now: J reaches all three folders
    // although only de_DE is installed.
    EXPECT_EQ(process(0, u"de_DE"), 0);
    for (const std::string& folder : {ja, de, plain})
        EXPECT_EQ(Panel(userPath("dev", folder)), "A(B,J),|,C") << folder;
}

// Items are applied one by one, and the first failure ends the run without undoing the earlier
// ones. N has no position and is therefore appended as a new slot; the nameless item fails, so L
// never appears.
TEST_F(BriselToolPanel, AFailureGivesMinusOneWithItsMessage) {
    item({{u"name", u"N"}});
    item({{u"position", u"0"}});  // no name: the edit fails
    item({{u"name", u"L"}});      // not reached
    EXPECT_EQ(process(2), -1);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].first, LoadResourceText(4078) + u" " + LoadResourceText(4146));
    EXPECT_EQ(ui.shown[0].second, 0);
    EXPECT_EQ(Panel(userPath("dev")), "A(B),|,C,N") << "what was done stays";

    // No default file to copy for a new user.
    fs::remove(onC("BR/Common/First Run/Tools/toolConfig.xml"));
    // Both files must be gone: with the user's own file in place no default would be copied, and
    // the run would not reach this error.
    fs::remove(userFile("dev"));
    // Emptied so that the count below covers the second run alone.
    ui.shown.clear();
    EXPECT_EQ(process(0), -1);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].first, LoadResourceText(4077) + u" " + LoadResourceText(4043));
}

}  // namespace
