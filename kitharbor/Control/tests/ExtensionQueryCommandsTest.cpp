// The migration and operation-notice commands, the product and path queries and the file
// operations command, called by a scripted content through the front controller and run on the
// executor thread in a machine of the test's own.
#include "kitharbor/Control/tests/FrontEndFixture.h"

#include "kitharbor/extension/DorvOperationState.h"
#include "kitharbor/tests/KitharborServicesFixture.h"
#include "kitharbor/zrfc/DorvOS.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellFolders.h"
#include "platform/testsupport/TempDir.h"

namespace {

using namespace frontend_test;
using suite::test::readFile;
using suite::test::writeFile;

// A host of the previous suite, or of this one.
class SuiteHost : public kitharbor_test::HostProduct {
public:
    SuiteHost(const std::u16string& name, const std::u16string& suite) : HostProduct(name, u"12.0", u"Fam") {
        m_supportedInSuite = suite;
    }
};

class Commands : public FrontEnd {
protected:
    void SetUp() override {
        FrontEnd::SetUp();
        shipResources("libkhbres.so");
        startProgram();
        content.WaitFor("fyrNotifyReady");
    }
    // Calls `name` with [id, values...] and waits for the reply to that id.
    std::vector<std::string> call(const std::string& name, std::vector<std::string> values) {
        const std::string id = values.front();
        const size_t before = callsOf("fyrCallBack").size();
        content.Invoke(name, values);
        content.WaitFor("fyrCallBack", before + 1);
        const auto replies = callsOf("fyrCallBack");
        return replies.back();
    }
    // A user with a profile folder known to the machine's profile list.
    static void addProfile(const std::string& sid, const std::string& user) {
        auto key = platform::registry::Key::create(
            platform::registry::Hive::LocalMachine,
            "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->setString("ProfileImagePath", u"C:\\Users\\" + db_test::W(user)));
        fs::create_directories(onC("Users/" + user));
    }
    // A host with its four folders (created on disk unless told otherwise).
    SuiteHost* host(const std::u16string& name, const std::u16string& suite, bool userStore = true,
                    bool machineStore = true) {
        auto* h = new SuiteHost(name, suite);
        const std::u16string user = u"C:\\Users\\dev\\AppData\\Roaming\\" + name;
        h->SetStoreFolders(machineStore ? u"C:\\store\\" + name + u"\\" : u"", userStore ? user + u"\\Store\\" : u"");
        h->SetFlagFolders(u"C:\\flag\\" + name + u"\\", user + u"\\Configuration\\");
        h->SetProductId(++lastId);
        for (const std::u16string& folder : {h->GetMachineStoreFolder(), h->GetUserStoreFolder(),
                                             h->GetMachineConfigFolder(), h->GetUserConfigFolder()})
            if (!folder.empty())
                fs::create_directories(platform::shell::toNativePath(folder));
        parts->manager.AddProduct(h);
        return h;
    }
    int32_t lastId = 100;
};

TEST_F(Commands, OperationNoticeSetsTheOperationStateKind) {
    struct Case {
        std::vector<std::string> values;
        int32_t kind;  // the operation state's kind afterwards
    };
    const Case cases[] = {
        {{"-", "Install", "1", "0"}, CDorvOperationState::kInstall},
        {{"-", "install", "0", "0"}, CDorvOperationState::kNone},
        {{"-", "REMOVE", "1", "1"}, CDorvOperationState::kRemove},
        {{"-", "remove", "1"}, CDorvOperationState::kRemove},  // three elements: dropped
        {{"-", "Install", "true", "0"}, CDorvOperationState::kNone},  // only "1" begins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values[1] + " " + c.values[2]);
        content.Invoke("fyrNotifyOperationBeginOrEnd", c.values);
        // A later reply shows that the notice ran before it (one executor, in order).
        call("externalDoFileOperation", {"sync", ""});
        EXPECT_EQ(CDorvOperationState::GetInstance()->GetOperation(), c.kind);
    }
    for (const auto& reply : callsOf("fyrCallBack"))
        EXPECT_EQ(reply.front(), "sync") << "the notice itself is never answered";
}

TEST_F(Commands, MigrationAnswersZero) {
    auto* h = host(u"Pre", u"Nv6");
    h->SetPreferredFolder(u"C:\\pre");
    writeFile(onC("pre/broken.ktz"), "not a package");
    parts->manager.CountPreferredFolderProduct(h);
    EXPECT_EQ(call("externalMigratePreferredExtension", {"7", "ignored"}), (std::vector<std::string>{"7", "0"}));
    EXPECT_TRUE(fs::exists(onC("pre/broken.ktz"))) << "a failing package stays";
}

TEST_F(Commands, FileOperationBatches) {
    writeFile(onC("src/a.txt"), "a");
    writeFile(onC("src/inner/b.txt"), "b");
    writeFile(onC("del.txt"), "d");
    struct Case {
        std::string text;
        std::string answer;
    };
    const Case cases[] = {
        {"create::folder::C:\\x\\y", "0"},
        {"create::FILE::C:\\x\\a.txt", "1"},
        {"Copy::folder::C:\\src::C:\\dst\\new", "0"},
        {"copy::file::C:\\src\\a.txt::C:\\x\\y\\a.txt", "0"},
        {"delete::file::C:\\del.txt:::bogus::x::y", "1"},
        {"delete::file", "1"},
        {"create::folder::C:\\p::extra", "1"},
        {"", "0"},
    };
    fs::create_directories(onC("dst"));
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string requestId = std::to_string(++id);
        EXPECT_EQ(call("externalDoFileOperation", {requestId, c.text}),
                  (std::vector<std::string>{requestId, c.answer}));
    }
    EXPECT_TRUE(fs::is_directory(onC("x/y")));
    EXPECT_FALSE(fs::exists(onC("x/a.txt")));
    EXPECT_EQ(readFile(onC("dst/src/inner/b.txt")), "b") << "copied into the target's folder part";
    EXPECT_FALSE(fs::exists(onC("dst/new")));
    EXPECT_EQ(readFile(onC("x/y/a.txt")), "a");
    EXPECT_FALSE(fs::exists(onC("del.txt"))) << "the batch goes on after... and before a failure";
    EXPECT_FALSE(fs::exists(onC("p")));
}

TEST_F(Commands, SupportedProductsWithEveryUsersFolders) {
    // The current user of the test machine is "dev".
    addProfile("S-1-5-21-1-1001", "dev");
    addProfile("S-1-5-21-1-1002", "b");
    CDorvOS::ResetProcessState();
    CDorvOS::Initialize();

    host(u"Quill", u"Nv6");
    host(u"NoUserStore", u"Nv6", false);
    host(u"NoMachineStore", u"Nv6", true, false);
    auto* missing = host(u"Gone", u"Nv6");
    fs::remove_all(platform::shell::toNativePath(missing->GetMachineStoreFolder()));

    const std::vector<std::string> reply = call("externalGetSupportedProducts", {"3"});
    ASSERT_GE(reply.size(), 2u);
    EXPECT_EQ(reply[0], "3");
    EXPECT_EQ(reply[1], "0");
    // One product of 21 values, then the error entry of the one with a missing folder.
    ASSERT_EQ(reply.size(), 2u + 21u + 2u) << testing::PrintToString(reply);
    EXPECT_EQ(reply[2], "0");
    EXPECT_EQ(reply[3], "Quill Nv6");
    EXPECT_EQ(reply[4], "Quill");
    EXPECT_EQ(reply[2 + 6], "C:\\Users\\dev\\AppData\\Roaming\\Quill\\Configuration\\\t"
                            "C:\\Users\\b\\AppData\\Roaming\\Quill\\Configuration\\");
    EXPECT_EQ(reply[2 + 13], "C:\\Users\\dev\\AppData\\Roaming\\Quill\\Store\\\t"
                             "C:\\Users\\b\\AppData\\Roaming\\Quill\\Store\\");
    EXPECT_EQ(reply[2 + 20], "");
    EXPECT_EQ(reply[23], "1");
    EXPECT_NE(reply[24].find("C:\\store\\Gone\\"), std::string::npos) << reply[24];
    for (const std::string& value : reply)
        EXPECT_EQ(value.find("Kitharbor"), std::string::npos) << "the installer itself is no host";
}

TEST_F(Commands, LastVersionProductsAndTheInstallersFolders) {
    const int32_t current = host(u"Quill", u"Nv6")->GetProductId();
    host(u"Quill", u"Nv5.5");
    host(u"Brush", u"Nv5.5");
    host(u"Bare", u"Nv5.5", true, false);  // no machine store folder: not listed
    const std::vector<std::string> reply = call("externalGetLastVersionPointProducts", {"4"});
    ASSERT_EQ(reply.size(), 2u + 12u) << testing::PrintToString(reply);
    EXPECT_EQ(reply[2], "Quill Nv6");
    EXPECT_EQ(reply[5], "C:\\store\\Quill\\");
    EXPECT_EQ(reply[7], std::to_string(current)) << "the current product of the same name";
    EXPECT_EQ(reply[8], "Brush Nv6");
    EXPECT_EQ(reply[13], "-1") << "no current counterpart";

    const std::vector<std::string> paths = call("externalGetKhbConfigPath", {"5"});
    ASSERT_EQ(paths.size(), 9u) << testing::PrintToString(paths);
    EXPECT_EQ(paths[1], "0");
    EXPECT_NE(paths[5].find("Talvo\\Kitharbor Nv5.5\\Configuration\\Extensions\\"), std::string::npos);
    EXPECT_NE(paths[6].find("Talvo\\Kitharbor Nv6\\"), std::string::npos);
    EXPECT_NE(paths[7].find("Talvo\\Kitharbor Nv5.5\\"), std::string::npos);
}

}  // namespace
