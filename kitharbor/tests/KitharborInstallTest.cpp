// InstallExtension with a scripted user interface: the entry and its result codes, packages by
// kind, the product chosen, the licence, conflicts, validation, the install scope, the version
// questions, the destinations checked and copied, the store and flag copies, registering.
#include "kitharbor/tests/KitharborInstallFixture.h"

#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/packages/DorvKtpPackage.h"

namespace {

using namespace install_test;
using suite::test::readFile;
using suite::test::writeFile;

// ---- the entry and the common ending ----

TEST_F(Installing, NullProductPointerOrNoInterfaceEndsAtOnceWithCode1) {
    // Both the installation file and the file it lists exist, so the refusal below comes from the
    // missing product pointer and not from an incomplete package.
    writeFile(onC("pkg/a.kti"), kti("A", file("a.js", "$q")));
    writeFile(onC("pkg/a.js"), "a");
    Call call;
    call.nullProductPointer = true;
    EXPECT_EQ(install(u"C:\\pkg\\a.kti", call), nullptr);
    EXPECT_EQ(manager->GetResultCode(), 1);
    EXPECT_EQ(call.replaced, nullptr) << "nulled at entry";
    EXPECT_EQ(call.restart, 0);
    EXPECT_TRUE(ui.shown.empty());

    // The first call left ui.shown empty, so the emptiness check at the end of this part needs no
    // clear in between.
    manager->SetUI(nullptr);
    Call second;
    EXPECT_EQ(install(u"C:\\pkg\\a.kti", second), nullptr);
    EXPECT_EQ(manager->GetResultCode(), 1);
    EXPECT_TRUE(ui.shown.empty()) << "nothing asked without an interface";
    // "$q" resolves to C:\Program Files\Quill\Ext, so this is exactly the file an install of a.kti
    // would have created.
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/a.js")));
}

// missing.kti does not exist, so each run fails for the same reason and only the silent mode
// varies. Modes 0 and 3 give code 3 with the text on screen, mode 1 gives code 6 and mode 2 code
// 8, both without a text.
TEST_F(Installing, FailureCodesOfReinstallsBySilentMode) {
    struct Case {
        int32_t silentMode;
        int32_t code;
        bool message;
    };
    for (const Case& c : {Case{0, 3, true}, Case{1, 6, false}, Case{2, 8, false}, Case{3, 3, false}}) {
        // Mode 0 leaves text 4030 in ui.shown, which would otherwise be counted for the silent
        // modes that follow it.
        ui.shown.clear();
        Call call;
        // A re-install searches for no host here: the call brings the product along, as the other
        // re-installs in these tests do.
        call.newInstall = false;
        call.silentMode = c.silentMode;
        call.product = quill;
        EXPECT_EQ(install(u"C:\\pkg\\missing.kti", call), nullptr);
        EXPECT_EQ(manager->GetResultCode(), c.code) << "silent mode " << c.silentMode;
        // Compared with the expected flag instead of merely being required, so a text shown in
        // mode 1 or 2 fails the case just as a missing one does in mode 0 or 3.
        EXPECT_EQ(shown(4030, {u"C:\\pkg\\missing.kti"}), c.message) << "silent mode " << c.silentMode;
        EXPECT_FALSE(call.succeeded);
    }
}

// ---- packages by kind ----

TEST_F(Installing, PackageKindByExtensionWithoutLetterCase) {
    writeFile(onC("pkg/up.KTZ"),
              pkg_test::buildZip({{"up.kti", kti("Up", file("up.js", "$q"))}, {"up.js", "from the package"}}));
    // A zip under another extension is no package: it is read as an installation file and fails.
    writeFile(onC("pkg/pkg.zip"), pkg_test::buildZip({{"z.kti", kti("Z", "")}}));
    ASSERT_NE(install(u"C:\\pkg\\up.KTZ"), nullptr) << shownTexts();
    // No loose up.js lies beside the package. This text exists only inside the zip, so finding it
    // at the destination proves that the file was taken from the unpacked package.
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/up.js")), "from the package");
    EXPECT_EQ(manager->GetResultCode(), 0);

    ui.shown.clear();
    Call call;
    EXPECT_EQ(install(u"C:\\pkg\\pkg.zip", call), nullptr);
    EXPECT_TRUE(shown(4031)) << shownTexts();
    EXPECT_FALSE(call.succeeded);
}

TEST_F(Installing, PackagesWithoutInstallationFile) {
    // A well-formed zip whose single entry is no installation file, so the failure is about the
    // contents and not about a damaged archive.
    writeFile(onC("pkg/none.ktz"), pkg_test::buildZip({{"lib/a.js", "a"}}));
    Call call;
    EXPECT_EQ(install(u"C:\\pkg\\none.ktz", call), nullptr);
    EXPECT_TRUE(shown(4223, {u"C:\\pkg\\none.ktz"})) << shownTexts();
    EXPECT_TRUE(shown(4225));
    EXPECT_TRUE(files(temp()).empty()) << "no unpack folder left";
}

TEST_F(Installing, LegacyPackages) {
    // A legacy package of `files` (relative name, text) at C:\pkg\<name>.
    const auto ktp = [&](const std::string& name, const std::vector<std::pair<std::string, std::string>>& contents) {
        // Each package starts from an empty source folder, so nothing from the one built before
        // lies beside the files added now.
        fs::remove_all(onC("src"));
        CDorvKtpPackage out;
        // A failing ASSERT inside the lambda leaves only the lambda. The test body goes on with an
        // unfinished package, and the install after it then fails as well.
        ASSERT_EQ(out.BeginPackage((u"C:\\pkg\\" + zrfc_test::W(name)).c_str(), 4), 0);
        // Files are added by their full path, so the root has to be set before the first AddFile
        // for C:\src\first.kti to count as an entry on the first level.
        out.SetSourceRoot(u"C:\\src\\");
        for (const auto& [relative, text] : contents) {
            writeFile(onC("src/" + relative), text);
            ASSERT_EQ(out.AddFile((u"C:\\src\\" + zrfc_test::W(relative)).c_str(), 0, false), 0);
        }
        ASSERT_EQ(out.EndPackage(), 0);
    };
    // The package writer is given a path inside this folder and no writeFile call of this test
    // creates it, so it has to exist before the first package is begun.
    fs::create_directories(onC("pkg"));
    ktp("none.ktp", {{"a.js", "a"}});
    Call none;
    EXPECT_EQ(install(u"C:\\pkg\\none.ktp", none), nullptr);
    // A legacy package without an installation file has its own text, 4216, where the zip-based
    // kind reports 4223 and 4225.
    EXPECT_TRUE(shown(4216, {u"C:\\pkg\\none.ktp"})) << shownTexts();

    // Two installation files on the first level: the first listed is the one installed.
    ktp("two.ktp", {{"first.kti", kti("First", file("a.js", "$q"))},
                    {"second.kti", kti("Second", file("a.js", "$q"))},
                    {"a.js", "a"}});
    CDorvExtension* installed = install(u"C:\\pkg\\two.ktp");
    ASSERT_NE(installed, nullptr) << shownTexts();
    // Both candidates list the same a.js for the same destination, so the copied file cannot tell
    // them apart. The display name does, and so does the name of the stored package.
    std::u16string name;
    installed->GetDisplayName(name);
    EXPECT_EQ(name, u"First");
    EXPECT_TRUE(fs::exists(onC("store/Quill/machine/first.ktp"))) << "stored under its own kind";
    EXPECT_TRUE(files(temp()).empty());
}

TEST_F(Installing, ProgressRangesOfPackageAndBareFile) {
    // Ten entries in all: p.kti and f0.js to f8.js. The installation file lists only f0.js, so the
    // 10 that divides 20 below is the number of packed entries, not of listed files.
    std::vector<pkg_test::RawEntry> entries{{"p.kti", kti("P", file("f0.js", "$q"))}};
    for (int i = 0; i < 9; ++i)
        entries.push_back({"f" + std::to_string(i) + ".js", "x"});
    writeFile(onC("pkg/p.ktz"), pkg_test::buildZip(entries));
    ASSERT_NE(install(u"C:\\pkg\\p.ktz"), nullptr) << shownTexts();
    // Index 1 is the position after the first one. When too few positions were reported the
    // expression gives -1, so the check fails instead of reading past the end.
    EXPECT_EQ(ui.progress.size() > 2 ? ui.progress[1] : -1, 2) << "20 / 10 after the first position";

    // A bare installation file listing 10 files: the whole part of 22, plus 1.
    std::string list;
    // A bare installation file has no package to take files from, so each of b0.js to b9.js is
    // written beside b.kti, where the install looks for its sources.
    for (int i = 0; i < 10; ++i) {
        list += file("b" + std::to_string(i) + ".js", "$q");
        writeFile(onC("bare/b" + std::to_string(i) + ".js"), "b");
    }
    writeFile(onC("bare/b.kti"), kti("B", list));
    // Drops the positions of the package run, so that index 1 below belongs to the bare file.
    ui.progress.clear();
    int lastCount = 0;
    struct CountUI : InstallUI {};
    ASSERT_NE(install(u"C:\\bare\\b.kti"), nullptr) << shownTexts();
    lastCount = ui.progressCount;
    EXPECT_EQ(ui.progress.size() > 2 ? ui.progress[1] : -1, 2);
    (void)lastCount;
}

// ---- the host product ----

TEST_F(Installing, ChoosingTheProduct) {
    // The only primary product is not installed: its seven texts are reported, nothing installed.
    writeFile(onC("pkg/other.kti"),
              kti("Other", file("a.js", "$q"), "1.0.0",
                  "<product name=\"Brush\" version=\"3\" maxversion=\"4\" primary=\"true\" platform=\"win\" />"));
    // With the source file present, the absent product Brush is the only thing that stands in the
    // way of the install.
    writeFile(onC("pkg/a.js"), "a");
    Call missing;
    EXPECT_EQ(install(u"C:\\pkg\\other.kti", missing), nullptr);
    ASSERT_EQ(ui.required.size(), 7u);
    EXPECT_EQ(ui.required[0], u"Brush");
    EXPECT_EQ(ui.required[1], u"3");
    EXPECT_EQ(ui.required[2], u"4");
    // The attribute platform="win" is reported as its number in text form, not as the word.
    EXPECT_EQ(ui.required[5], u"2") << "the platform";
    // The flag alone does not tell this outcome from a finished install, so a caller has to look
    // at the null result as well.
    EXPECT_TRUE(missing.succeeded) << "not changed for a missing product";

    // Two primaries whose products are both installed: the first in file order, count 2.
    HostProduct* brush = newHost(u"Brush", u"3.0", u"b");
    (void)brush;
    writeFile(onC("pkg/two.kti"),
              kti("Two", file("a.js", "$q"), "1.0.0",
                  "<product name=\"Quill\" version=\"12\" primary=\"true\" />"
                  "<product name=\"Brush\" version=\"3\" primary=\"true\" />"));
    // front() below has to be the first step of this call, so steps recorded by the earlier one
    // are dropped.
    ui.steps.clear();
    Call two;
    ASSERT_NE(install(u"C:\\pkg\\two.kti", two), nullptr) << shownTexts();
    // Quill stands before Brush in the file and both hosts are present now, so the order of the
    // product entries decides which one the caller gets back.
    EXPECT_EQ(two.product, quill);
    ASSERT_FALSE(ui.steps.empty());
    EXPECT_EQ(ui.steps.front().second, 2);
}

TEST_F(Installing, ConvertingToTheSameProductDoesNothing) {
    writeFile(onC("pkg/a.kti"), kti("A", file("a.js", "$q")));
    writeFile(onC("pkg/a.js"), "a");
    CDorvExtensionProduct source, target;
    source.SetProductName(u"Quill");
    source.SetVersion(u"12");
    // The target differs from the source in letter case and in version, 11 against 12. Neither
    // makes it another product: the name is compared without case and the version does not count.
    target.SetProductName(u"QUILL");
    target.SetVersion(u"11");
    Call call;
    // The call holds plain pointers to the two local entries, so both have to live until install
    // returns.
    call.sourceEntry = &source;
    call.targetEntry = &target;
    EXPECT_EQ(install(u"C:\\pkg\\a.kti", call), nullptr);
    // Silence is part of the result: with neither a text nor a failed primary product reported,
    // this ending differs from an install that found no host.
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_TRUE(ui.failedPrimary.empty());
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/a.js")));
}

TEST_F(Installing, ReinstallKeepsTheCallersProductAndQuietShowsNoLicence) {
    newHost(u"Quill", u"12.5", u"q2");
    writeFile(onC("pkg/a.kti"), kti("A", file("a.js", "$q")));
    writeFile(onC("pkg/a.js"), "a");
    Call call;
    ASSERT_NE(install(u"C:\\pkg\\a.kti", call), nullptr) << shownTexts();
    // Two Quill hosts fit the extension at this point, yet the agreement is shown once for the
    // whole call.
    EXPECT_EQ(ui.licenses.size(), 1u);
    EXPECT_FALSE(call.showLicense) << "cleared once the agreement ran";

    ui.licenses.clear();
    ui.licenses.clear();
    Call declined;
    ui.acceptLicense = false;
    writeFile(onC("pkg/b.kti"), kti("B", file("a.js", "$q")));
    EXPECT_EQ(install(u"C:\\pkg\\b.kti", declined), nullptr);
    // showLicense is cleared here as it is after an acceptance, so it only says that the agreement
    // ran. The refusal itself is found in userContinues.
    EXPECT_FALSE(declined.showLicense);
    EXPECT_FALSE(declined.userContinues);

    ui.licenses.clear();
    Call quiet;
    // ui.acceptLicense is still false from the declined call. The install can succeed only because
    // a quiet one does not put the agreement to the interface at all.
    quiet.quiet = true;
    writeFile(onC("pkg/c.kti"), kti("C", file("c.js", "$q")));
    writeFile(onC("pkg/c.js"), "c");
    ASSERT_NE(install(u"C:\\pkg\\c.kti", quiet), nullptr) << shownTexts();
    EXPECT_TRUE(ui.licenses.empty());
}

// A host that asks the user to confirm every extension installed into it.
class ConfirmingHost : public HostProduct {
public:
    using HostProduct::HostProduct;
    // Returning true requests the question, and the text handed back through `message` is what the
    // user sees. The extension is not looked at, so every one is asked about, and the test
    // recognises the question by this exact text.
    bool ConfirmExtension(const CDorvExtension*, std::u16string& message) const override {
        message = u"Install into Ask?";
        return true;
    }
};

TEST_F(Installing, TheProductsConfirmationQuestion) {
    auto* ask = new ConfirmingHost(u"Ask", u"1.0", u"Fam");
    // The entry "a" is what "$a" in the installation files below resolves to, so Yes.js with the
    // destination "$a" lands in C:\Program Files\Ask\Ext\Yes.js.
    ask->table[u"a"] = u"C:\\Program Files\\Ask\\Ext";
    ask->SetStoreFolders(u"C:\\store\\Ask\\machine\\", u"C:\\store\\Ask\\user\\");
    ask->SetFlagFolders(u"C:\\flag\\Ask\\machine\\", u"C:\\flag\\Ask\\user\\");
    ask->SetProductId(addProduct(u"Ask"));
    manager->AddProduct(ask);
    struct Case {
        const char* name;
        bool quiet;
        // Reply codes queued for the interface: 7 is no, 2 is cancel and 6 is yes. The quiet case
        // queues nothing because no question may come up in it.
        std::deque<int> answers;
        bool asked;
        bool installed;
    };
    const Case cases[] = {
        {"No", false, {7}, true, false},
        {"Cancel", false, {2}, true, false},
        {"Yes", false, {6}, true, true},
        {"Quiet", true, {}, false, true},
    };
    for (const Case& c : cases) {
        // Each case installs an extension under its own name, so files, store copies and rows left
        // by one case cannot satisfy or disturb the checks of another.
        const std::string name = c.name;
        writeFile(onC("pkg/" + name + ".kti"),
                  kti(name, file(name + ".js", "$a"), "1.0.0", "<product name=\"Ask\" version=\"1\" primary=\"true\" />"));
        writeFile(onC("pkg/" + name + ".js"), name);
        ui.shown.clear();
        ui.answers = c.answers;
        Call call;
        call.quiet = c.quiet;
        const bool installed = install(u"C:\\pkg\\" + zrfc_test::W(name) + u".kti", call) != nullptr;
        EXPECT_EQ(installed, c.installed) << name << "\n" << shownTexts();
        // The emptiness test has to come first, because front() on an empty list is undefined and
        // the quiet case is expected to show nothing.
        const bool asked = !ui.shown.empty() && ui.shown.front().text == u"Install into Ask?";
        EXPECT_EQ(asked, c.asked) << name;
        if (asked) {
            EXPECT_EQ(ui.shown.front().type, 4) << name;
        }
        // The copied file, the stored installation file and the row in the machine database are
        // checked together: an answer other than yes must leave none of the three, and yes must
        // leave them all.
        EXPECT_EQ(fs::exists(onC("Program Files/Ask/Ext/" + name + ".js")), c.installed) << name;
        EXPECT_EQ(fs::exists(onC("store/Ask/machine/" + name + ".kti")), c.installed) << name;
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = '" + name + "'"),
                  c.installed ? "1" : "0")
            << name;
    }
}

// The destinations are checked as the installation file gives them; the product then moves
// them to its layout and the copies follow the moved ones.
TEST_F(Installing, TheProductMovesDestinationsBeforeTheCopies) {
    auto* host = new RelayoutHost(u"Re", u"1.0", u"Fam");
    host->table[u"r"] = u"C:\\Program Files\\Re";
    host->SetStoreFolders(u"C:\\store\\Re\\machine\\", u"C:\\store\\Re\\user\\");
    host->SetFlagFolders(u"C:\\flag\\Re\\machine\\", u"C:\\flag\\Re\\user\\");
    host->SetProductId(addProduct(u"Re"));
    manager->AddProduct(host);
    // Of the two destinations the host moves only "$r\old", which becomes C:\Program Files\Re\new.
    // st.js under "$r\stays" shows that destinations the host does not change are used as they
    // are.
    writeFile(onC("pkg/re.kti"), kti("Re", file("re.js", "$r\\old") + file("st.js", "$r\\stays"), "1.0.0",
                                      "<product name=\"Re\" version=\"1\" primary=\"true\" />"));
    writeFile(onC("pkg/re.js"), "moved");
    writeFile(onC("pkg/st.js"), "stays");
    ASSERT_NE(install(u"C:\\pkg\\re.kti"), nullptr) << shownTexts();
    // The host is involved once for the whole install, not once for each of the two listed files.
    EXPECT_EQ(host->handed, 1);
    EXPECT_EQ(readFile(onC("Program Files/Re/new/re.js")), "moved");
    // Not even an empty folder may be left at the first destination, so folders too are created
    // only after the host has moved the entries.
    EXPECT_FALSE(fs::exists(onC("Program Files/Re/old")));
    EXPECT_EQ(readFile(onC("Program Files/Re/stays/st.js")), "stays");
}

// ---- lookups and conflict checks ----

TEST_F(Installing, FileEntriesApplyByNameOrFamily) {
    struct Case {
        const char* products;
        // An empty list fits every product. Otherwise the list is split at commas, blanks around
        // an entry are ignored and letter case does not count: " Brush , quill " fits Quill, and
        // "Stelbrand , FAM" fits through the product's family. "Quil" does not fit, so an entry
        // has to match as a whole.
        bool applies;
    };
    const Case cases[] = {
        {"", true}, {"Quill", true}, {" Brush , quill ", true}, {"Stelbrand , FAM", true}, {"Brush", false},
        {"Quil", false},
    };
    for (const Case& c : cases) {
        writeFile(onC("ext/f.kti"), kti("F", file("a.js", "$q", std::string("products=\"") + c.products + "\"")));
        CDorvExtension ext;
        ASSERT_EQ(ext.ParseInstallationFile(u"C:\\ext\\f.kti", nullptr, nullptr), 0);
        // at() throws when the file list is empty, and the cast gives null when the first child is
        // no file entry. The pointer refers into `ext`, so it is used only within this round of
        // the loop.
        const auto* entry = dynamic_cast<const CDorvExtensionFile*>(ext.m_files.Children().at(0));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(CDorvKitharbor::IsFileForProduct(quill, entry), c.applies) << c.products;
    }
}

TEST_F(Installing, InstalledProductPrefersARunningHost) {
    HostProduct* newer = newHost(u"Quill", u"12.5", u"q2");
    // Both hosts lie within 12 to 13. While `newer` is not running the first one is returned, and
    // from the moment it runs it is preferred, with the same arguments.
    EXPECT_EQ(manager->FindInstalledProduct(u"Quill", u"12", u"13", u"", u"", 0, 0), quill);
    newer->running = true;
    EXPECT_EQ(manager->FindInstalledProduct(u"Quill", u"12", u"13", u"", u"", 0, 0), newer);
    EXPECT_EQ(manager->FindInstalledProduct(u"Quill", u"12", u"13", u"", u"", 1, 0), nullptr) << "mac";
    // With an empty product name the family and the display name decide. `newer` is still running
    // here, and the lookup nevertheless gives quill.
    EXPECT_EQ(manager->FindInstalledProduct(u"", u"12", u"13", u"fam", u"Quill Nv6", 0, 0), quill)
        << "by family and display name";
}

TEST_F(Installing, SameInstallationFileConflictsOnlyInAnotherProduct) {
    writeFile(onC("pkg/a.kti"), kti("A", file("a.js", "$q"), "1.0.0",
                                    "<product name=\"Quill\" version=\"12\" primary=\"true\" />"
                                    "<product name=\"Brush\" version=\"3\" />"));
    writeFile(onC("pkg/a.js"), "a");
    CDorvExtension* first = install(u"C:\\pkg\\a.kti");
    ASSERT_NE(first, nullptr) << shownTexts();
    // A second object parsed from the same file plays the candidate, so the checks compare it with
    // the installed extension and not with itself.
    CDorvExtension model;
    ASSERT_EQ(model.ParseInstallationFile(u"C:\\pkg\\a.kti", nullptr, nullptr), 0);
    std::u16string names;
    CDorvStringVector conflicts, dependents;
    bool hasDependents = false;
    EXPECT_FALSE(manager->FindConflictsByInstallationFile(quill, &model, u"a.kti", u"A", names, 0, conflicts,
                                                          dependents, hasDependents))
        << "the same file and name in the target product";
    // Brush joins the manager only now, after the install, so the extension is present in Quill
    // alone. That makes Quill the other product when the conflicts of Brush are looked up.
    HostProduct* brush = newHost(u"Brush", u"3.0", u"b");
    // Only the text is emptied. `conflicts` keeps the pair it receives next, which the lookup by
    // name further down needs in order to show that nothing is added twice.
    names.clear();
    EXPECT_TRUE(manager->FindConflictsByInstallationFile(brush, &model, u"a.kti", u"A", names, 0, conflicts,
                                                         dependents, hasDependents));
    EXPECT_EQ(names, FormatResourceText(4186, {u"A", u"Quill Nv6"}));
    // The vector is a flat list of pairs, extension name and then product name, so a size of 2
    // means one conflict.
    ASSERT_EQ(conflicts.size(), 2u);
    EXPECT_EQ(conflicts[1], u"Quill Nv6");
    // By name: the product is named once per conflicting extension.
    names.clear();
    // The name is passed as "a" while the installed extension is called "A", so the comparison
    // ignores letter case. This lookup words its report with text 4187, the one by installation
    // file with 4186.
    EXPECT_TRUE(manager->FindConflictsByName(brush, u"a", names, u"A", &model, conflicts, dependents, hasDependents));
    EXPECT_EQ(names, FormatResourceText(4187, {u"A", u"Quill Nv6"}));
    EXPECT_EQ(conflicts.size(), 2u) << "the pair is not added twice";
}

// ---- policy, scope and validation ----

TEST_F(Installing, ScopeValidationAndPolicy) {
    // Files in the user's profile make the scope a question; cancelling it ends the call.
    userProfile();
    // "$u" resolves into the user's profile, and this destination is what makes the install scope
    // a question for the user.
    writeFile(onC("pkg/s.kti"), kti("S", file("s.js", "$u")));
    writeFile(onC("pkg/s.js"), "s");
    Call cancelled;
    cancelled.askScope = true;
    ui.answers = {2};
    EXPECT_EQ(install(u"C:\\pkg\\s.kti", cancelled), nullptr);
    EXPECT_FALSE(cancelled.userContinues);
    ASSERT_FALSE(ui.shown.empty());
    // The scope question is recognised by its type: 0x300 here, while the question a product asks
    // about an extension has type 4.
    EXPECT_EQ(ui.shown.back().type, 0x300);

    // The current user: the per-user store is the root folder.
    Call mine;
    mine.askScope = true;
    // In the other questions 7 means no. Here the same code picks the current user, and the
    // extension ends up with policy 3.
    ui.answers = {7};
    CDorvExtension* installed = install(u"C:\\pkg\\s.kti", mine);
    ASSERT_NE(installed, nullptr) << shownTexts();
    EXPECT_EQ(installed->GetInstallPolicy(), 3);
    EXPECT_TRUE(fs::exists(onC("store/Quill/user/s.kti")));
    // A per-user install is recorded in the machine database as well; only its stored copy goes to
    // the user's folder.
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName='S'"), "1");

    // No store file: policy 0, the machine store, no question.
    writeFile(onC("pkg/m.kti"), kti("M", file("s.js", "$q")));
    ui.shown.clear();
    CDorvExtension* machineWide = install(u"C:\\pkg\\m.kti");
    ASSERT_NE(machineWide, nullptr) << shownTexts();
    EXPECT_EQ(machineWide->GetInstallPolicy(), 0);
    EXPECT_TRUE(ui.shown.empty()) << shownTexts();
    EXPECT_TRUE(fs::exists(onC("store/Quill/machine/m.kti")));

    // A zip-based package whose validation gives three texts fails without a message.
    writeFile(onC("pkg/v.ktz"), pkg_test::buildZip({{"v.kti", kti("V", file("v.js", "$q"))}, {"v.js", "v"}}));
    // The reply stays set on the interface, so a further package installed in this test would fail
    // in the same way. This case therefore has to come last.
    ui.validationReply = kitharbor_test::strings({u"V", u"1", u"type"});
    ui.shown.clear();
    Call validation;
    EXPECT_EQ(install(u"C:\\pkg\\v.ktz", validation), nullptr);
    // This failure clears `succeeded`, while a failed validation of framework bundles leaves it
    // set, as the bundle tests further down expect.
    EXPECT_FALSE(validation.succeeded);
    EXPECT_TRUE(ui.shown.empty()) << shownTexts();
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/v.js")));
}

TEST_F(Installing, AKnownPerUserInstallStaysPerUserWithoutAQuestion) {
    userProfile();
    // The record ties the name K to this product, and no extension object exists for it. The setup
    // otherwise matches the scope test above, which does ask, so the missing question is due to
    // this record.
    ASSERT_EQ(db()->AddPerUserExtension2ExtInfoTbl(quill->GetProductId(), 99, u"K"), 0);
    writeFile(onC("pkg/k.kti"), kti("K", file("k.js", "$u")));
    writeFile(onC("pkg/k.js"), "k");
    Call call;
    call.askScope = true;
    CDorvExtension* installed = install(u"C:\\pkg\\k.kti", call);
    ASSERT_NE(installed, nullptr) << shownTexts();
    EXPECT_TRUE(ui.shown.empty()) << shownTexts();
    // Policy 3 is the value the user's own choice of the current user gives, so a known per-user
    // install takes the same path without the answer.
    EXPECT_EQ(installed->GetInstallPolicy(), 3);
    EXPECT_TRUE(fs::exists(onC("store/Quill/user/k.kti")));
}

// ---- installed versions ----

TEST_F(Installing, SameNameInstalledIsAConflictAndStopIfAlreadyEnabled) {
    writeFile(onC("pkg/a.js"), "a");
    writeFile(onC("store/Quill/machine/a.kti"), kti("A", file("a.js", "$q")));
    auto* installed = new CDorvExtension;
    // Parsing from the store gives the installed copy the installation file name a.kti. By that
    // name b.kti below counts as another installation file, and pkg\a.kti as the same one.
    ASSERT_EQ(installed->ParseInstallationFile(u"C:\\store\\Quill\\machine\\a.kti", nullptr, nullptr), 0);
    // The second half depends on this: stopIfEnabled ends the call only because the copy it finds
    // is enabled.
    installed->SetEnabled(true);
    manager->AddExtension(quill, installed);

    // A new install of the same name from another installation file: a conflict, reported once,
    // nothing installed. (The same installation file replaces the installed copy instead, after
    // asking.)
    writeFile(onC("pkg/b.kti"), kti("A", file("a.js", "$q"), "2.0.0"));
    // Not used by the conflict case. It is the package file of the re-install at the end of the
    // test.
    writeFile(onC("pkg/a.kti"), kti("A", file("a.js", "$q"), "2.0.0"));
    Call conflict;
    EXPECT_EQ(install(u"C:\\pkg\\b.kti", conflict), nullptr);
    EXPECT_FALSE(conflict.userContinues);
    EXPECT_EQ(ui.conflictReports, 1);
    // One pair of extension and product, so the conflict was listed once.
    ASSERT_EQ(ui.conflicts.size(), 2u);
    EXPECT_EQ(ui.conflicts[1], u"Quill Nv6");
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/a.js")));

    // A re-install over the enabled copy with stopIfAlreadyEnabled: nothing, that copy named.
    CDorvExtension model;
    // `model` is the extension object the caller brings to the re-install. The call keeps only its
    // address, so it has to outlive install.
    ASSERT_EQ(model.ParseInstallationFile(u"C:\\pkg\\a.kti", nullptr, nullptr), 0);
    Call stop;
    stop.newInstall = false;
    stop.stopIfEnabled = true;
    stop.quiet = true;
    stop.product = quill;
    stop.existing = &model;
    EXPECT_EQ(install(u"C:\\pkg\\a.kti", stop), nullptr) << shownTexts();
    // The result is null, but `replaced` hands back the very object the manager holds. Since that
    // pointer is nulled at entry, a value found here was set by this call.
    EXPECT_EQ(stop.replaced, installed);
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/a.js")));
}

// ---- destinations and overwrite questions ----

TEST_F(Installing, DestinationsRefused) {
    struct Case {
        const char* destination;
        uint32_t text;
    };
    // A ".." in a destination is refused by the installation file's own checks already.
    for (const Case& c : {Case{"Plug-Ins", 4038}, Case{"$q\\..\\..\\Windows", 4031}}) {
        // first.js has a valid destination and is listed before the bad one. If checking and
        // copying went file by file, it would already be in Quill's folder when a.js is refused.
        writeFile(onC("pkg/bad.kti"), kti("Bad", file("first.js", "$q") + file("a.js", c.destination)));
        writeFile(onC("pkg/a.js"), "a");
        writeFile(onC("pkg/first.js"), "1");
        ui.shown.clear();
        Call call;
        EXPECT_EQ(install(u"C:\\pkg\\bad.kti", call), nullptr) << c.destination;
        // Text 4031 is looked for without values, while 4038 must name the file whose destination
        // was refused.
        EXPECT_TRUE(c.text == 4031 ? shown(4031) : shown(c.text, {u"a.js"})) << shownTexts();
        EXPECT_FALSE(call.succeeded);
        EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext"))) << "nothing copied before every destination passed";
    }
}

TEST_F(Installing, OverwriteAnswersToAllSharedFilesAndSystemFiles) {
    for (const char* name : {"a.js", "b.js", "c.js"}) {
        writeFile(onC("pkg/") / name, std::string("new ") + name);
        writeFile(onC("Program Files/Quill/Ext/") / name, "old");
        // The time decides which question is asked. A present file an hour older than its source
        // leads to text 4040, a newer one to text 4022, as the system folder test expects.
        fs::last_write_time(onC("Program Files/Quill/Ext/") / name,
                            fs::last_write_time(onC("pkg/") / name) - std::chrono::hours(1));
    }
    const std::string three = file("a.js", "$q") + file("b.js", "$q") + file("c.js", "$q");
    writeFile(onC("pkg/all.kti"), kti("All", three));
    // 10 means yes to all. One queued answer covers three files, and c.js, the last of them, shows
    // that it was still in force at the end.
    ui.answers = {10};
    ASSERT_NE(install(u"C:\\pkg\\all.kti"), nullptr) << shownTexts();
    EXPECT_EQ(ui.shown.size(), 1u) << "yes to all asks once";
    EXPECT_TRUE(shown(4040, {u"C:\\Program Files\\Quill\\Ext\\a.js"})) << shownTexts();
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/c.js")), "new c.js");

    // The run before replaced the three files, so both their contents and their older times have
    // to be set again, or the next install would meet a different situation.
    for (const char* name : {"a.js", "b.js", "c.js"}) {
        writeFile(onC("Program Files/Quill/Ext/") / name, "kept");
        fs::last_write_time(onC("Program Files/Quill/Ext/") / name,
                            fs::last_write_time(onC("pkg/") / name) - std::chrono::hours(1));
    }
    writeFile(onC("pkg/none.kti"), kti("None", three));
    ui.shown.clear();
    ui.answers = {20};
    // 20 means no to all. Keeping every present file is no failure: the install still returns the
    // extension and only the files stay as they were.
    ASSERT_NE(install(u"C:\\pkg\\none.kti"), nullptr) << shownTexts();
    EXPECT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/c.js")), "kept");

    // A shared file older than its source is replaced without a question.
    writeFile(onC("pkg/shared.kti"), kti("Shared", file("a.js", "$q", "shared=\"true\"")));
    // a.js is still the older "kept" file, since nothing was overwritten in the run before. An
    // ordinary entry would ask here, so the silence below comes from shared="true".
    ui.shown.clear();
    ASSERT_NE(install(u"C:\\pkg\\shared.kti"), nullptr) << shownTexts();
    EXPECT_TRUE(ui.shown.empty()) << shownTexts();
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/a.js")), "new a.js");
}

TEST_F(Installing, SystemDestinationSetsTheRestartBitUnlessKept) {
    // This entry gives "$system" its meaning. The destination is the Windows system folder, and a
    // file written there is what sets the restart bit.
    quill->table[u"system"] = u"C:\\Windows\\System32";
    writeFile(onC("pkg/sys.js"), "sys");
    writeFile(onC("pkg/sys.kti"), kti("Sys", file("sys.js", "$system")));
    Call call;
    ASSERT_NE(install(u"C:\\pkg\\sys.kti", call), nullptr) << shownTexts();
    // Only bit 2 is looked at, so other restart bits may be set without affecting the test.
    EXPECT_EQ(call.restart & 2, 2);

    writeFile(onC("Windows/System32/sys.js"), "present");
    // An hour newer than the source, so the install asks before replacing the file, this time with
    // text 4022.
    fs::last_write_time(onC("Windows/System32/sys.js"), fs::last_write_time(onC("pkg/sys.js")) + std::chrono::hours(1));
    writeFile(onC("pkg/sys2.kti"), kti("Sys2", file("sys.js", "$system")));
    ui.answers = {7};
    Call kept;
    ASSERT_NE(install(u"C:\\pkg\\sys2.kti", kept), nullptr) << shownTexts();
    EXPECT_TRUE(shown(4022, {u"C:\\Windows\\System32\\sys.js"})) << shownTexts();
    // The answer no left the system folder untouched, so there is nothing a restart would be
    // needed for. The install itself still succeeds.
    EXPECT_EQ(kept.restart & 2, 0);
}

// ---- store copies and registering ----

TEST_F(Installing, StoreAndFlagCopiesCarryThePackagesTime) {
    writeFile(onC("pkg/a.ktz"), pkg_test::buildZip({{"a.kti", kti("A", file("a.js", "$q"))}, {"a.js", "a"}}));
    // The epoch of the file clock depends on the library, so this is no fixed calendar date. It
    // only has to differ clearly from the present time, which a copy without the package's time
    // would carry.
    const auto stamp = fs::file_time_type(std::chrono::seconds(1500000000));
    fs::last_write_time(onC("pkg/a.ktz"), stamp);
    // Same base name, other package kind. If it stayed, the store would hold two packages for one
    // extension.
    writeFile(onC("store/Quill/machine/a.ktp"), "stale legacy package");
    ASSERT_NE(install(u"C:\\pkg\\a.ktz"), nullptr) << shownTexts();
    for (const char* stored : {"store/Quill/machine/a.ktz", "store/Quill/machine/a.kti_fyr",
                               "store/Quill/machine/a.kti", "flag/Quill/machine/a.kti"}) {
        ASSERT_TRUE(fs::exists(onC(stored))) << stored;
        // The difference is cut to whole seconds, so fractions lost when the time is carried over
        // do not fail the check.
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fs::last_write_time(onC(stored)) - stamp).count(), 0)
            << stored;
    }
    EXPECT_FALSE(fs::exists(onC("store/Quill/machine/a.ktp"))) << "the other kind is deleted";
    EXPECT_EQ(readFile(onC("store/Quill/machine/a.ktz")), readFile(onC("pkg/a.ktz")));

    // A bare installation file: the store receives it under the package extension "ktz".
    writeFile(onC("bare/b.kti"), kti("B", file("b.js", "$q")));
    writeFile(onC("bare/b.js"), "b");
    ASSERT_NE(install(u"C:\\bare\\b.kti"), nullptr) << shownTexts();
    EXPECT_TRUE(fs::exists(onC("store/Quill/machine/b.ktz")));
    EXPECT_TRUE(fs::exists(onC("store/Quill/machine/b.kti")));
    EXPECT_TRUE(fs::exists(onC("bare/b.kti"))) << "the caller's file stays";
    EXPECT_TRUE(files(temp()).empty()) << "no temporary folder left";
}

TEST_F(Installing, SecondFittingProductGetsItDisabledAndRemovedEntryIdIsReused) {
    HostProduct* second = newHost(u"Quill", u"12.5", u"q2");
    CDorvRemovedPerUserEntry removed;
    // This name does not match the extension. The entry is found by its display name "a", compared
    // with "A" without letter case.
    removed.name = u"gone";
    removed.displayName = u"a";
    removed.extensionId = 4711;
    removed.productId = quill->GetProductId();
    quill->AddRemovedPerUserEntry(removed);
    writeFile(onC("pkg/a.kti"), kti("A", file("a.js", "$q")));
    writeFile(onC("pkg/a.js"), "a");
    Call call;
    CDorvExtension* installed = install(u"C:\\pkg\\a.kti", call);
    ASSERT_NE(installed, nullptr) << shownTexts();
    EXPECT_EQ(call.product, quill);
    EXPECT_TRUE(installed->IsEnabled());
    CDorvExtensionList* others = manager->GetExtensionList(second);
    ASSERT_NE(others, nullptr);
    ASSERT_EQ(others->size(), 1u);
    // The second Quill fits as well and receives the extension, but disabled. Only the product
    // handed back in call.product has it enabled.
    EXPECT_FALSE(others->front()->IsEnabled());
    EXPECT_EQ(installed->GetExtId(), 4711);
    // The entry is used up: once its id 4711 has gone to the new install it leaves the list, so
    // the id cannot be given out a second time from there.
    EXPECT_TRUE(quill->GetRemovedPerUserEntries().empty());
    EXPECT_EQ(machine("SELECT ExtName FROM Tb_ExtBasicInfo WHERE ExtID=4711"), "A");
}

// ---- framework bundles ----

namespace bundles {

// Stands in for the interface content's XML queries: reads the manifest file it is given and
// answers "Tmvr.Data" with its id and version (`<manifest id=".." version=".."/>`) and
// "Tmvr.Version" with its format.
class ManifestReader : public CDorvGetXMLProxy {
public:
    bool ParseXML(const std::u16string& file, const std::u16string& query) override {
        // Recorded before anything can fail, so unsuccessful queries count too. The tests use the
        // length of this list to tell how often a manifest was read.
        asked.push_back(file + u"|" + query);
        // Emptied before the file is looked for, so a failed query leaves no results of an earlier
        // one behind.
        m_results.clear();
        const fs::path path = platform::shell::toNativePath(file);
        if (!fs::is_regular_file(path))
            return false;
        const std::string text = readFile(path);
        const auto attribute = [&](const std::string& name) {
            const size_t start = text.find(name + "=\"");
            if (start == std::string::npos)
                return std::u16string();
            // Skips the name, the equals sign and the quote. In <manifest id="a/b" the name starts
            // at 10, so the value starts at 10 + 2 + 2 = 14 and runs to the quote at 17, which
            // gives "a/b". A missing attribute gives an empty text.
            const size_t from = start + name.size() + 2;
            return zrfc_test::W(text.substr(from, text.find('"', from) - from));
        };
        // The meaning of the key depends on the query: for the data it is the bundle's id with the
        // version as its value, for the version query it is the fixed word "version".
        if (query == u"Tmvr.Data")
            m_results[attribute("id")] = attribute("version");
        else if (query == u"Tmvr.Version")
            m_results[u"version"] = attribute("format");
        return true;
    }
    std::vector<std::u16string> asked;
};

// Given without the drive, as onC expects. A bundle gets its own folder below this one, named
// after the id in its manifest.
const char* const kServiceFolder = "Program Files/Common Files/Talvo/Nv6ServiceManager/extensions";

// The file entries of a bundle in the folder "bundle" of the package.
std::string bundleFiles(const std::string& folder = "bundle") {
    // The three entries share one `folder`, and that makes them one bundle. The source paths stay
    // below "bundle" even when another folder is passed, so a test can name a folder that does not
    // match the files.
    std::string out;
    for (const char* name : {"Tmvr\\manifest.xml", "META-INF\\signatures.xml", "code\\x.js"})
        out += "<file source=\"bundle\\" + std::string(name) + "\" folder=\"" + folder +
               "\" file-type=\"tmvr\" destination=\"$q\" />";
    return out;
}

// The order matters: the signature file has to stay second, because the test for refused bundles
// removes it by position. The version is also written into x.js, so a test can tell from the
// copied file which version is in place.
std::vector<pkg_test::RawEntry> bundleEntries(const std::string& id, const std::string& version = "2.1") {
    return {{"bundle/Tmvr/manifest.xml", "<manifest id=\"" + id + "\" version=\"" + version + "\"/>"},
            {"bundle/META-INF/signatures.xml", "<signatures/>"},
            {"bundle/code/x.js", "bundle code " + version}};
}

}  // namespace bundles

class InstallingBundles : public Installing {
protected:
    void SetUp() override {
        // The base comes first because it provides the manager used in the next line.
        Installing::SetUp();
        manager->InitializeTokens();
        CDorvGetXMLProxy::SetInstance(&proxy);
    }
    void TearDown() override {
        // The instance is global while the reader is a member of this fixture. Without the reset
        // the global pointer would outlive the reader and dangle in the next test.
        CDorvGetXMLProxy::SetInstance(nullptr);
        Installing::TearDown();
    }
    // A package "b.ktz" of the extension B: one ordinary file, `files` and `entries`.
    void package(const std::string& files, std::vector<pkg_test::RawEntry> entries) {
        // `entries` is a copy, so the caller's list stays as it was. In the installation file b.js
        // stands before the bundle's files, and the failure tests rely on that when they check
        // that it was not left behind.
        entries.insert(entries.begin(), {"b.kti", kti("B", file("b.js", "$q") + files)});
        entries.push_back({"b.js", "b"});
        writeFile(onC("pkg/b.ktz"), pkg_test::buildZip(entries));
    }
    fs::path bundleFolder(const std::string& id) const { return onC(bundles::kServiceFolder) / id; }

    bundles::ManifestReader proxy;
};

TEST_F(InstallingBundles, ABundleIsValidatedAndCopiedIntoTheServiceManagerFolder) {
    package(bundles::bundleFiles(), bundles::bundleEntries("com.talvo.bee"));
    Call call;
    CDorvExtension* installed = install(u"C:\\pkg\\b.ktz", call);
    ASSERT_NE(installed, nullptr) << shownTexts();
    EXPECT_EQ(readFile(bundleFolder("com.talvo.bee") / "code/x.js"), "bundle code 2.1");
    EXPECT_TRUE(fs::exists(bundleFolder("com.talvo.bee") / "Tmvr/manifest.xml"));
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/b.js")), "b");

    // The manifest was read once, from the unpacked package, for the bundle's three files.
    ASSERT_EQ(proxy.asked.size(), 1u);
    EXPECT_NE(proxy.asked[0].find(u"\\bundle\\Tmvr\\manifest.xml|Tmvr.Data"), std::u16string::npos)
        << U8(proxy.asked[0]);
    // The package, then the bundles: "1", the name, then id, folder and version per bundle.
    ASSERT_EQ(ui.validated.size(), 2u);
    const CDorvStringVector& request = ui.validated[1];
    // Two leading texts and three for each bundle: 2 + 3 * 1 = 5.
    ASSERT_EQ(request.size(), 5u);
    EXPECT_EQ(request[0], u"1");
    EXPECT_EQ(request[1], u"B");
    EXPECT_EQ(request[2], u"com.talvo.bee");
    EXPECT_NE(request[3].find(u"\\bundle"), std::u16string::npos) << U8(request[3]);
    EXPECT_EQ(request[4], u"2.1");

    // The stored installation file names the bundle for the removal, with the bundle's signature.
    const std::string stored = readFile(onC("store/Quill/machine/b.kti"));
    // The entries written by bundleFiles have no tmvrid. The installer adds it to the stored copy
    // once the manifest has been read, so the stored file is not just the packaged one copied.
    EXPECT_NE(stored.find("tmvrid=\"com.talvo.bee\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("extensiontype=\"1\""), std::string::npos) << stored;
    EXPECT_TRUE(files(temp()).empty()) << "no unpack or work folder left";

    // The bundle, counted in three files, advances the progress by 3 when it is copied, and the
    // position after the bundles stays there.
    bool advancedByThree = false;
    // Looks for three neighbouring positions p, p + 3, p + 3, for instance 40, 43, 43. The bound i
    // + 2 keeps the last access inside the list, also when fewer than three positions were
    // reported.
    for (size_t i = 0; i + 2 < ui.progress.size(); ++i)
        advancedByThree = advancedByThree || (ui.progress[i + 1] == ui.progress[i] + 3 &&
                                              ui.progress[i + 2] == ui.progress[i + 1]);
    EXPECT_TRUE(advancedByThree);
}

// An empty folder of a bundle that travels as a placeholder file (holding its own path)
// reaches the service manager's folder as a folder.
TEST_F(InstallingBundles, AnEmptyFolderOfABundleArrivesAsAFolder) {
    auto entries = bundles::bundleEntries("com.talvo.bee");
    entries.push_back({"bundle/empty", "C:\\src\\bundle\\empty"});
    package(bundles::bundleFiles() +
                "<file source=\"bundle\\empty\" folder=\"bundle\" file-type=\"tmvr\" isemptyfolder=\"true\" "
                "destination=\"$q\" />",
            entries);
    ASSERT_NE(install(u"C:\\pkg\\b.ktz"), nullptr) << shownTexts();
    // Both checks are needed: is_empty is also true for a file of size zero, and only a real
    // folder without contents shows that the placeholder's text was not copied.
    EXPECT_TRUE(fs::is_directory(bundleFolder("com.talvo.bee") / "empty"));
    EXPECT_TRUE(fs::is_empty(bundleFolder("com.talvo.bee") / "empty"));
    EXPECT_EQ(readFile(bundleFolder("com.talvo.bee") / "code/x.js"), "bundle code 2.1");
}

TEST_F(InstallingBundles, BadBundlesAreRefusedWithNothingWritten) {
    struct Case {
        const char* what;
        std::string files;
        std::vector<pkg_test::RawEntry> entries;
        uint32_t text;
        std::u16string argument;  // the text's value; empty: a path of the unpack folder
    };
    std::vector<pkg_test::RawEntry> unsigned_ = bundles::bundleEntries("com.talvo.bee");
    // Removes META-INF/signatures.xml, the second entry, and leaves the manifest and the code in
    // place.
    unsigned_.erase(unsigned_.begin() + 1);
    const Case cases[] = {
        {"no signature file", bundles::bundleFiles(), unsigned_, 4223, u"bundle"},
        {"an id climbing out", bundles::bundleFiles(), bundles::bundleEntries("..\\..\\..\\evil"), 4224, u""},
        {"an id with a folder", bundles::bundleFiles(), bundles::bundleEntries("a/b"), 4224, u""},
        {"a bundle folder outside the package", bundles::bundleFiles("..\\..\\store"),
         bundles::bundleEntries("com.talvo.bee"), 4223, u"..\\..\\store"},
    };
    for (const Case& c : cases) {
        package(c.files, c.entries);
        ui.shown.clear();
        Call call;
        EXPECT_EQ(install(u"C:\\pkg\\b.ktz", call), nullptr) << c.what;
        EXPECT_FALSE(call.succeeded) << c.what;
        // The text up to its value, and the value.
        const std::u16string marked = FormatResourceText(c.text, {u"\x01"});
        const std::u16string head = marked.substr(0, marked.find(u'\x01'));
        // For the refused ids the value is the manifest's full path, of which only this ending is
        // known in advance.
        const std::u16string value = c.argument.empty() ? u"\\bundle\\Tmvr\\manifest.xml" : c.argument;
        bool found = false;
        // rfind with position 0 tests only the start of the text, so it is a prefix check. The
        // value may then stand anywhere in the same text.
        for (const auto& s : ui.shown)
            found = found || (s.text.rfind(head, 0) == 0 && s.text.find(value) != std::u16string::npos);
        EXPECT_TRUE(found) << c.what << "\n" << shownTexts();
        // The ordinary file b.js is listed before the bundle, so an empty Program Files also shows
        // that nothing was copied ahead of the bundle checks.
        EXPECT_TRUE(files(onC("Program Files")).empty()) << c.what;
        // From the service manager's extensions folder "..\..\..\evil" climbs over extensions,
        // Nv6ServiceManager and Talvo to Common Files\evil, so this place is checked beside the
        // root of the drive.
        EXPECT_FALSE(fs::exists(onC("evil")) || fs::exists(onC("Program Files/Common Files/evil"))) << c.what;
        EXPECT_FALSE(fs::exists(onC("store"))) << c.what;
        EXPECT_TRUE(files(temp()).empty()) << c.what;
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0") << c.what;
    }
}

TEST_F(InstallingBundles, AFailureAfterTheBundleRestoresTheBundleItReplaced) {
    // The installed bundle of the same id, version 1.0.
    for (const auto& entry : bundles::bundleEntries("com.talvo.bee", "1.0")) {
        // Cuts the seven characters of "bundle/", so "bundle/code/x.js" becomes "code/x.js" below
        // the folder of the bundle's id.
        std::string relative = entry.name.substr(std::string("bundle/").size());
        writeFile(bundleFolder("com.talvo.bee") / relative, entry.data);
    }
    // A file after the bundle fails: a file is in the way of its folder.
    quill->table[u"r"] = u"C:\\Program Files\\Quill\\blocker\\sub";
    // "$r" points below this name. Since it is a file, the folder "sub" cannot be created under
    // it, and the copy of c.js fails.
    writeFile(onC("Program Files/Quill/blocker"), "a file, not a folder");
    std::vector<pkg_test::RawEntry> entries = bundles::bundleEntries("com.talvo.bee");
    // c.js is in the package and is listed after the bundle, so its source is found and the
    // failure comes only once the bundle has been replaced.
    entries.push_back({"c.js", "c"});
    package(bundles::bundleFiles() + file("c.js", "$r"), entries);
    ui.answers = {6};  // replace the installed bundle
    Call call;
    call.replaced = nullptr;
    EXPECT_EQ(install(u"C:\\pkg\\b.ktz", call), nullptr);
    EXPECT_TRUE(shown(4228, {u"com.talvo.bee", u"1", u"1.0"})) << shownTexts();
    EXPECT_FALSE(call.succeeded);
    // x.js carries its version in its text, so "1.0" shows that the earlier bundle was put back
    // and not merely that some bundle is present.
    EXPECT_EQ(readFile(bundleFolder("com.talvo.bee") / "code/x.js"), "bundle code 1.0");
    // b.js was due before the bundle and must be gone too: the rollback covers the whole install,
    // not only the step that failed.
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/b.js")));
    EXPECT_TRUE(manager->GetInstallSteps().empty());
    EXPECT_TRUE(files(temp()).empty());
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0");
}

TEST_F(InstallingBundles, AReinstallLeavesTheBundleToAnEnabledCopy) {
    package(bundles::bundleFiles(), bundles::bundleEntries("com.talvo.bee"));
    CDorvExtension* installed = install(u"C:\\pkg\\b.ktz");
    ASSERT_NE(installed, nullptr) << shownTexts();
    struct Case {
        bool enabled;
        bool copied;
    };
    // An enabled copy keeps the bundle out of the re-install, and a disabled one has it copied
    // again.
    for (const Case& c : {Case{true, false}, Case{false, true}}) {
        // With the folder gone, its presence after the call shows whether this call copied the
        // bundle. Otherwise the copy left by the round before would answer for it.
        fs::remove_all(bundleFolder("com.talvo.bee"));
        installed->SetEnabled(c.enabled);
        // Copied after SetEnabled, so the model carries the state of this case. The re-install
        // hands back the address of this object and not that of the manager's extension.
        CDorvExtension model(*installed);
        const size_t validations = ui.validated.size();
        ui.answers = {10};  // the files already there are replaced
        Call call;
        call.newInstall = false;
        call.quiet = true;
        call.product = quill;
        call.existing = &model;
        // The source is the package that the first install put into the store, as a repair from
        // the stored copy would use it.
        EXPECT_EQ(install(u"C:\\store\\Quill\\machine\\b.ktz", call), &model) << shownTexts();
        EXPECT_EQ(fs::exists(bundleFolder("com.talvo.bee") / "code/x.js"), c.copied) << "enabled " << c.enabled;
        EXPECT_EQ(ui.validated.size(), validations) << "a re-install validates nothing";
    }
}

// Validates the package as the fixture's interface does, and answers the bundles' request as told.
class BundleValidationUI : public InstallUI {
public:
    bool validation(const CDorvStringVector& items, CDorvStringVector& results) override {
        // A request for bundles starts with "1"; the package's own request goes on to the fixture.
        // The emptiness test stands first because it guards the access to items[0].
        if (items.empty() || items[0] != u"1")
            return InstallUI::validation(items, results);
        results = bundleReply;
        return bundlesValidate;
    }
    CDorvStringVector bundleReply;
    bool bundlesValidate = true;
};

TEST_F(InstallingBundles, AFailedBundleValidationCopiesNothingAndOnlyLogs) {
    struct Case {
        const char* what;
        bool validates;
        CDorvStringVector reply;
        const char* line;
    };
    // There are two separate ways to fail: the interface returns false, or it returns true but
    // replies with only three texts. Each writes its own line to the log, which tells the cases
    // apart although nothing is shown to the user.
    const Case cases[] = {
        {"refused", false, kitharbor_test::strings({u"X", u"1", u"type", u"Publisher"}), "validation failed."},
        {"three texts", true, kitharbor_test::strings({u"X", u"1", u"type"}), "validation Tmvr failed."},
    };
    for (const Case& c : cases) {
        BundleValidationUI validating;
        // The fixture's reply is taken over so that the check of the package itself passes and the
        // install gets as far as the bundles.
        validating.validationReply = ui.validationReply;
        validating.bundlesValidate = c.validates;
        validating.bundleReply = c.reply;
        manager->SetUI(&validating);
        package(bundles::bundleFiles(), bundles::bundleEntries("com.talvo.bee"));
        Call call;
        markLog();
        EXPECT_EQ(install(u"C:\\pkg\\b.ktz", call), nullptr) << c.what;
        EXPECT_TRUE(call.succeeded) << c.what << ": a validation failure leaves it";
        EXPECT_TRUE(validating.shown.empty()) << c.what;
        const auto lines = logLines("DEBUG");
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.what;
        EXPECT_FALSE(fs::exists(bundleFolder("com.talvo.bee"))) << c.what;
        EXPECT_TRUE(files(onC("Program Files")).empty()) << c.what;
        EXPECT_TRUE(files(temp()).empty()) << c.what;
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0") << c.what;
    }
    // The manager still holds the address of an interface that ended with the last round. The loop
    // uses only EXPECT, which does not leave the function, so this line is reached even after a
    // failed check.
    manager->SetUI(&ui);
}

// The interface content's side of a package that carries only a framework manifest: it writes
// the installation file the installer proposes, naming the bundle without source or folder.
class KtiWritingUI : public InstallUI {
public:
    bool CreateKti(const std::u16string& manifest, std::u16string& ktzName, std::u16string& ktiPath) override {
        InstallUI::CreateKti(manifest, ktzName, ktiPath);
        // The base call takes the path by reference, so the file is written only afterwards, to
        // the path that then stands and that the installer will read.
        writeFile(platform::shell::toNativePath(ktiPath), kti);
        return true;
    }
    std::string kti;
};

TEST_F(InstallingBundles, APackageWithOnlyAFrameworkManifestIsItsOwnBundle) {
    KtiWritingUI writing;
    writing.validationReply = ui.validationReply;
    // The entry names neither source nor folder, so there is no subfolder to look in: the unpacked
    // package as a whole is the bundle, with its manifest directly under Tmvr.
    writing.kti = Installing::kti("Mo", "<file file-type=\"tmvr\" destination=\"$q\" />");
    manager->SetUI(&writing);
    writeFile(onC("pkg/m.ktz"), pkg_test::buildZip({{"Tmvr/manifest.xml", "<manifest id=\"com.talvo.mo\" version=\"1.2\"/>"},
                                                    {"META-INF/signatures.xml", "<signatures/>"},
                                                    {"code/z.js", "z"}}));
    Call call;
    CDorvExtension* installed = install(u"C:\\pkg\\m.ktz", call);
    // Put back before the ASSERT below, because a failing ASSERT leaves the function and the
    // manager would keep the address of the destroyed local interface.
    manager->SetUI(&ui);
    ASSERT_NE(installed, nullptr) << shownTexts();
    EXPECT_NE(writing.createKtiAsked.find(u"|m.ktz|"), std::u16string::npos) << U8(writing.createKtiAsked);
    EXPECT_EQ(readFile(bundleFolder("com.talvo.mo") / "code/z.js"), "z");
    EXPECT_TRUE(fs::exists(bundleFolder("com.talvo.mo") / "Tmvr/manifest.xml"));
    // Read from the folder the package was unpacked into for its manifest.
    ASSERT_EQ(proxy.asked.size(), 1u);
    EXPECT_NE(proxy.asked[0].find(u"\\Tmvr\\manifest.xml|Tmvr.Data"), std::u16string::npos) << U8(proxy.asked[0]);
    // Only the bundles were validated: a package without installation file has no package check.
    ASSERT_EQ(writing.validated.size(), 1u);
    EXPECT_EQ(writing.validated[0][0], u"1");
    const std::string stored = readFile(onC("store/Quill/machine/m.kti"));
    // The written installation file did not name the bundle; the id was taken from the manifest
    // and added to the stored copy, as for a bundle in a subfolder.
    EXPECT_NE(stored.find("tmvrid=\"com.talvo.mo\""), std::string::npos) << stored;
    EXPECT_TRUE(fs::exists(onC("store/Quill/machine/m.ktz")));
    EXPECT_TRUE(files(temp()).empty()) << "no unpack or work folder left";
}

}  // namespace
