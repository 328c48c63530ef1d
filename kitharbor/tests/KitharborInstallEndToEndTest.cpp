// InstallExtension end to end in a scratch root: a KTZ made with the zip tool installs into a
// test host with real database files (read back with sqlite3); a step that fails after several
// copies leaves everything as it was; hostile packages are refused with nothing written.
#include "kitharbor/tests/KitharborInstallFixture.h"

#include "kitharbor/extension/DorvExtensionInstallStep.h"

namespace {

using namespace install_test;
using suite::test::readFile;
using suite::test::writeFile;

TEST_F(Installing, KtzMadeWithZipInstallsIntoTheHost) {
    const fs::path source = zrfc_test::folder() / "src";
    writeFile(source / "e.kti", kti("E", file("lib/e.js", "$q\\lib") + file("e.txt", "$q")));
    writeFile(source / "lib/e.js", "script");
    writeFile(source / "e.txt", "text");
    fs::create_directories(onC("pkg"));
    const auto made = pkg_test::run({"zip", "-q", "-r", (onC("pkg") / "e.ktz").string(), "."}, source.string());
    ASSERT_EQ(made.exitCode, 0) << made.output;

    Call call;
    CDorvExtension* installed = install(u"C:\\pkg\\e.ktz", call);
    ASSERT_NE(installed, nullptr) << shownTexts();
    EXPECT_EQ(manager->GetResultCode(), 0);
    EXPECT_EQ(call.product, quill);
    EXPECT_TRUE(call.succeeded);
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/lib/e.js")), "script");
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/e.txt")), "text");
    for (const char* stored : {"store/Quill/machine/e.ktz", "store/Quill/machine/e.kti",
                               "store/Quill/machine/e.kti_fyr", "flag/Quill/machine/e.kti"})
        EXPECT_TRUE(fs::exists(onC(stored))) << stored;
    EXPECT_EQ(machine("SELECT p.ProdName FROM Tb_ExtBasicInfo e JOIN Tb_ProductInfo p ON e.ProdID = p.ProdID "
                      "WHERE e.ExtName = 'E'"),
              "Quill");
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtFileInfo f JOIN Tb_ExtBasicInfo e ON f.ExtID = e.ExtID "
                      "WHERE e.ExtName = 'E'"),
              "2");
    EXPECT_TRUE(files(temp()).empty()) << "no unpack folder left";
    CDorvExtensionList* list = manager->GetExtensionList(quill);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->back(), installed);
    EXPECT_TRUE(installed->IsEnabled());
}

TEST_F(Installing, KtzWithAFrameworkBundleMadeWithZipInstallsTheBundle) {
    manager->InitializeTokens();  // the service manager's folder under the common files
    const fs::path source = zrfc_test::folder() / "src";
    // The bundle is named by its folder; the installation file gives its id and version.
    writeFile(source / "t.kti",
              kti("T", file("t.js", "$q") +
                           file("bundle", "$q", "file-type=\"tmvr\" tmvrid=\"com.talvo.tea\" tmvrversion=\"3.0\"")));
    writeFile(source / "t.js", "t");
    writeFile(source / "bundle/Tmvr/manifest.xml", "<manifest/>");
    writeFile(source / "bundle/META-INF/signatures.xml", "<signatures/>");
    writeFile(source / "bundle/code/deep/y.js", "deep");
    fs::create_directories(onC("pkg"));
    const auto made = pkg_test::run({"zip", "-q", "-r", (onC("pkg") / "t.ktz").string(), "."}, source.string());
    ASSERT_EQ(made.exitCode, 0) << made.output;

    Call call;
    ASSERT_NE(install(u"C:\\pkg\\t.ktz", call), nullptr) << shownTexts();
    const fs::path bundle = onC("Program Files/Common Files/Talvo/Nv6ServiceManager/extensions/com.talvo.tea");
    EXPECT_EQ(readFile(bundle / "code/deep/y.js"), "deep");
    EXPECT_TRUE(fs::exists(bundle / "Tmvr/manifest.xml"));
    EXPECT_TRUE(fs::exists(bundle / "META-INF/signatures.xml"));
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/t.js")), "t");
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/bundle"))) << "bundle files go to the bundle only";
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = 'T'"), "1");
    EXPECT_TRUE(files(temp()).empty()) << "no unpack or work folder left";
}

TEST_F(Installing, FailureAfterSeveralCopiesLeavesEverythingAsItWas) {
    // The third file's folder cannot be made: a file of that name is in the way.
    quill->table[u"r"] = u"C:\\Program Files\\Quill\\blocker\\sub";
    writeFile(onC("Program Files/Quill/blocker"), "a file, not a folder");
    writeFile(onC("Program Files/Quill/Ext/a.js"), "old a");
    fs::last_write_time(onC("Program Files/Quill/Ext/a.js"), fs::file_time_type(std::chrono::seconds(1000000000)));
    writeFile(onC("pkg/f.ktz"),
              pkg_test::buildZip({{"f.kti", kti("F", file("a.js", "$q") + file("b.js", "$q") + file("c.js", "$r"))},
                                  {"a.js", "new a"},
                                  {"b.js", "new b"},
                                  {"c.js", "new c"}}));
    const auto before = files(onC("Program Files"));
    ui.answers = {6};  // replace a.js (the package's entries carry an older time)
    Call call;
    call.replaced = nullptr;
    markLog();
    EXPECT_EQ(install(u"C:\\pkg\\f.ktz", call), nullptr);
    EXPECT_TRUE(shown(4022, {u"C:\\Program Files\\Quill\\Ext\\a.js"})) << shownTexts();
    const auto errors = logLines("ERROR");
    EXPECT_NE(std::find(errors.begin(), errors.end(), "EnsureFolderExists() failed!"), errors.end())
        << "the copies of a.js and b.js ran before the third file failed";
    EXPECT_FALSE(call.succeeded);
    EXPECT_EQ(call.replaced, nullptr);
    EXPECT_EQ(manager->GetResultCode(), 1);
    EXPECT_EQ(files(onC("Program Files")), before);
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/a.js")), "old a");
    EXPECT_FALSE(fs::exists(onC("store/Quill/machine/f.kti")));
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = 'F'"), "0");
    EXPECT_TRUE(files(temp()).empty()) << "no temporary folder left";
    EXPECT_TRUE(manager->GetInstallSteps().empty());
    EXPECT_EQ(manager->GetExtensionList(quill), nullptr);
}

// A manager whose disabling takes the extension's file away through an install step, as the
// removal does for the version an installation replaces.
class RemovingManager : public kitharbor_test::Manager {
public:
    int32_t DisableExtension(CDorvProduct*, CDorvExtension*, bool, int32_t, bool, bool, bool, int32_t,
                             bool*) override {
        return RunInstallStep(new CInstallDeleteFile(u"C:\\Program Files\\Quill\\Ext\\a.js", false, 0, 0));
    }
    int32_t EnableExtension(CDorvProduct*, CDorvExtension*, int32_t, bool, bool, int32_t, bool*) override { return 0; }
};

TEST_F(Installing, RollBackRestoresAReplacedVersionsFileCopiedAnew) {
    manager = std::make_unique<RemovingManager>();
    manager->SetUI(&ui);
    manager->SetWaitFunction([](int32_t) {});
    quill = newHost(u"Quill", u"12.0", u"q");
    quill->table[u"r"] = u"C:\\Program Files\\Quill\\blocker\\sub";
    writeFile(onC("Program Files/Quill/blocker"), "a file, not a folder");
    writeFile(onC("Program Files/Quill/Ext/a.js"), "installed a");
    // The installed version, by another author, from the store copy the new one would take.
    writeFile(onC("store/Quill/machine/a.kti"), kti("A", file("a.js", "$q"), "1.0.0",
                                                    "<product name=\"Quill\" version=\"12\" primary=\"true\" />",
                                                    "Someone"));
    auto* installed = new CDorvExtension;
    ASSERT_EQ(installed->ParseInstallationFile(u"C:\\store\\Quill\\machine\\a.kti", nullptr, nullptr), 0);
    installed->SetEnabled(true);
    manager->AddExtension(quill, installed);

    writeFile(onC("pkg/a.kti"), kti("A", file("a.js", "$q") + file("c.js", "$r")));
    writeFile(onC("pkg/a.js"), "new a");
    writeFile(onC("pkg/c.js"), "new c");
    CDorvExtension model;
    ASSERT_EQ(model.LoadFromFile(u"C:\\pkg\\a.kti", false, nullptr, nullptr), 0);
    ui.answers = {6};  // disable the other author's version
    Call call;
    call.newInstall = false;
    call.quiet = true;
    call.product = quill;
    call.existing = &model;
    EXPECT_EQ(install(u"C:\\pkg\\a.kti", call), nullptr);
    EXPECT_TRUE(shown(4017, {u"A", u"A", u"a.kti"})) << shownTexts();
    EXPECT_EQ(call.replaced, nullptr) << "nulled by the roll-back";
    // Undone last to first: the new copy goes, then the deleted file comes back.
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/a.js")), "installed a");
    EXPECT_TRUE(manager->GetInstallSteps().empty());
    EXPECT_EQ(manager->GetResultCode(), 3);
}

// Every broken or hostile package is refused with nothing written, and its refusal names the fault
// in one line, as the refusals of an installation file do: the package's own fault (one sentence
// naming the entry) and the closing text of an install.
TEST_F(Installing, HostilePackagesAreRefusedWithTheirCauseAndNothingWritten) {
    const std::string good = kti("H", file("h.js", "$q"));
    std::string badCrc = pkg_test::buildZip({{"h.kti", good}, {"h.js", "payload"}});
    badCrc[badCrc.find("payload")] = 'P';
    const std::string whole = pkg_test::buildZip({{"h.kti", good}, {"h.js", "h"}});
    std::string badDirectory = whole;
    badDirectory[badDirectory.find("PK\x01\x02") + 1] = 'X';
    pkg_test::RawEntry link{"h.js", "/etc/passwd", 3, 0120777u << 16};
    pkg_test::RawEntry bomb{"h.js", std::string(100000, 'A')};
    bomb.deflated = true;
    bomb.declaredSize = 1000;
    pkg_test::RawEntry cut{"h.js", "h"};
    cut.declaredSize = 100000;
    const std::string longName(267, 'n');
    const std::string ktp = pkg_test::buildKtp2({{"h.kti", good}, {"h.js", "h"}});
    std::string ktpBlock = ktp;
    ktpBlock[ktpBlock.size() - 6] ^= 0x55;  // inside the last record's compressed block
    std::string ktpVersion = ktp;
    ktpVersion[0] = 9;
    struct Case {
        const char* what;
        const char16_t* package;
        std::string bytes;
        std::u16string cause;  // empty: a refusal of the installation file, not of the package
    };
    const auto text = [](uint32_t id, const std::u16string& entry) { return FormatResourceText(id, {entry}); };
    const Case cases[] = {
        {"an entry climbing out", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, {"h.js", "h"}, {"../escape.txt", "evil"}}),
         text(4332, u"../escape.txt")},
        {"an absolute name", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, {"/tmp/kh_evil.txt", "evil"}}),
         text(4332, u"/tmp/kh_evil.txt")},
        {"a drive letter", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, {"C:/evil.txt", "evil"}}),
         text(4332, u"C:/evil.txt")},
        {"a backslash climbing out", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, {"..\\escape.txt", "evil"}}),
         text(4332, u"..\\escape.txt")},
        {"a control character in the name", u"h.ktz",
         pkg_test::buildZip({{"h.kti", good}, {"a\n/../../evil.txt", "evil"}}), text(4332, u"a?/../../evil.txt")},
        {"a link", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, link}), text(4333, u"h.js")},
        {"a name twice", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, {"h.js", "h"}, {"h.js", "again"}}),
         text(4334, u"h.js")},
        {"a name twice in another case", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, {"h.js", "h"}, {"H.JS", "again"}}),
         text(4334, u"H.JS")},
        {"a file and a folder of one name", u"h.ktz",
         pkg_test::buildZip({{"h.kti", good}, {"d", "file"}, {"d/x.txt", "x"}}), text(4335, u"d/x.txt")},
        {"a 267-character name", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, {longName, "x"}}),
         text(4336, std::u16string(80, u'n') + u"...")},
        {"a bad CRC", u"h.ktz", badCrc, text(4337, u"h.js")},
        {"a bomb", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, bomb}), text(4338, u"h.js")},
        {"an entry shorter than recorded", u"h.ktz", pkg_test::buildZip({{"h.kti", good}, cut}), text(4339, u"h.js")},
        {"not a zip", u"h.ktz", "this is not a zip file at all", LoadResourceText(4330)},
        {"an empty file", u"h.ktz", "", LoadResourceText(4330)},
        {"cut off", u"h.ktz", whole.substr(0, whole.size() / 2), LoadResourceText(4330)},
        {"a damaged directory", u"h.ktz", badDirectory, LoadResourceText(4331)},
        {"a legacy name climbing out", u"h.ktp", pkg_test::buildKtp2({{"h.kti", good}, {"../escape.txt", "evil"}}),
         text(4332, u"..\\escape.txt")},
        {"a legacy file and folder of one name", u"h.ktp",
         pkg_test::buildKtp2({{"h.kti", good}, {"d", "file"}, {"d/x.txt", "x"}}), text(4335, u"d\\x.txt")},
        {"a legacy damaged block", u"h.ktp", ktpBlock, text(4340, u"h.js")},
        {"a legacy package cut off", u"h.ktp", ktp.substr(0, ktp.size() - 3), LoadResourceText(4331)},
        {"a legacy package of no known version", u"h.ktp", ktpVersion, LoadResourceText(4330)},
        {"a destination with ..", u"h.ktz", pkg_test::buildZip({{"h.kti", kti("H", file("h.js", "$q\\..\\..\\x"))}, {"h.js", "h"}}), u""},
        {"a destination without token", u"h.ktz", pkg_test::buildZip({{"h.kti", kti("H", file("h.js", "C:\\Windows"))}, {"h.js", "h"}}), u""},
        {"a source leaving the package", u"h.ktz",
         pkg_test::buildZip({{"h.kti", kti("H", file("../../secret.txt", "$q"))}, {"h.js", "h"}}), u""},
    };
    writeFile(onC("secret.txt"), "secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(onC("pkg"));
        writeFile(onC("pkg") / fs::path(std::u16string(c.package)), c.bytes);
        ui.shown.clear();
        Call call;
        EXPECT_EQ(install(u"C:\\pkg\\" + std::u16string(c.package), call), nullptr);
        if (!c.cause.empty()) {
            ASSERT_EQ(ui.shown.size(), 1u) << shownTexts();
            EXPECT_EQ(U8(ui.shown[0].text), U8(c.cause + u" " + LoadResourceText(4043)));
        }
        EXPECT_FALSE(fs::exists(onC("Program Files")));
        EXPECT_FALSE(fs::exists(onC("store")));
        EXPECT_FALSE(fs::exists(onC("flag")));
        EXPECT_FALSE(fs::exists(onC("escape.txt")) || fs::exists(onC("evil.txt")) || fs::exists("/tmp/kh_evil.txt"));
        EXPECT_TRUE(files(temp()).empty());
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0");
    }
    // The same package without its fault installs: each refusal above came from the fault.
    writeFile(onC("pkg/h.ktz"), whole);
    ASSERT_NE(install(u"C:\\pkg\\h.ktz"), nullptr) << shownTexts();
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/h.js")), "h");
}

}  // namespace
