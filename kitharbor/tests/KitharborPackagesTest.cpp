// Packages opened by kind and unpacked into temporary folders (real KTZ and KTP files), the
// migration variant's roll-back, framework manifests read through a scripted XML proxy, package
// validation through a scripted user interface and the signature texts.
#include "kitharbor/Control/GetXMLProxy.h"
#include "kitharbor/DorvKitharbor.h"
#include "kitharbor/extension/DorvExtensionInstallStep.h"
#include "kitharbor/extension/tests/ExtensionFixture.h"
#include "kitharbor/packages/DorvKtpPackage.h"
#include "kitharbor/pkg/tests/ZipTestSupport.h"
#include "kitharbor/tests/KitharborManagerFixture.h"
#include "kitharbor/tests/KitharborServicesFixture.h"

#include <memory>

namespace {

namespace fs = std::filesystem;
using extension_test::U8;
using kitharbor_test::HostProduct;
using kitharbor_test::Manager;
using kitharbor_test::ScriptedUI;
using kitharbor_test::strings;
using suite::test::readFile;
using suite::test::writeFile;

class Packages : public extension_test::ExtensionMachine {
protected:
    // A KTZ package of `entries` at C:\<name>.
    void ktz(const std::string& name, const std::vector<pkg_test::RawEntry>& entries) {
        writeFile(onC(name), pkg_test::buildZip(entries));
    }
    // A KTP package at C:\<name> of the files below C:\src.
    void ktp(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        fs::remove_all(onC("src"));
        CDorvKtpPackage out;
        ASSERT_EQ(out.BeginPackage((u"C:\\" + zrfc_test::W(name)).c_str(), 3), 0);
        out.SetSourceRoot(u"C:\\src\\");
        for (const auto& [file, text] : files) {
            writeFile(onC("src/" + file), text);
            std::u16string path = u"C:\\src\\" + zrfc_test::W(file);
            for (char16_t& c : path)
                if (c == u'/')
                    c = u'\\';
            ASSERT_EQ(out.AddFile(path.c_str(), 0, false), 0);
        }
        ASSERT_EQ(out.EndPackage(), 0);
    }
    Manager manager;
};

TEST_F(Packages, UnpackingByKind) {
    ktz("good.ktz", {{"good.kti", "<kti/>"}, {"lib/a.js", "a"}});
    ktz("UPPER.KTZ", {{"upper.kti", "<kti/>"}});
    ktz("nokti.ktz", {{"lib/a.js", "a"}});
    ktz("hostile.ktz", {{"../escape.txt", "evil"}});
    writeFile(onC("broken.ktz"), "not a zip at all");
    ktp("old.ktp", {{"old.kti", "<kti/>"}, {"d/b.txt", "b"}});
    writeFile(onC("cut.ktp"), std::string("\x02\x00\x00\x00\x05\x00\x00\x00\x40", 9));
    writeFile(onC("plain.zip"), pkg_test::buildZip({{"x.kti", "x"}}));

    struct Case {
        const char* package;
        bool ok;
        int32_t kind;
        const char16_t* ktiName;  // after UnpackPackageAndFindKti, which starts from "preset"
    };
    const Case cases[] = {
        {"good.ktz", true, 1, u"good.kti"},
        {"UPPER.KTZ", false, 0, u"preset"},  // the kind test takes the extension as written
        {"nokti.ktz", true, 1, u"preset"},   // no installation file: the name stays as it was
        {"hostile.ktz", false, 1, u"preset"},
        {"broken.ktz", false, 1, u"preset"},
        {"old.ktp", true, 2, u"old.kti"},
        {"cut.ktp", false, 2, u"preset"},
        {"plain.zip", false, 0, u"preset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.package);
        fs::remove_all(onC("out"));
        fs::create_directories(onC("out"));
        int32_t kind = -1;
        std::u16string ktiName = u"preset";
        const std::u16string package = u"C:\\" + zrfc_test::W(c.package);
        EXPECT_EQ(manager.UnpackPackageAndFindKti(package, u"C:\\out", kind, ktiName), c.ok);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(ktiName, c.ktiName);
        EXPECT_EQ(fs::exists(onC("out")), c.ok) << "a package that cannot be unpacked leaves no folder";
        EXPECT_FALSE(fs::exists(onC("escape.txt")));
    }
    fs::create_directories(onC("again"));
    int32_t kind = 0;
    ASSERT_TRUE(manager.UnpackPackage(u"C:\\old.ktp", u"C:\\again", kind));
    EXPECT_EQ(readFile(onC("again/d/b.txt")), "b");
}

TEST_F(Packages, PackageFolderForAFrameworkBundle) {
    ScriptedUI ui;
    manager.SetUI(&ui);
    manager.SetPathPrefix(u"C:\\unpacked\\");
    ktz("bundle.ktz", {{"bundle.kti", "<kti/>"}});
    std::u16string folder = u"C:\\work";
    // A preset folder never opens the package (here there is none).
    EXPECT_TRUE(manager.PreparePackageFolder(u"Tmvr/one", u"C:\\missing.ktz", u"Tool", 0, folder, 1));
    EXPECT_EQ(folder, u"C:\\unpacked\\Tmvr\\one");
    folder = u"C:\\work";
    EXPECT_TRUE(manager.PreparePackageFolder(u"", u"C:\\missing.ktz", u"Tool", 1, folder, 1)) << "manifest only";
    EXPECT_EQ(folder, u"C:\\work");
    EXPECT_FALSE(manager.PreparePackageFolder(u"", u"C:\\old.ktp", u"Tool", 0, folder, 1));
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_NE(U8(ui.shown[0].text).find("Tool"), std::string::npos);
    // The extension test ignores case here; the numbered folder holds the package.
    fs::rename(onC("bundle.ktz"), onC("BUNDLE.KTZ"));
    EXPECT_FALSE(manager.PreparePackageFolder(u"", u"C:\\BUNDLE.KTZ", u"Tool", 0, folder, 2))
        << "accepted here, then refused by the unpacking, which takes the extension as written";
    ASSERT_EQ(ui.shown.size(), 2u);
    fs::rename(onC("BUNDLE.KTZ"), onC("bundle.ktz"));
    folder = u"C:\\work";
    EXPECT_TRUE(manager.PreparePackageFolder(u"", u"C:\\bundle.ktz", u"Tool", 0, folder, 3));
    EXPECT_EQ(folder, u"C:\\work\\3");
    EXPECT_EQ(readFile(onC("work/3/bundle.kti")), "<kti/>");
}

// The migration's processing, scripted: it records what it was given and runs the steps it is
// told to, then succeeds or fails.
class Preinstaller : public Manager {
public:
    bool ProcessPreinstalledExtension(const std::u16string& storeFolder, const CDorvStringVector& destinations,
                                      const std::u16string& unpackFolder, const std::u16string& ktiPath,
                                      const std::u16string& packagePath, CDorvProduct*, int32_t kind) override {
        seen = {storeFolder, unpackFolder, ktiPath, packagePath, GetPathPrefix()};
        seenDestinations = destinations;
        seenKind = kind;
        for (auto& make : steps)
            if (RunInstallStep(make()) != 0)
                return false;
        return succeed;
    }
    std::vector<std::u16string> seen;
    CDorvStringVector seenDestinations;
    int32_t seenKind = 0;
    std::vector<std::function<CDorvExtensionInstallStep*()>> steps;
    bool succeed = true;
};

TEST_F(Packages, PreinstalledPackagesAndTheirRollBack) {
    Preinstaller migration;
    HostProduct host(u"Quill", u"12.0");
    host.SetStoreFolders(u"C:\\store\\", u"C:\\user\\");
    host.SetFlagFolders(u"C:\\flags\\", u"C:\\userflags\\");
    host.table[u"q"] = u"C:\\Program Files\\Quill\\";
    const std::string kti = ExtensionMachine::kti("<products><product name=\"Quill\" /></products>"
                                                  "<files><file source=\"a.js\" destination=\"$q\" /></files>",
                                                  "name=\"Tool\" version=\"1.0.0\"");
    ktp("tool.v1.ktp", {{"tool.v1.kti", kti}, {"a.js", "a"}});
    fs::create_directories(onC("pre"));
    migration.SetPathPrefix(u"C:\\before\\");

    // A legacy package is always extracted into the pre-install folder, named after the package.
    ASSERT_TRUE(migration.UnpackPreinstalledPackage(u"C:\\tool.v1.ktp", u"C:\\store\\", u"C:\\pre", &host));
    ASSERT_EQ(migration.seen.size(), 5u);
    EXPECT_EQ(migration.seen[1], u"C:\\pre\\tool_v1_ktp\\");
    EXPECT_EQ(migration.seen[2], u"C:\\pre\\tool_v1_ktp\\tool.v1.kti");
    EXPECT_EQ(migration.seen[4], u"C:\\pre\\tool_v1_ktp\\") << "sources are read from the unpack folder meanwhile";
    EXPECT_EQ(migration.GetPathPrefix(), u"C:\\before\\");
    EXPECT_EQ(migration.seenKind, 2);
    EXPECT_EQ(migration.seenDestinations, strings({u"C:\\flags\\"})) << "per machine";
    EXPECT_EQ(readFile(onC("pre/tool_v1_ktp/a.js")), "a");
    EXPECT_TRUE(migration.GetInstallSteps().empty());

    // A failed processing undoes its steps last to first: the old file comes back.
    writeFile(onC("store/tool.v1.ktp"), "old package");
    writeFile(onC("tool.v1.ktp.new"), "new package");
    migration.steps = {[] { return new CInstallDeleteFile(u"C:\\store\\tool.v1.ktp", false, 9, 9); },
                       [] {
                           return new CInstallCopyFile(u"C:\\tool.v1.ktp.new", u"C:\\store\\tool.v1.ktp", false, false,
                                                       false, 9, 9);
                       }};
    migration.succeed = false;
    fs::remove_all(onC("pre/tool_v1_ktp"));
    EXPECT_FALSE(migration.UnpackPreinstalledPackage(u"C:\\tool.v1.ktp", u"C:\\store\\", u"C:\\pre", &host));
    EXPECT_EQ(readFile(onC("store/tool.v1.ktp")), "old package");
    EXPECT_TRUE(migration.GetInstallSteps().empty());

    // Kept when the processing succeeds.
    migration.succeed = true;
    fs::remove_all(onC("pre/tool_v1_ktp"));
    EXPECT_TRUE(migration.UnpackPreinstalledPackage(u"C:\\tool.v1.ktp", u"C:\\store\\", u"C:\\pre", &host));
    EXPECT_EQ(readFile(onC("store/tool.v1.ktp")), "new package");

    // A zip-based package is read where the package object unpacked it: no pre-install folder.
    ktz("tool.ktz", {{"tool.kti", kti}, {"a.js", "a"}});
    migration.steps.clear();
    ASSERT_TRUE(migration.UnpackPreinstalledPackage(u"C:\\tool.ktz", u"C:\\store\\", u"C:\\pre", &host));
    EXPECT_EQ(migration.seenKind, 1);
    EXPECT_NE(migration.seen[1].rfind(u"C:\\pre\\", 0), 0u) << U8(migration.seen[1]);
    EXPECT_FALSE(fs::exists(onC("pre/tool_ktz")));
    EXPECT_EQ(CDorvPath(migration.seen[2]).GetFileName(), u"tool.kti");

    // No installation file of the package's name: nothing is processed.
    migration.seen.clear();
    ktp("other.ktp", {{"tool.kti", kti}});
    EXPECT_FALSE(migration.UnpackPreinstalledPackage(u"C:\\other.ktp", u"C:\\store\\", u"C:\\pre", &host));
    EXPECT_TRUE(migration.seen.empty());
    EXPECT_FALSE(migration.UnpackPreinstalledPackage(u"C:\\tool.ktx", u"C:\\store\\", u"C:\\pre", &host));
}

// ---- framework manifests ----

// Answers every query with the pairs given for its key.
class ManifestProxy : public CDorvGetXMLProxy {
public:
    bool ParseXML(const std::u16string& file, const std::u16string& query) override {
        asked.push_back(file + u"|" + query);
        m_results.clear();
        for (const auto& [key, value] : answers[query])
            m_results[key] = value;
        return true;
    }
    std::map<std::u16string, std::vector<std::pair<std::u16string, std::u16string>>> answers;
    std::vector<std::u16string> asked;
};

class Manifests : public Packages {
protected:
    void SetUp() override {
        Packages::SetUp();
        CDorvGetXMLProxy::SetInstance(&proxy);
        manager.SetUI(&ui);
        writeFile(onC("pkg/META-INF/manifest.xml"), "<manifest/>");
        writeFile(onC("pkg/Tmvr/manifest.xml"), "<tmvr/>");
        writeFile(onC("pkg/META-INF/signatures.xml"), "<signatures/>");
    }
    void TearDown() override {
        CDorvGetXMLProxy::SetInstance(nullptr);
        Packages::TearDown();
    }
    ManifestProxy proxy;
    ScriptedUI ui;
};

TEST_F(Manifests, VersionAndIdAnswers) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, std::u16string>> answer;
        bool is14;
    };
    const Case versions[] = {
        {"1.4", {{u"version", u"1.4"}}, true},      {"1.40", {{u"version", u"1.40"}}, false},
        {" 1.4", {{u"version", u" 1.4"}}, false},  {"no entry", {}, false},
        {"two entries", {{u"a", u"1.4"}, {u"b", u"1.4"}}, false},
    };
    for (const Case& c : versions) {
        SCOPED_TRACE(c.name);
        proxy.answers[u"Tmvr.Version"] = c.answer;
        EXPECT_EQ(manager.IsTmvrManifestVersion14(u"C:\\pkg"), c.is14);
    }
    EXPECT_EQ(proxy.asked.back(), u"C:\\pkg\\META-INF\\manifest.xml|Tmvr.Version");

    std::u16string id, version;
    proxy.answers[u"Tmvr.Data"] = {{u"com.example.one", u"2.1"}};
    ASSERT_TRUE(manager.GetTmvrIdAndVersion(u"C:\\pkg\\", id, version));
    EXPECT_EQ(id, u"com.example.one");
    EXPECT_EQ(version, u"2.1");
    proxy.answers[u"Tmvr.Data"] = {{u"com.example.one", u"2.1"}, {u"com.example.two", u"1.0"}};
    id.clear();
    EXPECT_FALSE(manager.GetTmvrIdAndVersion(u"C:\\pkg", id, version)) << "two entries: the first is not taken";
    EXPECT_TRUE(id.empty());
    EXPECT_FALSE(manager.GetTmvrIdAndVersion(u"C:\\nothing", id, version));
    CDorvGetXMLProxy::SetInstance(nullptr);
    EXPECT_FALSE(manager.GetTmvrIdAndVersion(u"C:\\pkg", id, version)) << "no proxy yet";

    CDorvStringVector names;
    names.Add(u"tmvr/MANIFEST.xml");
    EXPECT_FALSE(CDorvKitharbor::HasTmvrEntries(names));
    names.Add(u"META-INF\\Signatures.xml");
    EXPECT_TRUE(CDorvKitharbor::HasTmvrEntries(names));
    EXPECT_TRUE(CDorvKitharbor::HasTmvrFiles(u"C:\\pkg"));
    fs::remove(onC("pkg/META-INF/signatures.xml"));
    fs::create_directories(onC("pkg/META-INF/signatures.xml"));
    EXPECT_FALSE(CDorvKitharbor::HasTmvrFiles(u"C:\\pkg")) << "a folder of that name is no file";
}

TEST_F(Manifests, SignatureTexts) {
    proxy.answers[u"Tmvr.Data"] = {{u"com.example.one", u"2.1"}};
    std::u16string text;
    EXPECT_TRUE(manager.FormatSignatureMessage(text, u"C:\\pkg", true, u"", 1));
    EXPECT_NE(U8(text).find("C:\\pkg"), std::string::npos);
    EXPECT_FALSE(manager.FormatSignatureMessage(text, u"C:\\pkg", false, u"com.example.one", 1)) << "not signed";
    EXPECT_FALSE(manager.FormatSignatureMessage(text, u"C:\\pkg", true, u"com.example.two", 1)) << "another id";
    ASSERT_TRUE(manager.FormatSignatureMessage(text, u"C:\\pkg", true, u"com.example.one", 3));
    EXPECT_NE(U8(text).find("com.example.one"), std::string::npos);
    EXPECT_NE(U8(text).find("2.1"), std::string::npos);

    struct Case {
        const char* name;
        std::vector<std::u16string> reply;
        size_t lines;
        uint32_t heading;
    };
    const Case lists[] = {
        {"empty reply: heading only", {}, 0, 4275},
        {"one signature", {u"sig", u"1", u"X.509", u"Maker"}, 1, 4274},
        {"two signatures", {u"a", u"1", u"", u"P", u"b", u"0", u"T", u""}, 2, 4275},
        {"a partial group is not a line", {u"a", u"1", u"T", u"P", u"b"}, 1, 4275},
    };
    for (const Case& c : lists) {
        SCOPED_TRACE(c.name);
        CDorvStringVector reply;
        for (const auto& t : c.reply)
            reply.Add(t);
        CDorvKitharbor::FormatSignatureList(u"Tool", reply, text);
        const std::u16string heading = FormatResourceText(c.heading, {u"Tool"});
        EXPECT_EQ(text.substr(0, heading.size()), heading);
        size_t lines = 0;
        for (size_t at = text.find(u"\n\t"); at != std::u16string::npos; at = text.find(u"\n\t", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.lines);
    }
    CDorvStringVector two;
    for (const char16_t* t : {u"a", u"1", u"", u"P"})
        two.Add(t);
    CDorvKitharbor::FormatSignatureList(u"Tool", two, text);
    EXPECT_EQ(text.substr(FormatResourceText(4274, {u"Tool"}).size()),
              u"\n\ta    " + LoadResourceText(4271) + u"1    " + LoadResourceText(4273) + u"P")
        << "empty texts get no label";
}

TEST_F(Manifests, ValidationRequestsAndReplies) {
    CDorvStringVector reply;
    ui.validationReply = strings({u"sig", u"1", u"X.509", u"Maker", u"other", u"true", u"", u""});
    ASSERT_TRUE(manager.RequestPackageValidation(u"Tool", u"C:\\pkg", u"1.0", reply));
    EXPECT_EQ(ui.validated.back(), strings({u"0", u"Tool", u"C:\\pkg", u"1.0"}));
    std::map<std::u16string, std::array<std::u16string, 3>> entries = {
        {u"k2", {u"first2", u"second2", u"C:\\two"}}, {u"k1", {u"first1", u"second1", u"C:\\one"}}};
    ASSERT_TRUE(manager.RequestEntriesValidation(u"Set", entries, reply));
    EXPECT_EQ(ui.validated.back(), strings({u"1", u"Set", u"first1", u"C:\\one", u"second1", u"first2",
                                            u"C:\\two", u"second2"}));
    ui.validates = false;
    EXPECT_FALSE(manager.RequestPackageValidation(u"Tool", u"C:\\pkg", u"1.0", reply));

    CDorvExtension ext;
    CDorvKitharbor::ApplyValidationResult(&ext, ui.validationReply, u"0");
    std::u16string written;
    ext.Write(0, written);
    const std::string text = U8(written);
    EXPECT_NE(text.find("name=\"sig\""), std::string::npos) << text;
    EXPECT_NE(text.find("publisher=\"Maker\""), std::string::npos) << text;
    EXPECT_NE(text.find("name=\"other\""), std::string::npos) << text;
    const size_t first = text.find("signed=\"true\"");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("signed=\"true\"", first + 1), std::string::npos) << "only \"1\" means signed: " << text;
}

TEST_F(Manifests, GeneratedInstallationFile) {
    manager.SetPathPrefix(u"C:\\unpacked\\");
    manager.SetSourceFileName(u"pkg.kti");
    std::u16string fileName = u"x";
    ASSERT_EQ(manager.EnsureTmvrKti(u"C:\\in\\pkg.ktz", u"C:\\pkg", fileName), 0);
    EXPECT_TRUE(fileName.empty()) << "the proposed name was kept";
    EXPECT_EQ(ui.createKtiAsked, u"C:\\pkg\\Tmvr\\manifest.xml|pkg.ktz|C:\\unpacked\\pkg.kti");
    ui.renamedKti = u"C:\\unpacked\\com.example.one.kti";
    ui.renamedKtz = u"com.example.one.ktz";
    ASSERT_EQ(manager.EnsureTmvrKti(u"C:\\in\\pkg.ktz", u"C:\\pkg", fileName), 0);
    EXPECT_EQ(fileName, u"com.example.one.ktz");
    EXPECT_EQ(manager.GetSourceFileName(), u"com.example.one.kti");
    ui.createKti = false;
    EXPECT_EQ(manager.EnsureTmvrKti(u"C:\\in\\pkg.ktz", u"C:\\pkg", fileName), -1);
}

}  // namespace
