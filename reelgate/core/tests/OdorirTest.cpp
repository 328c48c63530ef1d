// Decoding on Odorir cards with the simulated card library and the media host stand-in: the
// two settings, the start-up warnings, the 12-bit unpack, ten requests on one card, and frames
// of the test clip decoded on the card, unpacked from its 12-bit output and put in bottom-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <set>
#include <cstring>
#include <thread>
#include <vector>

#include "outside/dvs_client/DvsClient.h"
#include "outside/mediahost/HostCore.h"
#include "outside/mediahost/MediaHost.h"
#include "platform/testsupport/TempDir.h"
#include "reelgate/core/LittleEndian.h"
#include "reelgate/core/Odorir.h"
#include "reelgate/core/SharedClipRecords.h"
#include "reelgate/core/SuiteCache.h"
#include "reelgate/core/VEDAsyncImporter.h"
#include "reelgate/core/VEDDecodeQueue.h"
#include "reelgate/core/tests/TestClip.h"
#include "reelgate/v3dsdk/metadata/tests/TagBlock.h"

using namespace reelgate;

namespace {

struct Cards : ::testing::Test {
    // Each test starts with no simulated cards, an empty settings database and the fixture's host
    // behind the suites. The pool is not started here: a test installs its cards and sets its keys
    // first, then calls Odorir::Initialize itself.
    void SetUp() override {
        dvs::test::Reset();
        qelvcore::debug::DebugDatabase::Instance().Clear();
        RegisterBasicSuite(host.BasicSuite());
    }
    void TearDown() override {
        // The hold is lifted before the pool is shut down, so a test that stops at a failed ASSERT
        // while processing is held does not leave its jobs stuck on the card. The suites are
        // released after the shutdown and while `host`, a member that outlives TearDown, still
        // exists.
        dvs::test::HoldProcessing(false);
        Odorir::Shutdown();
        ReleaseSuites();
        dvs::test::Reset();
        qelvcore::debug::DebugDatabase::Instance().Clear();
    }
    // Fills slots 0 to n - 1 with the same card. A test that needs one card to differ calls
    // SetCard for that slot afterwards, which replaces what was put there.
    static void Install(int n, dvs::test::Card card = {}) {
        for (int i = 0; i < n; ++i) dvs::test::SetCard(uint32_t(i), card);
    }
    static void Set(const char* key, const std::string& v) { qelvcore::debug::DebugDatabase::Instance().SetEntry(key, v); }
    static std::string Text(const std::u16string& s) { return qelvcore::utility::UTF16to8(s); }
    mediahost::MediaHost host;
};

// Spins until no card has a job in flight and none is pending. There is no timeout, so a caller
// that has held processing must lift the hold first: held jobs stay in the counts and the loop
// would not end.
void WaitForCards() {
    for (;;) {
        const std::vector<int> inFlight = Odorir::JobsInFlight();
        bool busy = Odorir::PendingJobCount() != 0;
        for (int n : inFlight) busy |= n != 0;
        if (!busy) return;
        std::this_thread::yield();
    }
}

}  // namespace

// Runs each pair of settings through the two card counts and then through a real start of the
// pool, so that the number of cards planned and the number opened are shown to agree.
TEST_F(Cards, SettingsDecideTheCardsWanted) {
    struct Case {
        const char* disabled;
        const char* cards;
        // `available` depends on the disabled key and the installed cards, `toUse` also on the
        // cards key. "-1" takes every available card, "5" with two installed is cut to 2, and
        // "x1", which is not a number, gives 0. Only "true" disables here: "yes" still leaves 2
        // available.
        int installed, available, toUse;
    } cases[] = {
        {"true", "-1", 2, 0, 0}, {"false", "-1", 2, 2, 2}, {"false", "5", 2, 2, 2},
        {"false", "0", 2, 2, 0}, {"false", "1", 2, 2, 1},  {"yes", "x1", 2, 2, 0},
    };
    for (const Case& c : cases) {
        // Takes out the cards of the round before. The two keys need no clearing because every
        // round writes both.
        dvs::test::Reset();
        Install(c.installed);
        Set(Odorir::kDisabledKey, c.disabled);
        Set(Odorir::kCardsKey, c.cards);
        EXPECT_EQ(Odorir::AvailableCardCount(), c.available) << c.disabled << " " << c.cards;
        EXPECT_EQ(Odorir::CardsToUse(), c.toUse) << c.disabled << " " << c.cards;
        Odorir::Initialize();
        EXPECT_EQ(Odorir::CardsInUse(), c.toUse);
        // Disabled: no pool at all (no statuses); a pool without cards otherwise.
        Odorir::Shutdown();
    }
    // None of the rounds posts an event, not even the one that asks for 5 cards with 2 installed:
    // the request is cut down before the start, so it does not count as a failed card.
    EXPECT_TRUE(host.Events().empty());
    // A disabled machine opens no clip for the cards.
    Set(Odorir::kDisabledKey, "true");
    // The two cards of the last round are still installed, so the count of 0 open devices below is
    // not for want of cards.
    ClipRecord* clip = AdoptClipRecord(std::make_unique<ClipRecord>());
    VEDAsyncImporter importer;
    ASSERT_EQ(importer.Initialize(clip), 0);
    EXPECT_EQ(dvs::test::Read().openDevices, 0);
    ReleaseClipRecord(clip);
}

TEST_F(Cards, StartUpWarnings) {
    // Two wanted and installed, card 1 in use elsewhere.
    Install(2);
    dvs::test::Card busy;
    busy.inUse = true;
    // Replaces the free card that Install put in slot 1, so card 0 opens and card 1 refuses.
    dvs::test::SetCard(1, busy);
    Set(Odorir::kCardsKey, "-1");
    Odorir::Initialize();
    // The size is asserted before the events are indexed. One refused card gives one event of type
    // 3 that names the counts and the refusing device; the narrow link further down is reported as
    // type 2.
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_EQ(host.Events()[0].type, 3u);
    EXPECT_EQ(Text(host.Events()[0].title), "Odorir Initialization Failure");
    EXPECT_EQ(Text(host.Events()[0].text),
              "Unable to initialize the VEDOdorir(s). 2 requested, 1 initialized. The SDK reports 2 should be "
              "available.\nDevice 1 returned status: Resource in use by another application.");
    Odorir::Shutdown();

    // One card on a narrow link: the performance warning; with two wanted, none.
    struct Case {
        int cards;
        // The cards key is still "-1" from above, so the number installed is also the number
        // wanted. The same slow card gives one warning when it is alone and none when there are
        // two.
        size_t events;
    } narrow[] = {{1, 1}, {2, 0}};
    for (const Case& c : narrow) {
        dvs::test::Reset();
        dvs::test::Card slow;
        slow.lanes = 4;
        Install(c.cards, slow);
        // A host of its own for each round lets the events be counted from zero. The suites of the
        // previous host are released before this one's are registered, and released again at the
        // end of the round, before `fresh` goes out of scope.
        mediahost::MediaHost fresh;
        ReleaseSuites();
        RegisterBasicSuite(fresh.BasicSuite());
        Odorir::Initialize();
        ASSERT_EQ(fresh.Events().size(), c.events) << c.cards;
        if (c.events) {
            EXPECT_EQ(fresh.Events()[0].type, 2u);
            EXPECT_EQ(Text(fresh.Events()[0].title), "Odorir Performance Warning");
            EXPECT_EQ(Text(fresh.Events()[0].text),
                      "Odorir not running in full speed PCI Express bus and will lead to lower performance");
        }
        Odorir::Shutdown();
        ReleaseSuites();
    }
    // Puts the fixture's host back, so that TearDown works with the same host as in the other
    // tests.
    RegisterBasicSuite(host.BasicSuite());
}

TEST_F(Cards, OldDriverStatusText) {
    dvs::test::Card old;
    old.driver[2] = 10;
    Install(1, old);
    Set(Odorir::kCardsKey, "1");
    Odorir::Initialize();
    const std::vector<Odorir::CardStatus> statuses = Odorir::CardStatuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, 12);
    EXPECT_EQ(Odorir::StatusText(statuses[0]),
              "Old driver or firmware, driver available: 1.4.10.0 (1.4.19.0 required), firmware available: "
              "1.1.16.5 (1.1.16.5 required).");
    ASSERT_EQ(host.Events().size(), 1u);
    EXPECT_NE(Text(host.Events()[0].text).find("1 requested, 0 initialized. The SDK reports 1 should be available.\n"
                                                "Device 0 returned status: Old driver"),
              std::string::npos);
    // A status as it is first made and one with code 14 both give empty text rather than a made-up
    // message.
    Odorir::CardStatus none, unknown;
    unknown.code = 14;
    EXPECT_EQ(Odorir::StatusText(none), "");
    EXPECT_EQ(Odorir::StatusText(unknown), "");
}

TEST(Unpack12, NineBytesGiveTwoPixels) {
    // Read as a run of 12-bit values, high bits first, the bytes are 000 FFF, FFF 000, 800 800.
    // The first three values are pixel 0 and the last three pixel 1, so the pixel border falls in
    // the middle of the fifth byte. Each pixel gets a fourth float of 1 that is not in the packed
    // data.
    const uint8_t packed[9] = {0x00, 0x0F, 0xFF, 0xFF, 0xF0, 0x00, 0x80, 0x08, 0x00};
    float out[8] = {};
    Odorir::Unpack12(packed, 9, reinterpret_cast<uint8_t*>(out), 32, 2, 1);
    // Written as a multiplication by the reciprocal because the comparisons below are exact, and a
    // direct division may round to a neighbouring float.
    const float half = 2048.0f * (1.0f / 4095.0f);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[5], half);
    EXPECT_NEAR(half, 0.50012213f, 1e-7f);
    EXPECT_EQ(out[6], half);
    EXPECT_EQ(out[7], 1.0f);
    // An odd width leaves the last pixel alone; rows may go upwards.
    const uint8_t rows[18] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
    // Two rows of three four-float pixels, 48 bytes each. Filling them with -1, which no 12-bit
    // value unpacks to, shows which floats were written.
    float two[2][12];
    for (auto& r : two)
        for (float& v : r) v = -1.0f;
    // Starts at the last row with row bytes of -48, so the second packed row lands in two[0]. Nine
    // packed bytes hold two whole pixels, which is why the third of width 3 has no data of its
    // own.
    Odorir::Unpack12(rows, 9, reinterpret_cast<uint8_t*>(two[1]), -48, 3, 2);
    EXPECT_EQ(two[1][0], 1.0f);   // first packed row went to the last frame row
    EXPECT_EQ(two[0][6], 1.0f);   // second packed row's second pixel, third channel
    EXPECT_EQ(two[0][4], 0.0f);
    EXPECT_EQ(two[0][0], 0.0f);
    EXPECT_EQ(two[0][8], -1.0f);  // the odd pixel is not written
}

TEST_F(Cards, TenRequestsOnOneCardAndFramesFromTheCardsOutput) {
    Install(1);
    Set(Odorir::kCardsKey, "1");
    Odorir::Initialize();
    ASSERT_EQ(Odorir::CardsInUse(), 1);
    const std::string path = (suite::test::testFolder() / "A001_C001_0101CD_001.V3D").string();
    reelgate_test::WriteClip(path);
    auto record = std::make_unique<ClipRecord>();
    record->SetFileId(31);
    record->SetPath(path);
    record->PutI32(ClipRecord::kWidth, 80);
    record->PutI32(ClipRecord::kHeight, 52);
    record->PutI32(ClipRecord::kHdrTracks, 1);
    // With 10 units a frame, the request times 0 and 10 below stand for frames 0 and 1.
    record->SetFrameDuration(10);
    ClipRecord* clip = AdoptClipRecord(std::move(record));
    VEDAsyncImporter importer;
    ASSERT_EQ(importer.Initialize(clip), 0);
    VEDDecodeQueue* queue = GetDecodeQueue();

    // With the host's threaded work paused and the card's processing held, no job can finish while
    // the counts are checked. The pause also leaves the card as the one that fills the cache.
    host.PauseThreadedWork(true);
    dvs::test::HoldProcessing(true);
    const HostFrameFormat format[1] = {{80, 52, kHostPixelFormatBGRX32f}};
    // Five settings that differ in kelvin (4000, 4300, up to 5200) combined with two frames give
    // ten different requests, so none can be answered by another's frame.
    std::vector<SourceSettings> settings(5);
    for (size_t i = 0; i < settings.size(); ++i) {
        V3DSDK::ImageProcessingSettings kit;
        kit.kelvin = 4000.0f + 300.0f * float(i);
        SourceSettingsFromKit(settings[i].Image(), kit);
        settings[i].SetVersion(17);
        le::PutI32(&settings[i].bytes[SourceSettings::kHdrTrack], 1);
    }
    for (int n = 0; n < 10; ++n) {
        HostSourceVideoRec h{};
        // n % 2 picks the frame and n / 2 the settings: request 5 asks for frame 1 with
        // settings[2], at 4600 kelvin.
        h.inFrameTime = 10 * (n % 2);
        h.inFrameFormats = format;
        h.inNumFrameFormats = 1;
        h.inPrefs = settings[size_t(n / 2)].bytes.data();
        EXPECT_EQ(importer.RequestFrame(h), 0);
    }
    EXPECT_EQ(queue->QueuedRequestCount(), 0u);  // the card took every one
    // One card takes 8 jobs at a time; the other 2 of the 10 wait in the pending list until one of
    // those is done.
    EXPECT_EQ(Odorir::JobsInFlight(), std::vector<int>{8});
    EXPECT_EQ(Odorir::PendingJobCount(), 2u);
    // Must come before WaitForCards, which would otherwise spin on the 8 held jobs.
    dvs::test::HoldProcessing(false);
    WaitForCards();
    // The last job is cached just after it leaves the card's list.
    while (host.CachedFrameCount() < 10) std::this_thread::yield();
    EXPECT_EQ(host.CachedFrameCount(), 10);

    // The card's frame is the card's own 12-bit output read as a stream of 12-bit values, one
    // float each, the rows put in from the frame's last row upwards (no orientation metadata).
    Odorir::Shutdown();
    for (int frame : {0, 1}) {
        // settings[2] was used by requests 4 and 5, so both frames are in the cache under it. A
        // cached frame is looked up by file id, frame number and the full settings bytes.
        const SourceSettings& s = settings[2];
        HostFrame f = host.CachedFrame(31, frame, std::vector<uint8_t>(s.bytes.begin(), s.bytes.end()));
        reelgate_test::ExpectCardFrame(f, reelgate_test::CardPacked12(path, uint32_t(frame), 80, 52, s.Image()), 80,
                                       52);
    }
    queue->Release();
    host.ClearCache();
    ReleaseClipRecord(clip);
}

// 'bgrx' frames are written by the card straight into the host frame, rows in the card's order.
TEST_F(Cards, EightBitFramesGoStraightIntoTheHostFrame) {
    Install(1);
    Set(Odorir::kCardsKey, "1");
    Odorir::Initialize();
    const std::string path = (suite::test::testFolder() / "A001_C001_0101KL_001.V3D").string();
    reelgate_test::WriteClip(path);
    auto record = std::make_unique<ClipRecord>();
    record->SetFileId(41);
    record->SetPath(path);
    record->PutI32(ClipRecord::kWidth, 80);
    record->PutI32(ClipRecord::kHeight, 52);
    record->PutI32(ClipRecord::kHdrTracks, 1);
    record->SetFrameDuration(10);
    ClipRecord* clip = AdoptClipRecord(std::move(record));
    VEDAsyncImporter importer;
    ASSERT_EQ(importer.Initialize(clip), 0);
    SourceSettings s;
    V3DSDK::ImageProcessingSettings kitSettings;
    kitSettings.kelvin = 4300.0f;
    SourceSettingsFromKit(s.Image(), kitSettings);
    s.SetVersion(17);
    le::PutI32(&s.bytes[SourceSettings::kHdrTrack], 1);
    const HostFrameFormat format[1] = {{80, 52, kHostPixelFormatBGRX8u}};
    // The frame time stays 0 from the zero initialisation, so frame 0 is requested.
    HostSourceVideoRec h{};
    h.inFrameFormats = format;
    h.inNumFrameFormats = 1;
    h.inPrefs = s.bytes.data();
    host.PauseThreadedWork(true);
    EXPECT_EQ(importer.RequestFrame(h), 0);
    const std::vector<uint8_t> key(s.bytes.begin(), s.bytes.end());
    while (!host.CachedFrame(41, 0, key)) std::this_thread::yield();
    // The pool gives up its card before the test opens card 0 with a decoder of its own.
    Odorir::Shutdown();

    // The card's own output for the same job, in rows of the host frame's row bytes.
    HostFrame f = host.CachedFrame(41, 0, key);
    // The row bytes come from the host's frame, so the reference picture is laid out with the same
    // stride and rows can be compared at equal offsets.
    const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
    V3DSDK::Clip kit(path.c_str());
    V3DSDK::OdorirDecoder decoder;
    ASSERT_EQ(decoder.Open(0, nullptr), 0);
    // Rounds up to a whole number of 512-byte blocks, as the 512-aligned allocation needs its size
    // to be a multiple of the alignment. With row bytes of 320, 52 rows take 16640 bytes and the
    // buffer becomes 16896.
    const size_t size = (size_t(rb) * 52 + 511) / 512 * 512;
    uint8_t* out = static_cast<uint8_t*>(std::aligned_alloc(512, size));
    V3DSDK::OdorirDecodeJob job;
    job.clip = &kit;
    // The callback has nothing to do: the rows are read only after Close, which the test relies on
    // to see the job finished. `kit`, `kitSettings` and `out` therefore have to stay alive until
    // then.
    job.callback = [](V3DSDK::OdorirDecodeJob*, int32_t) {};
    job.mode = uint32_t(kDecodeFull);
    job.pixelType = uint32_t(kKitPixel8);
    job.outputBuffer = out;
    job.outputRowBytes = uint32_t(rb);
    job.outputBufferSize = uint32_t(size);
    job.imageProcessingSettings = &kitSettings;
    ASSERT_EQ(decoder.Submit(&job, 1), 0);
    decoder.Close();
    const uint8_t* px = mediahost::MediaHost::FramePixels(f);
    int differ = 0;
    std::set<uint8_t> values;
    for (int y = 0; y < 52; ++y) {
        // Compares the 80 * 4 bytes of pixels and leaves out any padding at the end of a row.
        differ += std::memcmp(px + y * rb, out + size_t(y) * rb, 80 * 4) != 0;
        values.insert(px + y * rb, px + y * rb + 80 * 4);
    }
    EXPECT_EQ(differ, 0);
    // Two blank pictures would also match, so the frame must hold more than 8 different byte
    // values.
    EXPECT_GT(values.size(), 8u);
    std::free(out);
    host.PauseThreadedWork(false);
    host.ClearCache();
    ReleaseClipRecord(clip);
}

namespace {

// The first simulated card's own 8-bit output for one frame of the clip, in rows of `rowBytes`.
std::vector<uint8_t> CardBgra8(const std::string& path, uint32_t frame, int32_t rowBytes, int32_t height,
                               V3DSDK::ImageProcessingSettings& settings) {
    V3DSDK::Clip kit(path.c_str());
    V3DSDK::OdorirDecoder decoder;
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(decoder.Open(0, nullptr), 0);
    const size_t size = (size_t(rowBytes) * size_t(height) + 511) / 512 * 512;
    uint8_t* out = static_cast<uint8_t*>(std::aligned_alloc(512, size));
    V3DSDK::OdorirDecodeJob job;
    job.clip = &kit;
    job.frameNumber = frame;
    job.callback = [](V3DSDK::OdorirDecodeJob*, int32_t) {};
    job.mode = uint32_t(kDecodeFull);
    job.pixelType = uint32_t(kKitPixel8);
    job.outputBuffer = out;
    job.outputRowBytes = uint32_t(rowBytes);
    job.outputBufferSize = uint32_t(size);
    job.imageProcessingSettings = &settings;
    EXPECT_EQ(decoder.Submit(&job, 1), 0);
    decoder.Close();
    // Copies the rows alone, without the bytes added by rounding the size up, so that row y starts
    // at y * rowBytes and the aligned buffer can be freed here.
    std::vector<uint8_t> rows(out, out + size_t(rowBytes) * size_t(height));
    std::free(out);
    return rows;
}

}  // namespace

// The clip's "flip_vertical" item turns the card's frames upside down, in both host pixel
// formats, only when the settings use the camera's orientation and only when the item's value
// is not 0. The frames are checked against the card's own output for the same job.
TEST_F(Cards, AVerticallyFlippedClipGivesTheCardsRowsReversed) {
    Install(1);
    Set(Odorir::kCardsKey, "1");
    // Tag 73: bit 0 horizontal flip, the bits above it the vertical flip (a text tag makes
    // the block long enough for a metadata box).
    const std::vector<uint8_t> flipTag = reelgate_test::TagBlock().Byte(73, 2).Text(2, "padding text").Bytes();
    // The item exists here but its value is 0, which tells a test of the value apart from a test
    // of mere presence.
    const std::vector<uint8_t> noFlipTag = reelgate_test::TagBlock().Byte(73, 0).Text(2, "padding text").Bytes();
    struct Case {
        const char* name;
        std::vector<uint8_t> tags;
        bool useOrientation;
        bool flipped;
    };
    const Case cases[] = {
        {"flip, orientation used", flipTag, true, true},
        {"flip, orientation not used", flipTag, false, false},
        {"flip item of 0", noFlipTag, true, false},
        {"no flip item", {}, true, false},
    };
    // Raised before use, so the four cases in two formats get ids 61 to 68. The id is both the
    // file id and part of the clip's name, so no round can find another round's file or cached
    // frame.
    int32_t id = 60;
    for (const Case& c : cases)
        for (const int32_t pixelFormat : {kHostPixelFormatBGRX8u, kHostPixelFormatBGRX32f}) {
            SCOPED_TRACE(std::string(c.name) + (pixelFormat == kHostPixelFormatBGRX8u ? ", 8-bit" : ", float"));
            ++id;
            const std::string path =
                (suite::test::testFolder() / ("A001_C001_01" + std::to_string(id) + "_001.V3D")).string();
            reelgate_test::WriteClip(path, c.tags);
            {
                V3DSDK::Clip kit(path.c_str());
                // Checks the test clip itself: an item with value 0 must still be present, or the
                // third case would be the same as the fourth.
                ASSERT_EQ(kit.MetadataExists("flip_vertical"), !c.tags.empty());
            }
            // Each round starts the pool again because it is shut down further down, before the
            // reference picture is decoded.
            Odorir::Initialize();
            ASSERT_EQ(Odorir::CardsInUse(), 1);
            auto record = std::make_unique<ClipRecord>();
            record->SetFileId(id);
            record->SetPath(path);
            record->PutI32(ClipRecord::kWidth, 80);
            record->PutI32(ClipRecord::kHeight, 52);
            record->PutI32(ClipRecord::kHdrTracks, 1);
            record->SetFrameDuration(10);
            ClipRecord* clip = AdoptClipRecord(std::move(record));
            VEDAsyncImporter importer;
            ASSERT_EQ(importer.Initialize(clip), 0);
            SourceSettings s;
            V3DSDK::ImageProcessingSettings kitSettings;
            kitSettings.kelvin = 4300.0f;
            SourceSettingsFromKit(s.Image(), kitSettings);
            s.SetVersion(17);
            le::PutI32(&s.bytes[SourceSettings::kHdrTrack], 1);
            s.bytes[SourceSettings::kUseCameraOrientation] = c.useOrientation ? 1 : 0;
            const HostFrameFormat format[1] = {{80, 52, pixelFormat}};
            HostSourceVideoRec h{};
            h.inFrameFormats = format;
            h.inNumFrameFormats = 1;
            h.inPrefs = s.bytes.data();
            host.PauseThreadedWork(true);  // only the card decodes
            EXPECT_EQ(importer.RequestFrame(h), 0);
            // The settings bytes are the cache key, so the orientation byte set above is part of
            // it. The wait that follows has no timeout and ends when the card's frame arrives.
            const std::vector<uint8_t> key(s.bytes.begin(), s.bytes.end());
            while (!host.CachedFrame(id, 0, key)) std::this_thread::yield();
            Odorir::Shutdown();

            HostFrame f = host.CachedFrame(id, 0, key);
            // The formats start from opposite row orders: an unflipped float frame is filled from
            // the bottom up, an unflipped 8-bit frame keeps the card's order. Each therefore has
            // its own check of the flip.
            if (pixelFormat == kHostPixelFormatBGRX32f) {
                // Unflipped, the packed rows go in from the frame's last row upwards.
                reelgate_test::ExpectCardFrame(f, reelgate_test::CardPacked12(path, 0, 80, 52, s.Image()), 80, 52,
                                               c.flipped);
            } else {
                const int32_t rb = mediahost::MediaHost::FrameRowBytes(f);
                V3DSDK::ImageProcessingSettings decodeSettings;
                // Reads the kit settings back out of the source settings, so the reference is
                // decoded from the values as they are stored there.
                KitSettingsFromSource(decodeSettings, s.Image());
                const std::vector<uint8_t> card = CardBgra8(path, 0, rb, 52, decodeSettings);
                const uint8_t* px = mediahost::MediaHost::FramePixels(f);
                int differ = 0;
                for (int y = 0; y < 52; ++y) {
                    // For a flipped clip frame row 0 must equal the card's row 51 and frame row 51
                    // the card's row 0. Whole rows are compared in their own pixel order, so a
                    // horizontal flip would fail as well.
                    const int from = c.flipped ? 51 - y : y;
                    differ += std::memcmp(px + y * rb, card.data() + size_t(from) * size_t(rb), 80 * 4) != 0;
                }
                EXPECT_EQ(differ, 0);
                // The picture's rows differ, so a reversed order shows.
                EXPECT_NE(std::memcmp(card.data(), card.data() + size_t(51) * size_t(rb), 80 * 4), 0);
            }
            // Resumes the host's work only after the frame has been checked, then empties the
            // cache before the next clip.
            host.PauseThreadedWork(false);
            host.ClearCache();
            ReleaseClipRecord(clip);
        }
}
