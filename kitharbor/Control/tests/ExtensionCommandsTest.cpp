// The extension commands (install, remove, enable, disable, package, convert, load, exit code)
// called by a scripted content through the front controller and run on the executor thread, with
// the real manager operations in a machine of the test's own: real packages made with the `zip`
// tool, real database files read back with sqlite3. Also the block-list query's answers.
#include "kitharbor/Control/tests/FrontEndFixture.h"

#include "kitharbor/Control/ExtensionCommands.h"
#include "kitharbor/pkg/tests/ZipTestSupport.h"
#include "kitharbor/tests/AllocationFailure.h"
#include "kitharbor/tests/KitharborInstallFixture.h"

#include <sqlite3.h>

#include <new>
#include <thread>

namespace {

using namespace frontend_test;
using install_test::InstallUI;
using install_test::U8;
using kitharbor_test::HostProduct;
using suite::test::readFile;
using suite::test::writeFile;

// The manager with its real remove, disable and enable, keeping the values the commands hand
// them.
class RecordingManager : public CDorvKitharbor {
public:
    struct Seen {
        int32_t timeout;
        bool subSession;
        bool installStep;
        int32_t callerMode;
        bool operator==(const Seen&) const = default;
    };
    int32_t UninstallExtension(CDorvProduct* p, CDorvExtension* e, bool reload, bool batch, bool finish, bool remove,
                               bool storeFiles, int32_t* restart, bool progress, int32_t wait, bool notify, bool sub,
                               int32_t mode, bool step, bool* proceed) override {
        seen.push_back({wait, sub, step, mode});
        if (failCore)
            return 2;
        return CDorvKitharbor::UninstallExtension(p, e, reload, batch, finish, remove, storeFiles, restart, progress,
                                                  wait, notify, sub, mode, step, proceed);
    }
    int32_t DisableExtension(CDorvProduct* p, CDorvExtension* e, bool progress, int32_t timeout, bool notify,
                             bool sub, bool step, int32_t mode, bool* proceed) override {
        seen.push_back({timeout, sub, step, mode});
        if (declineDisable) {
            *proceed = false;
            return -1;
        }
        return CDorvKitharbor::DisableExtension(p, e, progress, timeout, notify, sub, step, mode, proceed);
    }
    int32_t EnableExtension(CDorvProduct* p, CDorvExtension* e, int32_t timeout, bool sub, bool step, int32_t mode,
                            bool* succeeded) override {
        seen.push_back({timeout, sub, step, mode});
        if (failCore) {
            *succeeded = false;
            return -1;
        }
        return CDorvKitharbor::EnableExtension(p, e, timeout, sub, step, mode, succeeded);
    }
    void AddProduct(CDorvProduct* product) { m_products.push_back(product); }

    std::vector<Seen> seen;
    bool declineDisable = false;
    bool failCore = false;  // remove and enable fail without touching anything
};

class RealParts : public Parts {
public:
    CDorvKitharbor* Manager() override { return &real; }
    RecordingManager real;
};

class ExtensionCommands : public FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        auto owned = std::make_unique<RealParts>();
        real = &owned->real;
        parts = std::move(owned);
        shipResources("libkhbres.so");
        startProgram();
        content.WaitFor("fyrNotifyReady");
        real->SetUI(&ui);
        real->SetWaitFunction([](int32_t) {});
        ui.validationReply = kitharbor_test::strings({u"X", u"1", u"type", u"Publisher"});
        quill = newHost(u"Quill");
    }

    HostProduct* newHost(const std::u16string& name) {
        auto* host = new HostProduct(name, u"12.0", u"Fam");
        host->table[u"q"] = u"C:\\Program Files\\" + name + u"\\Ext";
        host->SetStoreFolders(u"C:\\store\\" + name + u"\\machine\\", u"C:\\store\\" + name + u"\\user\\");
        host->SetFlagFolders(u"C:\\flag\\" + name + u"\\machine\\", u"C:\\flag\\" + name + u"\\user\\");
        host->SetProductId(addProduct(name));
        real->AddProduct(host);
        return host;
    }

    // A KTZ made with the zip tool: extension "E" for "Quill" with two files under "$q".
    fs::path makePackage(const std::string& fileName) {
        const fs::path source = onC("src");
        writeFile(source / "e.kti",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dorvantis-extension name=\"E\" version=\"1.0.0\" "
                  "type=\"Command\">\n<author name=\"Me\" />\n<products><product name=\"Quill\" version=\"12\" "
                  "maxversion=\"13\" primary=\"true\" /></products>\n<files><file source=\"lib/e.js\" "
                  "destination=\"$q\\lib\" /><file source=\"e.txt\" destination=\"$q\" /></files>\n"
                  "</dorvantis-extension>\n");
        writeFile(source / "lib/e.js", "script");
        writeFile(source / "e.txt", "text");
        fs::create_directories(onC("pkg"));
        const auto made = pkg_test::run({"zip", "-q", "-r", (onC("pkg") / fileName).string(), "."}, source.string());
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return onC("pkg") / fileName;
    }

    // Calls `name` with [id, values...] and waits for the reply to that id.
    std::vector<std::string> call(const std::string& name, const std::vector<std::string>& values) {
        const size_t before = callsOf("fyrCallBack").size();
        content.Invoke(name, values);
        content.WaitFor("fyrCallBack", before + 1);
        return callsOf("fyrCallBack").back();
    }
    // Calls `name` and shows that nothing answered it: a later call's reply comes first.
    bool unanswered(const std::string& name, const std::vector<std::string>& values) {
        content.Invoke(name, values);
        call("externalDoFileOperation", {"sync", ""});
        for (const auto& reply : callsOf("fyrCallBack"))
            if (!reply.empty() && reply.front() == values.front())
                return false;
        return true;
    }
    std::vector<std::string> install(const std::string& id, const std::string& path) {
        return call("externalInstallExtension", {id, U8(quill->GetName()), path, "0", "true", "false", "false"});
    }
    // The installed files older than the stored package, so that a disable has nothing newer
    // to ask about.
    void settle() {
        const auto now = fs::file_time_type::clock::now();
        for (const auto& entry : fs::directory_iterator(onC("store/Quill/machine")))
            if (entry.path().extension() == ".ktz")
                fs::last_write_time(entry.path(), now - std::chrono::hours(1));
        for (const char* file : {"store/Quill/machine/e.kti", "flag/Quill/machine/e.kti",
                                 "Program Files/Quill/Ext/e.txt", "Program Files/Quill/Ext/lib/e.js"})
            fs::last_write_time(onC(file), now - std::chrono::hours(2));
    }
    std::string extId() { return machine("SELECT ExtID FROM Tb_ExtBasicInfo WHERE ExtName = 'E'"); }
    std::string prodId() { return std::to_string(quill->GetProductId()); }

    InstallUI ui;
    RecordingManager* real = nullptr;
    HostProduct* quill = nullptr;
};

TEST_F(ExtensionCommands, InstallDisableEnableRemoveRoundTrip) {
    // The package's file name holds "&", which the content sends escaped: only the unescaped
    // name exists, so the install shows that it reached the core with "&".
    makePackage("a&b.ktz");
    const auto installed = install("1", "C:\\pkg\\a&amp;b.ktz");
    ASSERT_GE(installed.size(), 4u) << testing::PrintToString(installed) << ui.shown.size();
    EXPECT_EQ(installed[1], "0");
    EXPECT_EQ(installed[2], U8(quill->GetName()));
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/lib/e.js")), "script");
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/e.txt")), "text");
    EXPECT_EQ(machine("SELECT p.ProdName FROM Tb_ExtBasicInfo e JOIN Tb_ProductInfo p ON e.ProdID = p.ProdID "
                      "WHERE e.ExtName = 'E'"),
              "Quill");
    const std::string ext = extId();
    ASSERT_FALSE(ext.empty());
    const std::string kti = installed[3].substr(installed[3].find_last_of('\\') + 1);
    settle();

    const std::vector<std::string> where = {U8(quill->GetName()), "", kti, "1.0.0"};
    auto values = [&](const std::string& id, std::vector<std::string> more) {
        std::vector<std::string> out = {id};
        out.insert(out.end(), where.begin(), where.end());
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    EXPECT_EQ(call("externalDisableExtension", values("2", {"0"})),
              (std::vector<std::string>{"2", "0", ext, prodId(), "1"}));
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/e.txt")));
    EXPECT_EQ(machine("SELECT Enabled FROM Tb_ExtBasicInfo WHERE ExtName = 'E'"), "0");
    // Already disabled: answered without calling the core.
    const size_t coreCalls = real->seen.size();
    EXPECT_EQ(call("externalDisableExtension", values("3", {"10"})),
              (std::vector<std::string>{"3", "0", "-1", "-1", "1"}));
    EXPECT_EQ(real->seen.size(), coreCalls);

    EXPECT_EQ(call("externalEnableExtension", values("4", {"12", "true", "false", "2"})),
              (std::vector<std::string>{"4", "0", ext, prodId()}));
    EXPECT_EQ(readFile(onC("Program Files/Quill/Ext/e.txt")), "text");
    EXPECT_EQ(machine("SELECT Enabled FROM Tb_ExtBasicInfo WHERE ExtName = 'E'"), "1");
    EXPECT_EQ(real->seen.back(), (RecordingManager::Seen{12, true, false, 2}));

    EXPECT_EQ(call("externalRemoveExtension", values("5", {"0"})),
              (std::vector<std::string>{"5", "0", ext, prodId()}));
    EXPECT_EQ(real->seen.back(), (RecordingManager::Seen{30, false, true, 0}));
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext/e.txt")));
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = 'E'"), "0");
    EXPECT_EQ(call("externalRemoveExtension", values("6", {"0"})),
              (std::vector<std::string>{"6", "1", "-1", "-1"}))
        << "gone from the lists";
}

TEST_F(ExtensionCommands, ArgumentCountsTimeOutsAndFlags) {
    makePackage("e.ktz");
    const auto installed = install("1", "C:\\pkg\\e.ktz");
    ASSERT_EQ(installed.size(), 4u) << testing::PrintToString(installed);
    const std::string kti = installed[3].substr(installed[3].find_last_of('\\') + 1);
    real->declineDisable = true;  // the core is only asked, never changes anything here

    struct Case {
        std::vector<std::string> tail;  // values after id, product, unused, file name, version
        bool answered;
        RecordingManager::Seen seen;
    };
    const Case cases[] = {
        {{}, false, {}},                                       // five values
        {{"0"}, true, {30, false, false, 0}},                  // 0 reads as 30
        {{"abc"}, true, {30, false, false, 0}},                // no digits: 30
        {{"-5"}, true, {-5, false, false, 0}},
        {{"7", "True"}, true, {7, false, false, 0}},           // exact "true" only
        {{"7", "TRUE"}, true, {7, false, false, 0}},
        {{"7", "true", "true"}, true, {7, true, true, 0}},
        {{"7", "true", "false", "3"}, true, {7, true, false, 3}},
        {{"7", "true", "false", "3", "x"}, false, {}},         // ten values
    };
    int id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.tail));
        std::vector<std::string> values = {std::to_string(++id), U8(quill->GetName()), "", kti, "1.0.0"};
        values.insert(values.end(), c.tail.begin(), c.tail.end());
        if (!c.answered) {
            EXPECT_TRUE(unanswered("externalDisableExtension", values));
            continue;
        }
        // A declined disable answers with the ids -1 and the flag "0".
        EXPECT_EQ(call("externalDisableExtension", values),
                  (std::vector<std::string>{values[0], "1", "-1", "-1", "0"}));
        EXPECT_EQ(real->seen.back(), c.seen);
    }
    // The remove command takes six or seven values only; its seventh is the sub-session flag.
    EXPECT_TRUE(unanswered("externalRemoveExtension", {"30", U8(quill->GetName()), "", kti, "1.0.0"}));
    EXPECT_TRUE(unanswered("externalRemoveExtension", {"31", U8(quill->GetName()), "", kti, "1.0.0", "5", "true", "true"}));
    EXPECT_TRUE(unanswered("externalInstallExtension", {"32", U8(quill->GetName()), "C:\\pkg\\e.ktz", "0", "true", "false"}));
    EXPECT_EQ(real->seen.back(), (RecordingManager::Seen{7, true, false, 3})) << "nothing reached the core";
    EXPECT_TRUE(fs::exists(onC("Program Files/Quill/Ext/e.txt")));

    // Core failures: the remove answers "2"; the enable "2" with the core's flag.
    real->failCore = true;
    EXPECT_EQ(call("externalRemoveExtension", {"40", U8(quill->GetName()), "", kti, "1.0.0", "5", "true"}),
              (std::vector<std::string>{"40", "2"}));
    EXPECT_EQ(real->seen.back(), (RecordingManager::Seen{5, true, true, 0}));
    EXPECT_EQ(call("externalEnableExtension", {"41", U8(quill->GetName()), "", kti, "1.0.0", "5"}),
              (std::vector<std::string>{"41", "2", "0"}));
}

TEST_F(ExtensionCommands, ProductsNamedOnlyExactlyAndNeverStelbrand) {
    makePackage("e.ktz");
    newHost(u"Stelbrand 3");
    const auto installed = install("1", "C:\\pkg\\e.ktz");
    ASSERT_EQ(installed.size(), 4u) << testing::PrintToString(installed);
    const std::string kti = installed[3].substr(installed[3].find_last_of('\\') + 1);
    const std::string quillName = U8(quill->GetName());
    std::string upper = quillName;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string command : {"externalRemoveExtension", "externalEnableExtension"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(command, {"2", upper, "", kti, "1.0.0", "0"}), (std::vector<std::string>{"2", "1", "-1", "-1"}));
        EXPECT_EQ(call(command, {"3", "Stelbrand 3", "", kti, "1.0.0", "0"}),
                  (std::vector<std::string>{"3", "1", "-1", "-1"}));
        EXPECT_EQ(call(command, {"4", quillName, "", "other.kti", "1.0.0", "0"}),
                  (std::vector<std::string>{"4", "1", "-1", "-1"}));
        EXPECT_EQ(call(command, {"5", quillName, "", kti, "2.0.0", "0"}),
                  (std::vector<std::string>{"5", "1", "-1", "-1"}));
    }
    EXPECT_EQ(call("externalDisableExtension", {"6", "Stelbrand 3", "", kti, "1.0.0", "0"}),
              (std::vector<std::string>{"6", "1", "-1", "-1", "1"}));
    EXPECT_TRUE(real->seen.empty()) << "the core is never asked";
    EXPECT_TRUE(fs::exists(onC("Program Files/Quill/Ext/e.txt")));
}

TEST_F(ExtensionCommands, InstallFailureAnswersTwoAndWritesNothing) {
    writeFile(onC("pkg/bad.ktz"), "not a zip");
    EXPECT_EQ(install("1", "C:\\pkg\\bad.ktz"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo"), "0");
    EXPECT_FALSE(fs::exists(onC("Program Files/Quill/Ext")));
}

TEST_F(ExtensionCommands, PackageAndConvert) {
    makePackage("e.ktz");
    writeFile(onC("k&x/e.kti"), readFile(onC("src/e.kti")));
    writeFile(onC("k&x/lib/e.js"), "script");
    writeFile(onC("k&x/e.txt"), "text");
    struct Case {
        std::vector<std::string> values;
        std::string answer;  // empty: no reply
        std::string made;    // the package that must exist afterwards
    };
    const Case cases[] = {
        {{"1", "C:\\k&amp;x\\e.kti", "C:\\out\\one.ktz", "KTZ"}, "0", "out/one.ktz"},
        {{"2", "C:\\k&amp;x\\e.kti", "C:\\out\\two.ktz", "zip"}, "1", ""},
        {{"3", "C:\\k&amp;x\\missing.kti", "C:\\out\\three.ktz", "ktz"}, "1", ""},
        {{"4", "C:\\k&amp;x\\e.kti", "C:\\out\\four.ktz"}, "", ""},
    };
    fs::create_directories(onC("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values[0]);
        if (c.answer.empty()) {
            EXPECT_TRUE(unanswered("externalPackageExtension", c.values));
            continue;
        }
        EXPECT_EQ(call("externalPackageExtension", c.values), (std::vector<std::string>{c.values[0], c.answer}));
        if (!c.made.empty()) {
            EXPECT_EQ(std::system(("unzip -t '" + onC(c.made).string() + "' > /dev/null 2>&1").c_str()), 0);
        }
    }
    EXPECT_FALSE(fs::exists(onC("out/two.ktz")));
    // Converting: a zip-based package converts; paths escaped by the content reach the core
    // unescaped; a call without the target is not answered.
    fs::copy_file(onC("pkg/e.ktz"), onC("out/in&put.ktz"));
    EXPECT_EQ(call("externalConvertExtension", {"5", "C:\\out\\in&amp;put.ktz", "C:\\out\\conv.ktz"}),
              (std::vector<std::string>{"5", "0"}));
    EXPECT_TRUE(fs::exists(onC("out/conv.ktz")));
    EXPECT_EQ(call("externalConvertExtension", {"6", "C:\\out\\none.ktz", "C:\\out\\c2.ktz"}),
              (std::vector<std::string>{"6", "1"}));
    EXPECT_TRUE(unanswered("externalConvertExtension", {"7", "C:\\out\\in&amp;put.ktz"}));
}

// A load of the installed extensions with each of its allocations failing in turn, and with
// SQLite's allocations failing beyond ever more room, either loads the extension with its row or
// fails for want of memory (std::bad_alloc, which the command's caller says); the extension keeps
// its one row. (Before, a read of its row that SQLite could not make for want of memory was taken
// for no row: the load answered that it was done with the extension read from its file alone, or
// left out where that read failed too, and the action then said that the installed extension
// cannot be found.)
TEST_F(ExtensionCommands, ALoadShortOfMemoryNeverLeavesAnInstalledExtensionOut) {
    makePackage("e.ktz");
    ASSERT_EQ(install("1", "C:\\pkg\\e.ktz").at(1), "0");
    const std::string row = extId();
    LoadExtensionCommand load;
    talvo::ValueArray values;
    values.AppendText("2");
    // A load that did not run out of memory has the extension with its row; either way it has one.
    const auto expectWhole = [&](bool outOfMemory) {
        if (!outOfMemory) {
            const CDorvExtension* found = real->FindExtension(quill, u"e.kti", CDorvVersionNumber(u"1.0.0"));
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(std::to_string(found->GetExtId()), row) << "loaded without its row";
        }
        EXPECT_EQ(machine("SELECT COUNT(*) FROM Tb_ExtBasicInfo WHERE ExtName = 'E'"), "1");
    };
    int threw = EachAllocationFailingInTurn([&] { load.BeginExecution("2", values); }, [&] { load.execute(); },
                                            [&](bool outOfMemory) {
                                                load.EndExecution();
                                                expectWhole(outOfMemory);
                                            });
    EXPECT_GT(threw, 0);

    // The same with SQLite's own allocations failing beyond a limit (its reads then end with
    // SQLITE_NOMEM), from what it holds now up to where the load has all it needs.
    threw = 0;
    const sqlite3_int64 held = sqlite3_memory_used();
    for (sqlite3_int64 room = 0, failedAt = 1; failedAt; room += 512) {
        SCOPED_TRACE("SQLite's room " + std::to_string(room));
        load.BeginExecution("3", values);
        bool outOfMemory = false;
        sqlite3_hard_heap_limit64(held + room);
        try {
            load.execute();
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        sqlite3_hard_heap_limit64(0);
        load.EndExecution();
        failedAt = outOfMemory;
        threw += outOfMemory;
        expectWhole(outOfMemory);
    }
    EXPECT_GT(threw, 0);
}

TEST_F(ExtensionCommands, LoadAndExitCode) {
    EXPECT_EQ(call("externalLoadExtension", {"1"}), (std::vector<std::string>{"1", "0"}));
    struct Case {
        std::vector<std::string> values;
        std::vector<std::string> reply;
    };
    const Case cases[] = {
        {{"2", "0"}, {"2", "0", "0"}},   // "0" leaves the code
        {{"3", "12"}, {"3", "0", "12"}},
        {{"4", "0"}, {"4", "0", "12"}},
        {{"5", " -3x"}, {"5", "0", "-3"}},
        {{"6"}, {"6", "0", "-3"}},       // the previous call's code again
        {{"7", "abc"}, {"7", "0", "0"}}, // unreadable reads as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values[0]);
        if (c.values[0] == "6")
            g_exitCode = 99;
        EXPECT_EQ(call("externalQueryCommandResult", c.values), c.reply);
    }
}

TEST(BlockListAnswers, GroupsOfThreeAfterTheCode) {
    auto answer = [](std::vector<std::string> texts) {
        talvo::ValueArray values;
        for (const std::string& text : texts)
            values.AppendText(text);
        return values;
    };
    struct Case {
        std::vector<std::string> texts;
        size_t records;
    };
    const Case cases[] = {
        {{"-1"}, 0},
        {{"-1", "1", "a", "b", "c"}, 0},
        {{"-1", "2", "a", "b", "c"}, 0},
        {{"-1", "0"}, 0},
        {{"-1", "0", "a", "1.0", "Me"}, 1},
        {{"-1", "0", "a", "1.0", "Me", "b", "", "", "left", "over"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<CDorvBlockedExtension> entries;
        CGetBlockExtensionsCommand::DecodeAnswer(answer(c.texts), entries);
        EXPECT_EQ(entries.size(), c.records) << testing::PrintToString(c.texts);
    }
    std::vector<CDorvBlockedExtension> entries;
    CGetBlockExtensionsCommand::DecodeAnswer(answer({"-1", "0", "a", "1.0", "Me", "b", "", "Her"}), entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].author, u"Her");
    EXPECT_EQ(entries[0].name, u"a");
    EXPECT_EQ(entries[0].version, u"1.0");
    EXPECT_EQ(entries[0].author, u"Me");
}

}  // namespace

namespace {

using namespace frontend_test;

// The time-out reads as 30, with the DEBUG line, when it is 0, empty or without digits; a
// negative one stays. "Stelbrand 3" is never the target by name.
TEST_F(ExtensionCommands, InstallTimeOutsAndTheTargetByName) {
    struct Case {
        std::string timeout;
        bool debugLine;  // the unknown time-out line
    };
    const Case cases[] = {{"0", true}, {"", true}, {"x", true}, {"-5", false}};
    makePackage("e.ktz");
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        markLog();
        const std::string requestId = std::to_string(++id);
        const auto reply = call("externalInstallExtension",
                                {requestId, U8(quill->GetName()), "C:\\pkg\\e.ktz", c.timeout, "true", "false", "no"});
        ASSERT_GE(reply.size(), 4u) << testing::PrintToString(reply);
        EXPECT_EQ(reply[1], "0");
        bool logged = false;
        for (const std::string& line : logLines("DEBUG"))
            logged |= line.find("InstallExtension: receive unknown timeout value. value=" + c.timeout) !=
                      std::string::npos;
        EXPECT_EQ(logged, c.debugLine);
        const std::string kti = reply[3].substr(reply[3].find_last_of('\\') + 1);
        ASSERT_EQ(call("externalRemoveExtension", {"r" + requestId, U8(quill->GetName()), "", kti, "1.0.0", "5"})[1],
                  "0");
    }
    // Not chosen by name: the core then looks for the product itself, and finds the one the
    // extension names.
    newHost(u"Stelbrand 3");
    const auto reply = call("externalInstallExtension",
                            {"9", "Stelbrand 3", "C:\\pkg\\e.ktz", "5", "true", "false", "false"});
    ASSERT_GE(reply.size(), 3u) << testing::PrintToString(reply);
    EXPECT_EQ(reply[2], U8(quill->GetName()));
}

// The install flags count as true for "true" in any letter case, and only then.
class InstallProbe : public CInstallExCommand {
public:
    using CInstallExCommand::m_allowDisabledNeeds;
    using CInstallExCommand::m_askInstallScope;
    using CInstallExCommand::m_installForAllUsers;
    using CInstallExCommand::m_timeout;
};

TEST(InstallArguments, FlagsTrueInAnyCase) {
    struct Case {
        std::vector<std::string> values;
        bool accepted, allUsers, askScope, allowDisabled;
        int32_t timeout;
    };
    const Case cases[] = {
        {{"1", "P", "C:\\p.ktz", "7", "TRUE", "True", "yes"}, true, true, true, false, 7},
        {{"1", "P", "C:\\p.ktz", " -5", "yes", "tRuE", "true"}, true, false, true, true, -5},
        {{"1", "P", "C:\\p.ktz", "0", "1", "", "false"}, true, false, false, false, 30},
        {{"1", "P", "C:\\p.ktz", "7", "true", "true"}, false, false, false, false, 0},
        {{"1", "P", "C:\\p.ktz", "7", "true", "true", "true", "true"}, false, false, false, false, 0},
        {{"1", "P", "\xff\xfe", "7", "true", "true", "true"}, false, false, false, false, 0},  // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        InstallProbe probe;
        talvo::ValueArray values;
        for (const std::string& text : c.values)
            values.AppendText(text);
        probe.SetArguments(values);
        ASSERT_EQ(probe.parseArguments(), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(probe.m_installForAllUsers, c.allUsers);
        EXPECT_EQ(probe.m_askInstallScope, c.askScope);
        EXPECT_EQ(probe.m_allowDisabledNeeds, c.allowDisabled);
        EXPECT_EQ(probe.m_timeout, c.timeout);
    }
}

// The block-list query asks the content with [id, file, key] and waits for its answer.
TEST_F(ExtensionCommands, BlockListQueryAsksTheContent) {
    content.AnswerWith("fyrParseXML", {"0", "Bad", "1.0", "Them", "Worse", "", ""});
    CGetBlockExtensionsCommand query;
    std::vector<CDorvBlockedExtension> entries;
    // The products ask from the executor thread (never the main thread), as they load.
    std::thread worker([&] { query.Query(u"C:\\q\\Configuration\\BlockExtensions.xml", u"extension.blockextensions", entries); });
    worker.join();
    const auto asked = callsOf("fyrParseXML");
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_EQ(asked[0].size(), 3u);
    EXPECT_EQ(asked[0][1], "C:\\q\\Configuration\\BlockExtensions.xml");
    EXPECT_EQ(asked[0][2], "extension.blockextensions");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, u"Bad");
    EXPECT_EQ(entries[0].author, u"Them");
    EXPECT_EQ(entries[1].name, u"Worse");
}

}  // namespace
