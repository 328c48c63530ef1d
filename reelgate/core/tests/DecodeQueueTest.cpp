// The decode queue and its server pool against the media host stand-in and real reelgateServer
// processes: request keys in the queue, the pool's limit, ids, a failed start, a dead server
// replaced, and frames of a clip decoded by servers into the host's frame cache, equal to the
// camera kit's own decode of the same frames.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "outside/mediahost/MediaHost.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/core/VEDDecodeQueue.h"
#include "reelgate/core/tests/TestClip.h"
#include "reelgate/v3dsdk/clip/Clip.h"
#include "reelgate/v3dsdk/container/SpannedClipWriter.h"
#include "reelgate/v3dsdk/decode/tests/OpenJpeg.h"
#include "reelgate/v3dsdk/io/ByteBuffer.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace reelgate;
using namespace std::chrono_literals;

namespace {

// Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH counts as gone: a
// refusal for lack of rights means it still exists. An ended child that nobody has waited for
// still exists too, so true also means it was reaped.
bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// The fixture pins process-wide state for each test. With the CPU count at 2 the tests can expect
// a limit of two servers whatever machine they run on.
struct Pool : ::testing::Test {
    void SetUp() override {
        qelvcore::utility::SetCPUCount(2);
        ServerSettings s;
        s.program = REELGATE_SERVER;
        SetServerSettings(s);
        RegisterBasicSuite(host.BasicSuite());
    }
    // Runs while the host member is still alive, so the suites are given back before the host they
    // came from is destroyed. Settings and CPU count outlive the fixture object, so they are put
    // back here for the next test.
    void TearDown() override {
        ReleaseSuites();
        SetServerSettings(ServerSettings{});
        qelvcore::utility::SetCPUCount(0);
    }
    mediahost::MediaHost host;
};

// Fills in the file id, frame, size and pixel format only. Settings, path and mode word keep their
// defaults, so a test changes just the part it is about.
FrameRequest Request(int64_t fileId, int32_t frame) {
    FrameRequest r;
    r.fileId = fileId, r.frameNumber = frame, r.width = 40, r.height = 26;
    r.pixelFormat = kHostPixelFormatBGRX8u;
    return r;
}

}  // namespace

TEST_F(Pool, RequestsAreQueuedOnceByKeyAndCancelled) {
    // With threaded work held back no worker takes a request, so the counts below depend only on
    // adding and cancelling.
    host.PauseThreadedWork(true);
    VEDDecodeQueue* q = GetDecodeQueue();
    FrameRequest a = Request(9, 1);
    // These copies probe the key. The track number in the settings header makes a separate
    // request, while settings byte 50, the path and the mode word do not: otherSettings differs
    // from a in all three and still counts as the same one.
    FrameRequest otherTrack = a, otherSettings = a, otherFile = Request(10, 1);
    le::PutI32(&otherTrack.settings.bytes[SourceSettings::kHdrTrack], 2);
    otherSettings.settings.bytes[50] = 1;
    otherSettings.path = u"/elsewhere";
    otherSettings.modeWord = 1;
    q->AddRequest(a);
    q->AddRequest(a);
    q->AddRequest(otherSettings);
    EXPECT_EQ(q->QueuedRequestCount(), 1u);
    q->AddRequest(otherTrack);
    q->AddRequest(otherFile);
    EXPECT_EQ(q->QueuedRequestCount(), 3u);
    // True although adding otherSettings did not lengthen the queue: it shares its key with a,
    // which is waiting.
    EXPECT_TRUE(q->RequestPending(otherSettings));
    // Takes out only the request for track 2, so the count goes from 3 to 2 and a, with the same
    // file and frame, stays.
    q->CancelRequest(otherTrack);
    EXPECT_EQ(q->QueuedRequestCount(), 2u);
    q->CancelAllMatching(9);  // nothing of file 9 in progress: returns at once
    EXPECT_EQ(q->QueuedRequestCount(), 1u);
    EXPECT_TRUE(q->RequestPending(otherFile));
    // Interface queries.
    void* out = reinterpret_cast<void*>(1);
    // The pointer was set to a non-null value first, so the null check after the refused query
    // proves that the query itself clears it.
    const uint8_t other[16] = {1};
    EXPECT_EQ(q->QueryInterface(other, &out), VEDDecodeQueue::kNoInterface);
    EXPECT_EQ(out, nullptr);
    // A query that succeeds adds a reference. Together with the one from GetDecodeQueue and the
    // one from Self there are three, and the three Release calls below balance them.
    EXPECT_EQ(q->QueryInterface(VEDDecodeQueue::kUnknownInterfaceId, &out), 0u);
    EXPECT_EQ(out, q);
    VEDDecodeQueue* self = nullptr;
    q->Self(&self);
    EXPECT_EQ(self, q);
    self->Release();
    q->Release();
    EXPECT_EQ(host.ThreadedWorkRegistrations(), 1);  // the reference Self added is gone, not the queue
    // The request for file 10 is still queued and work is still paused, so this release has to
    // drop a waiting request and end the registration without any worker running.
    q->Release();  // the queue goes with its queued runs
    EXPECT_EQ(host.ThreadedWorkRegistrations(), 0);
    host.PauseThreadedWork(false);
}

TEST_F(Pool, LimitIdsAndAThirdBorrowerWaitingForAReturn) {
    VEDDecodeQueue* q = GetDecodeQueue();
    EXPECT_EQ(q->Limit(), 2u);
    IdleServer* s1 = q->RetrieveOrCreateIdleServer(1, u"/a");
    IdleServer* s2 = q->RetrieveOrCreateIdleServer(2, u"/b");
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1->serverId, 1);
    EXPECT_EQ(s2->serverId, 2);
    std::atomic<IdleServer*> s3{nullptr};
    // Both servers are lent and the limit is 2, so this call can only be met by a return. It does
    // not matter whether the thread asks before or after s1 comes back: s2 is still out, so s1 is
    // the answer in either order.
    std::thread third([&] { s3 = q->RetrieveOrCreateIdleServer(3, u"/c"); });
    q->ReturnIdleServer(s1);
    third.join();
    EXPECT_EQ(s3.load(), s1);  // the one given back, no third launch
    EXPECT_EQ(q->LaunchedServerCount(), 2);
    // A borrower for the file a server remembers gets that server.
    q->ReturnIdleServer(s3);
    // s1 now remembers file 3 and was returned first, s2 last. Getting s1 for file 3 therefore
    // comes from the file match and not from taking the latest return.
    q->ReturnIdleServer(s2);
    IdleServer* again = q->RetrieveOrCreateIdleServer(3, u"/c");
    EXPECT_EQ(again, s1);
    q->ReturnIdleServer(again);
    // The process ids are read before the release, while server ids 1 and 2 still belong to
    // running servers.
    const pid_t p1 = ServerProcessId(1), p2 = ServerProcessId(2);
    q->Release();
    // The last release ends every server; a new queue counts ids from 1 again.
    EXPECT_TRUE(ProcessGone(p1));
    EXPECT_TRUE(ProcessGone(p2));
    VEDDecodeQueue* fresh = GetDecodeQueue();
    {
        // The lease borrows from the shared queue without being handed it, and gives the server
        // back at the end of its scope. That is why the idle count is 1 right after the block.
        ServerLease lease(0, u"");
        EXPECT_EQ(lease.ServerId(), 1);
    }
    EXPECT_EQ(fresh->IdleServerCount(), 1u);
    fresh->Release();
}

TEST_F(Pool, LimitIsOneInAHeadlessHostOfApplicationType1) {
    struct Case {
        int32_t type;
        bool headless;
        uint32_t limit;
    };
    // Both conditions are needed for the limit of 1. Type 1 with a user interface, or a headless
    // host of type 2, keeps the limit of 2 that goes with the fixture's CPU count.
    const Case cases[] = {{1, true, 1}, {1, false, 2}, {2, true, 2}};
    for (const Case& c : cases) {
        Zud::SetApplication(c.type, c.headless);
        // Each case gets its own queue, made after the application is set and released before the
        // next, so no limit carries over from the case before.
        VEDDecodeQueue* q = GetDecodeQueue();
        EXPECT_EQ(q->Limit(), c.limit) << c.type << " " << c.headless;
        q->Release();
    }
    // The application is process-wide and TearDown does not reset it, so it is put back here.
    Zud::SetApplication(0, false);
}

TEST_F(Pool, FailedLaunchLetsTheNextBorrowerLaunch) {
    VEDDecodeQueue* q = GetDecodeQueue();
    ServerSettings bad;
    bad.program = "/nonexistent/reelgateServer";
    SetServerSettings(bad);
    EXPECT_EQ(q->RetrieveOrCreateIdleServer(1, u"/a"), nullptr);
    // A launch that failed does not count as a launched server, so it takes up none of the two
    // places.
    EXPECT_EQ(q->LaunchedServerCount(), 0);
    {
        // A second failed attempt, this time through the lease. It uses up an id as well: 1 went
        // to the direct call and 2 goes here, which is why the good launch below gets 3.
        ServerLease none(1, u"/a");
        EXPECT_FALSE(none.HasServer());
    }
    ServerSettings good;
    good.program = REELGATE_SERVER;
    // The queue stays the same while the settings change, so the program to start must be looked
    // up at each launch and not kept from the queue's creation.
    SetServerSettings(good);
    IdleServer* s = q->RetrieveOrCreateIdleServer(1, u"/a");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->serverId, 3);  // ids are not reused
    q->ReturnIdleServer(s);
    q->Release();
}

TEST_F(Pool, DeadServerIsReplacedAtTheNextBorrow) {
    VEDDecodeQueue* q = GetDecodeQueue();
    IdleServer* s = q->RetrieveOrCreateIdleServer(1, u"/a");
    ASSERT_NE(s, nullptr);
    const pid_t pid = ServerProcessId(s->serverId);
    // The process is killed without telling the queue, which still has the server lent out. The
    // failed command below is how a borrower would notice.
    kill(pid, SIGKILL);
    ServerCommand hello;
    hello.SetCode(kServerHello);
    ServerReply reply;
    EXPECT_FALSE(SendCommandToServer(s->serverId, hello, &reply));
    // The borrower returns a dead server like any other and reports nothing. Finding out that it
    // is dead is left to the pool.
    q->ReturnIdleServer(s);
    IdleServer* next = q->RetrieveOrCreateIdleServer(1, u"/a");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->serverId, 2);
    EXPECT_TRUE(ServerIsAlive(2));
    EXPECT_FALSE(ServerIsAlive(1));
    // The dead server has left the count, so replacing it does not use up the second place: one
    // launched, with id 2.
    EXPECT_EQ(q->LaunchedServerCount(), 1);
    EXPECT_TRUE(SendCommandToServer(next->serverId, hello, &reply));
    q->ReturnIdleServer(next);
    q->Release();
}

TEST_F(Pool, FramesReachTheHostCacheEqualToTheKitsDecode) {
    const std::string path = (suite::test::testFolder() / "E2E_001.V3D").string();
    reelgate_test::WriteClip(path);
    V3DSDK::Clip kit(path.c_str());
    ASSERT_EQ(kit.Status(), V3DSDK::Clip::kLoaded);

    ClipRecord clip;
    clip.SetFileId(77);
    clip.SetPath(path);
    // The clip is 80 by 52 and the host asks for 40 by 26, exactly half each way, which is why the
    // request is expected to choose kDecodeHalfGood.
    clip.PutI32(ClipRecord::kWidth, 80);
    clip.PutI32(ClipRecord::kHeight, 52);
    clip.PutI32(ClipRecord::kAspectNumerator, 1);
    clip.PutI32(ClipRecord::kAspectDenominator, 1);
    // One frame lasts 1000 units of time, so a request time of 1000 means frame 1.
    clip.SetFrameDuration(1000);
    SourceSettings prefs;
    V3DSDK::ImageProcessingSettings defaults;
    // Set by hand so that the pictures depend on the settings sent with the request, not just on
    // the file.
    defaults.saturation = 1.5f;
    SourceSettingsFromKit(prefs.Image(), defaults);
    prefs.SetVersion(17);
    const HostFrameFormat formats[1] = {{40, 26, kHostPixelFormatBGRX8u}};
    HostSourceVideoRec hostRequest{};
    // The request holds plain pointers to the formats and the settings bytes, so both must stay in
    // place until MakeFrameRequest has run.
    hostRequest.inFrameFormats = formats;
    hostRequest.inNumFrameFormats = 1;
    hostRequest.inPrefs = prefs.bytes.data();

    VEDDecodeQueue* q = GetDecodeQueue();
    // The kit's own decode of each frame: 'DHRG' into rows of 48 pixels.
    auto kitFrame = [&](uint32_t frame) {
        V3DSDK::ImageProcessingSettings s;
        KitSettingsFromSource(s, prefs.Image());
        std::vector<uint8_t> buffer(48 * 4 * 26 + 16);
        // Rounds the address up to a multiple of 16: one ending in hex 8 moves on by 8 bytes. The
        // shift is at most 15, which the 16 spare bytes cover. The picture itself takes 48 * 4 *
        // 26 = 4992 bytes.
        uint8_t* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer.data()) + 15) & ~uintptr_t(15));
        V3DSDK::VideoDecodeJob job;
        job.mode = uint32_t(kDecodeHalfGood);
        job.pixelType = uint32_t(kKitPixel8);
        job.outputBuffer = aligned;
        job.bytesPerRow = 48 * 4;
        job.outputBufferSize = 48 * 4 * 26;
        job.settings = &s;
        EXPECT_EQ(kit.DecodeFrame(frame, job), 0);
        // Returns a copy, since the aligned pointer lies inside a buffer that ends with the
        // lambda.
        return std::vector<uint8_t>(aligned, aligned + 48 * 4 * 26);
    };
    auto expectEqual = [&](HostFrame f, const std::vector<uint8_t>& want) {
        // An ASSERT inside a lambda leaves only the lambda, so the test goes on after a missing
        // frame.
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(mediahost::MediaHost::FrameWidth(f), 40);
        const uint8_t* px = mediahost::MediaHost::FramePixels(f);
        const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
        size_t differ = 0;
        // Counts differing rows and compares 40 * 4 = 160 bytes of each. The kit's rows are 192
        // bytes long and the host's rb long, so the padding is left out and each side steps by its
        // own length.
        for (int y = 0; y < 26; ++y) differ += std::memcmp(px + y * rb, &want[size_t(y) * 48 * 4], 40 * 4) != 0;
        EXPECT_EQ(differ, 0u);
    };

    for (int32_t frame : {0, 1}) {
        hostRequest.inFrameTime = frame * 1000;
        FrameRequest r;
        ASSERT_TRUE(MakeFrameRequest(r, clip, hostRequest));
        EXPECT_EQ(le::I32(&r.render[render::kMode]), kDecodeHalfGood);
        q->AddRequest(r);
    }
    // The decode runs on worker threads, so the cache may only be checked after this wait.
    host.WaitForThreadedWork();
    const std::vector<uint8_t> prefBytes(prefs.bytes.begin(), prefs.bytes.end());
    EXPECT_EQ(host.CachedFrameCount(), 2);
    const std::vector<uint8_t> want0 = kitFrame(0), want1 = kitFrame(1);
    EXPECT_GT(std::set<uint8_t>(want0.begin(), want0.end()).size(), 16u);  // a varied picture
    expectEqual(host.CachedFrame(77, 0, prefBytes), want0);
    expectEqual(host.CachedFrame(77, 1, prefBytes), want1);

    // A request the cache holds is answered from it; file id 0 is never looked up and a
    // synchronous caller owns the frame it gets, which is not cached.
    hostRequest.inFrameTime = 0;
    FrameRequest r;
    ASSERT_TRUE(MakeFrameRequest(r, clip, hostRequest));
    HostFrame cached = nullptr;
    q->ProcessRequest(r, &cached);
    EXPECT_EQ(cached, host.CachedFrame(77, 0, prefBytes));
    // A frame handed out from the cache must be released by the caller too, or the count of live
    // frames at the end would not reach 0.
    mediahost::MediaHost::ReleaseFrame(cached);
    r.fileId = 0;
    HostFrame own = nullptr;
    q->ProcessRequest(r, &own);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, host.CachedFrame(77, 0, prefBytes));
    expectEqual(own, want0);
    mediahost::MediaHost::ReleaseFrame(own);
    EXPECT_EQ(host.CachedFrameCount(), 2);

    // CancelAllMatching while a request of the file is being decoded returns once it is done:
    // both servers lent out keep the worker's request in progress.
    host.ClearCache();
    IdleServer* a = q->RetrieveOrCreateIdleServer(5, u"/x");
    IdleServer* b = q->RetrieveOrCreateIdleServer(6, u"/y");
    ASSERT_TRUE(a && b);
    hostRequest.inFrameTime = 1000;
    ASSERT_TRUE(MakeFrameRequest(r, clip, hostRequest));
    q->AddRequest(r);
    while (q->QueuedRequestCount() != 0) std::this_thread::yield();  // the worker took it
    // Cancelling waits for the request in progress, which waits for a server, and this thread
    // holds both. Called directly here it would never return, so it runs on its own thread while
    // this one gives the servers back.
    std::thread cancel([&] { q->CancelAllMatching(77); });
    q->ReturnIdleServer(a);
    q->ReturnIdleServer(b);
    cancel.join();
    // Cancelling did not discard the request already under way: its frame still reaches the cache.
    expectEqual(host.CachedFrame(77, 1, prefBytes), want1);

    std::vector<pid_t> pids;
    for (int32_t id = 1; id <= 2; ++id) pids.push_back(ServerProcessId(id));
    host.WaitForThreadedWork();
    q->Release();
    for (pid_t p : pids) {
        // An id of 0 is skipped because kill would take it as the caller's own process group,
        // which exists, and the check would fail.
        if (p) {
            EXPECT_TRUE(ProcessGone(p));
        }
    }
    host.ClearCache();
    // With the cache emptied no frame may be left, which shows that each one handed out was
    // released.
    EXPECT_EQ(host.LiveFrames(), 0);
}

// The server reports the clip's flip items by their values: an item present with the value 0
// turns nothing, and a vertical flip of 1 turns the rows over when the settings use the
// camera's orientation. Frames are checked against the kit's own decode.
TEST_F(Pool, TheServerReportsTheFlipItemsByTheirValues) {
    struct Case {
        const char* name;
        uint8_t tag73;
        bool flipped;
    } cases[] = {{"items of 0", 0, false}, {"vertical flip", 2, true}};
    int64_t id = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file id, 81 and 82, and its own file name, so neither can be
        // answered with the other's frame.
        ++id;
        const std::string path = (suite::test::testFolder() / ("FLIP" + std::to_string(id) + "_001.V3D")).string();
        reelgate_test::WriteClip(path, reelgate_test::TagBlock().Byte(73, c.tag73).Text(2, "padding text").Bytes());
        V3DSDK::Clip kit(path.c_str());
        ASSERT_EQ(kit.Status(), V3DSDK::Clip::kLoaded);
        // Holds in both cases, also for the value 0, so the cases differ in the item's value and
        // not in its presence.
        ASSERT_TRUE(kit.MetadataExists("flip_vertical"));
        ClipRecord clip;
        clip.SetFileId(id);
        clip.SetPath(path);
        clip.PutI32(ClipRecord::kWidth, 80);
        clip.PutI32(ClipRecord::kHeight, 52);
        clip.PutI32(ClipRecord::kAspectNumerator, 1);
        clip.PutI32(ClipRecord::kAspectDenominator, 1);
        clip.SetFrameDuration(1000);
        SourceSettings prefs;
        V3DSDK::ImageProcessingSettings defaults;
        SourceSettingsFromKit(prefs.Image(), defaults);
        prefs.SetVersion(17);
        // Without this byte the flip items would not be applied, and the second case could not
        // come out turned.
        prefs.bytes[SourceSettings::kUseCameraOrientation] = 1;
        const HostFrameFormat formats[1] = {{40, 26, kHostPixelFormatBGRX8u}};
        HostSourceVideoRec hostRequest{};
        hostRequest.inFrameFormats = formats;
        hostRequest.inNumFrameFormats = 1;
        hostRequest.inPrefs = prefs.bytes.data();
        FrameRequest r;
        ASSERT_TRUE(MakeFrameRequest(r, clip, hostRequest));
        VEDDecodeQueue* q = GetDecodeQueue();
        q->AddRequest(r);
        host.WaitForThreadedWork();

        // The kit's own decode: 'DHRG' into rows of 48 pixels.
        V3DSDK::ImageProcessingSettings s;
        KitSettingsFromSource(s, prefs.Image());
        std::vector<uint8_t> buffer(48 * 4 * 26 + 16);
        uint8_t* want = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer.data()) + 15) & ~uintptr_t(15));
        V3DSDK::VideoDecodeJob job;
        job.mode = uint32_t(kDecodeHalfGood);
        job.pixelType = uint32_t(kKitPixel8);
        job.outputBuffer = want;
        job.bytesPerRow = 48 * 4;
        job.outputBufferSize = 48 * 4 * 26;
        job.settings = &s;
        ASSERT_EQ(kit.DecodeFrame(0, job), 0);
        // If the first and last rows were alike, a flipped picture could pass for an unflipped
        // one.
        ASSERT_NE(std::memcmp(want, want + 25 * 48 * 4, 40 * 4), 0);  // rows that differ

        HostFrame f = host.CachedFrame(int32_t(id), 0, std::vector<uint8_t>(prefs.bytes.begin(), prefs.bytes.end()));
        ASSERT_NE(f, nullptr);
        const uint8_t* px = mediahost::MediaHost::FramePixels(f);
        const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
        size_t differ = 0;
        // The kit's decode is the unturned picture in both cases. When flipped, host row 0 must
        // equal kit row 25, and host row 25 kit row 0.
        for (int y = 0; y < 26; ++y)
            differ += std::memcmp(px + y * rb, want + size_t(c.flipped ? 25 - y : y) * 48 * 4, 40 * 4) != 0;
        EXPECT_EQ(differ, 0u);
        q->Release();
        host.ClearCache();
    }
    EXPECT_EQ(host.LiveFrames(), 0);
}

TEST_F(Pool, OrientationBytesTurnTheFrameOnlyWhenTheSettingsAskForIt) {
    ServerSettings s;
    // This server sends a known pattern instead of a clip's picture. It is chosen before the queue
    // is asked for a server, as a running one would keep its program.
    s.program = REELGATE_PATTERN_SERVER;
    SetServerSettings(s);
    VEDDecodeQueue* q = GetDecodeQueue();
    struct Case {
        int32_t format, bpp;
        bool useOrientation;
    };
    const Case cases[] = {{kHostPixelFormatBGRX8u, 4, true},
                          {kHostPixelFormatBGRX8u, 4, false},
                          {kHostPixelFormatBGRX32f, 16, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + (c.useOrientation ? " turned" : " as sent"));
        FrameRequest r = Request(0, 0);
        r.width = 5, r.height = 3, r.pixelFormat = c.format;
        // The pixel type asked of the server has to agree with the host's format, 4 or 16 bytes a
        // pixel.
        le::PutI32(&r.render[render::kPixelType], c.bpp == 16 ? kKitPixelFloat : kKitPixel8);
        r.settings.bytes[SourceSettings::kUseCameraOrientation] = c.useOrientation ? 1 : 0;
        HostFrame f = nullptr;
        q->ProcessRequest(r, &f);
        ASSERT_NE(f, nullptr);
        const uint8_t* px = mediahost::MediaHost::FramePixels(f);
        const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // Both bytes set: turned by 180 degrees when orientation is used.
                const int sx = c.useOrientation ? 4 - x : x, sy = c.useOrientation ? 2 - y : y;
                // With orientation used, host pixel (0, 0) comes from (4, 2) as sent, so its bytes
                // are 4, 2, 4 ^ 2 = 6 and 255.
                const uint8_t want[4] = {uint8_t(sx), uint8_t(sy), uint8_t(sx ^ sy), 0xFF};
                // For 16-byte pixels the same four bytes repeat four times. They are compared as
                // bytes, so no float value is ever interpreted.
                for (int b = 0; b < c.bpp; ++b)
                    ASSERT_EQ(px[y * rb + x * c.bpp + b], want[b % 4]) << x << "," << y << " byte " << b;
            }
        mediahost::MediaHost::ReleaseFrame(f);
    }
    // Replies whose row bytes are shorter than a row, or whose payload starts before the
    // payload base, give no frame; nothing is read from them.
    for (int32_t mode : {7, 8}) {
        FrameRequest r = Request(0, 0);
        r.width = 5, r.height = 3;
        le::PutI32(&r.render[render::kPixelType], kKitPixel8);
        // The mode word travels with the request and picks which of the two bad replies the
        // pattern server gives.
        r.modeWord = mode;
        HostFrame f = nullptr;
        q->ProcessRequest(r, &f);
        EXPECT_EQ(f, nullptr) << mode;
    }
    EXPECT_EQ(host.LiveFrames(), 0);
    q->Release();
}

namespace {

// Whether a process holds the file open (its descriptors as /proc lists them).
bool HoldsOpen(pid_t pid, const std::string& path) {
    // Each entry in this folder is a link to an open file. A folder that cannot be read gives an
    // empty loop and so false, and a descriptor closed during the walk is passed over. The
    // comparison is literal, so the path must be spelled as the system reports it.
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code e2;
        if (std::filesystem::read_symlink(entry.path(), e2) == std::filesystem::path(path)) return true;
    }
    return false;
}

}  // namespace

TEST_F(Pool, ServerOpensAClipAnswersItsSettingsAndTextAndLetsGoOfItWhenQuieted) {
    const std::string path = (suite::test::testFolder() / "OPEN_001.V3D").string();
    reelgate_test::WriteClip(path);
    V3DSDK::Clip kit(path.c_str());
    ASSERT_EQ(kit.Status(), V3DSDK::Clip::kLoaded);
    VEDDecodeQueue* q = GetDecodeQueue();
    int32_t id = 0;
    {
        ServerLease lease(41, Qbx::MakeString(path));
        ASSERT_TRUE(lease.HasServer());
        // Kept beyond the lease, because the last check looks at this server after it has gone
        // back to the pool.
        id = lease.ServerId();
        ServerCommand open;
        open.SetCode(kServerOpenClip);
        ASSERT_TRUE(open.SetPath(Qbx::MakeString(path)));
        open.SetFileId(41);
        ServerReply reply;
        ASSERT_TRUE(SendCommandToServer(id, open, &reply));
        ASSERT_EQ(reply.Status(), 0);
        ClipRecord record;
        // The record is copied out before CloseServerReply, and each exchange below keeps that
        // order, since reply.data is not to be used once the reply is closed.
        std::memcpy(record.bytes.data(), reply.data + reply::kClipRecord, ClipRecord::kSize);
        CloseServerReply(id);
        EXPECT_EQ(record.FileId(), 41);
        EXPECT_EQ(record.Path(), path);
        EXPECT_EQ(record.Width(), 80);
        EXPECT_EQ(record.Height(), 52);
        EXPECT_EQ(record.I32(ClipRecord::kFrameCount), 2);
        // 25 frames a second.
        EXPECT_EQ(FrameDurationTicks(254016000000, record.RateDenominator(), record.RateNumerator()),
                  254016000000 / 25);

        ServerCommand settings;
        settings.SetCode(kServerGetSettings);
        settings.SetPath(Qbx::MakeString(path));
        ASSERT_TRUE(SendCommandToServer(id, settings, &reply));
        ASSERT_EQ(reply.Status(), 0);
        SourceSettings s;
        std::memcpy(s.bytes.data(), reply.data + reply::kSettings, SourceSettings::kSize);
        CloseServerReply(id);
        EXPECT_EQ(s.Version(), 17);
        EXPECT_EQ(s.LookName(), u"As Shot");
        V3DSDK::ImageProcessingSettings asShot;
        kit.GetDefaultImageProcessingSettings(asShot);
        ImageBlock want{};
        SourceSettingsFromKit(want.data(), asShot);
        // The settings the server read from the file must match, byte for byte, what the kit in
        // this process gives for the same clip.
        EXPECT_EQ(std::memcmp(s.Image(), want.data(), image::kSize), 0);

        ServerCommand text;
        text.SetCode(kServerGetFrameText);
        text.SetPath(Qbx::MakeString(path));
        text.SetI32(cmd::kFrameIndex, 1);
        text.SetI32(cmd::kTimecodeChoice, 1);
        ASSERT_TRUE(SendCommandToServer(id, text, &reply));
        EXPECT_EQ(ReplyFrameText(reply), std::string(kit.AbsoluteTimecode(1)));
        CloseServerReply(id);
        // Shows that the file really was open before the quieting, so the opposite result at the
        // end means something.
        EXPECT_TRUE(HoldsOpen(ServerProcessId(id), path));
    }
    // Quieting the file in the idle servers makes the server let go of it.
    ClipRecord record;
    record.SetPath(path);
    // Only idle servers are reached, so the lease had to end first. The record carries just the
    // path and no file id, so the path alone must be enough to find the clip.
    q->QuietFileInIdleServers(record);
    EXPECT_FALSE(HoldsOpen(ServerProcessId(id), path));
    q->Release();
}
