// The asynchronous importer in this process: which tracks it asks the decode queue for, the
// cache-only get that blends two cached tracks, frames that cannot be blended, the entry
// callback's other selectors, and a file closed while its importer keeps requesting and
// flushing (run under AddressSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "reelgate/core/DecodeServerClient.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/SharedClipRecords.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/core/VEDAsyncImporter.h"
#include "reelgate/core/VEDDecodeQueue.h"

using namespace reelgate;

namespace {

// Each test runs against its own host and one queue reference. Members are destroyed after
// TearDown, so the host outlives the queue release, the cache clearing and the release of the
// suites.
struct Async : ::testing::Test {
    void SetUp() override {
        qelvcore::utility::SetCPUCount(1);
        ServerSettings s;
        s.program = REELGATE_PATTERN_SERVER;
        SetServerSettings(s);
        RegisterBasicSuite(host.BasicSuite());
        queue = GetDecodeQueue();
    }
    void TearDown() override {
        // A test may leave the threaded work paused, so it is resumed first; queued requests can
        // then run before the wait and before the queue reference is given back.
        host.PauseThreadedWork(false);
        host.WaitForThreadedWork();
        // Balances the reference GetDecodeQueue added in SetUp. The suites are still registered at
        // this point and go only after the queue and the cache.
        queue->Release();
        host.ClearCache();
        ReleaseSuites();
        SetServerSettings(ServerSettings{});
        qelvcore::utility::SetCPUCount(0);
    }
    // Makes a 16 x 8 clip under file id 21, the id the tests also use for their cache entries.
    // Each caller gives the returned record back with ReleaseClipRecord.
    ClipRecord* OpenRecord(int32_t tracks) {
        auto r = std::make_unique<ClipRecord>();
        r->SetFileId(21);
        r->SetPath("/clip.V3D");
        r->PutI32(ClipRecord::kWidth, 16);
        r->PutI32(ClipRecord::kHeight, 8);
        r->PutI32(ClipRecord::kAspectNumerator, 1);
        r->PutI32(ClipRecord::kAspectDenominator, 1);
        // Host times divide by this to give frame numbers: time 300 is frame 3 and time 400 is
        // frame 4, the numbers used in the cache calls below.
        r->SetFrameDuration(100);
        r->PutI32(ClipRecord::kHdrTracks, tracks);
        return AdoptClipRecord(std::move(r));
    }
    mediahost::MediaHost host;
    VEDDecodeQueue* queue = nullptr;
};

SourceSettings Settings(int32_t track, float blend) {
    SourceSettings s;
    s.SetVersion(17);
    le::PutI32(&s.bytes[SourceSettings::kHdrTrack], track);
    le::PutF32(&s.bytes[SourceSettings::kHdrBlend], blend);
    return s;
}

const HostFrameFormat kFormat[1] = {{16, 8, kHostPixelFormatBGRX8u}};

// The record borrows the bytes of `s` and the address of kFormat, so `s` must outlive it; a
// temporary Settings(...) stored this way would leave inPrefs dangling.
HostSourceVideoRec HostRequest(const SourceSettings& s, int64_t time) {
    HostSourceVideoRec h{};
    h.inFrameTime = time;
    h.inFrameFormats = kFormat;
    h.inNumFrameFormats = 1;
    h.inPrefs = s.bytes.data();
    h.inPrefsSize = 431;
    return h;
}

// Builds the request expected in the queue: the host's settings with only the track overwritten by
// the chosen one, the blend left as it was. The time is fixed at 300, so it matches only requests
// made for that time.
FrameRequest QueuedFor(const ClipRecord& clip, const SourceSettings& s, int32_t track) {
    FrameRequest r;
    HostSourceVideoRec h = HostRequest(s, 300);
    // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(MakeFrameRequest(r, clip, h));
    le::PutI32(&r.settings.bytes[SourceSettings::kHdrTrack], track);
    return r;
}

// A host frame of 16 x 8 whose every byte is `value`.
HostFrame Filled(int32_t format, uint8_t value, int32_t width = 16) {
    // The caller owns the frame and has to dispose it, also after adding it to the cache.
    HostFrame f = nullptr;
    GetPPixCreator2Suite()->createPPix(&f, 2, format, width, 8, 0, 0, 1, 1);
    char* px = nullptr;
    int32_t rb = 0;
    GetPPixSuite()->getPixels(f, 2, &px);
    GetPPixSuite()->getRowBytes(f, &rb);
    std::memset(px, value, size_t(rb) * 8);
    return f;
}

}  // namespace

// With one track the answer is track 1 whatever the settings say. Otherwise track 0 leaves the
// choice to the blend: -1 gives track 1, 1 gives track 2, and a value between needs both, track 2
// first. An explicit track gives false.
TEST(HdrTracks, ChoiceByTrackCountTrackAndBlend) {
    struct Case {
        int32_t count, track;
        float blend;
        bool result;
        std::vector<int32_t> tracks;
    } cases[] = {
        {1, 2, 0.25f, true, {1}},  {1, 0, 1.0f, true, {1}},   {2, 0, -1.0f, true, {1}}, {2, 0, 1.0f, true, {2}},
        {2, 0, 0.25f, true, {2, 1}}, {0, 0, 0.0f, true, {2, 1}}, {2, 2, 0.25f, false, {}}, {2, 1, -1.0f, false, {}},
    };
    for (const Case& c : cases) {
        // Starts with a stray entry, so the comparison also proves that the list is emptied, even
        // when the answer is false.
        std::vector<int32_t> tracks = {9};
        EXPECT_EQ(ChooseHDRTracks(c.count, Settings(c.track, c.blend), tracks), c.result) << c.count << c.track;
        EXPECT_EQ(tracks, c.tracks) << c.count << " " << c.track << " " << c.blend;
    }
}

TEST_F(Async, RequestsOneQueueEntryPerChosenTrack) {
    // With the worker held back, requests stay in the queue where they can be counted and looked
    // up.
    host.PauseThreadedWork(true);
    struct Case {
        int32_t trackCount, track;
        float blend;
        std::vector<int32_t> queued;  // the settings' track of each queued request
    } cases[] = {{1, 2, 0.25f, {1}}, {2, 0, -1.0f, {1}}, {2, 0, 1.0f, {2}}, {2, 0, 0.25f, {2, 1}}, {2, 2, 0.25f, {2}}};
    // In the last case the settings name track 2 themselves. ChooseHDRTracks gives false and no
    // tracks for that, yet one request with the settings' own track is still expected.
    for (const Case& c : cases) {
        ClipRecord* clip = OpenRecord(c.trackCount);
        VEDAsyncImporter importer;
        ASSERT_EQ(importer.Initialize(clip), 0);
        const SourceSettings s = Settings(c.track, c.blend);
        EXPECT_EQ(importer.RequestFrame(HostRequest(s, 300)), 0);
        EXPECT_EQ(queue->QueuedRequestCount(), c.queued.size());
        for (int32_t t : c.queued) EXPECT_TRUE(queue->RequestPending(QueuedFor(*clip, s, t))) << t;
        // Cancelling takes the same requests out again.
        EXPECT_EQ(importer.CancelFrameRequest(HostRequest(s, 300)), 0);
        EXPECT_EQ(queue->QueuedRequestCount(), 0u);
        ReleaseClipRecord(clip);
    }
    // A request no frame format of which the importer can make is neither queued nor decoded.
    ClipRecord* clip = OpenRecord(1);
    VEDAsyncImporter importer;
    ASSERT_EQ(importer.Initialize(clip), 0);
    const HostFrameFormat other[1] = {{16, 8, 0x12345678}};
    const SourceSettings plain = Settings(0, 0);
    HostSourceVideoRec h = HostRequest(plain, 0);
    h.inFrameFormats = other;
    // The answer is 0 here too, so only the queue count shows that nothing was requested.
    EXPECT_EQ(importer.RequestFrame(h), 0);
    EXPECT_EQ(queue->QueuedRequestCount(), 0u);
    // An importer without a file answers 2.
    VEDAsyncImporter detached;
    EXPECT_EQ(detached.RequestFrame(h), 2);
    EXPECT_EQ(detached.CancelFrameRequest(h), 2);
    EXPECT_EQ(detached.Flush(), 2);
    HostGetFrameRec get{};
    EXPECT_EQ(detached.GetCachedFrame(get), 2);
    ReleaseClipRecord(clip);
}

TEST_F(Async, CacheOnlyGetBlendsTwoCachedTracks) {
    ClipRecord* clip = OpenRecord(2);
    VEDAsyncImporter importer;
    ASSERT_EQ(importer.Initialize(clip), 0);
    const SourceSettings host25 = Settings(0, 0.25f);
    // These keys differ from the host's settings in the track alone; the blend stays 0.25, as in
    // the requests the importer queues.
    const SourceSettings t1 = Settings(1, 0.25f), t2 = Settings(2, 0.25f);
    const HostPPixCacheSuite* cache = GetPPixCacheSuite();
    HostFrame a = Filled(kHostPixelFormatBGRX8u, 40), x = Filled(kHostPixelFormatBGRX8u, 200);
    cache->addFrameToCache(21, 0, a, 3, t1.bytes.data(), 431);
    cache->addFrameToCache(21, 0, x, 3, t2.bytes.data(), 431);
    // Drops the test's own hold; the cache keeps the frames alive for the get below.
    GetPPixSuite()->dispose(a);
    GetPPixSuite()->dispose(x);

    HostFrame out = nullptr;
    HostGetFrameRec get{};
    get.privateData = &importer;
    get.inFrameTime = 300;
    get.inFrameFormats = kFormat;
    get.inNumFrameFormats = 1;
    get.outFrame = &out;
    get.inPrefs = host25.bytes.data();
    ASSERT_EQ(AsyncImporterEntry(3, &get), 0);
    ASSERT_NE(out, nullptr);
    // 40 + (200 - 40) x 0.625 = 140.
    const uint8_t* px = mediahost::MediaHost::FramePixels(out);
    // Blend 0.25 on the scale from -1 to 1 gives track 2 a weight of (0.25 + 1) / 2 = 0.625. The
    // loop checks the first row, 16 pixels of 4 bytes.
    for (int i = 0; i < 16 * 4; ++i) ASSERT_EQ(px[i], 140) << i;
    // The blend was added under the host's own settings: the next get finds it directly.
    EXPECT_EQ(host.CachedFrame(21, 3, std::vector<uint8_t>(host25.bytes.begin(), host25.bytes.end())), out);
    mediahost::MediaHost::ReleaseFrame(out);
    const int live = host.LiveFrames();
    out = nullptr;
    ASSERT_EQ(AsyncImporterEntry(3, &get), 0);
    // An unchanged count while `out` is held means the second get handed out the cached blend
    // instead of making another frame.
    EXPECT_EQ(host.LiveFrames(), live);
    mediahost::MediaHost::ReleaseFrame(out);

    // A frame with only one track cached answers 3 and keeps no frame.
    get.inFrameTime = 400;
    cache->addFrameToCache(21, 0, a = Filled(kHostPixelFormatBGRX8u, 1), 4, t1.bytes.data(), 431);
    GetPPixSuite()->dispose(a);
    out = nullptr;
    EXPECT_EQ(AsyncImporterEntry(3, &get), 3);
    EXPECT_EQ(out, nullptr);
    ReleaseClipRecord(clip);
}

// The first two cases cache tracks that differ in pixel format or width. In the third the tracks
// match each other, but the host asks for a format they do not have.
TEST_F(Async, TracksThatDifferInSizeOrFormatMakeNoBlend) {
    struct Case {
        int32_t formatX, widthX, outFormat;
    } cases[] = {{kHostPixelFormatBGRX32f, 16, kHostPixelFormatBGRX8u},
                 {kHostPixelFormatBGRX8u, 8, kHostPixelFormatBGRX8u},
                 {kHostPixelFormatBGRX8u, 16, kHostPixelFormatBGRX32f}};
    for (const Case& c : cases) {
        // Every round uses file id 21, frame 0 and the same settings, so frames left from the
        // round before could answer this one.
        host.ClearCache();
        ClipRecord* clip = OpenRecord(2);
        VEDAsyncImporter importer;
        ASSERT_EQ(importer.Initialize(clip), 0);
        const SourceSettings host0 = Settings(0, 0.0f), t1 = Settings(1, 0.0f), t2 = Settings(2, 0.0f);
        HostFrame a = Filled(kHostPixelFormatBGRX8u, 10), x = Filled(c.formatX, 20, c.widthX);
        GetPPixCacheSuite()->addFrameToCache(21, 0, a, 0, t1.bytes.data(), 431);
        GetPPixCacheSuite()->addFrameToCache(21, 0, x, 0, t2.bytes.data(), 431);
        GetPPixSuite()->dispose(a);
        GetPPixSuite()->dispose(x);
        const HostFrameFormat format[1] = {{16, 8, c.outFormat}};
        HostFrame out = nullptr;
        HostGetFrameRec get{};
        get.inFrameFormats = format;
        get.inNumFrameFormats = 1;
        get.outFrame = &out;
        get.inPrefs = host0.bytes.data();
        // Counted once both tracks are cached, so a higher count afterwards would be a frame kept
        // by the failed blend.
        const int live = host.LiveFrames();
        EXPECT_EQ(importer.GetCachedFrame(get), 3);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(host.LiveFrames(), live);
        ReleaseClipRecord(clip);
    }
}

TEST_F(Async, EntryCallbackSelectorsWithoutAction) {
    EXPECT_EQ(AsyncImporterEntry(4, nullptr), 0);
    // Address 1 cannot be read, so a selector that touched its argument would crash here.
    EXPECT_EQ(AsyncImporterEntry(5, reinterpret_cast<void*>(1)), 0);
    EXPECT_EQ(AsyncImporterEntry(17, reinterpret_cast<void*>(1)), 0);
    HostAsyncFrameRequestRec none{};
    // A null importer inside the record is answered 0, unlike an importer without a file, which
    // answers 2.
    EXPECT_EQ(AsyncImporterEntry(0, &none), 0);
    EXPECT_EQ(AsyncImporterEntry(1, &none), 0);
    EXPECT_EQ(AsyncImporterEntry(2, nullptr), 0);
    HostGetFrameRec get{};
    EXPECT_EQ(AsyncImporterEntry(3, &get), 0);
}

TEST_F(Async, ClosingWhileTheImporterRequestsAndFlushes) {
    ClipRecord* clip = OpenRecord(2);
    HostAsyncImporterCreateRec create{};
    create.inPrivateData = clip;
    ASSERT_EQ(HandleCreateAsyncImporter(&create), 0);
    std::atomic<bool> closed{false};
    const SourceSettings s = Settings(0, 0.5f);
    std::thread worker([&] {
        HostAsyncFrameRequestRec rec{};
        rec.importer = create.outImporter;
        rec.request = HostRequest(s, 0);
        // Runs at least 40 rounds and goes on until the close is seen, so requests and flushes
        // overlap it however the threads are scheduled.
        for (int i = 0; i < 40 || !closed.load(); ++i) {
            // Cycles through frames 0 to 3, so the same frames are asked for again and again,
            // while a flush comes every third round and so falls on a different frame each time.
            rec.request.inFrameTime = 100 * (i % 4);
            create.outEntry(0, &rec);
            if (i % 3 == 0) create.outEntry(2, create.outImporter);
        }
    });
    while (queue->QueuedRequestCount() == 0 && host.CachedFrameCount() == 0) std::this_thread::yield();
    ReleaseClipRecord(clip);  // the file's close
    closed.store(true);
    worker.join();
    host.WaitForThreadedWork();
    // Selector 4 comes last, when the thread has stopped using the importer and the host's work
    // has run out.
    EXPECT_EQ(create.outEntry(4, create.outImporter), 0);
}
