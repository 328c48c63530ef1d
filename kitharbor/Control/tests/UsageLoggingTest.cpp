// Usage logging against the stand-ins of the usage-programme library (opened by its absolute
// path beside this program) and the usage-log library: the policy and opt-in values in the key
// store, the data group of an extension operation with its MD5 fields, launch markers, the
// interface events and the administrator prompts of a cancelled daemon start. Both stand-ins
// write what they receive to the file named by $TALVO_USAGE_RECORD.
#include "kitharbor/Control/MurmelMgr.h"
#include "kitharbor/Control/WynLibrary.h"
#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/kelmcore/FileOperationClient.h"
#include "kitharbor/zrfc/tests/ZrfcFixture.h"
#include "platform/registry/Registry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using platform::registry::Hive;

class Usage : public zrfc_test::Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        ::setenv("USER", "dev", 1);
        CDorvOS::Initialize();
        record = zrfc_test::folder() / "usage.txt";
        ::setenv("TALVO_USAGE_RECORD", record.c_str(), 1);
        reset();
    }
    void TearDown() override {
        reset();
        ::unsetenv("TALVO_USAGE_RECORD");
        Machine::TearDown();
    }
    // The process-wide usage state as at start-up.
    static void reset() {
        MurmelMgr& murmel = MurmelMgr::GetInstance();
        murmel.ShutDown();
        murmel.ClearAdminOperation();
        murmel.SetSuppressUI(false);
        WynLibrary::Terminate();
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    bool recorded(const std::string& line) const {
        for (const std::string& l : lines())
            if (l == line)
                return true;
        return false;
    }
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : lines())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    static void dword(Hive hive, const std::string& key, const char* name, uint32_t value) {
        auto opened = platform::registry::Key::create(hive, key);
        ASSERT_TRUE(opened);
        std::string bytes;
        for (int i = 0; i < 4; ++i)
            bytes += char((value >> (8 * i)) & 0xFF);
        ASSERT_TRUE(opened->set(name, {platform::registry::ValueType::Dword, bytes}));
    }
    static void optIn(const std::string& programme, uint32_t value) {
        dword(Hive::CurrentUser, "Software\\Talvo\\CommonFiles\\Usage\\" + programme, "OptIn", value);
    }
    // The marker folder below the user's roaming data folder.
    static fs::path markerFolder() {
        CDorvPath roaming;
        EXPECT_TRUE(CDorvOS::GetAppDataFolder(roaming));
        roaming.AddTrailingBackslash();
        return platform::shell::toNativePath(roaming + u"Talvo\\Kitharbor Nv6");
    }

    // The folder of this program, where the usage-programme library lies.
    static std::string programFolder() { return fs::read_symlink("/proc/self/exe").parent_path().string() + "/"; }

    fs::path record;
};

TEST_F(Usage, PolicyAndOptIn) {
    struct Case {
        const char* name;
        const char* suite;
        int32_t mode;
        std::optional<uint32_t> policy, optIn;  // values in the key store (none: missing)
        const char* optInKey;
        bool starts, optedIn;
    };
    const Case cases[] = {
        {"nothing set, mode 3: starts at once", "Nv6", 3, {}, {}, "Nv6", true, false},
        {"mode 3 opted in", "Nv6", 3, {}, 1u, "Nv6", true, true},
        {"policy 0 forbids", "Nv6", 3, 0u, 1u, "Nv6", false, true},
        {"policy 1 allows", "Nv6", 3, 1u, {}, "Nv6", true, false},
        {"mode 1 needs the opt-in", "Nv6", 1, {}, {}, "Nv6", false, false},
        {"mode 1 opted in", "Nv6", 1, {}, 1u, "Nv6", true, true},
        {"mode 0: a missing value counts as in", "Nv6", 0, {}, {}, "Nv6", true, true},
        {"mode 0: 0 is out", "Nv6", 0, {}, 0u, "Nv6", true, false},
        {"mode 0: 2 is in", "Nv6", 0, {}, 2u, "Nv6", true, true},
        {"Nv5.1 reads the key of Nv5.5", "Nv5.1", 1, {}, 1u, "Nv5.5", true, true},
        {"Nv5.1 never reads its own", "Nv5.1", 1, {}, 1u, "Nv5.1", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(zrfc_test::folder() / "registry");
        fs::remove(record);
        if (c.policy)
            dword(Hive::LocalMachine, "SOFTWARE\\Policies\\Talvo\\TWYN", "enabled", *c.policy);
        if (c.optIn)
            optIn(c.optInKey, *c.optIn);
        EXPECT_EQ(WynLibrary::GetLogHandle(), 0) << "nothing loaded yet";
        EXPECT_EQ(WynLibrary::Initialize(c.suite, "Kitharbor", "6.0", nullptr, "en_US", c.mode, nullptr, nullptr,
                                         nullptr),
                  0);
        EXPECT_EQ(WynLibrary::IsOptedIn(), c.optedIn);
        EXPECT_EQ(count("wyn.init "), c.starts ? 1u : 0u);
        EXPECT_EQ(WynLibrary::GetLogHandle() != 0, c.starts);
        if (c.starts) {
            EXPECT_EQ(lines(), (std::vector<std::string>{
                                   "wyn.names 5", "wyn.crash 0",
                                   "wyn.init " + std::string(c.suite) + "|Kitharbor|6.0|(null)|en_US|" +
                                       std::to_string(c.mode) + "|" + programFolder() + "|" +
                                       (std::string(c.suite) == "Nv5.1" ? "Nv5.5" : c.suite)}));
        } else {
            // The dialog starts the deferred session with the kept values, then shows itself.
            EXPECT_EQ(WynLibrary::ShowOptInDialog(nullptr), 0);
            EXPECT_EQ(count("wyn.init " + std::string(c.suite) + "|Kitharbor|6.0|(null)|en_US|"), 1u);
            EXPECT_EQ(lines().back(), "wyn.dialog");
            EXPECT_NE(WynLibrary::GetLogHandle(), 0);
        }
        WynLibrary::Terminate();
        EXPECT_EQ(lines().back(), "wyn.terminate");
        EXPECT_EQ(WynLibrary::GetLogHandle(), 0);
    }
}

TEST_F(Usage, StartFailures) {
    EXPECT_EQ(WynLibrary::Initialize(nullptr, "Kitharbor", "6.0", nullptr, "", 3, nullptr, nullptr, nullptr), -4);
    EXPECT_EQ(WynLibrary::Initialize("Nv6", nullptr, "6.0", nullptr, "", 3, nullptr, nullptr, nullptr), -5);
    EXPECT_EQ(WynLibrary::Initialize("Nv6", "Kitharbor", "6.0", nullptr, "", 3, nullptr, "\xff\xfe", nullptr), -3);
    // A folder without the library: the one beside the program is taken.
    const std::string empty = (zrfc_test::folder() / "nothing").string() + "/";
    EXPECT_EQ(WynLibrary::Initialize("Nv6", "Kitharbor", "6.0", nullptr, "", 3, nullptr, empty.c_str(), nullptr), 0);
    EXPECT_EQ(count("wyn.init Nv6|Kitharbor|6.0|(null)||3|" + empty + "|Nv6"), 1u);
    std::u16string path = u"/a/b/c.so";
    WynLibrary::StripFileName(path);
    EXPECT_EQ(path, u"/a/b/");
    path = u"plain";
    WynLibrary::StripFileName(path);
    EXPECT_EQ(path, u"plain");
}

TEST_F(Usage, ExtensionOperationFields) {
    struct Vector {
        const char* text;
        const char* md5;
    };
    // The published test vectors of the algorithm.
    for (const Vector& v : {Vector{"", "d41d8cd98f00b204e9800998ecf8427e"}, Vector{"a", "0cc175b9c0f1b6a831c399e269772661"},
                            Vector{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                            Vector{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}})
        EXPECT_EQ(MurmelMgr::Md5Hex(v.text), v.md5) << v.text;

    MurmelMgr& murmel = MurmelMgr::GetInstance();
    murmel.LogExtensionOperation(1, u"abc", u"Quill Nv6", u"1.0", u"a", true, true, false);
    murmel.LogExtensionOperation(4, u"abc", u"Quill Nv6", u"1.0", u"a", false, false, true);
    murmel.LogExtensionOperation(9, u"abc", u"Quill Nv6", u"1.0", u"a", false, false, false);
    const std::string id = MurmelMgr::Md5Hex("abc:1.0:a");
    const std::vector<std::string> common = {"ut.add 0 name=900150983cd24fb0d6963f7d28e17f72", "ut.add 0 product=Quill Nv6",
                                             "ut.add 0 version=1.0", "ut.add 0 author=0cc175b9c0f1b6a831c399e269772661"};
    std::vector<std::string> expected;
    auto group = [&](const char* operation, const char* status, std::vector<std::string> extra) {
        expected.push_back("ut.group 0 ExtensionManagement|ExtensionInfo|ExtensionInfoTbl");
        expected.push_back("ut.add 0 extensionId=" + id);
        expected.push_back(std::string("ut.add 0 operation=") + operation);
        expected.insert(expected.end(), common.begin(), common.end());
        expected.push_back(std::string("ut.add 0 status=") + status);
        expected.insert(expected.end(), extra.begin(), extra.end());
    };
    group("installExtension", "enabled", {"ut.add 0 tmvr=true"});
    group("disableExtension", "disabled", {"ut.add 0 multi-pp=true"});
    group("", "disabled", {});
    EXPECT_EQ(lines(), expected) << "no session: handle 0";
}

TEST_F(Usage, FirstLaunchMarkers) {
    fs::create_directories(markerFolder());
    std::ofstream(markerFolder() / "Launched_Brush Nv6.YES").close();
    optIn("Nv6", 1);
    MurmelMgr& murmel = MurmelMgr::GetInstance();
    murmel.SetLocale("de_DE");
    murmel.AddExtensionRecord(u"one", u"Quill Nv6", u"1.0", u"Ann", true);
    murmel.AddExtensionRecord(u"two", u"Quill Nv6", u"2.0", u"Bob", false);
    murmel.AddExtensionRecord(u"three", u"Brush Nv6", u"1.0", u"Cy", true);
    murmel.AddExtensionRecord(u"four", u"..\\..\\escape", u"1.0", u"Cy", true);
    murmel.Initialize();
    EXPECT_TRUE(murmel.IsInitialized());
    EXPECT_NE(murmel.GetLogHandle(), 0);
    EXPECT_EQ(count("wyn.init Nv6|Kitharbor|6.0|(null)|de_DE|3|"), 1u);
    EXPECT_EQ(count("ut.add 7 operation=initExtension"), 3u)
        << "two records of the first-launched product and the one whose name gives no marker";
    EXPECT_EQ(count("ut.add 7 name=" + MurmelMgr::Md5Hex("three")), 0u) << "already launched";
    std::vector<std::string> markers;
    for (const auto& entry : fs::directory_iterator(markerFolder()))
        markers.push_back(entry.path().filename().string());
    std::sort(markers.begin(), markers.end());
    EXPECT_EQ(markers, (std::vector<std::string>{"Launched_Brush Nv6.YES", "Launched_Quill Nv6.YES"}))
        << "one marker for two records; none for a name that is not a plain file name";
    EXPECT_FALSE(murmel.IsFirstLaunch(u"Quill Nv6"));

    // The pending list was emptied: a second session reports nothing again.
    murmel.ShutDown();
    EXPECT_EQ(lines().back(), "wyn.terminate");
    murmel.Initialize();
    EXPECT_EQ(count("ut.add 7 operation=initExtension"), 3u);

    // Without a marker folder every launch is a first one and no marker is written.
    fs::remove_all(markerFolder());
    EXPECT_TRUE(murmel.IsFirstLaunch(u"Quill Nv6"));
    murmel.MarkLaunchedFlag(u"Quill Nv6");
    EXPECT_FALSE(fs::exists(markerFolder()));
}

TEST_F(Usage, SilentRunsOpenNoSession) {
    MurmelMgr& murmel = MurmelMgr::GetInstance();
    murmel.SetSuppressUI(true);
    murmel.Initialize();
    EXPECT_FALSE(murmel.IsInitialized());
    EXPECT_EQ(count("wyn."), 0u);
}

TEST_F(Usage, InterfaceEvents) {
    MurmelMgr& murmel = MurmelMgr::GetInstance();
    murmel.HandleFyrMsg({"-1", "2"});
    EXPECT_TRUE(lines().empty()) << "LOG_MURMEL_EVENT without its number";
    murmel.HandleFyrMsg({"-1"});
    murmel.HandleFyrMsg({"-1", "2", "14"});
    murmel.HandleFyrMsg({"-1", " +2x", "  30junk"});
    for (int32_t number : {5, 165, 70, 71, 72, 73, -1, 1000})
        murmel.LogEvent(number);
    murmel.LogEvent(164);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "ut.event 0 ExtensionManagement|Install|InstallExtensionByCli|0|0",
                           "ut.event 0 Exchange|Submit|SubmitExtension|0|0",
                           "ut.event 0 ExtensionManagement|InstallType|MixedExtensionInstalledForOne|0|0"}))
        << "5, 165 and the administrator prompts outside an operation log nothing";

    fs::remove(record);
    const struct {
        int32_t kind;
        const char* sub;
        const char* prompt;
        const char* cancel;
    } admin[] = {{1, "Install", "PopUpAdminDialogByInstallExtension", "CancelInstallExtensionByAdmin"},
                 {2, "Remove", "PopUpAdminDialogByRemoveExtension", "CancelRemoveExtensionByAdmin"},
                 {3, "Enable", "PopUpAdminDialogByEnableExtension", "CancelEnableExtensionByAdmin"},
                 {4, "Disable", "PopUpAdminDialogByDisableExtension", "CancelDisableExtensionByAdmin"}};
    std::vector<std::string> expected;
    for (const auto& a : admin) {
        AdminOperationScope scope(a.kind);
        for (int32_t number : {70, 71, 72, 73})
            murmel.LogEvent(number);
        const std::string head = std::string("ut.event 0 ExtensionManagement|") + a.sub + "|";
        for (const char* event : {a.prompt, a.cancel, a.prompt, a.cancel})
            expected.push_back(head + event + "|0|0");
    }
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(murmel.GetAdminOperation(), 0) << "the scope clears it";
    murmel.SetAdminOperation(5);
    murmel.LogEvent(70);
    EXPECT_EQ(lines().size(), expected.size());
}

TEST_F(Usage, ACancelledDaemonStartLogsTheAdministratorPrompt) {
    MurmelMgr::GetInstance();  // takes over the client's usage events
    ApplicationFolder() = u"C:\\app";
    CFileOperationClient::SetTestPause(0.01);
    CFileOperationClient::SetLauncher([](const std::u16string&, const char*, int32_t& error) {
        error = 1223;  // the user declined the elevation prompt
        return false;
    });
    {
        AdminOperationScope scope(1);
        EXPECT_FALSE(CFileOperationClient::GetInstance()->StartServer());
    }
    CFileOperationClient::DeleteInstance();
    CFileOperationClient::SetLauncher(nullptr);
    CDorvOperationState::DestroyInstance();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "ut.event 0 ExtensionManagement|Install|PopUpAdminDialogByInstallExtension|0|0",
                           "ut.event 0 ExtensionManagement|Install|CancelInstallExtensionByAdmin|0|0"}));
}

}  // namespace
