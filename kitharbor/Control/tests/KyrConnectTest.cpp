// Sign-in against the stand-ins of the identity library (an account book in the test machine)
// and of the application manager (the real RuqApp stand-in program, started as a child process):
// which accounts are asked, when the sign-in starts, what the content receives, and that the
// parameter file is gone afterwards.
#include "kitharbor/Control/KyrConnectCommand.h"

#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/database/tests/DatabaseFixture.h"
#include "outside/kyrlib/KyrBook.h"
#include "platform/shell/ShellFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

class KyrConnect : public db_test::Database {
protected:
    void SetUp() override {
        Database::SetUp();
        // The application manager (a child process) finds the same machine.
        ::setenv("TALVO_SHELL_ROOT", platform::shell::root().c_str(), 1);
        const fs::path ruq = platform::shell::toNativePath(KyrConnectCommand::GetRuqPath());
        fs::create_directories(ruq.parent_path());
        fs::copy_file(RUQAPP_PROGRAM, ruq, fs::copy_options::overwrite_existing);
        fs::create_directories(kyr::Book::Folder());
        CStartupCLIParser::GetInstance()->SetLocale("");
    }
    void TearDown() override {
        CStartupCLIParser::GetInstance()->SetLocale("");
        ::unsetenv("TALVO_SHELL_ROOT");
        Database::TearDown();
    }
    static void book(const Texts& lines) {
        for (const std::string& line : lines)
            kyr::AddEntry(line);
    }
    static Texts fileLines(const fs::path& file) {
        Texts lines;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static Texts libraryCalls() { return fileLines(kyr::Book::Folder() / "KyrCalls.txt"); }
    static Texts ruqRecord() { return fileLines(kyr::Book::Folder() / "RuqApp.txt"); }
    // Runs "externalKyrConnect" (or "showRuq") with the given user account and application id.
    static void run(const std::string& account, const std::string& applicationId = "app", bool showRuq = false) {
        KyrConnectCommand command(new KyrRequestRecord{"r1", "six"}, "client", "scope", "four", account,
                                  "<dyn a=\"1\"/>", applicationId);
        if (showRuq)
            command.ShowRuq();
        else
            command.Connect();
    }
    // The calls of "fyrCallBack" that reached the content, with the quiet flag as "q".
    static std::vector<Texts> answers() {
        std::vector<Texts> found;
        for (const ContentCall& call : TakeContentCalls()) {
            EXPECT_EQ(call.name, "fyrCallBack");
            Texts values = call.values;
            if (call.quiet)
                values.push_back("q");
            found.push_back(values);
        }
        return found;
    }
    static bool parameterFilesLeft() {
        for (const auto& entry : fs::directory_iterator(platform::shell::knownFolder(platform::shell::KnownFolder::Temp)))
            if (entry.path().filename().string().rfind("AGR", 0) == 0)
                return true;
        return false;
    }
    bool logged(const std::string& level, const std::string& text) {
        const Texts lines = logLines(level);
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }
};

TEST_F(KyrConnect, SignInCases) {
    struct Case {
        const char* name;
        Texts book;
        std::string account;
        std::string applicationId;
        bool showRuq;
        std::vector<Texts> answers;
        Texts calls;  // the library calls
        bool ruqStarted;
    };
    const Case cases[] = {
        {"account given", {"token u1 T1"}, "u1", "app", false, {{"r1", "201", "T1", "q"}},
         {"createRef 1", "fetchAccessToken client|scope|u1||four", "releaseRef"}, false},
        {"account given, fetch refused: sign-in", {"refuse u1", "ruq 0 u2", "token u2 T2"}, "u1", "app", false,
         {{"r1", "201", "T2", "q"}},
         {"createRef 1", "fetchAccessToken client|scope|u1||four", "fetchDefaultUserInfoForClientId client",
          "fetchAccessToken client|scope|u2||four", "releaseData", "releaseRef"},
         true},
        {"the default user", {"default d", "account d", "token d Td"}, "", "x-PR", false, {{"r1", "201", "Td", "q"}},
         {"createRef 0", "fetchDefaultUserInfoForClientId client", "fetchAccessToken client|scope|d||four",
          "releaseData", "releaseRef"},
         false},
        {"the one account", {"account solo", "token solo Ts"}, "", "app", false, {{"r1", "201", "Ts", "q"}},
         {"createRef 1", "fetchDefaultUserInfoForClientId client", "fetchAccounts client",
          "fetchAccessToken client|scope|solo||four", "releaseData", "releaseRef"},
         false},
        {"two accounts: no token before the sign-in", {"account a", "account b", "ruq 0 b", "token b Tb"}, "", "app",
         false, {{"r1", "201", "Tb", "q"}},
         {"createRef 1", "fetchDefaultUserInfoForClientId client", "fetchAccounts client", "releaseData",
          "fetchDefaultUserInfoForClientId client", "fetchAccessToken client|scope|b||four", "releaseData",
          "releaseRef"},
         true},
        {"no accounts, nobody signs in", {}, "", "app", false, {{"r1", "202"}},
         {"createRef 1", "fetchDefaultUserInfoForClientId client", "fetchAccounts client",
          "fetchDefaultUserInfoForClientId client", "releaseRef"},
         true},
        {"the manager ends with 1", {"ruq 1 u9", "token u9 T9"}, "", "app", false, {{"r1", "203"}},
         {"createRef 1", "fetchDefaultUserInfoForClientId client", "fetchAccounts client", "releaseRef"}, true},
        {"no library handle", {"noref"}, "u1", "app", false, {{"r1", "203"}}, {"createRef 1"}, false},
        {"the token fetch fails later", {}, "u1", "app", false, {{"r1", "203", "q"}},
         {"createRef 1", "fetchAccessToken client|scope|u1||four", "releaseRef"}, false},
        {"showRuq", {"ruq 0 u3", "token u3 T3"}, "", "app", true, {{"r1", "201", "T3", "q"}},
         {"createRef 1", "fetchDefaultUserInfoForClientId client", "fetchAccessToken client|scope|u3||four",
          "releaseData", "releaseRef"},
         true},
        {"showRuq, the manager ends with 2", {"ruq 2"}, "", "app", true, {{"r1", "203"}},
         {"createRef 1", "releaseRef"}, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(kyr::Book::Folder());
        book(c.book);
        TakeContentCalls();
        run(c.account, c.applicationId, c.showRuq);
        EXPECT_EQ(answers(), c.answers) << c.name;
        EXPECT_EQ(libraryCalls(), c.calls) << c.name;
        EXPECT_EQ(!ruqRecord().empty(), c.ruqStarted) << c.name;
        EXPECT_FALSE(parameterFilesLeft()) << c.name;
    }
}

TEST_F(KyrConnect, AnEmptyUserIdAsksForTheTokenOfAnEmptyAccount) {
    book({"default"});
    markLog();
    run("");
    EXPECT_TRUE(logged("ERROR", "Kyr - empty UserID tag or invalid XML in fetchAccounts request"));
    const Texts calls = libraryCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[2], "fetchAccessToken client|scope|||four");
    EXPECT_EQ(answers(), (std::vector<Texts>{{"r1", "203"}}));
}

TEST_F(KyrConnect, TheApplicationManagerGetsItsSwitchesAndAParameterFileOnlyItsUserReads) {
    book({"ruq 1"});
    run("", "app&<1>");
    Texts record = ruqRecord();
    ASSERT_EQ(record.size(), 6u);
    EXPECT_EQ(Texts(record.begin(), record.begin() + 4),
              (Texts{"--appletID=HSK_UI", "--appletVersion=2.0", "--workflow=TalvoID", "--locale=en_US"}));
    const std::string params = record[4].substr(9);
    EXPECT_EQ(record[4].rfind("--params=", 0), 0u);
    EXPECT_EQ(fs::path(params).parent_path(), platform::shell::knownFolder(platform::shell::KnownFolder::Temp));
    EXPECT_EQ(fs::path(params).filename().string().rfind("AGR", 0), 0u);
    EXPECT_EQ(record[5],
              "params: <?xml version=\"1.0\" encoding=\"utf-8\"?><RuqParameters><DynamicXML>&lt;dyn "
              "a=&quot;1&quot;/&gt;</DynamicXML><WorkflowType>TalvoID</WorkflowType><AppName>Kitharbor</AppName>"
              "<AppID>app&amp;&lt;1&gt;</AppID></RuqParameters>");
    EXPECT_FALSE(fs::exists(params));

    // The locale of the command line, when there is one.
    fs::remove_all(kyr::Book::Folder());
    book({"ruq 1"});
    CStartupCLIParser::GetInstance()->SetLocale("de_DE");
    run("");
    record = ruqRecord();
    ASSERT_GE(record.size(), 4u);
    EXPECT_EQ(record[3], "--locale=de_DE");
}

TEST_F(KyrConnect, AMissingApplicationManagerIsAnError) {
    fs::remove(platform::shell::toNativePath(KyrConnectCommand::GetRuqPath()));
    book({"ruq 0 u1", "token u1 T"});
    markLog();
    run("", "app", true);
    EXPECT_EQ(answers(), (std::vector<Texts>{{"r1", "203"}}));
    EXPECT_TRUE(logged("ERROR", "Create Process RuqApp.exe failed"));
    EXPECT_FALSE(parameterFilesLeft());
}

TEST(KyrUserId, ExtractedBetweenTheFirstTags) {
    struct Case {
        const char* text;
        const char* id;
    };
    for (const Case& c : {Case{"<UserData><UserID>abc</UserID></UserData>", "abc"},
                          Case{"<UserID>a</UserID><UserID>b</UserID>", "a"}, Case{"<UserID></UserID>", ""},
                          Case{"</UserID><UserID>", ""}, Case{"<UserID>open", ""}, Case{"", ""}})
        EXPECT_EQ(KyrConnectCommand::ExtractUserId(c.text), c.id) << c.text;
}

}  // namespace
