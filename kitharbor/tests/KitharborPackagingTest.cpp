// Building packages from an installation file and its files, converting packages, migrating
// the packages of a preferred folder, and loading the stored extensions, with a scripted UI in a
// scratch root with real database files. Built packages are checked by `unzip -t` and by
// installing them; rows are read back with `sqlite3`.
#include "kitharbor/tests/KitharborInstallFixture.h"

#include "kitharbor/Control/FrontEndGlobals.h"
#include "kitharbor/extension/DorvResourceText.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/packages/DorvKtpPackage.h"
#include "kitharbor/zrfc/CodePage.h"
#include "kitharbor/zrfc/DorvLog.h"

#include <algorithm>
#include <cstdlib>

namespace {

using namespace install_test;
using suite::test::readFile;
using suite::test::writeFile;
using db_test::W;

// The manager with its own removal, disable and enable (a failed upgrade and Load use them).
class FullManager : public kitharbor_test::Manager {
public:
    // The call names CDorvKitharbor explicitly, so virtual dispatch is switched off: it passes
    // over whatever kitharbor_test::Manager does with a removal and cannot come back to this
    // override. All arguments go on unchanged, the output pointers included.
    int32_t UninstallExtension(CDorvProduct* product, CDorvExtension* extension, bool reloadHost, bool inBatch,
                               bool finishSteps, bool remove, bool removeStoreFiles, int32_t* restartNeeded,
                               bool showProgress, int32_t waitSeconds, bool notifyHost, bool isSubSession,
                               int32_t callerMode, bool isInstallStep, bool* proceed) override {
        return CDorvKitharbor::UninstallExtension(product, extension, reloadHost, inBatch, finishSteps, remove,
                                                  removeStoreFiles, restartNeeded, showProgress, waitSeconds,
                                                  notifyHost, isSubSession, callerMode, isInstallStep, proceed);
    }
    // Works like the removal above, but also counts, so that a test can tell a real disable during
    // Load from an extension that was merely recorded as disabled.
    int32_t DisableExtension(CDorvProduct* product, CDorvExtension* extension, bool showProgress, int32_t timeout,
                             bool notifyHost, bool isSubSession, bool isInstallStep, int32_t callerMode,
                             bool* proceed) override {
        // Counted before the call goes on, so a disable that fails is counted as well.
        ++disables;
        return CDorvKitharbor::DisableExtension(product, extension, showProgress, timeout, notifyHost, isSubSession,
                                                isInstallStep, callerMode, proceed);
    }
    int32_t EnableExtension(CDorvProduct* product, CDorvExtension* extension, int32_t timeout, bool isSubSession,
                            bool isInstallStep, int32_t callerMode, bool* succeeded) override {
        return CDorvKitharbor::EnableExtension(product, extension, timeout, isSubSession, isInstallStep, callerMode,
                                               succeeded);
    }
    // Belongs to one manager object. SetUp makes a new manager for each test, so the count starts
    // at zero there.
    int disables = 0;
};


// Fixture for tests that need the real removal, disable and enable: it swaps the manager of
// Installing for a FullManager and gives it one host product, Quill. Tests build from C:\src into
// C:\out and then look at files, shown messages and database rows.
class Packaging : public Installing {
protected:
    // The base set-up has to run first, because this one replaces the manager made there. The host
    // is created last, after the new manager has its UI and its wait function.
    void SetUp() override {
        Installing::SetUp();
        InitMultiLanguage();  // as the program does: declared encodings are honoured
        // make_unique finishes the new manager before the assignment destroys the old one. The log
        // state can therefore be reset only after this statement; a reset before it would be
        // undone when the old manager goes.
        manager = std::make_unique<FullManager>();
        CDorvLog::ResetProcessState();  // the first manager ended the log writer with it
        manager->SetUI(&ui);
        // Waiting does nothing here, so steps that would pause between attempts take no time in
        // the tests.
        manager->SetWaitFunction([](int32_t) {});
        quill = newHost(u"Quill", u"12.0", u"q");
        quill->folder = u"C:\\Program Files\\Quill\\Ext";
        // The exit code is a global of the process. Without the reset, a test that expects 0 could
        // see the 5 left by a refused build in an earlier test.
        g_exitCode = 0;
        fs::create_directories(onC("out"));
    }
    // The cast is unchecked. It holds because SetUp, and the test that replaces the manager
    // midway, both store a FullManager.
    FullManager& full() { return static_cast<FullManager&>(*manager); }

    // Builds a package from an installation file and returns 0 on success. The tests use kind 1
    // for .ktz targets, which unzip can read, and kind 2 for legacy .ktp targets; the other
    // arguments are the same in all builds.
    int32_t build(const std::u16string& kti, const std::u16string& target, int32_t kind = 1) {
        return manager->createPackage(kti, target, nullptr, kind, false, true, true, false);
    }
    // Lets a tool independent of the program judge the archive: unzip -t reads the entries and
    // compares their checksums. Its output is thrown away and just the exit status counts, so a
    // machine without unzip also gives "failed".
    static std::string unzipTest(const fs::path& zip) {
        const std::string command = "unzip -t '" + zip.string() + "' > /dev/null 2>&1";
        return std::system(command.c_str()) == 0 ? "ok" : "failed";
    }
    // Returns the count as text, because that is how sqlite3 prints it; compare with "1", not 1.
    // The name is pasted into the statement, so it must not hold a quote character.
    std::string rows(const std::string& name) const {
        return machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = '" + name + "'");
    }
};

TEST_F(Packaging, BuiltKtzPassesUnzipAndInstalls) {
    // The two entries differ in how the target is formed. e.js goes to a subfolder named in the
    // destination, while sub\e.txt goes to plain $q and loses its source folder: it ends up as
    // Ext\e.txt, not Ext\sub\e.txt.
    writeFile(onC("src/e.kti"), kti("E", file("e.js", "$q\\deep") + file("sub\\e.txt", "$q")));
    writeFile(onC("src/e.js"), "script");
    writeFile(onC("src/sub/e.txt"), "text");
    // Read before the build, so the comparison below covers whatever the build does to the
    // installation file in between.
    const std::string before = readFile(onC("src/e.kti"));

    ASSERT_EQ(build(u"C:\\src\\e.kti", u"C:\\out\\e.ktz"), 0) << shownTexts();
    EXPECT_EQ(g_exitCode.load(), 0);
    EXPECT_TRUE(shown(4042)) << "the success message";
    EXPECT_EQ(unzipTest(onC("out/e.ktz")), "ok");
    EXPECT_EQ(readFile(onC("src/e.kti")), before) << "the user's installation file is put back";
    EXPECT_TRUE(files(temp()).empty()) << "no backup or temporary package left";
    // The path prefix is state kept on the manager. If the build left one behind, the installation
    // that follows on the same manager would start with it.
    EXPECT_TRUE(manager->GetPathPrefix().empty());

    // A well-formed archive is not enough; the package must also be accepted by the program's own
    // installer, with both files in their places and one row.
    CDorvExtension* e = install(u"C:\\out\\e.ktz");
    ASSERT_NE(e, nullptr) << shownTexts();
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/deep/e.js")), "script");
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/e.txt")), "text");
    EXPECT_EQ(rows("E"), "1");
}

// Each case breaks one thing, and the outcome must be the same for all: a result other than 0,
// exit code 5, the right message, no package, and the installation file and the temporary folder
// as they were.
TEST_F(Packaging, RefusedInstallationFilesWriteNoPackage) {
    // This file exists so that the "noproducts" case is refused for its lack of products and not
    // for a missing file.
    writeFile(onC("src/present.js"), "x");
    struct Case {
        const char* name;
        std::string text;  // empty: the installation file is missing
        uint32_t message;
        std::u16string argument;
    };
    // Written out by hand as a complete installation file without a products element.
    const std::string noProducts =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"N\" version=\"1.0.0\" "
        "type=\"Command\">\n<files>" +
        file("present.js", "$q") + "</files>\n</dorvantis-extension>\n";
    // In "star" and "missing" the message names the listed file by its full path, the wildcard
    // taken literally. In "nokti" the same message names the installation file itself, which is
    // never written because its text is empty.
    const Case cases[] = {
        {"star", kti("S", file("*.js", "$q")), 4024, u"C:\\src\\*.js"},
        {"missing", kti("M", file("absent.js", "$q")), 4024, u"C:\\src\\absent.js"},
        {"noproducts", noProducts, 4057, u""},
        {"climbing", kti("C", file("..\\outside.js", "$q")), 4151, u""},
        {"nokti", "", 4024, u"C:\\src\\nokti.kti"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list has to be emptied for each case: three of the five expect message 4024, and one
        // left from an earlier case could hide that the current one showed nothing.
        ui.shown.clear();
        g_exitCode = 0;
        const std::string name = std::string("src/") + c.name + ".kti";
        if (!c.text.empty())
            writeFile(onC(name), c.text);
        const std::u16string path = u"C:\\src\\" + W(c.name) + u".kti";
        EXPECT_NE(build(path, u"C:\\out\\x.ktz"), 0);
        EXPECT_EQ(g_exitCode.load(), 5);
        // An empty argument means that just the message number is checked; otherwise the message
        // must also carry exactly this path.
        EXPECT_TRUE(c.argument.empty() ? shown(c.message) : shown(c.message, {c.argument})) << shownTexts();
        EXPECT_FALSE(shown(4042)) << "no success message";
        // All cases build to the same target, so a package wrongly left by one case would also
        // fail the ones after it.
        EXPECT_FALSE(fs::exists(onC("out/x.ktz")));
        if (!c.text.empty()) {
            EXPECT_EQ(readFile(onC(name)), c.text) << "the installation file as it was";
        }
        EXPECT_TRUE(files(temp()).empty()) << "no backup or temporary package left";
    }
}

TEST_F(Packaging, NonUtf8InstallationFileIsPackagedAsUtf8AndLeftAsItWas) {
    // ISO-8859-1: "é" is the single byte 0xE9.
    std::string text = kti("Caf\xE9", file("a.js", "$q"));
    // The replacement exchanges the 5 characters of UTF-8 in the XML declaration for the longer
    // name, so the declared encoding fits the single byte in the extension's name.
    text.replace(text.find("UTF-8"), 5, "ISO-8859-1");
    writeFile(onC("src/latin.kti"), text);
    writeFile(onC("src/a.js"), "a");
    ASSERT_EQ(build(u"C:\\src\\latin.kti", u"C:\\out\\latin.ktz"), 0) << shownTexts();
    EXPECT_EQ(readFile(onC("src/latin.kti")), text) << "byte for byte as before";
    fs::create_directories(onC("unz"));
    // Unpacked with unzip rather than with the program's own reader, so a mistake shared by writer
    // and reader cannot cancel itself out. The option -o avoids a prompt that would block the
    // test.
    ASSERT_EQ(std::system(("unzip -q -o '" + onC("out/latin.ktz").string() + "' -d '" + onC("unz").string() + "'")
                              .c_str()),
              0);
    const std::string packaged = readFile(onC("unz/latin.kti"));
    // The one byte E9 must have become the two bytes C3 A9.
    EXPECT_NE(packaged.find("Caf\xC3\xA9"), std::string::npos) << "UTF-8 inside the package: " << packaged;
    // The declaration has to change along with the bytes. UTF-8 text that still declared
    // ISO-8859-1 would be read back with two wrong characters in place of the one.
    EXPECT_EQ(packaged.find("ISO-8859-1"), std::string::npos);
}

// Kind 2 writes a legacy package whose first byte tells its version. Plain content gives 3; a file
// name outside ASCII or a licence text each raise it to 4.
TEST_F(Packaging, LegacyPackageModeAndEmptyFolderEntries) {
    struct Case {
        const char* name;
        std::string source;  // the file entry's source
        bool licence;
        uint32_t mode;
    };
    writeFile(onC("src/plain.js"), "p");
    writeFile(onC("src/\xC3\xA9t\xC3\xA9.js"), "e");
    const Case cases[] = {
        {"plain", "plain.js", false, 3},
        {"unicode", "\xC3\xA9t\xC3\xA9.js", false, 4},
        {"licence", "plain.js", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kti("K", file(c.source, "$q"));
        // The licence is inserted in front of the products element; a length of 0 in replace means
        // that nothing is overwritten.
        if (c.licence)
            text.replace(text.find("<products>"), 0, "<license-agreement>Be nice.</license-agreement>\n");
        writeFile(onC(std::string("src/") + c.name + ".kti"), text);
        const std::u16string target = u"C:\\out\\" + W(c.name) + u".ktp";
        ASSERT_EQ(build(u"C:\\src\\" + W(c.name) + u".kti", target, 2), 0) << shownTexts();
        const std::string bytes = readFile(onC(std::string("out/") + c.name + ".ktp"));
        // Stops the test before the first byte is read from an empty or cut-off file.
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(uint8_t(bytes[0]), c.mode) << "the creation mode is the legacy package's version";
    }

    // An empty folder travels as a small file that holds its own path.
    fs::create_directories(onC("src/empty"));
    writeFile(onC("src/f.kti"), kti("F", file("plain.js", "$q") +
                                             file("empty", "$q\\empty", "folder=\"empty\" isemptyfolder=\"true\"")));
    ASSERT_EQ(build(u"C:\\src\\f.kti", u"C:\\out\\f.ktp", 2), 0) << shownTexts();
    // The folder is packed as a file, yet the user's source tree must show a directory again after
    // the build.
    EXPECT_TRUE(fs::is_directory(onC("src/empty"))) << "the folder is back";
    // The package is unpacked directly, without an installation, so the placeholder can be seen
    // before the installer turns it into a folder.
    CDorvKtpPackage package(u"C:\\out\\f.ktp");
    fs::create_directories(onC("x"));
    ASSERT_EQ(package.Extract(u"C:\\x\\"), 0);
    ASSERT_TRUE(fs::is_regular_file(onC("x/empty")));
    // The placeholder holds the folder's path at build time, C:\src\empty, and not the place it
    // was unpacked to.
    EXPECT_NE(readFile(onC("x/empty")).find("C:\\src\\empty"), std::string::npos) << readFile(onC("x/empty"));
}

// After a legacy package was unpacked, an empty-folder entry's placeholder file becomes the
// folder again.
TEST_F(Packaging, EmptyFolderPlaceholdersBecomeFoldersAgain) {
    writeFile(onC("unp/f.kti"), kti("F", file("empty", "$q\\empty", "folder=\"empty\" isemptyfolder=\"true\"")));
    CDorvExtension model;
    ASSERT_EQ(model.LoadFromFile(u"C:\\unp\\f.kti", false, nullptr, nullptr), 0);
    // The installation file has one file entry, so the first child is the one wanted. The cast
    // gives null if the child is of another type, which the next line catches.
    const auto* entry = dynamic_cast<const CDorvExtensionFile*>(model.m_files.Children().front());
    ASSERT_NE(entry, nullptr);
    manager->SetPathPrefix(u"C:\\unp\\");
    struct Case {
        const char* name;
        bool placeholder, folder;
        bool result;
    };
    // A placeholder file is converted, a folder already there is accepted as it is, and nothing at
    // all is a failure with a message.
    for (const Case& c : {Case{"placeholder", true, false, true}, Case{"folder", false, true, true},
                          Case{"missing", false, false, false}}) {
        SCOPED_TRACE(c.name);
        // The first two cases each leave a folder behind. Without this the "missing" case would
        // find it and succeed.
        fs::remove_all(onC("unp/empty"));
        ui.shown.clear();
        if (c.placeholder)
            writeFile(onC("unp/empty"), "C:\\src\\empty");
        if (c.folder)
            fs::create_directories(onC("unp/empty"));
        EXPECT_EQ(manager->ExpandFolderEntryPlaceholder(quill, &model, entry, u"", true), c.result);
        EXPECT_EQ(fs::is_directory(onC("unp/empty")), c.result);
        // Compares two truth values, so it fails both when a failure shows no message and when a
        // success shows one.
        EXPECT_EQ(shown(4190, {u"C:\\unp\\empty"}), !c.result) << shownTexts();
    }
    // The prefix is put back so that it does not stay on the manager beyond this check.
    manager->SetPathPrefix(u"");
}

// A legacy package built from a folder with an empty subfolder carries that folder as a
// placeholder file; installed, the entry is a folder again on disk and in its file row, and the
// removal takes it away. Without its placeholder the install stops with nothing recorded.
TEST_F(Packaging, EmptyFolderOfALegacyPackageInstallsAsAFolder) {
    fs::create_directories(onC("src/empty"));
    writeFile(onC("src/plain.js"), "p");
    writeFile(onC("src/f.kti"), kti("F", file("plain.js", "$q") +
                                             file("empty", "$q", "folder=\"empty\" isemptyfolder=\"true\"")));
    ASSERT_EQ(build(u"C:\\src\\f.kti", u"C:\\out\\f.ktp", 2), 0) << shownTexts();

    CDorvExtension* e = install(u"C:\\out\\f.ktp");
    ASSERT_NE(e, nullptr) << shownTexts();
    EXPECT_TRUE(fs::is_directory(onC("Program Files/Quill/Ext/empty")));
    EXPECT_TRUE(fs::is_empty(onC("Program Files/Quill/Ext/empty")));
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/plain.js")), "p");
    // Joins two columns into one text: "1|$q" means that the row is marked as a folder and keeps
    // the destination as written in the installation file, with $q not replaced by a real path.
    EXPECT_EQ(machine("SELECT f.IsFolder || '|' || f.FileDest FROM Tb_ExtFileInfo f JOIN Tb_ExtBasicInfo e "
                      "ON f.ExtID = e.ExtID WHERE e.ExtName = 'F' AND f.Folder = 'empty'"),
              "1|$q");
    EXPECT_TRUE(files(temp()).empty()) << "no unpack folder left";

    int32_t restart = -1;
    EXPECT_EQ(manager->UninstallExtension(quill, e, true, false, true, true, true, &restart, true, 30, true, false, 0,
                                          true, nullptr),
              0)
        << shownTexts();
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/empty")));
    EXPECT_EQ(rows("F"), "0");
    // Counts the whole table, so a file row left without its extension row would show as well.
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtFileInfo"), "0");

    // The same package with its placeholder taken out.
    fs::create_directories(onC("y"));
    // Starts from the package built above and leaves out one file, so the missing placeholder is
    // the one difference that matters to the installer.
    ASSERT_EQ(CDorvKtpPackage(u"C:\\out\\f.ktp").Extract(u"C:\\y\\"), 0);
    fs::remove(onC("y/empty"));
    CDorvKtpPackage broken;
    ASSERT_EQ(broken.BeginPackage(u"C:\\out\\g.ktp", 3), 0);
    broken.SetSourceRoot(u"C:\\y\\");
    // The installation file still lists the empty folder; just the file that stands for it is not
    // added.
    for (const char16_t* name : {u"C:\\y\\f.kti", u"C:\\y\\plain.js"})
        ASSERT_EQ(broken.AddFile(name, 0, false), 0);
    ASSERT_EQ(broken.EndPackage(), 0);
    ui.shown.clear();
    Call call;
    EXPECT_EQ(install(u"C:\\out\\g.ktp", call), nullptr);
    EXPECT_FALSE(call.succeeded);
    // Text 4190 names the unpack folder, whose name is made up at the time.
    const std::u16string missing = FormatResourceText(4190, {u"\x01"});
    // The character U+0001 was passed as the argument to mark where the path goes. Cutting the
    // text there gives the parts around a folder name that the test cannot know.
    const size_t slot = missing.find(u'\x01');
    const std::u16string before = missing.substr(0, slot);
    // The tail also includes text 4043 after a space, so the test requires both texts in one
    // message and not in two separate ones.
    const std::u16string after = missing.substr(slot + 1) + u" " + LoadResourceText(4043);
    // Both parts must occur in the same shown message; found in different messages they would not
    // count.
    EXPECT_TRUE(std::any_of(ui.shown.begin(), ui.shown.end(), [&](const auto& s) {
        return s.text.find(before) != std::u16string::npos && s.text.find(after) != std::u16string::npos;
    })) << shownTexts();
    // plain.js was in the package and could have been copied, so the empty folder shows that no
    // part of the installation stays behind.
    EXPECT_TRUE(fs::is_directory(onC("Program Files/Quill/Ext")) && fs::is_empty(onC("Program Files/Quill/Ext")));
    EXPECT_EQ(rows("F"), "0");
    EXPECT_TRUE(files(temp()).empty()) << "no unpack folder left";
}

TEST_F(Packaging, ConversionMakesAZipPackageOrReportsFailure) {
    writeFile(onC("src/c.kti"), kti("C", file("c.js", "$q")));
    writeFile(onC("src/c.js"), "c");
    ASSERT_EQ(build(u"C:\\src\\c.kti", u"C:\\out\\c.ktp", 2), 0) << shownTexts();
    // ConvertPackage returns false on success and true on failure, the reverse of what one expects
    // from a bool. The checks below for the two bad packages therefore expect true.
    EXPECT_FALSE(manager->ConvertPackage(u"C:\\out\\c.ktp", u"C:\\out\\c.ktz")) << shownTexts();
    EXPECT_EQ(unzipTest(onC("out/c.ktz")), "ok");
    EXPECT_TRUE(files(temp()).empty()) << "the unpack folder is gone";

    // A package without an installation file.
    writeFile(onC("pkg/bare.ktz"), pkg_test::buildZip({{"only.js", "x"}}));
    // The archive itself is valid here; it fails for want of an installation file, and no target
    // may be written.
    EXPECT_TRUE(manager->ConvertPackage(u"C:\\pkg\\bare.ktz", u"C:\\out\\bare.ktz"));
    EXPECT_FALSE(fs::exists(onC("out/bare.ktz")));
    // Not a package at all.
    writeFile(onC("pkg/junk.ktp"), "no package");
    EXPECT_TRUE(manager->ConvertPackage(u"C:\\pkg\\junk.ktp", u"C:\\out\\junk.ktz"));
    EXPECT_FALSE(fs::exists(onC("out/junk.ktz")));
}

// ---- migration from the preferred folder ----

class Migrating : public Packaging {
protected:
    // Quill exists only after the base set-up, so the preferred folder is set afterwards. The
    // folder is also created on disk, which makes it set but empty until a test drops a package
    // into it.
    void SetUp() override {
        Packaging::SetUp();
        quill->SetPreferredFolder(u"C:\\pre\\Quill");
        fs::create_directories(onC("pre/Quill"));
    }
    // Puts a package into the preferred folder. The name is used for the files, the display name
    // for the extension; the script holds display name and version, so packages of two versions
    // differ in content too.
    void dropPackage(const std::string& name, const std::string& display, const std::string& version) {
        writeFile(onC("pre/Quill/" + name + ".ktz"),
                  pkg_test::buildZip({{name + ".kti", kti(display, file(name + ".js", "$q"), version)},
                                      {name + ".js", display + " " + version}}));
    }
};

TEST_F(Migrating, PackageBecomesAPreinstalledExtensionAndItsRowsFollowOnLoad) {
    dropPackage("m", "M", "1.0.0");
    EXPECT_TRUE(manager->migrateExtensionsFromProductPreferredFolder(quill)) << shownTexts();
    EXPECT_EQ(manager->GetMigratedExtensionCount(), 1);
    // Migration leaves the installation file, its .kti_fyr companion and the package in the store,
    // a copy in the configuration folder, and the original package under REMOVED.
    for (const char* stored : {"store/Quill/machine/m.kti", "store/Quill/machine/m.kti_fyr",
                               "store/Quill/machine/m.ktz", "flag/Quill/machine/m.kti", "pre/Quill/REMOVED/m.ktz"})
        EXPECT_TRUE(fs::exists(onC(stored))) << stored;
    EXPECT_FALSE(fs::exists(onC("pre/Quill/m.ktz"))) << "moved into REMOVED";
    EXPECT_EQ(ui.progress, std::vector<int>{100}) << "advanced once the first extension was migrated";
    // The migrated extension waits on the host object until Load writes its row, which is why the
    // count is 0 before the load and 1 after it.
    ASSERT_EQ(quill->PendingMigratedExtensions().size(), 1u);
    EXPECT_EQ(rows("M"), "0") << "rows come with the next load";

    EXPECT_EQ(manager->Load(), 0);
    EXPECT_EQ(rows("M"), "1");
    ASSERT_NE(manager->GetExtensionList(quill), nullptr);
    ASSERT_EQ(manager->GetExtensionList(quill)->size(), 1u);
    EXPECT_TRUE(manager->GetExtensionList(quill)->front()->IsEnabled()) << "its configuration-folder copy exists";
}

// A migrated extension whose needed extension is not installed is disabled by the next load.
TEST_F(Migrating, LoadDisablesAMigratedExtensionWithoutItsNeededExtension) {
    std::string text = kti("Needy", file("n.js", "$q"));
    // The dependency goes in front of the files element. The text needs this change before it is
    // packed, so dropPackage cannot be used here.
    text.replace(text.find("<files>"), 0, "<dependency><extension name=\"Absent\" version=\"1\" /></dependency>\n");
    writeFile(onC("pre/Quill/n.ktz"), pkg_test::buildZip({{"n.kti", text}, {"n.js", "n"}}));
    ASSERT_TRUE(manager->migrateExtensionsFromProductPreferredFolder(quill)) << shownTexts();
    // Migration does not look at the dependency: the configuration-folder copy is there at first,
    // and the load that follows takes it away.
    ASSERT_TRUE(fs::exists(onC("flag/Quill/machine/n.kti")));
    EXPECT_EQ(manager->Load(), 0);
    // Shows that the load went through DisableExtension exactly once, and did not just write 0
    // into the row.
    EXPECT_EQ(full().disables, 1);
    EXPECT_EQ(machine("SELECT Enabled FROM Tb_ExtBasicInfo WHERE ExtName = 'Needy'"), "0");
    EXPECT_FALSE(fs::exists(onC("flag/Quill/machine/n.kti"))) << "its configuration-folder copy went";
    EXPECT_TRUE(fs::exists(onC("store/Quill/machine/n.kti"))) << "the stored copies stay";
}

TEST_F(Migrating, EmptyOrUnsetPreferredFolder) {
    EXPECT_TRUE(manager->migrateExtensionsFromProductPreferredFolder(quill));
    HostProduct* other = newHost(u"Other", u"12.0", u"o");
    // An empty preferred folder counts as success, a host for which none was set as failure.
    // Neither is worth a message to the user.
    EXPECT_FALSE(manager->migrateExtensionsFromProductPreferredFolder(other));
    EXPECT_TRUE(ui.shown.empty());
}

// A package that brings nothing new is deleted from the preferred folder. The three further rounds
// reach this point by equal version, then by equal time stamp, and last show that a higher version
// does get through.
TEST_F(Migrating, EqualVersionAndEqualTimeStampDeleteThePackageOnly) {
    dropPackage("v", "V", "1.0.0");
    ASSERT_TRUE(manager->migrateExtensionsFromProductPreferredFolder(quill));
    const std::string stored = readFile(onC("store/Quill/machine/v.kti"));

    // The same version again (another time stamp): deleted, the store untouched.
    dropPackage("v", "V", "1.0.0");
    // Moves the package an hour ahead so that its time surely differs from the store copy's.
    // Written moments apart, the two could otherwise look equal, and the comparison of versions
    // would not be reached.
    fs::last_write_time(onC("pre/Quill/v.ktz"), fs::last_write_time(onC("pre/Quill/v.ktz")) + std::chrono::hours(1));
    EXPECT_TRUE(manager->migrateExtensionsFromProductPreferredFolder(quill)) << shownTexts();
    EXPECT_FALSE(fs::exists(onC("pre/Quill/v.ktz")));
    EXPECT_EQ(readFile(onC("store/Quill/machine/v.kti")), stored);

    // A package with the store copy's time stamp was migrated before: deleted, nothing unpacked.
    fs::copy_file(onC("store/Quill/machine/v.ktz"), onC("pre/Quill/v.ktz"));
    // A copied file gets the current time, so the store copy's time has to be set by hand to make
    // the two equal.
    fs::last_write_time(onC("pre/Quill/v.ktz"), fs::last_write_time(onC("store/Quill/machine/v.ktz")));
    EXPECT_TRUE(manager->migrateExtensionsFromProductPreferredFolder(quill));
    EXPECT_FALSE(fs::exists(onC("pre/Quill/v.ktz")));

    // A newer version replaces the store copies.
    dropPackage("v", "V", "2.0.0");
    // Again keeps the time apart from the store copy's; with an equal time the package would be
    // deleted as already migrated, its version 2.0.0 unseen.
    fs::last_write_time(onC("pre/Quill/v.ktz"), fs::last_write_time(onC("pre/Quill/v.ktz")) + std::chrono::hours(2));
    EXPECT_TRUE(manager->migrateExtensionsFromProductPreferredFolder(quill)) << shownTexts();
    EXPECT_NE(readFile(onC("store/Quill/machine/v.kti")).find("2.0.0"), std::string::npos);
}

TEST_F(Migrating, TwelveFailingPackagesAreListedTenAndAnEllipsis) {
    for (int i = 0; i < 12; ++i)
        writeFile(onC("pre/Quill/bad" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".ktz"), "not a zip");
    EXPECT_FALSE(manager->migrateExtensionsFromProductPreferredFolder(quill));
    // Twelve failures are gathered into one message instead of twelve.
    ASSERT_EQ(ui.shown.size(), 1u);
    const std::u16string& text = ui.shown.front().text;
    std::u16string expected;
    std::vector<std::string> names;
    // Directories are left out, so a REMOVED folder would not be counted as a package.
    for (const auto& entry : fs::directory_iterator(onC("pre/Quill")))
        if (entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 12u) << "every failing package stays";
    // Ten names need nine commas between them, and the one before the ellipsis makes ten. Listing
    // all twelve names would give eleven.
    EXPECT_EQ(std::count(text.begin(), text.end(), u','), 10) << U8(text);
    EXPECT_NE(text.find(u",..."), std::u16string::npos) << U8(text);
    EXPECT_EQ(text.find(u"...,"), std::u16string::npos) << U8(text);
    EXPECT_TRUE(files(onC("store/Quill")).empty()) << "nothing stored";
    EXPECT_TRUE(ui.progress.empty()) << "no extension migrated, no progress";
}

// ---- loading and the failed upgrade ----

TEST_F(Packaging, LoadWithoutUIProgressAndRowsOfTheStore) {
    writeFile(onC("src/l.kti"), kti("L", file("l.js", "$q")));
    writeFile(onC("src/l.js"), "l");
    ASSERT_EQ(build(u"C:\\src\\l.kti", u"C:\\out\\l.ktz"), 0);
    ASSERT_NE(install(u"C:\\out\\l.ktz"), nullptr) << shownTexts();
    // Drops what the installation reported, so the list shows the progress of the load alone.
    ui.progress.clear();
    manager->SetSuppressUI(true);
    EXPECT_EQ(manager->Load(), 0);
    EXPECT_TRUE(ui.progress.empty()) << "no progress call at all";
    ASSERT_NE(manager->GetExtensionList(quill), nullptr);
    EXPECT_EQ(manager->GetExtensionList(quill)->size(), 1u);
    EXPECT_EQ(rows("L"), "1");

    manager->SetSuppressUI(false);
    EXPECT_EQ(manager->Load(), 0);
    ASSERT_FALSE(ui.progress.empty());
    // The store still holds one extension after two loads; a load that added to the old list would
    // give 2.
    EXPECT_EQ(manager->GetExtensionList(quill)->size(), 1u) << "a fresh list replaces the earlier one";
}

TEST_F(Packaging, FailedUpgradeLeavesTheOldVersionAsItWas) {
    // Both versions' u.js carry one stored time (1 May 2020, 12:00), so the question about the
    // installed copy is the one for a file of the same date, however long the steps take.
    auto dated = [](std::string name, std::string data) {
        // The last two values are the time and date in the MS-DOS form that zip uses. Noon is 12
        // in the bits from 11 up, 24576. The date is 40 years after 1980 shifted by 9, month 5
        // shifted by 5, and day 1: 20480 + 160 + 1 = 20641.
        return pkg_test::RawEntry{std::move(name), std::move(data), 0, 0, uint16_t(12 << 11),
                                  uint16_t((2020 - 1980) << 9 | 5 << 5 | 1)};
    };
    writeFile(onC("pkg/u1.ktz"), pkg_test::buildZip({{"u.kti", kti("U", file("u.js", "$q"), "1.0.0")},
                                                     dated("u.js", "old")}));
    fs::create_directories(onC("pkg/v2"));
    // The newer version overwrites u.js, then its second file's folder cannot be made (a file of
    // that name is in the way): the installation fails after the old version's file was replaced.
    writeFile(onC("pkg/v2/u.ktz"),
              pkg_test::buildZip({{"u.kti", kti("U", file("u.js", "$q") + file("c.js", "$r"), "2.0.0")},
                                  dated("u.js", "new"),
                                  {"c.js", "c"}}));
    ASSERT_NE(install(u"C:\\pkg\\u1.ktz"), nullptr) << shownTexts();
    // These four copies are the state that the failed upgrade must restore byte for byte.
    const std::string storedKti = readFile(onC("store/Quill/machine/u.kti"));
    const std::string storedFyr = readFile(onC("store/Quill/machine/u.kti_fyr"));
    const std::string storedPackage = readFile(onC("store/Quill/machine/u.ktz"));
    const std::string flagCopy = readFile(onC("flag/Quill/machine/u.kti"));

    // A new run of the installer (its lists not loaded yet) installs the newer version.
    const int32_t productId = quill->GetProductId();
    // A new manager knows nothing of the first installation except what is on disk and in the
    // database, as in a second run of the program.
    manager = std::make_unique<FullManager>();
    CDorvLog::ResetProcessState();
    manager->SetUI(&ui);
    manager->SetWaitFunction([](int32_t) {});
    quill = new HostProduct(u"Quill", u"12.0", u"Fam");
    quill->table[u"q"] = u"C:\\Program Files\\Quill\\Ext";
    // The destination $r lies below "blocker", which is created further down as a file. No folder
    // can be made under a file, so the second entry is sure to fail.
    quill->table[u"r"] = u"C:\\Program Files\\Quill\\blocker\\sub";
    quill->folder = u"C:\\Program Files\\Quill\\Ext";
    quill->SetStoreFolders(u"C:\\store\\Quill\\machine\\", u"C:\\store\\Quill\\user\\");
    quill->SetFlagFolders(u"C:\\flag\\Quill\\machine\\", u"C:\\flag\\Quill\\user\\");
    // The new host object takes over the old product id, so that the rows written by the first run
    // still belong to it.
    quill->SetProductId(productId);
    manager->AddProduct(quill);
    writeFile(onC("Program Files/Quill/blocker"), "a file, not a folder");

    ui.answers = {6};  // replace the installed u.js
    EXPECT_EQ(install(u"C:\\pkg\\v2\\u.ktz"), nullptr) << shownTexts();
    // The question for an installed file of the same date (both carry one stored time).
    EXPECT_TRUE(shown(4062, {u"C:\\Program Files\\Quill\\Ext\\u.js"})) << shownTexts();
    EXPECT_TRUE(shown(4027, {u"C:\\Program Files\\Quill\\blocker"}))
        << "u.js was replaced before the second file's folder failed: " << shownTexts();
    // The old content must come back: the message about the blocker shows that the failure came
    // only after u.js had been overwritten.
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/u.js")), "old");
    EXPECT_EQ(readFile(onC("store/Quill/machine/u.kti")), storedKti);
    EXPECT_EQ(readFile(onC("store/Quill/machine/u.kti_fyr")), storedFyr);
    EXPECT_EQ(readFile(onC("store/Quill/machine/u.ktz")), storedPackage);
    EXPECT_EQ(readFile(onC("flag/Quill/machine/u.kti")), flagCopy);
    // Steps still listed here would mean that part of the undo was left over.
    EXPECT_TRUE(manager->GetInstallSteps().empty());
    // The second file's path lies below the file in the way: nothing of it stands there, so the
    // undo is complete (before, that path could not be reached, and every later run kept the
    // change waiting to be undone).
    EXPECT_EQ(shownTexts().find("Not every file"), std::string::npos) << shownTexts();

    EXPECT_EQ(manager->Load(), 0);
    EXPECT_EQ(rows("U"), "1") << "its row after the load";
    // Just the first character is compared: "1" for the old version 1.0.0, where the failed one
    // would give "2".
    EXPECT_EQ(machine("SELECT ExtVersion FROM Tb_ExtBasicInfo WHERE ExtName = 'U'").substr(0, 1), "1");
    ASSERT_NE(manager->GetExtensionList(quill), nullptr);
    ASSERT_EQ(manager->GetExtensionList(quill)->size(), 1u);
    EXPECT_TRUE(manager->GetExtensionList(quill)->front()->IsEnabled());
}

// ---- installing over an installed copy ----

// The same package installed again over its enabled installed copy: the question joins texts 4017
// and 4181; "no" leaves everything as it was, "yes" removes the old copy (files, store copies and
// rows) before the new one is copied, so the extension keeps one row that matches its one file.
TEST_F(Packaging, InstallingTheSamePackageAgainReplacesTheInstalledCopy) {
    writeFile(onC("pkg/a.ktz"), pkg_test::buildZip({{"a.kti", kti("A", file("a.js", "$q"))}, {"a.js", "a"}}));
    ASSERT_NE(install(u"C:\\pkg\\a.ktz"), nullptr) << shownTexts();
    // The join counts pairs of extension row and file row. One extension with one file gives 1; a
    // second copy left in the tables with its own file would give 2, and an extension without its
    // file row 0.
    const std::string rowsOfA = "SELECT COUNT(*) FROM Tb_ExtBasicInfo e JOIN Tb_ExtFileInfo f ON f.ExtID = e.ExtID "
                                "WHERE e.ExtName = 'A'";
    ASSERT_EQ(machine(rowsOfA), "1");
    // The expected question is put together from the program's own texts, so the test does not
    // depend on their wording.
    const std::u16string question = FormatResourceText(4017, {u"A", u"A", u"a.kti"}) + LoadResourceText(4181);

    ui.shown.clear();
    ui.answers = {7};
    Call refused;
    EXPECT_EQ(install(u"C:\\pkg\\a.ktz", refused), nullptr);
    // After a "no" nothing more may be asked or reported.
    ASSERT_EQ(ui.shown.size(), 1u) << shownTexts();
    EXPECT_EQ(ui.shown[0].text, question);
    EXPECT_EQ(ui.shown[0].type, 4);
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/a.js")), "a");
    EXPECT_TRUE(fs::exists(onC("store/Quill/machine/a.ktz")));
    EXPECT_EQ(machine(rowsOfA), "1");

    // The package changed (same version): installed anew over the copy.
    writeFile(onC("pkg/a.ktz"), pkg_test::buildZip({{"a.kti", kti("A", file("a.js", "$q"))}, {"a.js", "a2"}}));
    ui.shown.clear();
    ui.answers = {6};
    Call accepted;
    ASSERT_NE(install(u"C:\\pkg\\a.ktz", accepted), nullptr) << shownTexts();
    // The old copy is removed first, so a.js is no longer there when the new file is copied and no
    // second question about overwriting it comes up.
    EXPECT_EQ(ui.shown.size(), 1u) << "one question, before any file was copied: " << shownTexts();
    EXPECT_EQ(ui.shown[0].text, question);
    EXPECT_NE(accepted.replaced, nullptr);
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/a.js")), "a2");
    EXPECT_EQ(machine(rowsOfA), "1");
    // Without a condition on the name, this also finds a row left over from the replaced copy.
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "1");
    ASSERT_NE(manager->GetExtensionList(quill), nullptr);
    EXPECT_EQ(manager->GetExtensionList(quill)->size(), 1u);
}

// A newer version replaces the installed one through an undoable step; when the installation then
// fails, the old version comes back whole: its file, its store copies and its rows, under its id.
TEST_F(Packaging, AFailedReplacementRestoresTheOldVersionAndItsRows) {
    writeFile(onC("pkg/u.ktz"), pkg_test::buildZip({{"u.kti", kti("U", file("u.js", "$q"), "1.0.0")}, {"u.js", "old"}}));
    ASSERT_NE(install(u"C:\\pkg\\u.ktz"), nullptr) << shownTexts();
    // Kept as one line of text with the id in front, so a single comparison later covers id,
    // version, path and enabled state.
    const std::string before = machine("SELECT ExtID, ExtVersion, FilePath, Enabled FROM Tb_ExtBasicInfo");
    const std::string fileRows = "SELECT COUNT(*) FROM Tb_ExtFileInfo";
    ASSERT_EQ(machine(fileRows), "1");
    const std::string storedKti = readFile(onC("store/Quill/machine/u.kti"));
    // With the list loaded, the manager knows the installed version and asks about the extension
    // as a whole (4017). The earlier failed-upgrade test leaves the lists unloaded and meets the
    // question about the single file (4062) instead.
    EXPECT_EQ(manager->Load(), 0);  // as a console run does before it installs

    // Version 2 brings a second file whose folder cannot be made (a file of that name is in the way).
    quill->table[u"r"] = u"C:\\Program Files\\Quill\\blocker\\sub";
    writeFile(onC("Program Files/Quill/blocker"), "a file, not a folder");
    writeFile(onC("pkg/v2/u.ktz"), pkg_test::buildZip({{"u.kti", kti("U", file("u.js", "$q") + file("c.js", "$r"), "2.0.0")},
                                                       {"u.js", "new"},
                                                       {"c.js", "c"}}));
    ui.shown.clear();
    ui.answers = {6};
    EXPECT_EQ(install(u"C:\\pkg\\v2\\u.ktz"), nullptr);
    EXPECT_TRUE(shown(4017, {u"U", u"U", u"u.kti"})) << shownTexts();
    EXPECT_TRUE(shown(4027, {u"C:\\Program Files\\Quill\\blocker"})) << shownTexts();
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/u.js")), "old");
    EXPECT_EQ(readFile(onC("store/Quill/machine/u.kti")), storedKti);
    EXPECT_TRUE(fs::exists(onC("flag/Quill/machine/u.kti")));
    // The id is part of this text, so inserting the old version anew under a fresh id would not
    // pass.
    EXPECT_EQ(machine("SELECT ExtID, ExtVersion, FilePath, Enabled FROM Tb_ExtBasicInfo"), before);
    EXPECT_EQ(machine(fileRows), "1");
    ASSERT_NE(manager->GetExtensionList(quill), nullptr);
    ASSERT_EQ(manager->GetExtensionList(quill)->size(), 1u);
    // stoi reads the digits at the start and stops at the column separator, which gives the id
    // from the saved row. The list in memory and the database must agree on it.
    EXPECT_EQ(manager->GetExtensionList(quill)->front()->GetExtId(), std::stoi(before));

    // A later removal takes the restored version out, rows and all.
    CDorvExtension* restored = manager->GetExtensionList(quill)->front();
    // Removing the restored version proves that it is usable and not just present: its rows and
    // its file must still belong together for everything to go.
    EXPECT_EQ(manager->UninstallExtension(quill, restored, false, false, true, true, true, nullptr, false, 30, false,
                                          false, 0, true, nullptr),
              0);
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0");
    EXPECT_EQ(machine(fileRows), "0");
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/u.js")));
}

}  // namespace

namespace {

using namespace install_test;
using suite::test::readFile;
using suite::test::writeFile;

// Gives the test a way to set the path of the host's plug-in configuration file, which HostProduct
// keeps in a member that derived classes can reach. Construction is the same as for HostProduct.
class PluginHost : public kitharbor_test::HostProduct {
public:
    using HostProduct::HostProduct;
    void SetPluginConfigFile(const std::u16string& path) { m_pluginConfigFile = path; }
};

// An all-users plug-in extension whose configuration-folder copy has another time stamp: the
// host's plug-in configuration is written again; when that fails, the extension is disabled in
// its row.
TEST_F(Packaging, LoadDisablesAnAllUsersPluginWhoseConfigurationUpdateFails) {
    struct Case {
        const char* name;
        const char16_t* configFile;
        const char* enabled;
    };
    // C:\cfg is created below, C:\nowhere is not. Writing the second file fails because its folder
    // is missing, without any change of access rights.
    const Case cases[] = {
        {"writable", u"C:\\cfg\\plugins.txt", "1"},
        {"unwritable", u"C:\\nowhere\\plugins.txt", "0"},
    };
    fs::create_directories(onC("cfg"));
    CDorvString user;
    ASSERT_TRUE(CDorvOS::GetProfileUserName(user));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is raised before use, so the hosts are Plug1 and Plug2. Separate names keep
        // the store folders, flag folders and rows of the two cases apart, as both run on one
        // manager and one database.
        const std::u16string name = u"Plug" + std::u16string(1, char16_t(u'0' + ++n));
        auto* host = new PluginHost(name, u"12.0", u"Fam");
        host->table[u"q"] = u"C:\\Program Files\\" + name;
        host->SetStoreFolders(u"C:\\store\\" + name + u"\\machine\\", u"C:\\store\\" + name + u"\\user\\");
        host->SetFlagFolders(u"C:\\flag\\" + name + u"\\machine\\", u"C:\\flag\\" + name + u"\\user\\");
        host->SetProductId(addProduct(name));
        host->SetPluginConfigFile(c.configFile);
        manager->AddProduct(host);

        std::string text = kti(std::string("P") + c.name, file("p.js", "$q"), "1.0.0",
                               "<product name=\"" + U8(name) + "\" version=\"12\" primary=\"true\" />");
        // The new attributes are inserted in front of the type attribute. The same position serves
        // both texts, since each is its own copy of the original.
        const size_t type = text.find("type=\"Command\"");
        std::string stored = text, flag = text;
        // The current user is among the users of the plug-in already and enabled in the copy.
        const std::string users = " users-installed-for-plugin-extension=\"" + U8(user) +
                                  "\" users-enabled-for-plugin-extension=\"" + U8(user) + "\" ";
        // The two copies differ in their time stamp alone, 2020 here and 2021 in the configuration
        // folder. That difference makes the load write the host's plug-in configuration again. The
        // user attributes end with a space, which keeps them apart from the type attribute.
        stored.insert(type, "plugin-manager-type=\"all-users\" time-stamp=\"2020-1-2-3-4-5\"" + users);
        flag.insert(type, "plugin-manager-type=\"all-users\" time-stamp=\"2021-1-2-3-4-5\"" + users);
        writeFile(onC("store/" + U8(name) + "/machine/p.kti"), stored);
        fs::create_directories(onC("store/" + U8(name) + "/user"));
        // The configuration folder gets a copy for the machine and one for the user, while the
        // store has an installation file under machine and an empty user folder.
        for (const char* folder : {"machine", "user"})
            writeFile(onC("flag/" + U8(name) + "/" + folder + "/p.kti"), flag);
        EXPECT_EQ(manager->Load(), 0);
        const CDorvExtensionList* list = manager->GetExtensionList(host);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), 1u);
        // The state in memory and the Enabled column checked next must agree; both follow from
        // whether the configuration could be written.
        EXPECT_EQ(list->front()->IsEnabled(), std::string(c.enabled) == "1");
        EXPECT_EQ(machine(std::string("SELECT Enabled FROM Tb_ExtBasicInfo WHERE ExtName = 'P") + c.name + "'"),
                  c.enabled);
        // Checks the cause along with the effect: the file exists in the case that stays enabled
        // and is absent in the one that gets disabled.
        EXPECT_EQ(fs::exists(platform::shell::toNativePath(std::u16string(c.configFile))),
                  std::string(c.enabled) == "1")
            << "the host's plug-in configuration was written";
    }
}

}  // namespace
