// The installer's hand-over while another user makes the user's folder of sections first and
// removes it later: the real program on its sample host, the test run again in a program of its
// own in a mount namespace whose /dev/shm and /tmp are new and empty, so that the folder planted
// for the other user is no folder of the machine's.
#include "kitharbor/tests/HarborcliFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef HARBORCLI_PROGRAM
namespace {

using namespace program_test;

constexpr uid_t kNobody = 65534;

// Set in the program the test is run again in.
constexpr const char* kAgain = "KITHARBOR_TEST_PRIVATE_SHM";

class HandOverAfterASquatTest : public HarborcliTest {
protected:
    // Runs this test again in a program of its own, in a mount namespace of its own with a new
    // /dev/shm and a new /tmp (the /tmp of the machine's where this program lies below it); ended
    // after five minutes. Whether it ran this one test and passed; its output in `output`.
    bool passedAgain(std::string& output) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string script =
            "set -e\ncd /\nmount -t tmpfs -o mode=1777,size=64m tmpfs /dev/shm\n"
            "case \"$1\" in /tmp/*) ;; *) mount -t tmpfs -o mode=1777,size=256m tmpfs /tmp ;; esac\n"
            "export TMPDIR=/tmp\nexec \"$@\"\n";
        std::vector<std::string> env{std::string(kAgain) + "=1"};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
        const int code = spawn({"/usr/bin/timeout", "-s", "KILL", "300", "/usr/bin/unshare", "-m", "--propagation", "private",
                                "/bin/sh", "-c", script, "sh", self,
                                std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                               env, base_, true, output);
        return code == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos;
    }
};

// The installer runs, busy with its own installation (held after its first write; it takes
// lines all the same, to carry them out after its own). Another user makes the user's folder of
// sections; a second start hands its line over (its section goes to a fallback folder, where the
// installer finds it); the other user removes his folder; a third start hands its line over: the
// installer finds its section too, while it is still held (a line it could not find would be
// refused again and again, and the start would end with 10 well within the time it is held).
// Once the installer goes on, it carries both lines out: every start ends with 0, every package
// lands, and no start went back to the folder the other user had made.
TEST_F(HandOverAfterASquatTest, EveryLaterStartHandsItsLineOver) {
    if (std::getenv(kAgain) == nullptr) {
        std::string output;
        EXPECT_TRUE(passedAgain(output)) << output;
        return;
    }
    const fs::path wanted = "/dev/shm/talvo-sections-" + std::to_string(::getuid());
    zipFolder(source_, c_ / "pkg" / "e.ktz");
    zipFolder(extensionSource("F"), c_ / "pkg" / "f.ktz");
    zipFolder(extensionSource("G"), c_ / "pkg" / "g.ktz");
    const auto install = [](const char* package) {
        return std::vector<std::string>{"-suppress", "-install", std::string("package=C:\\pkg\\") + package,
                                        "product=Tool Host"};
    };
    const auto fallbacks = [&] {
        int found = 0;
        for (const auto& entry : fs::directory_iterator("/dev/shm"))
            found += entry.path().string().rfind(wanted.string() + "-", 0) == 0;
        return found;
    };
    const fs::path pause = base_ / "paused";
    extraEnv_.push_back("KITHARBOR_TEST_PAUSE_AT=write:1");
    extraEnv_.push_back("KITHARBOR_TEST_PAUSE_FILE=" + pause.string());
    std::string firstErr, secondErr, thirdErr;
    int first = -1, second = -1, third = -1;
    std::atomic<bool> thirdEnded{false};
    std::thread firstStart([&] { first = harborcli(install("e.ktz"), firstErr); });
    for (int wait = 0; wait < 3000 && !fs::exists(pause); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    extraEnv_.resize(extraEnv_.size() - 2);
    if (!fs::exists(pause)) {
        firstStart.join();
        FAIL() << "the installer did not pause: " << firstErr;
    }

    EXPECT_EQ(::mkdir(wanted.c_str(), 0700), 0);
    EXPECT_EQ(::chown(wanted.c_str(), kNobody, kNobody), 0);
    std::thread secondStart([&] { second = harborcli(install("f.ktz"), secondErr); });
    // The other user watches until the fallback is there, then removes his folder.
    for (int wait = 0; wait < 3000 && fallbacks() == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fallbacks(), 1);
    EXPECT_TRUE(fs::is_empty(wanted)) << "a section was made in the other user's folder";
    EXPECT_EQ(::rmdir(wanted.c_str()), 0);
    std::thread thirdStart([&] {
        third = harborcli(install("g.ktz"), thirdErr);
        thirdEnded = true;
    });
    // Held for 20 seconds more (a start whose line is refused gives up after 200 tries 50 ms
    // apart), unless the third start ends before.
    for (int wait = 0; wait < 2000 && !thirdEnded; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(thirdEnded) << "the third start ended while the installer was held: " << thirdErr;
    // The installer goes on; it stops at each handed-over line's first write too, and goes on
    // at once.
    std::atomic<bool> firstEnded{false};
    std::thread release([&] {
        while (!firstEnded) {
            fs::remove(pause);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    firstStart.join();
    firstEnded = true;
    release.join();
    secondStart.join();
    thirdStart.join();

    EXPECT_EQ(first, 0) << firstErr;
    EXPECT_EQ(second, 0) << secondErr;
    EXPECT_EQ(third, 0) << thirdErr;
    EXPECT_EQ(secondErr, "\b");
    EXPECT_EQ(thirdErr, "\b");
    EXPECT_EQ(readText(tool_ / "Ext" / "e.txt"), "text");
    EXPECT_EQ(readText(tool_ / "Ext" / "f.txt"), "text of F");
    EXPECT_EQ(readText(tool_ / "Ext" / "g.txt"), "text of G");
    EXPECT_EQ(machine("SELECT ExtName FROM Tb_ExtBasicInfo ORDER BY ExtName"), "E\nF\nG\n");
    EXPECT_FALSE(fs::exists(wanted)) << "a start went back to the folder the other user had made";
}

}  // namespace
#endif
