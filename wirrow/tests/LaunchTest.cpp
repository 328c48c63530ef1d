#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/process/Process.h"
#include "platform/window/tests/WindowPeer.h"
#include "wirrow/Launch.h"
#include "wirrow/tests/WirrowTestEnvironment.h"

using namespace talvo::wirrow;
using suite::test::testFolder;

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Blocks until the started program has written the FIFO and closed it.
std::vector<std::string> readFifo(const std::filesystem::path& fifo) {
    std::ifstream in(fifo);
    std::stringstream s;
    s << in.rdbuf();
    return lines(s.str());
}

std::filesystem::path makeFifo() {
    const auto fifo = testFolder() / "report";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    return fifo;
}

}  // namespace

class LaunchTest : public wirrow_test::WirrowTest {};

TEST_F(LaunchTest, CommandIsTheProgramItsFolderAndTheSplitParameters) {
    const auto program = testFolder() / "Program Files" / "App" / "app tool";
    suite::test::writeFile(program, "");
    const std::string parameters = "-specifier app-1.0 -nostartupscreen -sender wirrow-2.0 -instance \"two words\"";
    auto command = launchCommand(program.string(), &parameters);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, program);
    EXPECT_EQ(command->workingFolder, program.parent_path());
    EXPECT_EQ(command->arguments, (std::vector<std::string>{"-specifier", "app-1.0", "-nostartupscreen", "-sender",
                                                            "wirrow-2.0", "-instance", "two words"}));
    const std::string none;
    EXPECT_TRUE(launchCommand(program.string(), &none)->arguments.empty());
    EXPECT_TRUE(launchCommand(program.string(), nullptr)->arguments.empty());
}

TEST_F(LaunchTest, BareFileNameStartsInTheCurrentFolder) {
    suite::test::writeFile(testFolder() / "tool", "");
    auto command = launchCommand("tool", nullptr);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->workingFolder, testFolder());
    EXPECT_EQ(command->program, testFolder() / "tool");
}

TEST_F(LaunchTest, WindowsPathTextsAreTranslated) {
    const auto native = platform::shell::toNativePath("C:\\Apps\\tool.exe");
    suite::test::writeFile(native, "");
    auto command = launchCommand("C:\\Apps\\tool.exe", nullptr);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->program, native);
}

TEST_F(LaunchTest, MissingOrEmptyTargetsAreNotStarted) {
    EXPECT_FALSE(launchCommand((testFolder() / "missing").string(), nullptr));
    EXPECT_FALSE(launchTarget("s", "", nullptr, true));
    EXPECT_FALSE(launchTarget("s", (testFolder() / "missing").string(), nullptr, true));
}

TEST_F(LaunchTest, ProgramStartsDetachedWithItsParametersUnchanged) {
    const auto fifo = makeFifo();
    const std::string parameters = "\"" + fifo.string() + "\" -sender wirrow-2.0 \"$(rm -rf x); `y`\"";
    ASSERT_TRUE(launchTarget("wirrow-2.0", PROCESS_PROBE, &parameters, false));
    auto got = readFifo(fifo);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], std::filesystem::path(PROCESS_PROBE).parent_path().string());
    EXPECT_EQ(got[1], "session-leader");
    EXPECT_EQ(got[3], "-sender");
    EXPECT_EQ(got[4], "wirrow-2.0");
    EXPECT_EQ(got[5], "$(rm -rf x); `y`");
}

TEST_F(LaunchTest, WebAddressGetsTheSenderAppended) {
    const auto fifo = makeFifo();
    platform::process::setUrlOpener({PROCESS_PROBE, fifo.string()});
    ASSERT_TRUE(launchTarget("app-1.0", "https://example.test/start?x=1", nullptr, true));
    auto got = readFifo(fifo);
    platform::process::setUrlOpener({"xdg-open"});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3], "https://example.test/start?x=1?sender=app-1.0");
}

TEST_F(LaunchTest, WindowOfAnotherProcessIsBroughtToTheFront) {
    using Peer = platform::window::test::WindowPeer;
    const std::string windowClass = "LaunchTestApp" + std::to_string(::getpid());
    Peer peer(WINDOW_PEER, windowClass, platform::mailslot::runtimeFolder());
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.state(), Peer::Visible | Peer::Minimised);
    bringWindowToFront(windowClass);
    EXPECT_EQ(peer.state(), Peer::Visible | Peer::Foreground | Peer::Painted);
    // A class no window has: nothing happens.
    bringWindowToFront(windowClass + "-absent");
    EXPECT_EQ(peer.stop(), 0);
}
