// The real plug-in loaded by the media host stand-in: its selector table, start-up and
// shutdown, the answers that need no file, and hosts that end without shutdown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "outside/mediahost/MediaHost.h"
#include "platform/process/Process.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/tests/ServerProcesses.h"
#include "reelgate/core/tests/TestClip.h"

using namespace reelgate;

namespace {

struct Loaded : ::testing::Test {
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.LoadPlugin(REELGATE_PLUGIN, &error)) << error;
    }
    mediahost::MediaHost host;
};

}  // namespace

TEST_F(Loaded, SelectorTableGapsAndFixedAnswers) {
    for (int32_t s : {2, 3, 7, 10, 44, 48, 57, 58, 100, -1}) EXPECT_EQ(host.Call(s), 3) << s;
    EXPECT_EQ(host.Call(36), 101);
    EXPECT_EQ(host.Call(40), 14);
    EXPECT_EQ(host.Call(41), 15);
    EXPECT_EQ(host.Call(43), 20);
}

TEST_F(Loaded, FormatAndPixelFormatIndices) {
    std::array<uint8_t, 800> f;
    f.fill(0xCC);
    EXPECT_EQ(host.Call(14, reinterpret_cast<void*>(intptr_t(1)), f.data()), 301);
    EXPECT_EQ(le::U32(&f[4]), 0xE000u);
    EXPECT_EQ(le::I32(&f[8]), 0);
    EXPECT_EQ(le::I32(&f[760]), 0);
    EXPECT_EQ(f[0], 0xCC);  // the rest untouched
    EXPECT_EQ(f[12], 0xCC);
    EXPECT_EQ(host.Call(14, nullptr, f.data()), 0);
    EXPECT_EQ(le::U32(&f[0]), 0x56334420u);
    EXPECT_EQ(le::U32(&f[4]), 0xE008u);
    EXPECT_EQ(std::memcmp(&f[12], "VED V3D Raw File", 17), 0);
    EXPECT_EQ(std::memcmp(&f[268], "VED V3D Raw File", 17), 0);
    EXPECT_EQ(std::memcmp(&f[300], "v3d", 4), 0);

    std::array<uint8_t, 16> p;
    p.fill(0xCC);
    EXPECT_EQ(host.Call(27, nullptr, p.data()), 0);
    EXPECT_EQ(le::U32(&p[4]), 0x78724742u);
    EXPECT_EQ(host.Call(27, reinterpret_cast<void*>(intptr_t(1)), p.data()), 0);
    EXPECT_EQ(le::U32(&p[4]), 0x78726762u);
    p.fill(0xCC);
    EXPECT_EQ(host.Call(27, reinterpret_cast<void*>(intptr_t(2)), p.data()), 301);
    EXPECT_EQ(p, (std::array<uint8_t, 16>{0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,
                                          0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));
}

TEST_F(Loaded, StartupWritesTheInformationRecordAndKeepsOneQueueReference) {
    std::array<uint8_t, 96> info;
    info.fill(0xAB);
    EXPECT_EQ(host.Call(0, info.data()), 400);
    const int32_t want[][2] = {{8, 1},  {12, 1}, {16, 0}, {20, 0}, {24, 0},  {28, 0}, {32, 0},
                               {36, 1}, {40, 1}, {44, 0}, {48, 0}, {52, 10}, {56, 0}, {60, 0},
                               {64, 0}, {68, 0}, {72, 0}, {80, 1}, {88, 1}};
    for (auto& w : want) EXPECT_EQ(le::I32(&info[w[0]]), w[1]) << w[0];
    EXPECT_EQ(le::U32(&info[0]), 0xABABABABu);  // untouched
    EXPECT_EQ(le::U32(&info[76]), 0xABABABABu);
    EXPECT_EQ(le::U32(&info[84]), 0xABABABABu);
    // The queue registered its worker with the host.
    EXPECT_EQ(host.ThreadedWorkRegistrations(), 1);
    EXPECT_EQ(host.Call(0, info.data()), 400);  // a second start-up
    EXPECT_EQ(host.ThreadedWorkRegistrations(), 1);
    // One shutdown: the one kept reference goes, so the queue goes; the suites stay in use.
    EXPECT_EQ(host.Call(1), 0);
    EXPECT_EQ(host.ThreadedWorkRegistrations(), 0);
    EXPECT_EQ(host.ReleasesOf("Vistrel Threaded Work Suite"), 0);
    EXPECT_EQ(host.Call(1), 0);
    EXPECT_EQ(host.ReleasesOf("Vistrel Threaded Work Suite"), 1);
    EXPECT_EQ(host.AcquisitionsOf("Vistrel Threaded Work Suite"), 1);
}

TEST(PluginLayout, TheServerLiesTwoFoldersAboveThePlugin) {
    const std::filesystem::path beside =
        std::filesystem::path(REELGATE_PLUGIN).parent_path() / ".." / ".." / "reelgateServer";
    ASSERT_TRUE(std::filesystem::exists(beside));
    EXPECT_TRUE(std::filesystem::equivalent(beside, REELGATE_SERVER));
}

using reelgate_test::ServersOf;

// A host that ends without selector 1 (its host object gone first, or exit() while it lives, or
// the plug-in let go first), with no clip opened and after frames of a clip were read through
// selectors 47 and 46: the plug-in never calls into the ended host or frees anything twice, so
// the host ends with its own exit code, and no decode server outlives it.
TEST(EndWithoutShutdown, TheHostEndsCleanlyAndNoServerOutlivesIt) {
    const std::string clip = (suite::test::testFolder() / "A001_C001_0101ZZ_001.V3D").string();
    reelgate_test::WriteClip(clip);
    for (const char* how : {"return", "exit", "unload"})
        for (const std::string& path : {std::string("-"), clip}) {
            SCOPED_TRACE(std::string(how) + (path == "-" ? " without a clip" : " after reading a clip"));
            const std::filesystem::path errors = suite::test::testFolder() / "stderr.txt";
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            platform::process::SpawnOptions options;
            options.standardError = fd;
            const std::optional<pid_t> child =
                platform::process::spawn(REELGATE_EXITING_HOST, {REELGATE_PLUGIN, how, path}, options);
            ::close(fd);
            ASSERT_TRUE(child.has_value());
            EXPECT_EQ(platform::process::waitForExit(*child), 0);
            std::ifstream in(errors);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "");
            // Servers end when their client is gone; give them a generous while.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!ServersOf(*child).empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(ServersOf(*child).empty());
        }
}
