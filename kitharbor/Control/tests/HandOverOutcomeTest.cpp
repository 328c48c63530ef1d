// The outcome of a handed-over command line between two processes: the waiting start hears only
// the installer it handed its line to, the installer answers only the start that handed it, and
// the socket goes with the waiting start.
#include "kitharbor/Control/HandOverOutcome.h"
#include "platform/mailslot/Mailslot.h"
#include "platform/process/Process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class HandOverOutcomeTest : public ::testing::Test {
protected:
    void SetUp() override { platform::mailslot::setRuntimeFolder(fs::current_path() / "runtime"); }
    // Another process of this user that lives until it is ended.
    pid_t startOther(const char* seconds = "30") {
        const auto pid = platform::process::spawn("/bin/sleep", {seconds}, {});
        EXPECT_TRUE(pid.has_value());
        return pid.value_or(-1);
    }
    static void end(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST_F(HandOverOutcomeTest, TheOutcomeOfTheInstallerReachesTheWaitingStart) {
    const std::string path = HandOverOutcomePath(::getpid());
    {
        HandOverOutcomeBox box;
        ASSERT_TRUE(box.Open());
        EXPECT_TRUE(fs::exists(path));
        // This process stands for the installer here: it answers, then the start takes it.
        ASSERT_TRUE(SendHandOverOutcome(::getpid(), HandOverOutcome{1, "The package cannot be read.\n"}));
        const auto outcome = box.Wait(::getpid(), kHandOverOutcomeWait);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(1, outcome->exitCode);
        EXPECT_EQ("The package cannot be read.\n", outcome->text);
    }
    EXPECT_FALSE(fs::exists(path)) << "the socket goes with the waiting start";
    // Nobody waits any more: the installer is told that it cannot reach the start.
    EXPECT_FALSE(SendHandOverOutcome(::getpid(), HandOverOutcome{0, ""}));
}

// An outcome from any other process is closed unheard; an installer that ends without
// answering ends the wait with nothing.
TEST_F(HandOverOutcomeTest, OnlyTheInstallerItWasHandedToIsHeard) {
    HandOverOutcomeBox box;
    ASSERT_TRUE(box.Open());
    const pid_t installer = startOther("0.3");
    ASSERT_GT(installer, 0);
    ASSERT_TRUE(SendHandOverOutcome(::getpid(), HandOverOutcome{0, "not from the installer\n"}));
    EXPECT_FALSE(box.Wait(installer, kHandOverOutcomeWait).has_value());
    ::waitpid(installer, nullptr, 0);
}

// A wait has a bound: an installer that lives on and never answers ends it at the limit, and a
// start that knows of no installer process to hear (an earlier build answered 1) waits not at all.
TEST_F(HandOverOutcomeTest, AWaitEndsAtItsLimitOrAtOnceWithoutAnInstaller) {
    HandOverOutcomeBox box;
    ASSERT_TRUE(box.Open());
    const pid_t installer = startOther("30");
    ASSERT_GT(installer, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(box.Wait(installer, std::chrono::milliseconds(300)).has_value());
    EXPECT_FALSE(box.Wait(0, kHandOverOutcomeWait).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    end(installer);
}

// The installer answers only a socket that the start it took the line from made: one that
// another process of the user put under that start's name is not told anything.
TEST_F(HandOverOutcomeTest, ASocketUnderTheStartsNameMadeByAnotherProcessIsNotAnswered) {
    const pid_t start = startOther();
    ASSERT_GT(start, 0);
    const std::string path = HandOverOutcomePath(start);
    const platform::mailslot::SocketAddress address(path);
    const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(squatter, 0);
    ASSERT_EQ(0, ::bind(squatter, address.get(), address.length()));
    ASSERT_EQ(0, ::listen(squatter, 4));
    EXPECT_FALSE(SendHandOverOutcome(start, HandOverOutcome{0, "secret\n"}));
    ::close(squatter);
    ::unlink(path.c_str());
    end(start);
}

}  // namespace
