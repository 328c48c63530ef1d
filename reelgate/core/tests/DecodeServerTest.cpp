// The decode-server client with real server processes: names, start, replies of the fixed size
// and larger, a killed server, a hanging server that times out, a hostile server whose reply
// announces more than its section holds, and a server whose client is gone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process/Process.h"
#include "platform/sharedmem/SharedMemory.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/LittleEndian.h"

using namespace reelgate;
using namespace std::chrono_literals;

namespace {

// Each test picks its program and time-out, and leaves the defaults behind.
struct ServerSettingsScope {
    ServerSettingsScope(const char* program, std::chrono::milliseconds timeout = 30000ms) {
        ServerSettings s;
        s.program = program;
        s.replyTimeout = timeout;
        SetServerSettings(s);
    }
    ~ServerSettingsScope() { SetServerSettings(ServerSettings{}); }
};

bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

ServerCommand FrameText() {
    ServerCommand c;
    c.SetCode(kServerGetFrameText);
    return c;
}

}  // namespace

TEST(DecodeServerNames, ServerSevenOfClientProcess1000) {
    EXPECT_EQ(MakeObjectName("Rglt_CEvent_", 1000, 7), "Rglt_CEvent_1000_7");
    EXPECT_EQ(MakeObjectName("Rglt_SEvent_", 1000, 7), "Rglt_SEvent_1000_7");
    EXPECT_EQ(MakeObjectName("Rglt_CmdMap_", 1000, 7), "Rglt_CmdMap_1000_7");
    EXPECT_EQ(MakeObjectName("Rglt_DMap_", 1000, 7), "Rglt_DMap_1000_7");
    EXPECT_EQ(MakeServerArgument(7, 1000), "7_1000");
    EXPECT_EQ(MakeObjectName("Rglt_DMap_", 4000000000u, -3), "Rglt_DMap_4000000000_-3");
    EXPECT_EQ(MakeDataMapName(3), "Rglt_DMap_" + std::to_string(getpid()) + "_3");
}

TEST(DecodeServerClient, RepliesOfTheFixedSizeAndOneByteMore) {
    ServerSettingsScope scope(REELGATE_HOSTILE_SERVER);
    ASSERT_TRUE(LaunchServer(1, nullptr));
    // Once the server holds them, the client's objects have no names left to leak.
    platform::sharedmem::SharedSection gone;
    EXPECT_FALSE(platform::sharedmem::SharedSection::open(MakeCommandMapName(1), false, 0, gone));
    platform::sharedmem::NamedEvent goneEvent;
    EXPECT_FALSE(platform::sharedmem::NamedEvent::open(MakeClientEventName(1), goneEvent));
    // The hello reply announces 37382 bytes: one view of the fixed part.
    ServerCommand hello;
    hello.SetCode(kServerHello);
    ServerReply reply;
    ASSERT_TRUE(SendCommandToServer(1, hello, &reply));
    EXPECT_EQ(reply.size, 37382u);
    EXPECT_EQ(reply.Status(), 0);
    CloseServerReply(1);
    // 37383 bytes are mapped again at exactly that size.
    ASSERT_TRUE(SendCommandToServer(1, FrameText(), &reply));
    EXPECT_EQ(reply.size, 37383u);
    EXPECT_EQ(reply.data[37382], 0x5A);
    CloseServerReply(1);
    const pid_t pid = ServerProcessId(1);
    EXPECT_TRUE(ShutdownServer(1));
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_FALSE(ShutdownServer(1));  // no longer registered
}

// Replies larger than the fixed part, from a section that grows between them and then stays:
// each reply shows the bytes the server wrote for it, at the size it announced.
TEST(DecodeServerClient, RepliesOfASectionThatGrows) {
    ServerSettingsScope scope(REELGATE_PATTERN_SERVER);
    ASSERT_TRUE(LaunchServer(9, nullptr));
    const int32_t sizes[][2] = {{8, 4}, {64, 64}, {16, 8}, {64, 64}};
    for (const auto& [w, h] : sizes) {
        ServerCommand decode;
        decode.SetCode(kServerDecodeFrame);
        decode.SetI32(cmd::kWidth, w);
        decode.SetI32(cmd::kHeight, h);
        decode.SetI32(cmd::kRender + render::kPixelType, kKitPixel8);
        ServerReply reply;
        ASSERT_TRUE(SendCommandToServer(9, decode, &reply)) << w;
        ASSERT_EQ(reply.size, le::U64(reply.data + reply::kTotalSize));
        const int32_t rowBytes = le::I32(reply.data + reply::kRowBytes);
        const uint8_t* start = reply.data + reply::kPayloadBase + le::I32(reply.data + reply::kPayloadOffset);
        ASSERT_LE(start + int64_t(rowBytes) * h, reply.data + reply.size);
        int wrong = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = start + int64_t(y) * rowBytes + x * 4;
                wrong += p[0] != uint8_t(x) || p[1] != uint8_t(y) || p[2] != uint8_t(x ^ y) || p[3] != 0xFF;
            }
        EXPECT_EQ(wrong, 0) << w << " x " << h;
        CloseServerReply(9);
    }
    EXPECT_TRUE(ShutdownServer(9));
}

TEST(DecodeServerClient, HostileReplySizeIsRefusedAndTheServerEnded) {
    ServerSettingsScope scope(REELGATE_HOSTILE_SERVER);
    ASSERT_TRUE(LaunchServer(2, nullptr));
    const pid_t pid = ServerProcessId(2);
    ServerCommand decode;
    decode.SetCode(kServerDecodeFrame);
    ServerReply reply;
    EXPECT_FALSE(SendCommandToServer(2, decode, &reply));  // announces 1 GiB in a 37382-byte section
    EXPECT_EQ(reply.data, nullptr);
    EXPECT_EQ(ServerProcessId(2), 0);  // unregistered
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_FALSE(SendCommandToServer(2, FrameText(), &reply));
}

TEST(DecodeServerClient, AReplySectionOthersCanReachIsRefused) {
    ServerSettingsScope scope(REELGATE_HOSTILE_SERVER);
    ASSERT_TRUE(LaunchServer(6, nullptr));
    const pid_t pid = ServerProcessId(6);
    ServerCommand options;
    options.SetCode(kServerGetDialogOptions);
    ServerReply reply;
    EXPECT_FALSE(SendCommandToServer(6, options, &reply));
    EXPECT_EQ(ServerProcessId(6), 0);
    EXPECT_TRUE(ProcessGone(pid));
}

TEST(DecodeServerClient, KilledServerFailsEveryCommandAtOnce) {
    ServerSettingsScope scope(REELGATE_SERVER);
    ASSERT_TRUE(LaunchServer(3, nullptr));
    const pid_t pid = ServerProcessId(3);
    ASSERT_GT(pid, 0);
    ServerReply reply;
    ServerCommand hello;
    hello.SetCode(kServerHello);
    ASSERT_TRUE(SendCommandToServer(3, hello, &reply));
    CloseServerReply(3);
    kill(pid, SIGKILL);
    EXPECT_FALSE(SendCommandToServer(3, FrameText(), &reply));
    EXPECT_FALSE(SendCommandToServer(3, FrameText(), &reply));
    EXPECT_FALSE(ServerIsAlive(3));
    EXPECT_TRUE(ShutdownServer(3));  // still registered until ended by its owner
    EXPECT_TRUE(ProcessGone(pid));
    // Nothing of it is left: the names can be made again.
    platform::sharedmem::SharedSection s;
    EXPECT_TRUE(platform::sharedmem::SharedSection::create(MakeCommandMapName(3), 16, s));
    EXPECT_TRUE(platform::sharedmem::SharedSection::create(MakeDataMapName(3), 16, s));
}

TEST(DecodeServerClient, HangingServerTimesOutAndIsEnded) {
    // The server answers its hello (on a loaded machine its start may take longer than the short
    // time-out below) and then hangs.
    ServerSettingsScope scope(REELGATE_HANGING_SERVER);
    ASSERT_TRUE(LaunchServer(4, nullptr));
    ServerSettingsScope shortTimeout(REELGATE_HANGING_SERVER, 300ms);
    const pid_t pid = ServerProcessId(4);
    ServerReply reply;
    EXPECT_FALSE(SendCommandToServer(4, FrameText(), &reply));
    EXPECT_EQ(ServerProcessId(4), 0);
    EXPECT_TRUE(ProcessGone(pid));
}

TEST(DecodeServerClient, FailedStartAndAServerThatEndsBeforeHello) {
    {
        ServerSettingsScope scope("/nonexistent/reelgateServer");
        EXPECT_FALSE(LaunchServer(5, nullptr));
        EXPECT_EQ(ServerProcessId(5), 0);
    }
    {
        ServerSettingsScope scope("/bin/true");  // ends without answering
        EXPECT_FALSE(LaunchServer(5, nullptr));
    }
    // The failed starts left no names behind.
    ServerSettingsScope scope(REELGATE_SERVER);
    EXPECT_TRUE(LaunchServer(5, nullptr));
    EXPECT_TRUE(ShutdownServer(5));
}

TEST(DecodeServerProcess, EndsWhenItsClientIsGone) {
    // A client process of our own (a child waiting on a pipe) whose objects we create.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        close(fds[1]);
        char c;
        (void)!read(fds[0], &c, 1);
        _exit(0);
    }
    close(fds[0]);
    using platform::sharedmem::NamedEvent;
    using platform::sharedmem::SharedSection;
    NamedEvent ce, se;
    SharedSection cmdMap;
    ASSERT_TRUE(NamedEvent::create(MakeObjectName("Rglt_CEvent_", client, 1), ce));
    ASSERT_TRUE(NamedEvent::create(MakeObjectName("Rglt_SEvent_", client, 1), se));
    ASSERT_TRUE(SharedSection::create(MakeObjectName("Rglt_CmdMap_", client, 1), cmd::kSize, cmdMap));
    const auto server = platform::process::spawn(REELGATE_SERVER, {MakeServerArgument(1, uint32_t(client))});
    ASSERT_TRUE(server);
    // It answers the hello command for that client...
    le::PutI32(cmdMap.data(), kServerHello);
    ce.set();
    ASSERT_TRUE(se.wait(60s));
    // ...and ends once the client has ended.
    close(fds[1]);
    waitpid(client, nullptr, 0);
    EXPECT_EQ(platform::process::waitForExit(*server), 0);
}

TEST(DecodeServerReply, TextAndAudioAreCheckedAgainstTheSectionAndTheRequest) {
    std::vector<uint8_t> section(reply::kFixedSize + 64, 0);
    ServerReply r{section.data(), section.size()};
    // Text: a full field without a terminator gives 255 bytes; a failed reply none.
    std::memset(&section[reply::kText], 'a', reply::kTextSize);
    EXPECT_EQ(ReplyFrameText(r), std::string(255, 'a'));
    section[reply::kText + 3] = 0;
    EXPECT_EQ(ReplyFrameText(r), "aaa");
    le::PutI32(&section[reply::kStatus], 1);
    EXPECT_EQ(ReplyFrameText(r), "");
    le::PutI32(&section[reply::kStatus], 0);

    struct Case {
        const char* what;
        int32_t offset, count, requested;
        bool ok;
    };
    const int32_t fits = int32_t(reply::kFixedSize - reply::kPayloadBase);  // payload right after the fixed part
    const Case cases[] = {
        {"16 samples behind the fixed part", fits, 16, 16, true},
        {"fewer than asked", fits, 4, 16, true},
        {"more than asked", fits, 16, 8, false},
        {"beyond the section", fits, 17, 100, false},
        {"negative count", fits, -1, 16, false},
        {"before the payload base", -4, 1, 16, false},
    };
    for (const Case& c : cases) {
        le::PutI32(&section[reply::kPayloadOffset], c.offset);
        le::PutI32(&section[reply::kSampleCount], c.count);
        const uint8_t* samples = nullptr;
        int32_t count = -7;
        EXPECT_EQ(ReplyAudioSamples(r, c.requested, &samples, &count), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(count, c.count) << c.what;
            EXPECT_EQ(samples, section.data() + reply::kPayloadBase + c.offset) << c.what;
        }
    }
}
