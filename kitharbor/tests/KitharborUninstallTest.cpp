// Taking an installed extension out of a host with a scripted UI in a scratch root with real
// database files: every extension here is first installed through InstallExtension, then
// removed; the files, the folders left, the store and flag copies and the rows are read back.
#include "kitharbor/tests/KitharborInstallFixture.h"

#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/Products/DorvQuillmere.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/DorvResourceText.h"

namespace {

using namespace install_test;
using suite::test::readFile;
using suite::test::writeFile;

// The manager with its own removal.
class UninstallingManager : public kitharbor_test::Manager {
public:
    int32_t UninstallExtension(CDorvProduct* product, CDorvExtension* extension, bool reloadHost, bool inBatch,
                               bool finishSteps, bool remove, bool removeStoreFiles, int32_t* restartNeeded,
                               bool showProgress, int32_t waitSeconds, bool notifyHost, bool isSubSession,
                               int32_t callerMode, bool isInstallStep, bool* proceed) override {
        return CDorvKitharbor::UninstallExtension(product, extension, reloadHost, inBatch, finishSteps, remove,
                                                  removeStoreFiles, restartNeeded, showProgress, waitSeconds,
                                                  notifyHost, isSubSession, callerMode, isInstallStep, proceed);
    }
    int32_t DisableExtension(CDorvProduct* product, CDorvExtension* extension, bool showProgress, int32_t timeout,
                             bool notifyHost, bool isSubSession, bool isInstallStep, int32_t callerMode,
                             bool* proceed) override {
        return CDorvKitharbor::DisableExtension(product, extension, showProgress, timeout, notifyHost, isSubSession,
                                                isInstallStep, callerMode, proceed);
    }
    int32_t EnableExtension(CDorvProduct* product, CDorvExtension* extension, int32_t timeout, bool isSubSession,
                            bool isInstallStep, int32_t callerMode, bool* succeeded) override {
        return CDorvKitharbor::EnableExtension(product, extension, timeout, isSubSession, isInstallStep, callerMode,
                                               succeeded);
    }
};

class Removing : public Installing {
protected:
    void SetUp() override {
        Installing::SetUp();
        manager = std::make_unique<UninstallingManager>();
        manager->SetUI(&ui);
        manager->SetWaitFunction([](int32_t) {});
        quill = newHost(u"Quill", u"12.0", u"q");
        quill->folder = u"C:\\Program Files\\Quill\\Ext";
        g_exitCode = 0;
    }

    // Installs a package made of the installation file and the named files.
    CDorvExtension* installPackage(const std::string& name, const std::string& ktiText,
                                   const std::vector<std::pair<std::string, std::string>>& entries,
                                   CDorvProduct* product = nullptr) {
        std::vector<pkg_test::RawEntry> all = {{name + ".kti", ktiText}};
        for (const auto& [entryName, data] : entries)
            all.push_back({entryName, data});
        // Packed a while ago, as a package is: its files unpack with that time, older than the
        // package file (without times they would take the moment they are unpacked, which a
        // busy machine can put into a later second than the package's, and a disable would
        // then take them for files changed since the package was stored).
        for (pkg_test::RawEntry& entry : all) {
            entry.dosDate = (2020 - 1980) << 9 | 1 << 5 | 1;  // 1 January 2020
            entry.dosTime = 12 << 11;                         // 12:00:00
        }
        writeFile(onC("pkg/" + name + ".ktz"), pkg_test::buildZip(all));
        Call call;
        call.product = product;
        return install(u"C:\\pkg\\" + std::u16string(name.begin(), name.end()) + u".ktz", call);
    }

    // The remove command's arguments.
    int32_t removeFrom(CDorvProduct* product, CDorvExtension* extension, bool* proceed = nullptr) {
        int32_t restart = -1;
        return manager->UninstallExtension(product, extension, true, false, true, true, true, &restart, true, 30,
                                           true, false, 0, true, proceed);
    }
    std::string rows(const std::string& name) const {
        return machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = '" + name + "'");
    }
};

TEST_F(Removing, RemovalTakesFilesEmptiedFoldersStoreCopiesAndRows) {
    writeFile(onC("Program Files/Quill/keep.txt"), "the host's own");
    CDorvExtension* e = installPackage("e", kti("E", file("e.js", "$q\\deep\\er") + file("e.txt", "$q")),
                                       {{"e.js", "script"}, {"e.txt", "text"}});
    ASSERT_NE(e, nullptr) << shownTexts();
    ASSERT_EQ(rows("E"), "1");
    const std::string id = machine("SELECT ExtID FROM Tb_ExtBasicInfo WHERE ExtName = 'E'");

    EXPECT_EQ(removeFrom(quill, e), 0) << shownTexts();
    EXPECT_EQ(g_exitCode.load(), 0);
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/deep"))) << "emptied folders go";
    // The folder the host names for its extensions ($q) is the host's own: emptied, it stays.
    EXPECT_TRUE(fs::is_directory(onC("Program Files/Quill/Ext")) && fs::is_empty(onC("Program Files/Quill/Ext"))) << "the product's folder was emptied";
    EXPECT_EQ(readFile(onC("Program Files/Quill/keep.txt")), "the host's own") << "above the product: kept";
    for (const char* stored : {"store/Quill/machine/e.ktz", "store/Quill/machine/e.kti",
                               "store/Quill/machine/e.kti_fyr", "flag/Quill/machine/e.kti"})
        EXPECT_FALSE(fs::exists(onC(stored))) << stored;
    EXPECT_EQ(rows("E"), "0");
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtFileInfo WHERE ExtID = " + id), "0");
    EXPECT_EQ(manager->GetExtensionList(quill)->size(), 0u);
    EXPECT_TRUE(manager->GetInstallSteps().empty());
    EXPECT_TRUE(files(temp()).empty()) << "no backup left behind";
}

// A file of the extension deleted by hand before the removal is passed over: the removal looks
// at each file once, when the journal announces it, and what is not there is nothing to remove.
TEST_F(Removing, AFileAlreadyGoneIsPassedOverAndTheRestGo) {
    CDorvExtension* e = installPackage(
        "e", kti("E", file("e.js", "$q\\deep") + file("e.txt", "$q") + file("f.txt", "$q\\deep")),
        {{"e.js", "script"}, {"e.txt", "text"}, {"f.txt", "more"}});
    ASSERT_NE(e, nullptr) << shownTexts();
    ASSERT_TRUE(fs::remove(onC("Program Files/Quill/Ext/deep/e.js")));

    EXPECT_EQ(removeFrom(quill, e), 0) << shownTexts();
    EXPECT_EQ(g_exitCode.load(), 0);
    EXPECT_TRUE(fs::is_directory(onC("Program Files/Quill/Ext")) && fs::is_empty(onC("Program Files/Quill/Ext"))) << "every file gone, the emptied folders too, the host's own stays";
    EXPECT_EQ(rows("E"), "0");
    EXPECT_TRUE(manager->GetInstallSteps().empty());
}

// A host that rewrites its extensions as the web-page editor's later versions do.
class WebPageEditorHost : public HostProduct {
public:
    using HostProduct::HostProduct;
    void UpdateLegacyConfiguration(CDorvExtension* extension) override {
        CDorvQuillmere6::UpdateLegacyExtension(extension, false);
    }
};

// The removal hands the extension to its product's destination hook as the installation did,
// so the files are looked for where the installation put them.
TEST_F(Removing, TheProductsDestinationHookSeesTheRemovedExtension) {
    auto* host = new RelayoutHost(u"Re", u"1.0", u"Fam");
    host->table[u"r"] = u"C:\\Program Files\\Re";
    host->SetStoreFolders(u"C:\\store\\Re\\machine\\", u"C:\\store\\Re\\user\\");
    host->SetFlagFolders(u"C:\\flag\\Re\\machine\\", u"C:\\flag\\Re\\user\\");
    host->SetProductId(addProduct(u"Re"));
    manager->AddProduct(host);
    CDorvExtension* e = installPackage("re", kti("Re", file("re.js", "$r\\old") + file("st.js", "$r\\stays"), "1.0.0",
                                                 "<product name=\"Re\" version=\"1\" primary=\"true\" />"),
                                       {{"re.js", "moved"}, {"st.js", "stays"}}, host);
    ASSERT_NE(e, nullptr) << shownTexts();
    ASSERT_EQ(readFile(onC("Program Files/Re/new/re.js")), "moved");
    ASSERT_EQ(host->handed, 1);

    EXPECT_EQ(removeFrom(host, e), 0) << shownTexts();
    EXPECT_EQ(host->handed, 2) << "the removal called the hook";
    EXPECT_FALSE(fs::exists(onC("Program Files/Re/new/re.js")));
    EXPECT_FALSE(fs::exists(onC("Program Files/Re/stays/st.js")));
    EXPECT_FALSE(fs::exists(onC("Program Files/Re/old")));
    EXPECT_EQ(rows("Re"), "0");
    EXPECT_TRUE(manager->GetInstallSteps().empty());
}

// The web-page editor's rewrite doubles a Pelmark extension's "asp" entries into the two
// script-language folders; the stored model holds the copies, and the removal's second rewrite
// adds none: every copy goes once and the removal succeeds.
TEST_F(Removing, AWebPageEditorLineExtensionRemovesCleanly) {
    newHost(u"Pelmark", u"1.0", u"pm");
    auto* host = new WebPageEditorHost(u"Wpe", u"12.0", u"Fam");
    host->table[u"w"] = u"C:\\Program Files\\Wpe";
    host->SetStoreFolders(u"C:\\store\\Wpe\\machine\\", u"C:\\store\\Wpe\\user\\");
    host->SetFlagFolders(u"C:\\flag\\Wpe\\machine\\", u"C:\\flag\\Wpe\\user\\");
    host->SetProductId(addProduct(u"Wpe"));
    manager->AddProduct(host);
    CDorvExtension* e = installPackage(
        "sb",
        kti("Sb", file("x.htm", "$w\\Configuration\\ServerBehaviors\\ASP"), "1.0.0",
            "<product name=\"Wpe\" version=\"12\" primary=\"true\" />"
            "<product name=\"Pelmark\" version=\"1\" required=\"true\" />"),
        {{"x.htm", "page"}}, host);
    ASSERT_NE(e, nullptr) << shownTexts();
    const std::string behaviors = "Program Files/Wpe/Configuration/ServerBehaviors/";
    for (const char* folder : {"ASP", "ASP_Vbs", "ASP_Js"})
        ASSERT_EQ(readFile(onC(behaviors + folder + "/x.htm")), "page") << folder;
    ASSERT_EQ(e->m_files.GetChildCount(), 3u);

    EXPECT_EQ(removeFrom(host, e), 0) << shownTexts();
    EXPECT_EQ(g_exitCode.load(), 0);
    EXPECT_EQ(e->m_files.GetChildCount(), 3u) << "no entry added twice";
    for (const char* folder : {"ASP", "ASP_Vbs", "ASP_Js"})
        EXPECT_FALSE(fs::exists(onC(behaviors + folder + "/x.htm"))) << folder;
    EXPECT_EQ(rows("Sb"), "0");
    EXPECT_TRUE(manager->GetInstallSteps().empty());
}

TEST_F(Removing, LockedExtensionIsNeitherRemovedNorDisabled) {
    std::string text = kti("L", file("l.txt", "$q"));
    text.replace(text.find("type=\"Command\""), 14, "type=\"Command\" locked=\"true\"");
    CDorvExtension* e = installPackage("l", text, {{"l.txt", "text"}});
    ASSERT_NE(e, nullptr) << shownTexts();
    struct Case {
        bool remove;
        int32_t callerMode;
        uint32_t message;
        int32_t exitCode;
    };
    for (const Case& c : {Case{true, 0, 4202, 2}, Case{false, 0, 4203, 4}, Case{false, 1, 4203, 6},
                          Case{false, 2, 4203, 8}, Case{false, 4, 4203, 4}}) {
        SCOPED_TRACE(testing::Message() << "remove " << c.remove << " callerMode " << c.callerMode);
        int32_t restart = -1;
        EXPECT_EQ(manager->UninstallExtension(quill, e, false, true, true, c.remove, c.remove, &restart, false, 30,
                                              false, false, c.callerMode, false, nullptr),
                  -1);
        EXPECT_TRUE(shown(c.message, {u"L"})) << shownTexts();
        EXPECT_EQ(g_exitCode.load(), c.exitCode);
        EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/l.txt")), "text");
        EXPECT_TRUE(fs::exists(onC("flag/Quill/machine/l.kti")));
        EXPECT_EQ(rows("L"), "1");
    }
}

TEST_F(Removing, SystemFilesAndFilesSharedWithAnotherEnabledExtensionStay) {
    CDorvExtension* a = installPackage(
        "a", kti("A", file("s.dll", "$q", "shared=\"true\"") + file("sys.dll", "$q\\sys", "systemfile=\"true\"") +
                          file("own.js", "$q")),
        {{"s.dll", "shared"}, {"sys.dll", "system"}, {"own.js", "own"}});
    ASSERT_NE(a, nullptr) << shownTexts();
    CDorvExtension* b = installPackage("b", kti("B", file("s.dll", "$q", "shared=\"true\"")), {{"s.dll", "shared"}});
    ASSERT_NE(b, nullptr) << shownTexts();

    EXPECT_EQ(removeFrom(quill, a), 0) << shownTexts();
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/own.js")));
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/s.dll")), "shared") << "B still uses it";
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/sys/sys.dll")), "system");

    EXPECT_EQ(removeFrom(quill, b), 0) << shownTexts();
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/s.dll"))) << "used by nobody any more";
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/sys/sys.dll")), "system");
}

TEST_F(Removing, StepFailingHalfwayUndoesEveryEarlierStep) {
    CDorvExtension* e = installPackage("f", kti("F", file("a.js", "$q\\one") + file("b.js", "$q")),
                                       {{"a.js", "a"}, {"b.js", "b"}});
    ASSERT_NE(e, nullptr) << shownTexts();
    // A folder now stands where the second file was: it cannot be taken away as a file.
    fs::remove(onC("Program Files/Quill/Ext/b.js"));
    writeFile(onC("Program Files/Quill/Ext/b.js/inside"), "x");
    const auto before = files(onC("Program Files"));

    EXPECT_NE(removeFrom(quill, e), 0);
    EXPECT_EQ(g_exitCode.load(), 2);
    // Undone last to first: the emptied folder "one" comes back before a.js is put into it.
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/one/a.js")), "a");
    EXPECT_EQ(files(onC("Program Files")), before);
    EXPECT_TRUE(fs::exists(onC("flag/Quill/machine/f.kti")));
    EXPECT_TRUE(fs::exists(onC("store/Quill/machine/f.ktz")));
    EXPECT_EQ(rows("F"), "1");
    EXPECT_TRUE(manager->GetInstallSteps().empty());
}

TEST_F(Removing, StrayPackageOfTheOtherKindIsDeletedWithTheStoreCopies) {
    CDorvExtension* e = installPackage("s", kti("S", file("s.txt", "$q")), {{"s.txt", "text"}});
    ASSERT_NE(e, nullptr) << shownTexts();
    writeFile(onC("store/Quill/machine/s.ktp"), "a leftover legacy package");
    EXPECT_EQ(removeFrom(quill, e), 0) << shownTexts();
    EXPECT_FALSE(fs::exists(onC("store/Quill/machine/s.ktz")));
    EXPECT_FALSE(fs::exists(onC("store/Quill/machine/s.ktp")));
}

// One extension installed from a KTZ, disabled, enabled again and removed; every state is read
// from the disk and with sqlite3.
TEST_F(Removing, DisableEnableAndRemoveRoundTrip) {
    CDorvExtension* e = installPackage("r", kti("R", file("lib/r.js", "$q\\lib") + file("r.txt", "$q")),
                                       {{"lib/r.js", "script"}, {"r.txt", "text"}});
    ASSERT_NE(e, nullptr) << shownTexts();
    const std::string enabledQuery = "SELECT Enabled FROM Tb_ExtBasicInfo WHERE ExtName = 'R'";
    ASSERT_EQ(machine(enabledQuery), "1");
    const std::string id = machine("SELECT ExtID FROM Tb_ExtBasicInfo WHERE ExtName = 'R'");

    EXPECT_EQ(manager->DisableExtension(quill, e, false, 30, false, false, false, 0, nullptr), 0) << shownTexts();
    EXPECT_TRUE(ui.shown.empty()) << "the installed files are not newer than the package: " << shownTexts();
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/lib/r.js")));
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/r.txt")));
    EXPECT_FALSE(fs::exists(onC("flag/Quill/machine/r.kti")));
    for (const char* stored : {"store/Quill/machine/r.ktz", "store/Quill/machine/r.kti"})
        EXPECT_TRUE(fs::exists(onC(stored))) << stored;
    EXPECT_FALSE(e->IsEnabled());
    EXPECT_EQ(e->GetFilePath(), u"C:\\store\\Quill\\machine\\r.kti");
    EXPECT_EQ(machine(enabledQuery), "0");
    EXPECT_EQ(g_exitCode.load(), 0);

    bool succeeded = false;
    EXPECT_EQ(manager->EnableExtension(quill, e, 30, false, false, 0, &succeeded), 0) << shownTexts();
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/lib/r.js")), "script");
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/r.txt")), "text");
    EXPECT_TRUE(fs::exists(onC("flag/Quill/machine/r.kti")));
    EXPECT_TRUE(e->IsEnabled());
    EXPECT_EQ(e->GetFilePath(), u"C:\\flag\\Quill\\machine\\r.kti");
    EXPECT_EQ(machine(enabledQuery), "1");
    EXPECT_EQ(machine("SELECT ExtID FROM Tb_ExtBasicInfo WHERE ExtName = 'R'"), id) << "the same row";

    EXPECT_EQ(removeFrom(quill, e), 0) << shownTexts();
    EXPECT_TRUE(fs::is_directory(onC("Program Files/Quill/Ext")) && fs::is_empty(onC("Program Files/Quill/Ext")));
    for (const char* stored : {"store/Quill/machine/r.ktz", "store/Quill/machine/r.kti",
                               "store/Quill/machine/r.kti_fyr", "flag/Quill/machine/r.kti"})
        EXPECT_FALSE(fs::exists(onC(stored))) << stored;
    EXPECT_EQ(rows("R"), "0");
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtFileInfo WHERE ExtID = " + id), "0");
}

TEST_F(Removing, SecondProductWithTheExtensionEnabledKeepsTheStoreCopies) {
    HostProduct* ink = newHost(u"Ink", u"12.0", u"i");
    CDorvExtension* e = installPackage(
        "t", kti("T", file("t.txt", "$q"), "1.0.0",
                 "<product name=\"Quill\" version=\"12\" primary=\"true\" />"
                 "<product name=\"Ink\" version=\"12\" />"),
        {{"t.txt", "text"}}, quill);
    ASSERT_NE(e, nullptr) << shownTexts();
    auto* inInk = new CDorvExtension(*e);  // enabled in Ink as well
    inInk->SetEnabled(true);
    manager->AddExtension(ink, inInk);
    ASSERT_EQ(manager->CountProductsWithEnabledExtension(e), 2);

    removeFrom(quill, e);
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/t.txt")));
    EXPECT_FALSE(fs::exists(onC("flag/Quill/machine/t.kti"))) << "the removed product's copy goes in any case";
    for (const char* stored : {"store/Quill/machine/t.ktz", "store/Quill/machine/t.kti",
                               "store/Quill/machine/t.kti_fyr"})
        EXPECT_TRUE(fs::exists(onC(stored))) << stored;
    EXPECT_TRUE(manager->GetInstallSteps().empty());
}

// Disabling asks before it would lose files changed since the package was stored.
TEST_F(Removing, DisableAsksWhenFilesAreNewerThanTheStoredPackage) {
    struct Case {
        const char* name;
        bool touchFile;      // the installed file is newer than the package
        bool removePackage;  // no stored package at all
        int answer;
        int32_t result;
    };
    for (const Case& c : {Case{"newer file, declined", true, false, 7, -1},
                          Case{"newer file, accepted", true, false, 6, 0},
                          Case{"no stored package", false, true, 6, 0}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(onC("Program Files/Quill"));
        fs::remove_all(onC("store"));
        fs::remove_all(onC("flag"));
        CDorvExtension* e = installPackage("n", kti("N", file("n.txt", "$q")), {{"n.txt", "text"}});
        ASSERT_NE(e, nullptr) << shownTexts();
        const fs::path package = onC("store/Quill/machine/n.ktz");
        fs::last_write_time(package, fs::file_time_type::clock::now() - std::chrono::hours(1));
        fs::last_write_time(onC("store/Quill/machine/n.kti"), fs::file_time_type::clock::now() - std::chrono::hours(2));
        fs::last_write_time(onC("flag/Quill/machine/n.kti"), fs::file_time_type::clock::now() - std::chrono::hours(2));
        fs::last_write_time(onC("Program Files/Quill/Ext/n.txt"),
                            fs::file_time_type::clock::now() - std::chrono::hours(c.touchFile ? 0 : 2));
        if (c.removePackage)
            fs::remove(package);
        ui.shown.clear();
        ui.answers = {c.answer};
        EXPECT_EQ(manager->DisableExtension(quill, e, false, 30, false, false, false, 0, nullptr), c.result);
        const std::u16string first = c.removePackage ? u"" : u"C:\\Program Files\\Quill\\Ext\\n.txt";
        EXPECT_TRUE(shown(4173, {first, u"C:\\store\\Quill\\machine\\n.ktz"})) << shownTexts();
        EXPECT_EQ(fs::exists(onC("Program Files/Quill/Ext/n.txt")), c.result != 0);
        EXPECT_EQ(e->IsEnabled(), c.result != 0);
        manager->RemoveExtensionFromProducts(e, true, false);
    }
}

}  // namespace
