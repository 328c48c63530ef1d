// The help command against the help client stand-in: the page's address reaches the platform's
// web-address opener (here the process probe, which writes its arguments into a FIFO) as one
// argument, in the locale chosen at start-up.
#include "kitharbor/Control/CLIParser.h"
#include "kitharbor/Control/CommandTable.h"
#include "kitharbor/Control/HelpCommand.h"
#include "outside/hevlin/Hevlin.h"
#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Everything the detached opener writes; blocks until it has written and closed the FIFO.
std::vector<std::string> openerLines(const fs::path& fifo) {
    std::ifstream in(fifo);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class Help : public ::testing::Test {
protected:
    void SetUp() override {
        CStartupCLIParser::GetInstance()->Reset();
        ResetTalvoHelpClient();
        fifo = suite::test::testFolder() / "opener";
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        platform::process::setUrlOpener({PLATFORM_PROCESS_PROBE, fifo.string()});
    }
    void TearDown() override {
        platform::process::setUrlOpener({"xdg-open"});
        CStartupCLIParser::GetInstance()->Reset();
        ResetTalvoHelpClient();
    }
    fs::path fifo;
};

TEST_F(Help, OpensTheHomePageInTheStartupLocale) {
    struct Case {
        std::string chosen, expectedLocale;
    };
    const Case cases[] = {
        {"", "en_us"},                // no locale chosen
        {"de_DE", "de_DE"},
        {"sr_Latn_RS_x", "sr_Latn_R"},  // cut to the nine characters the client takes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        CStartupCLIParser::GetInstance()->SetLocale(c.chosen);
        ASSERT_EQ(HelpCommand::ShowHelp(), 0);
        const auto got = openerLines(fifo);
        // The probe writes its folder, session and descriptor count, then its arguments.
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[3], "https://help.talvo.example/Kitharbor/" + c.expectedLocale + "/HV_HOME");
    }
}

TEST_F(Help, ARefusedLocaleOrAMissingOpenerOpensNothing) {
    // A locale the client refuses: it is not initialised and nothing is started.
    CStartupCLIParser::GetInstance()->SetLocale("en-US;x");
    EXPECT_EQ(HelpCommand::ShowHelp(), -1);
    // An opener that cannot be started: the browser error.
    CStartupCLIParser::GetInstance()->SetLocale("fr_FR");
    platform::process::setUrlOpener({(suite::test::testFolder() / "no-such-opener").string()});
    EXPECT_EQ(HelpCommand::ShowHelp(), 2);
}

TEST_F(Help, TheClientRefusesPagesItDoesNotHave) {
    EXPECT_EQ(DisplayTalvoHelpClientPage("HV_HOME"), 6);  // before initialisation
    ASSERT_EQ(InitializeTalvoHelpClient("Kitharbor", "en_us", 0, 0), 0);
    EXPECT_EQ(DisplayTalvoHelpClientPage("HV_NOWHERE"), 7);
    EXPECT_EQ(DisplayTalvoHelpClientPage("../x"), 3);
    EXPECT_EQ(DisplayTalvoHelpClientPage(nullptr), 3);
    EXPECT_EQ(InitializeTalvoHelpClient("Kitharbor/x", "en_us", 0, 0), 1);
}

TEST_F(Help, TheCommandIsInTheTableAndAcceptsAnyCall) {
    CFyrCommand* command = CommandTable::GetInstance()->Find("externalShowHelp");
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->parseArguments());
}

}  // namespace
