// InstallExtension with a scripted user interface: the entry and its result codes, packages by
// kind, the product chosen, the licence, conflicts, validation, the install scope, the version
// questions, the destinations checked and copied, the store and flag copies, registering.
#include "kitharbor/tests/KitharborInstallFixture.h"

#include "kitharbor/extension/DorvExtensionInstallStep.h"

namespace {

using namespace install_test;
using suite::test::readFile;
using suite::test::writeFile;

// ---- the entry and the common ending ----

TEST_F(Installing, NullProductPointerOrNoInterfaceEndsAtOnceWithCode1) {
    writeFile(onC("pkg/a.kti"), kti("A", file("a.js", "$q")));
    writeFile(onC("pkg/a.js"), "a");
    Call call;
    call.nullProductPointer = true;
    EXPECT_EQ(install(u"C:\\pkg\\a.kti", call), nullptr);
    EXPECT_EQ(manager->GetResultCode(), 1);
    EXPECT_EQ(call.replaced, nullptr) << "nulled at entry";
    EXPECT_EQ(call.restart, 0);
    EXPECT_TRUE(ui.shown.empty());

    manager->SetUI(nullptr);
    Call second;
    EXPECT_EQ(install(u"C:\\pkg\\a.kti", second), nullptr);
    EXPECT_EQ(manager->GetResultCode(), 1);
    EXPECT_TRUE(ui.shown.empty()) << "nothing asked without an interface";
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/a.js")));
}

TEST_F(Installing, FailureCodesOfReinstallsBySilentMode) {
    struct Case {
        int32_t silentMode;
        int32_t code;
        bool message;
    };
    for (const Case& c : {Case{0, 3, true}, Case{1, 6, false}, Case{2, 8, false}, Case{3, 3, false}}) {
        ui.shown.clear();
        Call call;
        call.newInstall = false;
        call.silentMode = c.silentMode;
        call.product = quill;
        EXPECT_EQ(install(u"C:\\pkg\\missing.kti", call), nullptr);
        EXPECT_EQ(manager->GetResultCode(), c.code) << "silent mode " << c.silentMode;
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
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/up.js")), "from the package");
    EXPECT_EQ(manager->GetResultCode(), 0);

    ui.shown.clear();
    Call call;
    EXPECT_EQ(install(u"C:\\pkg\\pkg.zip", call), nullptr);
    EXPECT_TRUE(shown(4031)) << shownTexts();
    EXPECT_FALSE(call.succeeded);
}

TEST_F(Installing, PackagesWithoutInstallationFile) {
    writeFile(onC("pkg/none.ktz"), pkg_test::buildZip({{"lib/a.js", "a"}}));
    Call call;
    EXPECT_EQ(install(u"C:\\pkg\\none.ktz", call), nullptr);
    EXPECT_TRUE(shown(4223, {u"C:\\pkg\\none.ktz"})) << shownTexts();
    EXPECT_TRUE(shown(4225));
    EXPECT_TRUE(files(temp()).empty()) << "no unpack folder left";
}

TEST_F(Installing, ProgressRangesOfPackageAndBareFile) {
    std::vector<pkg_test::RawEntry> entries{{"p.kti", kti("P", file("f0.js", "$q"))}};
    for (int i = 0; i < 9; ++i)
        entries.push_back({"f" + std::to_string(i) + ".js", "x"});
    writeFile(onC("pkg/p.ktz"), pkg_test::buildZip(entries));
    ASSERT_NE(install(u"C:\\pkg\\p.ktz"), nullptr) << shownTexts();
    EXPECT_EQ(ui.progress.size() > 2 ? ui.progress[1] : -1, 2) << "20 / 10 after the first position";

    // A bare installation file listing 10 files: the whole part of 22, plus 1.
    std::string list;
    for (int i = 0; i < 10; ++i) {
        list += file("b" + std::to_string(i) + ".js", "$q");
        writeFile(onC("bare/b" + std::to_string(i) + ".js"), "b");
    }
    writeFile(onC("bare/b.kti"), kti("B", list));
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
    writeFile(onC("pkg/a.js"), "a");
    Call missing;
    EXPECT_EQ(install(u"C:\\pkg\\other.kti", missing), nullptr);
    ASSERT_EQ(ui.required.size(), 7u);
    EXPECT_EQ(ui.required[0], u"Brush");
    EXPECT_EQ(ui.required[1], u"3");
    EXPECT_EQ(ui.required[2], u"4");
    EXPECT_EQ(ui.required[5], u"2") << "the platform";
    EXPECT_TRUE(missing.succeeded) << "not changed for a missing product";

    // Two primaries whose products are both installed: the first in file order, count 2.
    HostProduct* brush = newHost(u"Brush", u"3.0", u"b");
    (void)brush;
    writeFile(onC("pkg/two.kti"),
              kti("Two", file("a.js", "$q"), "1.0.0",
                  "<product name=\"Quill\" version=\"12\" primary=\"true\" />"
                  "<product name=\"Brush\" version=\"3\" primary=\"true\" />"));
    ui.steps.clear();
    Call two;
    ASSERT_NE(install(u"C:\\pkg\\two.kti", two), nullptr) << shownTexts();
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
    target.SetProductName(u"QUILL");
    target.SetVersion(u"11");
    Call call;
    call.sourceEntry = &source;
    call.targetEntry = &target;
    EXPECT_EQ(install(u"C:\\pkg\\a.kti", call), nullptr);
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
    EXPECT_EQ(ui.licenses.size(), 1u);
    EXPECT_FALSE(call.showLicense) << "cleared once the agreement ran";

    ui.licenses.clear();
    ui.licenses.clear();
    Call declined;
    ui.acceptLicense = false;
    writeFile(onC("pkg/b.kti"), kti("B", file("a.js", "$q")));
    EXPECT_EQ(install(u"C:\\pkg\\b.kti", declined), nullptr);
    EXPECT_FALSE(declined.showLicense);
    EXPECT_FALSE(declined.userContinues);

    ui.licenses.clear();
    Call quiet;
    quiet.quiet = true;
    writeFile(onC("pkg/c.kti"), kti("C", file("c.js", "$q")));
    writeFile(onC("pkg/c.js"), "c");
    ASSERT_NE(install(u"C:\\pkg\\c.kti", quiet), nullptr) << shownTexts();
    EXPECT_TRUE(ui.licenses.empty());
}

}  // namespace
