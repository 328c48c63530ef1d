// The configuration merge of the web-page editor host line, in a scratch host: host files in
// the user and machine configuration folders, containers holding test items that change a
// plain XML document by id, and a scripted interface.
#include "kitharbor/Control/DorvKitharborUI.h"
#include "kitharbor/Products/DorvQuillmere.h"
#include "kitharbor/Products/tests/ScriptedUI.h"
#include "kitharbor/extension/DorvConfigChangeItems.h"
#include "kitharbor/extension/DorvConfigChanges.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvGenericXmlFile.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/kelmcore/StartupData.h"
#include "kitharbor/zrfc/tests/PlainUser.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace {

namespace fs = std::filesystem;
namespace cc = config_change;
using extension_test::U8;
using suite::test::readFile;
using suite::test::writeFile;
using host_line_test::ScriptedUI;

// Inserts its children by id into the document's "set" element and removes them again; then
// answers `answer` (a note or a failure), and runs `during` on the document first.
class SetItem : public CDorvConfigChange {
public:
    // The defaults make an item that succeeds and belongs to no particular language. The ids
    // become `entry` children, which `Apply` and `Revert` both walk.
    explicit SetItem(std::initializer_list<const char16_t*> ids, int32_t answer = 0, const char16_t* language = u"")
        : CDorvConfigChange(u"set-insert"), m_answer(answer) {
        for (const char16_t* id : ids) {
            auto* element = new CDorvXmlObject(u"entry");
            element->SetAttribute(u"id", id);
            AddChild(element);
        }
        SetLanguage(language);
    }
    CDorvXmlObject* Clone() const override { return new SetItem(*this); }
    int32_t Apply(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override {
        // Runs before the document is touched, so a test can interfere with the file before the
        // merge tries to save it.
        if (during)
            during(*document);
        CDorvXmlObject* set = document ? document->FindElement(u"set") : nullptr;
        if (set == nullptr)
            return cc::kNoToolbar;
        // Replaces an entry with the same id instead of adding another, which is why installing
        // twice still leaves one `a` and one `b`.
        for (const CDorvXmlObject* child : Children())
            cc::InsertOrReplaceById(*set, *child);
        // Returned after the entries are already in the document. An item that answers a failure
        // has thus changed the copy in memory, and it is up to the merge not to let that reach the
        // user's file.
        return m_answer;
    }
    int32_t Revert(CDorvConfigChanges*, CDorvXmlFile* document, int32_t) override {
        CDorvXmlObject* set = document ? document->FindElement(u"set") : nullptr;
        if (set == nullptr)
            return cc::kNoToolbar;
        // Goes by id alone and answers 0 whatever `m_answer` holds, so an item built to fail on
        // install can still be removed.
        for (const CDorvXmlObject* child : Children())
            cc::RemoveChildById(*set, u"entry", cc::IdOf(*child));
        return 0;
    }
    std::function<void(CDorvXmlFile&)> during;

private:
    int32_t m_answer;
};

// A product with the folders the test chooses.
class ScratchHost : public CDorvQuillmere12 {
public:
    // Sets the inherited folder fields directly. The two differ in form: the user folder stops
    // above `Configuration`, which the merge adds, while the machine folder already includes it
    // and ends in a backslash.
    void Folders(const std::u16string& user, const std::u16string& machine) {
        m_userFolder = user;
        m_machineConfigFolder = machine;
    }
};

// The files are compared byte for byte, so the tabs and CRLF line ends must be those the XML
// writer produces.
const std::string kHostFile = "<set>\r\n\t<entry id=\"host\" />\r\n</set>\r\n";

// Builds the text expected after a merge, with the ids in file order. `WithEntries({"host"})`
// gives exactly `kHostFile`.
std::string WithEntries(std::initializer_list<const char*> ids) {
    std::string text = "<set>\r\n";
    for (const char* id : ids)
        text += std::string("\t<entry id=\"") + id + "\" />\r\n";
    return text + "</set>\r\n";
}

// Gives a test one scratch host with a machine file and one user profile. `container` fills the
// extension, `merge` runs the host's configuration merge, `steps` collects what can be undone and
// `ui` records the messages shown; the tests then read the files on the scratch disk.
class QuillmereMerge : public extension_test::ExtensionMachine {
protected:
    void SetUp() override {
        ExtensionMachine::SetUp();
        // This list outlives a single test. Left filled, it would make the merge take a file for
        // already backed up and write no `.xbk`.
        BackedUpConfigFiles().clear();
        CDorvOperationState::DestroyInstance();
        writeFile(onC("app/Flag.useOld"), "");
        profile("S-1-5-21-1-1001", u"C:\\Users\\dev", "Users/dev");
        writeFile(onC("QM/Configuration/DocumentTypes/ZRDocumentTypes.xml"), kHostFile);
        host.Folders(u"C:\\Users\\dev\\QM", u"C:\\QM\\Configuration\\");
        // Policy 1 keeps the merge to the current user; a test that wants all profiles sets 0.
        ext.m_installPolicy = 1;
    }
    void TearDown() override {
        // The merge appends steps as plain pointers and the fixture frees them here, after the
        // test has had the chance to undo them.
        for (CDorvExtensionInstallStep* step : steps)
            delete step;
        BackedUpConfigFiles().clear();
        ExtensionMachine::TearDown();
    }
    // Registers a user the way Windows lists profiles, by a `ProfileList` key with the profile's
    // path, and creates the folders on the scratch disk. `path` is the Windows form and `onDisk`
    // the same place relative to drive C.
    void profile(const char* sid, const std::u16string& path, const std::string& onDisk) {
        auto key = platform::registry::Key::create(
            platform::registry::Hive::LocalMachine,
            std::string("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") + sid);
        ASSERT_TRUE(key && key->setString("ProfileImagePath", path));
        fs::create_directories(onC(onDisk));
        // The host's folder of the user's own settings, which a user who is no administrator
        // must be able to write for the merge to go on.
        fs::create_directories(platform::shell::toNativePath(path + u"\\QM"));
    }
    // Hands the items over to a new container, and the container to `owner`, or to the fixture's
    // extension when none is given. Items keep the order in which they are listed.
    CDorvDocumentTypeConfigChanges* container(std::initializer_list<CDorvConfigChange*> items,
                                              CDorvExtension* owner = nullptr) {
        auto* changes = new CDorvDocumentTypeConfigChanges;
        for (CDorvConfigChange* item : items)
            changes->AddChild(item);
        (owner ? owner : &ext)->m_configChanges.push_back(changes);
        return changes;
    }
    // Mode 0 installs and mode 1 removes. Steps and messages of several calls in one test pile up
    // in the same `steps` and `ui`.
    int32_t merge(int32_t mode, CDorvExtension* owner = nullptr, const std::u16string& languages = u"en_US") {
        return host.ProcessConfigurationChanges(&steps, &ui, owner ? owner : &ext, languages, mode);
    }
    // A file below a user's profile (the current user's profile is the home folder).
    static fs::path inProfile(const std::string& user, const std::string& rest) {
        // Callers write the rest of the path with forward slashes; it is turned into a full
        // Windows path first because that is the form mapped to the disk.
        std::string text = "C:\\Users\\" + user + "\\" + rest;
        std::replace(text.begin(), text.end(), '/', '\\');
        return platform::shell::toNativePath(text);
    }
    static std::string userFile(const std::string& user = "dev") {
        return readFile(inProfile(user, "QM/Configuration/DocumentTypes/ZRDocumentTypes.xml"));
    }
    static bool userFileExists(const std::string& user = "dev") {
        return fs::exists(inProfile(user, "QM/Configuration/DocumentTypes/ZRDocumentTypes.xml"));
    }
    // Takes a predicate so that a test can count steps of one class by `dynamic_cast`.
    size_t count(const std::function<bool(CDorvExtensionInstallStep*)>& is) const {
        return size_t(std::count_if(steps.begin(), steps.end(), is));
    }

    ScratchHost host;
    CDorvExtension ext;
    CDorvInstallStepList steps;
    ScriptedUI ui;
};

TEST_F(QuillmereMerge, EmptyContainersLeaveTheHostAlone) {
    // A container without items must not even cause the machine file to be copied, so no user file
    // and no undo step may appear.
    container({});
    EXPECT_EQ(merge(0), 0);
    EXPECT_FALSE(userFileExists());
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(QuillmereMerge, InstallCopiesTheMachineFileFirstAndRemoveCreatesNone) {
    container({new SetItem({u"a", u"b"})});
    EXPECT_EQ(merge(1), 0) << "remove from a user folder without the file";
    EXPECT_FALSE(userFileExists());

    EXPECT_EQ(merge(0), 0);
    // The `host` entry shows that the user file began as a copy of the machine's; the new entries
    // follow it in the order of the item's ids.
    EXPECT_EQ(userFile(), WithEntries({"host", "a", "b"}));
    EXPECT_EQ(readFile(onC("QM/Configuration/DocumentTypes/ZRDocumentTypes.xml")), kHostFile)
        << "the machine file stays";
    EXPECT_TRUE(ui.shown.empty());

    EXPECT_EQ(merge(0), 0) << "installing twice";
    EXPECT_EQ(userFile(), WithEntries({"host", "a", "b"}));
    EXPECT_EQ(merge(1), 0);
    EXPECT_EQ(userFile(), WithEntries({"host"}));
    EXPECT_TRUE(fs::exists(inProfile("dev", "QM/Configuration/DocumentTypes/ZRDocumentTypes.xbk")));
}

TEST_F(QuillmereMerge, OneBackupPerFilePerRun) {
    // The user already has the file, so there is a previous state for the backup to keep.
    writeFile(inProfile("dev", "QM/Configuration/DocumentTypes/ZRDocumentTypes.xml"), kHostFile);
    container({new SetItem({u"a"})});
    CDorvExtension second;
    second.m_installPolicy = 1;
    container({new SetItem({u"b"})}, &second);
    EXPECT_EQ(merge(0), 0);
    // Runs without clearing the list of backed-up files, as for two extensions handled in one run.
    // A second backup here would overwrite the first with a file that already holds `a`.
    EXPECT_EQ(merge(0, &second), 0);
    EXPECT_EQ(count([](auto* s) { return dynamic_cast<CInstallBackupFile*>(s) != nullptr; }), 1u);
    EXPECT_EQ(readFile(inProfile("dev", "QM/Configuration/DocumentTypes/ZRDocumentTypes.xbk")), kHostFile)
        << "the first extension's backup holds the file before either";
    EXPECT_EQ(userFile(), WithEntries({"host", "a", "b"}));
}

TEST_F(QuillmereMerge, LanguageFiltering) {
    ext.m_multilingual = true;
    // A language folder at the end of the user folder decides: the German item goes into `de_DE`
    // but not into `fr_FR`, though both languages are installed. Without such a folder the
    // installed list decides, so `en_US,de_DE` applies it and `en_US` alone doesn't.
    const struct {
        const char16_t* userFolder;
        const char16_t* installed;
        bool applied;
    } cases[] = {
        {u"C:\\Users\\dev\\QM\\de_DE", u"fr_FR,de_DE", true},
        {u"C:\\Users\\dev\\QM\\fr_FR", u"fr_FR,de_DE", false},
        {u"C:\\Users\\dev\\QM", u"en_US,de_DE", true},
        {u"C:\\Users\\dev\\QM", u"en_US", false},
    };
    // Built once for all cases. The item is skipped in the second case and applied again in the
    // third, so filtering must not take it out of the extension.
    container({new SetItem({u"german"}, 0, u"de_DE"), new SetItem({u"all"})});
    for (const auto& c : cases) {
        // Without a fresh folder the entries of the case before would still be in the user file;
        // the list of backups is cleared below for the same reason.
        fs::remove_all(inProfile("dev", "QM"));
        fs::create_directories(platform::shell::toNativePath(c.userFolder));
        host.Folders(c.userFolder, u"C:\\QM\\Configuration\\");
        BackedUpConfigFiles().clear();
        ASSERT_EQ(merge(0, nullptr, c.installed), 0);
        // Cuts off the profile part, which `inProfile` puts back: `C:\Users\dev\QM\de_DE` becomes
        // `QM\de_DE`.
        const std::string folder = U8(c.userFolder).substr(std::string("C:\\Users\\dev\\").size());
        EXPECT_EQ(readFile(inProfile("dev", folder + "/Configuration/DocumentTypes/ZRDocumentTypes.xml")),
                  c.applied ? WithEntries({"host", "german", "all"}) : WithEntries({"host", "all"}))
            << U8(c.userFolder) << " " << U8(c.installed);
    }
}

TEST_F(QuillmereMerge, NotesAndTheirMessage) {
    container({new SetItem({u"a"}, cc::kIntoCommonCategory)});
    // A note is not a failure: the merge answers 0 and the change is saved, but the user is told
    // once.
    EXPECT_EQ(merge(0), 0);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].first, LoadResourceText(4144) + u" " + LoadResourceText(4076));
    EXPECT_EQ(ui.shown[0].second, 0);
    EXPECT_EQ(userFile(), WithEntries({"host", "a"}));
}

TEST_F(QuillmereMerge, ACancelledRetryFailsWithTwelve) {
    auto* item = new SetItem({u"a"});
    std::string lockedPath;
    // Captures `lockedPath` by reference, which works because the merge runs before this test's
    // scope ends.
    item->during = [&](CDorvXmlFile& document) {
        // The temporary copy becomes read-only: the plain user who runs the merge cannot write it.
        lockedPath = platform::shell::toNativePath(static_cast<CDorvGenericXmlFile&>(document).GetPath()).string();
        ::chmod(lockedPath.c_str(), 0444);
    };
    container({item});
    // Root may write a file whatever its mode bits say, so under root the save would succeed and
    // the retry prompt would not come.
    zrfc_test::RunAsPlainUser([&] {
        EXPECT_EQ(merge(0), -1);
        // An empty path would mean that the item did not run and that the failure came from
        // somewhere else.
        EXPECT_FALSE(lockedPath.empty()) << "the item ran on the temporary copy";
        ASSERT_EQ(ui.shown.size(), 2u);
        EXPECT_EQ(ui.shown[0].second, 5) << "retry and cancel";
        EXPECT_EQ(ui.shown[1].first, LoadResourceText(4078) + u" " + LoadResourceText(4043));
        // The item worked on a temporary copy, so a failed save leaves the user without a
        // half-written file.
        EXPECT_FALSE(userFileExists());
    });
}

TEST_F(QuillmereMerge, PolicyZeroReachesEveryProfile) {
    profile("S-1-5-21-1-1002", u"C:\\Users\\ann", "Users/ann");
    // With policy 0 one merge goes through the registered profiles, so ann gets her file although
    // dev is the one installing.
    ext.m_installPolicy = 0;
    container({new SetItem({u"a"})});
    EXPECT_EQ(merge(0), 0);
    EXPECT_EQ(userFile("dev"), WithEntries({"host", "a"}));
    EXPECT_EQ(userFile("ann"), WithEntries({"host", "a"}));

    // Switched back before the removal, so that just dev's copy loses the entry and ann's shows
    // how far the removal reached.
    ext.m_installPolicy = 1;
    EXPECT_EQ(merge(1), 0);
    EXPECT_EQ(userFile("dev"), WithEntries({"host"}));
    EXPECT_EQ(userFile("ann"), WithEntries({"host", "a"})) << "a per-user removal stays with the user";
}

TEST_F(QuillmereMerge, AFailingContainerIsUndoneStepByStep) {
    writeFile(inProfile("dev", "QM/Configuration/DocumentTypes/ZRDocumentTypes.xml"), kHostFile);
    // Present in the machine folder only, unlike the document types file, so a user copy of it
    // could come from nothing but this merge.
    writeFile(onC("QM/Configuration/TagLibraries/TagLibraries.vtm"), kHostFile);
    container({new SetItem({u"a"})});
    auto* tags = new CDorvTagLibraryConfigChanges;
    tags->AddChild(new SetItem({u"t"}));
    // Fails after `t` was inserted without trouble, so the test also shows that the successful
    // item of a failing container is not kept.
    tags->AddChild(new SetItem({u"bad"}, cc::kNoTagLibrary));
    ext.m_configChanges.push_back(tags);
    // Stands behind the failing container to show that the merge stops there instead of going on
    // to the next one.
    auto* never = new CDorvInsertbarConfigChanges;
    never->AddChild(new SetItem({u"never"}));
    ext.m_configChanges.push_back(never);

    EXPECT_EQ(merge(0), -1);
    EXPECT_EQ(userFile(), WithEntries({"host", "a"})) << "the first container went through";
    // Not even the plain copy of the machine file may be left in the user folder.
    EXPECT_FALSE(fs::exists(inProfile("dev", "QM/Configuration/TagLibraries/TagLibraries.vtm")));
    EXPECT_FALSE(fs::exists(inProfile("dev", "QM/Configuration/Objects/insertbar.xml"))) << "no later container";
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].first, LoadResourceText(4133) + u" " + LoadResourceText(4043));

    // The installer core's rollback: the steps undone last to first.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        EXPECT_EQ((*it)->Undo(), 0);
    // The entry from the first container, still there after the failed merge, is gone once its
    // steps are undone.
    EXPECT_EQ(userFile(), kHostFile);
    EXPECT_EQ(readFile(onC("QM/Configuration/TagLibraries/TagLibraries.vtm")), kHostFile);
    EXPECT_EQ(readFile(onC("QM/Configuration/DocumentTypes/ZRDocumentTypes.xml")), kHostFile);
}

TEST_F(QuillmereMerge, MessagesOfTheCodes) {
    const struct {
        int32_t code;
        std::u16string text;
    } cases[] = {
        {3, LoadResourceText(4065) + u" " + LoadResourceText(4066)},
        {8, LoadResourceText(4144)},
        {16, FormatResourceText(4081, {u"attrubute-insert", u"name"})},
        {25, FormatResourceText(4081, {u"extension-insert", u"description"})},
        {33, LoadResourceText(4139)},
        {99, LoadResourceText(4077)},
    };
    for (const auto& c : cases) {
        // Starts with some text to show that a message is appended on a new line and that what was
        // there stays.
        std::u16string message = u"x";
        CDorvQuillmere::AddMergeMessage(c.code, message);
        EXPECT_EQ(message, u"x\n" + c.text) << c.code;
        // The text is already part of the message, so the second call must leave it alone; several
        // items with the same code thus give one line.
        CDorvQuillmere::AddMergeMessage(c.code, message);
        EXPECT_EQ(message, u"x\n" + c.text) << "a text is added once";
    }
    // Starting empty, the result has no leading line break, unlike the "x" cases above.
    std::u16string help;
    CDorvQuillmere::AddHelpMergeMessage(5, help);
    EXPECT_EQ(help, LoadResourceText(4134));
}

// One extension carrying every item kind, installed into a scratch
// host and removed again: the host files change as the items say and end as they began.
TEST_F(QuillmereMerge, AnExtensionWithEveryKindInstallsAndIsRemoved) {
    // The UTF-8 byte order mark. The XML files begin with it and the three text files don't, and
    // the merge has to keep both as they are.
    const std::string mark = "\xEF\xBB\xBF";
    // Paths below the `Configuration` folder with their contents. The same table writes the
    // machine files and is compared at the end, so the removal must restore even the blank lines
    // and line ends.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Menus/Menus.xml", mark + "\r\n<menubar id=\"bar\">\r\n\t<menu id=\"QMMenu_File\" name=\"_File\">\r\n"
                                   "\t\t<menuitem id=\"new\" name=\"_New\" />\r\n\t</menu>\r\n</menubar>\r\n"
                                   "\r\n<shortcutlist id=\"main\">\r\n\t<shortcut key=\"F1\" id=\"h\" />\r\n</shortcutlist>\r\n"},
        {"DocumentTypes/ZRDocumentTypes.xml", mark + "<documenttypes>\r\n\t<documenttype id=\"html\" />\r\n</documenttypes>\r\n"},
        {"TagLibraries/TagLibraries.vtm", mark + "<taglibraries>\r\n\t<taglibrary id=\"html\" />\r\n</taglibraries>\r\n"},
        {"Objects/insertbar.xml",
         mark + "<insertbar>\r\n\t<category id=\"common\">\r\n\t\t<button id=\"img\" />\r\n\t</category>\r\n</insertbar>\r\n"},
        {"Toolbars/toolbars.xml",
         mark + "<toolbarset>\r\n\t<toolbar id=\"doc\">\r\n\t\t<button id=\"t_a\" />\r\n\t</toolbar>\r\n</toolbarset>\r\n"},
        {"Extensions.txt", "HTM,HTML:HTML Documents\r\nTXT:Text Files\r\n"},
        {"FTPExtensionMap.txt", "HTM\tASCII\r\nZIP\tBINARY\r\n"},
        {"SourceFormat.txt", "<?elements>\r\n<table indent>\r\n<?attributes>\r\n<?end>\r\n"},
    };
    for (const auto& [name, text] : files)
        writeFile(onC("QM/Configuration/" + name), text);
    ASSERT_EQ(read(ext, kti(R"kti(<configuration-changes>
<shortcut-insert list_Id="main"><shortcut key="F9" command="run()" id="ext_run" /></shortcut-insert>
<menu-insert appendTo="QMMenu_File"><menuitem name="Run" id="ext_item" command="run()" /></menu-insert>
</configuration-changes>
<documenttype-changes><documenttype-insert><documenttype id="ext_doc" /></documenttype-insert></documenttype-changes>
<taglibrary-changes><taglibrary-insert><taglibrary id="ext_tags" /></taglibrary-insert></taglibrary-changes>
<insertbar-changes><insertbar-item-insert appendTo="common"><button id="ext_btn" /></insertbar-item-insert></insertbar-changes>
<toolbar-changes><toolbar-item-insert insertAfter="t_a"><button id="ext_tb" /></toolbar-item-insert></toolbar-changes>
<extensions-changes><extension-insert extension="XYZ" description="XYZ Files" /></extensions-changes>
<ftp-extension-map-changes><ftp-extension-insert extension="PHP" type="ascii" /></ftp-extension-map-changes>
<source-format-changes><element-insert name="tr" indent="true" /></source-format-changes>)kti")),
              0);
    // The shortcut and the menu item share one `configuration-changes` container, so nine items
    // make eight containers.
    ASSERT_EQ(ext.m_configChanges.size(), 8u);
    ext.m_installPolicy = 1;

    EXPECT_EQ(merge(0), 0);
    EXPECT_TRUE(ui.shown.empty());
    auto user = [](const std::string& name) { return readFile(inProfile("dev", "QM/Configuration/" + name)); };
    // One file takes both items, each at the end of its parent. The menu item is written with `id`
    // before `name`, though the extension gives `name` first, while the shortcut's attributes stay
    // in the order given.
    EXPECT_EQ(user("Menus/Menus.xml"), mark + "\r\n<menubar id=\"bar\">\r\n\t<menu id=\"QMMenu_File\" name=\"_File\">\r\n"
                                              "\t\t<menuitem id=\"new\" name=\"_New\" />\r\n"
                                              "\t\t<menuitem id=\"ext_item\" name=\"Run\" command=\"run()\" />\r\n\t</menu>\r\n</menubar>\r\n"
                                              "\r\n<shortcutlist id=\"main\">\r\n\t<shortcut key=\"F1\" id=\"h\" />\r\n"
                                              "\t<shortcut key=\"F9\" command=\"run()\" id=\"ext_run\" />\r\n</shortcutlist>\r\n");
    EXPECT_EQ(user("DocumentTypes/ZRDocumentTypes.xml"),
              mark + "<documenttypes>\r\n\t<documenttype id=\"html\" />\r\n\t<documenttype id=\"ext_doc\" />\r\n</documenttypes>\r\n");
    EXPECT_EQ(user("TagLibraries/TagLibraries.vtm"),
              mark + "<taglibraries>\r\n\t<taglibrary id=\"html\" />\r\n\t<taglibrary id=\"ext_tags\" />\r\n</taglibraries>\r\n");
    EXPECT_EQ(user("Objects/insertbar.xml"), mark + "<insertbar>\r\n\t<category id=\"common\">\r\n\t\t<button id=\"img\" />\r\n"
                                                    "\t\t<button id=\"ext_btn\" />\r\n\t</category>\r\n</insertbar>\r\n");
    EXPECT_EQ(user("Toolbars/toolbars.xml"), mark + "<toolbarset>\r\n\t<toolbar id=\"doc\">\r\n\t\t<button id=\"t_a\" />\r\n"
                                                    "\t\t<button id=\"ext_tb\" />\r\n\t</toolbar>\r\n</toolbarset>\r\n");
    EXPECT_EQ(user("Extensions.txt"), "HTM,HTML:HTML Documents\r\nTXT:Text Files\r\nXYZ:XYZ Files\r\n");
    // Unlike the line added at the end of `Extensions.txt`, PHP goes between HTM and ZIP, and its
    // type "ascii" is written in capitals.
    EXPECT_EQ(user("FTPExtensionMap.txt"), "HTM\tASCII\r\nPHP\tASCII\r\nZIP\tBINARY\r\n");
    // The new line belongs to the elements section, so it must come before `<?attributes>`;
    // `indent="true"` turns into the bare word `indent`.
    EXPECT_EQ(user("SourceFormat.txt"), "<?elements>\r\n<table indent>\r\n<tr indent>\r\n<?attributes>\r\n<?end>\r\n");

    // Takes the entries out of the user's files but leaves the files themselves, which must then
    // equal the machine's byte for byte.
    EXPECT_EQ(merge(1), 0);
    for (const auto& [name, text] : files)
        EXPECT_EQ(user(name), text) << name;
    for (const auto& [name, text] : files)
        EXPECT_EQ(readFile(onC("QM/Configuration/" + name)), text) << "the machine file stays: " << name;
}

}  // namespace
